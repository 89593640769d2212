// The listing of HID devices (udev's hidraw devices, as hidapi sees them):
// the devices whose ids and manufacturer and product strings match, what
// the listing says of each, which of their nodes this process may not open,
// and the node behind a device name.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// One HID device as the last enumeration saw it.
struct HidDeviceEntry
{
    QString name; // VVVV:PPPP:serial, as availableHidDevices() lists it
    QString manufacturer;
    QString product;
    QString serial; // the serial number string, empty when it has none
    QString path; // the hidraw node
};

namespace HidEnumeration {

// The devices whose vendor and product ids equal vid and pid (a negative one
// matches any) and whose manufacturer and product strings match the patterns
// as a whole, in hidapi's order. *denied gets those whose node this process
// may not open for reading and writing (name -> node path); they are listed
// all the same. An invalid pattern lists nothing.
QList<HidDeviceEntry> list(int vid, const QString &manufacturer, int pid, const QString &product,
                           QMap<QString, QString> *denied);

// The node of the first device with these ids whose serial number string
// equals `serial`. A device without a serial number string is listed as
// "S/N"; when no device's serial is literally that, the name selects the
// first device with these ids that has none. Empty when none matches.
QByteArray pathFor(quint16 vid, quint16 pid, const QString &serial);

// Whether the process may not open the node for reading and writing.
bool accessRefused(const char *path);

} // namespace HidEnumeration
