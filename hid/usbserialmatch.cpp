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

// The bytes of string descriptor `index` in language `langId`, or what the
// failed transfer returned.
int readString(UsbTransfers &transfers, libusb_device_handle *handle, quint8 index, quint16 langId,
               unsigned char *data)
{
    return transfers.control(
        handle, LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_STANDARD | LIBUSB_RECIPIENT_DEVICE,
        LIBUSB_REQUEST_GET_DESCRIPTOR, quint16((LIBUSB_DT_STRING << 8) | index), langId, data,
        DescriptorBufferSize, DescriptorTimeoutMs);
}

// The language to ask the device's strings in: the first one it lists in
// string descriptor 0. Without a usable list, 0, which devices that are not
// strict about languages answer.
quint16 languageOf(UsbTransfers &transfers, libusb_device_handle *handle)
{
    unsigned char data[DescriptorBufferSize] = {};
    const int got = readString(transfers, handle, 0, 0, data);
    quint16 langId = 0;
    UsbRaw::firstLanguageId(data, got, &langId);
    return langId;
}

// The text of the open device's serial number string descriptor. False with
// the reason in *why when there is none to compare.
bool readSerial(UsbTransfers &transfers, libusb_device_handle *handle, quint8 index,
                QList<UsbRaw::DescriptorResult> *decoded, QString *text,
                UsbSerialMatch::Unmatched::Why *why)
{
    // Index 0 is the list of languages, not a serial number.
    if (index == 0) {
        *why = UsbSerialMatch::Unmatched::NoSerial;
        return false;
    }
    *why = UsbSerialMatch::Unmatched::Unreadable;
    const quint16 langId = languageOf(transfers, handle);
    unsigned char data[DescriptorBufferSize] = {};
    const int got = readString(transfers, handle, index, langId, data);
    if (got < 0)
        return false;
    const UsbRaw::DescriptorResult r
        = UsbRaw::decodeSerialDescriptor(data, got, QTextCodec::codecForName("UTF-16LE"), text);
    decoded->append(r);
    return r != UsbRaw::DescriptorResult::WrongType;
}

// The class of each interface of the device's first configuration, read
// from what libusb keeps of it (the device need not be open).
QList<quint8> interfaceClasses(libusb_device *dev)
{
    QList<quint8> classes;
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_config_descriptor(dev, 0, &config) != 0 || !config)
        return classes;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &itf = config->interface[i];
        classes.append(itf.num_altsetting > 0 && itf.altsetting ? itf.altsetting[0].bInterfaceClass
                                                                : quint8(0));
    }
    libusb_free_config_descriptor(config);
    return classes;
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
        QString text;
        Unmatched::Why why = Unmatched::Unreadable;
        const bool read
            = readSerial(transfers, handle, desc.iSerialNumber, &match->decoded, &text, &why);
        if (!read || text != serial) {
            transfers.closeHandle(handle);
            match->unmatched.append(
                { usbNodeOf(dev), read ? Unmatched::OtherSerial : why, interfaceClasses(dev) });
            continue;
        }
        if (libusb_get_config_descriptor(dev, 0, &match->config) != 0) {
            match->config = nullptr;
            transfers.closeHandle(handle);
        } else {
            match->handle = handle;
        }
        break;
    }
    libusb_free_device_list(list, 1);
    return true;
}

} // namespace UsbSerialMatch
