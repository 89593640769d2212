// End to end: unattended runs (--accept) of the built application among
// simulated bootloaders that must end, and end truthfully, where they once
// flashed the wrong device or never ended: every refused parameter (nothing
// reaches any device), a missing type, product or package, a FIFO or a
// directory as the package, catalogue members that would switch a button off,
// a bad stored serial speed, --timeout and SIGTERM during a slow flash, a
// second signal, a scan at a low speed, an update server that must hear
// nothing, and the progress and final line a run with a window writes on
// standard output. Each row's time is measured and listed at the end.
#include "../dfu/dfupackage.h"
#include "../updater/feedserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>

namespace {
constexpr quint32 BoardId = 0x42;
const QString Sim = QStringLiteral(YR_SIM_EXE);
const QString App = QStringLiteral(YR_APP_EXE);
const QString Accept = QStringLiteral("--accept");
const QString File = QStringLiteral("--file");

// What a run left behind and how long it took.
struct Run
{
    int status = -1;
    bool timedOut = false;
    QString out;
    QString err;
    qint64 ms = 0;
    qint64 afterSignalMs = -1; // from the (last) signal to the end
};

// One simulated device's dump: its message log and counters.
struct Dump
{
    QString log;
    QByteArray memory;
    bool exists = false;
    int messages() const
    {
        int n = 0;
        for (const QString &line : log.split(QLatin1Char('\n')))
            n += !line.isEmpty() && !line.startsWith(QLatin1Char('#'));
        return n;
    }
    int blocks() const
    {
        const int at = log.indexOf(QLatin1String(" blocks="));
        return at < 0 ? -1 : log.mid(at + 8).section(QLatin1Char(' '), 0, 0).toInt();
    }
    bool launched() const { return log.contains(QLatin1String("launched=yes")); }
};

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
    // Runs the application under yrdfu-sim with fresh settings and data
    // directories; SIGTERM is sent to it at the given times, and once more
    // as soon as its standard error shows signalAgainOn.
    Run run(const QStringList &devices, const QStringList &appArgs, int limitMs,
            const QList<int> &signalAtMs = {}, QString signalAgainOn = QString());
    Dump dump(const QString &base) const;
    void record(const Run &r);
    QString configDir() const { return m_home + QStringLiteral("/config"); }
    QString dataDir() const { return m_home + QStringLiteral("/data"); }
    void freshHome();

    QTemporaryDir m_dir;
    QString m_home;
    QString m_dump;
    QByteArray m_image;
    QString m_package;
    QStringList m_times;
};

void TestE2EUnattended::initTestCase()
{
    QVERIFY(QFileInfo::exists(Sim));
    QVERIFY(QFileInfo::exists(App));
    QVERIFY(m_dir.isValid());
    m_image = dfutest::image(3000, 5);
    m_package = m_dir.filePath(QStringLiteral("fw.dfu"));
    QVERIFY(dfutest::write(m_package, dfutest::package(BoardId, "E2E firmware 2.0", m_image)));
    QCOMPARE(
        ::mkfifo(QFile::encodeName(m_dir.filePath(QStringLiteral("fifo.dfu"))).constData(), 0600),
        0);
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("folder.dfu")));
}

void TestE2EUnattended::cleanupTestCase()
{
    qInfo("Measured times:\n%s", qPrintable(m_times.join(QLatin1Char('\n'))));
}

void TestE2EUnattended::freshHome()
{
    m_home = m_dir.filePath(QStringLiteral("home-%1").arg(QDateTime::currentMSecsSinceEpoch()));
    QDir().mkpath(configDir());
    QDir().mkpath(dataDir());
}

Run TestE2EUnattended::run(const QStringList &devices, const QStringList &appArgs, int limitMs,
                           const QList<int> &signalAtMs, QString signalAgainOn)
{
    if (m_home.isEmpty())
        freshHome();
    m_dump = m_home + QStringLiteral("/dump");
    QStringList args { QStringLiteral("--quiet"), QStringLiteral("--dump"), m_dump };
    for (const QString &d : devices)
        args << QStringLiteral("--device") << d;
    QStringList appArguments = appArgs;
    appArguments.replaceInStrings(QRegularExpression(QStringLiteral("^@$")), m_package);
    appArguments.replaceInStrings(QRegularExpression(QStringLiteral("^@(\\w+)$")),
                                  m_dir.path() + QStringLiteral("/\\1.dfu"));
    args << QStringLiteral("--") << App << appArguments;

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir());
    p.setProcessEnvironment(env);

    Run r;
    QElapsedTimer clock, sinceSignal;
    QEventLoop loop;
    connect(&p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
            [&loop] { loop.exit(0); });
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    // yrdfu-sim passes SIGTERM on to the application.
    auto terminate = [&p, &sinceSignal] {
        if (p.state() != QProcess::Running)
            return;
        ::kill(pid_t(p.processId()), SIGTERM);
        sinceSignal.start();
    };
    for (int at : signalAtMs)
        QTimer::singleShot(at, &p, terminate);
    // Two signals close together may arrive as one; the second goes out once
    // the application has taken the first.
    QByteArray err;
    connect(&p, &QProcess::readyReadStandardError, &loop, [&] {
        err += p.readAllStandardError();
        if (!signalAgainOn.isEmpty() && err.contains(signalAgainOn.toLocal8Bit())) {
            signalAgainOn.clear();
            terminate();
        }
    });
    clock.start();
    p.start(Sim, args);
    limit.start(limitMs);
    // An event loop, not waitForFinished(): a loopback server of this test
    // must be able to answer meanwhile.
    if (p.waitForStarted(5000))
        r.timedOut = loop.exec() != 0;
    if (r.timedOut) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.ms = clock.elapsed();
    if (sinceSignal.isValid())
        r.afterSignalMs = sinceSignal.elapsed();
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    err += p.readAllStandardError();
    r.err = QString::fromLocal8Bit(err);
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    m_home.clear();
    return r;
}

