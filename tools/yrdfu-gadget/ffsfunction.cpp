// A FunctionFS function served from user space (see ffsfunction.h).
#include "ffsfunction.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

const char *eventName(int type)
{
    switch (type) {
    case FUNCTIONFS_BIND:
        return "bind";
    case FUNCTIONFS_UNBIND:
        return "unbind";
    case FUNCTIONFS_ENABLE:
        return "enable (the host configured the device)";
    case FUNCTIONFS_DISABLE:
        return "disable";
    case FUNCTIONFS_SUSPEND:
        return "suspend";
    case FUNCTIONFS_RESUME:
        return "resume";
    default:
        break;
    }
    return "unknown event";
}

bool writeAll(int fd, const QByteArray &bytes)
{
    ssize_t n;
    do {
        n = ::write(fd, bytes.constData(), size_t(bytes.size()));
    } while (n < 0 && errno == EINTR);
    return n == bytes.size();
}

} // namespace

FfsFunction::FfsFunction(const QString &instance, const QString &mountPoint, Note note)
    : m_instance(instance)
    , m_mountPoint(mountPoint)
    , m_note(std::move(note))
{ }

FfsFunction::~FfsFunction()
{
    stop();
    QString ignored;
    unmount(&ignored);
}

bool FfsFunction::mount(QString *error)
{
    if (!QDir().mkpath(m_mountPoint)) {
        *error = QStringLiteral("cannot create %1").arg(m_mountPoint);
        return false;
    }
    if (::mount(QFile::encodeName(m_instance).constData(),
                QFile::encodeName(m_mountPoint).constData(), "functionfs", 0, nullptr)
        != 0) {
        const int err = errno;
        *error = QStringLiteral("mounting FunctionFS %1 on %2: %3%4")
                     .arg(m_instance, m_mountPoint, errnoText(err),
                          err == ENODEV ? QStringLiteral(" (is the usb_f_fs module loaded?)")
                                        : QString());
        return false;
    }
    m_mounted = true;
    return true;
}

bool FfsFunction::configure(const QByteArray &descriptors, const QByteArray &strings,
                            QString *error)
{
    const QString ep0 = m_mountPoint + QStringLiteral("/ep0");
    m_ep0 = ::open(QFile::encodeName(ep0).constData(), O_RDWR | O_CLOEXEC);
    if (m_ep0 < 0) {
        *error = QStringLiteral("%1: %2").arg(ep0, errnoText(errno));
        return false;
    }
    if (!writeAll(m_ep0, descriptors)) {
        *error = QStringLiteral("%1: the kernel refused the descriptors: %2")
                     .arg(ep0, errnoText(errno));
        return false;
    }
    if (!writeAll(m_ep0, strings)) {
        *error
            = QStringLiteral("%1: the kernel refused the strings: %2").arg(ep0, errnoText(errno));
        return false;
    }
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0) {
        *error = QStringLiteral("eventfd: %1").arg(errnoText(errno));
        return false;
    }
    return true;
}

void FfsFunction::serveControl(SetupHandler setup, DataHandler received)
{
    m_setup = std::move(setup);
    m_received = std::move(received);
    m_control.start([this] { controlLoop(); });
}

void FfsFunction::readEndpoint(int n, int bufferSize, TransferHandler handler)
{
    auto r = std::make_unique<Reader>();
    const QString path = m_mountPoint + QStringLiteral("/ep%1").arg(n);
    r->fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (r->fd < 0) {
        m_note(QStringLiteral("%1: %2").arg(path, errnoText(errno)));
        return;
    }
    const int fd = r->fd;
    r->thread.start([this, fd, bufferSize, handler] { readLoop(fd, bufferSize, handler); });
    m_readers.push_back(std::move(r));
}

int FfsFunction::endpointAddress(int n) const
{
    const QString path = m_mountPoint + QStringLiteral("/ep%1").arg(n);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct usb_endpoint_descriptor desc = {};
    const int r = ::ioctl(fd, FUNCTIONFS_ENDPOINT_DESC, &desc);
    ::close(fd);
    return r == 0 ? int(desc.bEndpointAddress) : -1;
}

