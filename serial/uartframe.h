// The UART frame, independent of any port: encoding, and a receive parser
// that takes bytes in and gives complete, checksum-verified messages out.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <cstdint>

struct UARTMessage
{
    uint8_t address = 255;
    QByteArray payload;
};
Q_DECLARE_METATYPE(UARTMessage)

namespace uartframe {
constexpr uint8_t StartByte = 0x7E;
constexpr int MaxPayload = 255;
// The frame for payload (at most 255 bytes); empty when it cannot be framed.
QByteArray encode(uint8_t address, const QByteArray &payload);
} // namespace uartframe

class UARTFrameParser
{
public:
    // Appends bytes to the receive buffer and returns the messages completed by
    // them, in order. Corrupt frames and bytes before a start byte are dropped.
    QList<UARTMessage> feed(const QByteArray &bytes);
    void reset() { m_buffer.clear(); }
    const QByteArray &buffer() const { return m_buffer; }

private:
    QByteArray m_buffer;
};
