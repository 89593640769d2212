// The simulated serial adapter and its RS485 bus: a thread that reads the
// pseudo-terminal's master side, and a tty ioctl handler for the modem lines
// and the line speed.
#include "sim/simserialbus.h"
#include "sim/simframe.h"
#include "sim/simtestbed.h"

#include <algorithm>
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/syscall.h>
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")
#include <unistd.h>

// Modem status lines (asm-generic/termios.h, which clashes with termbits).
#ifndef TIOCM_CTS
#define TIOCM_CD 0x040
#define TIOCM_CTS 0x020
#define TIOCM_DSR 0x100
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Looks up the speed code held in the CBAUD bits and gives the rate in baud, for example 115200
// for B115200. B0, BOTHER and codes missing from the table give 0, which callers take as "no
// usable rate" and fall back to another source.
int baudFromCflag(unsigned cflag)
{
    static const struct
    {
        unsigned code;
        int rate;
    } table[] = { { B50, 50 },           { B75, 75 },           { B110, 110 },
                  { B134, 134 },         { B150, 150 },         { B200, 200 },
                  { B300, 300 },         { B600, 600 },         { B1200, 1200 },
                  { B1800, 1800 },       { B2400, 2400 },       { B4800, 4800 },
                  { B9600, 9600 },       { B19200, 19200 },     { B38400, 38400 },
                  { B57600, 57600 },     { B115200, 115200 },   { B230400, 230400 },
                  { B460800, 460800 },   { B500000, 500000 },   { B576000, 576000 },
                  { B921600, 921600 },   { B1000000, 1000000 }, { B1152000, 1152000 },
                  { B1500000, 1500000 }, { B2000000, 2000000 }, { B2500000, 2500000 },
                  { B3000000, 3000000 }, { B3500000, 3500000 }, { B4000000, 4000000 } };
    // Character size, parity and stop bit flags share this word with the speed; unmasked, CS8 |
    // B9600 would match no entry.
    const unsigned code = cflag & CBAUD;
    for (const auto &e : table) {
        if (e.code == code)
            return e.rate;
    }
    return 0;
}

// GObject signal callbacks; self is the bus given to g_signal_connect(). Returning TRUE says the
// request has been answered, FALSE leaves it to umockdev's default handling.
struct BusHandlers
{
    static gboolean ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self);
    static gboolean read(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self);
    static gboolean write(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self);
};

} // namespace

// Reads and writes pass to the pseudo-terminal unless the line was hung up.
class SimSerialBusAccess
{
public:
    static bool ioctl(SimSerialBus *b, UMockdevIoctlClient *c) { return b->handleIoctl(c); }
    static bool hungUp(SimSerialBus *b) { return b->m_hungUp; }
};

// handleIoctl() returns true on every path, so umockdev's own fallback for ioctls is not used on
// this node.
gboolean BusHandlers::ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    return SimSerialBusAccess::ioctl(static_cast<SimSerialBus *>(self), client);
}

gboolean BusHandlers::read(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    if (!SimSerialBusAccess::hungUp(static_cast<SimSerialBus *>(self)))
        return FALSE;
    // The client waits for an answer, so the call has to be completed before TRUE is returned.
    umockdev_ioctl_client_complete(client, -1, EIO);
    return TRUE;
}

gboolean BusHandlers::write(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    if (!SimSerialBusAccess::hungUp(static_cast<SimSerialBus *>(self)))
        return FALSE;
    umockdev_ioctl_client_complete(client, -1, EIO);
    return TRUE;
}

SimSerialBus::SimSerialBus(const SimSerialPortInfo &port, const QList<SimDeviceConfig> &devices,
                           bool raw)
    : m_port(port)
    , m_bus(devices)
    , m_raw(raw)
{
}

SimSerialBus::~SimSerialBus()
{
    // The bus thread works on this object's members, so it must be joined before they are
    // destroyed.
    stop();
    if (m_handler)
        g_object_unref(m_handler);
}

QString SimSerialBus::node() const
{
    return QStringLiteral("/dev/") + m_port.port;
}

