// The pure parts of the DFU protocol: status decoding and the HID reduction of
// spaceAvailable, device error texts, progress rounding, message builders and
// the info/identify text decoders.
#include <QtTest>

#include "dfu/engine/dfuprotocol.h"

// Each slot feeds fixed bytes or numbers to one or two functions of the dfu headers and compares
// the result, with no device, channel or event loop involved. A slot with a _data partner runs
// once per row of that table and fetches its columns by name, so a column's name and type must
// agree in both. The three slots without a table walk through a sequence or a range of values
// themselves. The slots share no state, so each can be run alone. DfuCommand is declared as a
// metatype because two tables carry it as a column, which QTest stores in a QVariant.
Q_DECLARE_METATYPE(DfuCommand)

class TestDfuProtocol : public QObject
{
    Q_OBJECT

private slots:
    void decodeStatus_data();
    void decodeStatus();
    void decodeStatusLeavesRecordOnShortInput();
    void reduceSpace_data();
    void reduceSpace();
    void errorString_data();
    void errorString();
    void percent_data();
    void percent();
    void percentMatchesFloatingPoint();
    void hidCommand_data();
    void hidCommand();
    void uartCommand_data();
    void uartCommand();
    void hidDataKeepsTail();
    void uartData_data();
    void uartData();
    void infoTexts_data();
    void infoTexts();
    void uartStatusWait_data();
    void uartStatusWait();
};

// The rows pin the record layout: byte 0 holds the flags, byte 1 the error, then three 32-bit
// little-endian values at offsets 2, 6 and 10 for write offset, space and hardware id. That makes
// 14 bytes, the shortest input that decodes.
void TestDfuProtocol::decodeStatus_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("error");
    QTest::addColumn<quint32>("offset");
    QTest::addColumn<quint32>("space");
    QTest::addColumn<quint32>("hwid");

    QTest::newRow("zeros") << QByteArray(14, '\0') << 0 << 0 << 0u << 0u << 0u;
    // Every field has a different value here, so swapped fields or a wrong byte order show up. For
    // example 78 56 34 12 at offset 2 must read as 0x12345678, and 00 00 01 08 at offset 6 as
    // 0x08010000.
    QTest::newRow("little-endian fields") << QByteArray::fromHex("1307"
                                                                 "78563412"
                                                                 "00000108"
                                                                 "efbeadde")
                                          << 0x13 << 7 << 0x12345678u << 0x08010000u << 0xDEADBEEFu;
    // Bytes past the fourteenth are ignored.
    QTest::newRow("20 bytes") << QByteArray::fromHex("0200"
                                                     "38000000"
                                                     "00000100"
                                                     "01000000"
                                                     "ffffffffffff")
                              << 2 << 0 << 56u << 0x10000u << 1u;
    // Shows that no field is sign-extended: a flag byte of 0xFF has to arrive as 255 and not as
    // -1.
    QTest::newRow("all ones") << QByteArray(14, '\xff') << 0xFF << 0xFF << 0xFFFFFFFFu
                              << 0xFFFFFFFFu << 0xFFFFFFFFu;
}

void TestDfuProtocol::decodeStatus()
{
    QFETCH(QByteArray, bytes);
    DFUStatus st;
    QVERIFY(dfu::decode_status(bytes, st));
    QTEST(int(st.stateFlags), "flags");
    QTEST(int(st.errorCode), "error");
    QTEST(st.writeOffset, "offset");
    // decode_status itself never reduces: that is the HID reader's business.
    QTEST(st.spaceAvailable, "space");
    QTEST(st.hardwareId, "hwid");
}

// The record gets known values first, because a refusal must leave it as it was. Thirteen bytes of
// 0x11 are one short of a status; a decoder that stored fields before checking the length would
// turn the flags from 0x55 into 0x11.
void TestDfuProtocol::decodeStatusLeavesRecordOnShortInput()
{
    DFUStatus st;
    st.stateFlags = 0x55;
    st.hardwareId = 42;
    QVERIFY(!dfu::decode_status(QByteArray(13, '\x11'), st));
    QCOMPARE(int(st.stateFlags), 0x55);
    QCOMPARE(st.hardwareId, 42u);
    QVERIFY(!dfu::decode_status(QByteArray(), st));
}

