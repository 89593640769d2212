// The desktop (Linux) backend of the HID report channel: enumerates HID
// devices through hidapi's hidraw backend and names them VVVV:PPPP:serial,
// opens one by name, moves input, output and feature reports, and gives raw
// USB access (descriptors and bulk transfers through libusb-1.0) to the USB
// device behind the open HID device.
#pragma once

#include "hid/hidproxy.h"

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
    void close() override;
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
    QString serialNumber() const;
    bool openRaw();
    void closeRaw();
    const libusb_interface_descriptor *rawInterface(int interface) const;

    hid_device_ *m_handle = nullptr;
    int m_quirks = 0;
    libusb_device_handle *m_rawHandle = nullptr;
    libusb_config_descriptor *m_rawConfig = nullptr;
    quint16 m_vendorId = 0;
    quint16 m_productId = 0;
};
