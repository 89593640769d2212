// End to end: runs without a window, as on a machine without a display
// (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM all unset), of the built
// application among simulated bootloaders: a flash over HID reports, USB bulk
// and RS485 with its progress and final line and nothing at all on standard
// error; --json read line by line with a JSON parser, for a success and a
// failure; --serial choosing the second of two identical boards, and naming
// one that is not there; --dry-run of a fitting package, of one for another
// board and of one too big, none of which sends a command or data; and
// --timeout ending a slow flash.
#include "../support/slowfactor.h"
#include "../support/testpackage.h"
#include "support/simrun.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

namespace {
// Has to match the hardwareId=0x42 written out in the device strings below. If only one of them
// changes, the package no longer fits the boards.
constexpr quint32 BoardId = 0x42;

// The part before the colon is the kind of device, the rest are its settings. A scale of 0.05 cuts
// the simulated delays to a twentieth; the "fast" rows leave it out on purpose.
const QString HidA1
    = QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,timing.scale=0.05");
// Differs from HidA1 in the serial only, so nothing but --serial can tell the two apart.
const QString HidA2
    = QStringLiteral("hid:product=WDG DFU,serial=A2,hardwareId=0x42,timing.scale=0.05");
const QString BulkB7
    = QStringLiteral("bulk:product=UPY DFU,serial=B7,hardwareId=0x42,timing.scale=0.05");
// A board on a serial line has a port and an address where the USB boards have a serial, and the
// expected texts name it by those two.
const QString Uart5 = QStringLiteral(
    "serial:port=ttyUSB0,address=5,name=IO-8 DFU,hardwareId=0x42,timing.scale=0.05");

// Blank lines and the empty piece after the final newline are dropped, so last() is the last line
// with text and an empty stream gives an empty list.
QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

// The tests share only m_sim and m_image, both set up in initTestCase(). Each run names its own
// devices and is judged by its own SimRunResult: exit status, the two output streams, and one dump
// per device holding its memory and its log of messages.
class TestE2EHeadless : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void flash_data();
    void flash();
    void json_data();
    void json();
    void serialPicksSecondBoard();
    void unknownSerial();
    void dryRun_data();
    void dryRun();
    void timeoutEndsSlowFlash();

private:
    SimRun m_sim { QStringLiteral(YR_SIM_EXE), QStringLiteral(YR_APP_EXE) };
    // The bytes inside both packages, compared with a device's memory after a flash. Empty until
    // initTestCase() has run.
    QByteArray m_image;
};

// A failed check here makes Qt Test skip the test functions, so none of them runs without its
// packages or without the simulator.
void TestE2EHeadless::initTestCase()
{
    QString why;
    QVERIFY2(m_sim.ready(&why), qPrintable(why));
    // No display of any kind, and as on a station without a login session:
    // no run-time directory.
    m_sim.setHeadless(true);
    // The size is also written out elsewhere: "3000 bytes" in the expected lines, 952 bytes too
    // many in the "too big" row, and 54 blocks in the timeout test. Change them together.
    m_image = testpkg::image(3000, 5);
    QVERIFY(testpkg::write(m_sim.package(), testpkg::build(BoardId, "E2E firmware 2.0", m_image)));
    // Holds the same image as the first package, so a refusal of this one cannot be due to its
    // size; the hardware id 0x43 is what does not fit.
    QVERIFY(testpkg::write(m_sim.package(QStringLiteral("other")),
                           testpkg::build(0x43, "Another board", m_image)));
}

