// HIDProxyDesktop: hidapi (hidraw) for enumeration and reports, libusb-1.0
// for raw access to the same USB device.
#include "hid/hidproxydesktop.h"

#include "hid/hiddevicename.h"
#include "hid/usbraw.h"
#include "hid/usbserialmatch.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>

#include <hidapi.h>
#include <libusb.h>
#include <sys/stat.h>

namespace {

// Longest serial number read from hidapi, in wide characters; serialNumber() adds one more element
// for the terminator.
constexpr int SerialMaxChars = 128;

} // namespace

HIDProxyDesktop::HIDProxyDesktop(QObject *parent)
    : HIDProxy(parent)
{
    initContext();
}

// Releases the handles directly instead of through close(), so no deviceChanged() is emitted
// during destruction. closeRaw() has to run here, while m_transfers still exists, because closing
// the raw handle is what frees the transfers given up on it.
HIDProxyDesktop::~HIDProxyDesktop()
{
    closeRaw();
    if (m_handle) {
        hid_close(m_handle);
        m_handle = nullptr;
    }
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
    // The entries and the denied map come from the same scan, so listedDevices() and
    // deniedDevices() describe the list returned here.
    m_listed = HidEnumeration::list(vid, manufacturer, pid, product, &m_deniedDevices);
    QStringList names;
    for (const HidDeviceEntry &entry : qAsConst(m_listed))
        names.append(entry.name);
    return names;
}

QString HIDProxyDesktop::serialNumber() const
{
    wchar_t buffer[SerialMaxChars + 1] = {};
    if (!m_handle || hid_get_serial_number_string(m_handle, buffer, SerialMaxChars) != 0)
        return QString();
    // The array has SerialMaxChars + 1 elements, so this index is in range and the conversion
    // below finds an end even if the text fills the buffer.
    buffer[SerialMaxChars] = L'\0';
    return QString::fromWCharArray(buffer);
}

QString HIDProxyDesktop::device() const
{
    if (!m_handle)
        return QString();
    // The name is rebuilt from the stored ids and a fresh read of the serial number, not kept from
    // setDevice(); if that read fails, the serial part is formatted from an empty string.
    return HidDeviceName::format(m_vendorId, m_productId, serialNumber());
}

