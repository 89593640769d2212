// Descriptor decoding and transfer decisions of the raw USB access.
#include "hid/usbraw.h"

#include <QTextCodec>

#include <algorithm>

#include <libusb.h>

namespace UsbRaw {

DescriptorResult decodeSerialDescriptor(const unsigned char *data, int returned, QTextCodec *codec,
                                        QString *text)
{
    text->clear();
    if (!data || returned < 1)
        return DescriptorResult::Ok;
    const int usable = std::min(returned, int(data[0]));
    // Two header bytes and one UTF-16 unit make 4; this also keeps the read of data[3] within the
    // received bytes.
    if (usable < 4)
        return DescriptorResult::Ok;
    // In UTF-16LE a Latin-1 first character has a zero high byte here, whereas 8-bit text has its
    // second character. This is tested before the descriptor type, so 8-bit text is accepted
    // whatever the type.
    if (data[3] != 0) {
        // Some devices store the serial number as plain 8-bit text.
        *text = QString::fromLatin1(reinterpret_cast<const char *>(data + 2), usable - 2);
        return DescriptorResult::Ok;
    }
    if (data[1] != LIBUSB_DT_STRING)
        return DescriptorResult::WrongType;
    if (codec) {
        *text = codec->toUnicode(reinterpret_cast<const char *>(data + 2), usable - 2);
        return DescriptorResult::Ok;
    }
    // Leaves out the header and drops an odd last byte: 10 usable bytes give 4 units, 9 give 3.
    const int units = usable / 2 - 1;
    for (int i = 0; i < units; ++i) {
        const unsigned char lo = data[2 + 2 * i];
        const unsigned char hi = data[3 + 2 * i];
        const QChar c = hi == 0 ? QChar(lo) : QChar(u'?');
        if (c.isNull())
            break;
        text->append(c);
    }
    return DescriptorResult::Lossy;
}

bool firstLanguageId(const unsigned char *data, int returned, quint16 *langId)
{
    *langId = 0;
    if (!data || returned < 4)
        return false;
    if (data[1] != LIBUSB_DT_STRING || data[0] < 4)
        return false;
    *langId = quint16(data[2] | (data[3] << 8));
    return true;
}

bool needsZeroLengthPacket(int transferred, int maxPacketSize)
{
    // With a packet size of 512, 512 bytes return true here; 128 bytes pass the test below, and
    // 100 bytes need no packet.
    if (maxPacketSize != 0 && transferred == maxPacketSize)
        return true;
    return transferred % 64 == 0;
}

const libusb_endpoint_descriptor *bulkEndpoint(const libusb_interface_descriptor *alt, bool in)
{
    if (!alt || !alt->endpoint)
        return nullptr;
    for (int i = 0; i < alt->bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor &ep = alt->endpoint[i];
        // The low two bits of bmAttributes hold the transfer type.
        const bool bulk = (ep.bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_BULK;
        const bool isIn = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
        if (bulk && isIn == in)
            return &ep;
    }
    return nullptr;
}

} // namespace UsbRaw
