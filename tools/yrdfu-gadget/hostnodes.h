// The host side of a gadget: the USB device that the same kernel enumerated
// from a dummy_hcd controller, found in sysfs, and the nodes its drivers made
// (hidraw, usbfs, ttyACM).
//
// dummy_hcd pairs controllers by number: what is plugged into dummy_udc.N
// shows up behind dummy_hcd.N (platform devices), on its root hub's port.
// The roots are parameters so that a test can lay out a tree of its own.
#pragma once

#include <QString>
#include <QStringList>

struct HostDevice
{
    QString sysPath; // the usb_device's directory
    int busnum = 0;
    int devnum = 0;
    QString speed; // sysfs "speed": 12 (full), 480 (high)
    int interfaceCount = 0; // interface directories present
    QStringList hidraw; // hidrawN names, in interface order
    QStringList ttys; // ttyACMn names

    // /dev/bus/usb/BBB/DDD
    QString usbNode() const;
};

class HostNodes
{
public:
    explicit HostNodes(const QString &sysRoot = QStringLiteral("/sys"),
                       const QString &devRoot = QStringLiteral("/dev"));

    // The device behind the controller paired with udc, once the host has
    // enumerated it; false while nothing is there (or udc is not a
    // dummy_udc).
    bool find(const QString &udc, HostDevice *out) const;
    // Whether a node exists: a name under the device root ("hidraw0",
    // "ttyACM0") or a full path below it ("/dev/bus/usb/001/002").
    bool nodeExists(const QString &node) const;
    // The USB device controllers there are (sorted, "dummy_udc.0", ...).
    QStringList controllers() const;
    QString udcClass() const { return m_sysRoot + QStringLiteral("/class/udc"); }

private:
    QString m_sysRoot;
    QString m_devRoot;
};
