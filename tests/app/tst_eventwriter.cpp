// The reports of runs without a window, without a device: the JSON Lines
// (every line one object, "event" first, members left out when they do not
// apply, strings escaped, numbers as numbers, percent never going back), the
// text progress (a line per 10 % step in a pipe, one line rewritten in place
// on a terminal and closed before a message or the final line), the writer
// of one run among several (its "[tag] " lines and "serial" members), the
// lines of a listing (ports, plain lines), and the filter of the toolkit's
// meaningless lines.
#include "runplan/eventwriter.h"
#include "app/toolkitnoise.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {
using Op = EventWriter::Operation;

// A writer over two buffers and a clock the test sets.
struct Fixture
{
    // The writer is given only the buffers' addresses, so they can be opened afterwards, as long
    // as that happens before the first event. The clock lambda keeps this, which ties the writer
    // to this one object.
    explicit Fixture(EventWriter::Format format, bool terminal = false)
        : writer(format, &out, &err, terminal)
    {
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        // The lambda reads ms at each call, so a test moves time by assigning to f.ms.
        writer.setClock([this] { return ms; });
    }
    // Parses the output line by line. One line that is not a JSON object makes the whole result
    // empty, so callers check the size before they index into it.
    QList<QJsonObject> json() const
    {
        QList<QJsonObject> objects;
        const QList<QByteArray> lines = out.data().split('\n');
        for (const QByteArray &line : lines) {
            // Splitting at line breaks leaves an empty piece after the last one.
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                return {};
            objects << doc.object();
        }
        return objects;
    }
    // Both buffers are declared before the writer that points to them, so they are built before it
    // and destroyed after it.
    QBuffer out;
    QBuffer err;
    // The time the writer sees, in milliseconds. It stands still until a test changes it, which
    // makes speeds and remaining times exact.
    qint64 ms = 0;
    EventWriter writer;
};
} // namespace

// Each test function builds its own Fixture, so no output or progress state passes between tests.
// The static helpers portLine(), progressLine() and outcomeName() are also called directly,
// without a stream. Tests of tagged writers derive a second writer from the fixture's own, and
// both write into the same two buffers.
class TestEventWriter : public QObject
{
    Q_OBJECT

private slots:
    void jsonEvents_data();
    void jsonEvents();
    void jsonEscapesOutsideText();
    void jsonPercentNeverGoesBack();
    void textProgressInAPipe();
    void textProgressOnATerminal();
    void textMessagesAndResult();
    void taggedText_data();
    void taggedText();
    void taggedJson_data();
    void taggedJson();
    void port_data();
    void port();
    void lineIsTextOnly();
    void progressLine_data();
    void progressLine();
    void outcomeNames_data();
    void outcomeNames();
    void toolkitNoise_data();
    void toolkitNoise();
};

void TestEventWriter::jsonEvents_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("usb device")
        << 0
        << QByteArray(R"({"event":"device","info":"WDG v1","manufacturer":"Ferrund",)"
                      R"("product":"WDG DFU","serial":"A1","transport":"bulk"})");
    QTest::newRow("uart device, members that do not apply left out")
        << 1
        << QByteArray(R"({"event":"device","address":5,"path":"ttyUSB0","product":"IO-8 DFU",)"
                      R"("transport":"uart"})");
    QTest::newRow("package, big board id stays a whole number")
        << 2
        << QByteArray(R"({"event":"package","description":"FW 2.0","file":"/tmp/fw.dfu",)"
                      R"("hardware_id":4294967295,"size":3000})");
    QTest::newRow("package without description")
        << 3 << QByteArray(R"({"event":"package","file":"a.dfu","hardware_id":66,"size":1})");
    QTest::newRow("package with its SHA-256")
        << 8
        << QByteArray(R"({"event":"package","file":"a.dfu","hardware_id":66,)"
                      R"("sha256":"ab01","size":1})");
    QTest::newRow("progress")
        << 4
        << QByteArray(
               R"({"event":"progress","bytes":1500,"operation":"write","percent":50,"total":3000})");
    QTest::newRow("message")
        << 5 << QByteArray(R"({"event":"message","level":"warning","text":"b","title":"a"})");
    QTest::newRow("result with extras")
        << 6
        << QByteArray(R"({"event":"result","bytes":3000,"launched":true,"outcome":"succeeded",)"
                      R"("status":0,"summary":"Flashed"})");
    QTest::newRow("result of a failure")
        << 7 << QByteArray(R"({"event":"result","outcome":"operation-failed","status":4})");
}

