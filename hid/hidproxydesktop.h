// The desktop (Linux) backend of the HID report channel: enumerates HID
// devices through hidapi's hidraw backend and names them VVVV:PPPP:serial,
// opens one by name, moves input, output and feature reports, and gives raw
// USB access (descriptors and bulk transfers through libusb-1.0) to the USB
// device behind the open HID device.
//
// It also keeps facts for the caller's messages: that the device went away
// under an operation (isDeviceLost()), which device node the process was not
// allowed to open (permissionDenied(), rawPermissionDenied(),
// deniedDevices()), and which USB devices raw access could not tell as the
// one behind the open device (rawUnmatched()). Every libusb transfer is bounded: it ends within its
// time-out plus two grace periods even when libusb never hears back.
#pragma once

#include "hid/hidenumeration.h"
#include "hid/hidproxy.h"
#include "hid/usbserialmatch.h"
#include "hid/usbtransfers.h"

#include <QMap>

struct hid_device_;
struct libusb_config_descriptor;
struct libusb_device_handle;
struct libusb_interface_descriptor;

class HIDProxyDesktop : public HIDProxy
{
    Q_OBJECT

public:
    explicit HIDProxyDesktop(QObject *parent = nullptr);
    ~HIDProxyDesktop() override;

    QStringList availableHidDevices(int vid, int pid, const QString &product) override;
    QStringList availableHidDevices(const QString &manufacturer, const QString &product) override;
    QString device() const override;
    bool setDevice(const QString &name) override;
    UsbClassTriple deviceClass() override;
    int interfaceCount() override;
    UsbClassTriple interfaceClass(int interface) override;
    int endpointCount(int interface) override;
    bool isOpen() const override { return m_handle != nullptr; }
    bool hasPermission() const override { return true; }
    // True once a report, feature or raw operation failed because the device
    // is gone: hidraw or usbfs answered ENODEV (or ESHUTDOWN), a read met the
    // error the kernel reports on the node of an unplugged device, libusb
    // said LIBUSB_ERROR_NO_DEVICE, or the node itself vanished.
    bool isDeviceLost() const override { return m_lost; }
    void close() override;

    // The hidraw node (e.g. "/dev/hidraw3") that the last setDevice() found
    // for the name but was not allowed to open; empty otherwise.
    QString permissionDenied() const { return m_permissionDenied; }
    // The usbfs node ("/dev/bus/usb/BBB/DDD") of a device with the open
    // device's ids that raw access was not allowed to open, when its search
    // found no device it could use; empty otherwise. Reports keep working,
    // so a bulk flash falls back to them. Cleared by setDevice().
    QString rawPermissionDenied() const { return m_rawPermissionDenied; }
    // The devices with the open device's ids that raw access could open but
    // not tell as the one behind it (their serial numbers), when its search
    // found no device it could use; empty otherwise. Cleared by setDevice().
    QList<UsbSerialMatch::Unmatched> rawUnmatched() const { return m_rawUnmatched; }
    // The serial number of the open HID device, which raw access looks for;
    // empty when none is open or it has none.
    QString serialNumber() const;
    // The devices the last availableHidDevices() listed whose hidraw node
    // this process may not open for reading and writing: name -> node path.
    // They stay listed; opening one fails with permissionDenied() set.
    QMap<QString, QString> deniedDevices() const { return m_deniedDevices; }
    // What the last availableHidDevices() listed, in the same order.
    QList<HidDeviceEntry> listedDevices() const { return m_listed; }
    // The hidraw node of the open device; empty when none is open.
    QString nodePath() const { return m_handle ? QString::fromLocal8Bit(m_path) : QString(); }
    int getQuirks() const override { return m_quirks; }
    void setQuirks(int quirks) override { m_quirks = quirks; }

    // Lengths above 63 do not fit the report buffer and are refused.
    bool getFeature(int len, QByteArray &out, int id = -1) override;
    bool rawSend(int interface, const QByteArray &data, int timeout) override;
    QByteArray rawReceive(int interface, int len, int timeout, bool *ok = nullptr) override;

protected:
    int periodic() override;
    bool writeReport(int len) override;
    bool writeFeature(const unsigned char *data, int len) override;

private:
    QStringList enumerate(int vid, const QString &manufacturer, int pid, const QString &product);
    bool openRaw();
    void closeRaw();
    const libusb_interface_descriptor *rawInterface(int interface) const;

    // Device loss: err is errno after a failed hidapi call.
    void noteHidFailure(int err, bool read);
    bool nodeVanished() const;
    // rc: the result of a libusb call on the raw handle.
    void noteRawResult(int rc);

    hid_device_ *m_handle = nullptr;
    int m_quirks = 0;
    libusb_device_handle *m_rawHandle = nullptr;
    libusb_config_descriptor *m_rawConfig = nullptr;
    quint16 m_vendorId = 0;
    quint16 m_productId = 0;
    QByteArray m_path; // the open hidraw node

    bool m_lost = false;
    QString m_permissionDenied;
    QString m_rawPermissionDenied;
    QList<UsbSerialMatch::Unmatched> m_rawUnmatched;
    QMap<QString, QString> m_deniedDevices;
    QList<HidDeviceEntry> m_listed;
    // The bounded transfers on the raw handle, with those given up on it.
    UsbTransfers m_transfers;
};
