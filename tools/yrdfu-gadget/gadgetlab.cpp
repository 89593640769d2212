// The devices of a yrdfu-gadget run and the run itself (see gadgetlab.h).
#include "gadgetlab.h"

#include "acmgadgetline.h"
#include "gadgetlog.h"
#include "sysfsfile.h"
#include "usbgadgetdevice.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long a command that was passed a signal may take to end before it is
// killed.
constexpr int SignalGraceMs = 10000;

int msUntil(GadgetLab::Clock::time_point t)
{
    const auto d
        = std::chrono::duration_cast<std::chrono::milliseconds>(t - GadgetLab::Clock::now());
    return int(std::max<qint64>(0, d.count()));
}

// The faults that a gadget cannot serve: refusing to open a node needs the
// preload shim (and a root user opens every node anyway), and a single bulk
// transfer cannot be failed once the controller has taken it.
QString unservedFault(const SimFaults &f)
{
    if (f.refuseHidrawOpen)
        return QStringLiteral("refuseHidrawOpen");
    if (f.refuseUsbOpen)
        return QStringLiteral("refuseUsbOpen");
    if (f.refuseTtyOpen)
        return QStringLiteral("refuseTtyOpen");
    if (f.bulkFailAt >= 0)
        return QStringLiteral("bulkFailAt");
    return QString();
}

// Reads every pending signal; the last that asks to stop goes to *stop,
// SIGCHLD sets *child.
void readSignals(int fd, int *stop, bool *child)
{
    signalfd_siginfo si;
    while (::read(fd, &si, sizeof si) == ssize_t(sizeof si)) {
        if (int(si.ssi_signo) == SIGCHLD)
            *child = true;
        else
            *stop = int(si.ssi_signo);
    }
}

} // namespace

