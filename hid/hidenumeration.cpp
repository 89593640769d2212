// Listing HID devices through hidapi. See hidenumeration.h.
#include "hid/hidenumeration.h"

#include "hid/hiddevicename.h"
#include "hid/stringpattern.h"

#include <QRegularExpression>

#include <cerrno>
#include <cwchar>

#include <hidapi.h>
#include <unistd.h>

namespace {

QString fromWide(const wchar_t *s)
{
    return s ? QString::fromWCharArray(s) : QString();
}

} // namespace

namespace HidEnumeration {

QList<HidDeviceEntry> list(int vid, const QString &manufacturer, int pid, const QString &product,
                           QMap<QString, QString> *denied)
{
    const QRegularExpression manufacturerRe = StringPattern::wholeMatch(manufacturer);
    const QRegularExpression productRe = StringPattern::wholeMatch(product);
    QList<HidDeviceEntry> listed;
    denied->clear();
    if (!manufacturerRe.isValid() || !productRe.isValid())
        return listed;
    hid_device_info *devices = hid_enumerate(static_cast<unsigned short>(vid < 0 ? 0 : vid),
                                             static_cast<unsigned short>(pid < 0 ? 0 : pid));
    for (hid_device_info *d = devices; d; d = d->next) {
        if (vid >= 0 && d->vendor_id != vid)
            continue;
        if (!manufacturerRe.match(fromWide(d->manufacturer_string)).hasMatch())
            continue;
        if (pid >= 0 && d->product_id != pid)
            continue;
        if (!productRe.match(fromWide(d->product_string)).hasMatch())
            continue;
        const QString name
            = HidDeviceName::listed(d->vendor_id, d->product_id, fromWide(d->serial_number));
        listed.append({ name, fromWide(d->manufacturer_string), fromWide(d->product_string),
                        fromWide(d->serial_number),
                        d->path ? QString::fromLocal8Bit(d->path) : QString() });
        // Listing reads sysfs only; whether the node opens is a fact of its own.
        if (d->path && accessRefused(d->path))
            denied->insert(name, QString::fromLocal8Bit(d->path));
    }
    hid_free_enumeration(devices);
    return listed;
}

QByteArray pathFor(quint16 vid, quint16 pid, const QString &serial)
{
    hid_device_info *devices = hid_enumerate(vid, pid);
    QByteArray path;
    QByteArray withoutSerial;
    for (hid_device_info *d = devices; d; d = d->next) {
        if (d->vendor_id != vid || d->product_id != pid || !d->path)
            continue;
        const QString s = fromWide(d->serial_number);
        if (s == serial) {
            path = d->path;
            break;
        }
        if (s.isEmpty() && withoutSerial.isEmpty())
            withoutSerial = d->path;
    }
    hid_free_enumeration(devices);
    if (path.isEmpty() && serial == HidDeviceName::NoSerial)
        path = withoutSerial;
    return path;
}

bool accessRefused(const char *path)
{
    return ::access(path, R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM);
}

} // namespace HidEnumeration
