// A serial line of simulated RS485 devices served as a CDC-ACM gadget (see
// acmgadgetline.h).
#include "acmgadgetline.h"

#include "gadgetlog.h"
#include "sim/simdumpfiles.h"
#include "sysfsfile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

} // namespace

AcmGadgetLine::AcmGadgetLine(const GadgetEnv &env, const SimSerialLine &line, int lineIndex)
    : GadgetDevice(env, env.namePrefix + QStringLiteral("-acm%1").arg(lineIndex), line.positions)
    , m_line(line)
    , m_lineIndex(lineIndex)
    , m_bus(line.raw ? QList<SimDeviceConfig>() : line.devices)
{ }

AcmGadgetLine::~AcmGadgetLine()
{
    QString ignored;
    tearDown(&ignored);
}

QString AcmGadgetLine::label() const
{
    return QStringLiteral("line %1").arg(m_line.port);
}

bool AcmGadgetLine::setUp(const QString &udc, QString *error)
{
    m_udc = udc;
    // The line's USB identity is its first device's (a raw line has the
    // defaults).
    const ConfigfsGadget::Identity id = identityOf(m_line.devices.value(0));
    const QString instance = m_env.namePrefix + QStringLiteral("l%1").arg(m_lineIndex);
    if (!m_gadget.create(id, error)
        || !m_gadget.addFunction(QStringLiteral("acm"), instance, error))
        return false;
    bool ok = false;
    const int port = SysfsFile::read(m_gadget.functionPath(QStringLiteral("acm"), instance)
                                     + QStringLiteral("/port_num"))
                         .toInt(&ok);
    if (!ok) {
        *error = QStringLiteral("%1: cannot read the ACM function's port number")
                     .arg(m_gadget.functionPath(QStringLiteral("acm"), instance));
        return false;
    }
    m_gadgetTty = QStringLiteral("/dev/ttyGS%1").arg(port);
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0) {
        *error = QStringLiteral("eventfd: %1").arg(errnoText(errno));
        return false;
    }
    m_thread.start([this] { serve(); });
    return true;
}

bool AcmGadgetLine::hostReady(HostDevice *host) const
{
    return m_env.host->find(m_udc, host) && !host->ttys.isEmpty()
        && m_env.host->nodeExists(host->ttys.first());
}

QString AcmGadgetLine::describe(const HostDevice &host) const
{
    QStringList devices;
    for (const SimDeviceConfig &c : m_line.devices)
        devices.append(QStringLiteral("%1 \"%2\"").arg(c.address).arg(c.name));
    return QStringLiteral("%1 (%2) on %3 (gadget %4): host bus %5 device %6, /dev/%7; "
                          "gadget side %8")
        .arg(label(),
             m_line.raw ? QStringLiteral("raw, nobody answers")
                        : QStringLiteral("addresses ") + devices.join(QStringLiteral(", ")),
             m_udc, m_gadget.path())
        .arg(host.busnum)
        .arg(host.devnum)
        .arg(host.ttys.value(0), m_gadgetTty);
}

bool AcmGadgetLine::dump(const QDir &dir, QString *error) const
{
    for (int i = 0; i < m_bus.deviceCount(); ++i) {
        const BootloaderModel &m = m_bus.model(i);
        if (!SimDumpFiles::write(dir, SimDumpFiles::serialBaseName(m_line.port, m.config().address),
                                 m, error))
            return false;
    }
    return true;
}

void AcmGadgetLine::revive()
{
    for (int i = 0; i < m_bus.deviceCount(); ++i) {
        if (!m_bus.model(i).present())
            m_bus.model(i).reappear();
    }
}

bool AcmGadgetLine::tearDown(QString *error)
{
    bool ok = true;
    QString why;
    if (!m_gadget.unbind(&why)) {
        *error = why;
        ok = false;
    }
    m_stopping = true;
    if (m_stopFd >= 0) {
        const quint64 one = 1;
        (void)!::write(m_stopFd, &one, sizeof one);
    }
    if (!m_thread.stop()) {
        if (ok)
            *error = QStringLiteral("the thread of %1 did not stop").arg(label());
        return false; // it still uses the descriptors
    }
    if (m_stopFd >= 0)
        ::close(m_stopFd);
    m_stopFd = -1;
    if (!removeGadget(&why) && ok) {
        *error = why;
        ok = false;
    }
    return ok;
}

// The gadget side in raw mode: no echo, no line editing, no character
// translation, whatever the tty's defaults are.
int AcmGadgetLine::openTty()
{
    const int fd = ::open(QFile::encodeName(m_gadgetTty).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct termios t = {};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

// Waits up to ms for the stop signal; true when stopping.
bool AcmGadgetLine::waitForStop(int ms)
{
    pollfd p { m_stopFd, POLLIN, 0 };
    ::poll(&p, 1, ms);
    return m_stopping;
}

bool AcmGadgetLine::writeAll(int fd, const QByteArray &bytes)
{
    int pos = 0;
    int waits = 0;
    while (pos < bytes.size() && !m_stopping) {
        const ssize_t n = ::write(fd, bytes.constData() + pos, size_t(bytes.size() - pos));
        if (n >= 0) {
            pos += int(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || ++waits > 20)
            return false;
        pollfd p { fd, POLLOUT, 0 };
        ::poll(&p, 1, 100);
    }
    return pos == bytes.size();
}

void AcmGadgetLine::answer(int fd, const QByteArray &bytes)
{
    m_bus.feed(bytes);
    simframe::Frame f;
    while (m_bus.nextFrame(&f)) {
        for (const QByteArray &reply : m_bus.answer(f)) {
            if (!writeAll(fd, reply))
                m_env.log->note(QStringLiteral("%1: a reply could not be written to %2: %3")
                                    .arg(label(), m_gadgetTty, errnoText(errno)));
        }
    }
    if (m_bus.deviceCount() == 0)
        return;
    bool anyPresent = false;
    for (int i = 0; i < m_bus.deviceCount(); ++i)
        anyPresent = anyPresent || m_bus.model(i).present();
    if (anyPresent) {
        m_toldGone = false;
    } else if (!m_toldGone) {
        m_toldGone = true;
        if (m_env.leave)
            m_env.leave(this, ModelWatch::Vanished);
    }
}

void AcmGadgetLine::serve()
{
    int fd = -1;
    char buf[4096];
    while (!m_stopping) {
        if (fd < 0) {
            fd = openTty();
            if (fd < 0) {
                waitForStop(50);
                continue;
            }
        }
        pollfd fds[2] = { { fd, POLLIN, 0 }, { m_stopFd, POLLIN, 0 } };
        const int r = ::poll(fds, 2, 500);
        if (m_stopping || (r > 0 && fds[1].revents))
            break;
        if (r <= 0)
            continue;
        ssize_t n = -1;
        if (fds[0].revents & POLLIN)
            n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            answer(fd, QByteArray(buf, int(n)));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && !(fds[0].revents & POLLHUP))
            continue;
        // The line was hung up (the gadget left the bus): this descriptor is
        // dead, a new one works once the device is back.
        ::close(fd);
        fd = -1;
        waitForStop(50);
    }
    if (fd >= 0)
        ::close(fd);
}
