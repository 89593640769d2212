// Finds a device that runs the DFU bootloader, one search attempt at a time.
//
// Over USB: the HID devices whose manufacturer string is "Ferrund" and whose
// product string matches one of the product patterns, in pattern order (a
// device matching two patterns is listed twice). Over a serial line: an
// identify query to one address (0..254), whose reply counts whatever its
// length as long as it comes from that address; or, for any other address, a
// broadcast identify query and a scan window of one reply time per possible
// address, in which every 24-byte reply is kept in arrival order.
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
class UARTCommunicator;

class DeviceFinder
{
public:
    // The manufacturer string of every bootloader this program talks to.
    static const char *const Manufacturer;

    DeviceFinder(const QStringList &products, const QString &medium, uint32_t baud, int address);

    // USB: the names (VVVV:PPPP:serial) of the matching HID devices.
    QStringList usbCandidates(HIDProxy &proxy) const;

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
    QString m_medium;
    uint32_t m_baud;
    int m_address;
};
