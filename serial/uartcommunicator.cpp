// The UART message channel on a QSerialPort (see uartcommunicator.h).
#include "serial/uartcommunicator.h"

#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <cerrno>
#include <climits>
#include <unistd.h>

#include "serial/qcomport.h"

namespace {
const QString SettingsGroup = QStringLiteral("RS485");

// The device path of a port name as the system enumerates ports.
QString locationOf(const QString &name)
{
    return name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
}
} // namespace

UARTCommunicator::UARTCommunicator(QObject *parent)
    : QObject(parent)
    , m_port(this)
{
    // Calls by name (the target property, sendto, queued calls across the
    // worker thread) need the names of these types known at run time.
    qRegisterMetaType<uint8_t>("uint8_t");
    qRegisterMetaType<UARTMessage>("UARTMessage");
    connect(&m_port, &QSerialPort::readyRead, this, &UARTCommunicator::hnd_readyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &UARTCommunicator::hnd_error);
    connect(&m_port, &QSerialPort::aboutToClose, this, &UARTCommunicator::disconnected);
}

UARTCommunicator::~UARTCommunicator()
{
    // Nobody listening should hear about a close that is part of destruction.
    m_port.disconnect(this);
    if (m_port.isOpen()) {
        m_port.flush();
        m_port.close();
    }
}

void UARTCommunicator::setBaud(int baud)
{
    m_baud = baud;
    if (m_port.isOpen())
        m_port.setBaudRate(baud, QSerialPort::AllDirections);
}

QString UARTCommunicator::portName() const
{
    if (!m_port.isOpen())
        return QString();
    // The device path, as the system enumerates ports by their names in /dev.
    return locationOf(m_port.portName()) + QStringLiteral(":%1").arg(m_target);
}

bool UARTCommunicator::isOpen() const
{
    return m_port.isOpen();
}

bool UARTCommunicator::open(const QString &port, const QVariantHash &cfg)
{
    // Reopening starts from a closed port: QSerialPort refuses to open an open
    // port, and reconfiguring a live line behind the caller's back would leave
    // it open after reporting failure.
    if (m_port.isOpen())
        close();
    m_parser.reset();
    m_lost = false;
    m_permissionDenied.clear();
    // An error left from an earlier attempt must not be taken for this one's
    // (the port is not touched when the name is not found).
    m_port.clearError();
    bool opened;
    if (cfg.isEmpty()) {
        QSettings settings;
        opened = QComPort::setupComPortFromSettings(port, settings, SettingsGroup, m_port);
    } else {
        opened = QComPort::setupComPortFromHash(port, cfg, SettingsGroup, m_port);
    }
    if (!opened && m_port.error() == QSerialPort::PermissionError) {
        // The port says "permission" both for a node it may not open and for
        // a lock file another program holds; only the first is about rights.
        const QString location = locationOf(m_port.portName());
        const QByteArray path = QFile::encodeName(location);
        if (::access(path.constData(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
            m_permissionDenied = location;
    }
    return opened;
}

void UARTCommunicator::close()
{
    if (m_port.isOpen()) {
        m_port.flush();
        m_port.close();
    }
    m_parser.reset();
}

void UARTCommunicator::drop()
{
    m_queue.clear();
}

void UARTCommunicator::clear()
{
    if (!m_port.isOpen())
        return;
    while (!m_port.read(4096).isEmpty()) { }
}

bool UARTCommunicator::pending() const
{
    return !m_queue.isEmpty();
}

int UARTCommunicator::queue() const
{
    return m_queue.size();
}

UARTMessage UARTCommunicator::get()
{
    if (m_queue.isEmpty())
        return UARTMessage();
    return m_queue.takeFirst();
}

bool UARTCommunicator::waitMessageReady(int ms)
{
    if (ms == 0)
        return pending();
    if (ms < 0 && !m_port.isOpen())
        return pending();

    QEventLoop loop;
    connect(this, &UARTCommunicator::readyRead, &loop, &QEventLoop::quit);
    connect(this, &UARTCommunicator::disconnected, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire 5 % early, which would cut a reply window short.
    timer.setTimerType(Qt::PreciseTimer);
    if (ms > 0) {
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(ms > INT_MAX - WaitMargin ? INT_MAX : ms + WaitMargin);
    }
    loop.exec();
    timer.stop();

    if (ms < 0 && m_port.isOpen())
        return true;
    if (pending())
        return true;
    return m_port.isOpen() && m_port.bytesAvailable() > 0;
}

bool UARTCommunicator::sendto(uint8_t addr, const QByteArray &msg)
{
    if (!m_port.isOpen())
        return false;
    const QByteArray frame = uartframe::encode(addr, msg);
    if (frame.isEmpty())
        return false;
    if (m_port.write(frame) != frame.size())
        return false;
    return m_port.flush();
}

bool UARTCommunicator::sendto(const UARTMessage &msg)
{
    return sendto(msg.address, msg.payload);
}

bool UARTCommunicator::send(const QByteArray &msg)
{
    return sendto(m_target, msg);
}

void UARTCommunicator::readAll()
{
    if (m_port.isOpen())
        hnd_readyRead();
}

void UARTCommunicator::hnd_readyRead()
{
    QByteArray bytes;
    for (;;) {
        const QByteArray chunk = m_port.readAll();
        if (chunk.isEmpty())
            break;
        bytes.append(chunk);
    }
    const QList<UARTMessage> messages = m_parser.feed(bytes);
    // A listener may delete the channel from its readyRead() slot.
    QPointer<UARTCommunicator> self(this);
    for (const UARTMessage &msg : messages) {
        m_queue.append(msg);
        emit readyRead();
        if (!self)
            return;
    }
}

void UARTCommunicator::hnd_error(QSerialPort::SerialPortError error)
{
    // An unplugged adapter shows as EIO on reads and writes (a resource
    // error to the port); a node that vanished under the open port as
    // ENODEV or ENOENT (device not found).
    if (m_port.isOpen()
        && (error == QSerialPort::ResourceError || error == QSerialPort::DeviceNotFoundError))
        m_lost = true;
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::WriteError:
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
    case QSerialPort::TimeoutError:
    case QSerialPort::NotOpenError:
        if (m_port.isOpen()) {
            m_port.close();
            emit disconnected();
        }
        break;
    default:
        break;
    }
}
