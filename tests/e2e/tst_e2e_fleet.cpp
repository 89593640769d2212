// End to end: the command line's runs over several devices, as on a machine
// without a display, of the built application among simulated bootloaders.
// --list shows the catalogue's USB boards (one with the bulk path), the serial
// port and an RS485 bus with two devices, leaves out a board of another maker
// with the same product, narrows by --type, --product and --serial, and sends
// no DFU request at all; --all flashes three boards at once while one of them
// fails, in text and in JSON Lines, refuses what it cannot do before touching
// anything, and with --dry-run writes nothing to any board. Boards sharing a
// serial number are left alone; bulk boards and eight boards flash side by
// side; a signal or --timeout during a flash of four or eight boards ends the
// run at once, whatever the number of boards.
#include "../support/slowfactor.h"
#include "../support/testpackage.h"
#include "support/simrun.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {
// Runs the application's commands for several devices through one runner and checks the exit
// status, both output streams and what each device was sent. The device descriptions and expected
// lines below are shared by the tests. Their order in a run matters, since it decides names such
// as usb1-B7 and /dev/hidraw1. The list tests compare discovery with and without filters; all and
// allJson check the same three-board run in two output forms; the last two cover refusals and the
// dry run. initTestCase has to come first, as it sets the headless mode and writes the package for
// board 0x42.
constexpr quint32 BoardId = 0x42;
// Image bytes in one HID data report: the first block the device would take.
constexpr int HidBlock = 56;

// Builds the description of a HID board that the package fits. "more" is appended directly after
// the last option, so it must begin with a comma: serial A2 with ",faults.blockErrorAt=3" ends in
// "timing.scale=0.05,faults.blockErrorAt=3". Left out, it adds nothing.
QString hidBoard(const QString &serial, const QString &more = QString())
{
    return QStringLiteral("hid:product=WDG DFU,serial=%1,hardwareId=0x42,timing.scale=0.05%2")
        .arg(serial, more);
}

const QString HidA1 = hidBoard(QStringLiteral("A1"));
const QString BulkB7
    = QStringLiteral("bulk:product=UPY DFU,serial=B7,hardwareId=0x42,timing.scale=0.05");
// Fails an early data block: a flash that stops after it has begun.
const QString FailsAtBlock3
    = hidBoard(QStringLiteral("A2"), QStringLiteral(",faults.blockErrorAt=3"));
// Same product as A1, another maker: never one of ours.
const QString Decoy = hidBoard(QStringLiteral("X9"), QStringLiteral(",manufacturer=Other"));
// Slow enough that a run of 54 blocks is still writing several seconds on.
QString slowBoard(const QString &serial)
{
    return hidBoard(serial, QStringLiteral(",timing.hidBlockMs=3000"));
}
QStringList boardNames(const QString &prefix, int n)
{
    QStringList names;
    for (int i = 1; i <= n; ++i)
        names << prefix + QString::number(i);
    return names;
}
// The model-clock times (ms) of a device's first and last data block, and
// the transports ("hid", "bulk") that carried its data.
struct DataSpan
{
    qint64 first = -1;
    qint64 last = -1;
    QSet<QString> transports;
};
DataSpan dataSpan(const SimDump &dump)
{
    DataSpan span;
    for (const QString &m : dump.messages()) {
        if (!m.section(QLatin1Char(' '), 2, 2).startsWith(QLatin1String("Data@")))
            continue;
        const qint64 at = m.section(QLatin1Char(' '), 0, 0).toLongLong();
        if (span.first < 0)
            span.first = at;
        span.last = at;
        span.transports << m.section(QLatin1Char(' '), 1, 1);
    }
    return span;
}
const QString Uart5 = QStringLiteral(
    "serial:port=ttyUSB0,address=5,name=IO-8 DFU,hardwareId=0x42,timing.scale=0.05");
const QString Uart9 = QStringLiteral(
    "serial:port=ttyUSB0,address=9,name=IO-8 DFU,hardwareId=0x42,timing.scale=0.05");

// Holds only while A1 is the first USB device of the run, because the line includes the node
// /dev/hidraw0.
const QString LineA1
    = QStringLiteral("USB device WDG DFU by Ferrund, serial A1, /dev/hidraw0, HID reports, "
                     "type boot1");