void TestEventWriter::jsonEvents()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, expected);
    Fixture f(EventWriter::Format::Json);
    switch (kind) {
    case 0: {
        EventWriter::Device d;
        d.transport = QStringLiteral("bulk");
        d.product = QStringLiteral("WDG DFU");
        d.manufacturer = QStringLiteral("Ferrund");
        d.serial = QStringLiteral("A1");
        d.info = QStringLiteral("WDG v1");
        f.writer.device(d);
        break;
    }
    case 1: {
        EventWriter::Device d;
        d.transport = QStringLiteral("uart");
        d.product = QStringLiteral("IO-8 DFU");
        d.path = QStringLiteral("ttyUSB0");
        d.address = 5;
        f.writer.device(d);
        break;
    }
    case 2:
        f.writer.package(QStringLiteral("/tmp/fw.dfu"), 0xFFFFFFFFu, 3000,
                         QStringLiteral("FW 2.0"));
        break;
    case 3:
        f.writer.package(QStringLiteral("a.dfu"), 0x42, 1, QString());
        break;
    case 4:
        f.writer.progress(Op::Write, 50, 1500, 3000);
        break;
    case 5:
        f.writer.message(EventWriter::Level::Warning, QStringLiteral("a"), QStringLiteral("b"));
        break;
    case 6:
        f.writer.result(
            0, QStringLiteral("Flashed"),
            { { QStringLiteral("bytes"), 3000 }, { QStringLiteral("launched"), true } });
        break;
    case 7:
        f.writer.result(4, QString());
        break;
    case 8:
        f.writer.package(QStringLiteral("a.dfu"), 0x42, 1, QString(), QStringLiteral("ab01"));
        break;
    }
    QCOMPARE(f.out.data(), expected + '\n');
    // JSON goes to standard output only.
    QVERIFY(f.err.data().isEmpty());
}

void TestEventWriter::jsonEscapesOutsideText()
{
    // Texts from packages and devices: quotes, backslashes, line breaks,
    // control characters and non-ASCII letters stay inside one line and come
    // back unchanged.
    const QString nasty = QStringLiteral("a\"b\\c\nd\re\tf\x01g \u00e9\u0416 </script>");
    Fixture f(EventWriter::Format::Json);
    f.writer.message(EventWriter::Level::Error, nasty, nasty);
    f.writer.package(nasty, 1, 2, nasty);
    // Two events, two line breaks: the ones inside the texts must have been escaped, or a reader
    // working line by line would see broken objects.
    QCOMPARE(f.out.data().count('\n'), 2);
    const QList<QJsonObject> events = f.json();
    // Has to hold before events[0] and events[1] are read, as json() returns an empty list on a
    // parse error.
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0].value(QStringLiteral("text")).toString(), nasty);
    QCOMPARE(events[0].value(QStringLiteral("title")).toString(), nasty);
    QCOMPARE(events[1].value(QStringLiteral("file")).toString(), nasty);
    QCOMPARE(events[1].value(QStringLiteral("description")).toString(), nasty);
    QVERIFY(f.out.data().startsWith(R"({"event":"message",)"));
}

