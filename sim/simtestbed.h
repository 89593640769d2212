// A umockdev testbed holding simulated bootloaders: USB devices (hidraw +
// usbdevfs) and serial buses (ttyUSBn with devices behind it).
//
// The process must run under the umockdev preload (the DEVICE tests do; see
// sim/README.md). Build the testbed, add devices, call start(), then let the
// code under test use hidapi, libusb or QSerialPort as usual.
//
// Every USB device (and serial adapter) gets a bus number and address that no
// other device of this process had, whichever testbed it belonged to: libusb
// keeps a device it saw under those numbers, and must not take a new one for
// an old one. A testbed going away also reports its USB devices removed and
// hands the process's udev monitor sockets on to the next testbed, so that a
// libusb context outlives testbeds (sim/README.md).
//
// Teardown: every file descriptor on an emulated node must be closed (and a
// child process must have exited) before the SimTestbed is destroyed; an open
// descriptor makes the next call on it block for ever.
#pragma once

#include "sim/simhiddevice.h"
#include "sim/simserialbus.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

struct _UMockdevTestbed;

class SimTestbed
{
public:
    SimTestbed();
    // Stops the serial buses, detaches the handlers and releases umockdev.
    ~SimTestbed();
    SimTestbed(const SimTestbed &) = delete;
    SimTestbed &operator=(const SimTestbed &) = delete;

    // Whether this process runs under the umockdev preload.
    static bool underPreload();

    // Adds one USB bootloader (hidraw; with config.bulk also the vendor bulk
    // interface). Its layout and hooks may be changed until start(). Its USB
    // numbers (and so its usbdevfs node) are fixed here.
    SimHidDevice *addUsbDevice(const SimDeviceConfig &config);
    // Adds a serial adapter with the given devices on its bus.
    SimSerialBus *addSerialBus(const QList<SimDeviceConfig> &devices,
                               const SimSerialPortInfo &port = SimSerialPortInfo());
    // Adds a serial adapter in raw mode: the test plays the device.
    SimSerialBus *addRawSerial(const SimSerialPortInfo &port = SimSerialPortInfo());

    // Adds everything a description lists (JSON, see sim/README.md). Returns
    // false with a message on a malformed description.
    bool addFromJson(const QByteArray &json, QString *error);

    // Publishes every device added so far in sysfs/dev and attaches the
    // handlers. Devices added later are published by a further start().
    // Returns false (with a message) when umockdev refused a description.
    bool start(QString *error = nullptr);

    // Plugging USB devices in and out of a running testbed, with the
    // events a kernel sends ("add" for each sysfs entry, the usb_device
    // first; "remove" for each, the hidraw node first).
    // A device deferred before start() is left out of it until plugUsb().
    void deferUsb(int i);
    // Publishes the device. Plugged in again after unplugUsb(), it gets a new
    // hidraw node and USB address (as on a real bus) and its model is back,
    // memory and log as they were. False (with a message) when umockdev
    // refused it; true at once when it is plugged in already.
    bool plugUsb(int i, QString *error = nullptr);
    // The device goes as pulled: requests on its nodes fail (see
    // SimHidDevice::unplug()), the "remove" events go out and its entries
    // leave sysfs and /dev. Nothing when it is not plugged in.
    void unplugUsb(int i);
    bool isUsbPlugged(int i) const { return m_usbPlugged.at(size_t(i)) != 0; }
    // Lets go of the nodes of devices pulled out (or of their earlier plugs)
    // that no client uses any more (see SimHidDevice::releaseGoneNodes()).
    void releaseGoneNodes();

    int usbDeviceCount() const { return int(m_usb.size()); }
    SimHidDevice *usbDevice(int i) { return m_usb[size_t(i)].get(); }
    int serialBusCount() const { return int(m_serial.size()); }
    SimSerialBus *serialBus(int i) { return m_serial[size_t(i)].get(); }

    // Makes opening a device node of this testbed ("/dev/hidraw0", a usbdevfs
    // node such as "/dev/bus/usb/001/002", "/dev/ttyUSB0") fail with EACCES,
    // as for a user without rights on it, or (refuse = false) allows it
    // again. access() asking for read or write access fails the same way;
    // the node still exists and is listed. The preload shim does the refusing
    // (root included), for this process and its children. Returns false when
    // the marker could not be written.
    bool refuseOpen(const QString &node, bool refuse = true);

    // The root directory umockdev uses ($UMOCKDEV_DIR).
    QString rootDir() const;
    // Internal, for the adapters.
    _UMockdevTestbed *handle() const { return m_bed; }
    // Internal: the device with this number ("189:1", major:minor) went
    // away. poll() reports POLLERR | POLLHUP on descriptors open on it from
    // now on (the preload shim does it), as on a real unplugged device.
    void markGone(const QString &devnum);

private:
    _UMockdevTestbed *m_bed = nullptr;
    std::vector<std::unique_ptr<SimHidDevice>> m_usb;
    std::vector<std::unique_ptr<SimSerialBus>> m_serial;
    // Publishes one USB device under its current numbers.
    bool publishUsb(size_t i, QString *error);

    size_t m_usbStarted = 0;
    size_t m_serialStarted = 0;
    std::vector<char> m_usbDeferred;
    std::vector<char> m_usbPlugged;
    std::vector<char> m_usbPublished;
    // The hidraw minor of the next device plugged in again: past any that a
    // first plug uses (its index), since umockdev never frees a node name.
    int m_nextReplugMinor = 1000;
};
