// Pure helpers of the HID transport: device-name parsing and formatting, the
// id-byte rule, serial-number descriptor decoding, the first language id of
// string descriptor 0, the zero-length-packet decision and the choice of the
// bulk endpoint.
#include "hid/hiddevicename.h"
#include "hid/hidproxy.h"
#include "hid/usbraw.h"

#include <QTest>
#include <QTextCodec>

#include <libusb.h>

class TestHidHelpers : public QObject
{
    Q_OBJECT

private slots:
    void parseName_data();
    void parseName();
    void formatName();
    void idByte_data();
    void idByte();
    void serialDescriptor_data();
    void serialDescriptor();
    void firstLanguageId_data();
    void firstLanguageId();
    void zeroLengthPacket_data();
    void zeroLengthPacket();
    void bulkEndpoint();
};

void TestHidHelpers::parseName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::addColumn<QString>("serial");

    QTest::newRow("lower case") << "0483:beef:x" << true << 0x0483 << 0xbeef << "x";
    QTest::newRow("upper case") << "0483:BEEF:x" << true << 0x0483 << 0xbeef << "x";
    QTest::newRow("mixed case") << "aBcD:0001:SN-1" << true << 0xabcd << 0x0001 << "SN-1";
    QTest::newRow("colons stay in the serial")
        << "0483:beef:12:34" << true << 0x0483 << 0xbeef << "12:34";
    QTest::newRow("S/N") << "0483:5750:S/N" << true << 0x0483 << 0x5750 << "S/N";
    QTest::newRow("line breaks stay in the serial") << "0483:beef:\nSN\r\n"
                                                    << true << 0x0483 << 0xbeef << "\nSN\r\n";
    QTest::newRow("three digits") << "483:beef:x" << false << 0 << 0 << "";
    QTest::newRow("five digits") << "00483:beef:x" << false << 0 << 0 << "";
    QTest::newRow("empty serial") << "0483:beef:" << false << 0 << 0 << "";
    QTest::newRow("no serial part") << "0483:beef" << false << 0 << 0 << "";
    QTest::newRow("not hexadecimal") << "0483:beeg:x" << false << 0 << 0 << "";
    QTest::newRow("leading text") << " 0483:beef:x" << false << 0 << 0 << "";
    QTest::newRow("empty") << "" << false << 0 << 0 << "";
}

void TestHidHelpers::parseName()
{
    QFETCH(QString, name);
    QFETCH(bool, ok);
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(QString, serial);

    HidDeviceName parsed;
    // The marker makes a failed parse that still writes to its output visible; with an empty
    // default, a cleared serial would go unnoticed.
    parsed.serial = QStringLiteral("untouched");
    QCOMPARE(HidDeviceName::parse(name, &parsed), ok);
    if (ok) {
        QCOMPARE(int(parsed.vendorId), vid);
        QCOMPARE(int(parsed.productId), pid);
        QCOMPARE(parsed.serial, serial);
    } else {
        QCOMPARE(parsed.serial, QStringLiteral("untouched"));
    }
}

void TestHidHelpers::formatName()
{
    QCOMPARE(HidDeviceName::format(0x483, 0xBEEF, QStringLiteral("AB:1")),
             QStringLiteral("0483:beef:AB:1"));
    // Ids are padded to four digits and the last colon stays even without a serial. parse refuses
    // that form, whereas the S/N form from listed() parses.
    QCOMPARE(HidDeviceName::format(0x1, 0x2, QString()), QStringLiteral("0001:0002:"));
    QCOMPARE(HidDeviceName::listed(0x483, 0x5750, QString()), QStringLiteral("0483:5750:S/N"));
    QCOMPARE(HidDeviceName::listed(0x483, 0x5750, QStringLiteral("X")),
             QStringLiteral("0483:5750:X"));
}

void TestHidHelpers::idByte_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("configured");
    // Expected id bytes. -1 in the report column means that no id byte is sent; a feature report
    // has no such case and uses 0 instead.
    QTest::addColumn<int>("report");
    QTest::addColumn<int>("feature");

    QTest::newRow("explicit") << 1 << -1 << 1 << 1;
    QTest::newRow("explicit 0") << 0 << 5 << 0 << 0;
    // Only the low 8 bits of an explicit id count: 0x1ff & 0xff is 0xff.
    QTest::newRow("explicit, low byte") << 0x1ff << -1 << 0xff << 0xff;
    QTest::newRow("-1, none configured") << -1 << -1 << -1 << 0;
    QTest::newRow("-1, configured") << -1 << 3 << 3 << 3;
    // -2 suppresses even a configured id, so the 3 is ignored: no byte for a report, 0 for a
    // feature.
    QTest::newRow("-2, configured") << -2 << 3 << -1 << 0;
    QTest::newRow("-5, configured") << -5 << 4 << 4 << 4;
}

void TestHidHelpers::idByte()
{
    QFETCH(int, id);
    QFETCH(int, configured);
    QFETCH(int, report);
    QFETCH(int, feature);
    QCOMPARE(HIDProxy::reportIdByte(id, configured), report);
    QCOMPARE(HIDProxy::featureIdByte(id, configured), feature);
}