// The writer remembers the highest percentage reported for the current operation and drops
// anything that does not exceed it; a change of operation starts afresh.
void TestEventWriter::jsonPercentNeverGoesBack()
{
    Fixture f(EventWriter::Format::Json);
    f.writer.progress(Op::Erase, 0, 0, 100);
    f.writer.progress(Op::Erase, 100, 100, 100);
    // A new operation starts from its own 0.
    for (int percent : { 0, 10, 10, 5, 40, 120, 100 })
        f.writer.progress(Op::Write, percent, percent, 100);
    QList<int> seen;
    QStringList ops;
    for (const QJsonObject &o : f.json()) {
        // toInt() would turn a number written as a string into 0, so the type is checked first.
        QVERIFY(o.value(QStringLiteral("percent")).isDouble());
        seen << o.value(QStringLiteral("percent")).toInt();
        ops << o.value(QStringLiteral("operation")).toString();
    }
    // 120 is reported as 100, the repeated 10, the 5 and the final 100 not at all.
    QCOMPARE(seen, (QList<int> { 0, 100, 0, 10, 40, 100 }));
    QCOMPARE(ops, (QStringList { "erase", "erase", "write", "write", "write", "write" }));
}

// 101 write calls shrink to 11 lines, because a pipe gets a line only when a new step of 10 is
// reached.
void TestEventWriter::textProgressInAPipe()
{
    Fixture f(EventWriter::Format::Text, false);
    f.writer.progress(Op::Erase, 0, 0, 3000);
    f.writer.progress(Op::Erase, 100, 3000, 3000);
    for (int percent = 0; percent <= 100; ++percent) {
        // Each percent takes 10 ms and adds 30 bytes, a steady 3000 bytes per second, which is
        // shown as 2.9 KiB/s.
        f.ms = 10 * percent;
        f.writer.progress(Op::Write, percent, 30 * percent, 3000);
    }
    const QStringList lines = QString::fromLocal8Bit(f.out.data()).split(QLatin1Char('\n'));
    // Erase 0 and 100, then write 0, 10, ..., 100: at most one line per step.
    QCOMPARE(lines.size(), 2 + 11 + 1);
    QCOMPARE(lines.last(), QString());
    // The percentage is padded to three places, so the texts behind it line up.
    QCOMPARE(lines[0], QStringLiteral("erase   0% 0/3000 bytes"));
    QCOMPARE(lines[1], QStringLiteral("erase 100% 3000/3000 bytes"));
    QCOMPARE(lines[2], QStringLiteral("write   0% 0/3000 bytes"));
    // 1500 bytes in 500 ms: 2.9 KiB/s, 1500 bytes left take 0.5 s.
    QCOMPARE(lines[7], QStringLiteral("write  50% 1500/3000 bytes, 2.9 KiB/s, 0.5 s left"));
    // At 100 % the speed stays, but the remaining time is left out.
    QCOMPARE(lines[12], QStringLiteral("write 100% 3000/3000 bytes, 2.9 KiB/s"));
    QVERIFY(!f.out.data().contains('\r'));
    QVERIFY(f.err.data().isEmpty());
}

// On a terminal each new percentage is drawn, not just each step of 10.
void TestEventWriter::textProgressOnATerminal()
{
    Fixture f(EventWriter::Format::Text, true);
    f.writer.progress(Op::Write, 1, 30, 3000);
    f.writer.progress(Op::Write, 2, 60, 3000);
    // The carriage return goes back to the start of the line and ESC [ K clears what a longer
    // earlier text left behind. No line break follows, so the line stays open. The clock is still
    // at 0, hence no speed.
    QCOMPARE(f.out.data(),
             QByteArray("\rwrite   1% 30/3000 bytes\x1b[K\rwrite   2% 60/3000 bytes\x1b[K"));
    // A message on standard error first ends the open line on the terminal.
    f.writer.message(EventWriter::Level::Error, QStringLiteral("T"), QStringLiteral("x"));
    // The line break that closes the progress goes to standard output, while the message itself
    // goes to standard error.
    QVERIFY(f.out.data().endsWith("\x1b[K\n"));
    QCOMPARE(f.err.data(), QByteArray("T: x\n"));
    // Opens a progress line again after the message, so that result() has one to close before its
    // own text.
    f.writer.progress(Op::Write, 100, 3000, 3000);
    f.writer.result(0, QStringLiteral("Flashed 3000 bytes"));
    QVERIFY2(f.out.data().endsWith("\x1b[K\nFlashed 3000 bytes\n"), f.out.data().constData());
}

