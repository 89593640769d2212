// libFuzzer target for what a bootloader answers: the status record over HID
// (read through the real getStatus from a scripted channel) and over UART, the
// info text of both paths and the identify name. Besides memory errors it
// checks that a status is taken exactly when the reply has its length, that it
// is then the little-endian fields of the reply (the HID space without the
// flash window base), that a refused reply leaves the status untouched, and
// that every text is the reply's Latin-1 bytes up to the first zero, within
// the bytes the path allows.
#include "dfu/engine/dfuprotocol.h"
#include "hid/hidproxy.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"

namespace {

// A HID channel whose every feature report answers with the fuzzer's bytes.
class ScriptedProxy : public HIDProxy
{
public:
    QByteArray reply;
    int asked = 0;

    QStringList availableHidDevices(int, int, const QString &) override { return {}; }
    QStringList availableHidDevices(const QString &, const QString &) override { return {}; }
    QString device() const override { return {}; }
    bool setDevice(const QString &) override { return false; }
    UsbClassTriple deviceClass() override { return {}; }
    int interfaceCount() override { return 0; }
    UsbClassTriple interfaceClass(int) override { return {}; }
    int endpointCount(int) override { return 0; }
    bool isOpen() const override { return true; }
    bool hasPermission() const override { return true; }
    void close() override { }
    int getQuirks() const override { return 0; }
    void setQuirks(int) override { }
    bool getFeature(int, QByteArray &out, int id) override
    {
        ++asked;
        check(id == dfu::KindStatus);
        out = reply;
        return true;
    }
    bool rawSend(int, const QByteArray &, int) override { return false; }
    QByteArray rawReceive(int, int, int, bool *ok) override
    {
        if (ok)
            *ok = false;
        return {};
    }

protected:
    int periodic() override { return -1; }
    bool writeReport(int) override { return false; }
    bool writeFeature(const unsigned char *, int) override { return false; }
};

uint32_t le32(const QByteArray &b, int at)
{
    const auto *u = reinterpret_cast<const unsigned char *>(b.constData() + at);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

bool sameStatus(const DFUStatus &a, const DFUStatus &b)
{
    return a.stateFlags == b.stateFlags && a.errorCode == b.errorCode
        && a.writeOffset == b.writeOffset && a.spaceAvailable == b.spaceAvailable
        && a.hardwareId == b.hardwareId;
}

// The status the 14 bytes from `at` hold, before any reduction.
DFUStatus fieldsAt(const QByteArray &b, int at)
{
    DFUStatus st;
    st.stateFlags = uint8_t(b[at]);
    st.errorCode = uint8_t(b[at + 1]);
    st.writeOffset = le32(b, at + 2);
    st.spaceAvailable = le32(b, at + 6);
    st.hardwareId = le32(b, at + 10);
    return st;
}

DFUStatus sentinel()
{
    DFUStatus st;
    st.stateFlags = 0xA5;
    st.errorCode = 0x5A;
    st.writeOffset = 0x01020304;
    st.spaceAvailable = 0x05060708;
    st.hardwareId = 0x090A0B0C;
    return st;
}

// text is bytes[from..] as Latin-1 up to the first zero, reading at most
// `limit` bytes.
void checkText(const QString &text, const QByteArray &bytes, int from, int limit)
{
    check(text.size() <= limit);
    check(!text.contains(QChar(0)));
    check(text == QString::fromLatin1(bytes.mid(from, text.size())));
    if (text.size() < limit)
        check(bytes.at(from + text.size()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    // HID status: at least 14 bytes; the space loses the flash window base.
    ScriptedProxy proxy;
    proxy.reply = bytes;
    DFUStatus st = sentinel();
    const bool hidOk = getStatus(&proxy, st);
    check(proxy.asked == 1);
    check(hidOk == (bytes.size() >= dfu::StatusSize));
    if (hidOk) {
        DFUStatus expected = fieldsAt(bytes, 0);
        const uint32_t raw = expected.spaceAvailable;
        expected.spaceAvailable = raw > dfu::FlashWindowBase ? raw - dfu::FlashWindowBase : raw;
        check(sameStatus(st, expected));
        check(st.spaceAvailable <= raw);
        check(!dfu_error_string(st.errorCode).isEmpty());
        check((dfu_error_string(st.errorCode) == QLatin1String("unknown error"))
              == (st.errorCode > 8));
    } else {
        check(sameStatus(st, sentinel()));
    }

    // UART status: a payload of exactly 15 bytes, the status from byte 1,
    // the space as the device gave it.
    st = sentinel();
    const bool uartOk = dfu::decode_uart_status(bytes, st);
    check(uartOk == (bytes.size() == dfu::UartStatusReplySize));
    check(sameStatus(st, uartOk ? fieldsAt(bytes, 1) : sentinel()));

    // Texts: HID info (report 4, at most 32 bytes), UART info (from byte 1),
    // identify name (from byte 0).
    checkText(dfu::hid_info_text(bytes), bytes, 0, qMin(int(size), dfu::HidInfoSize));
    const QString uartInfo = dfu::uart_info_text(bytes);
    if (size < 2)
        check(uartInfo.isEmpty());
    else
        checkText(uartInfo, bytes, 1, int(size) - 1);
    checkText(dfu::identify_name(bytes), bytes, 0, int(size));
    return 0;
}