GadgetLab::GadgetLab(GadgetLog *log, const HostNodes *host, const GadgetEnv &env)
    : m_log(log)
    , m_host(host)
    , m_env(env)
{
    m_env.host = host;
    m_env.log = log;
    m_env.leave = [this](GadgetDevice *d, ModelWatch::Outcome o) { deviceLeaves(d, o); };
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

GadgetLab::~GadgetLab()
{
    QString ignored;
    tearDown(&ignored);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool GadgetLab::build(const SimDeviceSet &set, QString *error)
{
    for (int i = 0; i < set.usb.size(); ++i) {
        const QString f = unservedFault(set.usb.at(i).faults);
        if (!f.isEmpty()) {
            *error = QStringLiteral("device index %1: faults.%2 cannot be served by a USB gadget "
                                    "(use yrdfu-sim for it)")
                         .arg(set.usbPositions.at(i))
                         .arg(f);
            return false;
        }
    }
    for (const SimSerialLine &line : set.lines) {
        for (int i = 0; i < line.devices.size(); ++i) {
            const QString f = unservedFault(line.devices.at(i).faults);
            if (!f.isEmpty()) {
                *error
                    = QStringLiteral("device index %1: faults.%2 cannot be served by a USB gadget "
                                     "(use yrdfu-sim for it)")
                          .arg(line.positions.at(i))
                          .arg(f);
                return false;
            }
        }
        if (line.refused) {
            *error
                = QStringLiteral("device index %1: faults.refuseTtyOpen cannot be served by a USB "
                                 "gadget (use yrdfu-sim for it)")
                      .arg(line.positions.value(0));
            return false;
        }
    }
    if (!QDir(m_env.configfsRoot).exists()) {
        *error = QStringLiteral("%1 does not exist: mount configfs on /sys/kernel/config and load "
                                "libcomposite")
                     .arg(m_env.configfsRoot);
        return false;
    }

    // Controllers that another gadget holds are not free.
    QSet<QString> taken;
    const QDir gadgets(m_env.configfsRoot);
    for (const QString &g : gadgets.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString udc = QString::fromUtf8(SysfsFile::read(gadgets.filePath(g + "/UDC")));
        if (!udc.isEmpty())
            taken.insert(udc);
    }
    QStringList free;
    for (const QString &udc : m_host->controllers()) {
        if (!taken.contains(udc))
            free.append(udc);
    }
    const int needed = int(set.usb.size() + set.lines.size());
    if (free.size() < needed) {
        *error = QStringLiteral("%1 USB device controllers needed (one per USB device and per "
                                "serial line), %2 free in %3%4; boot with dummy_hcd num=%1 or more")
                     .arg(needed)
                     .arg(free.size())
                     .arg(m_host->udcClass())
                     .arg(free.isEmpty() ? QString()
                                         : QStringLiteral(" (") + free.join(QStringLiteral(", "))
                                  + QLatin1Char(')'));
        return false;
    }

    int next = 0;
    for (int i = 0; i < set.usb.size(); ++i) {
        auto d = std::make_unique<UsbGadgetDevice>(m_env, set.usb.at(i), i, set.usbPositions.at(i));
        m_byPosition.insert(set.usbPositions.at(i), d.get());
        m_devices.push_back(std::move(d));
        if (!m_devices.back()->setUp(free.at(next++), error))
            return false;
    }
    for (int i = 0; i < set.lines.size(); ++i) {
        auto d = std::make_unique<AcmGadgetLine>(m_env, set.lines.at(i), i);
        for (int p : set.lines.at(i).positions)
            m_byPosition.insert(p, d.get());
        m_devices.push_back(std::move(d));
        if (!m_devices.back()->setUp(free.at(next++), error))
            return false;
    }
    for (const auto &d : m_devices)
        m_log->note(QStringLiteral("%1: set up on %2").arg(d->label(), d->udc()));
    return true;
}

GadgetDevice *GadgetLab::deviceAt(int position) const
{
    return m_byPosition.value(position);
}

bool GadgetLab::enumerated(GadgetDevice *device, bool firstPlug, QString *error)
{
    HostDevice host;
    if (!device->hostReady(&host))
        return false;
    m_log->tell(device->describe(host));
    const auto *line = dynamic_cast<AcmGadgetLine *>(device);
    static const QRegularExpression acm(QStringLiteral("^ttyACM\\d+$"));
    if (line && acm.match(line->port()).hasMatch() && host.ttys.value(0) != line->port()) {
        const QString text = QStringLiteral("%1 is /dev/%2 on the host, not /dev/%3")
                                 .arg(line->label(), host.ttys.value(0), line->port());
        if (firstPlug)
            *error = text + QStringLiteral(" (is another ttyACM device there?)");
        else
            m_log->tell(text);
    }
    return true;
}

bool GadgetLab::plugAll(const QSet<GadgetDevice *> &deferred, int signalFd, int *signal,
                        QString *error)
{
    // One after the other: the host numbers nodes (hidrawN, ttyACMn) in the
    // order the devices come.
    for (const auto &d : m_devices) {
        if (deferred.contains(d.get()))
            continue;
        if (!d->plug(error)) {
            *error = QStringLiteral("plugging in %1 (%2): %3").arg(d->label(), d->udc(), *error);
            return false;
        }
        m_log->note(QStringLiteral("%1: plugged in").arg(d->label()));
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(EnumerateMs);
        for (;;) {
            QString wrong;
            if (enumerated(d.get(), true, &wrong)) {
                if (!wrong.isEmpty()) {
                    *error = wrong;
                    return false;
                }
                break;
            }
            if (Clock::now() >= deadline) {
                HostDevice h;
                const bool found = m_host->find(d->udc(), &h);
                *error = QStringLiteral("the host did not enumerate %1 within %2 s (host side: %3)")
                             .arg(d->label())
                             .arg(EnumerateMs / 1000)
                             .arg(found ? QStringLiteral("%1, %2 interfaces, hidraw [%3], tty [%4]")
                                              .arg(h.sysPath)
                                              .arg(h.interfaceCount)
                                              .arg(h.hidraw.join(QLatin1Char(' ')),
                                                   h.ttys.join(QLatin1Char(' ')))
                                        : QStringLiteral("no device"));
                return false;
            }
            if (!settle(50, signalFd, signal))
                return false;
        }
    }
    return true;
}

bool GadgetLab::settle(int ms, int signalFd, int *signal)
{
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    do {
        pollfd p { signalFd, POLLIN, 0 };
        ::poll(&p, 1, msUntil(until));
        int stop = 0;
        bool child = false;
        readSignals(signalFd, &stop, &child);
        if (stop) {
            *signal = stop;
            return false;
        }
    } while (Clock::now() < until);
    return true;
}

void GadgetLab::deviceLeaves(GadgetDevice *device, ModelWatch::Outcome outcome)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_leaving.append(qMakePair(device, outcome));
    }
    const quint64 one = 1;
    (void)!::write(m_wakeFd, &one, sizeof one);
}