void TestEventWriter::textMessagesAndResult()
{
    Fixture f(EventWriter::Format::Text);
    EventWriter::Device d;
    d.product = QStringLiteral("WDG DFU");
    f.writer.device(d);
    f.writer.package(QStringLiteral("fw.dfu"), 1, 2, QStringLiteral("x"));
    // Device and package are JSON-only; a message is one line on standard
    // error, whatever line breaks its text holds.
    QVERIFY(f.out.data().isEmpty());
    // The line break in the text becomes a space, which keeps one message on one line.
    f.writer.message(EventWriter::Level::Error, QStringLiteral("Firmware Update"),
                     QStringLiteral("Incompatible hardware detected.\nfw.dfu firmware"));
    QCOMPARE(f.err.data(),
             QByteArray("Firmware Update: Incompatible hardware detected. fw.dfu firmware\n"));
    // A failure has no final line on standard output.
    f.writer.result(3, QString());
    QVERIFY(f.out.data().isEmpty());
    f.writer.result(0, QStringLiteral("done"));
    QCOMPARE(f.out.data(), QByteArray("done\n"));
}

void TestEventWriter::taggedText_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::newRow("pipe") << false;
    // Several runs share the terminal: none of them may rewrite a line.
    QTest::newRow("terminal") << true;
}

// Runs the same calls with and without a terminal and expects identical output, since a tagged
// writer uses the pipe form in both cases.
void TestEventWriter::taggedText()
{
    QFETCH(bool, terminal);
    Fixture f(EventWriter::Format::Text, terminal);
    // tagged() returns a separate writer on the same streams and clock. The fixture must outlive
    // it, as the buffers belong to the fixture.
    EventWriter w = f.writer.tagged(QStringLiteral("A1"));
    QCOMPARE(w.tag(), QStringLiteral("A1"));
    QCOMPARE(w.format(), EventWriter::Format::Text);
    for (int percent = 0; percent <= 100; ++percent) {
        // Set after the tagged writer was made, so the speeds expected below prove that it reads
        // the shared clock and not a copied time.
        f.ms = 10 * percent;
        w.progress(Op::Write, percent, 30 * percent, 3000);
    }
    w.message(EventWriter::Level::Error, QStringLiteral("Firmware Update"),
              QStringLiteral("Error flashing\nat 6"));
    w.line(QStringLiteral("a line"));
    w.result(0, QStringLiteral("Flashed 3000 bytes"));
    // The original stays untagged on the same streams.
    QVERIFY(f.writer.tag().isEmpty());
    f.writer.message(EventWriter::Level::Error, QStringLiteral("T"), QStringLiteral("x"));
    f.writer.result(4, QStringLiteral("Flashed 0 of 1 devices"));

    // Carriage returns and escape sequences would let one run overwrite the line of another.
    QVERIFY(!f.out.data().contains('\r'));
    QVERIFY(!f.out.data().contains('\x1b'));
    const QStringList lines = QString::fromLocal8Bit(f.out.data()).split(QLatin1Char('\n'));
    // write 0, 10, ..., 100, the plain line, the final line, the original's line.
    QCOMPARE(lines.size(), 11 + 3 + 1);
    QCOMPARE(lines[0], QStringLiteral("[A1] write   0% 0/3000 bytes"));
    // The tagged writer keeps the original's clock: 1500 bytes in 500 ms.
    QCOMPARE(lines[5], QStringLiteral("[A1] write  50% 1500/3000 bytes, 2.9 KiB/s, 0.5 s left"));
    QCOMPARE(lines[10], QStringLiteral("[A1] write 100% 3000/3000 bytes, 2.9 KiB/s"));
    QCOMPARE(lines[11], QStringLiteral("[A1] a line"));
    QCOMPARE(lines[12], QStringLiteral("[A1] Flashed 3000 bytes"));
    QCOMPARE(lines[13], QStringLiteral("Flashed 0 of 1 devices"));
    // Both writers' messages arrive in the order of the calls, and only the tagged one has the
    // prefix.
    QCOMPARE(f.err.data(), QByteArray("[A1] Firmware Update: Error flashing at 6\nT: x\n"));
}