// Builds umockdev's text description of four nested devices, parents first: the USB device, its
// interface, the usb-serial port and the tty. P: gives the path, N: the node, E: a udev property
// and A: a sysfs attribute; the empty line ends each device and must stay.
QString SimSerialBus::sysfsDescription(int minor, int busnum, int devnum) const
{
    // Bus 1 with device number 6 gives "1-5", and its interface below becomes "1-5:1.0".
    const QString usbDir = QStringLiteral("%1-%2").arg(busnum).arg(devnum - 1);
    const QString usbPath
        = QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb%1/%2").arg(busnum).arg(usbDir);
    const QString ifPath = QStringLiteral("%1/%2:1.0").arg(usbPath, usbDir);
    // Padded to four lower-case hex digits as sysfs shows them: 0x403 becomes "0403".
    const QString vid4 = QStringLiteral("%1").arg(m_port.vendorId, 4, 16, QLatin1Char('0'));
    const QString pid4 = QStringLiteral("%1").arg(m_port.productId, 4, 16, QLatin1Char('0'));
    QString s;
    s += QStringLiteral("P: %1\n").arg(usbPath);
    s += QStringLiteral("E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\n");
    s += QStringLiteral("A: idVendor=%1\nA: idProduct=%2\n").arg(vid4, pid4);
    s += QStringLiteral("A: manufacturer=%1\nA: product=%2\nA: serial=%3\n")
             .arg(m_port.vendor, m_port.model, m_port.serial);
    s += QStringLiteral("A: busnum=%1\nA: devnum=%2\n\n").arg(busnum).arg(devnum);
    s += QStringLiteral("P: %1\n").arg(ifPath);
    s += QStringLiteral("E: DEVTYPE=usb_interface\nE: DRIVER=ftdi_sio\nE: SUBSYSTEM=usb\n");
    s += QStringLiteral("A: bInterfaceNumber=00\nA: bInterfaceClass=ff\n\n");
    s += QStringLiteral("P: %1/%2\n").arg(ifPath, m_port.port);
    s += QStringLiteral("E: DRIVER=ftdi_sio\nE: SUBSYSTEM=usb-serial\n\n");
    s += QStringLiteral("P: %1/%2/tty/%2\n").arg(ifPath, m_port.port);
    s += QStringLiteral("N: %1\n").arg(m_port.port);
    s += QStringLiteral("E: DEVNAME=/dev/%1\nE: SUBSYSTEM=tty\n").arg(m_port.port);
    s += QStringLiteral("E: MAJOR=188\nE: MINOR=%1\n").arg(minor);
    s += QStringLiteral("E: ID_VENDOR_ID=%1\nE: ID_MODEL_ID=%2\n").arg(vid4, pid4);
    s += QStringLiteral("E: ID_SERIAL_SHORT=%1\n").arg(m_port.serial);
    s += QStringLiteral("E: ID_VENDOR=%1\nE: ID_MODEL=%2\n").arg(m_port.vendor, m_port.model);
    s += QStringLiteral("E: ID_SERIAL=%1_%2_%3\n").arg(m_port.vendor, m_port.model, m_port.serial);
    // Must name the same major and minor as the MAJOR and MINOR properties above.
    s += QStringLiteral("A: dev=188:%1\n\n").arg(minor);
    return s;
}

