// Finding the USB device behind an open HID device. See usbserialmatch.h.
#include "hid/usbserialmatch.h"

#include "hid/hidproxy.h"
#include "hid/usbtransfers.h"

#include <QTextCodec>

#include <libusb.h>

namespace {

// A descriptor's length is a single byte, at most 255, so a whole one fits.
constexpr int DescriptorBufferSize = 256;
constexpr unsigned DescriptorTimeoutMs = 1000;

// The usbfs node libusb opens for a device.
QString usbNodeOf(libusb_device *dev)
{
    // Both numbers are padded to three digits: bus 1, address 7 gives /dev/bus/usb/001/007.
    return QStringLiteral("/dev/bus/usb/%1/%2")
        .arg(libusb_get_bus_number(dev), 3, 10, QLatin1Char('0'))
        .arg(libusb_get_device_address(dev), 3, 10, QLatin1Char('0'));
}

// Whether the serial number string descriptor of the open device reads `serial`.
bool serialMatches(UsbTransfers &transfers, libusb_device_handle *handle, quint8 index,
                   const QString &serial, QList<UsbRaw::DescriptorResult> *decoded)
{
    // The request value carries the descriptor type in its high byte and the string index in its
    // low byte, so index 3 gives 0x0303.
    unsigned char data[DescriptorBufferSize] = {};
    const int got = transfers.control(
        handle, LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_STANDARD | LIBUSB_RECIPIENT_DEVICE,
        LIBUSB_REQUEST_GET_DESCRIPTOR, quint16((LIBUSB_DT_STRING << 8) | index), 0, data,
        DescriptorBufferSize, DescriptorTimeoutMs);
    // A failed read counts as no match and adds nothing to decoded.
    if (got < 0)
        return false;
    QString text;
    const UsbRaw::DescriptorResult r
        = UsbRaw::decodeSerialDescriptor(data, got, QTextCodec::codecForName("UTF-16LE"), &text);
    decoded->append(r);
    // WrongType comes with an empty text, which would otherwise equal an empty serial.
    return r != UsbRaw::DescriptorResult::WrongType && text == serial;
}

} // namespace

namespace UsbSerialMatch {

bool open(UsbTransfers &transfers, quint16 vid, quint16 pid, const QString &serial, Match *match)
{
    *match = Match();
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(HIDProxy::context(), &list);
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
        if (desc.idVendor != vid || desc.idProduct != pid)
            continue;
        libusb_device_handle *handle = nullptr;
        const int opened = libusb_open(dev, &handle);
        if (opened != 0) {
            // It may be the device behind the HID device; that cannot be
            // told without reading its serial number.
            if (opened == LIBUSB_ERROR_ACCESS && match->refused.isEmpty())
                match->refused = usbNodeOf(dev);
            continue;
        }
        if (!serialMatches(transfers, handle, desc.iSerialNumber, serial, &match->decoded)) {
            // The descriptor read may have been given up on this handle; closeHandle() frees such
            // a transfer, which libusb_close() alone would not.
            transfers.closeHandle(handle);
            continue;
        }
        if (libusb_get_config_descriptor(dev, 0, &match->config) != 0) {
            match->config = nullptr;
            transfers.closeHandle(handle);
        } else {
            match->handle = handle;
        }
        // Reached for the first device whose serial matches, even if its configuration could not
        // be read; no further device is tried then, and match->handle stays null.
        break;
    }
    // Drops the list's device references; an open handle keeps its own, so the matched device
    // stays valid.
    libusb_free_device_list(list, 1);
    return true;
}

} // namespace UsbSerialMatch
