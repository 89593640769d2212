// HID report exchanges over the proxy (see hidlink.h).
#include "dfu/engine/hidlink.h"

#include "hid/hidproxy.h"

hid_link::hid_link(HIDProxy *proxy)
    : m_proxy(proxy)
    , m_body(dfu::hid_data_body())
{ }

QString hid_link::name() const
{
    return QStringLiteral("HID reports");
}

int hid_link::blockSize() const
{
    return dfu::HidBlockSize;
}

bool hid_link::sendCommand(DfuCommand cmd, uint32_t param)
{
    const QByteArray body = dfu::hid_command(cmd, param);
    return m_proxy && m_proxy->sendPacket(body.constData(), unsigned(body.size()), dfu::KindCommand);
}

bool hid_link::sendBlock(const char *data, int n)
{
    if (!m_proxy || n < 0 || n > dfu::HidBlockSize)
        return false;
    dfu::hid_fill_data(m_body, data, n);
    return m_proxy->sendPacket(m_body, dfu::KindData);
}

uint32_t hid_link::blockEnd(uint32_t offset, int n) const
{
    Q_UNUSED(n);
    return offset + uint32_t(dfu::HidBlockSize);
}

bool hid_link::readStatus(DFUStatus &st)
{
    return getStatus(m_proxy, st);
}

bool hid_link::lost() const
{
    return m_proxy && m_proxy->isDeviceLost();
}

bool hid_link::readInfo(QString &text)
{
    QByteArray reply;
    if (!m_proxy || !m_proxy->isOpen() || !m_proxy->getFeature(dfu::HidInfoSize, reply, dfu::KindInfo))
        return false;
    text = dfu::hid_info_text(reply);
    return true;
}
