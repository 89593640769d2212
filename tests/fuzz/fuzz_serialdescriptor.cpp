// libFuzzer target for the USB serial-number string descriptor decoder, which
// reads what a device answers to GET_DESCRIPTOR. The first input byte picks how
// many bytes the transfer returned and whether a UTF-16 codec is at hand; the
// rest is the descriptor. Besides memory errors it checks that the text never
// runs past the usable length, that 8-bit text is the bytes as Latin-1, that
// the lossy decoding yields Latin-1 only, and that a descriptor encoded from
// any text decodes back to that text.
#include "hid/usbraw.h"

#include <QByteArray>
#include <QString>
#include <QTextCodec>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"

namespace {

constexpr unsigned char StringDescriptor = 3;

bool latin1Only(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
}

// A string descriptor as a device stores it: length, type 3, UTF-16LE units.
QByteArray encode(const QString &text)
{
    QByteArray d;
    d.append(char(2 + 2 * text.size()));
    d.append(char(StringDescriptor));
    for (const QChar c : text) {
        d.append(char(c.unicode() & 0xFF));
        d.append(char(c.unicode() >> 8));
    }
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static QTextCodec *const utf16 = QTextCodec::codecForName("UTF-16LE");
    check(utf16 != nullptr);

    const unsigned char *desc = data + 1;
    const int available = int(size - 1);
    // Bit 7 chooses the codec; the other bits shorten what was "returned".
    QTextCodec *codec = (data[0] & 0x80) ? nullptr : utf16;
    const int returned = std::max(0, available - (data[0] & 0x7F));
    const int usable = returned < 1 ? 0 : std::min(returned, int(desc[0]));

    QString text = QStringLiteral("stale");
    UsbRaw::DescriptorResult r
        = UsbRaw::decodeSerialDescriptor(available ? desc : nullptr, returned, codec, &text);
    check(text.size() <= std::max(0, usable - 2));
    if (usable < 4) {
        check(r == UsbRaw::DescriptorResult::Ok && text.isEmpty());
    } else if (desc[3] != 0) {
        check(r == UsbRaw::DescriptorResult::Ok);
        check(text == QString::fromLatin1(reinterpret_cast<const char *>(desc + 2), usable - 2));
    } else if (desc[1] != StringDescriptor) {
        check(r == UsbRaw::DescriptorResult::WrongType && text.isEmpty());
    } else if (codec) {
        check(r == UsbRaw::DescriptorResult::Ok);
    } else {
        check(r == UsbRaw::DescriptorResult::Lossy);
        check(latin1Only(text) && !text.contains(QChar(0)));
    }

    // Round trip: the bytes as text (at most 126 units fit a descriptor).
    QString serial = QString::fromUtf8(reinterpret_cast<const char *>(desc), available).left(126);
    // Never half a surrogate pair: the cut above may split one.
    if (!serial.isEmpty() && serial.at(serial.size() - 1).isHighSurrogate())
        serial.chop(1);
    if (serial.isEmpty())
        return 0;
    const QByteArray encoded = encode(serial);
    const auto *bytes = reinterpret_cast<const unsigned char *>(encoded.constData());
    QString back;
    r = UsbRaw::decodeSerialDescriptor(bytes, encoded.size(), utf16, &back);
    if (serial.at(0).unicode() > 0xFF) {
        // A first unit with a non-zero high byte is how 8-bit text is told
        // apart: such a serial is read as Latin-1 bytes.
        check(back.size() == encoded.size() - 2);
    } else {
        check(back == serial);
    }
    // Without a codec, what is not Latin-1 becomes '?' and a NUL ends the text.
    r = UsbRaw::decodeSerialDescriptor(bytes, encoded.size(), nullptr, &back);
    if (serial.at(0).unicode() <= 0xFF) {
        QString expected;
        for (const QChar c : serial) {
            if (c.isNull())
                break;
            expected.append(c.unicode() <= 0xFF ? c : QChar(u'?'));
        }
        check(back == expected);
    }
    return 0;
}