// Connects the bus to the testbed's pseudo-terminal. The node must already exist in the testbed.
// The thread starts last because run() uses the descriptors and the stop pipe from its first pass;
// the early returns leave the bus without a thread.
void SimSerialBus::attach(SimTestbed *bed)
{
    m_bed = bed;
    UMockdevTestbed *tb = bed->handle();
    const int fd = umockdev_testbed_get_dev_fd(tb, qPrintable(node()));
    if (fd < 0) {
        fprintf(stderr, "sim: no pseudo-terminal for %s\n", qPrintable(node()));
        return;
    }
    // Our own descriptor, so the bus thread can poll it without disturbing
    // the testbed's.
    m_masterFd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // sendPaced() relies on EAGAIN from a full terminal: a blocking write would keep it from
    // noticing a stop or a hang-up.
    const int flags = fcntl(m_masterFd, F_GETFL);
    fcntl(m_masterFd, F_SETFL, flags | O_NONBLOCK);
    // glibc sets the line speed with a direct system call that the preload
    // does not see, so the bus reads it back from the terminal itself. Our own
    // descriptor on the slave side also keeps the master from reporting a
    // hang-up whenever the application closes the port.
    char name[128];
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal. If the
    // open fails, the descriptor is -1 and baudRate() falls back to the speed noted by
    // handleIoctl().
    if (ptsname_r(m_masterFd, name, sizeof name) == 0)
        m_slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);

    // The signals are connected before the handler is attached to the node, so no request can
    // arrive while a callback is still absent.
    m_handler = umockdev_ioctl_base_new();
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(BusHandlers::ioctl), this);
    g_signal_connect(m_handler, "handle-read", G_CALLBACK(BusHandlers::read), this);
    g_signal_connect(m_handler, "handle-write", G_CALLBACK(BusHandlers::write), this);
    GError *error = nullptr;
    // A failure is reported but does not end the setup; the thread below still starts.
    if (!umockdev_testbed_attach_ioctl(tb, qPrintable(node()), m_handler, &error)) {
        fprintf(stderr, "sim: cannot attach to %s: %s\n", qPrintable(node()),
                error ? error->message : "?");
        g_clear_error(&error);
    }
    // A byte in this pipe wakes run() out of poll() when stop() is called.
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0)
        return;
    m_thread = std::thread([this] { run(); });
}

