// The UART frame, independent of any port: encoding, and a receive parser
// that takes bytes in and gives complete, checksum-verified messages out.
//
// Frame: 0x7E, payload length n, device address, n payload bytes, then the
// 8-bit sum of the n + 3 bytes before it. There is no escaping: the receiver
// finds the end of a frame by its length byte alone.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <cstdint>

struct UARTMessage
{
    uint8_t address = 255;
    QByteArray payload;

    bool operator==(const UARTMessage &other) const
    {
        return address == other.address && payload == other.payload;
    }
    bool operator!=(const UARTMessage &other) const { return !(*this == other); }
};
Q_DECLARE_METATYPE(UARTMessage)

namespace uartframe {
constexpr uint8_t StartByte = 0x7E;
constexpr int MaxPayload = 255;
constexpr int Overhead = 4; // start byte, length, address, checksum

// The 8-bit sum of size bytes at data.
uint8_t checksum(const char *data, int size);
// The frame for payload; empty when the payload is longer than 255 bytes.
QByteArray encode(uint8_t address, const QByteArray &payload);
} // namespace uartframe

class UARTFrameParser
{
public:
    // Appends bytes to the receive buffer and returns the messages completed by
    // them, in order. Corrupt frames (with their whole declared length) and
    // bytes before a start byte are dropped. Afterwards the buffer is empty or
    // begins with a start byte whose frame has not fully arrived.
    QList<UARTMessage> feed(const QByteArray &bytes);
    void reset() { m_buffer.clear(); }
    const QByteArray &buffer() const { return m_buffer; }

private:
    QByteArray m_buffer;
};
