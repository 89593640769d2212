// End to end: unattended runs (--accept) of the built application among
// simulated bootloaders that must end, and end truthfully, where they once
// flashed the wrong device or never ended: every refused parameter (nothing
// reaches any device), a missing type, product or package, a FIFO or a
// directory as the package, catalogue members that would switch a button off,
// a bad stored serial speed, --timeout and SIGTERM during a slow flash, a
// second signal, a scan at a low speed, an update server that must hear
// nothing, and the progress and final line a run with a window writes on
// standard output. Each row's time is measured and listed at the end.
#include "../support/slowfactor.h"
#include "../support/testpackage.h"
#include "../updater/feedserver.h"
#include "support/simrun.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <sys/stat.h>

namespace {
constexpr quint32 BoardId = 0x42;
const QString Accept = QStringLiteral("--accept");
const QString File = QStringLiteral("--file");

const QString twoOnABus[] = {
    QStringLiteral("serial:port=ttyUSB0,address=5,name=IO-8 DFU,hardwareId=0x42"),
    QStringLiteral("serial:port=ttyUSB0,address=9,name=IO-16 DFU,hardwareId=0x42"),
};
} // namespace

class TestE2EUnattended : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refused_data();
    void refused();
    void catalogueMembersStayData();
    void windowShowsProgressOnStdout();
    void badStoredBaud_data();
    void badStoredBaud();
    void timeoutEndsSlowFlash();
    void signalEndsSlowFlash_data();
    void signalEndsSlowFlash();
    void lowSpeedScanEnds();
    void updateServerHearsNothing();

private:
    // Runs the application under yrdfu-sim with the home prepared for it
    // (or a fresh one); SIGTERM is sent to it at the given times, and once
    // more as soon as its standard error shows signalAgainOn.
    SimRunResult run(const QStringList &devices, const QStringList &appArgs, int limitMs,
                     const QList<int> &signalAtMs = {}, const QString &signalAgainOn = QString());
    void record(const SimRunResult &r);

    SimRun m_sim { QStringLiteral(YR_SIM_EXE), QStringLiteral(YR_APP_EXE) };
    QByteArray m_image;
    QStringList m_times;
};

void TestE2EUnattended::initTestCase()
{
    QString why;
    QVERIFY2(m_sim.ready(&why), qPrintable(why));
    m_image = testpkg::image(3000, 5);
    QVERIFY(testpkg::write(m_sim.package(), testpkg::build(BoardId, "E2E firmware 2.0", m_image)));
    QCOMPARE(::mkfifo(QFile::encodeName(m_sim.package(QStringLiteral("fifo"))).constData(), 0600),
             0);
    QVERIFY(QDir(m_sim.dir()).mkdir(QStringLiteral("folder.dfu")));
}

void TestE2EUnattended::cleanupTestCase()
{
    qInfo("Measured times:\n%s", qPrintable(m_times.join(QLatin1Char('\n'))));
}

SimRunResult TestE2EUnattended::run(const QStringList &devices, const QStringList &appArgs,
                                    int limitMs, const QList<int> &signalAtMs,
                                    const QString &signalAgainOn)
{
    SimRunRequest request;
    request.devices = devices;
    request.args = appArgs;
    request.limitMs = limitMs;
    request.signalAtMs = signalAtMs;
    request.signalAgainOn = signalAgainOn;
    return m_sim.run(request);
}

void TestE2EUnattended::record(const SimRunResult &r)
{
    QString line = QStringLiteral("%1 / %2: status %3 in %4 ms")
                       .arg(QString::fromLatin1(QTest::currentTestFunction()),
                            QString::fromLatin1(QTest::currentDataTag()))
                       .arg(r.status)
                       .arg(r.ms);
    if (r.afterSignalMs >= 0)
        line += QStringLiteral(" (%1 ms after the signal)").arg(r.afterSignalMs);
    m_times << line;
}

