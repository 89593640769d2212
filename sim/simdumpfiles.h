// What the device runners (yrdfu-sim, yrdfu-gadget) leave behind with --dump:
// each device's memory (.bin) and message log (.log), under names that say
// which device it was.
//
// The log has one line per message ("MS TRANSPORT TEXT error=E"), the
// runner's notes ("# plugged at MS ms", on the model's clock) and ends with a
// summary line:
//   # erases=1 storageErases=0 blocks=1171 firstBlockLast=yes launched=yes
//     restarted=no systemDfu=no busyViolations=0   (one line)
#pragma once

#include "sim/bootloadermodel.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

class SimDumpFiles
{
public:
    // "usbN-SERIAL" for the USB device at index N ("noserial" when it has
    // none); characters other than letters, digits, '-' and '_' become '_'.
    static QString usbBaseName(int index, const QString &serial);
    // "PORT-addrA" for the device at bus address A behind the port.
    static QString serialBaseName(const QString &port, int address);
    // The text of the .log file; notes (what the runner did with the device,
    // "plugged at 1500 ms") come as "# " lines before the summary.
    static QByteArray logText(const BootloaderModel &model, const QStringList &notes = {});
    // Writes DIR/BASE.bin and DIR/BASE.log; false with the file and the
    // reason in *error.
    static bool write(const QDir &dir, const QString &base, const BootloaderModel &model,
                      QString *error, const QStringList &notes = {});
};
