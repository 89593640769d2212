// Frame encoding and the receive parser of the UART channel, without a port.
#include <QtTest>

#include "serial/uartframe.h"

namespace {

// Checks both directions of the UART framing against literal bytes: encode() builds a frame, and
// UARTFrameParser turns received chunks back into messages. The expected bytes show the layout:
// start byte 7e, payload length, address, payload, then the low byte of the sum of everything
// before it. The table-driven tests feed a parser piece by piece and check the messages from each
// piece and the bytes it still holds. The last two tests compare whole and bytewise feeding of one
// stream and push 2000 frames through one call.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

UARTMessage msg(uint8_t address, const QByteArray &payload)
{
    UARTMessage m;
    m.address = address;
    m.payload = payload;
    return m;
}

} // namespace

// Test table cells are stored by metatype, so the list type of the chunks column has to be known
// to that system before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(QList<QByteArray>)

class TestUartFrame : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void encodeRefusesLongPayload();
    void parse_data();
    void parse();
    void parseByteByByte();
    void parseManyFrames();
};

void TestUartFrame::encode_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");

    // The last byte is the sum: 7e + 01 + 05 + 06 = 8a.
    QTest::newRow("identify to 5") << 5 << hex("06") << hex("7e0105068a");
    QTest::newRow("empty to broadcast") << 255 << QByteArray() << hex("7e00ff7d");
    QTest::newRow("start byte inside, not escaped") << 0x7E << hex("7e7e") << hex("7e027e7e7efa");
    // 7e + 02 + ff + ff + ff = 37d, of which only the low byte 7d is sent.
    QTest::newRow("sum wraps") << 0xFF << hex("ffff") << hex("7e02ffffff7d");
}

void TestUartFrame::encode()
{
    QFETCH(int, address);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    // Both sides are compared as hex so that a mismatch prints readable bytes.
    QCOMPARE(uartframe::encode(static_cast<uint8_t>(address), payload).toHex(), frame.toHex());
}

void TestUartFrame::encodeRefusesLongPayload()
{
    // The length travels in one byte, so 255 is the largest payload: 3 header bytes + 255 + 1
    // checksum = 259.
    const QByteArray longest(255, '\x55');
    const QByteArray frame = uartframe::encode(1, longest);
    QCOMPARE(frame.size(), 259);
    QCOMPARE(static_cast<uint8_t>(frame[1]), uint8_t(255));
    QCOMPARE(frame.mid(3, 255), longest);

    // 256 does not fit the length byte; the refusal shows as an empty array, not as a truncated
    // frame.
    QVERIFY(uartframe::encode(1, QByteArray(256, '\x55')).isEmpty());
}

void TestUartFrame::parse_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    // Messages completed by each chunk, in order; the last column is what the
    // parser still holds at the end.
    QTest::addColumn<QList<int>>("perChunk");
    QTest::addColumn<QList<UARTMessage>>("messages");
    QTest::addColumn<QByteArray>("rest");

    const QByteArray a = hex("7e0105068a"); // (5, 06)
    const QByteArray b = hex("7e00ff7d"); // (255, empty)
    const UARTMessage ma = msg(5, hex("06"));
    const UARTMessage mb = msg(255, QByteArray());

    QTest::newRow("one frame") << QList<QByteArray> { a } << QList<int> { 1 }
                               << QList<UARTMessage> { ma } << QByteArray();
    QTest::newRow("empty payload")
        << QList<QByteArray> { b } << QList<int> { 1 } << QList<UARTMessage> { mb } << QByteArray();
    // The first piece ends after the length byte, before the address has arrived.
    QTest::newRow("two pieces") << QList<QByteArray> { a.left(2), a.mid(2) } << QList<int> { 0, 1 }
                                << QList<UARTMessage> { ma } << QByteArray();
    QTest::newRow("header split") << QList<QByteArray> { a.left(3), a.mid(3, 1), a.mid(4) }
                                  << QList<int> { 0, 0, 1 } << QList<UARTMessage> { ma }
                                  << QByteArray();
    QTest::newRow("two frames in one read") << QList<QByteArray> { a + b } << QList<int> { 2 }
                                            << QList<UARTMessage> { ma, mb } << QByteArray();
    QTest::newRow("frame and a half")
        << QList<QByteArray> { a + b.left(3), b.mid(3) } << QList<int> { 1, 1 }
        << QList<UARTMessage> { ma, mb } << QByteArray();
    QTest::newRow("garbage only") << QList<QByteArray> { hex("0102030405ff") } << QList<int> { 0 }
                                  << QList<UARTMessage> {} << QByteArray();
    QTest::newRow("garbage then frame")
        << QList<QByteArray> { hex("00117d7f") + a } << QList<int> { 1 }
        << QList<UARTMessage> { ma } << QByteArray();
    QTest::newRow("garbage, then frame later")
        << QList<QByteArray> { hex("0011"), hex("22") + a.left(2), a.mid(2) }
        << QList<int> { 0, 0, 1 } << QList<UARTMessage> { ma } << QByteArray();
    // Garbage ahead of a start byte is dropped at once, while the three bytes of the unfinished
    // frame stay for the next feed.
    QTest::newRow("garbage keeps partial frame")
        << QList<QByteArray> { hex("0011") + a.left(3) } << QList<int> { 0 }
        << QList<UARTMessage> {} << a.left(3);
    QTest::newRow("bad checksum then good frame")
        << QList<QByteArray> { hex("7e0105068b") + a } << QList<int> { 1 }
        << QList<UARTMessage> { ma } << QByteArray();
    // The bad frame's declared length swallows what follows inside it.
    QTest::newRow("bad checksum hides start byte")
        << QList<QByteArray> { hex("7e0302") + a } << QList<int> { 0 } << QList<UARTMessage> {}
        << QByteArray();
    // Length f0 claims 240 + 4 = 244 bytes. The first chunk brings 7 and the second 236, one
    // short; the single x completes the frame, its checksum fails, and b right behind it is still
    // decoded.
    QTest::newRow("stray start byte, large length")
        << QList<QByteArray> { hex("7ef0") + a, QByteArray(0xF0 + 4 - 2 - a.size() - 1, 'x'),
                               QByteArray(1, 'x') + b }
        << QList<int> { 0, 0, 1 } << QList<UARTMessage> { mb } << QByteArray();
    // The 11 bytes present are far below the 244 claimed, so the parser holds them all and reports
    // neither of the good frames inside.
    QTest::newRow("stray start byte waits")
        << QList<QByteArray> { hex("7ef0") + a + b } << QList<int> { 0 } << QList<UARTMessage> {}
        << hex("7ef0") + a + b;
    QTest::newRow("longest payload")
        << QList<QByteArray> { uartframe::encode(9, QByteArray(255, 'z')) } << QList<int> { 1 }
        << QList<UARTMessage> { msg(9, QByteArray(255, 'z')) } << QByteArray();
    QTest::newRow("start byte as address and payload")
        << QList<QByteArray> { uartframe::encode(0x7E, hex("7e7e")) } << QList<int> { 1 }
        << QList<UARTMessage> { msg(0x7E, hex("7e7e")) } << QByteArray();
}