// Expects B7 to be the second USB device of the run, at /dev/hidraw1; putting another board before
// it would change the line.
const QString LineB7
    = QStringLiteral("USB device UPY DFU by Ferrund, serial B7, /dev/hidraw1, fast bulk path, "
                     "type boot2");
const QString NothingFound
    = QStringLiteral("Device list: No DFU capable device found; to scan an RS485 bus, give its "
                     "serial port with --device");

// Splits output into lines for exact comparison. Empty parts are dropped, so the final newline
// adds no element and empty output gives an empty list. A carriage return stays inside its line.
QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Gives an empty string when the field is missing or is not a string. Tests that a field is absent
// therefore use contains(), and numbers are read through value().
QString str(const QJsonObject &o, const char *name)
{
    return o.value(QLatin1String(name)).toString();
}
} // namespace

class TestE2EFleet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void list_data();
    void list();
    void listNarrowed_data();
    void listNarrowed();
    void all();
    void allJson();
    void allRefused_data();
    void allRefused();
    void allDryRun();
    void allSharedSerial_data();
    void allSharedSerial();
    void allParallel_data();
    void allParallel();
    void allStopped_data();
    void allStopped();

private:
    // The dumps of boards named by serial, in the order given (the devices
    // were given in that order: "usb<i>-<serial>").
    static QList<SimDump> dumpsOf(const SimRunResult &r, const QStringList &serials);

    SimRun m_sim { QStringLiteral(YR_SIM_EXE), QStringLiteral(YR_APP_EXE) };
    QByteArray m_image;
};

// The headless setting stays on the shared runner, so it applies to every run of this class. A
// failure here keeps the other slots from running.
void TestE2EFleet::initTestCase()
{
    QString why;
    QVERIFY2(m_sim.ready(&why), qPrintable(why));
    // No display of any kind, and as on a station without a login session:
    // no run-time directory.
    m_sim.setHeadless(true);
    m_image = testpkg::image(3000, 5);
    QVERIFY(
        testpkg::write(m_sim.package(), testpkg::build(BoardId, "Fleet firmware 2.0", m_image)));
}

void TestE2EFleet::list_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

