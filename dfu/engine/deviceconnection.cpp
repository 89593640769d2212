// The transport of one device, held for the job. See deviceconnection.h.
#include "dfu/engine/deviceconnection.h"

#include "dfu/engine/bulklink.h"
#include "hid/hidproxydesktop.h"
#include "serial/serialdefaults.h"
#include "serial/uartcommunicator.h"

// Holds a USB proxy or a serial channel and picks between them by the mode set in setUp(). The
// channel exists from setUp() on, while a proxy appears with openUsb(). Letting go follows one
// order for both: close, hand the object to ReentryGuard::release, then null the pointer.
DeviceConnection::DeviceConnection(QObject *owner, ReentryGuard::Calls &calls)
    : m_owner(owner)
    , m_calls(calls)
{ }

DeviceConnection::~DeviceConnection()
{
    release();
}

void DeviceConnection::setUp(hiddfu_runner::Mode mode)
{
    release();
    m_mode = mode;
    // No parent: the runner moves the channel to its worker thread for a run.
    if (mode == hiddfu_runner::Uart)
        m_uart = new UARTCommunicator();
}

void DeviceConnection::release()
{
    // Closing ends any wait on the line; a call still inside one gets the
    // objects to delete once it has unwound.
    closeDevice();
    if (m_uart) {
        m_uart->close();
        ReentryGuard::release(m_calls, m_uart);
        // With the pointer cleared, a repeated release(), such as the destructor's, finds nothing
        // left to do.
        m_uart = nullptr;
    }
}

bool DeviceConnection::isOpen() const
{
    if (m_mode == hiddfu_runner::Uart)
        return m_uart && m_uart->isOpen();
    return m_proxy && m_proxy->isOpen();
}

QString DeviceConnection::nodePath() const
{
    // In USB mode isOpen() is true only with a non-null m_proxy, which the dereference relies on.
    return m_mode == hiddfu_runner::Usb && isOpen() ? m_proxy->nodePath() : QString();
}

bool DeviceConnection::offersBulk() const
{
    return m_mode == hiddfu_runner::Usb && isOpen() && BulkLink::available(m_proxy);
}

uint8_t DeviceConnection::target() const
{
    return m_uart ? m_uart->target() : 0;
}

bool DeviceConnection::openUsb(const QString &name)
{
    closeDevice();
    m_proxy = new HIDProxyDesktop();
    return m_proxy->setDevice(name);
}

QString DeviceConnection::permissionDenied() const
{
    return m_proxy ? m_proxy->permissionDenied() : QString();
}

void DeviceConnection::closeDevice()
{
    if (!m_proxy)
        return;
    m_proxy->close();
    ReentryGuard::release(m_calls, m_proxy);
    m_proxy = nullptr;
}

bool DeviceConnection::readStatus(DFUStatus &status) const
{
    return statusReader()(status);
}

std::function<bool(DFUStatus &)> DeviceConnection::statusReader() const
{
    // Using the members in the lambda would capture this. The copies are fixed now: a reader made
    // before another openUsb() still holds the old proxy, so a new one is needed after reopening.
    const hiddfu_runner::Mode mode = m_mode;
    HIDProxy *proxy = m_proxy;
    UARTCommunicator *uart = m_uart;
    return [mode, proxy, uart](DFUStatus &st) {
        return mode == hiddfu_runner::Uart ? getUStatus(uart, st) : getStatus(proxy, st);
    };
}

// On failure text is left as it was, so a caller must look at the result first.
bool DeviceConnection::readUsbInfo(HIDProxy &proxy, QString &text)
{
    // Only a feature report: no event runs meanwhile.
    QByteArray reply;
    if (!proxy.getFeature(dfu::HidInfoSize, reply, dfu::KindInfo))
        return false;
    text = dfu::hid_info_text(reply);
    return true;
}

QString DeviceConnection::readInfo(uint32_t baud)
{
    if (!isOpen())
        return QString();
    QString text;
    if (m_mode == hiddfu_runner::Usb)
        return readUsbInfo(*m_proxy, text) ? text : QString();

    UARTCommunicator *uart = m_uart;
    if (!uart->sendto(uart->target(), dfu::uart_request(dfu::KindInfo)))
        return QString();
    ReentryGuard guard(m_owner, m_calls);
    // A baud of 0 stands for the default speed; the wait is computed from the speed.
    const uint32_t speed = baud ? baud : SerialDefaults::Baud;
    const bool ready = uart->waitMessageReady(dfu::timing::uartStatusWait(int(speed)));
    // gone() is tested first because the owner, and this object with it, may have been deleted
    // during the wait. From the wait on, only locals are used.
    if (guard.gone() || !ready || !uart->pending())
        return QString();
    return dfu::uart_info_text(uart->get().payload);
}

bool DeviceConnection::send(DfuCommand command)
{
    if (!isOpen())
        return false;
    if (m_mode == hiddfu_runner::Usb) {
        const QByteArray body = dfu::hid_command(command, 0);
        // The length is the fixed command size, not body.size(), so hid_command() must supply at
        // least that many bytes.
        return m_proxy->sendPacket(body.constData(), unsigned(dfu::HidCommandSize),
                                   dfu::KindCommand);
    }
    // True says only that the command was sent; no reply is awaited here.
    return m_uart->sendto(m_uart->target(), dfu::uart_command(command));
}

// The transport is passed on unchecked, so the device or line must be open before this call.
void DeviceConnection::start(hiddfu_runner &runner, hiddfu_runner::Operation op, QFile *file)
{
    if (m_mode == hiddfu_runner::Uart)
        runner.start(op, m_uart, file);
    else
        runner.start(op, m_proxy, file);
}