void TestE2EUnattended::refused_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QStringList bus { twoOnABus[0], twoOnABus[1] };
    const QStringList hid { QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42") };
    auto boot3 = [](const QString &option, const QString &value) {
        return QStringList { QStringLiteral("--type"),
                             QStringLiteral("boot3"),
                             QStringLiteral("--device"),
                             QStringLiteral("ttyUSB0"),
                             option,
                             value,
                             File,
                             QStringLiteral("@"),
                             Accept };
    };
    const QString address
        = QStringLiteral("DFU Device: Invalid --address %1: use a bus address from 0 to 254");
    for (const char *value : { "0x9", "256", "265", "-3", "abc" })
        QTest::newRow(qPrintable(QStringLiteral("--address %1").arg(QLatin1String(value))))
            << bus << boot3(QStringLiteral("--address"), QLatin1String(value)) << 2
            << address.arg(QLatin1String(value));
    QTest::newRow("--address ''") << bus << boot3(QStringLiteral("--address"), QString()) << 2
                                  << address.arg(QStringLiteral("\"\""));
    const QString baud
        = QStringLiteral("DFU Device: Invalid --baud %1: use a speed from 1200 to 4000000 bit/s");
    for (const char *value : { "abc", "0", "-1", "4294967296", "1" })
        QTest::newRow(qPrintable(QStringLiteral("--baud %1").arg(QLatin1String(value))))
            << bus << boot3(QStringLiteral("--baud"), QLatin1String(value)) << 2
            << baud.arg(QLatin1String(value));
    QTest::newRow("--timeout 0")
        << bus << boot3(QStringLiteral("--timeout"), QStringLiteral("0")) << 2
        << "DFU Device: Invalid --timeout 0: use a whole number of seconds from 1 to 2147483";

    const QString noType = QStringLiteral("DFU Device: An unattended run needs the device type "
                                          "given with --type or the product given with --product");
    QTest::newRow("no type, no product")
        << hid << QStringList { File, QStringLiteral("@"), Accept } << 2 << noType;
    QTest::newRow("--product ''") << hid
                                  << QStringList { QStringLiteral("--product"), QString(), File,
                                                   "@", Accept }
                                  << 2 << noType;
    QTest::newRow("no --file") << hid << QStringList { QStringLiteral("--type"), "boot1", Accept }
                               << 2
                               << "DFU Device: An unattended run needs the firmware package given "
                                  "with --file";
    QTest::newRow("FIFO as --file")
        << hid << QStringList { QStringLiteral("--type"), "boot1", File, "@fifo", Accept } << 3
        << "DFU Device: Cannot read firmware file @fifo: not a regular file";
    QTest::newRow("directory as --file")
        << hid << QStringList { QStringLiteral("--type"), "boot1", File, "@folder", Accept } << 3
        << "DFU Device: Cannot read firmware file @folder: not a regular file";
}

void TestE2EUnattended::refused()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    message.replace(QRegularExpression(QStringLiteral("@(\\w+)")),
                    m_sim.dir() + QStringLiteral("/\\1.dfu"));

    const SimRunResult r = run(devices, args, 20000);
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == status, qPrintable(r.describe()));
    QVERIFY2(r.err.split(QLatin1Char('\n')).contains(message), qPrintable(r.err));
    // Refused before anything went out: at once, and not one message reached
    // any device.
    QVERIFY2(r.ms < 4000 * yrtest::slowFactor(), qPrintable(QString::number(r.ms)));
    QCOMPARE(r.dumps.size(), devices.size());
    for (const SimDump &d : r.dumps) {
        QVERIFY2(d.messages().isEmpty(), qPrintable(d.log));
        QCOMPARE(d.memory, QByteArray(d.memory.size(), '\xff'));
    }
}

void TestE2EUnattended::catalogueMembersStayData()
{
    // Members a button would take as its properties: "enabled": false once
    // left --type clicking a disabled button, and the run never ended.
    m_sim.prepareHome();
    const QString local = m_sim.dataDir() + QStringLiteral("/Ferrund/YRHidDFU");
    QVERIFY(QDir().mkpath(local));
    QFile catalogue(local + QStringLiteral("/variables.json"));
    QVERIFY(catalogue.open(QIODevice::WriteOnly));
    catalogue.write(R"({"devices":{"boot1":{"name":"Boot A","transport":"usb","id":["WDG DFU"],
        "enabled":false,"visible":false,"text":"x","styleSheet":"background:red"}}})");
    catalogue.close();

    const SimRunResult r = run(
        { QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42") },
        { QStringLiteral("--type"), QStringLiteral("boot1"), File, QStringLiteral("@"), Accept },
        40000);
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(r.describe()));
    const SimDump d = r.dump(QStringLiteral("usb0-A1"));
    QCOMPARE(d.memory.left(m_image.size()), m_image);
    QVERIFY(d.launched());
}