void GadgetLab::fail(const QString &message)
{
    m_failed = true;
    m_log->error(message);
}

void GadgetLab::plugNow(GadgetDevice *device)
{
    if (device->state() == GadgetDevice::State::On)
        return;
    QString error;
    if (!device->plug(&error)) {
        fail(QStringLiteral("plugging in %1: %2").arg(device->label(), error));
        return;
    }
    m_log->tell(QStringLiteral("%1: plugged in").arg(device->label()));
    m_watching.append(Watch { device, Clock::now() + std::chrono::milliseconds(EnumerateMs) });
}

void GadgetLab::unplugNow(GadgetDevice *device, bool soft, const QString &why)
{
    const GadgetDevice::State s = device->state();
    if (s == GadgetDevice::State::Off || (soft && s == GadgetDevice::State::SoftOff))
        return;
    QString error;
    if (!device->unplug(soft, &error)) {
        fail(QStringLiteral("unplugging %1: %2").arg(device->label(), error));
        return;
    }
    m_log->tell(QStringLiteral("%1: %2 (%3)")
                    .arg(device->label(),
                         soft ? QStringLiteral("left the bus, soft disconnect")
                              : QStringLiteral("unplugged"),
                         why));
    for (int i = m_watching.size() - 1; i >= 0; --i) {
        if (m_watching.at(i).device == device)
            m_watching.removeAt(i);
    }
    scheduleReplug(device);
}

void GadgetLab::scheduleReplug(GadgetDevice *device)
{
    QList<int> &pending = m_replugs[device];
    if (pending.isEmpty())
        return;
    const int ms = pending.takeFirst();
    m_actions.append(Action { Clock::now() + std::chrono::milliseconds(ms), device, true });
    m_log->note(QStringLiteral("%1: to be plugged in again in %2 ms").arg(device->label()).arg(ms));
}

