// Keeps the toolkit's chatter out of the standard error of runs without a
// window: lines such as "This plugin does not support propagateSizeHints()"
// or "QStandardPaths: XDG_RUNTIME_DIR not set" mean nothing to a person
// reading a production log and drown the one line that matters. Only the
// short named list below is dropped; every other warning passes on to the
// handler that was installed before.
#pragma once

#include <QString>

class ToolkitNoise
{
public:
    // Whether a message is one of the known meaningless lines.
    static bool isNoise(const QString &message);
    // Installs the filtering message handler for the rest of the process.
    static void install();
};
