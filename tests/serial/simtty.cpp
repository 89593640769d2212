// Simulated USB serial adapter on umockdev (see simtty.h).
// GLib headers use "signals" as a name: they come before any Qt header.
#include <umockdev.h>

#include "simtty.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The tty, then its parents up to the USB device, as umockdev reads them.
const char *const Description
    = R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB0/tty/ttyUSB0
N: ttyUSB0
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyUSB0
E: MAJOR=188
E: MINOR=0
E: ID_VENDOR_ID=0403
E: ID_MODEL_ID=6001
E: ID_SERIAL_SHORT=SIMTTY01
E: ID_VENDOR=FTDI
E: ID_MODEL=FT232R_USB_UART
A: dev=188:0

P: /devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB0
E: SUBSYSTEM=usb-serial
E: DRIVER=ftdi_sio

P: /devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
E: DRIVER=ftdi_sio
A: bInterfaceNumber=00
A: bInterfaceClass=ff

P: /devices/pci0000:00/0000:00:14.0/usb1/1-3
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
E: DRIVER=usb
A: idVendor=0403
A: idProduct=6001
A: manufacturer=FTDI
A: product=FT232R USB UART
A: serial=SIMTTY01
A: busnum=1
A: devnum=5
)";

// Turns a rate in bits per second into its termios constant, which on Linux is a code and not the
// number itself. A rate that is not listed gives B0. baudRate() searches its own list through this
// function, so a new rate has to be added in both places.
speed_t speedCode(int baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return B0;
    }
}

} // namespace

// Each early return comes before m_masterFd is assigned. The methods that use the line test it for
// a negative value and then report failure.
SimTty::SimTty(QObject *parent)
    : QObject(parent)
{
    m_testbed = umockdev_testbed_new();
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(m_testbed, Description, &error)) {
        qWarning("SimTty: %s", error ? error->message : "cannot add the tty");
        g_clear_error(&error);
        return;
    }
    m_handler = umockdev_ioctl_base_new();
    // The callbacks get a bare pointer to this object and are connected before the handler is
    // attached, so the first request on the device already reaches them.
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&SimTty::onIoctl), this);
    g_signal_connect(m_handler, "handle-read", G_CALLBACK(&SimTty::onReadWrite), this);
    g_signal_connect(m_handler, "handle-write", G_CALLBACK(&SimTty::onReadWrite), this);
    if (!umockdev_testbed_attach_ioctl(m_testbed, "/dev/ttyUSB0", m_handler, &error)) {
        qWarning("SimTty: %s", error ? error->message : "cannot attach the ioctl handler");
        g_clear_error(&error);
        return;
    }
    const int fd = umockdev_testbed_get_dev_fd(m_testbed, "/dev/ttyUSB0");
    if (fd < 0)
        return;
    // readMaster() reads until nothing is left. On a blocking descriptor its last read would wait
    // for more data and hold up the event loop.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_masterFd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SimTty::readMaster);
}

SimTty::~SimTty()
{
    // The notifier goes first, though it has a parent, so that it does not go on watching a
    // descriptor of the testbed being released.
    delete m_notifier;
    if (m_testbed) {
        // Detaching takes the handler off the device before this object, to which its callbacks
        // point, is gone.
        umockdev_testbed_detach_ioctl(m_testbed, "/dev/ttyUSB0", nullptr);
        g_object_unref(m_testbed);
    }
    if (m_handler)
        g_object_unref(m_handler);
}