// In JSON the tag becomes the "serial" member, sorted in like the others, and no "[A1] " prefix
// appears.
void TestEventWriter::taggedJson_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("progress")
        << 0
        << QByteArray(R"({"event":"progress","bytes":1500,"operation":"write","percent":50,)"
                      R"("serial":"A1","total":3000})");
    QTest::newRow("message")
        << 1
        << QByteArray(
               R"({"event":"message","level":"error","serial":"A1","text":"b","title":"a"})");
    QTest::newRow("result")
        << 2
        << QByteArray(
               R"({"event":"result","outcome":"operation-failed","serial":"A1","status":4})");
    QTest::newRow("package")
        << 3
        << QByteArray(
               R"({"event":"package","file":"a.dfu","hardware_id":66,"serial":"A1","size":1})");
    // The device brings no serial, so the tag fills in and the event can still be matched to its
    // run.
    QTest::newRow("device without a serial of its own")
        << 4
        << QByteArray(R"({"event":"device","manufacturer":"Ferrund","product":"WDG DFU",)"
                      R"("serial":"A1","transport":"hid"})");
    // The device's own serial B7 wins over the tag A1; the member is not written twice.
    QTest::newRow("device with its own serial")
        << 5
        << QByteArray(R"({"event":"device","manufacturer":"Ferrund","product":"WDG DFU",)"
                      R"("serial":"B7","transport":"hid"})");
    // Plain lines have no JSON form, so a tag does not make one appear.
    QTest::newRow("plain line: nothing") << 6 << QByteArray();
}

void TestEventWriter::taggedJson()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, expected);
    Fixture f(EventWriter::Format::Json);
    EventWriter w = f.writer.tagged(QStringLiteral("A1"));
    QCOMPARE(w.format(), EventWriter::Format::Json);
    // Filled in for every row but used by the two device cases only; case 5 adds a serial before
    // writing it.
    EventWriter::Device d;
    d.transport = QStringLiteral("hid");
    d.product = QStringLiteral("WDG DFU");
    d.manufacturer = QStringLiteral("Ferrund");
    switch (kind) {
    case 0:
        w.progress(Op::Write, 50, 1500, 3000);
        break;
    case 1:
        w.message(EventWriter::Level::Error, QStringLiteral("a"), QStringLiteral("b"));
        break;
    case 2:
        w.result(4, QString());
        break;
    case 3:
        w.package(QStringLiteral("a.dfu"), 0x42, 1, QString());
        break;
    case 4:
        w.device(d);
        break;
    case 5:
        d.serial = QStringLiteral("B7");
        w.device(d);
        break;
    case 6:
        w.line(QStringLiteral("USB device WDG DFU"));
        break;
    }
    // An empty expectation means no output at all, not even a line break.
    QCOMPARE(f.out.data(), expected.isEmpty() ? expected : expected + '\n');
    QVERIFY(f.err.data().isEmpty());
}

