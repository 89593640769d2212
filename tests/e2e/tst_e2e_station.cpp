// End to end: station mode (--watch) of the built application among
// simulated bootloaders that are plugged in and out while it runs
// (yrdfu-sim's cues, with the uevents a kernel sends). Boards arriving one
// after another and two at once, the same board plugged in again after a
// success (skipped) and after a failure (flashed again), a board pulled out
// mid-flash, --count, a signal mid-flash and while idle, the package file
// replaced during the run, the JSON Lines read line by line, what is refused
// before any board is touched, and a long run of 200 boards whose memory,
// threads and open files must not grow with the boards.
#include "../support/procresources.h"
#include "../support/slowfactor.h"
#include "../support/testpackage.h"
#include "support/simrun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {
constexpr quint32 BoardId = 0x42;

// Fast boards: the run's own waits (search, reboot grace) dominate.
QString board(const QString &serial, const QString &more = QString())
{
    return QStringLiteral("hid:product=WDG DFU,serial=%1,hardwareId=0x42,timing.scale=0.02%2")
        .arg(serial, more);
}

QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString str(const QJsonObject &o, const char *name)
{
    return o.value(QLatin1String(name)).toString();
}

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// A cue for yrdfu-sim: option, device index, milliseconds.
QStringList cue(const char *option, int device, int ms)
{
    return { QLatin1String(option), QStringLiteral("%1:%2").arg(device).arg(ms) };
}

// The times (model clock, ms) at which a device was plugged in, from its dump.
QList<qint64> plugTimes(const SimDump &dump)
{
    QList<qint64> times;
    static const QRegularExpression plugged(QStringLiteral("^# plugged at (\\d+) ms$"),
                                            QRegularExpression::MultilineOption);
    auto it = plugged.globalMatch(dump.log);
    while (it.hasNext())
        times << it.next().captured(1).toLongLong();
    return times;
}

// The time (model clock, ms) of the first data block a device took at or
// after from; -1 when none.
qint64 firstDataAfter(const SimDump &dump, qint64 from)
{
    for (const QString &m : dump.messages()) {
        if (m.section(QLatin1Char(' '), 2, 2).startsWith(QLatin1String("Data"))) {
            const qint64 at = m.section(QLatin1Char(' '), 0, 0).toLongLong();
            if (at >= from)
                return at;
        }
    }
    return -1;
}

using Resources = yrtest::ProcResources;

Resources resourcesOf(qint64 pid)
{
    return yrtest::procResources(QStringLiteral("/proc/%1").arg(pid));
}
} // namespace

class TestE2EStation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void boardsArrive();
    void pluggedInAgain_data();
    void pluggedInAgain();
    void removedMidFlash();
    void nodeNeverUsable();
    void interrupted_data();
    void interrupted();
    void packageReplacedDuringRun();
    void json();
    void refused_data();
    void refused();
    void longRun();

private:
    SimRun m_sim { QStringLiteral(YR_SIM_EXE), QStringLiteral(YR_APP_EXE) };
    QByteArray m_image;
    QString m_sha;
};

