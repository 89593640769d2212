// libFuzzer target for the HID device name (VVVV:PPPP:serial). Any text is
// parsed: an accepted name formats back to itself (hex digits in lower case),
// a refused one leaves the output alone. The same bytes also give ids and a
// serial whose formatted name must parse back to them, and the listed name of
// a device without serial must select it ("S/N").
#include "hid/hiddevicename.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const QString name = QString::fromUtf8(bytes);

    HidDeviceName parsed;
    parsed.vendorId = 0xBEEF;
    parsed.productId = 0xCAFE;
    parsed.serial = QStringLiteral("untouched");
    if (HidDeviceName::parse(name, &parsed)) {
        check(!parsed.serial.isEmpty());
        check(name.size() == 10 + parsed.serial.size());
        const QString again
            = HidDeviceName::format(parsed.vendorId, parsed.productId, parsed.serial);
        check(again.left(10).compare(name.left(10), Qt::CaseInsensitive) == 0);
        check(again.mid(10) == name.mid(10));
        check(HidDeviceName::parse(name, nullptr));
    } else {
        check(parsed.vendorId == 0xBEEF && parsed.productId == 0xCAFE
              && parsed.serial == QLatin1String("untouched"));
        check(!HidDeviceName::parse(name, nullptr));
    }

    // Round trip: ids from the first four bytes, the serial from the rest.
    if (size >= 4) {
        const auto vid = quint16(data[0] | data[1] << 8);
        const auto pid = quint16(data[2] | data[3] << 8);
        const QString serial = QString::fromUtf8(bytes.mid(4));
        HidDeviceName back;
        const QString formatted = HidDeviceName::format(vid, pid, serial);
        if (serial.isEmpty()) {
            check(!HidDeviceName::parse(formatted, &back));
        } else {
            check(HidDeviceName::parse(formatted, &back));
            check(back.vendorId == vid && back.productId == pid && back.serial == serial);
        }
        const QString listed = HidDeviceName::listed(vid, pid, serial);
        check(HidDeviceName::parse(listed, &back));
        check(back.vendorId == vid && back.productId == pid);
        check(back.serial == (serial.isEmpty() ? QString(HidDeviceName::NoSerial) : serial));
    }
    return 0;
}