namespace {
// Builds a well-formed descriptor with each unit's low byte first. The length byte counts the two
// header bytes too, so SIM0001 gives 2 + 2 * 7 = 16. As it is a single byte, the text must not
// exceed 126 units (254); 127 would wrap to 0.
QByteArray utf16Descriptor(const QString &text, quint8 type = LIBUSB_DT_STRING)
{
    QByteArray d;
    d.append(char(2 + 2 * text.size()));
    d.append(char(type));
    for (QChar c : text) {
        d.append(char(c.unicode() & 0xff));
        d.append(char(c.unicode() >> 8));
    }
    return d;
}
} // namespace

void TestHidHelpers::serialDescriptor_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("returned"); // -1: all of data
    QTest::addColumn<bool>("withCodec");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");

    const int ok = int(UsbRaw::DescriptorResult::Ok);
    const int lossy = int(UsbRaw::DescriptorResult::Lossy);
    const int wrong = int(UsbRaw::DescriptorResult::WrongType);
    // The literal is split because a hex escape takes every hex digit that follows, so the 7 would
    // otherwise become part of the escape.
    const QString cyr = QString::fromUtf8("\xD0\x96"
                                          "7"); // Zhe, '7'

    QTest::newRow("UTF-16") << utf16Descriptor(QStringLiteral("SIM0001")) << -1 << true << ok
                            << "SIM0001";
    // A first character beyond Latin-1 would make byte 3 non-zero.
    QTest::newRow("UTF-16 beyond Latin-1") << utf16Descriptor(QStringLiteral("a") + cyr) << -1
                                           << true << ok << QStringLiteral("a") + cyr;
    // Without a codec a unit above 0xFF becomes a question mark, so three characters stay three:
    // a, Zhe, 7 gives a?7.
    QTest::newRow("UTF-16 without codec: lossy")
        << utf16Descriptor(QStringLiteral("a") + cyr) << -1 << false << lossy << "a?7";
    QTest::newRow("lossy stops at a zero character")
        << utf16Descriptor(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")) << -1 << false
        << lossy << "ab";
    // Byte 3 is the letter B. In UTF-16LE it would be the high byte of the first unit, so a
    // non-zero value marks one byte per character. The length 7 is the header plus five
    // characters.
    QTest::newRow("8-bit text (byte 3 non-zero)")
        << QByteArray("\x07\x03"
                      "AB12\xE9",
                      7)
        << -1 << true << ok << QString::fromLatin1("AB12\xE9");
    QTest::newRow("8-bit text ignores the type byte") << QByteArray("\x06\x22"
                                                                    "ABCD",
                                                                    6)
                                                      << -1 << true << ok << "ABCD";
    // Here byte 3 is 0, the high byte of S, so the type byte does count, unlike in the row above.
    QTest::newRow("wrong type") << utf16Descriptor(QStringLiteral("SIM1"), 0x22) << -1 << true
                                << wrong << "";
    // The length byte is lowered from 10 to 6 while all 10 bytes are returned: 6 - 2 = 4 bytes, or
    // two units, remain. The next row reaches the same limit through the transfer length.
    QTest::newRow("length byte limits")
        << utf16Descriptor(QStringLiteral("ABCD")).replace(0, 1, "\x06") << -1 << true << ok
        << "AB";
    QTest::newRow("short read limits")
        << utf16Descriptor(QStringLiteral("ABCD")) << 6 << true << ok << "AB";
    // With fewer than 4 bytes there is no byte 3 to tell the encodings apart; the result is Ok
    // with empty text, not an error.
    QTest::newRow("below 4 bytes: empty") << QByteArray("\x02\x03", 2) << -1 << true << ok << "";
    QTest::newRow("3 bytes: empty")
        << utf16Descriptor(QStringLiteral("AB")) << 3 << true << ok << "";
    QTest::newRow("nothing returned")
        << utf16Descriptor(QStringLiteral("AB")) << 0 << true << ok << "";
}

void TestHidHelpers::serialDescriptor()
{
    QFETCH(QByteArray, data);
    QFETCH(int, returned);
    QFETCH(bool, withCodec);
    QFETCH(int, result);
    QFETCH(QString, text);

    QTextCodec *codec = withCodec ? QTextCodec::codecForName("UTF-16LE") : nullptr;
    // A missing codec would quietly send the row down the path without a codec, so the test stops
    // here instead.
    if (withCodec)
        QVERIFY(codec);
    // The rows that expect empty text also prove that old content is cleared, even when the type
    // is wrong.
    QString out = QStringLiteral("stale");
    const auto r
        = UsbRaw::decodeSerialDescriptor(reinterpret_cast<const unsigned char *>(data.constData()),
                                         returned < 0 ? data.size() : returned, codec, &out);
    QCOMPARE(int(r), result);
    QCOMPARE(out, text);
}