void TestE2EStation::initTestCase()
{
    QString why;
    QVERIFY2(m_sim.ready(&why), qPrintable(why));
    m_sim.setHeadless(true);
    m_image = testpkg::image(600, 21);
    const QByteArray package = testpkg::build(BoardId, "Station firmware 1.0", m_image);
    QVERIFY(testpkg::write(m_sim.package(), package));
    m_sha = QString::fromLatin1(
        QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    // Long enough (a hundred HID blocks) to be caught in the middle.
    QVERIFY(testpkg::write(
        m_sim.package(QStringLiteral("big")),
        testpkg::build(BoardId, "Station firmware 1.0 big", testpkg::image(6000, 23))));
}

void TestE2EStation::boardsArrive()
{
    // S0 is there at the start, S1 and S2 come one after another, S3 and S4
    // together.
    SimRunRequest request;
    request.devices
        = QStringList { board("S0"), board("S1"), board("S2"), board("S3"), board("S4") };
    request.runnerArgs = cue("--plug-after", 1, 1500) + cue("--plug-after", 2, 3500)
        + cue("--plug-after", 3, 5500) + cue("--plug-after", 4, 5500);
    request.args = QStringList { "--watch", "--type", "boot1", "--file", "@", "--count", "5" };
    request.limitMs = 60000 * yrtest::slowFactor();
    const SimRunResult r = m_sim.run(request);
    QVERIFY2(!r.timedOut, qPrintable(r.describe()));
    QVERIFY2(r.status == 0, qPrintable(r.describe()));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));

    QStringList out = lines(r.out);
    QVERIFY(out.size() > 2);
    QCOMPARE(out.first(),
             QStringLiteral("Waiting for boards: fw.dfu, %1 bytes, SHA-256 %2")
                 .arg(QFileInfo(m_sim.package()).size())
                 .arg(m_sha));
    QCOMPARE(out.last(), QStringLiteral("Flashed 5 boards; 0 failed"));
    QStringList flashedInOrder;
    const QRegularExpression final(
        QStringLiteral("^\\[(S\\d)\\] Flashed 600 bytes into WDG DFU \\(serial \\1\\) in "
                       "\\d+\\.\\d s; firmware launched; SHA-256 %1$")
            .arg(m_sha));
    for (const QString &line : qAsConst(out)) {
        const QRegularExpressionMatch m = final.match(line);
        if (m.hasMatch())
            flashedInOrder << m.captured(1);
    }
    QCOMPARE(flashedInOrder.size(), 5);
    // The boards that came one after another were flashed in that order.
    QCOMPARE(flashedInOrder.mid(0, 3), (QStringList { "S0", "S1", "S2" }));

    QList<qint64> latencies;
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("usb%1-S%1").arg(i);
        const SimDump d = r.dump(name);
        QVERIFY2(d.exists, qPrintable(name));
        QCOMPARE(d.memory.left(m_image.size()), m_image);
        QVERIFY2(d.firstBlockLast() && d.launched(), qPrintable(name + d.log.right(300)));
        QCOMPARE(d.counter(QStringLiteral("erases")), 1);
        if (i == 0)
            continue;
        // From the board's uevent to its first data block.
        const QList<qint64> plugs = plugTimes(d);
        QCOMPARE(plugs.size(), 1);
        const qint64 first = firstDataAfter(d, plugs.first());
        QVERIFY2(first >= 0, qPrintable(d.log));
        latencies << first - plugs.first();
    }
    qInfo("uevent to first data block, ms: %s", qPrintable([&] {
              QStringList s;
              for (qint64 l : latencies)
                  s << QString::number(l);
              return s.join(QLatin1Char(' '));
          }()));
    for (qint64 l : latencies)
        QVERIFY2(l < 1500 * yrtest::slowFactor(), qPrintable(QString::number(l)));
}

void TestE2EStation::pluggedInAgain_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("erases");

    // A board that falls back into its bootloader after its launch: not
    // flashed again, one line says so, and it counts for nothing.
    QTest::newRow("after a success") << QString() << 0 << "Flashed 1 board; 0 failed" << 1;
    // A board that failed is tried again when it is plugged in again.
    QTest::newRow("after a failure")
        << QStringLiteral(",faults.blockErrorAt=3") << 4 << "Flashed 1 board; 1 failed" << 2;
}

void TestE2EStation::pluggedInAgain()
{
    QFETCH(QString, faults);
    QFETCH(int, status);
    QFETCH(QString, summary);
    QFETCH(int, erases);

    const bool failsFirst = !faults.isEmpty();
    SimRunRequest request;
    request.devices = QStringList { board("W1", faults) };
    // A flashed board leaves with its launch; a failed one is pulled out.
    request.runnerArgs = cue("--replug-after", 0, 800);
    if (failsFirst)
        request.runnerArgs += cue("--unplug-at", 0, 2500);
    request.args = QStringList { "--watch", "--type", "boot1", "--file", "@" };
    if (failsFirst)
        request.args << "--count"
                     << "2";
    else
        request.signalOnOut = QStringLiteral("already flashed");
    request.limitMs = 40000 * yrtest::slowFactor();
    const SimRunResult r = m_sim.run(request);
    QVERIFY2(!r.timedOut, qPrintable(r.describe()));
    QVERIFY2(r.status == status, qPrintable(r.describe() + r.out));

    const QStringList out = lines(r.out);
    QCOMPARE(out.last(), summary);
    const QStringList skipped = out.filter(QStringLiteral("already flashed"));
    QCOMPARE(skipped,
             failsFirst
                 ? QStringList()
                 : QStringList { QStringLiteral("W1: already flashed in this run; unplug it") });
    const SimDump d = r.dump(QStringLiteral("usb0-W1"));
    QCOMPARE(d.counter(QStringLiteral("erases")), erases);
    QCOMPARE(d.memory.left(m_image.size()), m_image);
    QVERIFY(d.launched());
    QCOMPARE(plugTimes(d).size(), 2);
    if (failsFirst) {
        QCOMPARE(out.filter(QRegularExpression(QStringLiteral("^\\[W1\\] Not flashed "
                                                              "\\(operation-failed\\)")))
                     .size(),
                 1);
        QVERIFY2(r.err.startsWith(QLatin1String("[W1] Firmware Update: ")), qPrintable(r.err));
    } else {
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    }
}

