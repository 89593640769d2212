// Addressed UART exchanges over the channel (see uartlink.h).
#include "dfu/engine/uartlink.h"

#include "serial/uartcommunicator.h"
#include "serial/uartframe.h"

UartLink::UartLink(UARTCommunicator *channel)
    : m_channel(channel)
{
    m_payload.reserve(1 + dfu::UartBlockSize);
}

QString UartLink::name() const
{
    return QStringLiteral("UART");
}

int UartLink::blockSize() const
{
    return dfu::UartBlockSize;
}

bool UartLink::sendCommand(DfuCommand cmd, uint32_t param)
{
    // The target is read at each send, so a changed target takes effect with the next message.
    return m_channel && m_channel->sendto(m_channel->target(), dfu::uart_command(cmd, param));
}

bool UartLink::sendBlock(const char *data, int n)
{
    // An n of 0 passes and sends a data message without image bytes; a larger block is refused
    // whole, not cut.
    if (!m_channel || n < 0 || n > dfu::UartBlockSize)
        return false;
    dfu::uart_fill_data(m_payload, data, n);
    return m_channel->sendto(m_channel->target(), m_payload);
}

qint64 UartLink::wireMicros(int n) const
{
    const int baud = m_channel ? m_channel->baud() : 0;
    if (baud <= 0)
        return 0;
    // Frame overhead, the kind byte and the data; ten bit times a byte.
    const qint64 bytes = uartframe::Overhead + 1 + qBound(0, n, dfu::UartBlockSize);
    // The product needs 64 bits: a frame of 250 bytes makes 2500000000, which at 115200 baud gives
    // 21701 microseconds, rounded down.
    return bytes * 10 * 1000000 / baud;
}

bool UartLink::readStatus(DFUStatus &st)
{
    return getUStatus(m_channel, st);
}

bool UartLink::lost() const
{
    // Without a channel this is false, although every send fails.
    return m_channel && m_channel->isDeviceLost();
}

bool UartLink::readInfo(QString &text)
{
    if (!m_channel || !m_channel->isOpen()
        || !m_channel->sendto(m_channel->target(), dfu::uart_request(dfu::KindInfo)))
        return false;
    // get() below runs only with a message pending; on either failure text keeps its old value.
    if (!m_channel->waitMessageReady(dfu::timing::uartStatusWait(m_channel->baud()))
        || !m_channel->pending())
        return false;
    text = dfu::uart_info_text(m_channel->get().payload);
    return true;
}
