// Serial line parameters from the settings store or a hash (see qcomport.h).
#include "serial/qcomport.h"

#include "serial/serialdefaults.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSettings>

namespace {

// Looks a port up by name, gives it speed, parity, data bits, flow control and stop bits, and
// opens it for reading and writing. The values come from a settings store or from a hash and pass
// the same range checks, with a default in place of each one that fails. The store is also
// corrected, so the next opening finds valid values, while the hash is only read. All parameters
// are set before the port is opened, and false means that the port was not found or did not open.
constexpr int DefaultBits = 8;
// These numbers are stored as they are and cast to the QSerialPort enums: parity 0 is NoParity,
// flow control 0 is NoFlowControl and stop bits 1 is OneStop.
constexpr int DefaultParity = 0;
constexpr int DefaultFlow = 0;
constexpr int DefaultStopBits = 1;

// The suffix brings its own slash: group "Line" and "/Baud" give "Line/Baud". QSettings reads that
// as a key inside a group, the hash as one plain string.
QString key(const QString &group, const char *suffix)
{
    return group + QLatin1String(suffix);
}

// Text that is no number reads as 0 through toInt() and is rejected here. Parity and flow control
// accept 0, so there such text means none.
bool validBits(int v)
{
    return v >= 5 && v <= 8;
}

// QSerialPort::Parity numbering; 1 is not a parity.
bool validParity(int v)
{
    return v == 0 || (v >= 2 && v <= 5);
}

// QSerialPort::FlowControl numbering: 0 none, 1 hardware, 2 software.
bool validFlow(int v)
{
    return v >= 0 && v <= 2;
}

// QSerialPort::StopBits numbering: 1 one, 2 two, 3 one and a half.
bool validStopBits(int v)
{
    return v >= 1 && v <= 3;
}

// Names are compared exactly and without a directory: "ttyUSB0" matches, "/dev/ttyUSB0" does not.
// found is left alone when nothing matches.
bool findPort(const QString &portName, QSerialPortInfo &found)
{
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        if (info.portName() == portName) {
            found = info;
            return true;
        }
    }
    return false;
}

void setBaud(QSerialPort &port, quint32 baud, QSerialPort::Direction dir)
{
    port.setBaudRate(static_cast<qint32>(baud), dir);
}

// A stored speed as a whole decimal number of bits per second within the
// supported range; 0 for anything else ("abc", "0", "4294967295", 9600.5).
// A speed the port cannot be set to makes every opening fail, whatever the
// command line asks for, so it must never reach the port.
quint32 storedBaud(const QVariant &value)
{
    bool ok = false;
    // Going through text keeps the fraction of a stored 9600.5, so parsing it as a whole number
    // fails instead of rounding. Spaces around the number are accepted.
    const qulonglong baud = value.toString().trimmed().toULongLong(&ok, 10);
    return ok && SerialDefaults::isValidBaud(baud) ? quint32(baud) : 0;
}

} // namespace