// Ends the thread and closes the descriptors. The flag is set before the wake-ups so that whoever
// wakes sees it. A repeated call, such as the destructor's, finds nothing to join and descriptors
// of -1.
void SimSerialBus::stop()
{
    m_stopping = true;
    if (m_stopPipe[1] >= 0) {
        const char b = 'q';
        (void)!::write(m_stopPipe[1], &b, 1);
    }
    // Releases a caller still waiting in takeWritten().
    m_cond.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Closing has to wait for the join: the thread could otherwise poll or write a descriptor
    // number that has since been given to another file.
    for (int &fd : m_stopPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (m_masterFd >= 0)
        ::close(m_masterFd);
    m_masterFd = -1;
    if (m_slaveFd >= 0)
        ::close(m_slaveFd);
    m_slaveFd = -1;
}

namespace {

// The terminal settings as the application left them. A direct system call:
// the preload would route ioctl() on this terminal to our own handler.
bool lineSettings(int slaveFd, struct termios2 *t)
{
    return slaveFd >= 0 && ::syscall(SYS_ioctl, slaveFd, TCGETS2, t) == 0;
}

} // namespace

// Asks the terminal first and uses the last speed seen by handleIoctl() if that fails or yields 0.
// A rate without a B code, such as 250000, is marked BOTHER and stands as a plain number in
// c_ospeed.
int SimSerialBus::baudRate() const
{
    struct termios2 t;
    if (lineSettings(m_slaveFd, &t)) {
        const int rate = (t.c_cflag & CBAUD) == BOTHER ? int(t.c_ospeed) : baudFromCflag(t.c_cflag);
        if (rate > 0)
            return rate;
    }
    return m_baud;
}

// Also false when the terminal settings cannot be read.
bool SimSerialBus::twoStopBits() const
{
    struct termios2 t;
    return lineSettings(m_slaveFd, &t) && (t.c_cflag & CSTOPB);
}

// Answers the modem line and exclusive-mode requests itself. A case that ends in break instead of
// return goes on to the real pseudo-terminal at the end, which is also where a request with an
// unresolvable argument ends up.
bool SimSerialBus::handleIoctl(UMockdevIoctlClient *client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    GError *error = nullptr;
    // Makes the int behind the caller's pointer accessible, or returns null. The error is dropped
    // because the cases test the pointer.
    auto intArg = [&]() -> UMockdevIoctlData * {
        UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), &error);
        g_clear_error(&error);
        return d;
    };
    if (m_hungUp) {
        umockdev_ioctl_client_complete(client, -1, EIO);
        return true;
    }
    switch (request) {
    case TIOCMGET: {
        UMockdevIoctlData *d = intArg();
        if (!d)
            break;
        // A pseudo-terminal has no modem lines, so they are made up here: the adapter's inputs are
        // reported as on, together with the outputs the application set. DTR and RTS (0x006) read
        // back as 0x166.
        const int lines = m_modem | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
        memcpy(d->data, &lines, sizeof lines);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC: {
        UMockdevIoctlData *d = intArg();
        if (!d)
            break;
        int v = 0;
        memcpy(&v, d->data, sizeof v);
        // TIOCMSET replaces the lines, TIOCMBIS adds to them and TIOCMBIC removes from them:
        // clearing 0x004 from 0x006 leaves 0x002.
        if (request == TIOCMSET)
            m_modem = v;
        else if (request == TIOCMBIS)
            m_modem = m_modem | v;
        else
            m_modem = m_modem & ~v;
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    // Acknowledged without being passed on, so the pseudo-terminal does not enter exclusive mode
    // and refuse later opens.
    case TIOCEXCL:
    case TIOCNXCL:
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    // Notes the speed in passing, then breaks so that the terminal really takes the settings. A
    // rate of 0 leaves the previous speed in place.
    case TCSETS:
    case TCSETSW:
    case TCSETSF: {
        UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, sizeof(struct termios), &error);
        g_clear_error(&error);
        if (d) {
            struct termios t;
            memcpy(&t, d->data, sizeof t);
            const int rate = baudFromCflag(t.c_cflag);
            if (rate > 0)
                m_baud = rate;
        }
        break;
    }
    // Separate from the case above because termios2 is a larger structure that also carries the
    // numeric speed.
    case TCSETS2:
    case TCSETSW2:
    case TCSETSF2: {
        UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, sizeof(struct termios2), &error);
        g_clear_error(&error);
        if (d) {
            struct termios2 t;
            memcpy(&t, d->data, sizeof t);
            const int rate
                = (t.c_cflag & CBAUD) == BOTHER ? int(t.c_ospeed) : baudFromCflag(t.c_cflag);
            if (rate > 0)
                m_baud = rate;
        }
        break;
    }
    default:
        break;
    }
    // Everything else (and the termios calls themselves) runs on the real
    // pseudo-terminal.
    int err = 0;
    const int ret = umockdev_ioctl_client_execute(client, &err, &error);
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, ret, ret < 0 ? err : 0);
    return true;
}

// Wire time of one byte in milliseconds, about 1.04 at 9600 baud and 0.087 at 115200. 0 means that
// nothing is delayed.
double SimSerialBus::byteMs() const
{
    if (!m_pacing)
        return 0;
    const int baud = baudRate();
    if (baud <= 0)
        return 0;
    return 10.0 * 1000.0 / baud; // start bit, 8 data bits, stop bit
}

// Writes to the application at line speed, blocking the calling thread meanwhile. The mutex is
// held for the whole message, so a reply from the bus thread and a writeToApp() from a test cannot
// mix their bytes. False means that a stop, a hang-up or a write error cut it short.
bool SimSerialBus::sendPaced(const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    const double perByte = byteMs();
    const auto start = Clock::now();
    int pos = 0;
    while (pos < bytes.size() && !m_stopping && !m_hungUp) {
        // Chunks of about a millisecond of wire time, each written when its
        // last byte would have arrived.
        int chunk = bytes.size() - pos;
        if (perByte > 0) {
            // At 115200 baud a chunk is 11 bytes; at 9600 the division gives 0, which max() raises
            // to 1 so the loop advances. Deadlines count from the start of the message, so one
            // late wake-up does not delay the chunks after it.
            chunk = std::max(1, std::min(chunk, int(1.0 / perByte)));
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(qint64((pos + chunk) * perByte * 1000.0)));
        }
        const ssize_t n = ::write(m_masterFd, bytes.constData() + pos, size_t(chunk));
        if (n < 0) {
            if (errno == EAGAIN) {
                // The terminal's buffer is full. The wait is bounded so that the loop checks the
                // stop and hang-up flags again.
                pollfd p { m_masterFd, POLLOUT, 0 };
                ::poll(&p, 1, 50);
                continue;
            }
            if (errno == EINTR)
                continue;
            return false;
        }
        // A short write is normal here; the next pass recomputes the chunk from what is left.
        pos += int(n);
    }
    return pos == bytes.size();
}