// Descriptor 0 lists the device's language ids; the serial number is asked
// in the first. Without a whole id to use, the caller falls back to 0.
void TestHidHelpers::firstLanguageId_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("returned"); // -1: all of data
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("langId");

    QTest::newRow("US English") << QByteArray("\x04\x03\x09\x04", 4) << -1 << true << 0x0409;
    QTest::newRow("two languages: the first")
        << QByteArray("\x06\x03\x07\x04\x09\x04", 6) << -1 << true << 0x0407;
    QTest::newRow("length beyond what was read")
        << QByteArray("\x08\x03\x1d\x04", 4) << -1 << true << 0x041d;
    QTest::newRow("odd length: the whole id counts")
        << QByteArray("\x05\x03\x09\x04\x00", 5) << -1 << true << 0x0409;
    QTest::newRow("odd length: no whole id")
        << QByteArray("\x03\x03\x09\x04", 4) << -1 << false << 0;
    QTest::newRow("empty list") << QByteArray("\x02\x03", 2) << -1 << false << 0;
    QTest::newRow("empty list, bytes after it")
        << QByteArray("\x02\x03\x09\x04", 4) << -1 << false << 0;
    QTest::newRow("wrong type") << QByteArray("\x04\x02\x09\x04", 4) << -1 << false << 0;
    QTest::newRow("short read") << QByteArray("\x04\x03\x09\x04", 4) << 3 << false << 0;
    QTest::newRow("nothing read") << QByteArray("\x04\x03\x09\x04", 4) << 0 << false << 0;
    QTest::newRow("failed transfer") << QByteArray("\x04\x03\x09\x04", 4) << -9 << false << 0;
}

void TestHidHelpers::firstLanguageId()
{
    QFETCH(QByteArray, data);
    QFETCH(int, returned);
    QFETCH(bool, found);
    QFETCH(int, langId);

    quint16 out = 0xFFFF;
    QCOMPARE(UsbRaw::firstLanguageId(reinterpret_cast<const unsigned char *>(data.constData()),
                                     returned == -1 ? data.size() : returned, &out),
             found);
    QCOMPARE(int(out), langId);
}

void TestHidHelpers::zeroLengthPacket_data()
{
    QTest::addColumn<int>("transferred");
    QTest::addColumn<int>("maxPacket");
    QTest::addColumn<bool>("zlp");

    // The rows are not a plain test for multiples of maxPacket: 64 on 512 is true and 24 on 8 is
    // false. They all fit a rule that is true for multiples of 64 and for a length equal to
    // maxPacket.
    QTest::newRow("512 on 64") << 512 << 64 << true;
    QTest::newRow("64 on 512") << 64 << 512 << true;
    QTest::newRow("512 on 512") << 512 << 512 << true;
    QTest::newRow("500 on 64") << 500 << 64 << false;
    QTest::newRow("500 on 512") << 500 << 512 << false;
    QTest::newRow("one packet of 8") << 8 << 8 << true;
    QTest::newRow("24 on 8") << 24 << 8 << false;
    QTest::newRow("0 bytes") << 0 << 64 << true;
    // A max packet of 0 must not end up as a divisor; 100 gives false and 128, twice 64, gives
    // true.
    QTest::newRow("no max packet, 100") << 100 << 0 << false;
    QTest::newRow("no max packet, 128") << 128 << 0 << true;
}

void TestHidHelpers::zeroLengthPacket()
{
    QFETCH(int, transferred);
    QFETCH(int, maxPacket);
    QFETCH(bool, zlp);
    QCOMPARE(UsbRaw::needsZeroLengthPacket(transferred, maxPacket), zlp);
}

void TestHidHelpers::bulkEndpoint()
{
    // Bit 7 of the address is the direction. In each direction an interrupt endpoint comes before
    // the bulk one, so a search by direction alone would return the wrong entry.
    libusb_endpoint_descriptor eps[4] = {};
    eps[0].bEndpointAddress = 0x81; // interrupt IN
    eps[0].bmAttributes = LIBUSB_TRANSFER_TYPE_INTERRUPT;
    eps[1].bEndpointAddress = 0x82; // bulk IN
    eps[1].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    eps[2].bEndpointAddress = 0x01; // interrupt OUT
    eps[2].bmAttributes = LIBUSB_TRANSFER_TYPE_INTERRUPT;
    eps[3].bEndpointAddress = 0x03; // bulk OUT
    eps[3].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    libusb_interface_descriptor alt = {};
    alt.bNumEndpoints = 4;
    alt.endpoint = eps;

    // Pointers are compared, so the result must point into the caller's array and not at a copy.
    QCOMPARE(UsbRaw::bulkEndpoint(&alt, true), &eps[1]);
    QCOMPARE(UsbRaw::bulkEndpoint(&alt, false), &eps[3]);
    // eps[3] is still in memory, but the count now leaves it out, so the search must stop at
    // bNumEndpoints.
    alt.bNumEndpoints = 3;
    QCOMPARE(UsbRaw::bulkEndpoint(&alt, false), nullptr);
    alt.bNumEndpoints = 0;
    QCOMPARE(UsbRaw::bulkEndpoint(&alt, true), nullptr);
    QCOMPARE(UsbRaw::bulkEndpoint(nullptr, true), nullptr);
}

QTEST_GUILESS_MAIN(TestHidHelpers)
#include "tst_hidhelpers.moc"