// Runs the same listing of five devices as text and as JSON Lines. Both forms must name the two
// catalogue boards, the port and the two bus devices, in this order within each kind, and leave
// out X9. The checks of the message logs at the end apply to both rows.
void TestE2EFleet::list()
{
    QFETCH(bool, json);
    QStringList args { "--list", "--device", "ttyUSB0" };
    if (json)
        args << "--json";
    const SimRunResult r = m_sim.run({ HidA1, BulkB7, Decoy, Uart5, Uart9 }, args);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(r.describe()));
    // Nothing may be said on standard error, not even about the foreign board that was passed
    // over.
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));

    if (!json) {
        // The whole list is compared, so an extra line, a missing one or a different order fails
        // the test.
        QCOMPARE(lines(r.out),
                 (QStringList { LineA1, LineB7,
                                "serial port ttyUSB0 (/dev/ttyUSB0, FTDI FT232R USB UART, "
                                "0403:6001, serial FT000001)",
                                "RS485 device IO-8 DFU at address 5 on ttyUSB0, type boot3",
                                "RS485 device IO-8 DFU at address 9 on ttyUSB0, type boot3" }));
    } else {
        QString bad;
        const QList<QJsonObject> events = SimRun::jsonLines(r.out, &bad);
        // The check for at least one event also makes the later events.last() valid.
        QVERIFY2(bad.isEmpty() && !events.isEmpty(), qPrintable(bad + r.out));
        QStringList usb; // "serial transport type"
        QList<int> addresses;
        int ports = 0;
        for (int i = 0; i < events.size(); ++i) {
            const QJsonObject &e = events.at(i);
            const QString kind = str(e, "event");
            const QString line = QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
            if (kind == QLatin1String("device")) {
                const QString transport = str(e, "transport");
                QVERIFY2(!str(e, "product").isEmpty(), qPrintable(line));
                QVERIFY2(e.value(QStringLiteral("type")).isString(), qPrintable(line));
                if (transport == QLatin1String("uart")) {
                    // The type is tested before the conversion, because toInt() turns a missing or
                    // non-numeric value into 0.
                    QVERIFY2(e.value(QStringLiteral("address")).isDouble(), qPrintable(line));
                    addresses << e.value(QStringLiteral("address")).toInt();
                    QCOMPARE(str(e, "product"), QStringLiteral("IO-8 DFU"));
                    QCOMPARE(str(e, "path"), QStringLiteral("ttyUSB0"));
                    QCOMPARE(str(e, "type"), QStringLiteral("boot3"));
                    // A device on the bus is known by port and address, so its event must leave
                    // out the USB fields instead of sending them empty.
                    QVERIFY2(!e.contains(QStringLiteral("serial"))
                                 && !e.contains(QStringLiteral("manufacturer")),
                             qPrintable(line));
                } else {
                    QVERIFY2(transport == QLatin1String("hid")
                                 || transport == QLatin1String("bulk"),
                             qPrintable(line));
                    QVERIFY2(str(e, "path").startsWith(QLatin1String("/dev/hidraw")),
                             qPrintable(line));
                    QCOMPARE(str(e, "manufacturer"), QStringLiteral("Ferrund"));
                    QVERIFY2(!e.contains(QStringLiteral("address")), qPrintable(line));
                    // Joins the three fields into one word group, so B7 becomes "B7 bulk boot2"
                    // and a single comparison after the loop covers identity, transport and type.
                    usb << QStringList { str(e, "serial"), transport, str(e, "type") }.join(' ');
                }
            } else if (kind == QLatin1String("port")) {
                ++ports;
                QCOMPARE(str(e, "name"), QStringLiteral("ttyUSB0"));
                QCOMPARE(str(e, "path"), QStringLiteral("/dev/ttyUSB0"));
                QCOMPARE(str(e, "serial"), QStringLiteral("FT000001"));
                QVERIFY2(e.value(QStringLiteral("vendor_id")).isDouble()
                             && e.value(QStringLiteral("product_id")).isDouble(),
                         qPrintable(line));
                QCOMPARE(e.value(QStringLiteral("vendor_id")).toInt(), 0x0403);
                QCOMPARE(e.value(QStringLiteral("product_id")).toInt(), 0x6001);
            } else {
                // Any kind other than device and port must be the result, and it must be the last
                // event. An unknown kind fails the first check, an early result the second.
                QCOMPARE(kind, QStringLiteral("result"));
                QCOMPARE(i, events.size() - 1);
            }
        }
        // The foreign board is not among them.
        QCOMPARE(usb, (QStringList { "A1 hid boot1", "B7 bulk boot2" }));
        QCOMPARE(addresses, (QList<int> { 5, 9 }));
        QCOMPARE(ports, 1);
        const QJsonObject result = events.last();
        QCOMPARE(str(result, "event"), QStringLiteral("result"));
        // The default of -1 keeps a missing status from passing as 0, which means success.
        QCOMPARE(result.value(QStringLiteral("status")).toInt(-1), 0);
        QCOMPARE(str(result, "outcome"), QStringLiteral("succeeded"));
    }

    // Listing asks nothing of a USB board, ours or not; the bus only heard
    // the identify that found its devices.
    for (const QString &name : QStringList { "usb0-A1", "usb1-B7", "usb2-X9" }) {
        const SimDump d = r.dump(name);
        // Without this check, a misspelt dump name could pass as a device that received no
        // messages.
        QVERIFY2(d.exists, qPrintable(name));
        QVERIFY2(d.messages().isEmpty(), qPrintable(name + QLatin1Char('\n') + d.log));
    }
    for (const QString &name : QStringList { "ttyUSB0-addr5", "ttyUSB0-addr9" }) {
        const SimDump d = r.dump(name);
        QVERIFY2(d.exists, qPrintable(name));
        // The kinds form a set, so the number of identify requests does not matter, but there must
        // be at least one and nothing else.
        QCOMPARE(d.kinds(), QSet<QString> { QStringLiteral("Identify") });
    }
}

// The filters only narrow the catalogue's own boards: when they leave none, the status is 2 and
// the error is the same as for an empty search. No row lists a port, since none gives --device.
void TestE2EFleet::listNarrowed_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("err");

    const QStringList three { HidA1, BulkB7, Decoy };
    QTest::newRow("only a foreign board")
        << QStringList { Decoy } << QStringList { "--list" } << 2 << QStringList() << NothingFound;
    QTest::newRow("--type boot2: the bulk board")
        << three << QStringList { "--list", "--type", "boot2" } << 0 << QStringList { LineB7 }
        << "";
    QTest::newRow("--serial A1") << three << QStringList { "--list", "--serial", "A1" } << 0
                                 << QStringList { LineA1 } << "";
    // A1 and X9 both have the product WDG DFU and differ in maker, so matching by product alone
    // would print two lines.
    QTest::newRow("--product: ours, not the foreign one with that product")
        << three << QStringList { "--list", "--product", "WDG DFU" } << 0 << QStringList { LineA1 }
        << "";
    // B7 exists but is of type boot2. Both filters must hold for the same board, so boot1 with B7
    // leaves nothing.
    QTest::newRow("--serial of a board of another type")
        << three << QStringList { "--list", "--type", "boot1", "--serial", "B7" } << 2
        << QStringList() << NothingFound;
    QTest::newRow("--serial of the foreign board")
        << three << QStringList { "--list", "--serial", "X9" } << 2 << QStringList()
        << NothingFound;
}