Dump TestE2EUnattended::dump(const QString &base) const
{
    Dump d;
    QFile log(QDir(m_dump).filePath(base + QStringLiteral(".log")));
    QFile bin(QDir(m_dump).filePath(base + QStringLiteral(".bin")));
    d.exists = log.open(QIODevice::ReadOnly);
    if (d.exists)
        d.log = QString::fromLatin1(log.readAll());
    if (bin.open(QIODevice::ReadOnly))
        d.memory = bin.readAll();
    return d;
}

void TestE2EUnattended::record(const Run &r)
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
                    m_dir.path() + QStringLiteral("/\\1.dfu"));

    const Run r = run(devices, args, 20000);
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == status,
             qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(r.err)));
    QVERIFY2(r.err.split(QLatin1Char('\n')).contains(message), qPrintable(r.err));
    // Refused before anything went out: at once, and not one message reached
    // any device.
    QVERIFY2(r.ms < 4000, qPrintable(QString::number(r.ms)));
    const QStringList logs = QDir(m_dump).entryList({ QStringLiteral("*.log") });
    QCOMPARE(logs.size(), devices.size());
    for (const QString &log : logs) {
        const Dump d = dump(QFileInfo(log).completeBaseName());
        QVERIFY2(d.messages() == 0, qPrintable(d.log));
        QCOMPARE(d.memory, QByteArray(d.memory.size(), '\xff'));
    }
}

void TestE2EUnattended::catalogueMembersStayData()
{
    // Members a button would take as its properties: "enabled": false once
    // left --type clicking a disabled button, and the run never ended.
    freshHome();
    const QString local = dataDir() + QStringLiteral("/Ferrund/YRHidDFU");
    QVERIFY(QDir().mkpath(local));
    QFile catalogue(local + QStringLiteral("/variables.json"));
    QVERIFY(catalogue.open(QIODevice::WriteOnly));
    catalogue.write(R"({"devices":{"boot1":{"name":"Boot A","transport":"usb","id":["WDG DFU"],
        "enabled":false,"visible":false,"text":"x","styleSheet":"background:red"}}})");
    catalogue.close();

    const Run r = run(
        { QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42") },
        { QStringLiteral("--type"), QStringLiteral("boot1"), File, QStringLiteral("@"), Accept },
        40000);
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(r.err)));
    const Dump d = dump(QStringLiteral("usb0-A1"));
    QCOMPARE(d.memory.left(m_image.size()), m_image);
    QVERIFY(d.launched());
}

void TestE2EUnattended::windowShowsProgressOnStdout()
{
    // An unattended run with a window reports like one without: progress in
    // 10 % steps on standard output (not a terminal here) and a final line;
    // nothing on standard error, not even the platform's notes.
    const Run r = run({ QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,"
                                       "timing.scale=0.1") },
                      { QStringLiteral("--type"), QStringLiteral("boot1"), File,
                        QStringLiteral("@"), Accept },
                      40000);
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(r.err)));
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
    const Dump d = dump(QStringLiteral("usb0-A1"));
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
    freshHome();
    const QString confDir = configDir() + QStringLiteral("/Ferrund");
    QVERIFY(QDir().mkpath(confDir));
    QFile conf(confDir + QStringLiteral("/YRHidDFU.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[RS485]\nBaud=" + stored.toLatin1()
               + "\nBits=8\nParity=0\nFlowCtrl=0\nStopBits=1\n");
    conf.close();
    const QString confPath = conf.fileName();

    const Run r = run({ twoOnABus[0], twoOnABus[1] },
                      QStringList { QStringLiteral("--type"), QStringLiteral("boot3"),
                                    QStringLiteral("--device"), QStringLiteral("ttyUSB0"),
                                    QStringLiteral("--address"), QStringLiteral("9"), File,
                                    QStringLiteral("@"), Accept }
                          + extra,
                      60000);
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(r.err)));
    const Dump nine = dump(QStringLiteral("ttyUSB0-addr9"));
    QCOMPARE(nine.memory.left(m_image.size()), m_image);
    QVERIFY(nine.launched());
    QCOMPARE(dump(QStringLiteral("ttyUSB0-addr5")).messages(), 0);
    // The stored value was repaired for the next run.
    QFile after(confPath);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QVERIFY2(after.readAll().contains("Baud=115200"), qPrintable(confPath));
}

