// HIDProxyDesktop: hidapi (hidraw) for enumeration and reports, libusb-1.0
// for raw access to the same USB device.
#include "hid/hidproxydesktop.h"

#include "hid/hiddevicename.h"
#include "hid/stringpattern.h"
#include "hid/usbraw.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTextCodec>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <hidapi.h>
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int SerialMaxChars = 128;
constexpr int DescriptorBufferSize = 256;
constexpr unsigned DescriptorTimeoutMs = 1000;

// libusb ends a transfer itself at its time-out by cancelling it, and the
// kernel then gives it back at once. When that does not happen (a device
// that went away in a way libusb did not notice), the transfer is cancelled
// here one grace period after its time-out, and given up one more later.
constexpr qint64 CancelGraceMs = 1000;
// The longest single wait for libusb events.
constexpr long EventSliceUs = 100000;

void LIBUSB_CALL transferCompleted(libusb_transfer *transfer)
{
    *static_cast<int *>(transfer->user_data) = 1;
}

void freeTransfer(libusb_transfer *transfer)
{
    delete static_cast<int *>(transfer->user_data);
    libusb_free_transfer(transfer);
}

// What libusb's synchronous calls return for a transfer that ended so.
int resultOf(libusb_transfer_status status, bool overdue)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return 0;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_CANCELLED:
        return overdue ? LIBUSB_ERROR_TIMEOUT : LIBUSB_ERROR_IO;
    case LIBUSB_TRANSFER_ERROR:
        return LIBUSB_ERROR_IO;
    }
    return LIBUSB_ERROR_OTHER;
}

// The usbfs node libusb opens for a device.
QString usbNodeOf(libusb_device *dev)
{
    return QStringLiteral("/dev/bus/usb/%1/%2")
        .arg(libusb_get_bus_number(dev), 3, 10, QLatin1Char('0'))
        .arg(libusb_get_device_address(dev), 3, 10, QLatin1Char('0'));
}

// Whether the process may not open the node for reading and writing.
bool accessRefused(const char *path)
{
    return ::access(path, R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM);
}

QString fromWide(const wchar_t *s)
{
    return s ? QString::fromWCharArray(s) : QString();
}

// The path of the first device with these ids whose serial number string
// equals `serial`. A device without a serial number string is listed as
// "S/N"; when no device's serial is literally that, the name selects the
// first device with these ids that has none.
QByteArray pathFor(quint16 vid, quint16 pid, const QString &serial)
{
    hid_device_info *devices = hid_enumerate(vid, pid);
    QByteArray path;
    QByteArray withoutSerial;
    for (hid_device_info *d = devices; d; d = d->next) {
        if (d->vendor_id != vid || d->product_id != pid || !d->path)
            continue;
        const QString s = fromWide(d->serial_number);
        if (s == serial) {
            path = d->path;
            break;
        }
        if (s.isEmpty() && withoutSerial.isEmpty())
            withoutSerial = d->path;
    }
    hid_free_enumeration(devices);
    if (path.isEmpty() && serial == HidDeviceName::NoSerial)
        path = withoutSerial;
    return path;
}

} // namespace

HIDProxyDesktop::HIDProxyDesktop(QObject *parent)
    : HIDProxy(parent)
{
    initContext();
}

HIDProxyDesktop::~HIDProxyDesktop()
{
    closeRaw();
    if (m_handle) {
        hid_close(m_handle);
        m_handle = nullptr;
    }
    // Only transfers of handles that were never closed could be left; there
    // are none, but a transfer in flight must not be freed.
    Q_ASSERT(m_abandoned.isEmpty());
}

QStringList HIDProxyDesktop::availableHidDevices(int vid, int pid, const QString &product)
{
    return enumerate(vid, QString(), pid, product);
}

QStringList HIDProxyDesktop::availableHidDevices(const QString &manufacturer,
                                                 const QString &product)
{
    return enumerate(-1, manufacturer, -1, product);
}