void TestE2EFleet::listNarrowed()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QStringList, out);
    QFETCH(QString, err);

    const SimRunResult r = m_sim.run(devices, args);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == status, qPrintable(r.describe()));
    QCOMPARE(lines(r.out), out);
    // The empty case needs its own branch: lines() gives an empty list for no output, while a list
    // holding one empty string has one element and would not be equal.
    QCOMPARE(lines(r.err), err.isEmpty() ? QStringList() : QStringList { err });
    // Ensures that the loop below looks at every device of the run and does not pass merely
    // because dumps are absent.
    QCOMPARE(r.dumps.size(), devices.size());
    for (auto it = r.dumps.cbegin(); it != r.dumps.cend(); ++it)
        QVERIFY2(it->messages().isEmpty(), qPrintable(it.key() + QLatin1Char('\n') + it->log));
}

// Flashes A1, A2 and A3 together while A2 fails on a data block. The others must still finish, and
// the run as a whole must report the failure. The order given here makes their dumps usb0-A1,
// usb1-A2 and usb2-A3.
void TestE2EFleet::all()
{
    const SimRunResult r = m_sim.run({ HidA1, FailsAtBlock3, hidBoard(QStringLiteral("A3")) },
                                     { "--all", "--type", "boot1", "--file", "@fw", "--accept" });
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 4, qPrintable(r.describe()));

    // Only the failing board speaks on standard error, under its own name.
    const QStringList err = lines(r.err);
    QCOMPARE(err.size(), 1);
    QVERIFY2(err.first().startsWith(QLatin1String("[A2] Firmware Update: ")), qPrintable(r.err));

    QStringList out = lines(r.out);
    QVERIFY(!out.isEmpty());
    // The summary is the only line without a board's tag, so it is taken off before the remaining
    // lines are matched against the tags.
    QCOMPARE(out.takeLast(),
             QStringLiteral("Flashed 2 of 3 devices; 1 failed: A2 (operation-failed)"));
    // Progress redrawn in place with carriage returns would mix up the boards' output. The raw
    // text is searched because lines() splits at newlines only.
    QVERIFY(!r.out.contains(QLatin1Char('\r')));
    const QRegularExpression tagged(QStringLiteral("^\\[(A1|A2|A3)\\] "));
    for (const QString &line : qAsConst(out))
        QVERIFY2(tagged.match(line).hasMatch(), qPrintable(line));
    for (const QString &serial : QStringList { "A1", "A3" }) {
        const QString tag = QStringLiteral("[%1] ").arg(serial);
        // The tag is escaped because its brackets would otherwise form a character class: "[A1]"
        // would match a single A or 1. The duration varies from run to run, so only its shape,
        // with one decimal, is checked.
        const QRegularExpression final(
            QStringLiteral("^%1Flashed 3000 bytes into WDG DFU \\(serial %2\\) in \\d+\\.\\d s; "
                           "firmware launched$")
                .arg(QRegularExpression::escape(tag), serial));
        QCOMPARE(out.filter(final).size(), 1);
        // Each board's progress is a line per 10 % step at most, to 100 %.
        const QStringList writes = out.filter(
            QRegularExpression(QStringLiteral("^%1write ").arg(QRegularExpression::escape(tag))));
        // Steps of 10 % from 0 to 100 give 0, 10, ... 100, which is 11 lines at most. At least two
        // are required, so a lone final line is not enough.
        QVERIFY2(writes.size() >= 2 && writes.size() <= 11, qPrintable(r.out));
        QVERIFY2(writes.last().startsWith(tag + QStringLiteral("write 100% 3000/3000 bytes")),
                 qPrintable(r.out));
    }
    QVERIFY2(out.filter(QStringLiteral("[A2] Flashed")).isEmpty(), qPrintable(r.out));

    for (const QString &name : QStringList { "usb0-A1", "usb2-A3" }) {
        const SimDump d = r.dump(name);
        QCOMPARE(d.memory.left(m_image.size()), m_image);
        QVERIFY2(d.firstBlockLast() && d.launched(), qPrintable(name + d.log.right(300)));
    }
    // The failed board began and stopped: its first block is never written,
    // so its bootloader will not start what is there.
    const SimDump failed = r.dump(QStringLiteral("usb1-A2"));
    QVERIFY(failed.exists);
    // Shows that data was sent to A2. Without it, the untouched first block checked next would
    // also fit a run that never began.
    QVERIFY(failed.log.contains(QLatin1String(" Data@")));
    // 0xff is what memory without written data holds here, as in the dry run, so 56 such bytes
    // mean that the first block did not arrive.
    QCOMPARE(failed.memory.left(HidBlock), QByteArray(HidBlock, '\xff'));
    QVERIFY(!failed.firstBlockLast());
    QVERIFY(!failed.launched());
}