void TestUartFrame::parse()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<int>, perChunk);
    QFETCH(QList<UARTMessage>, messages);
    QFETCH(QByteArray, rest);
    // A failed QCOMPARE leaves the function, which keeps perChunk[i] in range in the loop below.
    QCOMPARE(perChunk.size(), chunks.size());

    UARTFrameParser parser;
    QList<UARTMessage> got;
    for (int i = 0; i < chunks.size(); ++i) {
        const QList<UARTMessage> out = parser.feed(chunks[i]);
        QCOMPARE(out.size(), perChunk[i]);
        got += out;
        // Invariant after each feed: the buffer is empty or begins with a start byte.
        QVERIFY(parser.buffer().isEmpty() || parser.buffer().at(0) == '\x7e');
    }
    QCOMPARE(got.size(), messages.size());
    for (int i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].address, messages[i].address);
        QCOMPARE(got[i].payload.toHex(), messages[i].payload.toHex());
    }
    QCOMPARE(parser.buffer().toHex(), rest.toHex());

    // Matters for rows that end with bytes held, such as the one that waits on a stray start byte.
    parser.reset();
    QVERIFY(parser.buffer().isEmpty());
}

void TestUartFrame::parseByteByByte()
{
    // A garbage byte, a good frame, a frame with a wrong checksum (8b for 8a), an empty frame and
    // a lone start byte: two messages, with 7e left over.
    const QByteArray stream = hex("99") + uartframe::encode(1, "abc") + hex("7e0105068b")
        + uartframe::encode(2, QByteArray()) + hex("7e");
    UARTFrameParser whole;
    const QList<UARTMessage> expected = whole.feed(stream);
    QCOMPARE(expected.size(), 2);

    UARTFrameParser bytewise;
    QList<UARTMessage> got;
    for (char c : stream)
        got += bytewise.feed(QByteArray(1, c));
    // Chunk boundaries must not change the result, neither the messages nor the leftover bytes.
    QCOMPARE(got, expected);
    QCOMPARE(bytewise.buffer(), whole.buffer());
    QCOMPARE(bytewise.buffer(), hex("7e"));
}

void TestUartFrame::parseManyFrames()
{
    QByteArray stream;
    // Payload lengths run through 0 to 255 repeatedly, about 258,000 bytes in one feed. Frame 126
    // has 7e as its address and in all its payload bytes, so the parser must go by length there.
    for (int i = 0; i < 2000; ++i)
        stream += uartframe::encode(static_cast<uint8_t>(i), QByteArray(i % 256, char(i)));
    UARTFrameParser parser;
    const QList<UARTMessage> got = parser.feed(stream);
    QCOMPARE(got.size(), 2000);
    // 1999 % 256 = 207, which is the last frame's address, payload length and fill byte.
    QCOMPARE(got.last().address, uint8_t(1999 % 256));
    QCOMPARE(got.last().payload, QByteArray(1999 % 256, char(1999)));
    QVERIFY(parser.buffer().isEmpty());
}

QTEST_GUILESS_MAIN(TestUartFrame)
#include "tst_uartframe.moc"