QStringList HIDProxyDesktop::enumerate(int vid, const QString &manufacturer, int pid,
                                       const QString &product)
{
    const QRegularExpression manufacturerRe = StringPattern::wholeMatch(manufacturer);
    const QRegularExpression productRe = StringPattern::wholeMatch(product);
    QStringList names;
    m_deniedDevices.clear();
    m_listed.clear();
    if (!manufacturerRe.isValid() || !productRe.isValid())
        return names;
    hid_device_info *devices = hid_enumerate(static_cast<unsigned short>(vid < 0 ? 0 : vid),
                                             static_cast<unsigned short>(pid < 0 ? 0 : pid));
    for (hid_device_info *d = devices; d; d = d->next) {
        if (vid >= 0 && d->vendor_id != vid)
            continue;
        if (!manufacturerRe.match(fromWide(d->manufacturer_string)).hasMatch())
            continue;
        if (pid >= 0 && d->product_id != pid)
            continue;
        if (!productRe.match(fromWide(d->product_string)).hasMatch())
            continue;
        const QString name
            = HidDeviceName::listed(d->vendor_id, d->product_id, fromWide(d->serial_number));
        names.append(name);
        m_listed.append({ name, fromWide(d->manufacturer_string), fromWide(d->product_string),
                          fromWide(d->serial_number),
                          d->path ? QString::fromLocal8Bit(d->path) : QString() });
        // Listing reads sysfs only; whether the node opens is a fact of its own.
        if (d->path && accessRefused(d->path))
            m_deniedDevices.insert(name, QString::fromLocal8Bit(d->path));
    }
    hid_free_enumeration(devices);
    return names;
}

QString HIDProxyDesktop::serialNumber() const
{
    wchar_t buffer[SerialMaxChars + 1] = {};
    if (!m_handle || hid_get_serial_number_string(m_handle, buffer, SerialMaxChars) != 0)
        return QString();
    buffer[SerialMaxChars] = L'\0';
    return QString::fromWCharArray(buffer);
}

QString HIDProxyDesktop::device() const
{
    if (!m_handle)
        return QString();
    return HidDeviceName::format(m_vendorId, m_productId, serialNumber());
}

bool HIDProxyDesktop::setDevice(const QString &name)
{
    close();
    m_lost = false;
    m_permissionDenied.clear();
    m_rawPermissionDenied.clear();
    HidDeviceName parsed;
    if (!HidDeviceName::parse(name, &parsed))
        return false;
    const QByteArray path = pathFor(parsed.vendorId, parsed.productId, parsed.serial);
    if (path.isEmpty())
        return false;
    errno = 0;
    hid_device *handle = hid_open_path(path.constData());
    if (!handle) {
        const int err = errno;
        if (err == EACCES || err == EPERM || accessRefused(path.constData()))
            m_permissionDenied = QString::fromLocal8Bit(path);
        return false;
    }
    m_handle = handle;
    m_path = path;
    m_vendorId = parsed.vendorId;
    m_productId = parsed.productId;
    hid_set_nonblocking(m_handle, 1);
    startPolling();
    emit deviceChanged(name);
    return true;
}

void HIDProxyDesktop::close()
{
    stopChannel();
    closeRaw();
    if (m_handle) {
        hid_close(m_handle);
        m_handle = nullptr;
        emit deviceChanged(QString());
    }
}

bool HIDProxyDesktop::getFeature(int len, QByteArray &out, int id)
{
    out.clear();
    if (!m_handle || len < 0 || len > MaxPayload)
        return false;
    unsigned char buffer[BufferSize] = {};
    buffer[0] = static_cast<unsigned char>(featureIdByte(id, reportID()));
    errno = 0;
    const int n = hid_get_feature_report(m_handle, buffer, size_t(len) + 1);
    if (n < 0) {
        noteHidFailure(errno, false);
        return false;
    }
    // The count includes the id byte; never trust it beyond what was asked.
    const int bytes = std::min(n, len + 1);
    if (bytes > 1)
        out = QByteArray(reinterpret_cast<const char *>(buffer + 1), bytes - 1);
    return true;
}

int HIDProxyDesktop::periodic()
{
    if (!m_handle)
        return -1;
    errno = 0;
    const int n = hid_read(m_handle, m_input, size_t(reportSize()) + 1);
    if (n < 0) {
        noteHidFailure(errno, true);
        return -1;
    }
    return n;
}

bool HIDProxyDesktop::writeReport(int len)
{
    if (!m_handle || len < 0 || len > BufferSize)
        return false;
    errno = 0;
    const int n = hid_write(m_handle, m_output, size_t(len));
    if (n < 0)
        noteHidFailure(errno, false);
    return n >= len;
}

bool HIDProxyDesktop::writeFeature(const unsigned char *data, int len)
{
    if (!m_handle || !data || len <= 0)
        return false;
    errno = 0;
    const int n = hid_send_feature_report(m_handle, data, size_t(len));
    if (n < 0)
        noteHidFailure(errno, false);
    return n == len;
}