// Repeats the run of all() with --json. The failure now appears as events on standard output and
// standard error stays empty, while the exit status is still 4.
void TestE2EFleet::allJson()
{
    const SimRunResult r
        = m_sim.run({ HidA1, FailsAtBlock3, hidBoard(QStringLiteral("A3")) },
                    { "--all", "--type", "boot1", "--file", "@fw", "--accept", "--json" });
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    QCOMPARE(r.status, 4);

    QString bad;
    QList<QJsonObject> events = SimRun::jsonLines(r.out, &bad);
    // Three board results and the closing result make four events at the least.
    QVERIFY2(bad.isEmpty() && events.size() > 3, qPrintable(bad + r.out));
    // The closing result speaks for the whole run and has no serial, so it is removed before the
    // loop, where each event must name one of the three boards.
    const QJsonObject final = events.takeLast();

    const QStringList serials { "A1", "A2", "A3" };
    const QMap<QString, int> expectedStatus { { "A1", 0 }, { "A2", 4 }, { "A3", 0 } };
    QMap<QString, int> results; // serial: status
    QMap<QString, int> devices; // serial: device events
    QMap<QString, int> lastPercent; // "serial operation": percent
    QSet<QString> ended; // serials whose result was seen
    for (const QJsonObject &e : qAsConst(events)) {
        const QString line = QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
        const QString serial = str(e, "serial");
        const QString kind = str(e, "event");
        QVERIFY2(serials.contains(serial), qPrintable(line));
        // A device's result is its last event.
        QVERIFY2(!ended.contains(serial), qPrintable(line));
        if (kind == QLatin1String("result")) {
            QVERIFY2(e.value(QStringLiteral("status")).isDouble(), qPrintable(line));
            results[serial] = e.value(QStringLiteral("status")).toInt();
            ended << serial;
        } else if (kind == QLatin1String("device")) {
            ++devices[serial];
        } else if (kind == QLatin1String("progress")) {
            // Progress is followed for each board and operation separately, because the boards'
            // events may interleave and each operation counts from the start again. A key looks
            // like "A1 write".
            const QString key = serial + QLatin1Char(' ') + str(e, "operation");
            const int percent = e.value(QStringLiteral("percent")).toInt(-1);
            // Progress may repeat a value but not go back: after 50, another 50 passes and 40
            // fails. The first event of a key is compared with 0, and a missing percent reads as
            // -1 and fails.
            QVERIFY2(percent >= lastPercent.value(key, 0) && percent <= 100, qPrintable(line));
            lastPercent[key] = percent;
        } else if (kind == QLatin1String("message")) {
            // Only the failing board has something to say; a message from A1 or A3 would mean
            // trouble on a board that should succeed.
            QCOMPARE(serial, QStringLiteral("A2"));
        }
    }
    // Comparing whole maps also proves that each board gave a result, since a missing serial would
    // make them differ.
    QCOMPARE(results, expectedStatus);
    QCOMPARE(devices, (QMap<QString, int> { { "A1", 1 }, { "A2", 1 }, { "A3", 1 } }));
    QCOMPARE(lastPercent.value(QStringLiteral("A1 write")), 100);
    QCOMPARE(lastPercent.value(QStringLiteral("A3 write")), 100);
    // A key that was never seen reads as 0, so this also holds if A2 fails before it reports any
    // write progress.
    QVERIFY(lastPercent.value(QStringLiteral("A2 write")) < 100);

    const QString line = QString::fromUtf8(QJsonDocument(final).toJson(QJsonDocument::Compact));
    QCOMPARE(str(final, "event"), QStringLiteral("result"));
    QVERIFY2(!final.contains(QStringLiteral("serial")), qPrintable(line));
    // The status inside the JSON must agree with the exit status of the process, so that a script
    // may read either.
    QCOMPARE(final.value(QStringLiteral("status")).toInt(-1), r.status);
    QCOMPARE(str(final, "outcome"), QStringLiteral("operation-failed"));
    QCOMPARE(final.value(QStringLiteral("devices")).toInt(-1), 3);
    QCOMPARE(final.value(QStringLiteral("succeeded")).toInt(-1), 2);
    QCOMPARE(final.value(QStringLiteral("failed")).toInt(-1), 1);
    QCOMPARE(str(final, "summary"),
             QStringLiteral("Flashed 2 of 3 devices; 1 failed: A2 (operation-failed)"));
}