// "dumpName" finds the device's dump: position on the bus and serial for USB (usb0-A1), port and
// address for a serial line (ttyUSB0-addr5). "into" is how the final line names the device.
void TestE2EHeadless::flash_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("dumpName");
    QTest::addColumn<QString>("into");

    QTest::newRow("hid") << HidA1 << QStringList { "--type", "boot1" } << "usb0-A1"
                         << "WDG DFU (serial A1)";
    QTest::newRow("bulk") << BulkB7 << QStringList { "--product", "UPY DFU" } << "usb0-B7"
                          << "UPY DFU (serial B7)";
    // No --address is given, so the board at address 5 has to be found on the port. The "uart
    // fast" row below names the address instead.
    QTest::newRow("uart") << Uart5 << QStringList { "--type", "boot3", "--device", "ttyUSB0" }
                          << "ttyUSB0-addr5"
                          << "IO-8 DFU (address 5 on ttyUSB0)";
    // Fast mode against devices with a real device's timing (no scale).
    QTest::newRow("hid fast") << QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42")
                              << QStringList { "--type", "boot1", "--fast" } << "usb0-A1"
                              << "WDG DFU (serial A1)";
    QTest::newRow("bulk fast") << QStringLiteral("bulk:product=UPY DFU,serial=B7,hardwareId=0x42")
                               << QStringList { "--product", "UPY DFU", "--fast" } << "usb0-B7"
                               << "UPY DFU (serial B7)";
    QTest::newRow("uart fast") << QStringLiteral(
        "serial:port=ttyUSB0,address=5,name=IO-8 DFU,hardwareId=0x42")
                               << QStringList { "--type",    "boot3", "--device", "ttyUSB0",
                                                "--address", "5",     "--fast" }
                               << "ttyUSB0-addr5"
                               << "IO-8 DFU (address 5 on ttyUSB0)";
}

void TestE2EHeadless::flash()
{
    QFETCH(QString, device);
    QFETCH(QStringList, args);
    QFETCH(QString, dumpName);
    QFETCH(QString, into);

    // QFETCH made args a local copy, so appending the options common to all rows leaves the row's
    // data as it is.
    const SimRunResult r = m_sim.run({ device },
                                     args << "--file"
                                          << "@fw"
                                          << "--accept");
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(r.describe()));
    // Nothing at all on standard error: no message, no toolkit noise.
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));

    const QStringList out = lines(r.out);
    // Needed before out.last() below, which must not be called on an empty list.
    QVERIFY2(!out.isEmpty(), "no output");
    // The device name holds parentheses, as in "WDG DFU (serial A1)"; unescaped they would form a
    // group and the pattern would not match the real text. The anchors make it cover the whole
    // line.
    const QRegularExpression final(
        QStringLiteral("^Flashed 3000 bytes into %1 in \\d+\\.\\d s; firmware launched$")
            .arg(QRegularExpression::escape(into)));
    QVERIFY2(final.match(out.last()).hasMatch(), qPrintable(r.out));
    // In a pipe: a line per 10 % step at most, ending at 100 %.
    const QStringList writes = out.filter(QRegularExpression(QStringLiteral("^write ")));
    // Steps of 10 from 0 to 100 give 11 lines at most. At least two are wanted, so that a single
    // line at the end does not pass as progress.
    QVERIFY2(writes.size() >= 2 && writes.size() <= 11, qPrintable(r.out));
    QVERIFY2(writes.last().startsWith(QLatin1String("write 100% 3000/3000 bytes")),
             qPrintable(r.out));
    // A carriage return would mean a progress line redrawn in place, which is of no use in a pipe.
    QVERIFY(!r.out.contains(QLatin1Char('\r')));

    const SimDump d = r.dump(dumpName);
    // Only the first 3000 bytes are compared, as the device's memory may be larger than the image.
    QCOMPARE(d.memory.left(m_image.size()), m_image);
    QVERIFY2(d.launched(), qPrintable(d.log.right(300)));
    // The image's first block came last, and no block ever reached the
    // device while it was still busy with the one before.
    QVERIFY2(d.log.contains(QLatin1String("firstBlockLast=yes")), qPrintable(d.log.right(300)));
    QVERIFY2(d.log.contains(QLatin1String("busyViolations=0")), qPrintable(d.log.right(300)));
}

void TestE2EHeadless::json_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("flashed") << HidA1 << 0 << "succeeded";
    QTest::newRow("block 3 fails")
        << HidA1 + QStringLiteral(",faults.blockErrorAt=3") << 4 << "operation-failed";
}