// The base 0x08000000 is subtracted only from values strictly greater than it. The base itself
// therefore stays 0x08000000 while base + 1 becomes 1, and 0x08010000 becomes 0x10000. Values
// below the base pass through unchanged.
void TestDfuProtocol::reduceSpace_data()
{
    QTest::addColumn<quint32>("raw");
    QTest::addColumn<quint32>("reduced");
    QTest::newRow("base itself") << 0x08000000u << 0x08000000u;
    QTest::newRow("base + 1") << 0x08000001u << 1u;
    QTest::newRow("below base") << 0x00010000u << 0x00010000u;
    QTest::newRow("base - 1") << 0x07FFFFFFu << 0x07FFFFFFu;
    QTest::newRow("base + 64K") << 0x08010000u << 0x10000u;
    QTest::newRow("max") << 0xFFFFFFFFu << 0xF7FFFFFFu;
    QTest::newRow("zero") << 0u << 0u;
}

void TestDfuProtocol::reduceSpace()
{
    QFETCH(quint32, raw);
    QTEST(dfu::reduce_space(raw), "reduced");
}

void TestDfuProtocol::errorString_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // The position in this array is the error code, so the order matters and the loop bound below
    // has to follow the number of entries. Code 9 is the first one without a text of its own.
    const char *texts[] = { "no error",
                            "flash operation",
                            "busy",
                            "invalid address",
                            "alignment error",
                            "write to non-erased area",
                            "read/write protected",
                            "crc error",
                            "overrun" };
    for (int i = 0; i < 9; ++i)
        QTest::addRow("%d", i) << i << QString::fromLatin1(texts[i]);
    QTest::newRow("9") << 9 << QStringLiteral("unknown error");
    QTest::newRow("16") << 16 << QStringLiteral("unknown error");
    QTest::newRow("255") << 255 << QStringLiteral("unknown error");
}

void TestDfuProtocol::errorString()
{
    QFETCH(int, code);
    QTEST(dfu_error_string(uint8_t(code)), "text");
}

// Results are rounded half up to whole percent: 1/8 is 12.5 and gives 13, 1/200 is exactly 0.5 and
// gives 1, while 1/201 is just under a half and gives 0.
void TestDfuProtocol::percent_data()
{
    QTest::addColumn<quint64>("done");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<int>("expected");
    QTest::newRow("1/57 -> 2") << quint64(1) << quint64(57) << 2;
    QTest::newRow("1/249 -> 0") << quint64(1) << quint64(249) << 0;
    QTest::newRow("56/200 -> 28") << quint64(56) << quint64(200) << 28;
    QTest::newRow("144/200 -> 72") << quint64(144) << quint64(200) << 72;
    QTest::newRow("half up 1/8 -> 13") << quint64(1) << quint64(8) << 13;
    QTest::newRow("half up 1/200 -> 1") << quint64(1) << quint64(200) << 1;
    QTest::newRow("below half 1/201 -> 0") << quint64(1) << quint64(201) << 0;
    QTest::newRow("488/1000 -> 49") << quint64(488) << quint64(1000) << 49;
    QTest::newRow("744/1000 -> 74") << quint64(744) << quint64(1000) << 74;
    QTest::newRow("752/1000 -> 75") << quint64(752) << quint64(1000) << 75;
    QTest::newRow("4488/5000 -> 90") << quint64(4488) << quint64(5000) << 90;
    QTest::newRow("all") << quint64(4096) << quint64(4096) << 100;
    // An empty total counts as complete, so percent must handle it before it divides.
    QTest::newRow("zero total") << quint64(0) << quint64(0) << 100;
    QTest::newRow("4 GiB image") << quint64(0xFFFFFFFFu) << quint64(0xFFFFFFFFu) << 100;
    // 0x80000000 * 100 does not fit in 32 bits. A product taken in 32 bits would wrap and miss the
    // expected 50.
    QTest::newRow("no overflow") << quint64(0x80000000u) << quint64(0xFFFFFFFFu) << 50;
}

void TestDfuProtocol::percent()
{
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    QTEST(dfu::percent(done, total), "expected");
}

// Tries each pair with a total from 1 to 600 and done from 0 up to the total, about 181000 in all.
// The formula is the one expectedProgress in runharness.h uses, so this agreement is what lets
// that helper predict the values of a run.
void TestDfuProtocol::percentMatchesFloatingPoint()
{
    // The integer form must agree with floor(x * 100 / n + 0.5) in double.
    for (quint64 total = 1; total <= 600; ++total) {
        for (quint64 done = 0; done <= total; ++done) {
            const int fp = int(std::floor(double(done) * 100.0 / double(total) + 0.5));
            if (dfu::percent(done, total) != fp)
                QFAIL(qPrintable(QStringLiteral("%1/%2").arg(done).arg(total)));
        }
    }
}