bool HIDProxyDesktop::setDevice(const QString &name)
{
    close();
    m_lost = false;
    m_permissionDenied.clear();
    m_rawPermissionDenied.clear();
    m_rawUnmatched.clear();
    HidDeviceName parsed;
    if (!HidDeviceName::parse(name, &parsed))
        return false;
    const QByteArray path
        = HidEnumeration::pathFor(parsed.vendorId, parsed.productId, parsed.serial);
    if (path.isEmpty())
        return false;
    errno = 0;
    hid_device *handle = hid_open_path(path.constData());
    if (!handle) {
        const int err = errno;
        if (err == EACCES || err == EPERM || HidEnumeration::accessRefused(path.constData()))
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
    // The channel is stopped before the handle goes away, since periodic() reads through it. The
    // handle is nulled before the signal, so slots see isOpen() as false, and a second close()
    // emits nothing.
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
    // hidapi expects the report id in the first byte and returns the data after it, hence the one
    // extra byte in the request. For len 8, 9 bytes are asked for; an answer of 9 yields the 8
    // bytes from buffer + 1.
    buffer[0] = static_cast<unsigned char>(featureIdByte(id, reportID()));
    errno = 0;
    const int n = hid_get_feature_report(m_handle, buffer, size_t(len) + 1);
    if (n < 0) {
        noteHidFailure(errno, false);
        return false;
    }
    // The count includes the id byte; never trust it beyond what was asked.
    const int bytes = std::min(n, len + 1);
    // An answer with no more than the id byte is still a success, with out left empty.
    if (bytes > 1)
        out = QByteArray(reinterpret_cast<const char *>(buffer + 1), bytes - 1);
    return true;
}

// Returns -1 without a device or after a failed read, 0 when no report is waiting, and otherwise
// the number of bytes placed in m_input.
int HIDProxyDesktop::periodic()
{
    if (!m_handle)
        return -1;
    errno = 0;
    const int n = hid_read(m_handle, m_input, size_t(reportSize()) + 1);
    if (n < 0) {
        // The flag marks a read, for which an errno of 0 or EIO also counts as device loss.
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
    // Here len already counts the id byte at m_output[0], so nothing is added to it, unlike in
    // getFeature().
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
    // A short transfer returns false but does not touch m_lost; only a negative result is examined
    // for device loss.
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
    // The node is checked last, so stat() runs only when the error code alone does not settle it.
    // For example, EPIPE from a stalled feature request sets m_lost only if the node is gone.
    if (err == ENODEV || err == ESHUTDOWN || (read && (err == 0 || err == EIO)) || nodeVanished())
        m_lost = true;
}

bool HIDProxyDesktop::nodeVanished() const
{
    struct stat st;
    // Only ENOENT proves that the node is gone; stat() failing for another reason, such as a
    // directory that may not be searched, does not count.
    return !m_path.isEmpty() && ::stat(m_path.constData(), &st) != 0 && errno == ENOENT;
}

void HIDProxyDesktop::noteRawResult(int rc)
{
    if (rc == LIBUSB_ERROR_NO_DEVICE) {
        m_lost = true;
        return;
    }
    // Success and errors such as LIBUSB_ERROR_BUSY from a claim or LIBUSB_ERROR_PIPE from a stall
    // end here; only the ambiguous results go on to the driver query.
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

// Raw USB access.

bool HIDProxyDesktop::openRaw()
{
    if (m_rawHandle)
        return true;
    if (!m_handle || !context())
        return false;
    UsbSerialMatch::Match match;
    if (!UsbSerialMatch::open(m_transfers, m_vendorId, m_productId, serialNumber(), &match))
        return false;
    for (const UsbRaw::DescriptorResult r : qAsConst(match.decoded)) {
        if (r == UsbRaw::DescriptorResult::WrongType)
            qCritical("getDescriptorString: invalid return type");
        else if (r == UsbRaw::DescriptorResult::Lossy)
            qCritical("Cannot get codec for UTF-16LE - using lossy conversion");
    }
    m_rawHandle = match.handle;
    m_rawConfig = match.config;
    m_rawPermissionDenied = m_rawHandle ? QString() : match.refused;
    m_rawUnmatched = m_rawHandle ? QList<UsbSerialMatch::Unmatched>() : match.unmatched;
    return m_rawHandle != nullptr;
}

void HIDProxyDesktop::closeRaw()
{
    if (m_rawConfig) {
        libusb_free_config_descriptor(m_rawConfig);
        m_rawConfig = nullptr;
    }
    if (m_rawHandle) {
        // Closed through m_transfers rather than libusb_close(), so that transfers given up on
        // this handle are freed too.
        m_transfers.closeHandle(m_rawHandle);
        m_rawHandle = nullptr;
    }
}

const libusb_interface_descriptor *HIDProxyDesktop::rawInterface(int interface) const
{
    if (!m_rawConfig || interface < 0 || interface >= m_rawConfig->bNumInterfaces)
        return nullptr;
    const libusb_interface &itf = m_rawConfig->interface[interface];
    if (itf.num_altsetting < 1 || !itf.altsetting)
        return nullptr;
    // Only the first alternate setting is used. The pointer leads into m_rawConfig and is valid
    // until closeRaw().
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
    // Endpoint 0 is not part of bNumEndpoints, so 0 can mean an interface with just the control
    // endpoint as well as an unknown interface or failed raw access.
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
    // A negative time-out becomes 0, which UsbTransfers::run() treats as no time limit.
    const unsigned limit = static_cast<unsigned>(std::max(timeout, 0));
    const int rc = m_transfers.bulk(m_rawHandle, ep->bEndpointAddress,
                                    reinterpret_cast<unsigned char *>(buffer.data()), buffer.size(),
                                    &transferred, limit);
    noteRawResult(rc);
    // The result of the zero-length packet is used only to detect device loss; it does not change
    // the return value, which depends on the data transfer alone.
    if (rc == 0 && UsbRaw::needsZeroLengthPacket(transferred, ep->wMaxPacketSize)) {
        int none = 0;
        noteRawResult(
            m_transfers.bulk(m_rawHandle, ep->bEndpointAddress, nullptr, 0, &none, limit));
    }
    // Released only if the claim above succeeded.
    if (claimed == 0)
        libusb_release_interface(m_rawHandle, interface);
    return rc == 0 && transferred == data.size();
}

QByteArray HIDProxyDesktop::rawReceive(int interface, int len, int timeout, bool *ok)
{
    // Set first, so that every early return reports failure. Without ok, a caller cannot tell a
    // failure from a successful transfer of no bytes.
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
    const int rc = m_transfers.bulk(m_rawHandle, ep->bEndpointAddress,
                                    reinterpret_cast<unsigned char *>(buffer.data()), len,
                                    &transferred, static_cast<unsigned>(std::max(timeout, 0)));
    noteRawResult(rc);
    if (claimed == 0)
        libusb_release_interface(m_rawHandle, interface);
    // A time-out after part of the data arrived still counts as a failure.
    if (rc != 0 || transferred < 0)
        return QByteArray();
    // A short transfer is a success: with len 64 and 10 bytes received, the result holds 10 bytes.
    buffer.truncate(std::min(transferred, len));
    if (ok)
        *ok = true;
    return buffer;
}