// The loop checks each event by its kind and gathers counts and progress. What depends on the
// whole run, such as totals, the first and last step and the device's memory, is checked after it.
void TestE2EHeadless::json()
{
    QFETCH(QString, device);
    QFETCH(int, status);
    QFETCH(QString, outcome);

    const SimRunResult r
        = m_sim.run({ device }, { "--type", "boot1", "--file", "@fw", "--accept", "--json" });
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QCOMPARE(r.status, status);
    // Everything is in the events: standard error stays empty.
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));

    // Every line of standard output is one JSON object with a string "event".
    QString bad;
    const QList<QJsonObject> events = SimRun::jsonLines(r.out, &bad);
    QVERIFY2(bad.isEmpty(), qPrintable(bad));
    // The least a run can give: one device, one package, one progress and the result.
    QVERIFY(events.size() >= 4);
    // A member that is absent or not a string reads as an empty string, so comparing with a text
    // that is not empty checks the type as well.
    auto str = [](const QJsonObject &o, const char *name) {
        return o.value(QLatin1String(name)).toString();
    };

    // Kept per operation, because the write starts again from a low percentage after the erase has
    // climbed.
    QMap<QString, int> lastPercent;
    QList<QJsonObject> progress;
    int messages = 0;
    int devices = 0;
    int packages = 0;
    for (int i = 0; i < events.size(); ++i) {
        const QJsonObject &e = events.at(i);
        const QString kind = str(e, "event");
        if (kind == QLatin1String("device")) {
            ++devices;
            QCOMPARE(str(e, "transport"), QStringLiteral("hid"));
            QCOMPARE(str(e, "product"), QStringLiteral("WDG DFU"));
            QCOMPARE(str(e, "manufacturer"), QStringLiteral("Ferrund"));
            QCOMPARE(str(e, "serial"), QStringLiteral("A1"));
            QVERIFY(e.value(QStringLiteral("info")).isString());
            // An address belongs to a board on a serial line; a USB device must not carry one, not
            // even empty.
            QVERIFY(!e.contains(QStringLiteral("address")));
        } else if (kind == QLatin1String("package")) {
            ++packages;
            QVERIFY(str(e, "file").endsWith(QLatin1String("/fw.dfu")));
            QVERIFY(e.value(QStringLiteral("hardware_id")).isDouble());
            QCOMPARE(e.value(QStringLiteral("hardware_id")).toInt(), int(BoardId));
            QVERIFY(e.value(QStringLiteral("size")).isDouble());
            QCOMPARE(e.value(QStringLiteral("size")).toInt(), m_image.size());
            QCOMPARE(str(e, "description"), QStringLiteral("E2E firmware 2.0"));
        } else if (kind == QLatin1String("progress")) {
            const QString op = str(e, "operation");
            QVERIFY2(op == QLatin1String("erase") || op == QLatin1String("write"), qPrintable(op));
            // The type has to be checked first: toInt() gives 0 for a missing or quoted number,
            // and 0 would pass the range checks on percent and bytes below.
            for (const char *member : { "percent", "bytes", "total" })
                QVERIFY2(e.value(QLatin1String(member)).isDouble(), member);
            const int percent = e.value(QStringLiteral("percent")).toInt();
            QVERIFY(percent >= 0 && percent <= 100);
            // Equal values are allowed, so a percentage may be repeated but must not fall.
            QVERIFY2(percent >= lastPercent.value(op, 0), qPrintable(op));
            lastPercent[op] = percent;
            QCOMPARE(e.value(QStringLiteral("total")).toInt(), m_image.size());
            QVERIFY(e.value(QStringLiteral("bytes")).toInt() <= m_image.size());
            progress << e;
        } else if (kind == QLatin1String("message")) {
            ++messages;
            QCOMPARE(str(e, "level"), QStringLiteral("error"));
            QVERIFY(e.value(QStringLiteral("title")).isString());
            QVERIFY(!str(e, "text").isEmpty());
        } else {
            // Also catches an event of an unknown kind, which fails this comparison.
            QCOMPARE(kind, QStringLiteral("result"));
            // The result is the last line, and only there.
            QCOMPARE(i, events.size() - 1);
        }
    }
    const QJsonObject result = events.last();
    QCOMPARE(str(result, "event"), QStringLiteral("result"));
    QVERIFY(result.value(QStringLiteral("status")).isDouble());
    // The status in the result event must be the exit status of the process, so that a reader can
    // rely on either.
    QCOMPARE(result.value(QStringLiteral("status")).toInt(), r.status);
    QCOMPARE(str(result, "outcome"), outcome);
    QCOMPARE(devices, 1);
    QCOMPARE(packages, 1);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(str(progress.first(), "operation"), QStringLiteral("erase"));

    const SimDump d = r.dump(QStringLiteral("usb0-A1"));
    if (status == 0) {
        QCOMPARE(messages, 0);
        QCOMPARE(str(progress.last(), "operation"), QStringLiteral("write"));
        QCOMPARE(progress.last().value(QStringLiteral("percent")).toInt(), 100);
        QCOMPARE(progress.last().value(QStringLiteral("bytes")).toInt(), m_image.size());
        QVERIFY(result.value(QStringLiteral("launched")).toBool());
        QCOMPARE(d.memory.left(m_image.size()), m_image);
        QVERIFY(d.launched());
    } else {
        QCOMPARE(messages, 1);
        // Holds as well if the write reported no progress before the failing block, since the
        // default is 0.
        QVERIFY(lastPercent.value(QStringLiteral("write"), 0) < 100);
        QVERIFY(!d.launched());
    }
}

