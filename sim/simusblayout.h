// What a simulated USB device looks like on the bus: its device and
// configuration descriptors, its serial string descriptor, and the HID report
// descriptor of its HID interface. The defaults describe the bootloader; a
// transport test changes single fields (interface count, classes, endpoint
// sizes, the serial descriptor's encoding) to script the odd device.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

struct SimUsbEndpoint
{
    quint8 address = 0x01; // bit 7 set = IN
    quint8 attributes = 0x02; // 2 = bulk, 3 = interrupt
    quint16 maxPacket = 512;
    quint8 interval = 0;
};

struct SimUsbInterface
{
    quint8 cls = 0xFF;
    quint8 subclass = 0;
    quint8 protocol = 0;
    QList<SimUsbEndpoint> endpoints;
    // For class 3 (HID): the HID class descriptor is emitted before the
    // endpoints, with the report descriptor's length.
};

struct SimUsbLayout
{
    quint16 bcdUsb = 0x0200;
    quint8 deviceClass = 0;
    quint8 deviceSubclass = 0;
    quint8 deviceProtocol = 0;
    quint16 bcdDevice = 0x0100;
    quint8 iManufacturer = 1;
    quint8 iProduct = 2;
    quint8 iSerial = 3; // 0 = no serial string
    QList<SimUsbInterface> interfaces;

    // The serial string descriptor as the device returns it to
    // GET_DESCRIPTOR(STRING, iSerial). Empty = built from the serial text as
    // UTF-16LE with type 3 (see stringDescriptor()).
    QByteArray serialDescriptor;

    // The HID report descriptor (HIDIOCGRDESC and the sysfs attribute).
    QByteArray reportDescriptor;

    // The bootloader's layout: interface 0 HID (one interrupt IN endpoint
    // 0x81, 64 bytes), and with bulk a vendor interface 1 (class 0xFF) with a
    // bulk OUT endpoint 0x02 of bulkMaxPacket bytes.
    static SimUsbLayout bootloader(bool bulk, quint16 bulkMaxPacket);

    // The device descriptor (18 bytes) for the given ids.
    QByteArray deviceDescriptor(quint16 vendorId, quint16 productId) const;
    // The whole configuration descriptor (configuration, interfaces, HID
    // class descriptors, endpoints) with the right wTotalLength.
    QByteArray configDescriptor() const;
    // One interface as the configuration descriptor lists it: the interface
    // descriptor with this number, for class 3 the HID class descriptor, then
    // the endpoints.
    static QByteArray interfaceDescriptors(int number, const SimUsbInterface &itf,
                                           int reportDescriptorLength);
    // The HID class descriptor (9 bytes, HID 1.11) naming one report
    // descriptor of that length.
    static QByteArray hidDescriptor(int reportDescriptorLength);

    // A standard string descriptor: bLength, type 3, UTF-16LE text.
    static QByteArray stringDescriptor(const QString &text);
    // An 8-bit "descriptor": bLength, type 3, one byte per character (the
    // form some devices send; byte 3 is then non-zero).
    static QByteArray latin1Descriptor(const QString &text);

    // The vendor-defined report descriptor of the bootloader: report ids 1
    // and 2 = 63-byte output reports, 3 = 14-byte feature report, 4 = 32-byte
    // feature report.
    static QByteArray bootloaderReportDescriptor();
};