// Each row has one fault in its options, and all of them are answered with status 2 and a single
// line.
void TestE2EFleet::allRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err");

    QTest::newRow("rs485 type")
        << QStringList { "--all",   "--type", "boot3", "--device",
                         "ttyUSB0", "--file", "@fw",   "--accept" }
        << "DFU Device: --all flashes USB devices; devices on a serial line are flashed one at a "
           "time with --address";
    // The two options contradict each other even though board A1 is present, so the refusal comes
    // from the options and not from a failed search.
    QTest::newRow("--serial") << QStringList {
        "--all", "--type", "boot1", "--serial", "A1", "--file", "@fw", "--accept"
    } << "DFU Device: --all uses every matching device and --serial only one: give one of them";
    QTest::newRow("no --file") << QStringList { "--all", "--type", "boot1", "--accept" }
                               << "DFU Device: An unattended run needs the firmware package "
                                  "given with --file";
}

void TestE2EFleet::allRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, err);

    // A USB board and an RS485 device are both present, so no row is refused for lack of a device.
    const SimRunResult r = m_sim.run({ HidA1, Uart5 }, args);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QCOMPARE(r.status, 2);
    QCOMPARE(lines(r.err), QStringList { err });
    // A refusal must come before any progress or summary is printed.
    QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    for (const QString &name : QStringList { "usb0-A1", "ttyUSB0-addr5" }) {
        const SimDump d = r.dump(name);
        QVERIFY2(d.exists, qPrintable(name));
        QVERIFY2(d.messages().isEmpty(), qPrintable(name + QLatin1Char('\n') + d.log));
    }
}

// Checks a package against two boards without writing it. The run is given no --accept, and it
// must still end by itself with status 0.
void TestE2EFleet::allDryRun()
{
    const SimRunResult r = m_sim.run({ HidA1, hidBoard(QStringLiteral("A2")) },
                                     { "--all", "--type", "boot1", "--file", "@fw", "--dry-run" });
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(r.describe()));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    QStringList out = lines(r.out);
    QVERIFY(!out.isEmpty());
    // Taken off before the sort, which would move it to the front, as "T" sorts before "[".
    QCOMPARE(out.takeLast(), QStringLiteral("The package fits 2 of 2 devices"));
    // The two boards end in whichever order they finish.
    out.sort();
    QCOMPARE(out,
             (QStringList { "[A1] fw.dfu fits WDG DFU (serial A1): 3000 bytes, nothing was written",
                            "[A2] fw.dfu fits WDG DFU (serial A2): 3000 bytes, nothing was "
                            "written" }));

    // Each board was asked, and told nothing: no erase, no data, no launch.
    for (const QString &name : QStringList { "usb0-A1", "usb1-A2" }) {
        const SimDump d = r.dump(name);
        // Needed beside the check of kinds below: an empty set is contained in any set, so a board
        // that was never contacted would pass there.
        QVERIFY2(!d.messages().isEmpty(), qPrintable(name + QStringLiteral(" was never asked")));
        const QSet<QString> asked { QStringLiteral("Status"), QStringLiteral("Info") };
        // contains() tests for a subset, so a board may be asked for its status, its info or both,
        // but any other request fails.
        QVERIFY2(asked.contains(d.kinds()), qPrintable(name + QLatin1Char('\n') + d.log));
        // The whole memory is compared, not just the 3000 bytes that the image would take, so a
        // stray write anywhere is noticed.
        QCOMPARE(d.memory, QByteArray(d.memory.size(), '\xff'));
        QVERIFY(!d.launched());
    }
}

