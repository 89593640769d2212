// The device runners' plug cues (see simcue.h).
#include "sim/simcue.h"

bool SimCue::isOption(const QString &option)
{
    return option == QLatin1String("--plug-after") || option == QLatin1String("--unplug-at")
        || option == QLatin1String("--replug-after");
}

bool SimCue::read(const QString &option, const QString &value, SimCue *out, QString *error)
{
    const int colon = value.indexOf(QLatin1Char(':'));
    bool okIndex = false;
    bool okMs = false;
    const int index = colon < 0 ? -1 : value.left(colon).toInt(&okIndex);
    const int ms = colon < 0 ? -1 : value.mid(colon + 1).toInt(&okMs);
    if (!isOption(option) || !okIndex || !okMs || index < 0 || ms < 0) {
        *error = QStringLiteral("%1 needs DEVICE:MS (two whole numbers from 0), e.g. 0:1500")
                     .arg(option);
        return false;
    }
    out->kind = option == QLatin1String("--plug-after") ? PlugAfter
        : option == QLatin1String("--unplug-at")        ? UnplugAt
                                                        : ReplugAfter;
    out->device = index;
    out->ms = ms;
    return true;
}

bool SimCue::check(const QList<SimCue> &cues, int devices, QString *error)
{
    for (const SimCue &c : cues) {
        if (c.device >= devices) {
            *error = QStringLiteral("a cue names device index %1, but there are %2 devices "
                                    "(indices count from 0)")
                         .arg(c.device)
                         .arg(devices);
            return false;
        }
        int plugs = 0;
        for (const SimCue &other : cues)
            plugs += other.kind == PlugAfter && other.device == c.device;
        if (plugs > 1) {
            *error = QStringLiteral("--plug-after given twice for device %1").arg(c.device);
            return false;
        }
    }
    return true;
}

bool SimCue::any(const QList<SimCue> &cues, int device, Kind kind)
{
    for (const SimCue &c : cues) {
        if (c.device == device && c.kind == kind)
            return true;
    }
    return false;
}