// A HID command is always five bytes: the command code, then the parameter as 32-bit
// little-endian. 56 is 0x38 and gives 01 38 00 00 00. Commands called with parameter 0 still carry
// the four zero bytes.
void TestDfuProtocol::hidCommand_data()
{
    QTest::addColumn<DfuCommand>("cmd");
    QTest::addColumn<quint32>("param");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("SetAddress 56")
        << DfuCommand::SetAddress << 56u << QByteArray::fromHex("0138000000");
    QTest::newRow("SetAddress 0") << DfuCommand::SetAddress << 0u
                                  << QByteArray::fromHex("0100000000");
    QTest::newRow("Erase 0x12345678")
        << DfuCommand::Erase << 0x12345678u << QByteArray::fromHex("0278563412");
    QTest::newRow("SwitchToSystemDfu")
        << DfuCommand::SwitchToSystemDfu << 0u << QByteArray::fromHex("0300000000");
    QTest::newRow("RestartBootloader")
        << DfuCommand::RestartBootloader << 0u << QByteArray::fromHex("0400000000");
    QTest::newRow("LaunchFirmware")
        << DfuCommand::LaunchFirmware << 0u << QByteArray::fromHex("0500000000");
    QTest::newRow("EraseStorage") << DfuCommand::EraseStorage << 0u
                                  << QByteArray::fromHex("1000000000");
}

void TestDfuProtocol::hidCommand()
{
    QFETCH(DfuCommand, cmd);
    QFETCH(quint32, param);
    QTEST(dfu::hid_command(cmd, param), "bytes");
}

// Over UART the payload starts with the kind byte 0x01, followed by the command code. SetAddress
// 248 adds f8 00 00 00 and is six bytes long; the other commands end after two.
void TestDfuProtocol::uartCommand_data()
{
    QTest::addColumn<DfuCommand>("cmd");
    QTest::addColumn<quint32>("param");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("SetAddress 248")
        << DfuCommand::SetAddress << 248u << QByteArray::fromHex("0101f8000000");
    QTest::newRow("SetAddress 0x01020304")
        << DfuCommand::SetAddress << 0x01020304u << QByteArray::fromHex("010104030201");
    // Only SetAddress carries its parameter over UART.
    QTest::newRow("Erase drops the length")
        << DfuCommand::Erase << 4096u << QByteArray::fromHex("0102");
    QTest::newRow("EraseStorage") << DfuCommand::EraseStorage << 0u << QByteArray::fromHex("0110");
    QTest::newRow("LaunchFirmware")
        << DfuCommand::LaunchFirmware << 0u << QByteArray::fromHex("0105");
    QTest::newRow("RestartBootloader")
        << DfuCommand::RestartBootloader << 0u << QByteArray::fromHex("0104");
    QTest::newRow("SwitchToSystemDfu")
        << DfuCommand::SwitchToSystemDfu << 0u << QByteArray::fromHex("0103");
}

void TestDfuProtocol::uartCommand()
{
    QFETCH(DfuCommand, cmd);
    QFETCH(quint32, param);
    QTEST(dfu::uart_command(cmd, param), "payload");
}

// The three fills work on the same body one after another, and the second check depends on what
// the first left behind. The body has 63 bytes: seven that stay zero, then room for 56 bytes of
// data.
void TestDfuProtocol::hidDataKeepsTail()
{
    QByteArray body = dfu::hid_data_body();
    QCOMPARE(body, QByteArray(63, '\0'));

    const QByteArray full(56, 'A');
    dfu::hid_fill_data(body, full.constData(), full.size());
    QCOMPARE(body.left(7), QByteArray(7, '\0'));
    QCOMPARE(body.mid(7), full);

    // A short block overwrites only its own bytes: the rest is the previous
    // block's, as the report path sends whole bodies.
    const QByteArray part("xyz");
    dfu::hid_fill_data(body, part.constData(), part.size());
    QCOMPARE(body.size(), 63);
    QCOMPARE(body.left(7), QByteArray(7, '\0'));
    QCOMPARE(body.mid(7, 3), part);
    // Seven zero bytes and the three of "xyz" leave 63 - 10 = 53 bytes, which still hold the first
    // block's 'A'.
    QCOMPARE(body.mid(10), QByteArray(53, 'A'));

    // More than a block never writes past the body.
    const QByteArray big(100, 'B');
    // Of the 100 bytes only the first 56 are taken, and the body keeps its size of 63.
    dfu::hid_fill_data(body, big.constData(), big.size());
    QCOMPARE(body.size(), 63);
    QCOMPARE(body.mid(7), QByteArray(56, 'B'));
}

