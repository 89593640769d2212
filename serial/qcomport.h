// Configures and opens a QSerialPort from named line parameters kept under a
// settings group (G/Baud, G/Bits, G/Parity, G/FlowCtrl, G/StopBits), either in
// the per-user settings store or in a hash of values.
#pragma once

#include <QString>
#include <QVariantHash>

class QSettings;
class QSerialPort;

namespace QComPort {

// Writes the defaults: SerialDefaults::Baud, no parity, 8 data bits, no flow
// control, one stop bit.
void defaultComSettings(QSettings &settings, const QString &group);

// Finds portName (a short name as the system enumerates it, e.g. "ttyUSB0")
// among the available ports, configures port from the store (writing the
// defaults when the group has no baud rate yet and repairing invalid values in
// place: a baud rate that is not a whole number within SerialDefaults' range
// becomes SerialDefaults::Baud) and opens it for reading and writing. False
// when the port is not enumerated (port untouched) or cannot be opened.
bool setupComPortFromSettings(const QString &portName, QSettings &settings, const QString &group,
                              QSerialPort &port);

// The same from a hash keyed by the full names (group + "/Baud", ...). Missing
// or invalid values take the defaults for this opening; no store is touched.
bool setupComPortFromHash(const QString &portName, const QVariantHash &cfg, const QString &group,
                          QSerialPort &port);

} // namespace QComPort