QList<SimDump> TestE2EFleet::dumpsOf(const SimRunResult &r, const QStringList &serials)
{
    QList<SimDump> dumps;
    for (int i = 0; i < serials.size(); ++i)
        dumps << r.dump(QStringLiteral("usb%1-%2").arg(i).arg(serials.at(i)));
    return dumps;
}

void TestE2EFleet::allSharedSerial_data()
{
    QTest::addColumn<bool>("withOther"); // a third board with a serial of its own
    QTest::addColumn<QString>("summary");
    QTest::newRow("only the pair") << false << "Flashed 0 of 1 devices; 1 failed: S1 (not-started)";
    QTest::newRow("and one more") << true << "Flashed 1 of 2 devices; 1 failed: S1 (not-started)";
}

void TestE2EFleet::allSharedSerial()
{
    // Two boards with one serial number cannot be told apart: each run would
    // reach both. Neither is touched, that is said, and the others go on.
    QFETCH(bool, withOther);
    QFETCH(QString, summary);
    QStringList devices { hidBoard(QStringLiteral("S1")), hidBoard(QStringLiteral("S1")) };
    if (withOther)
        devices << hidBoard(QStringLiteral("A3"));
    const SimRunResult r
        = m_sim.run(devices, { "--all", "--type", "boot1", "--file", "@fw", "--accept" });
    QVERIFY2(!r.timedOut, qPrintable(r.describe()));
    // Not started is worse than flashed: the pair still needs flashing.
    QVERIFY2(r.status == 2, qPrintable(r.describe()));
    QCOMPARE(lines(r.err),
             QStringList { "Firmware Update: Several devices have the serial number S1 and cannot "
                           "be told apart: none of them is used; flash them one at a time" });
    QCOMPARE(lines(r.out).last(), summary);
    for (const QString &name : QStringList { "usb0-S1", "usb1-S1" }) {
        const SimDump d = r.dump(name);
        QVERIFY2(d.exists, qPrintable(name));
        QVERIFY2(d.messages().isEmpty(), qPrintable(name + QLatin1Char('\n') + d.log));
    }
    if (withOther) {
        const SimDump d = r.dump(QStringLiteral("usb2-A3"));
        QCOMPARE(d.memory.left(m_image.size()), m_image);
        QVERIFY2(d.firstBlockLast() && d.launched(), qPrintable(d.log.right(300)));
    }
}

void TestE2EFleet::allParallel_data()
{
    QTest::addColumn<bool>("bulk");
    QTest::addColumn<int>("boards");
    QTest::newRow("two bulk boards") << true << 2;
    QTest::newRow("eight hid boards") << false << 8;
}

void TestE2EFleet::allParallel()
{
    // Every board is flashed over its own path at the same time as the
    // others: the data of each overlaps the data of every other one.
    QFETCH(bool, bulk);
    QFETCH(int, boards);
    const QStringList serials
        = boardNames(bulk ? QStringLiteral("B") : QStringLiteral("H"), boards);
    QStringList devices;
    for (const QString &serial : serials)
        devices << (bulk ? QStringLiteral("bulk:product=UPY DFU,serial=%1,hardwareId=0x42,"
                                          "timing.scale=0.05")
                               .arg(serial)
                         : hidBoard(serial));
    const QString type = bulk ? QStringLiteral("boot2") : QStringLiteral("boot1");
    const SimRunResult r
        = m_sim.run(devices, { "--all", "--type", type, "--file", "@fw", "--accept" });
    QVERIFY2(!r.timedOut, qPrintable(r.describe()));
    QVERIFY2(r.status == 0, qPrintable(r.describe()));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    QCOMPARE(lines(r.out).last(), QStringLiteral("Flashed %1 of %1 devices").arg(boards));

    const QString transport = bulk ? QStringLiteral("bulk") : QStringLiteral("hid");
    qint64 latestFirst = -1;
    qint64 earliestLast = -1;
    const QList<SimDump> dumps = dumpsOf(r, serials);
    for (int i = 0; i < dumps.size(); ++i) {
        const SimDump &d = dumps.at(i);
        const QString name = serials.at(i);
        QCOMPARE(d.memory.left(m_image.size()), m_image);
        QVERIFY2(d.firstBlockLast() && d.launched(), qPrintable(name + d.log.right(300)));
        const DataSpan span = dataSpan(d);
        QVERIFY2(span.first >= 0, qPrintable(name + d.log));
        QCOMPARE(span.transports, QSet<QString> { transport });
        latestFirst = qMax(latestFirst, span.first);
        earliestLast = earliestLast < 0 ? span.last : qMin(earliestLast, span.last);
    }
    QVERIFY2(latestFirst < earliestLast,
             qPrintable(QStringLiteral("the last board began at %1 ms, the first ended at %2 ms")
                            .arg(latestFirst)
                            .arg(earliestLast)));
}