// The size column counts the kind byte too: n data bytes make n + 1, and 300 bytes are cut to 248
// and make 249. With no data the kind byte still remains.
void TestDfuProtocol::uartData_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("size");
    QTest::newRow("1 byte") << 1 << 2;
    QTest::newRow("248 bytes") << 248 << 249;
    QTest::newRow("capped at 248") << 300 << 249;
    QTest::newRow("nothing") << 0 << 1;
}

void TestDfuProtocol::uartData()
{
    QFETCH(int, n);
    QByteArray src(n, '\0');
    // Counting up gives neighbouring bytes different values, so a copy shifted by one fails. The
    // values wrap after 255, which does not matter because at most 248 bytes are compared.
    for (int i = 0; i < n; ++i)
        src[i] = char(i);
    // The buffer starts with old text longer than the one-byte and the empty result, so a fill
    // that forgot to shrink it would fail the size check.
    QByteArray payload("stale stale stale stale");
    dfu::uart_fill_data(payload, src.constData(), n);
    QTEST(int(payload.size()), "size");
    QCOMPARE(payload.at(0), '\x02');
    QCOMPARE(payload.mid(1), src.left(payload.size() - 1));
}

// Both decoders stop at the first zero byte. They differ in two ways: the UART one skips the kind
// byte 0x04 in front, and only the HID one stops after 32 bytes.
void TestDfuProtocol::infoTexts_data()
{
    QTest::addColumn<QByteArray>("hidReply");
    QTest::addColumn<QString>("hidText");
    QTest::addColumn<QByteArray>("uartPayload");
    QTest::addColumn<QString>("uartText");

    // The lengths are given because the text contains a zero byte, at which a plain C string would
    // end. The literal is split after \x04 since a, b and c are hex digits and would otherwise
    // become part of the escape.
    QTest::newRow("zero as fourth byte") << QByteArray("abc\0garbage", 11) << QStringLiteral("abc")
                                         << QByteArray("\x04"
                                                       "abc\0garbage",
                                                       12)
                                         << QStringLiteral("abc");
    QTest::newRow("32 bytes, no zero")
        << QByteArray(32, 'Q') << QString(32, QLatin1Char('Q'))
        << (QByteArray(1, '\x04') + QByteArray(32, 'Q')) << QString(32, QLatin1Char('Q'));
    QTest::newRow("HID text cut at 32")
        << QByteArray(40, 'W') << QString(32, QLatin1Char('W'))
        << (QByteArray(1, '\x04') + QByteArray(40, 'W')) << QString(40, QLatin1Char('W'));
    // Byte 0xE9 must become U+00E9, which it does as Latin-1 but not as UTF-8. The length of 12
    // takes in the literal's own closing zero, so both texts end at a zero byte.
    QTest::newRow("latin-1 and suffix")
        << QByteArray("WDG v1 \xe9 S\0", 12) << QStringLiteral("WDG v1 \u00e9 S")
        << QByteArray("\x04WDG v1 \xe9 S", 12) << QStringLiteral("WDG v1 \u00e9 S");
    QTest::newRow("empty") << QByteArray() << QString() << QByteArray("\x04", 1) << QString();
}

void TestDfuProtocol::infoTexts()
{
    QFETCH(QByteArray, hidReply);
    QFETCH(QByteArray, uartPayload);
    QTEST(dfu::hid_info_text(hidReply), "hidText");
    QTEST(dfu::uart_info_text(uartPayload), "uartText");
    // The identify name starts at byte 0 (no kind byte is skipped).
    QCOMPARE(dfu::identify_name(QByteArray("IO-8 DFU\0\0\0", 11)), QStringLiteral("IO-8 DFU"));
}

// The expected waits equal 4000000 / baud in whole milliseconds with the fraction dropped: 115200
// gives 34.7 and so 34, and 9600 gives 416.7 and so 416. Rounding to nearest would break both
// rows.
void TestDfuProtocol::uartStatusWait_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("ms");
    QTest::newRow("115200") << 115200 << 34;
    QTest::newRow("57600") << 57600 << 69;
    QTest::newRow("9600") << 9600 << 416;
    QTest::newRow("921600") << 921600 << 4;
}

void TestDfuProtocol::uartStatusWait()
{
    QFETCH(int, baud);
    QTEST(dfu::timing::uartStatusWait(baud), "ms");
}

QTEST_GUILESS_MAIN(TestDfuProtocol)
#include "tst_dfuprotocol.moc"
