// Status decoding, message builders, error texts and the two status readers of
// the DFU protocol.
#include "dfu/engine/dfuprotocol.h"

#include "hid/hidproxy.h"
#include "serial/uartcommunicator.h"

namespace {

uint32_t le32(const char *p)
{
    // The bytes are read as unsigned because a plain char of 0x80 or more can be negative, and
    // widening it would set the bits of the higher bytes. The bytes 00 40 00 08 give 0x08004000.
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

void putLe32(char *p, uint32_t v)
{
    // Shifting writes the low byte first whatever the host's byte order: 0x00012000 becomes 00 20
    // 01 00. The caller provides four writable bytes.
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

QString latin1UpToZero(const char *data, int size)
{
    int n = 0;
    // The bound is tested before the byte is read, so a text that fills its field without a
    // closing zero ends at size.
    while (n < size && data[n] != 0)
        ++n;
    return QString::fromLatin1(data, n);
}

} // namespace

bool getStatus(HIDProxy *proxy, DFUStatus &st)
{
    if (!proxy || !proxy->isOpen())
        return false;
    QByteArray reply;
    if (!proxy->getFeature(dfu::StatusSize, reply, dfu::KindStatus))
        return false;
    // Decoded into a local first, so that the caller's status changes only once the whole reply is
    // accepted.
    DFUStatus decoded;
    if (!dfu::decode_status(reply, decoded))
        return false;
    // Only the HID path reduces the word; getUStatus() passes on the UART value as it came.
    decoded.spaceAvailable = dfu::reduce_space(decoded.spaceAvailable);
    st = decoded;
    return true;
}

bool getUStatus(UARTCommunicator *channel, DFUStatus &st)
{
    if (!channel)
        return false;
    if (!channel->sendto(channel->target(), dfu::uart_request(dfu::KindStatus)))
        return false;
    if (!channel->waitMessageReady(dfu::timing::uartStatusWait(channel->baud())))
        return false;
    if (!channel->pending())
        return false;
    const UARTMessage reply = channel->get();
    // Several devices can share the line, so a reply counts only when it comes from the address
    // that was asked.
    if (reply.address != channel->target())
        return false;
    return dfu::decode_uart_status(reply.payload, st);
}

QString dfu_error_string(uint8_t code)
{
    switch (code) {
    case 0:
        return QStringLiteral("no error");
    case 1:
        return QStringLiteral("flash operation");
    case 2:
        return QStringLiteral("busy");
    case 3:
        return QStringLiteral("invalid address");
    case 4:
        return QStringLiteral("alignment error");
    case 5:
        return QStringLiteral("write to non-erased area");
    case 6:
        return QStringLiteral("read/write protected");
    case 7:
        return QStringLiteral("crc error");
    case 8:
        return QStringLiteral("overrun");
    default:
        return QStringLiteral("unknown error");
    }
}

namespace dfu {

bool decode_status(const QByteArray &bytes, DFUStatus &st)
{
    // Checked before the first assignment, which keeps st untouched on a short reply. The fields
    // then fill the 14 bytes without a gap: 0, 1, 2 to 5, 6 to 9 and 10 to 13.
    if (bytes.size() < StatusSize)
        return false;
    const char *p = bytes.constData();
    st.stateFlags = uint8_t(p[0]);
    st.errorCode = uint8_t(p[1]);
    st.writeOffset = le32(p + 2);
    st.spaceAvailable = le32(p + 6);
    st.hardwareId = le32(p + 10);
    return true;
}

bool decode_uart_status(const QByteArray &payload, DFUStatus &st)
{
    // The length must match exactly here, because decode_status() alone would also accept a longer
    // payload.
    if (payload.size() != UartStatusReplySize)
        return false;
    return decode_status(payload.mid(1), st);
}

uint32_t reduce_space(uint32_t raw)
{
    // 0x08020000 becomes 0x20000, while a plain size such as 0x20000 passes unchanged.
    return raw > FlashWindowBase ? raw - FlashWindowBase : raw;
}

// Adding half of the divisor before dividing rounds halves up: 1 of 8 is (200 + 8) / 16 = 13, and
// 1 of 3 is (200 + 3) / 6 = 33. The result is not capped, so done above total gives more than 100.
int percent(uint64_t done, uint64_t total)
{
    if (total == 0)
        return 100;
    // Exact integer form of floor(done * 100 / total + 0.5).
    return int((done * 200 + total) / (2 * total));
}

QByteArray hid_command(DfuCommand cmd, uint32_t param)
{
    QByteArray body(HidCommandSize, '\0');
    body[0] = char(cmd);
    putLe32(body.data() + 1, param);
    return body;
}

QByteArray uart_command(DfuCommand cmd, uint32_t param)
{
    QByteArray payload;
    payload.append(char(KindCommand));
    payload.append(char(cmd));
    // SetAddress with 0x4000 gives 01 01 00 40 00 00, while Erase is just 01 02 and its param is
    // dropped.
    if (cmd == DfuCommand::SetAddress) {
        char p[4];
        putLe32(p, param);
        payload.append(p, 4);
    }
    return payload;
}

QByteArray hid_data_body()
{
    return QByteArray(HidDataBodySize, '\0');
}

void hid_fill_data(QByteArray &body, const char *data, int n)
{
    // A body of the right size is reused as it is, so the bytes before the image data and those
    // behind a short block keep what they held.
    if (body.size() != HidDataBodySize)
        body = hid_data_body();
    // The clamp keeps the copy inside the body: 7 + 56 is exactly 63.
    n = qBound(0, n, HidBlockSize);
    if (n > 0)
        memcpy(body.data() + HidDataOffset, data, size_t(n));
}

void uart_fill_data(QByteArray &payload, const char *data, int n)
{
    n = qBound(0, n, UartBlockSize);
    // The payload's length tells how much data it carries, so it shrinks for a short last block: 3
    // image bytes make 4 payload bytes.
    payload.resize(1 + n);
    payload[0] = char(KindData);
    if (n > 0)
        memcpy(payload.data() + 1, data, size_t(n));
}

QByteArray uart_request(MessageKind kind)
{
    return QByteArray(1, char(kind));
}

QString hid_info_text(const QByteArray &reply)
{
    return latin1UpToZero(reply.constData(), qMin(int(reply.size()), HidInfoSize));
}

QString uart_info_text(const QByteArray &payload)
{
    // A payload with nothing after its first byte has no text.
    if (payload.size() < 2)
        return QString(QLatin1String(""));
    return latin1UpToZero(payload.constData() + 1, payload.size() - 1);
}

QString identify_name(const QByteArray &payload)
{
    return latin1UpToZero(payload.constData(), payload.size());
}

} // namespace dfu
