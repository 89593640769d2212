// One simulated USB bootloader as the host libraries see it: a hidraw node
// (for hidapi) and, on the same usb_device, a usbdevfs node (for libusb)
// whose configuration lists the HID interface and, for bulk devices, the
// vendor interface. Requests reach the BootloaderModel unless the test set
// hooks (simhooks.h) or changed the USB layout before the testbed published
// the device.
//
// Created and owned by SimTestbed; handlers run on umockdev's worker thread.
#pragma once

#include "sim/bootloadermodel.h"
#include "sim/simhooks.h"
#include "sim/simusblayout.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

class SimTestbed;
struct _UMockdevIoctlBase;
struct _UMockdevIoctlClient;

// A bulk (or zero-length) transfer as the usbdevfs node received it.
struct SimBulkTransfer
{
    quint8 endpoint = 0;
    int length = 0; // bytes submitted (0 = a zero-length packet)
    int status = 0; // URB status given back
    int actual = 0; // bytes reported as transferred
};

class SimHidDevice
{
public:
    // index: the device's place in its testbed (its hidraw minor). The USB
    // bus number and device address make the usbdevfs node and the sysfs
    // entry; the testbed hands out numbers no other device of the process
    // had (see SimTestbed).
    SimHidDevice(const SimDeviceConfig &config, int index, int busNumber, int deviceAddress);
    ~SimHidDevice();
    SimHidDevice(const SimHidDevice &) = delete;
    SimHidDevice &operator=(const SimHidDevice &) = delete;

    BootloaderModel &model() { return *m_model; }
    const SimDeviceConfig &config() const { return m_model->config(); }

    // The USB layout. Change it before SimTestbed::start() (or before the
    // device is added to a running testbed): it becomes the sysfs entries.
    SimUsbLayout &layout() { return m_layout; }

    // Scripted behaviour instead of the model; may be set at any time.
    void setHidHooks(const SimHidHooks &hooks);
    void setUsbHooks(const SimUsbHooks &hooks);

    // Queues one input report (report id first if the device numbers its
    // reports) for hid_read; makes the node readable.
    void queueInputReport(const QByteArray &report);
    // The device goes away as a pulled USB device does: every later call on
    // both nodes fails with ENODEV, except that URBs already submitted end
    // with status -ESHUTDOWN and can still be reaped (then reaping answers
    // ENODEV); poll() reports POLLERR | POLLHUP on both nodes. A device whose
    // model vanishes by itself (SimFaults::disappearAfterBlocks) goes the
    // same way. May be called from any thread.
    void unplug();

    // N of /dev/hidrawN.
    int hidrawMinor() const { return m_hidrawMinor; }
    // /dev/hidrawN and /dev/bus/usb/BBB/DDD.
    QString hidrawNode() const { return m_hidrawNode; }
    QString usbNode() const { return m_usbNode; }
    // The USB bus number and device address (libusb_get_bus_number() and
    // libusb_get_device_address() of this device).
    int busNumber() const { return m_busNumber; }
    int deviceAddress() const { return m_deviceAddress; }
    // The usb_device's sysfs path ("/sys/devices/.../usb1/1-5").
    QString sysfsPath() const;
    // VVVV:PPPP:serial, lower-case hex, as the product names devices.
    QString deviceName() const;

    // Everything the usbdevfs node received as bulk transfers, in order.
    QList<SimBulkTransfer> bulkLog() const;
    // Output reports written to the hidraw node, as written (id byte first).
    QList<QByteArray> writtenReports() const;
    // Feature reports sent with HIDIOCSFEATURE.
    QList<QByteArray> sentFeatures() const;
    // Whether the usbdevfs interface with that number is claimed now, and how
    // many claims were made in all.
    bool claimed(int interfaceNumber) const;
    int claimCount() const;

    // Internal, for SimTestbed's plugging in again: the device comes back
    // under these numbers (a bus gives a device plugged in again a new
    // address), its model with it. Requests on the nodes of the earlier plug
    // keep failing as on a pulled device. attach() follows.
    void renumber(int hidrawMinor, int busNumber, int deviceAddress);
    // The sysfs paths of its entries as published, the usb_device first and
    // the hidraw node last.
    QStringList sysfsPaths() const;
    // Internal, for SimTestbed: lets go of the handlers of nodes that are
    // gone (pulled out, or of an earlier plug) ReleaseAfterMs after they
    // went, so that umockdev's worker stops watching their sockets; a run
    // that plugs hundreds of devices in and out would otherwise slow down
    // with every one. currentGone: the nodes of the current plug are gone
    // too (SimTestbed pulled the device out). From the thread that owns the
    // testbed.
    void releaseGoneNodes(bool currentGone);

    // Internal: used by SimTestbed. The first form uses the device's own
    // bus number and address.
    QString sysfsDescription(int hidrawMinor) const;
    QString sysfsDescription(int busnum, int devnum, int hidrawMinor) const;
    void attach(SimTestbed *bed);
    void wake();

private:
    friend struct SimHidDeviceHandlers;
    bool handleHidIoctl(_UMockdevIoctlClient *client);
    bool handleHidRead(_UMockdevIoctlClient *client);
    bool handleHidWrite(_UMockdevIoctlClient *client);
    bool handleUsbIoctl(_UMockdevIoctlClient *client);
    // Unplugs the device once its model has vanished by itself; true also
    // for a request on the nodes of an earlier plug.
    bool goneByModel();
    // Whether a handler is one of the current plug's (not an earlier one's).
    bool isCurrent(const _UMockdevIoctlBase *handler) const;
    void markNodesGone();

    std::unique_ptr<BootloaderModel> m_model;
    SimUsbLayout m_layout;
    int m_hidrawMinor;
    int m_busNumber;
    int m_deviceAddress;
    QString m_hidrawNode;
    QString m_usbNode;
    int m_masterFd = -1;
    SimTestbed *m_bed = nullptr;
    std::atomic<_UMockdevIoctlBase *> m_hidHandler { nullptr };
    std::atomic<_UMockdevIoctlBase *> m_usbHandler { nullptr };
    // Every handler attached and not yet let go of, with its node and since
    // when that is gone (under m_mutex); and those let go of, kept until the
    // device goes (a late signal may still name them).
    struct Attached
    {
        _UMockdevIoctlBase *handler = nullptr;
        QString node;
        bool retired = false; // of an earlier plug
        std::shared_ptr<std::chrono::steady_clock::time_point> goneSince;
    };
    static constexpr int ReleaseAfterMs = 10000;
    QList<Attached> m_attached;
    QList<_UMockdevIoctlBase *> m_retired;

    mutable std::mutex m_mutex;
    SimHidHooks m_hidHooks;
    SimUsbHooks m_usbHooks;
    QList<QByteArray> m_input;
    int m_wakeBytes = 0;
    std::atomic<bool> m_unplugged { false };
    QList<SimBulkTransfer> m_bulkLog;
    QList<QByteArray> m_written;
    QList<QByteArray> m_features;
    quint32 m_claimed = 0;
    int m_claimCount = 0;
    int m_bulkIndex = 0;
    struct PendingUrb;
    QList<PendingUrb *> m_urbs;
};