// hidraw answers writes and feature requests of a device that is gone with
// ENODEV (ESHUTDOWN when the host controller dropped the transfer), and its
// reads with EIO; hidapi checks the node with poll() before reading and
// fails without an errno when the kernel reports the error it raises on the
// node of an unplugged device. Other failures (a stall, a time-out, a short
// write) leave the device where it was, unless its node has gone too.
void HIDProxyDesktop::noteHidFailure(int err, bool read)
{
    if (err == ENODEV || err == ESHUTDOWN || (read && (err == 0 || err == EIO)) || nodeVanished())
        m_lost = true;
}

bool HIDProxyDesktop::nodeVanished() const
{
    struct stat st;
    return !m_path.isEmpty() && ::stat(m_path.constData(), &st) != 0 && errno == ENOENT;
}

void HIDProxyDesktop::noteRawResult(int rc)
{
    if (rc == LIBUSB_ERROR_NO_DEVICE) {
        m_lost = true;
        return;
    }
    if (!m_rawHandle
        || (rc != LIBUSB_ERROR_TIMEOUT && rc != LIBUSB_ERROR_IO && rc != LIBUSB_ERROR_OTHER
            && rc != LIBUSB_ERROR_INTERRUPTED))
        return;
    // A transfer that timed out or broke says nothing about the device by
    // itself; asking usbfs which driver holds interface 0 (no bus traffic)
    // does.
    if (libusb_kernel_driver_active(m_rawHandle, 0) == LIBUSB_ERROR_NO_DEVICE)
        m_lost = true;
}

// Transfers.

int HIDProxyDesktop::bulkTransfer(libusb_device_handle *handle, unsigned char endpoint,
                                  unsigned char *data, int length, int *transferred,
                                  unsigned timeout)
{
    *transferred = 0;
    if (length < 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    libusb_transfer *t = libusb_alloc_transfer(0);
    // The transfer owns its buffer: one given up must not point at the
    // caller's.
    auto *buffer = static_cast<unsigned char *>(std::malloc(size_t(std::max(length, 1))));
    if (!t || !buffer) {
        std::free(buffer);
        libusb_free_transfer(t);
        return LIBUSB_ERROR_NO_MEM;
    }
    const bool in = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
    if (!in && length > 0)
        std::memcpy(buffer, data, size_t(length));
    libusb_fill_bulk_transfer(t, handle, endpoint, buffer, length, transferCompleted, nullptr,
                              timeout);
    int rc = 0;
    if (!runTransfer(t, timeout, &rc))
        return rc;
    *transferred = std::clamp(t->actual_length, 0, length);
    if (in && *transferred > 0)
        std::memcpy(data, buffer, size_t(*transferred));
    freeTransfer(t);
    return rc;
}

int HIDProxyDesktop::controlTransfer(libusb_device_handle *handle, quint8 requestType,
                                     quint8 request, quint16 value, quint16 index,
                                     unsigned char *data, quint16 length, unsigned timeout)
{
    libusb_transfer *t = libusb_alloc_transfer(0);
    auto *buffer
        = static_cast<unsigned char *>(std::malloc(size_t(LIBUSB_CONTROL_SETUP_SIZE) + length));
    if (!t || !buffer) {
        std::free(buffer);
        libusb_free_transfer(t);
        return LIBUSB_ERROR_NO_MEM;
    }
    const bool in = (requestType & LIBUSB_ENDPOINT_IN) != 0;
    libusb_fill_control_setup(buffer, requestType, request, value, index, length);
    if (!in && length > 0)
        std::memcpy(buffer + LIBUSB_CONTROL_SETUP_SIZE, data, length);
    libusb_fill_control_transfer(t, handle, buffer, transferCompleted, nullptr, timeout);
    int rc = 0;
    if (!runTransfer(t, timeout, &rc))
        return rc;
    if (rc == 0) {
        rc = std::clamp(t->actual_length, 0, int(length));
        if (in && rc > 0)
            std::memcpy(data, libusb_control_transfer_get_data(t), size_t(rc));
    }
    freeTransfer(t);
    return rc;
}

// Submits the transfer and runs libusb's events until it is back, as the
// synchronous calls do, but never longer than its time-out plus two grace
// periods (a time-out of 0 means none, as for libusb). Returns false when
// the transfer had to be given up: it then stays in flight, owned by
// m_abandoned, until its handle is closed. Otherwise the caller reads and
// frees it.
bool HIDProxyDesktop::runTransfer(libusb_transfer *transfer, unsigned timeout, int *rc)
{
    auto *completed = new int(0);
    transfer->user_data = completed;
    transfer->flags |= LIBUSB_TRANSFER_FREE_BUFFER;
    *rc = libusb_submit_transfer(transfer);
    if (*rc != 0)
        return true;

    QElapsedTimer clock;
    clock.start();
    qint64 limit = timeout > 0 ? qint64(timeout) + CancelGraceMs : -1;
    bool cancelled = false;
    bool overdue = false;
    while (!*completed) {
        if (limit >= 0 && clock.elapsed() >= limit) {
            if (cancelled) {
                m_abandoned.append(transfer);
                *rc = LIBUSB_ERROR_TIMEOUT;
                return false;
            }
            libusb_cancel_transfer(transfer);
            cancelled = overdue = true;
            limit = clock.elapsed() + CancelGraceMs;
            continue;
        }
        timeval tv { 0, EventSliceUs };
        const int r = libusb_handle_events_timeout_completed(context(), &tv, completed);
        if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED && !cancelled) {
            // As libusb's synchronous calls do: the transfer is cancelled and
            // awaited (within the bound).
            libusb_cancel_transfer(transfer);
            cancelled = true;
            limit = clock.elapsed() + CancelGraceMs;
        }
    }
    *rc = resultOf(transfer->status, overdue);
    return true;
}