void FfsFunction::controlLoop()
{
    while (!m_stopping) {
        pollfd fds[2] = { { m_ep0, POLLIN, 0 }, { m_stopFd, POLLIN, 0 } };
        const int r = ::poll(fds, 2, 1000);
        if (m_stopping || (r > 0 && fds[1].revents))
            break;
        if (r < 0 && errno != EINTR) {
            m_note(QStringLiteral("%1: poll on ep0: %2").arg(m_instance, errnoText(errno)));
            break;
        }
        if (r <= 0 || !(fds[0].revents & POLLIN))
            continue;
        struct usb_functionfs_event ev = {};
        const ssize_t n = ::read(m_ep0, &ev, sizeof ev);
        if (n != ssize_t(sizeof ev)) {
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                m_note(QStringLiteral("%1: reading ep0: %2").arg(m_instance, errnoText(errno)));
                usleep(50 * 1000);
            }
            continue;
        }
        if (ev.type == FUNCTIONFS_SETUP) {
            UsbSetup s;
            s.requestType = ev.u.setup.bRequestType;
            s.request = ev.u.setup.bRequest;
            s.value = le16toh(ev.u.setup.wValue);
            s.index = le16toh(ev.u.setup.wIndex);
            s.length = le16toh(ev.u.setup.wLength);
            handleSetup(s);
            continue;
        }
        if (ev.type == FUNCTIONFS_ENABLE)
            m_enabled = true;
        else if (ev.type == FUNCTIONFS_DISABLE || ev.type == FUNCTIONFS_UNBIND)
            m_enabled = false;
        m_note(QStringLiteral("%1: %2").arg(m_instance, QLatin1String(eventName(ev.type))));
    }
}

void FfsFunction::handleSetup(const UsbSetup &s)
{
    const UsbSetupAnswer a = m_setup ? m_setup(s) : UsbSetupAnswer();
    ssize_t n = 0;
    // FunctionFS stalls a request when ep0 is used against its direction:
    // a read for a device-to-host request, a write for the other way.
    char none = 0;
    if (a.action == UsbSetupAnswer::Stall) {
        n = s.in() ? ::read(m_ep0, &none, 0) : ::write(m_ep0, &none, 0);
        m_note(QStringLiteral("%1: stalled request %2 %3 value 0x%4 length %5")
                   .arg(m_instance)
                   .arg(s.requestType, 2, 16, QLatin1Char('0'))
                   .arg(s.request, 2, 16, QLatin1Char('0'))
                   .arg(s.value, 4, 16, QLatin1Char('0'))
                   .arg(s.length));
        return;
    }
    if (s.in()) {
        n = ::write(m_ep0, a.data.constData(), size_t(a.data.size()));
    } else {
        QByteArray data(s.length, '\0');
        n = ::read(m_ep0, data.data(), size_t(data.size()));
        if (n >= 0 && m_received) {
            data.truncate(int(n));
            m_received(s, data);
        }
    }
    if (n < 0) {
        m_note(QStringLiteral("%1: request %2 %3: data stage failed: %4")
                   .arg(m_instance)
                   .arg(s.requestType, 2, 16, QLatin1Char('0'))
                   .arg(s.request, 2, 16, QLatin1Char('0'))
                   .arg(errnoText(errno)));
    }
}

void FfsFunction::readLoop(int fd, int bufferSize, TransferHandler handler)
{
    QByteArray buffer(bufferSize, '\0');
    int lastError = 0;
    while (!m_stopping) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n >= 0) {
            lastError = 0;
            handler(QByteArray(buffer.constData(), int(n)));
            continue;
        }
        const int err = errno;
        if (m_stopping)
            break;
        if (err == EINTR)
            continue;
        // ESHUTDOWN: the device left the bus; the next read waits until the
        // host configures it again. Told once per run of failures, which
        // are paced so that one that repeats at once costs no processor.
        if (err != lastError)
            m_note(QStringLiteral("%1: endpoint read: %2").arg(m_instance, errnoText(err)));
        lastError = err;
        usleep(20 * 1000);
    }
}

bool FfsFunction::stop()
{
    m_stopping = true;
    if (m_stopFd >= 0) {
        const quint64 one = 1;
        (void)!::write(m_stopFd, &one, sizeof one);
    }
    // The control thread leaves its poll at once; a data stage it may be in
    // is interrupted like an endpoint read. A thread that does not stop
    // keeps its descriptors.
    const bool controlStopped = m_control.stop();
    bool allStopped = controlStopped;
    if (!controlStopped)
        m_note(QStringLiteral("%1: the ep0 thread did not stop").arg(m_instance));
    for (auto &r : m_readers) {
        if (!r->thread.stop()) {
            allStopped = false;
            m_note(QStringLiteral("%1: an endpoint thread did not stop").arg(m_instance));
        } else if (r->fd >= 0) {
            ::close(r->fd);
            r->fd = -1;
        }
    }
    if (allStopped)
        m_readers.clear();
    if (controlStopped) {
        if (m_ep0 >= 0)
            ::close(m_ep0);
        if (m_stopFd >= 0)
            ::close(m_stopFd);
    }
    m_ep0 = -1;
    m_stopFd = -1;
    return allStopped;
}

bool FfsFunction::unmount(QString *error)
{
    if (!m_mounted)
        return true;
    if (::umount(QFile::encodeName(m_mountPoint).constData()) != 0) {
        *error = QStringLiteral("unmounting %1: %2").arg(m_mountPoint, errnoText(errno));
        return false;
    }
    m_mounted = false;
    QDir().rmdir(m_mountPoint);
    return true;
}
