// A scheduled plug or unplug of one simulated device, as the device runners
// (yrdfu-sim, yrdfu-gadget) take them on their command lines:
//   --plug-after I:MS    device I is plugged in only MS ms after COMMAND started
//   --unplug-at I:MS     device I is unplugged MS ms after COMMAND started
//   --replug-after I:MS  device I is plugged in again MS ms after it left (by
//                        --unplug-at, by vanishing or by LaunchFirmware); once
//                        per time given
// I counts devices from 0 in the order of the description.
#pragma once

#include <QList>
#include <QString>

struct SimCue
{
    enum Kind {
        PlugAfter, // first plugged MS after COMMAND started (not before it)
        UnplugAt, // unplugged MS after COMMAND started
        ReplugAfter // plugged again MS after an unplug (once per cue given)
    };
    Kind kind = PlugAfter;
    int device = 0;
    int ms = 0;

    // Whether option is one of the three cue options.
    static bool isOption(const QString &option);
    // The cue of option with its value "I:MS" (two whole numbers from 0);
    // false with a message when the value is malformed.
    static bool read(const QString &option, const QString &value, SimCue *out, QString *error);
    // The cues together against a description of devices: an index past
    // the last device, or --plug-after twice for one device, is refused.
    static bool check(const QList<SimCue> &cues, int devices, QString *error);
    // Whether one of the cues is for this device.
    static bool any(const QList<SimCue> &cues, int device, Kind kind);
};