void TestE2EStation::removedMidFlash()
{
    // R1 is pulled out while it is being written, R2 goes on; --count ends
    // the run after both.
    SimRunRequest request;
    request.devices = QStringList { board("R1"), board("R2") };
    request.runnerArgs = cue("--unplug-at", 0, 1800);
    request.args = QStringList { "--watch", "--type", "boot1", "--file", "@big", "--count", "2" };
    request.limitMs = 40000 * yrtest::slowFactor();
    const SimRunResult r = m_sim.run(request);
    QVERIFY2(!r.timedOut, qPrintable(r.describe()));
    QVERIFY2(r.status == 4, qPrintable(r.describe()));
    const QStringList out = lines(r.out);
    QCOMPARE(out.last(), QStringLiteral("Flashed 1 board; 1 failed"));
    QCOMPARE(out.filter(QStringLiteral("[R1] Not flashed (operation-failed); SHA-256 ")).size(), 1);
    QCOMPARE(out.filter(QRegularExpression(QStringLiteral("^\\[R2\\] Flashed 6000 bytes"))).size(),
             1);
    const SimDump gone = r.dump(QStringLiteral("usb0-R1"));
    QVERIFY(gone.log.contains(QLatin1String(" Data@")));
    QVERIFY(!gone.launched());
    const SimDump flashed = r.dump(QStringLiteral("usb1-R2"));
    QVERIFY(flashed.firstBlockLast());
    QVERIFY(flashed.launched());
}

void TestE2EStation::nodeNeverUsable()
{
    // V1's node may not be opened (no udev rules): after its wait the run
    // says so and counts the board; V2, plugged in meanwhile, is flashed.
    SimRunRequest request;
    request.devices
        = QStringList { board("V1", QStringLiteral(",faults.refuseHidrawOpen=true")), board("V2") };
    request.runnerArgs = cue("--plug-after", 0, 300) + cue("--plug-after", 1, 1500);
    request.args = QStringList { "--watch", "--type", "boot1", "--file", "@", "--count", "2" };
    request.limitMs = 30000 * yrtest::slowFactor();
    const SimRunResult r = m_sim.run(request);
    QVERIFY2(!r.timedOut, qPrintable(r.describe()));
    QVERIFY2(r.status == 2, qPrintable(r.describe() + r.out));
    const QStringList out = lines(r.out);
    QCOMPARE(out.last(), QStringLiteral("Flashed 1 board; 1 failed"));
    QCOMPARE(out.filter(QStringLiteral("[V1] Not flashed (not-started); SHA-256 ")).size(), 1);
    QCOMPARE(out.filter(QRegularExpression(QStringLiteral("^\\[V2\\] Flashed 600 bytes"))).size(),
             1);
    const QStringList err = lines(r.err);
    QCOMPARE(err.size(), 1);
    QVERIFY2(err.first().startsWith(QLatin1String("[V1] Firmware Update: Permission denied on "
                                                  "/dev/hidraw")),
             qPrintable(r.err));
    // It was waited for, within the bound, and never talked to.
    QVERIFY2(r.ms >= 5000, qPrintable(r.describe()));
    QVERIFY(r.dump(QStringLiteral("usb0-V1")).messages().isEmpty());
}

void TestE2EStation::interrupted_data()
{
    QTest::addColumn<int>("boards"); // flashing when the signal comes; 0: idle
    QTest::newRow("mid-flash") << 1;
    // All are told at once: the run ends as soon as for one board.
    QTest::newRow("mid-flash, four boards") << 4;
    QTest::newRow("while idle") << 0;
}