void TestE2EHeadless::serialPicksSecondBoard()
{
    const SimRunResult r = m_sim.run(
        { HidA1, HidA2 }, { "--type", "boot1", "--serial", "A2", "--file", "@fw", "--accept" });
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(r.describe()));
    // The closing parenthesis is part of the prefix, so a longer serial that starts with A2 would
    // not match.
    QVERIFY2(lines(r.out).last().startsWith(QLatin1String("Flashed 3000 bytes into WDG DFU "
                                                          "(serial A2)")),
             qPrintable(r.out));
    // usb1 because this board is second in the device list.
    const SimDump second = r.dump(QStringLiteral("usb1-A2"));
    QCOMPARE(second.memory.left(m_image.size()), m_image);
    QVERIFY(second.launched());
    // The first board heard nothing at all, not even a status query.
    const SimDump first = r.dump(QStringLiteral("usb0-A1"));
    // Without this check a missing dump, with no messages and no memory, could pass the two checks
    // below.
    QVERIFY(first.exists);
    QVERIFY2(first.messages().isEmpty(), qPrintable(first.log));
    // The expected array takes its length from the dump, so every byte has to be 0xff, the state
    // of memory nobody has written, whatever the size.
    QCOMPARE(first.memory, QByteArray(first.memory.size(), '\xff'));
}

void TestE2EHeadless::unknownSerial()
{
    const SimRunResult r = m_sim.run(
        { HidA1, HidA2 }, { "--type", "boot1", "--serial", "ZZ9", "--file", "@fw", "--accept" });
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QCOMPARE(r.status, 2);
    // Compares the whole of standard error, so a second message or a stray warning fails too.
    QCOMPARE(lines(r.err),
             QStringList { "Firmware Update: No DFU capable USB device with serial ZZ9" });
    QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    for (const QString &name : { QStringLiteral("usb0-A1"), QStringLiteral("usb1-A2") }) {
        const SimDump d = r.dump(name);
        QVERIFY2(d.exists, qPrintable(name));
        QVERIFY2(d.messages().isEmpty(), qPrintable(d.log));
    }
}

