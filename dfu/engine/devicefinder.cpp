// Device discovery over USB and serial lines. See devicefinder.h.
#include "dfu/engine/devicefinder.h"

#include <QElapsedTimer>
#include <QVariantHash>
#include <climits>

#include "dfu/engine/dfuprotocol.h"
#include "hid/hiddevicename.h"
#include "hid/hidproxy.h"
#include "hid/hidproxydesktop.h"
#include "serial/serialdefaults.h"
#include "serial/uartcommunicator.h"

const char *const DeviceFinder::Manufacturer = "Ferrund";

DeviceFinder::DeviceFinder(const QStringList &products, const QString &medium, uint32_t baud,
                           int address)
    : m_products(products)
    , m_medium(medium)
    , m_baud(baud ? baud : SerialDefaults::Baud)
    , m_address(address)
{ }

int DeviceFinder::probeWait(uint32_t baud)
{
    return qMin(dfu::timing::uartReplyTime(baud ? baud : SerialDefaults::Baud), ProbeWaitCap);
}

int DeviceFinder::scanWindow(uint32_t baud)
{
    return qMin(dfu::timing::uartScanWindow(baud ? baud : SerialDefaults::Baud), ScanWindowCap);
}

int DeviceFinder::scanLimit(uint32_t baud)
{
    const quint64 speed = baud ? baud : SerialDefaults::Baud;
    // Ten bit times per byte (start, 8 data, stop), rounded up to whole ms.
    const quint64 replyBits = quint64(uartframe::Overhead + dfu::IdentifyReplySize) * 10u;
    const quint64 wire = (quint64(dfu::ScanSlots) * replyBits * 1000u + speed - 1) / speed;
    return scanWindow(baud) + int(qMin<quint64>(wire, INT_MAX / 2));
}

QStringList DeviceFinder::usbCandidates(HIDProxy &proxy, QStringList *products) const
{
    QStringList candidates;
    for (const QString &product : m_products) {
        const QStringList found = proxy.availableHidDevices(QLatin1String(Manufacturer), product);
        for (const QString &name : found) {
            // The serial is the whole rest of the name: it may hold colons.
            HidDeviceName parsed;
            if (!m_serial.isEmpty()
                && (!HidDeviceName::parse(name, &parsed) || parsed.serial != m_serial))
                continue;
            candidates << name;
            if (products)
                *products << product;
        }
    }
    return candidates;
}

QList<HidDeviceEntry> DeviceFinder::usbDevices(HIDProxyDesktop &proxy, QStringList *products) const
{
    QList<HidDeviceEntry> devices;
    for (const QString &product : m_products) {
        proxy.availableHidDevices(QLatin1String(Manufacturer), product);
        // The listing holds the names just returned, in the same order.
        const QList<HidDeviceEntry> listed = proxy.listedDevices();
        for (const HidDeviceEntry &entry : listed) {
            HidDeviceName parsed;
            if (!m_serial.isEmpty()
                && (!HidDeviceName::parse(entry.name, &parsed) || parsed.serial != m_serial))
                continue;
            devices << entry;
            if (products)
                *products << product;
        }
    }
    return devices;
}

QList<HidDeviceEntry> DeviceFinder::uniqueUsbDevices(HIDProxyDesktop &proxy,
                                                     QList<QStringList> *matched) const
{
    QStringList products;
    const QList<HidDeviceEntry> all = usbDevices(proxy, &products);
    QList<HidDeviceEntry> devices;
    QStringList paths;
    for (int i = 0; i < all.size(); ++i) {
        const int seen = paths.indexOf(all.at(i).path);
        if (seen < 0) {
            paths << all.at(i).path;
            devices << all.at(i);
            if (matched)
                *matched << QStringList { products.at(i) };
        } else if (matched && !(*matched)[seen].contains(products.at(i))) {
            (*matched)[seen] << products.at(i);
        }
    }
    return devices;
}

bool DeviceFinder::openLine(UARTCommunicator &uart) const
{
    uart.setBaud(int(m_baud));
    if (!uart.open(m_medium, QVariantHash()))
        return false;
    // Opening configures the port from the stored line settings; the line
    // must run at the speed the reply times are computed for.
    uart.setBaud(int(m_baud));
    return true;
}

QList<UARTMessage> DeviceFinder::identify(UARTCommunicator &uart) const
{
    return probesOneAddress() ? probe(uart) : scan(uart);
}

QString DeviceFinder::deviceName(const UARTMessage &reply)
{
    return dfu::identify_name(reply.payload);
}

QList<UARTMessage> DeviceFinder::probe(UARTCommunicator &uart) const
{
    const auto address = uint8_t(m_address);
    QList<UARTMessage> kept;
    uart.sendto(address, dfu::uart_request(dfu::KindIdentify));
    // A wait only ends on a message that arrives during it: look first.
    bool ready = uart.waitMessageReady(0);
    if (!ready)
        ready = uart.waitMessageReady(probeWait(m_baud));
    if (!ready || !uart.isOpen())
        return kept;
    const UARTMessage reply = uart.get();
    if (reply.address != dfu::BroadcastAddress && reply.address == address)
        kept << reply;
    return kept;
}

QList<UARTMessage> DeviceFinder::scan(UARTCommunicator &uart) const
{
    QList<UARTMessage> kept;
    auto drain = [&uart, &kept] {
        for (;;) {
            const UARTMessage m = uart.get();
            // The channel's answer when its queue is empty.
            if (m.address == dfu::BroadcastAddress && m.payload.isEmpty())
                break;
            if (m.payload.size() == dfu::IdentifyReplySize)
                kept << m;
        }
    };

    QElapsedTimer clock;
    clock.start();
    const int window = scanWindow(m_baud);
    const qint64 limit = scanLimit(m_baud);
    uart.sendto(dfu::BroadcastAddress, dfu::uart_request(dfu::KindIdentify));
    if (!uart.waitMessageReady(window) || !uart.isOpen())
        return kept;
    drain();
    // The rest of the window is computed once: the scan ends at the first
    // wait of that length in which nothing arrives, and at the limit at the
    // latest, on a line that never falls silent.
    const qint64 rest = window - clock.elapsed();
    while (rest > 0) {
        const qint64 left = limit - clock.elapsed();
        if (left <= 0)
            break;
        if (!uart.waitMessageReady(int(qMin(rest, left))) || !uart.isOpen())
            break;
        drain();
    }
    return kept;
}