void TestE2EStation::interrupted()
{
    QFETCH(int, boards);
    const bool midFlash = boards > 0;
    SimRunRequest request;
    request.args = QStringList { "--watch", "--type", "boot1", "--file", "@big" };
    request.limitMs = 30000 * yrtest::slowFactor();
    QStringList serials;
    if (boards > 1) {
        // Slow boards (50 ms a block): every one is still writing when the
        // first shows 10 %.
        for (int i = 1; i <= boards; ++i) {
            serials << QStringLiteral("G%1").arg(i);
            request.devices << board(serials.last(), QStringLiteral(",timing.hidBlockMs=2500"));
        }
        request.signalOnOut = QStringLiteral("] write  1");
    } else if (midFlash) {
        serials << QStringLiteral("G1");
        request.devices = QStringList { board("G1") };
        request.signalOnOut = QStringLiteral("[G1] write  3");
    } else {
        // A board that is never plugged in during the run.
        serials << QStringLiteral("G1");
        request.devices = QStringList { board("G1") };
        request.runnerArgs = cue("--plug-after", 0, 600000);
        request.signalAtMs = { 1000 };
    }
    const SimRunResult r = m_sim.run(request);
    QVERIFY2(!r.timedOut, qPrintable(r.describe()));
    // The run ends at once, not after another board or a time-out.
    const int boundMs = boards > 1 ? 2000 : 3000;
    QVERIFY2(r.afterSignalMs >= 0 && r.afterSignalMs < boundMs * yrtest::slowFactor(),
             qPrintable(r.describe()));
    const QStringList out = lines(r.out);
    if (midFlash) {
        QCOMPARE(r.status, 4);
        QCOMPARE(out.last(), QStringLiteral("Flashed 0 boards; %1 failed").arg(boards));
        QStringList expectedErr;
        for (const QString &serial : qAsConst(serials)) {
            QCOMPARE(out.filter(QStringLiteral("[%1] Not flashed (operation-failed)").arg(serial))
                         .size(),
                     1);
            expectedErr << QStringLiteral("[%1] Firmware Update: Interrupted by signal, the "
                                          "device stays in its bootloader")
                               .arg(serial);
        }
        QStringList err = lines(r.err);
        err.sort();
        QCOMPARE(err, expectedErr);
    } else {
        QCOMPARE(r.status, 0);
        QCOMPARE(out.last(), QStringLiteral("Flashed 0 boards; 0 failed"));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    }
    for (int i = 0; i < serials.size(); ++i) {
        const SimDump d = r.dump(QStringLiteral("usb%1-%2").arg(i).arg(serials.at(i)));
        QVERIFY2(d.exists, qPrintable(serials.at(i)));
        QVERIFY(!d.launched());
        if (midFlash) {
            // Stopped between two blocks: the first block, written last,
            // never was.
            QVERIFY2(d.log.contains(QLatin1String(" Data@")), qPrintable(d.log));
            QVERIFY(!d.firstBlockLast());
        } else {
            QVERIFY(d.messages().isEmpty());
        }
    }
}

void TestE2EStation::packageReplacedDuringRun()
{
    // Once the first board is done, a new build is copied over the package;
    // the second board still gets what the run read at its start.
    const QString path = m_sim.package(QStringLiteral("shift"));
    const QByteArray second
        = testpkg::build(BoardId, "Station firmware 2.0", testpkg::image(800, 22));
    QVERIFY(testpkg::write(path, testpkg::build(BoardId, "Station firmware 1.0", m_image)));
    SimRunRequest request;
    request.devices = QStringList { board("P1"), board("P2") };
    request.runnerArgs = cue("--plug-after", 1, 4000);
    request.args = QStringList { "--watch", "--type", "boot1", "--file", "@shift", "--count", "2" };
    request.limitMs = 40000 * yrtest::slowFactor();
    bool replaced = false;
    request.onOutLine = [&](const QString &line, qint64) {
        if (!replaced && line.startsWith(QLatin1String("[P1] Flashed")))
            replaced = testpkg::write(path, second);
    };
    const SimRunResult r = m_sim.run(request);
    QVERIFY2(!r.timedOut, qPrintable(r.describe()));
    QVERIFY2(r.status == 0, qPrintable(r.describe() + r.out));
    QVERIFY(replaced);
    for (const QString &name : { QStringLiteral("usb0-P1"), QStringLiteral("usb1-P2") }) {
        const SimDump d = r.dump(name);
        QCOMPARE(d.memory.left(m_image.size()), m_image);
        QCOMPARE(d.counter(QStringLiteral("blocks")), (m_image.size() + 55) / 56);
    }
    QCOMPARE(lines(r.out).filter(QStringLiteral("SHA-256 ") + m_sha).size(), 3);
}