// "err" and "out" each hold the one line expected on that stream; an empty cell means that the
// stream must stay without any.
void TestE2EHeadless::dryRun_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("dumpName");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("out");

    const QStringList hid { "--type", "boot1" };
    QTest::newRow("fits") << HidA1 << (hid + QStringList { "--file", "@fw" }) << "usb0-A1" << 0
                          << ""
                          << "fw.dfu fits WDG DFU (serial A1): 3000 bytes, nothing was written";
    QTest::newRow("fits, uart")
        << Uart5 << QStringList { "--type", "boot3", "--device", "ttyUSB0", "--file", "@fw" }
        << "ttyUSB0-addr5" << 0 << ""
        << "fw.dfu fits IO-8 DFU (address 5 on ttyUSB0): 3000 bytes, nothing was written";
    QTest::newRow("another board")
        << HidA1 << (hid + QStringList { "--file", "@other" }) << "usb0-A1" << 3
        << "Firmware Update: Incompatible hardware detected. other.dfu firmware package is "
           "designed for a different board"
        << "";
    // 3000 bytes of image against 2048 of space leaves the 952 named in the message.
    QTest::newRow("too big") << HidA1 + QStringLiteral(",space=2048")
                             << (hid + QStringList { "--file", "@fw" }) << "usb0-A1" << 3
                             << "Firmware Update: Cannot flash this firmware - it is 952 bytes "
                                "bigger than maximum amount of space available."
                             << "";
}

void TestE2EHeadless::dryRun()
{
    QFETCH(QString, device);
    QFETCH(QStringList, args);
    QFETCH(QString, dumpName);
    QFETCH(int, status);
    QFETCH(QString, err);
    QFETCH(QString, out);

    const SimRunResult r = m_sim.run({ device }, args << "--dry-run");
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == status, qPrintable(r.describe()));
    // An empty cell has to become an empty list: a list holding one empty string would never equal
    // what lines() returns.
    QCOMPARE(lines(r.err), err.isEmpty() ? QStringList() : QStringList { err });
    QCOMPARE(lines(r.out), out.isEmpty() ? QStringList() : QStringList { out });

    // The device was asked, and told nothing: no command, no data.
    const SimDump d = r.dump(dumpName);
    const QStringList messages = d.messages();
    // With no messages the loop below would check nothing and the test would pass without the
    // device having been reached.
    QVERIFY2(!messages.isEmpty(), "the device was never asked");
    for (const QString &m : messages) {
        // Sections count from 0, so this is the third word of a log line, the kind of message. The
        // three kinds accepted below are queries; anything else, such as a data block, fails.
        const QString kind = m.section(QLatin1Char(' '), 2, 2);
        QVERIFY2(kind == QLatin1String("Status") || kind == QLatin1String("Info")
                     || kind == QLatin1String("Identify"),
                 qPrintable(d.log));
    }
    QCOMPARE(d.memory, QByteArray(d.memory.size(), '\xff'));
    QVERIFY(!d.launched());
}

void TestE2EHeadless::timeoutEndsSlowFlash()
{
    // About 250 ms a block: the 54 blocks of the image take over 13 s.
    const SimRunResult r
        = m_sim.run({ QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,"
                                     "timing.hidBlockMs=200") },
                    { "--type", "boot1", "--file", "@fw", "--accept", "--json", "--timeout", "4" });
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QCOMPARE(r.status, 4);
    QVERIFY2(r.ms >= 4000 && r.ms < 4000 + 3000 * yrtest::slowFactor(),
             qPrintable(QString::number(r.ms)));
    const QStringList out = lines(r.out);
    QVERIFY(out.size() >= 2);
    QCOMPARE(out.at(out.size() - 2),
             QStringLiteral(R"({"event":"message","level":"error","text":"Timed out after 4 s",)"
                            R"("title":"Firmware Update"})"));
    QCOMPARE(out.last(),
             QStringLiteral(
                 R"({"event":"result","outcome":"operation-failed","serial":"A1","status":4})"));
    // Stopped in the middle of the flash: nothing launched, first block never written.
    const SimDump d = r.dump(QStringLiteral("usb0-A1"));
    QVERIFY(d.exists);
    QVERIFY(!d.launched());
    QVERIFY(!d.log.contains(QLatin1String("firstBlockLast=yes")));
    QVERIFY(d.log.contains(QLatin1String(" Data@")));
}

QTEST_GUILESS_MAIN(TestE2EHeadless)
#include "tst_e2e_headless.moc"
