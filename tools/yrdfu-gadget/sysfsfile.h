// Reading and writing the attribute files of sysfs and configfs, where a
// value is one write() and a refusal comes back as the write's errno.
#pragma once

#include <QByteArray>
#include <QString>

class SysfsFile
{
public:
    // Writes value in one write(); false with "PATH: reason" in *error.
    static bool write(const QString &path, const QByteArray &value, QString *error);
    // The file's content without the trailing newline; empty when it cannot
    // be read (ok, when given, says which).
    static QByteArray read(const QString &path, bool *ok = nullptr);
    // mkdir / rmdir / symlink with the reason in *error.
    static bool makeDir(const QString &path, QString *error);
    static bool removeDir(const QString &path, QString *error);
    static bool link(const QString &target, const QString &linkPath, QString *error);
    static bool unlink(const QString &path, QString *error);
};