// Sends all the bytes or returns false, in which case some of them may already have gone out. An
// empty array succeeds if the line is open.
bool SimTty::write(const QByteArray &bytes)
{
    if (m_masterFd < 0)
        return false;
    int done = 0;
    while (done < bytes.size()) {
        // A write may take only part: if 4 of 10 bytes are accepted, the next round starts at
        // offset 4 with 6 left.
        const ssize_t n = ::write(m_masterFd, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // This includes a full buffer: the descriptor does not block, so the write fails at once
        // instead of waiting.
        if (n <= 0)
            return false;
        done += int(n);
    }
    return true;
}

bool SimTty::lineSettings(termios *t) const
{
    // tcgetattr on the master side reports the terminal side's settings.
    return m_masterFd >= 0 && tcgetattr(m_masterFd, t) == 0;
}

// Returns the rate the terminal side has set, -1 if the settings cannot be read, -2 if input and
// output speeds differ, and 0 for a speed outside the list. With B9600 both ways the loop stops at
// 9600.
int SimTty::baudRate() const
{
    termios t {};
    if (!lineSettings(&t))
        return -1;
    const speed_t out = cfgetospeed(&t);
    if (cfgetispeed(&t) != out)
        return -2;
    for (int baud :
         { 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600 }) {
        if (speedCode(baud) == out)
            return baud;
    }
    return 0;
}

// Also false when the settings cannot be read, so false alone does not prove one stop bit.
bool SimTty::twoStopBits() const
{
    termios t {};
    return lineSettings(&t) && (t.c_cflag & CSTOPB);
}

void SimTty::unplug(bool wake)
{
    // The flag is set before the byte is sent: a reader woken by it must already find the adapter
    // gone.
    m_unplugged = true;
    // A program waiting for input would not notice the flag by itself. The byte makes the terminal
    // readable, and the read that follows is answered with EIO by onReadWrite().
    if (wake)
        write(QByteArray(1, '\0'));
}

void SimTty::readMaster()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_masterFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Ends the loop on an error as well as on zero; with the non-blocking descriptor, having
        // no more data is such an error.
        if (n <= 0)
            break;
        const QByteArray bytes(buf, int(n));
        // Appended before the signal, so a slot called directly finds the new bytes in m_received.
        m_received += bytes;
        emit bytesReceived(bytes);
    }
}

// Runs on umockdev's worker thread: answers the modem-line requests that a pty
// does not know, and fails everything once the adapter is gone.
int SimTty::onIoctl(_UMockdevIoctlBase *, _UMockdevIoctlClient *client, void *self)
{
    auto *tty = static_cast<SimTty *>(self);
    if (tty->m_unplugged) {
        umockdev_ioctl_client_complete(client, -1, EIO);
        return TRUE;
    }
    const gulong request = umockdev_ioctl_client_get_request(client);
    switch (request) {
    case TIOCMGET:
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC: {
        GError *error = nullptr;
        // The request's argument is a pointer in the calling program. Resolving it gives access to
        // the int it points to, and an address that cannot be read is answered with EFAULT, as a
        // kernel would.
        UMockdevIoctlData *data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client),
                                                              0, sizeof(int), &error);
        if (!data) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        // TIOCMSET replaces all the bits, while TIOCMBIS and TIOCMBIC change only those given:
        // with DTR and RTS set, clearing RTS leaves DTR.
        int *value = reinterpret_cast<int *>(data->data);
        if (request == TIOCMGET)
            *value = tty->m_modemBits;
        else if (request == TIOCMSET)
            tty->m_modemBits = *value;
        else if (request == TIOCMBIS)
            tty->m_modemBits |= *value;
        else
            tty->m_modemBits &= ~*value;
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    // Exclusive use is acknowledged but not enforced.
    case TIOCEXCL:
    case TIOCNXCL:
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    default:
        break;
    }
    int err = 0;
    GError *error = nullptr;
    // Any other request is carried out on the pseudo-terminal, and its result and errno are handed
    // back unchanged.
    const int res = umockdev_ioctl_client_execute(client, &err, &error);
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, res, err);
    return TRUE;
}

// Serves reads and writes alike. FALSE leaves the request to the default handling, and TRUE says
// it has been completed here, with EIO once the adapter is unplugged.
int SimTty::onReadWrite(_UMockdevIoctlBase *, _UMockdevIoctlClient *client, void *self)
{
    auto *tty = static_cast<SimTty *>(self);
    if (!tty->m_unplugged)
        return FALSE; // the pseudo-terminal serves it
    umockdev_ioctl_client_complete(client, -1, EIO);
    return TRUE;
}