// Raw USB access.

bool HIDProxyDesktop::openRaw()
{
    if (m_rawHandle)
        return true;
    if (!m_handle || !context())
        return false;

    const QString hidSerial = serialNumber();
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context(), &list);
    if (count <= 0) {
        if (list)
            libusb_free_device_list(list, 1);
        return false;
    }

    // A device with the right ids whose node this process may not open; it
    // may be the one behind the HID device, which cannot be told without
    // reading its serial number.
    QString refused;
    m_rawPermissionDenied.clear();
    for (ssize_t i = 0; i < count && list[i]; ++i) {
        libusb_device *dev = list[i];
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(dev, &desc) != 0)
            continue;
        if (desc.idVendor != m_vendorId || desc.idProduct != m_productId)
            continue;
        const int opened = libusb_open(dev, &m_rawHandle);
        if (opened != 0) {
            m_rawHandle = nullptr;
            if (opened == LIBUSB_ERROR_ACCESS && refused.isEmpty())
                refused = usbNodeOf(dev);
            continue;
        }

        unsigned char data[DescriptorBufferSize] = {};
        const int got = controlTransfer(
            m_rawHandle,
            LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_STANDARD | LIBUSB_RECIPIENT_DEVICE,
            LIBUSB_REQUEST_GET_DESCRIPTOR, quint16((LIBUSB_DT_STRING << 8) | desc.iSerialNumber), 0,
            data, DescriptorBufferSize, DescriptorTimeoutMs);
        bool matches = false;
        if (got >= 0) {
            QString text;
            const UsbRaw::DescriptorResult r = UsbRaw::decodeSerialDescriptor(
                data, got, QTextCodec::codecForName("UTF-16LE"), &text);
            if (r == UsbRaw::DescriptorResult::WrongType)
                qCritical("getDescriptorString: invalid return type");
            else if (r == UsbRaw::DescriptorResult::Lossy)
                qCritical("Cannot get codec for UTF-16LE - using lossy conversion");
            matches = r != UsbRaw::DescriptorResult::WrongType && text == hidSerial;
        }
        if (matches) {
            if (libusb_get_config_descriptor(dev, 0, &m_rawConfig) != 0) {
                m_rawConfig = nullptr;
                closeRawHandle(m_rawHandle);
                m_rawHandle = nullptr;
            }
            break;
        }
        closeRawHandle(m_rawHandle);
        m_rawHandle = nullptr;
    }
    libusb_free_device_list(list, 1);
    if (!m_rawHandle)
        m_rawPermissionDenied = refused;
    return m_rawHandle != nullptr;
}

void HIDProxyDesktop::closeRaw()
{
    if (m_rawConfig) {
        libusb_free_config_descriptor(m_rawConfig);
        m_rawConfig = nullptr;
    }
    if (m_rawHandle) {
        closeRawHandle(m_rawHandle);
        m_rawHandle = nullptr;
    }
}

// Closing a handle takes its transfers still in flight off libusb's books,
// so those given up on it can be freed now.
void HIDProxyDesktop::closeRawHandle(libusb_device_handle *handle)
{
    QList<libusb_transfer *> orphans;
    for (int i = m_abandoned.size() - 1; i >= 0; --i) {
        if (m_abandoned.at(i)->dev_handle == handle)
            orphans.append(m_abandoned.takeAt(i));
    }
    libusb_close(handle);
    for (libusb_transfer *t : qAsConst(orphans))
        freeTransfer(t);
}

