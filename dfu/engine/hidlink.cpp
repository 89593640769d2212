// HID report exchanges over the proxy (see hidlink.h).
#include "dfu/engine/hidlink.h"

#include "hid/hidproxy.h"

HidLink::HidLink(HIDProxy *proxy)
    : m_proxy(proxy)
    , m_body(dfu::hid_data_body())
{ }

QString HidLink::name() const
{
    return QStringLiteral("HID reports");
}

int HidLink::blockSize() const
{
    return dfu::HidBlockSize;
}

// With no proxy the result is false, the same as for a failed send, so a caller needs no null
// check of its own.
bool HidLink::sendCommand(DfuCommand cmd, uint32_t param)
{
    const QByteArray body = dfu::hid_command(cmd, param);
    return m_proxy && m_proxy->sendPacket(body.constData(), unsigned(body.size()), dfu::KindCommand);
}

bool HidLink::sendBlock(const char *data, int n)
{
    // The length is checked before m_body is touched, so a refused block leaves the body of the
    // last report as it was.
    if (!m_proxy || n < 0 || n > dfu::HidBlockSize)
        return false;
    dfu::hid_fill_data(m_body, data, n);
    return m_proxy->sendPacket(m_body, dfu::KindData);
}

uint32_t HidLink::blockEnd(uint32_t offset, int n) const
{
    Q_UNUSED(n);
    // The next offset moves by a full body even for a short block: with 63-byte bodies, 10 bytes
    // sent at offset 126 end at 189, not 136.
    return offset + uint32_t(dfu::HidBlockSize);
}

bool HidLink::readStatus(DFUStatus &st)
{
    return getStatus(m_proxy, st);
}

bool HidLink::lost() const
{
    return m_proxy && m_proxy->isDeviceLost();
}

bool HidLink::readInfo(QString &text)
{
    QByteArray reply;
    // The tests run left to right, so a closed proxy is never asked for the report. On failure
    // text keeps the caller's value.
    if (!m_proxy || !m_proxy->isOpen() || !m_proxy->getFeature(dfu::HidInfoSize, reply, dfu::KindInfo))
        return false;
    text = dfu::hid_info_text(reply);
    return true;
}