int GadgetLab::run(char **command, const sigset_t &childMask, const QList<GadgetCue> &cues,
                   int signalFd)
{
    const pid_t child = fork();
    if (child < 0) {
        fail(QStringLiteral("cannot start %1: %2")
                 .arg(QString::fromLocal8Bit(command[0]), QString::fromLocal8Bit(strerror(errno))));
        return 2;
    }
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &childMask, nullptr);
        signal(SIGPIPE, SIG_DFL);
        execvp(command[0], command);
        fprintf(stderr, "yrdfu-gadget: cannot run %s: %s\n", command[0], strerror(errno));
        _exit(127);
    }
    const Clock::time_point start = Clock::now();
    m_log->note(QStringLiteral("command started (pid %1): %2")
                    .arg(child)
                    .arg(QString::fromLocal8Bit(command[0])));
    for (const GadgetCue &c : cues) {
        GadgetDevice *d = deviceAt(c.device);
        const Clock::time_point at = start + std::chrono::milliseconds(c.ms);
        if (c.kind == GadgetCue::PlugAfter)
            m_actions.append(Action { at, d, true });
        else if (c.kind == GadgetCue::UnplugAt)
            m_actions.append(Action { at, d, false });
        else
            m_replugs[d].append(c.ms);
    }

    int status = -1;
    bool killAtSet = false;
    Clock::time_point killAt;
    while (status < 0) {
        int timeout = 1000;
        for (const Action &a : qAsConst(m_actions))
            timeout = std::min(timeout, msUntil(a.at));
        if (!m_watching.isEmpty())
            timeout = std::min(timeout, 50);
        if (killAtSet)
            timeout = std::min(timeout, msUntil(killAt));
        pollfd fds[2] = { { signalFd, POLLIN, 0 }, { m_wakeFd, POLLIN, 0 } };
        ::poll(fds, 2, timeout);

        int stop = 0;
        bool childEvent = false;
        readSignals(signalFd, &stop, &childEvent);
        if (stop) {
            kill(child, stop);
            m_log->tell(QStringLiteral("passed signal %1 on to the command").arg(stop));
            if (!killAtSet) {
                killAtSet = true;
                killAt = Clock::now() + std::chrono::milliseconds(SignalGraceMs);
            }
        }

        quint64 count = 0;
        (void)!::read(m_wakeFd, &count, sizeof count);
        QList<QPair<GadgetDevice *, ModelWatch::Outcome>> leaving;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            leaving.swap(m_leaving);
        }
        for (const auto &l : qAsConst(leaving)) {
            if (l.second == ModelWatch::Vanished)
                unplugNow(l.first, false, QStringLiteral("its device vanished"));
            else
                unplugNow(l.first, true, QStringLiteral("LaunchFirmware"));
        }

        std::stable_sort(m_actions.begin(), m_actions.end(),
                         [](const Action &a, const Action &b) { return a.at < b.at; });
        while (!m_actions.isEmpty() && m_actions.first().at <= Clock::now()) {
            const Action a = m_actions.takeFirst();
            if (a.plug)
                plugNow(a.device);
            else
                unplugNow(a.device, false, QStringLiteral("--unplug-at"));
        }

        for (int i = m_watching.size() - 1; i >= 0; --i) {
            const Watch w = m_watching.at(i);
            QString ignored;
            if (enumerated(w.device, false, &ignored)) {
                m_watching.removeAt(i);
            } else if (Clock::now() >= w.deadline) {
                m_watching.removeAt(i);
                fail(QStringLiteral("the host did not enumerate %1 within %2 s of plugging it in")
                         .arg(w.device->label())
                         .arg(EnumerateMs / 1000));
            }
        }

        int ws = 0;
        if (childEvent || killAtSet) {
            const pid_t r = waitpid(child, &ws, WNOHANG);
            if (r == child)
                status
                    = WIFEXITED(ws) ? WEXITSTATUS(ws) : (WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : 1);
        }
        if (status < 0 && killAtSet && Clock::now() >= killAt) {
            kill(child, SIGKILL);
            m_log->tell(QStringLiteral("the command did not end within %1 s of the signal: killed")
                            .arg(SignalGraceMs / 1000));
            killAt = Clock::now() + std::chrono::hours(1);
        }
    }
    m_log->note(QStringLiteral("command ended with status %1 after %2 s")
                    .arg(status)
                    .arg(std::chrono::duration<double>(Clock::now() - start).count(), 0, 'f', 3));
    return status;
}

bool GadgetLab::tearDown(QString *error)
{
    bool ok = true;
    for (auto it = m_devices.rbegin(); it != m_devices.rend(); ++it) {
        QString why;
        if ((*it)->tearDown(&why)) {
            m_log->note(QStringLiteral("%1: taken down").arg((*it)->label()));
        } else {
            m_log->error(QStringLiteral("taking down %1: %2").arg((*it)->label(), why));
            if (ok)
                *error = why;
            ok = false;
            // A device whose thread would not stop is kept rather than freed
            // under it.
            (void)it->release();
        }
    }
    m_devices.clear();
    m_byPosition.clear();
    QDir().rmdir(m_env.runDir);
    return ok;
}

bool GadgetLab::dump(const QString &dir, QString *error) const
{
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    for (const auto &d : m_devices) {
        if (!d->dump(QDir(dir), error))
            return false;
    }
    return true;
}