// Each row holds one port with both of its forms. The ids are four lower-case hex digits in the
// text and decimal numbers in JSON: 0x0403 is 0403 in one and 1027 in the other.
void TestEventWriter::port_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("json");

    // Everything is known: path, then maker and description joined by a space, then the ids and
    // the serial.
    QTest::newRow("USB adapter")
        << "ttyUSB0"
        << "/dev/ttyUSB0"
        << "FT232R USB UART"
        << "FTDI"
        << "FT000001" << 0x0403 << 0x6001
        << "serial port ttyUSB0 (/dev/ttyUSB0, FTDI FT232R USB UART, 0403:6001, serial FT000001)"
        << QByteArray(R"({"event":"port","description":"FT232R USB UART","manufacturer":"FTDI",)"
                      R"("name":"ttyUSB0","path":"/dev/ttyUSB0","product_id":24577,)"
                      R"("serial":"FT000001","vendor_id":1027})");
    // Empty fields vanish together with their separators, so no double comma or bare "serial" is
    // left.
    QTest::newRow("adapter without maker or serial")
        << "ttyACM0"
        << "/dev/ttyACM0"
        << "USB UART"
        << ""
        << "" << 0x10c4 << 0xea60 << "serial port ttyACM0 (/dev/ttyACM0, USB UART, 10c4:ea60)"
        << QByteArray(R"({"event":"port","description":"USB UART","name":"ttyACM0",)"
                      R"("path":"/dev/ttyACM0","product_id":60000,"vendor_id":4292})");
    // Ids of 0 count as unknown and are left out of both forms, rather than shown as 0000:0000.
    QTest::newRow("built-in port: no ids")
        << "ttyS0"
        << "/dev/ttyS0"
        << ""
        << ""
        << "" << 0 << 0 << "serial port ttyS0 (/dev/ttyS0)"
        << QByteArray(R"({"event":"port","name":"ttyS0","path":"/dev/ttyS0"})");
    // A path equal to the name adds nothing to the text, and with nothing else known the brackets
    // go too. JSON keeps "path" regardless, so a reader can rely on it in all of these rows.
    QTest::newRow("path same as name")
        << "COM3"
        << "COM3"
        << ""
        << ""
        << "" << 0 << 0 << "serial port COM3"
        << QByteArray(R"({"event":"port","name":"COM3","path":"COM3"})");
}

void TestEventWriter::port()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(QString, description);
    QFETCH(QString, manufacturer);
    QFETCH(QString, serial);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(QString, text);
    QFETCH(QByteArray, json);

    EventWriter::Port p;
    p.name = name;
    p.path = path;
    p.description = description;
    p.manufacturer = manufacturer;
    p.serial = serial;
    // The table holds the ids as int; the cast brings them back to the 16 bits of a USB id.
    p.vendorId = quint16(vendorId);
    p.productId = quint16(productId);
    // Checks the text on its own first, so a failure here points at the wording and not at the
    // stream handling below.
    QCOMPARE(EventWriter::portLine(p), text);

    // A listing line goes to standard output, in either form.
    Fixture t(EventWriter::Format::Text);
    t.writer.port(p);
    QCOMPARE(t.out.data(), text.toLocal8Bit() + '\n');
    QVERIFY(t.err.data().isEmpty());
    Fixture j(EventWriter::Format::Json);
    j.writer.port(p);
    QCOMPARE(j.out.data(), json + '\n');
    QVERIFY(j.err.data().isEmpty());
}

void TestEventWriter::lineIsTextOnly()
{
    Fixture j(EventWriter::Format::Json);
    j.writer.line(QStringLiteral("USB device WDG DFU"));
    // Someone parsing the JSON output must not meet a line that is no object, so the text is
    // dropped and not moved to standard error either.
    QVERIFY(j.out.data().isEmpty());
    QVERIFY(j.err.data().isEmpty());

    // As it stands, on a line of its own: an open progress line ends first.
    Fixture t(EventWriter::Format::Text, true);
    // Leaves a progress line open on the terminal for line() to close.
    t.writer.progress(Op::Write, 5, 150, 3000);
    // The two spaces must survive: line() passes its text on unchanged.
    t.writer.line(QStringLiteral("USB device WDG  DFU"));
    QCOMPARE(t.out.data(), QByteArray("\rwrite   5% 150/3000 bytes\x1b[K\nUSB device WDG  DFU\n"));
    QVERIFY(t.err.data().isEmpty());
}