namespace QComPort {

void defaultComSettings(QSettings &settings, const QString &group)
{
    settings.setValue(key(group, "/Baud"), SerialDefaults::Baud);
    settings.setValue(key(group, "/Parity"), DefaultParity);
    settings.setValue(key(group, "/Bits"), DefaultBits);
    settings.setValue(key(group, "/FlowCtrl"), DefaultFlow);
    settings.setValue(key(group, "/StopBits"), DefaultStopBits);
}

bool setupComPortFromSettings(const QString &portName, QSettings &settings, const QString &group,
                              QSerialPort &port)
{
    // The port is looked up first, so an unknown name changes neither the settings nor the port.
    QSerialPortInfo info;
    if (!findPort(portName, info))
        return false;

    const QString baudKey = key(group, "/Baud");
    // A missing or empty speed marks the group as not set up. All five values are then written,
    // replacing any others already stored in it.
    if (settings.value(baudKey).toString().isEmpty())
        defaultComSettings(settings, group);

    port.setPort(info);

    quint32 baud = storedBaud(settings.value(baudKey));
    // A speed that is present but invalid is replaced alone; the other stored values stay.
    if (baud == 0) {
        baud = SerialDefaults::Baud;
        settings.setValue(baudKey, baud);
    }
    setBaud(port, baud, QSerialPort::Input);
    setBaud(port, baud, QSerialPort::Output);

    const QString bitsKey = key(group, "/Bits");
    // A missing value reads as the default and is not written. An invalid one is replaced on the
    // port and in the store: 9 gives Data8 and stores 8. Parity, flow control and stop bits below
    // follow the same pattern.
    const int bits = settings.value(bitsKey, DefaultBits).toInt();
    if (validBits(bits)) {
        port.setDataBits(static_cast<QSerialPort::DataBits>(bits));
    } else {
        port.setDataBits(QSerialPort::Data8);
        settings.setValue(bitsKey, DefaultBits);
    }

    const QString parityKey = key(group, "/Parity");
    const int parity = settings.value(parityKey, DefaultParity).toInt();
    if (validParity(parity)) {
        port.setParity(static_cast<QSerialPort::Parity>(parity));
    } else {
        port.setParity(QSerialPort::NoParity);
        settings.setValue(parityKey, DefaultParity);
    }

    const QString flowKey = key(group, "/FlowCtrl");
    const int flow = settings.value(flowKey, DefaultFlow).toInt();
    if (validFlow(flow)) {
        port.setFlowControl(static_cast<QSerialPort::FlowControl>(flow));
    } else {
        port.setFlowControl(QSerialPort::NoFlowControl);
        settings.setValue(flowKey, DefaultFlow);
    }

    const QString stopKey = key(group, "/StopBits");
    const int stop = settings.value(stopKey, DefaultStopBits).toInt();
    if (validStopBits(stop)) {
        port.setStopBits(static_cast<QSerialPort::StopBits>(stop));
    } else {
        port.setStopBits(QSerialPort::OneStop);
        settings.setValue(stopKey, DefaultStopBits);
    }

    // Corrections already made to the settings remain even if opening fails.
    return port.open(QIODevice::ReadWrite);
}

bool setupComPortFromHash(const QString &portName, const QVariantHash &cfg, const QString &group,
                          QSerialPort &port)
{
    QSerialPortInfo info;
    if (!findPort(portName, info))
        return false;

    port.setPort(info);

    const QString baudKey = key(group, "/Baud");
    // A missing speed takes the default given here, an invalid or empty one becomes 0 and takes it
    // on the next line. Unlike in the settings, an empty speed does not reset the other values.
    quint32 baud = storedBaud(cfg.value(baudKey, SerialDefaults::Baud));
    if (baud == 0)
        baud = SerialDefaults::Baud;
    setBaud(port, baud, QSerialPort::Input);
    setBaud(port, baud, QSerialPort::Output);

    const int parity = cfg.value(key(group, "/Parity"), DefaultParity).toInt();
    // The range is checked before the cast, so a number outside the enum never reaches the port: 1
    // becomes NoParity.
    port.setParity(validParity(parity) ? static_cast<QSerialPort::Parity>(parity)
                                       : QSerialPort::NoParity);

    const int bits = cfg.value(key(group, "/Bits"), DefaultBits).toInt();
    port.setDataBits(validBits(bits) ? static_cast<QSerialPort::DataBits>(bits)
                                     : QSerialPort::Data8);

    const int flow = cfg.value(key(group, "/FlowCtrl"), DefaultFlow).toInt();
    port.setFlowControl(validFlow(flow) ? static_cast<QSerialPort::FlowControl>(flow)
                                        : QSerialPort::NoFlowControl);

    // Stop bits have no valid 0, so text that is no number ends as OneStop.
    const int stop = cfg.value(key(group, "/StopBits"), DefaultStopBits).toInt();
    port.setStopBits(validStopBits(stop) ? static_cast<QSerialPort::StopBits>(stop)
                                         : QSerialPort::OneStop);

    return port.open(QIODevice::ReadWrite);
}

} // namespace QComPort
