// HIDProxyDesktop: hidapi (hidraw) for enumeration and reports, libusb-1.0
// for raw access to the same USB device.
#include "hid/hidproxydesktop.h"

#include "hid/hiddevicename.h"
#include "hid/usbraw.h"

#include <QRegularExpression>
#include <QTextCodec>
#include <QtGlobal>

#include <algorithm>
#include <cwchar>

#include <hidapi.h>
#include <libusb.h>

namespace {

constexpr int SerialMaxChars = 128;
constexpr int DescriptorBufferSize = 256;
constexpr unsigned DescriptorTimeoutMs = 1000;

QString fromWide(const wchar_t *s)
{
    return s ? QString::fromWCharArray(s) : QString();
}

// Whole-string match; an empty pattern accepts everything. An invalid
// pattern (it may come from a user-editable catalogue) matches nothing.
QRegularExpression wholeMatch(const QString &pattern)
{
    return QRegularExpression(
        QRegularExpression::anchoredPattern(pattern.isEmpty() ? QStringLiteral(".*") : pattern));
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
    const QRegularExpression manufacturerRe = wholeMatch(manufacturer);
    const QRegularExpression productRe = wholeMatch(product);
    QStringList names;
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
        names.append(
            HidDeviceName::listed(d->vendor_id, d->product_id, fromWide(d->serial_number)));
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
    HidDeviceName parsed;
    if (!HidDeviceName::parse(name, &parsed))
        return false;
    const QByteArray path = pathFor(parsed.vendorId, parsed.productId, parsed.serial);
    if (path.isEmpty())
        return false;
    hid_device *handle = hid_open_path(path.constData());
    if (!handle)
        return false;
    m_handle = handle;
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
    const int n = hid_get_feature_report(m_handle, buffer, size_t(len) + 1);
    if (n < 0)
        return false;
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
    const int n = hid_read(m_handle, m_input, size_t(reportSize()) + 1);
    return n < 0 ? -1 : n;
}

bool HIDProxyDesktop::writeReport(int len)
{
    if (!m_handle || len < 0 || len > BufferSize)
        return false;
    return hid_write(m_handle, m_output, size_t(len)) >= len;
}

bool HIDProxyDesktop::writeFeature(const unsigned char *data, int len)
{
    if (!m_handle || !data || len <= 0)
        return false;
    return hid_send_feature_report(m_handle, data, size_t(len)) == len;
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

    for (ssize_t i = 0; i < count && list[i]; ++i) {
        libusb_device *dev = list[i];
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(dev, &desc) != 0)
            continue;
        if (desc.idVendor != m_vendorId || desc.idProduct != m_productId)
            continue;
        if (libusb_open(dev, &m_rawHandle) != 0) {
            m_rawHandle = nullptr;
            continue;
        }

        unsigned char data[DescriptorBufferSize] = {};
        const int got = libusb_control_transfer(
            m_rawHandle,
            LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_STANDARD | LIBUSB_RECIPIENT_DEVICE,
            LIBUSB_REQUEST_GET_DESCRIPTOR, uint16_t((LIBUSB_DT_STRING << 8) | desc.iSerialNumber),
            0, data, DescriptorBufferSize, DescriptorTimeoutMs);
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
                libusb_close(m_rawHandle);
                m_rawHandle = nullptr;
            }
            break;
        }
        libusb_close(m_rawHandle);
        m_rawHandle = nullptr;
    }
    libusb_free_device_list(list, 1);
    return m_rawHandle != nullptr;
}

void HIDProxyDesktop::closeRaw()
{
    if (m_rawConfig) {
        libusb_free_config_descriptor(m_rawConfig);
        m_rawConfig = nullptr;
    }
    if (m_rawHandle) {
        libusb_close(m_rawHandle);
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
    QByteArray buffer(data);
    int transferred = 0;
    const int rc = libusb_bulk_transfer(
        m_rawHandle, ep->bEndpointAddress, reinterpret_cast<unsigned char *>(buffer.data()),
        buffer.size(), &transferred, static_cast<unsigned>(std::max(timeout, 0)));
    if (rc == 0 && UsbRaw::needsZeroLengthPacket(transferred, ep->wMaxPacketSize)) {
        int none = 0;
        libusb_bulk_transfer(m_rawHandle, ep->bEndpointAddress,
                             reinterpret_cast<unsigned char *>(buffer.data()), 0, &none,
                             static_cast<unsigned>(std::max(timeout, 0)));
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
    QByteArray buffer(len, '\0');
    int transferred = 0;
    const int rc = libusb_bulk_transfer(m_rawHandle, ep->bEndpointAddress,
                                        reinterpret_cast<unsigned char *>(buffer.data()), len,
                                        &transferred, static_cast<unsigned>(std::max(timeout, 0)));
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