void TestE2EFleet::allStopped_data()
{
    QTest::addColumn<int>("boards");
    QTest::addColumn<bool>("timeout"); // else SIGTERM mid-flash
    QTest::newRow("SIGTERM, four boards") << 4 << false;
    QTest::newRow("SIGTERM, eight boards") << 8 << false;
    QTest::newRow("--timeout, four boards") << 4 << true;
    QTest::newRow("--timeout, eight boards") << 8 << true;
}

void TestE2EFleet::allStopped()
{
    // Every board is told to stop at once: the run ends within a bound that
    // does not grow with the boards (each stopped in turn took a second).
    QFETCH(int, boards);
    QFETCH(bool, timeout);
    constexpr int TimeoutSeconds = 4;
    constexpr int BoundMs = 2000;
    const QStringList serials = boardNames(QStringLiteral("T"), boards);
    SimRunRequest request;
    for (const QString &serial : serials)
        request.devices << slowBoard(serial);
    request.args = QStringList { "--all", "--type", "boot1", "--file", "@fw", "--accept" };
    if (timeout)
        request.args << "--timeout" << QString::number(TimeoutSeconds);
    else
        request.signalOnOut = QStringLiteral("] write  1"); // some board at 10 %
    request.limitMs = 60000 * yrtest::slowFactor();
    const SimRunResult r = m_sim.run(request);
    QVERIFY2(!r.timedOut, qPrintable(r.describe()));
    QVERIFY2(r.status == 4, qPrintable(r.describe()));
    const qint64 after = timeout ? r.ms - TimeoutSeconds * 1000 : r.afterSignalMs;
    QVERIFY2(timeout || after >= 0, qPrintable(r.describe()));
    QVERIFY2(
        after <= BoundMs * yrtest::slowFactor(),
        qPrintable(QStringLiteral("%1 ms after the end was asked; ").arg(after) + r.describe()));

    const QString why = timeout
        ? QStringLiteral("Timed out after %1 s").arg(TimeoutSeconds)
        : QStringLiteral("Interrupted by signal, the device stays in its bootloader");
    QStringList expectedErr;
    for (const QString &serial : serials)
        expectedErr << QStringLiteral("[%1] Firmware Update: %2").arg(serial, why);
    QStringList err = lines(r.err);
    err.sort();
    QCOMPARE(err, expectedErr);
    QCOMPARE(lines(r.out).last(),
             QStringLiteral("Flashed 0 of %1 devices; %1 failed: %2")
                 .arg(boards)
                 .arg(serials.join(QStringLiteral(" (operation-failed), "))
                      + QStringLiteral(" (operation-failed)")));

    // Stopped mid-flash: none launched, none got its first block (written
    // last), so no bootloader starts a half-written image.
    int writing = 0;
    const QList<SimDump> dumps = dumpsOf(r, serials);
    for (int i = 0; i < dumps.size(); ++i) {
        const SimDump &d = dumps.at(i);
        QVERIFY2(d.exists, qPrintable(serials.at(i)));
        QVERIFY2(!d.launched() && !d.firstBlockLast(),
                 qPrintable(serials.at(i) + QLatin1Char('\n') + d.log.right(300)));
        QCOMPARE(d.memory.left(HidBlock), QByteArray(HidBlock, '\xff'));
        writing += d.blocks() > 0 ? 1 : 0;
    }
    // The end came while the boards were writing, not before.
    QVERIFY2(writing > 0, qPrintable(r.describe()));
}

// Creates a QCoreApplication instead of a GUI one, so the test program itself needs no display
// either.
QTEST_GUILESS_MAIN(TestE2EFleet)
#include "tst_e2e_fleet.moc"
