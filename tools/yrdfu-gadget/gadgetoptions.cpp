// Reading yrdfu-gadget's command line (see gadgetoptions.h).
#include "gadgetoptions.h"

#include <climits>

namespace {

const char *const Usage = R"(Usage: yrdfu-gadget [OPTIONS] -- COMMAND [ARGS...]

Presents simulated DFU bootloaders (USB HID, USB HID + bulk, RS485 devices
behind a CDC-ACM port) as real USB devices through the kernel's USB gadget
stack (configfs and FunctionFS on dummy_hcd controllers), waits until the host
side has enumerated them, runs COMMAND and exits with COMMAND's exit status
(128 + signal when it was killed by a signal). Needs root, configfs at
/sys/kernel/config and one USB device controller per device (per serial line).

Options:
  --devices FILE       devices from a JSON file: {"devices": [...], "timing": {...}}
                       or a bare array (keys: see sim/README.md)
  --device DESC        one more device; DESC is a JSON object or the short form
                       TYPE[:KEY=VALUE,...], e.g.
                         hid:product=WDG DFU,serial=A1,space=65536,hardwareId=0x42
                         bulk:product=UPY DFU,serial=B7
                         serial:port=ttyACM0,address=5,name=IO-8 DFU,info=IO v2 S
                       KEY may be timing.NAME or faults.NAME; TYPE is hid, bulk,
                       serial or rawserial
  --timing-scale X     default time scale of every device (1 = like a device,
                       0 = instant)
  --dump DIR           write DIR/gadget.log while running (what was set up, plugs
                       and unplugs with their times, errors) and, after COMMAND
                       ends, each device's memory (.bin) and message log (.log)
  --settle-ms N        wait N ms more once every device is enumerated, before
                       COMMAND starts (e.g. for udev rules)
  --plug-after I:MS    device I (counted from 0 in the order given: --devices
                       first, then each --device) is plugged in only MS ms after
                       COMMAND started
  --unplug-at I:MS     device I is unplugged MS ms after COMMAND started
  --replug-after I:MS  device I is plugged in again MS ms after it was unplugged
                       (by --unplug-at, by vanishing or by LaunchFirmware); once
                       per time given. It comes back with a new device number and
                       the memory and log it had
  --quiet              do not list the devices on standard error
  --help               show this help

Devices on one serial line (the same port=) share one CDC-ACM gadget and its
cues. port= names the node COMMAND expects: a ttyACMn name must be the one the
kernel gives the line (lines are plugged in in the order given).

Example:
  yrdfu-gadget --device "hid:serial=A1,hardwareId=0x42" --dump out -- \
      yrhiddfu --type boot1 --file fw.dfu --accept
)";

} // namespace

const char *GadgetOptions::usage()
{
    return Usage;
}

GadgetOptions::Result GadgetOptions::parse(const QStringList &args, QString *error)
{
    *this = GadgetOptions();
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        auto value = [&](QString *out) {
            if (i + 1 >= args.size())
                return false;
            *out = args.at(++i);
            return true;
        };
        auto cue = [&] {
            QString v;
            GadgetCue c;
            // A missing value reads as an empty, malformed one.
            value(&v);
            if (!GadgetCue::read(a, v, &c, error))
                return false;
            cues.append(c);
            return true;
        };
        QString v;
        if (a == QLatin1String("--")) {
            commandIndex = i + 1;
            break;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            return Help;
        } else if (a == QLatin1String("--devices")) {
            if (!value(&devicesFile)) {
                *error = QStringLiteral("--devices needs a file");
                return Error;
            }
        } else if (a == QLatin1String("--device")) {
            if (!value(&v)) {
                *error = QStringLiteral("--device needs a description");
                return Error;
            }
            deviceDescs.append(v);
        } else if (a == QLatin1String("--dump")) {
            if (!value(&dumpDir) || dumpDir.isEmpty()) {
                *error = QStringLiteral("--dump needs a directory");
                return Error;
            }
        } else if (a == QLatin1String("--timing-scale")) {
            bool ok = false;
            if (!value(&v) || (scale = v.toDouble(&ok), !ok) || scale < 0) {
                *error = QStringLiteral("--timing-scale needs a number >= 0");
                return Error;
            }
        } else if (a == QLatin1String("--settle-ms")) {
            bool ok = false;
            if (!value(&v) || (settleMs = v.toInt(&ok), !ok) || settleMs < 0) {
                *error = QStringLiteral("--settle-ms needs a whole number of milliseconds >= 0");
                return Error;
            }
        } else if (GadgetCue::isOption(a)) {
            if (!cue())
                return Error;
        } else if (a == QLatin1String("--quiet")) {
            quiet = true;
        } else {
            *error = QStringLiteral("unknown option %1 (the command follows --)").arg(a);
            return Error;
        }
    }
    if (commandIndex < 0 || commandIndex >= args.size()) {
        *error = QStringLiteral("no command given; usage: yrdfu-gadget [OPTIONS] -- COMMAND");
        return Error;
    }
    // The device indices are checked against the description later.
    if (!GadgetCue::check(cues, INT_MAX, error))
        return Error;
    return Run;
}