void TestE2EStation::json()
{
    SimRunRequest request;
    request.devices
        = QStringList { board("J1"), board("J2", QStringLiteral(",faults.blockErrorAt=2")),
                        board("J3") };
    request.runnerArgs = cue("--plug-after", 2, 2500);
    request.args
        = QStringList { "--watch", "--type", "boot1", "--file", "@", "--count", "3", "--json" };
    request.limitMs = 40000 * yrtest::slowFactor();
    const SimRunResult r = m_sim.run(request);
    QVERIFY2(!r.timedOut, qPrintable(r.describe()));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    QCOMPARE(r.status, 4);

    QString bad;
    QList<QJsonObject> events = SimRun::jsonLines(r.out, &bad);
    QVERIFY2(bad.isEmpty() && events.size() > 4, qPrintable(bad + r.out));
    const QJsonObject start = events.takeFirst();
    QCOMPARE(str(start, "event"), QStringLiteral("package"));
    QCOMPARE(str(start, "sha256"), m_sha);
    QVERIFY2(!start.contains(QStringLiteral("serial")), qPrintable(compact(start)));
    QCOMPARE(start.value(QStringLiteral("hardware_id")).toInt(), int(BoardId));
    const QJsonObject final = events.takeLast();

    QMap<QString, int> results;
    QSet<QString> ended;
    for (const QJsonObject &e : qAsConst(events)) {
        const QString line = compact(e);
        const QString serial = str(e, "serial");
        QVERIFY2(QStringList({ "J1", "J2", "J3" }).contains(serial), qPrintable(line));
        QVERIFY2(!ended.contains(serial), qPrintable(line));
        if (str(e, "event") == QLatin1String("result")) {
            results[serial] = e.value(QStringLiteral("status")).toInt(-1);
            QCOMPARE(str(e, "sha256"), m_sha);
            ended << serial;
        }
    }
    QCOMPARE(results, (QMap<QString, int> { { "J1", 0 }, { "J2", 4 }, { "J3", 0 } }));
    QCOMPARE(str(final, "event"), QStringLiteral("result"));
    QVERIFY2(!final.contains(QStringLiteral("serial")), qPrintable(compact(final)));
    QCOMPARE(final.value(QStringLiteral("status")).toInt(-1), 4);
    QCOMPARE(final.value(QStringLiteral("devices")).toInt(-1), 3);
    QCOMPARE(final.value(QStringLiteral("succeeded")).toInt(-1), 2);
    QCOMPARE(final.value(QStringLiteral("failed")).toInt(-1), 1);
    QCOMPARE(str(final, "summary"), QStringLiteral("Flashed 2 boards; 1 failed"));
}

void TestE2EStation::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");

    const QStringList watch { "--watch", "--type", "boot1", "--file", "@" };
    QTest::newRow("rs485 type")
        << QStringList { "--watch", "--type", "boot3", "--device", "ttyUSB0", "--file", "@" } << 2
        << "DFU Device: --watch flashes USB devices; devices on a serial line are flashed one at "
           "a time with --address";
    QTest::newRow("--serial") << watch + QStringList { "--serial", "A1" } << 2
                              << "DFU Device: --watch uses every matching device and --serial "
                                 "only one: give one of them";
    QTest::newRow("--all") << watch + QStringList { "--all" } << 2
                           << "DFU Device: --watch flashes boards as they are plugged in and "
                              "--all those attached now: give one of them";
    QTest::newRow("--dry-run") << watch + QStringList { "--dry-run" } << 2
                               << "DFU Device: --watch flashes every board it sees; --dry-run "
                                  "checks a package against one board: give one of them";
    QTest::newRow("no --file") << QStringList { "--watch", "--type", "boot1" } << 2
                               << "DFU Device: An unattended run needs the firmware package "
                                  "given with --file";
    QTest::newRow("a count of none") << watch + QStringList { "--count", "0" } << 2
                                     << "DFU Device: Invalid --count 0: use a whole number of "
                                        "boards from 1 to 1000000";
    QTest::newRow("not a package")
        << QStringList { "--watch", "--type", "boot1", "--file", "@notapackage" } << 3
        << "Firmware Update: notapackage.dfu is not a firmware package";
    QTest::newRow("empty image") << QStringList { "--watch", "--type", "boot1", "--file",
                                                  "@noimage" }
                                 << 3 << "Firmware Update: Firmware package is invalid";
}

