// Turns a path as a user types it (possibly starting with ~) into the
// canonical absolute path of an existing file.
#pragma once

#include <QString>

class QPathParser
{
public:
    // "~" at the start stands for the home directory. The result has symbolic
    // links and "." / ".." resolved; it is empty when the file does not exist.
    static QString canonicalFilePath(const QString &path);
};