void TestEventWriter::progressLine_data()
{
    // The operation travels through the table as an int and is cast back to Op in progressLine().
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("percent");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("line");

    // The qint64() casts are needed because QtTest insists on the exact column type; a bare 0
    // would be an int.
    QTest::newRow("no time yet") << int(Op::Write) << 0 << qint64(0) << qint64(100) << qint64(0)
                                 << "write   0% 0/100 bytes";
    // With 0 ms elapsed a speed would mean dividing by zero, so both speed and remaining time are
    // left out.
    QTest::newRow("bytes but no time") << int(Op::Write) << 10 << qint64(10) << qint64(100)
                                       << qint64(0) << "write  10% 10/100 bytes";
    // 1024 bytes in 1000 ms is 1.0 KiB/s; the 9216 bytes still to go take 9.0 s at that speed.
    QTest::newRow("1 KiB/s, 9 s left")
        << int(Op::Write) << 10 << qint64(1024) << qint64(10240) << qint64(1000)
        << "write  10% 1024/10240 bytes, 1.0 KiB/s, 9.0 s left";
    // 2048 bytes in 500 ms is 4096 bytes per second, or 4.0 KiB/s. Nothing is left, so no time is
    // given.
    QTest::newRow("done: no time left") << int(Op::Write) << 100 << qint64(2048) << qint64(2048)
                                        << qint64(500) << "write 100% 2048/2048 bytes, 4.0 KiB/s";
    // The same numbers as the row before, but for an erase the speed is left out whatever the byte
    // counts say.
    QTest::newRow("erase has no speed") << int(Op::Erase) << 100 << qint64(2048) << qint64(2048)
                                        << qint64(500) << "erase 100% 2048/2048 bytes";
    // A total of 0 is accepted: the percentage is taken as given and not computed from the bytes.
    QTest::newRow("storage erase") << int(Op::StorageErase) << 0 << qint64(0) << qint64(0)
                                   << qint64(0) << "storage-erase   0% 0/0 bytes";
}

void TestEventWriter::progressLine()
{
    QFETCH(int, op);
    QFETCH(int, percent);
    QFETCH(qint64, bytes);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsed);
    QFETCH(QString, line);
    QCOMPARE(EventWriter::progressLine(Op(op), percent, bytes, total, elapsed), line);
}

// The names appear as "outcome" in the JSON result, so changing one changes what readers of the
// output see.
void TestEventWriter::outcomeNames_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "succeeded";
    QTest::newRow("1") << 1 << "catalogue-broken";
    QTest::newRow("2") << 2 << "not-started";
    QTest::newRow("3") << 3 << "package-refused";
    QTest::newRow("4") << 4 << "operation-failed";
}

void TestEventWriter::outcomeNames()
{
    QFETCH(int, status);
    QFETCH(QString, name);
    QCOMPARE(EventWriter::outcomeName(status), name);
    // The second half checks that result() writes the same name next to the number.
    Fixture f(EventWriter::Format::Json);
    f.writer.result(status, QString());
    const QList<QJsonObject> events = f.json();
    QCOMPARE(events.size(), 1);
    // The fallback of -1 keeps a missing "status" from passing as 0, which stands for success.
    QCOMPARE(events[0].value(QStringLiteral("status")).toInt(-1), status);
    QCOMPARE(events[0].value(QStringLiteral("outcome")).toString(), name);
}

// A message counts as noise by how it begins, so the parts that vary behind that, such as a
// directory or permissions, do not matter.
void TestEventWriter::toolkitNoise_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("noise");
    QTest::newRow("propagateSizeHints")
        << "This plugin does not support propagateSizeHints()" << true;
    QTest::newRow("XDG_RUNTIME_DIR")
        << "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-u'" << true;
    QTest::newRow("runtime permissions")
        << "QStandardPaths: wrong permissions on runtime directory /run/user/1, 0755 instead of "
           "0700"
        << true;
    QTest::newRow("a real warning") << "QSocketNotifier: Invalid socket 12" << false;
    // The known text sits behind other words here, so the line has to be kept; a search anywhere
    // in the message would swallow it.
    QTest::newRow("the noise later in a line")
        << "Device: This plugin does not support propagateSizeHints()" << false;
    // An empty message matches none of the known beginnings.
    QTest::newRow("empty") << "" << false;
}

void TestEventWriter::toolkitNoise()
{
    QFETCH(QString, message);
    QFETCH(bool, noise);
    QCOMPARE(ToolkitNoise::isNoise(message), noise);
}

// Creates a QCoreApplication without any GUI, so these tests run where there is no display.
QTEST_GUILESS_MAIN(TestEventWriter)
#include "tst_eventwriter.moc"
