// Raw USB access to the device behind an open HID device: among the USB
// devices with its vendor and product ids, the one whose serial number string
// descriptor reads as the HID device's serial number. Which one it is cannot
// be told without opening each of them and reading that descriptor, in the
// first language the device lists: some devices stall a string request in
// any language they do not have.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include "hid/usbraw.h"

class UsbTransfers;
struct libusb_config_descriptor;
struct libusb_device_handle;

namespace UsbSerialMatch {

// A device with the wanted ids that could be opened but not told as the one
// behind the HID device. What it means to the caller depends on what these
// interfaces are to it.
struct Unmatched
{
    enum Why {
        NoSerial, // the device has no serial number string
        Unreadable, // its serial number descriptor failed or was not a string
        OtherSerial, // it reads as another serial number
    };
    QString node; // "/dev/bus/usb/BBB/DDD"
    Why why = Unreadable;
    // The class of each interface of its first configuration, in order;
    // empty when that configuration could not be read.
    QList<quint8> interfaceClasses;
};

struct Match
{
    // The open device and its first configuration; both null when none matched.
    libusb_device_handle *handle = nullptr;
    libusb_config_descriptor *config = nullptr;
    // When none matched: the usbfs node ("/dev/bus/usb/BBB/DDD") of a device
    // with these ids that this process may not open, if there was one.
    QString refused;
    // The devices with these ids that were opened and did not match, in the
    // order they were tried.
    QList<Unmatched> unmatched;
    // How each serial number descriptor that was read decoded, in order: the
    // caller reports those that did not decode cleanly.
    QList<UsbRaw::DescriptorResult> decoded;
};

// False when libusb lists no devices at all. The caller closes a matched
// handle through transfers.closeHandle() and frees its configuration.
bool open(UsbTransfers &transfers, quint16 vid, quint16 pid, const QString &serial, Match *match);

} // namespace UsbSerialMatch
