// Pure helpers of the raw USB access: decoding a serial-number string
// descriptor and the list of language ids, the zero-length-packet decision after a bulk OUT
// transfer, and the choice of the bulk endpoint of an interface. No device is touched here.
#pragma once

#include <QString>
#include <QtGlobal>

class QTextCodec;
struct libusb_endpoint_descriptor;
struct libusb_interface_descriptor;

namespace UsbRaw {

enum class DescriptorResult {
    Ok, // text holds the descriptor's text
    Lossy, // UTF-16 read without a codec: non-Latin-1 characters became '?'
    WrongType, // UTF-16 text in a descriptor whose type is not "string"
};

// Decodes a string descriptor of which `returned` bytes were read. The usable
// length is the smaller of `returned` and the descriptor's length byte; below
// 4 the text is empty. A non-zero byte 3 marks 8-bit text (Latin-1 from byte 2
// on); otherwise the text is UTF-16LE, decoded with `codec` or, when it is
// null, lossily.
DescriptorResult decodeSerialDescriptor(const unsigned char *data, int returned, QTextCodec *codec,
                                        QString *text);

// The first language id in string descriptor 0 (the device's list of
// language ids, two bytes each after the two-byte header), of which
// `returned` bytes were read. False, with *langId 0, when no whole id is in
// both the bytes read and the descriptor's length: a short read, an empty
// list, or a descriptor whose type is not "string". An odd length still
// yields the ids that fit.
bool firstLanguageId(const unsigned char *data, int returned, quint16 *langId);

// A zero-length packet follows a bulk OUT transfer that moved exactly one
// maximum-size packet or a multiple of 64 bytes (zero included).
bool needsZeroLengthPacket(int transferred, int maxPacketSize);

// The first bulk endpoint of the alternate setting, in descriptor order, with
// the wanted direction; null when there is none.
const libusb_endpoint_descriptor *bulkEndpoint(const libusb_interface_descriptor *alt, bool in);

} // namespace UsbRaw
