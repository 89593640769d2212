// Listing HID devices. See hidenumeration.h.
//
// The listing reads what hidapi's hidraw backend reads (udev's hidraw
// devices, the ids, name and serial number of their HID parent, the strings
// of their USB device), in the same order, but through libudev directly:
// hidapi 0.13 crashes when a device goes away while it lists (it copies an
// attribute that can no longer be read without looking at it), and a
// station that lists on every board plugged in or out meets exactly that.
// A device that goes away here is simply left out.
#include "hid/hidenumeration.h"

#include "hid/hiddevicename.h"
#include "hid/stringpattern.h"

#include <QRegularExpression>

#include <cerrno>

#include <libudev.h>
#include <unistd.h>

namespace {

// The bus type of a USB HID device in HID_ID.
constexpr unsigned BusUsb = 0x03;

struct Listed
{
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString manufacturer;
    QString product;
    QString serial;
    QByteArray path;
};

QString text(const char *s)
{
    return s ? QString::fromUtf8(s) : QString();
}

// HID_ID is "BBBB:VVVVVVVV:PPPPPPPP" (hexadecimal).
bool parseHidId(const char *id, unsigned *bus, quint16 *vendorId, quint16 *productId)
{
    const QStringList parts = text(id).split(QLatin1Char(':'));
    if (parts.size() != 3)
        return false;
    bool okBus = false;
    bool okVendor = false;
    bool okProduct = false;
    *bus = parts.at(0).toUInt(&okBus, 16);
    const uint vid = parts.at(1).toUInt(&okVendor, 16);
    const uint pid = parts.at(2).toUInt(&okProduct, 16);
    if (!okBus || !okVendor || !okProduct || vid > 0xFFFF || pid > 0xFFFF)
        return false;
    *vendorId = quint16(vid);
    *productId = quint16(pid);
    return true;
}

// One hidraw device as hidapi would list it; false when it is not (or no
// longer) there in full.
bool describe(udev_device *raw, Listed *out)
{
    const char *node = udev_device_get_devnode(raw);
    // Owned by raw, as is the USB device below.
    udev_device *hid = udev_device_get_parent_with_subsystem_devtype(raw, "hid", nullptr);
    if (!node || !hid)
        return false;
    unsigned bus = 0;
    if (!parseHidId(udev_device_get_property_value(hid, "HID_ID"), &bus, &out->vendorId,
                    &out->productId))
        return false;
    out->path = node;
    out->serial = text(udev_device_get_property_value(hid, "HID_UNIQ"));
    udev_device *usb = bus == BusUsb
        ? udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_device")
        : nullptr;
    if (usb) {
        out->manufacturer = text(udev_device_get_sysattr_value(usb, "manufacturer"));
        out->product = text(udev_device_get_sysattr_value(usb, "product"));
    } else {
        out->product = text(udev_device_get_property_value(hid, "HID_NAME"));
    }
    return true;
}

// Every hidraw device with these ids (0 matches any), in udev's order.
QList<Listed> listHidraw(quint16 vid, quint16 pid)
{
    QList<Listed> listed;
    udev *u = udev_new();
    if (!u)
        return listed;
    udev_enumerate *e = udev_enumerate_new(u);
    if (e && udev_enumerate_add_match_subsystem(e, "hidraw") >= 0
        && udev_enumerate_scan_devices(e) >= 0) {
        for (udev_list_entry *it = udev_enumerate_get_list_entry(e); it;
             it = udev_list_entry_get_next(it)) {
            udev_device *raw = udev_device_new_from_syspath(u, udev_list_entry_get_name(it));
            if (!raw)
                continue;
            Listed d;
            if (describe(raw, &d) && (vid == 0 || d.vendorId == vid)
                && (pid == 0 || d.productId == pid))
                listed << d;
            udev_device_unref(raw);
        }
    }
    if (e)
        udev_enumerate_unref(e);
    udev_unref(u);
    return listed;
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
    const QList<Listed> devices
        = listHidraw(quint16(vid < 0 ? 0 : vid), quint16(pid < 0 ? 0 : pid));
    for (const Listed &d : devices) {
        if (vid >= 0 && d.vendorId != vid)
            continue;
        if (!manufacturerRe.match(d.manufacturer).hasMatch())
            continue;
        if (pid >= 0 && d.productId != pid)
            continue;
        if (!productRe.match(d.product).hasMatch())
            continue;
        const QString name = HidDeviceName::listed(d.vendorId, d.productId, d.serial);
        listed.append(
            { name, d.manufacturer, d.product, d.serial, QString::fromLocal8Bit(d.path) });
        // Listing reads sysfs only; whether the node opens is a fact of its own.
        if (accessRefused(d.path.constData()))
            denied->insert(name, QString::fromLocal8Bit(d.path));
    }
    return listed;
}

QByteArray pathFor(quint16 vid, quint16 pid, const QString &serial)
{
    QByteArray path;
    QByteArray withoutSerial;
    for (const Listed &d : listHidraw(vid, pid)) {
        if (d.vendorId != vid || d.productId != pid)
            continue;
        if (d.serial == serial) {
            path = d.path;
            break;
        }
        if (d.serial.isEmpty() && withoutSerial.isEmpty())
            withoutSerial = d.path;
    }
    if (path.isEmpty() && serial == HidDeviceName::NoSerial)
        path = withoutSerial;
    return path;
}

bool accessRefused(const char *path)
{
    return ::access(path, R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM);
}

} // namespace HidEnumeration