void TestE2EStation::refused()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, err);
    QVERIFY(testpkg::write(m_sim.package(QStringLiteral("notapackage")),
                           testpkg::build(BoardId, "x", m_image, 0x11223344)));
    QVERIFY(testpkg::write(m_sim.package(QStringLiteral("noimage")),
                           testpkg::build(BoardId, "x", QByteArray())));

    // A board is there all along, and one comes later: neither is touched.
    SimRunRequest request;
    request.devices = QStringList { board("N1"), board("N2") };
    request.runnerArgs = cue("--plug-after", 1, 300);
    request.args = args;
    request.limitMs = 20000 * yrtest::slowFactor();
    const SimRunResult r = m_sim.run(request);
    QVERIFY2(!r.timedOut, qPrintable(r.describe()));
    QCOMPARE(r.status, status);
    QCOMPARE(lines(r.err), QStringList { err });
    QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    QVERIFY2(r.ms < 5000 * yrtest::slowFactor(), qPrintable(r.describe()));
    for (const QString &name : { QStringLiteral("usb0-N1"), QStringLiteral("usb1-N2") })
        QVERIFY2(r.dump(name).messages().isEmpty(), qPrintable(name + r.dump(name).log));
}

void TestE2EStation::longRun()
{
    // 200 boards, each plugged in, flashed and gone with its launch; a new
    // one every 400 ms, so that several are at different stages at any time
    // (more would only measure the simulator: one thread serves every
    // simulated node).
    constexpr int Boards = 200;
    const int EveryMs = 400 * yrtest::slowFactor();
    SimRunRequest request;
    for (int i = 0; i < Boards; ++i) {
        request.devices << board(QStringLiteral("L%1").arg(i, 3, 10, QLatin1Char('0')));
        request.runnerArgs += cue("--plug-after", i, 500 + i * EveryMs);
    }
    request.args = QStringList { "--watch", "--type", "boot1", "--file", "@" };
    request.limitMs = 240000 * yrtest::slowFactor();
    // What the program held when 20, 110 and 200 boards had ended; after the
    // last one the test ends the run (nothing is running then).
    QMap<int, Resources> seen;
    int ended = 0;
    request.onOutLine = [&](const QString &line, qint64 pid) {
        if (!line.contains(QLatin1String("] Flashed")) && !line.contains(QLatin1String("] Not")))
            return;
        ++ended;
        if ((ended == 20 || ended == 110 || ended == Boards) && pid > 0)
            seen.insert(ended, resourcesOf(pid));
        if (ended == Boards && pid > 0)
            ::kill(pid_t(pid), SIGTERM);
    };
    const SimRunResult r = m_sim.run(request);
    QVERIFY2(!r.timedOut, qPrintable(r.describe()));
    QVERIFY2(r.status == 0, qPrintable(r.describe() + r.out.right(2000)));
    QCOMPARE(lines(r.out).last(), QStringLiteral("Flashed 200 boards; 0 failed"));
    QCOMPARE(ended, Boards);
    QVERIFY2(seen.size() == 3, "the program was not found");
    const Resources early = seen.value(20);
    qInfo("%d boards in %.1f s (%.0f ms a board)", Boards, double(r.ms) / 1000.0,
          double(r.ms) / Boards);
    QVERIFY(early.rssKiB > 0 && early.threads > 0 && early.files > 0);
    for (int at : { 110, Boards }) {
        const Resources later = seen.value(at);
        const QString both = QStringLiteral("at board 20: %1; at board %2: %3")
                                 .arg(early.text())
                                 .arg(at)
                                 .arg(later.text());
        qInfo("%s", qPrintable(both));
        // About as many boards are in flight at board 110 as at board 20
        // (none at board 200): each holds a runner thread and its device's
        // descriptors for a moment. Nothing may pile up with the boards.
        QVERIFY2(later.threads <= early.threads + 4, qPrintable(both));
        QVERIFY2(later.files <= early.files + 8, qPrintable(both));
        // A sanitizer build keeps freed memory aside for a while (to catch
        // late uses), so its size says nothing about leaks; its own leak
        // check at the program's end does.
        if (yrtest::slowFactor() == 1)
            QVERIFY2(later.rssKiB <= early.rssKiB + 4096, qPrintable(both));
    }
    for (int i = 0; i < Boards; i += 37) {
        const QString name = QStringLiteral("usb%1-L%2").arg(i).arg(i, 3, 10, QLatin1Char('0'));
        const SimDump d = r.dump(name);
        QCOMPARE(d.memory.left(m_image.size()), m_image);
        QVERIFY(d.launched());
    }
}

QTEST_GUILESS_MAIN(TestE2EStation)
#include "tst_e2e_station.moc"