const libusb_interface_descriptor *HIDProxyDesktop::rawInterface(int interface) const
{
    if (!m_rawConfig || interface < 0 || interface >= m_rawConfig->bNumInterfaces)
        return nullptr;
    const libusb_interface &itf = m_rawConfig->interface[interface];
    if (itf.num_altsetting < 1 || !itf.altsetting)
        return nullptr;
    return &itf.altsetting[0];
}

UsbClassTriple HIDProxyDesktop::deviceClass()
{
    UsbClassTriple triple;
    if (!m_handle || !openRaw())
        return triple;
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(libusb_get_device(m_rawHandle), &desc) != 0)
        return triple;
    triple.cls = desc.bDeviceClass;
    triple.subclass = desc.bDeviceSubClass;
    triple.protocol = desc.bDeviceProtocol;
    return triple;
}

int HIDProxyDesktop::interfaceCount()
{
    if (!m_handle || !openRaw() || !m_rawConfig)
        return 0;
    return m_rawConfig->bNumInterfaces;
}

UsbClassTriple HIDProxyDesktop::interfaceClass(int interface)
{
    UsbClassTriple triple;
    if (!m_handle || !openRaw())
        return triple;
    if (const libusb_interface_descriptor *alt = rawInterface(interface)) {
        triple.cls = alt->bInterfaceClass;
        triple.subclass = alt->bInterfaceSubClass;
        triple.protocol = alt->bInterfaceProtocol;
    }
    return triple;
}

int HIDProxyDesktop::endpointCount(int interface)
{
    if (!m_handle || !openRaw())
        return 0;
    const libusb_interface_descriptor *alt = rawInterface(interface);
    return alt ? alt->bNumEndpoints : 0;
}

bool HIDProxyDesktop::rawSend(int interface, const QByteArray &data, int timeout)
{
    if (!m_handle || !openRaw())
        return false;
    const libusb_interface_descriptor *alt = rawInterface(interface);
    if (!alt || alt->bNumEndpoints == 0)
        return false;
    const libusb_endpoint_descriptor *ep = UsbRaw::bulkEndpoint(alt, false);
    if (!ep)
        return false;

    // The claim may fail (for instance while a kernel driver holds the
    // interface); the transfer is still attempted and decides the result.
    const int claimed = libusb_claim_interface(m_rawHandle, interface);
    noteRawResult(claimed);
    QByteArray buffer(data);
    int transferred = 0;
    const unsigned limit = static_cast<unsigned>(std::max(timeout, 0));
    const int rc = bulkTransfer(m_rawHandle, ep->bEndpointAddress,
                                reinterpret_cast<unsigned char *>(buffer.data()), buffer.size(),
                                &transferred, limit);
    noteRawResult(rc);
    if (rc == 0 && UsbRaw::needsZeroLengthPacket(transferred, ep->wMaxPacketSize)) {
        int none = 0;
        noteRawResult(bulkTransfer(m_rawHandle, ep->bEndpointAddress, nullptr, 0, &none, limit));
    }
    if (claimed == 0)
        libusb_release_interface(m_rawHandle, interface);
    return rc == 0 && transferred == data.size();
}

QByteArray HIDProxyDesktop::rawReceive(int interface, int len, int timeout, bool *ok)
{
    if (ok)
        *ok = false;
    if (!m_handle || len < 0 || !openRaw())
        return QByteArray();
    const libusb_interface_descriptor *alt = rawInterface(interface);
    if (!alt || alt->bNumEndpoints == 0)
        return QByteArray();
    const libusb_endpoint_descriptor *ep = UsbRaw::bulkEndpoint(alt, true);
    if (!ep)
        return QByteArray();

    const int claimed = libusb_claim_interface(m_rawHandle, interface);
    noteRawResult(claimed);
    QByteArray buffer(len, '\0');
    int transferred = 0;
    const int rc = bulkTransfer(m_rawHandle, ep->bEndpointAddress,
                                reinterpret_cast<unsigned char *>(buffer.data()), len, &transferred,
                                static_cast<unsigned>(std::max(timeout, 0)));
    noteRawResult(rc);
    if (claimed == 0)
        libusb_release_interface(m_rawHandle, interface);
    // A time-out after part of the data arrived still counts as a failure.
    if (rc != 0 || transferred < 0)
        return QByteArray();
    buffer.truncate(std::min(transferred, len));
    if (ok)
        *ok = true;
    return buffer;
}
