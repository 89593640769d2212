// Descriptor bytes of the simulated USB devices.
#include "sim/simusblayout.h"

namespace {

void put16(QByteArray *b, quint16 v)
{
    b->append(char(v & 0xFF));
    b->append(char(v >> 8));
}

} // namespace

SimUsbLayout SimUsbLayout::bootloader(bool bulk, quint16 bulkMaxPacket)
{
    SimUsbLayout l;
    SimUsbInterface hid;
    hid.cls = 0x03;
    hid.endpoints.append(SimUsbEndpoint { 0x81, 0x03, 64, 1 });
    l.interfaces.append(hid);
    if (bulk) {
        SimUsbInterface vendor;
        vendor.cls = 0xFF;
        vendor.endpoints.append(SimUsbEndpoint { 0x02, 0x02, bulkMaxPacket, 0 });
        l.interfaces.append(vendor);
    }
    l.reportDescriptor = bootloaderReportDescriptor();
    return l;
}

QByteArray SimUsbLayout::deviceDescriptor(quint16 vendorId, quint16 productId) const
{
    QByteArray d;
    d.append(char(18));
    d.append(char(1));
    put16(&d, bcdUsb);
    d.append(char(deviceClass));
    d.append(char(deviceSubclass));
    d.append(char(deviceProtocol));
    d.append(char(64)); // bMaxPacketSize0
    put16(&d, vendorId);
    put16(&d, productId);
    put16(&d, bcdDevice);
    d.append(char(iManufacturer));
    d.append(char(iProduct));
    d.append(char(iSerial));
    d.append(char(1)); // one configuration
    return d;
}

QByteArray SimUsbLayout::hidDescriptor(int reportDescriptorLength)
{
    QByteArray d;
    d.append(char(9));
    d.append(char(0x21));
    put16(&d, 0x0111);
    d.append(char(0)); // no country
    d.append(char(1)); // one class descriptor: the report descriptor
    d.append(char(0x22));
    put16(&d, quint16(reportDescriptorLength));
    return d;
}

QByteArray SimUsbLayout::interfaceDescriptors(int number, const SimUsbInterface &itf,
                                              int reportDescriptorLength)
{
    QByteArray body;
    body.append(char(9));
    body.append(char(4));
    body.append(char(number));
    body.append(char(0));
    body.append(char(itf.endpoints.size()));
    body.append(char(itf.cls));
    body.append(char(itf.subclass));
    body.append(char(itf.protocol));
    body.append(char(0));
    if (itf.cls == 0x03)
        body.append(hidDescriptor(reportDescriptorLength));
    for (const SimUsbEndpoint &ep : itf.endpoints) {
        body.append(char(7));
        body.append(char(5));
        body.append(char(ep.address));
        body.append(char(ep.attributes));
        put16(&body, ep.maxPacket);
        body.append(char(ep.interval));
    }
    return body;
}

QByteArray SimUsbLayout::configDescriptor() const
{
    QByteArray body;
    for (int i = 0; i < interfaces.size(); ++i)
        body.append(interfaceDescriptors(i, interfaces.at(i), reportDescriptor.size()));
    QByteArray c;
    c.append(char(9));
    c.append(char(2));
    put16(&c, quint16(9 + body.size()));
    c.append(char(interfaces.size()));
    c.append(char(1)); // bConfigurationValue
    c.append(char(0)); // iConfiguration
    c.append(char(0x80)); // bus powered
    c.append(char(50)); // 100 mA
    return c + body;
}

QByteArray SimUsbLayout::stringDescriptor(const QString &text)
{
    QByteArray d;
    d.append(char(2 + 2 * text.size()));
    d.append(char(3));
    for (const QChar c : text)
        put16(&d, c.unicode());
    return d;
}

QByteArray SimUsbLayout::latin1Descriptor(const QString &text)
{
    QByteArray d;
    d.append(char(2 + text.size()));
    d.append(char(3));
    d.append(text.toLatin1());
    return d;
}

QByteArray SimUsbLayout::bootloaderReportDescriptor()
{
    // Vendor page 0xFF00, one application collection; each report is a run
    // of 8-bit vendor usages.
    static const unsigned char desc[] = {
        0x06, 0x00, 0xFF, // Usage Page (Vendor 0xFF00)
        0x09, 0x01, // Usage (1)
        0xA1, 0x01, // Collection (Application)
        0x15, 0x00, //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08, //   Report Size (8)
        0x85, 0x01, //   Report ID (1)
        0x95, 0x3F, //   Report Count (63)
        0x09, 0x01, //   Usage (1)
        0x91, 0x02, //   Output (Data, Var, Abs)
        0x85, 0x02, //   Report ID (2)
        0x95, 0x3F, //   Report Count (63)
        0x09, 0x02, //   Usage (2)
        0x91, 0x02, //   Output (Data, Var, Abs)
        0x85, 0x03, //   Report ID (3)
        0x95, 0x0E, //   Report Count (14)
        0x09, 0x03, //   Usage (3)
        0xB1, 0x02, //   Feature (Data, Var, Abs)
        0x85, 0x04, //   Report ID (4)
        0x95, 0x20, //   Report Count (32)
        0x09, 0x04, //   Usage (4)
        0xB1, 0x02, //   Feature (Data, Var, Abs)
        0xC0 // End Collection
    };
    return QByteArray(reinterpret_cast<const char *>(desc), int(sizeof(desc)));
}
