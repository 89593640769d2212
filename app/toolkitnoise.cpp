// The filter of the toolkit's meaningless lines. See toolkitnoise.h.
#include "app/toolkitnoise.h"

#include <QtGlobal>

namespace {
// Message starts that tell the user nothing: the offscreen platform's notes
// on window features it lacks, and the run-time directory notes of machines
// without a login session (build hosts, production-line stations).
const char *const NoisePrefixes[] = {
    "This plugin does not support propagateSizeHints()",
    "This plugin does not support raise()",
    "This plugin does not support grabbing the keyboard",
    "This plugin does not support setParent!",
    "QStandardPaths: XDG_RUNTIME_DIR not set",
    "QStandardPaths: runtime directory",
    "QStandardPaths: wrong permissions on runtime directory",
};

QtMessageHandler previousHandler = nullptr;

void filterMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg && ToolkitNoise::isNoise(message))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

bool ToolkitNoise::isNoise(const QString &message)
{
    for (const char *prefix : NoisePrefixes) {
        if (message.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

void ToolkitNoise::install()
{
    previousHandler = qInstallMessageHandler(filterMessage);
}
