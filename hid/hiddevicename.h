// The device name that identifies one HID device to the transport and to the
// user: VVVV:PPPP:serial, four hexadecimal digits each for the vendor and
// product id and then the serial number string, which may itself hold colons.
#pragma once

#include <QString>

struct HidDeviceName
{
    // The serial part of listed devices that have no serial number string.
    static const QLatin1String NoSerial;

    quint16 vendorId = 0;
    quint16 productId = 0;
    QString serial;

    // Whole-name match, hexadecimal digits in either case, exactly four each,
    // and a serial of at least one character. False leaves out untouched.
    static bool parse(const QString &name, HidDeviceName *out);
    // "vvvv:pppp:" in lower case followed by the serial as given.
    static QString format(quint16 vendorId, quint16 productId, const QString &serial);
    // The name a device is listed under: an empty serial becomes "S/N".
    static QString listed(quint16 vendorId, quint16 productId, const QString &serial);
};
