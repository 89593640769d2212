// Frame encoding and the receive parser of the UART message channel.
#include "serial/uartframe.h"

#include <algorithm>

namespace uartframe {

uint8_t checksum(const char *data, int size)
{
    unsigned sum = 0;
    for (int i = 0; i < size; ++i)
        sum += static_cast<uint8_t>(data[i]);
    return static_cast<uint8_t>(sum);
}

QByteArray encode(uint8_t address, const QByteArray &payload)
{
    if (payload.size() > MaxPayload)
        return QByteArray();
    const int n = payload.size();
    QByteArray frame(n + Overhead, Qt::Uninitialized);
    frame[0] = static_cast<char>(StartByte);
    frame[1] = static_cast<char>(n & 0xFF);
    frame[2] = static_cast<char>(address);
    std::copy(payload.constBegin(), payload.constEnd(), frame.begin() + 3);
    frame[n + 3] = static_cast<char>(checksum(frame.constData(), n + 3));
    return frame;
}

} // namespace uartframe

QList<UARTMessage> UARTFrameParser::feed(const QByteArray &bytes)
{
    using namespace uartframe;
    QList<UARTMessage> messages;
    m_buffer.append(bytes);

    // Consumed bytes are counted in pos and removed once at the end, so a read
    // holding many frames costs one move of the remainder, not one per frame.
    const char *data = m_buffer.constData();
    const int size = m_buffer.size();
    int pos = 0;
    while (pos < size) {
        if (static_cast<uint8_t>(data[pos]) != StartByte) {
            // Skip to the next start byte; without one, everything goes.
            const int next = m_buffer.indexOf(static_cast<char>(StartByte), pos + 1);
            pos = next < 0 ? size : next;
            continue;
        }
        const int avail = size - pos;
        if (avail < Overhead)
            break;
        const int n = static_cast<uint8_t>(data[pos + 1]);
        if (avail < n + Overhead)
            break;
        if (checksum(data + pos, n + 3) == static_cast<uint8_t>(data[pos + n + 3])) {
            UARTMessage msg;
            msg.address = static_cast<uint8_t>(data[pos + 2]);
            msg.payload = QByteArray(data + pos + 3, n);
            messages.append(msg);
        }
        pos += n + Overhead;
    }
    m_buffer.remove(0, pos);
    return messages;
}
