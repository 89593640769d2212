// Reading the AppImage update tool's output: the tool prints a progress bar
// such as "#-----  42.7%" and reports failures on a line starting at
// "ERROR: ". Only these two forms are read; the rest of its output is ignored.
#pragma once

#include <QByteArray>
#include <QString>

// The output read so far as text, up to a first zero byte.
QString selfUpdateText(const QByteArray &output);

// The last progress figure in the text, rounded down and kept within 0..100;
// -1 when the text holds none.
int selfUpdateProgress(const QString &text);

// When the text holds "ERROR: ", stores what follows its first occurrence up
// to the next line break (or the end of the text) in *error and returns true.
bool selfUpdateError(const QString &text, QString *error);