bool SimSerialBus::writeToApp(const QByteArray &bytes)
{
    if (m_masterFd < 0 || m_hungUp)
        return false;
    return sendPaced(bytes);
}

// Waits up to ms for minBytes, then hands over and clears whatever has come in, which may be less
// or more than asked for. The buffer is filled in raw mode only.
QByteArray SimSerialBus::takeWritten(int minBytes, int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait_for(lock, std::chrono::milliseconds(ms),
                    [&] { return m_rawIn.size() >= minBytes || m_stopping; });
    QByteArray out = m_rawIn;
    m_rawIn.clear();
    return out;
}

// The caller gets bytes of its own, not a shared copy: the bus thread's next
// append would otherwise detach by copying the buffer while the caller frees
// it, a hand-over made inside the toolkit where ThreadSanitizer cannot see
// the reference count.
QByteArray SimSerialBus::allWritten() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return QByteArray(m_allIn.constData(), m_allIn.size());
}

void SimSerialBus::clearWritten()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_allIn.clear();
    m_rawIn.clear();
}

// The models stop answering, but incoming bytes are still recorded and writeToApp() still works.
void SimSerialBus::silence()
{
    m_silent = true;
}

void SimSerialBus::hangUp(bool wake)
{
    m_silent = true;
    // Set before the wake-up byte is written: an application woken earlier would read that byte as
    // data instead of getting EIO.
    m_hungUp = true;
    // Make the application's side readable so its next read sees the failure.
    if (wake && m_masterFd >= 0) {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        const char b = 0;
        (void)!::write(m_masterFd, &b, 1);
    }
}

void SimSerialBus::processFrame(const simframe::Frame &frame)
{
    if (m_silent)
        return;
    for (const QByteArray &r : m_bus.answer(frame))
        sendPaced(r);
}

void SimSerialBus::run()
{
    char buf[4096];
    Clock::time_point lineFree = Clock::now();
    while (!m_stopping) {
        pollfd fds[2] = { { m_masterFd, POLLIN, 0 }, { m_stopPipe[0], POLLIN, 0 } };
        const int r = ::poll(fds, 2, 200);
        if (r < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLHUP | POLLERR)) {
                // Nobody has the tty open: the master reports a hang-up until
                // someone opens it again.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            continue;
        }
        const ssize_t n = ::read(m_masterFd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EIO)
                break;
            if (n < 0 && errno == EIO)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const QByteArray bytes(buf, int(n));
        const auto readAt = Clock::now();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Appended by value, never shared with `bytes`: appending to an
            // empty array only takes a reference, and the test thread that
            // clears or reads these would then free the buffer this thread
            // still holds (the reference count lives inside the toolkit,
            // where ThreadSanitizer cannot see it).
            m_allIn.append(bytes.constData(), bytes.size());
            if (m_raw)
                m_rawIn.append(bytes.constData(), bytes.size());
        }
        emit written(bytes);
        if (m_raw) {
            m_cond.notify_all();
            continue;
        }
        // The bytes took their wire time to arrive after the line was free.
        const double perByte = byteMs();
        const auto arrivalStart = std::max(lineFree, readAt);
        lineFree
            = arrivalStart + std::chrono::microseconds(qint64(bytes.size() * perByte * 1000.0));
        m_bus.feed(bytes);
        simframe::Frame f;
        while (m_bus.nextFrame(&f)) {
            if (perByte > 0)
                std::this_thread::sleep_until(lineFree);
            processFrame(f);
            lineFree = std::max(lineFree, Clock::now());
        }
    }
}