void TestE2EUnattended::windowShowsProgressOnStdout()
{
    // An unattended run with a window reports like one without: progress in
    // 10 % steps on standard output (not a terminal here) and a final line;
    // nothing on standard error, not even the platform's notes.
    const SimRunResult r = run(
        { QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,"
                         "timing.scale=0.1") },
        { QStringLiteral("--type"), QStringLiteral("boot1"), File, QStringLiteral("@"), Accept },
        40000);
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(r.describe()));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= 3, qPrintable(r.out));
    QVERIFY2(lines.first().startsWith(QLatin1String("erase ")), qPrintable(r.out));
    const QString done = QStringLiteral("write 100% %1/%1 bytes").arg(m_image.size());
    QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                         [&done](const QString &l) { return l.startsWith(done); }),
             qPrintable(r.out));
    const QRegularExpression last(
        QStringLiteral("^Flashed %1 bytes into WDG DFU \\(serial A1\\) in \\d+\\.\\d s; "
                       "firmware launched$")
            .arg(m_image.size()));
    QVERIFY2(last.match(lines.last()).hasMatch(), qPrintable(r.out));
    // No more than one line per 10 % step of each operation.
    QVERIFY2(lines.size() <= 2 + 11 + 1, qPrintable(r.out));
    const SimDump d = r.dump(QStringLiteral("usb0-A1"));
    QCOMPARE(d.memory.left(m_image.size()), m_image);
    QVERIFY(d.launched());
}

void TestE2EUnattended::badStoredBaud_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("abc") << "abc" << QStringList();
    QTest::newRow("4294967295") << "4294967295" << QStringList();
    QTest::newRow("0") << "0" << QStringList();
    // The command line's speed wins over the stored one.
    QTest::newRow("abc, --baud 57600")
        << "abc" << QStringList { QStringLiteral("--baud"), QStringLiteral("57600") };
}

void TestE2EUnattended::badStoredBaud()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, extra);
    m_sim.prepareHome();
    const QString confDir = m_sim.configDir() + QStringLiteral("/Ferrund");
    QVERIFY(QDir().mkpath(confDir));
    QFile conf(confDir + QStringLiteral("/YRHidDFU.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[RS485]\nBaud=" + stored.toLatin1()
               + "\nBits=8\nParity=0\nFlowCtrl=0\nStopBits=1\n");
    conf.close();
    const QString confPath = conf.fileName();

    const SimRunResult r = run({ twoOnABus[0], twoOnABus[1] },
                               QStringList { QStringLiteral("--type"), QStringLiteral("boot3"),
                                             QStringLiteral("--device"), QStringLiteral("ttyUSB0"),
                                             QStringLiteral("--address"), QStringLiteral("9"), File,
                                             QStringLiteral("@"), Accept }
                                   + extra,
                               60000);
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(r.describe()));
    const SimDump nine = r.dump(QStringLiteral("ttyUSB0-addr9"));
    QCOMPARE(nine.memory.left(m_image.size()), m_image);
    QVERIFY(nine.launched());
    QVERIFY(r.dump(QStringLiteral("ttyUSB0-addr5")).messages().isEmpty());
    // The stored value was repaired for the next run.
    QFile after(confPath);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QVERIFY2(after.readAll().contains("Baud=115200"), qPrintable(confPath));
}

void TestE2EUnattended::timeoutEndsSlowFlash()
{
    // About 250 ms a block: the 54 blocks of the image take over 13 s.
    const SimRunResult r
        = run({ QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,"
                               "timing.hidBlockMs=200") },
              { QStringLiteral("--type"), QStringLiteral("boot1"), File, QStringLiteral("@"),
                Accept, QStringLiteral("--timeout"), QStringLiteral("4") },
              30000);
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 4, qPrintable(r.describe()));
    QVERIFY2(r.err.split(QLatin1Char('\n'))
                 .contains(QStringLiteral("Firmware Update: Timed out after 4 s")),
             qPrintable(r.err));
    // The timeout, the program's start and the abort (a block's time); the
    // last two grow in sanitizer builds.
    QVERIFY2(r.ms >= 4000 && r.ms < 4000 + 2500 * yrtest::slowFactor(),
             qPrintable(QString::number(r.ms)));
    const SimDump d = r.dump(QStringLiteral("usb0-A1"));
    // Stopped in the middle of the flash, and nothing was launched.
    QVERIFY2(d.blocks() > 0 && d.blocks() < 54, qPrintable(d.log.right(200)));
    QVERIFY(!d.launched());
    QVERIFY(!d.log.contains(QLatin1String("firstBlockLast=yes")));
}

