// Parsing and formatting of HID device names (VVVV:PPPP:serial).
#include "hid/hiddevicename.h"

#include <QRegularExpression>

const QLatin1String HidDeviceName::NoSerial("S/N");

bool HidDeviceName::parse(const QString &name, HidDeviceName *out)
{
    // The serial is everything after the second colon, line breaks included:
    // a device may report any characters, and its listed name must open it.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(
            QStringLiteral("([0-9A-F]{4,4})\\:([0-9A-F]{4,4})\\:(.+)")),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    if (name.isEmpty())
        return false;
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch())
        return false;
    if (out) {
        out->vendorId = static_cast<quint16>(m.capturedRef(1).toUInt(nullptr, 16));
        out->productId = static_cast<quint16>(m.capturedRef(2).toUInt(nullptr, 16));
        out->serial = m.captured(3);
    }
    return true;
}

QString HidDeviceName::format(quint16 vendorId, quint16 productId, const QString &serial)
{
    return QStringLiteral("%1:%2:")
               .arg(vendorId, 4, 16, QLatin1Char('0'))
               .arg(productId, 4, 16, QLatin1Char('0'))
        + serial;
}

QString HidDeviceName::listed(quint16 vendorId, quint16 productId, const QString &serial)
{
    return format(vendorId, productId, serial.isEmpty() ? QString(NoSerial) : serial);
}
