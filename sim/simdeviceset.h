// A description of simulated devices (the JSON of sim/README.md, or the
// command line of the device runners) read into what has to be built: the USB
// bootloaders, and the serial lines with the devices on each. Knows no
// transport: SimTestbed publishes the set through umockdev, yrdfu-gadget as
// USB gadgets.
#pragma once

#include "sim/simdeviceconfig.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// One serial line: a bus with devices on it, or a raw line that nobody
// answers (the test plays the device).
struct SimSerialLine
{
    QString port; // the node name the description gives (ttyUSB0 by default)
    bool raw = false;
    // Bus devices in the order given (the bus keeps them by address).
    QList<SimDeviceConfig> devices;
    // Where each device (a raw line: its entry) stands in the description,
    // counted from 0.
    QList<int> positions;
    // Raw lines: opening the port is refused (faults.refuseTtyOpen).
    bool refused = false;
};

class SimDeviceSet
{
public:
    // Reads a description: {"devices": [...], "timing": {...}} or the bare
    // array. Devices without a serial number get SIMnnnn, counted on from
    // serialsUsed over every entry. Returns false with a message on a
    // malformed description (not JSON, an entry that is not an object, a bad
    // value, an unknown type, an address taken twice on a port, a port used
    // both raw and with devices).
    bool read(const QByteArray &json, QString *error, int serialsUsed = 0);

    // The description the device runners' options stand for: the devices of
    // a JSON file (devicesFile, may be empty), then each --device (a JSON
    // object or the short form), with scale >= 0 as the default time scale.
    // False with a message when the file cannot be read, a description is
    // malformed or no device is given.
    static bool fromOptions(const QString &devicesFile, const QStringList &deviceDescs,
                            double scale, QJsonObject *description, QString *error);

    // The USB bootloaders (config.bulk set for type bulk) and where each
    // stands in the description.
    QList<SimDeviceConfig> usb;
    QList<int> usbPositions;
    // Serial lines with devices in the order their ports first appear, then
    // the raw ones.
    QList<SimSerialLine> lines;
    // Entries in the description.
    int count = 0;
};
