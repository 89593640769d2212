// Finds a device that runs the DFU bootloader, one search attempt at a time.
//
// Over USB: the HID devices whose manufacturer string is "Ferrund" and whose
// product string matches one of the product patterns, in pattern order (a
// device matching two patterns is listed twice); when a serial number is set,
// only the device whose serial number string is exactly that one. Over a serial line: an
// identify query to one address (0..254), whose reply counts whatever its
// length as long as it comes from that address; or, for any other address, a
// broadcast identify query and a scan window of one reply time per possible
// address, in which every 24-byte reply is kept in arrival order.
//
// Every serial wait is bounded in wall time whatever the line speed: one
// reply time is 500 byte times (4.2 s at 1200 bit/s), so the probe waits at
// most ProbeWaitCap and the scan window is at most ScanWindowCap (the window
// of the standard speed, so that nothing changes at 115200 bit/s). The cap
// bounds the silence the scan waits for, not the replies it takes: as long as
// replies keep arriving within the window the scan goes on collecting them,
// up to the time ScanSlots identify replies need on the wire at that speed.
// 254 devices answering back to back at 9600 bit/s (28 bytes each, 29 ms)
// take 7.4 s, longer than the cap, and are all kept; a line that never falls
// silent still ends the scan at that limit.
//
// The finder only discovers: opening a candidate and checking that it answers
// a status query is the caller's (FlashJob's). It holds no transport and no
// state between calls, so a caller can keep one on its stack across a wait in
// which its own owner deletes it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "serial/uartframe.h"

class HIDProxy;
class HIDProxyDesktop;
struct HidDeviceEntry;
class UARTCommunicator;

class DeviceFinder
{
public:
    // The manufacturer string of every bootloader this program talks to.
    static const char *const Manufacturer;

    // Longest wait for the reply of one probed address, in ms. At 1200 bit/s
    // the query and a 24-byte reply take 280 ms on the wire.
    static constexpr int ProbeWaitCap = 1000;
    // Longest silence a broadcast scan waits for, in ms: the first reply, or
    // the next one. The window of the standard speed (256 reply times of
    // 43 ms at 115200 bit/s): devices on a shared line answer a broadcast in
    // the slot of their address so as not to collide, and the standard speed
    // must keep its slots for all 254 addresses. Slower lines give up the
    // highest slots rather than wait minutes; ten silent attempts end a
    // search in about two minutes at any speed.
    static constexpr int ScanWindowCap = 256 * 43;
    // The probe's reply wait at a speed: one reply time, at most ProbeWaitCap.
    static int probeWait(uint32_t baud);
    // The scan's window at a speed: ScanSlots reply times, at most ScanWindowCap.
    static int scanWindow(uint32_t baud);
    // The longest a scan may last at a speed, however many replies arrive:
    // the window plus ScanSlots identify replies back to back on the wire.
    static int scanLimit(uint32_t baud);

    DeviceFinder(const QStringList &products, const QString &medium, uint32_t baud, int address);

    // USB: only the device whose serial number string is exactly this one;
    // empty (the default) keeps every device that matches.
    QString serial() const { return m_serial; }
    void setSerial(const QString &serial) { m_serial = serial; }

    // USB: the names (VVVV:PPPP:serial) of the matching HID devices; with
    // products, the product pattern each of them matched, index for index.
    QStringList usbCandidates(HIDProxy &proxy, QStringList *products = nullptr) const;
    // The same devices with what their listing says of them (the product
    // and serial number strings a person recognises a device by).
    QList<HidDeviceEntry> usbDevices(HIDProxyDesktop &proxy, QStringList *products = nullptr) const;
    // The same, each device node once (in the order first found), with every
    // product pattern it matched in *matched, index for index. What a
    // listing or a run over all devices counts.
    QList<HidDeviceEntry> uniqueUsbDevices(HIDProxyDesktop &proxy,
                                           QList<QStringList> *matched = nullptr) const;

    // Serial: opens the port with the stored line settings and runs it at the
    // configured speed, which the reply times are computed from.
    bool openLine(UARTCommunicator &uart) const;
    // Whether identify() probes one address rather than scanning the line.
    bool probesOneAddress() const { return m_address >= 0 && m_address <= 254; }
    // The replies that count, in arrival order; empty when none came. The
    // line must be open; a line closed during a wait ends the search.
    QList<UARTMessage> identify(UARTCommunicator &uart) const;
    // The name a device gives in its identify reply.
    static QString deviceName(const UARTMessage &reply);

private:
    QList<UARTMessage> probe(UARTCommunicator &uart) const;
    QList<UARTMessage> scan(UARTCommunicator &uart) const;

    QStringList m_products;
    QString m_serial;
    QString m_medium;
    uint32_t m_baud;
    int m_address;
};
