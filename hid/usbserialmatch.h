// Raw USB access to the device behind an open HID device: among the USB
// devices with its vendor and product ids, the one whose serial number string
// descriptor reads as the HID device's serial number. Which one it is cannot
// be told without opening each of them and reading that descriptor.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include "hid/usbraw.h"

class UsbTransfers;
struct libusb_config_descriptor;
struct libusb_device_handle;

namespace UsbSerialMatch {

struct Match
{
    // The open device and its first configuration; both null when none matched.
    libusb_device_handle *handle = nullptr;
    libusb_config_descriptor *config = nullptr;
    // When none matched: the usbfs node ("/dev/bus/usb/BBB/DDD") of a device
    // with these ids that this process may not open, if there was one.
    QString refused;
    // How each serial number descriptor that was read decoded, in order: the
    // caller reports those that did not decode cleanly.
    QList<UsbRaw::DescriptorResult> decoded;
};

// False when libusb lists no devices at all. The caller closes a matched
// handle through transfers.closeHandle() and frees its configuration.
bool open(UsbTransfers &transfers, quint16 vid, quint16 pid, const QString &serial, Match *match);

} // namespace UsbSerialMatch