void TestE2EUnattended::signalEndsSlowFlash_data()
{
    QTest::addColumn<bool>("twice");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("maxAfterSignalMs");
    QTest::newRow("SIGTERM") << false
                             << "Firmware Update: Interrupted by signal, the device stays in its "
                                "bootloader"
                             << 2000;
    // The second, sent once the first is taken, does not wait for the abort
    // that one started (the block being written).
    QTest::newRow("SIGTERM twice")
        << true << "Firmware Update: Interrupted again, ending at once" << 500;
}

void TestE2EUnattended::signalEndsSlowFlash()
{
    QFETCH(bool, twice);
    QFETCH(QString, line);
    QFETCH(int, maxAfterSignalMs);

    const SimRunResult r = run(
        { QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,"
                         "timing.hidBlockMs=200") },
        { QStringLiteral("--type"), QStringLiteral("boot1"), File, QStringLiteral("@"), Accept },
        30000, { 4000 }, twice ? QStringLiteral("Interrupted by signal") : QString());
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 4, qPrintable(r.describe()));
    QVERIFY2(r.err.split(QLatin1Char('\n')).contains(line), qPrintable(r.err));
    QVERIFY2(r.afterSignalMs >= 0 && r.afterSignalMs <= maxAfterSignalMs * yrtest::slowFactor(),
             qPrintable(QString::number(r.afterSignalMs)));
    const SimDump d = r.dump(QStringLiteral("usb0-A1"));
    QVERIFY2(d.blocks() > 0 && d.blocks() < 54, qPrintable(d.log.right(200)));
    QVERIFY(!d.launched());
    QVERIFY(!d.log.contains(QLatin1String("firstBlockLast=yes")));
}

void TestE2EUnattended::lowSpeedScanEnds()
{
    // Nobody answers a scan at 1200 bit/s: each attempt once waited 256 reply
    // times of 4.2 s, about 18 minutes, three hours for the ten attempts.
    const SimRunResult r
        = run({ QStringLiteral("serial:port=ttyUSB0,address=5,hardwareId=0x42,"
                               "faults.identifyFails=true") },
              { QStringLiteral("--type"), QStringLiteral("boot3"), QStringLiteral("--device"),
                QStringLiteral("ttyUSB0"), QStringLiteral("--baud"), QStringLiteral("1200"), File,
                QStringLiteral("@"), Accept },
              180000);
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 2, qPrintable(r.describe()));
    QVERIFY2(r.err.contains(QLatin1String("Firmware Update: ")), qPrintable(r.err));
    // The first attempt 1.5 s after the start, ten attempts of the capped
    // 11 s window (and the channel's 0.5 s margin) each followed by up to
    // 0.5 s to the next tick, then the final message's 5 s box: 127 s.
    QVERIFY2(r.ms < 127000 + 8000 * yrtest::slowFactor(), qPrintable(QString::number(r.ms)));
    QCOMPARE(r.dump(QStringLiteral("ttyUSB0-addr5")).blocks(), 0);
}

void TestE2EUnattended::updateServerHearsNothing()
{
    FeedServer server;
    QVERIFY(server.start());
    server.serveJson("/feed.json", "[]");
    m_sim.prepareHome();
    const QString confDir = m_sim.configDir() + QStringLiteral("/Ferrund");
    QVERIFY(QDir().mkpath(confDir));
    QFile conf(confDir + QStringLiteral("/YRHidDFU.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // An automatic check would be due one second after the start.
    conf.write("[Update]\nURL=" + server.url(QStringLiteral("/feed.json")).toUtf8()
               + "\n[Updates]\nAuto=true\nInterval=1\n");
    conf.close();

    const SimRunResult r = run(
        { QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,"
                         "timing.hidBlockMs=20") },
        { QStringLiteral("--type"), QStringLiteral("boot1"), File, QStringLiteral("@"), Accept },
        40000);
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(r.describe()));
    // The flash took longer than the delay of an automatic check.
    QVERIFY2(r.ms > 2000, qPrintable(QString::number(r.ms)));
    QCOMPARE(server.requests(), 0);
}

QTEST_GUILESS_MAIN(TestE2EUnattended)
#include "tst_e2e_unattended.moc"
