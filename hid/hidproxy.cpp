// The backend-independent half of the HID report channel: report framing with
// the id-byte rule, feature-report framing, input polling, the reply watchdog
// that paces queued output, the bounded wait for one input report, and the
// process-wide set-up of hidapi and libusb.
#include "hid/hidproxy.h"

#include <QEventLoop>
#include <QTimerEvent>

#include <algorithm>
#include <cstring>

#include <hidapi.h>
#include <libusb.h>

bool HIDProxy::s_initialised = false;
libusb_context *HIDProxy::s_context = nullptr;

HIDProxy::HIDProxy(QObject *parent)
    : QObject(parent)
    , m_replyTimer(this)
{
    m_replyTimer.setSingleShot(true);
    m_replyTimer.setInterval(0);
    connect(&m_replyTimer, &QTimer::timeout, this, &HIDProxy::nack);
}

HIDProxy::~HIDProxy() = default;

void HIDProxy::initContext()
{
    if (s_initialised)
        return;
    hid_init();
    libusb_context *ctx = nullptr;
    // Without a libusb context raw access reports failure and the report
    // path still works, so a failed libusb_init is not fatal here.
    if (libusb_init(&ctx) == 0)
        s_context = ctx;
    s_initialised = true;
}

void HIDProxy::deinit()
{
    hid_exit();
    if (s_context) {
        libusb_exit(s_context);
        s_context = nullptr;
    }
    s_initialised = false;
}

libusb_context *HIDProxy::context()
{
    return s_context;
}

void HIDProxy::qSleep(int ms)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(std::max(ms, 0));
    loop.exec();
}

int HIDProxy::reportIdByte(int id, int configuredId)
{
    if (id >= 0)
        return id & 0xff;
    if (id == NoReportId)
        return -1;
    return configuredId >= 0 ? (configuredId & 0xff) : -1;
}

int HIDProxy::featureIdByte(int id, int configuredId)
{
    const int b = reportIdByte(id, configuredId);
    return b >= 0 ? b : 0;
}

bool HIDProxy::setReportSize(int size)
{
    if (size < 0 || size > MaxPayload)
        return false;
    m_reportSize = size;
    return true;
}

int HIDProxy::replyTimeout() const
{
    return m_replyTimer.interval();
}

void HIDProxy::setReplyTimeout(int ms)
{
    // A running watchdog would restart with the new interval; 0 switches it
    // off, so it must not fire at once.
    if (ms <= 0 && m_replyTimer.isActive())
        m_replyTimer.stop();
    m_replyTimer.setInterval(std::max(ms, 0));
}

void HIDProxy::setPollInterval(int ms)
{
    if (m_pollTimerId != -1) {
        killTimer(m_pollTimerId);
        m_pollTimerId = -1;
    }
    m_pollInterval = ms;
    if (isOpen())
        startPolling();
}

void HIDProxy::startPolling()
{
    if (m_pollInterval > 0 && m_pollTimerId == -1)
        m_pollTimerId = startTimer(m_pollInterval, Qt::CoarseTimer);
}

void HIDProxy::stopChannel()
{
    if (m_replyTimer.interval() != 0)
        m_replyTimer.stop();
    m_queue.clear();
    if (m_pollTimerId != -1) {
        killTimer(m_pollTimerId);
        m_pollTimerId = -1;
    }
}

bool HIDProxy::sendPacket(const QByteArray &data, int id)
{
    return sendPacket(data.constData(), unsigned(data.size()), id);
}

bool HIDProxy::sendPacket(const void *data, unsigned len, int id)
{
    // A fresh watchdog for this report; left alone when off, so that a worker
    // thread may call this without touching a timer of another thread.
    if (m_replyTimer.interval() != 0)
        m_replyTimer.start();

    int k = 0;
    const int idByte = reportIdByte(id, m_reportId);
    if (idByte >= 0) {
        m_output[0] = static_cast<unsigned char>(idByte);
        k = 1;
    }
    // The payload area beyond the data keeps the bytes of earlier reports: a
    // full-size report always goes out.
    const unsigned n = std::min(len, unsigned(m_reportSize));
    if (n > 0 && data)
        std::memcpy(m_output + k, data, n);
    return writeReport(k + m_reportSize);
}

bool HIDProxy::setFeature(const QByteArray &data, int id)
{
    if (data.size() > MaxPayload)
        return false;
    unsigned char buffer[BufferSize] = {};
    buffer[0] = static_cast<unsigned char>(featureIdByte(id, m_reportId));
    if (!data.isEmpty())
        std::memcpy(buffer + 1, data.constData(), size_t(data.size()));
    return writeFeature(buffer, data.size() + 1);
}

QByteArray HIDProxy::getData(int len)
{
    const int offset = m_reportId >= 0 ? 1 : 0;
    len = std::clamp(len, 0, BufferSize - offset);
    return QByteArray::fromRawData(reinterpret_cast<const char *>(m_input + offset), len);
}

int HIDProxy::waitForReadyRead(int ms)
{
    int result = -1;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.setTimerType(Qt::PreciseTimer);
    QTimer read;
    read.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&read, &QTimer::timeout, &loop, [&]() {
        const int n = periodic();
        if (n < 0) {
            result = -1;
            close();
            emit disconnected();
            loop.quit();
        } else if (n == 0) {
            // Nothing waiting yet: try again shortly rather than spinning the
            // thread for the whole wait.
            result = -1;
            read.start(1);
        } else {
            result = n;
            loop.quit();
        }
    });
    timeout.start(std::max(ms, 0));
    read.start(0);
    loop.exec();
    timeout.stop();
    read.stop();
    if (result > 0 && m_reportId >= 0)
        --result;
    return result;
}

void HIDProxy::queueReport(const QByteArray &data, int id)
{
    if (!m_replyTimer.isActive() && m_queue.isEmpty()) {
        sendPacket(data, id);
        return;
    }
    if (data.isEmpty())
        return;
    // Stored entries already carry their id byte and later go out with none.
    const int idByte = reportIdByte(id, m_reportId);
    if (idByte >= 0)
        m_queue.append(char(idByte) + data);
    else
        m_queue.append(data);
}

void HIDProxy::processPeriodic(int n)
{
    if (n > 0) {
        if (m_reportId < 0 || (m_reportId & 0xff) == m_input[0]) {
            if (m_replyTimer.interval() != 0)
                m_replyTimer.stop();
            emit processInRequest(
                QByteArray(reinterpret_cast<const char *>(m_input), std::min(n, BufferSize)));
        }
    } else if (n < 0) {
        close();
        emit disconnected();
    }
    if (m_replyTimer.isActive())
        return;
    if (!m_queue.isEmpty())
        sendPacket(m_queue.takeFirst(), NoReportId);
}

void HIDProxy::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_pollTimerId || m_pollTimerId == -1) {
        QObject::timerEvent(event);
        return;
    }
    if (!isOpen()) {
        m_queue.clear();
        killTimer(m_pollTimerId);
        m_pollTimerId = -1;
        return;
    }
    processPeriodic(periodic());
}

void HIDProxy::nack()
{
    close();
    emit disconnected();
    emit deviceChanged(QString());
}