void TestE2EUnattended::timeoutEndsSlowFlash()
{
    // About 250 ms a block: the 54 blocks of the image take over 13 s.
    const Run r
        = run({ QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,"
                               "timing.hidBlockMs=200") },
              { QStringLiteral("--type"), QStringLiteral("boot1"), File, QStringLiteral("@"),
                Accept, QStringLiteral("--timeout"), QStringLiteral("4") },
              30000);
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 4, qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(r.err)));
    QVERIFY2(r.err.split(QLatin1Char('\n'))
                 .contains(QStringLiteral("Firmware Update: Timed out after 4 s")),
             qPrintable(r.err));
    QVERIFY2(r.ms >= 4000 && r.ms < 6500, qPrintable(QString::number(r.ms)));
    const Dump d = dump(QStringLiteral("usb0-A1"));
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
    // that one started (about a second).
    QTest::newRow("SIGTERM twice")
        << true << "Firmware Update: Interrupted again, ending at once" << 500;
}

void TestE2EUnattended::signalEndsSlowFlash()
{
    QFETCH(bool, twice);
    QFETCH(QString, line);
    QFETCH(int, maxAfterSignalMs);

    const Run r = run(
        { QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,"
                         "timing.hidBlockMs=200") },
        { QStringLiteral("--type"), QStringLiteral("boot1"), File, QStringLiteral("@"), Accept },
        30000, { 4000 }, twice ? QStringLiteral("Interrupted by signal") : QString());
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 4, qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(r.err)));
    QVERIFY2(r.err.split(QLatin1Char('\n')).contains(line), qPrintable(r.err));
    QVERIFY2(r.afterSignalMs >= 0 && r.afterSignalMs <= maxAfterSignalMs,
             qPrintable(QString::number(r.afterSignalMs)));
    const Dump d = dump(QStringLiteral("usb0-A1"));
    QVERIFY2(d.blocks() > 0 && d.blocks() < 54, qPrintable(d.log.right(200)));
    QVERIFY(!d.launched());
    QVERIFY(!d.log.contains(QLatin1String("firstBlockLast=yes")));
}

void TestE2EUnattended::lowSpeedScanEnds()
{
    // Nobody answers a scan at 1200 bit/s: each attempt once waited 256 reply
    // times of 4.2 s, about 18 minutes, three hours for the ten attempts.
    const Run r
        = run({ QStringLiteral("serial:port=ttyUSB0,address=5,hardwareId=0x42,"
                               "faults.identifyFails=true") },
              { QStringLiteral("--type"), QStringLiteral("boot3"), QStringLiteral("--device"),
                QStringLiteral("ttyUSB0"), QStringLiteral("--baud"), QStringLiteral("1200"), File,
                QStringLiteral("@"), Accept },
              180000);
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 2, qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(r.err)));
    QVERIFY2(r.err.contains(QLatin1String("Firmware Update: ")), qPrintable(r.err));
    // The first attempt 1.5 s after the start, ten attempts of the capped
    // 11 s window (and the channel's 0.5 s margin) each followed by up to
    // 0.5 s to the next tick, then the final message's 5 s box: 127 s.
    QVERIFY2(r.ms < 135000, qPrintable(QString::number(r.ms)));
    QCOMPARE(dump(QStringLiteral("ttyUSB0-addr5")).blocks(), 0);
}

void TestE2EUnattended::updateServerHearsNothing()
{
    FeedServer server;
    QVERIFY(server.start());
    server.serveJson("/feed.json", "[]");
    freshHome();
    const QString confDir = configDir() + QStringLiteral("/Ferrund");
    QVERIFY(QDir().mkpath(confDir));
    QFile conf(confDir + QStringLiteral("/YRHidDFU.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // An automatic check would be due one second after the start.
    conf.write("[Update]\nURL=" + server.url(QStringLiteral("/feed.json")).toUtf8()
               + "\n[Updates]\nAuto=true\nInterval=1\n");
    conf.close();

    const Run r = run(
        { QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,"
                         "timing.hidBlockMs=20") },
        { QStringLiteral("--type"), QStringLiteral("boot1"), File, QStringLiteral("@"), Accept },
        40000);
    record(r);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(r.err)));
    // The flash took longer than the delay of an automatic check.
    QVERIFY2(r.ms > 2000, qPrintable(QString::number(r.ms)));
    QCOMPARE(server.requests(), 0);
}

QTEST_GUILESS_MAIN(TestE2EUnattended)
#include "tst_e2e_unattended.moc"
