// The device lab's checks. They run inside the lab's virtual machine
// (tests/vmlab/vmlab.py), as root, where yrdfu-gadget presents the simulated
// bootloaders as USB devices through the kernel's gadget stack: the built
// application meets the real usbhid and hidraw, usbfs, cdc-acm, uevents and
// udev. yrdfu-gadget speaks yrdfu-sim's command line, so the end-to-end
// harness (SimRun) drives it unchanged.
//
// The gadget framework answers string requests with its own language id
// only, as many real boards do: every bulk row also shows that the
// application finds the bulk interface of such a device.
//
// One machine per test entry (tests/vmlab/CMakeLists.txt): flashes and
// unplugs over each path; several boards and one plugged in late; with
// udevd, permissions under the packaged rules and station mode. Each prints its rows' status
// and time as a table at the end.
#include "../support/testpackage.h"
#include "support/simrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>

namespace {
constexpr quint32 BoardId = 0x42;
constexpr int ImageSize = 3000;
// The unprivileged user of the permission checks, and the group the rules
// give the nodes to.
constexpr int TechUid = 1500;
constexpr int PlugdevGid = 46;

QString hidBoard(const QString &serial, const QString &more = QString())
{
    return QStringLiteral("hid:product=WDG DFU,serial=%1,hardwareId=0x42%2").arg(serial, more);
}
QString bulkBoard(const QString &serial, const QString &more = QString())
{
    return QStringLiteral("bulk:product=UPY DFU,serial=%1,hardwareId=0x42%2").arg(serial, more);
}
QString acmBoard(int address, const QString &more = QString())
{
    return QStringLiteral("serial:port=ttyACM0,address=%1,name=IO-8 DFU,hardwareId=0x42%2")
        .arg(address)
        .arg(more);
}

const QStringList HidArgs { QStringLiteral("--type"), QStringLiteral("boot1") };
const QStringList BulkArgs { QStringLiteral("--product"), QStringLiteral("UPY DFU") };
const QStringList AcmArgs { QStringLiteral("--type"),    QStringLiteral("boot3"),
                            QStringLiteral("--device"),  QStringLiteral("ttyACM0"),
                            QStringLiteral("--address"), QStringLiteral("5"),
                            QStringLiteral("--baud"),    QStringLiteral("115200") };

QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The transport named in the device's log for its first data block.
QString firstBlockTransport(const SimDump &d)
{
    static const QRegularExpression re(QStringLiteral(" (\\w+) Data@0\\+"));
    QString found;
    for (const QString &m : d.messages()) {
        const QRegularExpressionMatch match = re.match(m);
        if (match.hasMatch())
            found = match.captured(1);
    }
    return found;
}

bool runRoot(const QString &program, const QStringList &args, QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok
        = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}
} // namespace

class TestVmLab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void flash_data();
    void flash();
    void unplug_data();
    void unplug();
    void fleet();
    void hotplug();
    void permissions_data();
    void permissions();
    void station();

private:
    void note(const QString &what, const SimRunResult &r);

    SimRun m_sim { QStringLiteral(YR_GADGET_EXE), QStringLiteral(YR_APP_EXE) };
    QByteArray m_image;
    QStringList m_table;
};

void TestVmLab::initTestCase()
{
    QString why;
    QVERIFY2(m_sim.ready(&why), qPrintable(why));
    // Inside the lab's machine, never on a development machine: the checks
    // plug USB devices into the kernel and change the users and udev rules.
    QVERIFY2(QFile::exists(QStringLiteral("/sys/class/udc/dummy_udc.0")),
             "no dummy USB device controller: run this through tests/vmlab/vmlab.py");
    QCOMPARE(int(geteuid()), 0);
    // As on a station: no display, no login session.
    m_sim.setHeadless(true);
    m_image = testpkg::image(ImageSize, 23);
    QVERIFY(testpkg::write(m_sim.package(), testpkg::build(BoardId, "Lab firmware 1.0", m_image)));
}

void TestVmLab::cleanupTestCase()
{
    if (!m_table.isEmpty())
        qInfo("Device lab:\n| check | row | status | seconds |\n|---|---|---|---|\n%s",
              qPrintable(m_table.join(QLatin1Char('\n'))));
}

void TestVmLab::note(const QString &what, const SimRunResult &r)
{
    m_table << QStringLiteral("| %1 | %2 | %3 | %4 |")
                   .arg(what, QString::fromLatin1(QTest::currentDataTag()),
                        r.timedOut ? QStringLiteral("killed") : QString::number(r.status))
                   .arg(double(r.ms) / 1000.0, 0, 'f', 1);
}

void TestVmLab::flash_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("dump");
    QTest::addColumn<QString>("into");
    QTest::addColumn<QString>("transport");

    QTest::newRow("hid") << hidBoard("A1") << HidArgs << "usb0-A1"
                         << "WDG DFU (serial A1)"
                         << "hid";
    // usbhid holds interface 0 while the application claims interface 1.
    QTest::newRow("bulk") << bulkBoard("B7") << BulkArgs << "usb0-B7"
                          << "UPY DFU (serial B7)"
                          << "bulk";
    QTest::newRow("acm") << acmBoard(5) << AcmArgs << "ttyACM0-addr5"
                         << "IO-8 DFU (address 5 on ttyACM0)"
                         << "uart";
    // Fast mode against a device with a real device's timing, through the
    // kernel's own latencies: no message may reach it while it is busy.
    QTest::newRow("hid fast") << hidBoard("A1") << HidArgs + QStringList { "--fast" } << "usb0-A1"
                              << "WDG DFU (serial A1)"
                              << "hid";
    QTest::newRow("bulk fast") << bulkBoard("B7") << BulkArgs + QStringList { "--fast" }
                               << "usb0-B7"
                               << "UPY DFU (serial B7)"
                               << "bulk";
}

void TestVmLab::flash()
{
    QFETCH(QString, device);
    QFETCH(QStringList, args);
    QFETCH(QString, dump);
    QFETCH(QString, into);
    QFETCH(QString, transport);

    const SimRunResult r = m_sim.run({ device },
                                     args << "--file"
                                          << "@"
                                          << "--accept",
                                     90000);
    note(QStringLiteral("flash"), r);
    QVERIFY2(!r.timedOut && r.status == 0, qPrintable(r.describe()));
    const QStringList out = lines(r.out);
    QVERIFY2(!out.isEmpty(), "no output");
    const QRegularExpression final(
        QStringLiteral("^Flashed 3000 bytes into %1 in \\d+\\.\\d s; firmware launched$")
            .arg(QRegularExpression::escape(into)));
    QVERIFY2(final.match(out.last()).hasMatch(), qPrintable(r.out));

    const SimDump d = r.dump(dump);
    QVERIFY2(d.exists, qPrintable(r.dumpDir + QLatin1Char('/') + dump));
    QCOMPARE(d.memory.left(ImageSize), m_image);
    QVERIFY2(d.firstBlockLast() && d.launched(), qPrintable(d.summary()));
    QVERIFY2(d.summary().contains(QLatin1String("busyViolations=0")), qPrintable(d.summary()));
    QCOMPARE(firstBlockTransport(d), transport);
}

void TestVmLab::unplug_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("dump");
    QTest::addColumn<QStringList>("messages"); // the line starts with one of them

    // The device leaves the bus half-way through the image: the gadget's
    // controller is unbound, which the host side sees as an unplug.
    QTest::newRow("hid") << hidBoard("A1", ",faults.disappearAfterBlocks=27") << HidArgs
                         << "usb0-A1"
                         << QStringList {
                                "Firmware Update: The device was disconnected during get status"
                            };
    QTest::newRow("bulk") << bulkBoard("B7", ",faults.disappearAfterBlocks=3") << BulkArgs
                          << "usb0-B7"
                          << QStringList { "Firmware Update: The device was disconnected during "
                                           "get status" };
    // The line's only device leaves and the adapter with it: the tty goes
    // away under the open port, and the status read fails.
    QTest::newRow("acm") << acmBoard(5, ",faults.disappearAfterBlocks=6") << AcmArgs
                         << "ttyACM0-addr5"
                         << QStringList { "Firmware Update: Communication error: get status" };
}

void TestVmLab::unplug()
{
    QFETCH(QString, device);
    QFETCH(QStringList, args);
    QFETCH(QString, dump);
    QFETCH(QStringList, messages);

    const SimRunResult r = m_sim.run({ device },
                                     args << "--file"
                                          << "@"
                                          << "--accept",
                                     90000);
    note(QStringLiteral("unplug"), r);
    QVERIFY2(!r.timedOut && r.status == 4, qPrintable(r.describe()));
    // A failure stays in view a few seconds before the run ends; the whole
    // run, device search and half an image included, stays within 30 s.
    QVERIFY2(r.ms < 30000, qPrintable(r.describe()));
    const QStringList told = lines(r.err).filter(QStringLiteral("Firmware Update: "));
    QVERIFY2(told.size() == 1, qPrintable(r.describe()));
    qInfo("%s", qPrintable(told.first()));
    bool known = false;
    for (const QString &m : messages)
        known = known || told.first().startsWith(m);
    QVERIFY2(known, qPrintable(r.describe()));

    const SimDump d = r.dump(dump);
    QVERIFY2(d.exists, qPrintable(r.dumpDir + QLatin1Char('/') + dump));
    QVERIFY2(!d.launched() && !d.firstBlockLast(), qPrintable(d.summary()));
    QVERIFY(d.blocks() > 0);
}

void TestVmLab::fleet()
{
    const QString a1 = hidBoard(QStringLiteral("A1"));
    const QString a2 = hidBoard(QStringLiteral("A2"));
    const QString b7 = bulkBoard(QStringLiteral("B7"));

    SimRunResult r = m_sim.run({ a1, b7 }, { "--list" }, 60000);
    note(QStringLiteral("fleet --list"), r);
    QVERIFY2(!r.timedOut && r.status == 0, qPrintable(r.describe()));
    // The machine's own serial console is listed too, as ttyS0.
    const QStringList listed = lines(r.out).filter(QRegularExpression(QStringLiteral("^USB ")));
    QVERIFY2(listed.size() == 2, qPrintable(r.out));
    QVERIFY2(listed.filter(QRegularExpression(QStringLiteral(
                               "^USB device WDG DFU by Ferrund, serial A1, /dev/hidraw\\d+, HID "
                               "reports, type boot1$")))
                     .size()
                 == 1,
             qPrintable(r.out));
    QVERIFY2(listed.filter(QRegularExpression(QStringLiteral(
                               "^USB device UPY DFU by Ferrund, serial B7, /dev/hidraw\\d+, fast "
                               "bulk path, type boot2$")))
                     .size()
                 == 1,
             qPrintable(r.out));

    r = m_sim.run({ a1, a2 }, { "--all", "--type", "boot1", "--file", "@", "--accept" }, 120000);
    note(QStringLiteral("fleet --all"), r);
    QVERIFY2(!r.timedOut && r.status == 0, qPrintable(r.describe()));
    const QStringList out = lines(r.out);
    QVERIFY(!out.isEmpty());
    QCOMPARE(out.last(), QStringLiteral("Flashed 2 of 2 devices"));
    for (const QString &name : QStringList { "usb0-A1", "usb1-A2" }) {
        const SimDump d = r.dump(name);
        QVERIFY2(d.exists, qPrintable(name));
        QCOMPARE(d.memory.left(ImageSize), m_image);
        QVERIFY2(d.firstBlockLast() && d.launched(), qPrintable(name + d.summary()));
    }
}

void TestVmLab::hotplug()
{
    // The kernel's own uevents, as a station's device watch gets them.
    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::MergedChannels);
    // udevadm ignores every request in a chroot unless told.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SYSTEMD_IGNORE_CHROOT"), QStringLiteral("1"));
    monitor.setProcessEnvironment(env);
    monitor.start(QStringLiteral("udevadm"), { "monitor", "--kernel", "--subsystem-match=hidraw" });
    QVERIFY2(monitor.waitForStarted(5000), qPrintable(monitor.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(monitor.bytesAvailable() > 0 || monitor.canReadLine(), 5000);

    // The board is plugged in two seconds after the application started its
    // search (which gives up after about six seconds).
    SimRunRequest request;
    request.devices = QStringList { hidBoard(QStringLiteral("H1")) };
    request.runnerArgs = QStringList { QStringLiteral("--plug-after"), QStringLiteral("0:2000") };
    request.args = HidArgs + QStringList { "--file", "@", "--accept" };
    request.limitMs = 90000;
    const SimRunResult r = m_sim.run(request);
    note(QStringLiteral("hotplug"), r);
    monitor.terminate();
    monitor.waitForFinished(5000);
    const QString events = QString::fromLocal8Bit(monitor.readAll());

    QVERIFY2(!r.timedOut && r.status == 0, qPrintable(r.describe()));
    QCOMPARE(r.dump(QStringLiteral("usb0-H1")).memory.left(ImageSize), m_image);
    QVERIFY2(QRegularExpression(QStringLiteral("KERNEL\\[[\\d.]+\\] add .*hidraw\\d+ \\(hidraw\\)"))
                 .match(events)
                 .hasMatch(),
             qPrintable(events));
    QVERIFY2(QRegularExpression(QStringLiteral("KERNEL\\[[\\d.]+\\] remove .*hidraw\\d+"))
                 .match(events)
                 .hasMatch(),
             qPrintable(events));
}

void TestVmLab::permissions_data()
{
    QTest::addColumn<bool>("rules");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("without the rules")
        << false << hidBoard("P1") << HidArgs << 2
        << "Firmware Update: Permission denied on /dev/hidraw0: the device is connected but this "
           "user may not open it.";
    // The rules give both nodes to plugdev: the bulk path is open too.
    QTest::newRow("with the rules")
        << true << bulkBoard("P2") << BulkArgs + QStringList { "--fast" } << 0 << QString();
}

void TestVmLab::permissions()
{
    QFETCH(bool, rules);
    QFETCH(QString, device);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);

    QVERIFY2(QFile::exists(QStringLiteral("/run/udev/control")),
             "udevd is not running: run this with vmlab.py --udevd");
    // The machine's root is a throw-away overlay: the user and the rules
    // are written straight into /etc.
    const QString rulesFile = QStringLiteral("/etc/udev/rules.d/70-yrhiddfu.rules");
    QFile::remove(rulesFile);
    if (rules)
        QVERIFY(QFile::copy(QStringLiteral(YR_SOURCE_DIR "/resources/unix/99-ferrund-hid.rules"),
                            rulesFile));
    QString output;
    qputenv("SYSTEMD_IGNORE_CHROOT", "1");
    QVERIFY2(runRoot(QStringLiteral("udevadm"), { "control", "--reload" }, &output),
             qPrintable(output));
    QFile passwd(QStringLiteral("/etc/passwd"));
    QVERIFY(passwd.open(QIODevice::ReadWrite | QIODevice::Text));
    if (!passwd.readAll().contains("\ntech:"))
        passwd.write(QStringLiteral("tech:x:%1:%1::/nonexistent:/usr/sbin/nologin\n")
                         .arg(TechUid)
                         .toLatin1());
    passwd.close();

    // The user runs the application through setpriv; it reads the package
    // and writes its own home.
    SimRun asTech(QStringLiteral(YR_GADGET_EXE), QStringLiteral("/usr/bin/setpriv"));
    asTech.setHeadless(true);
    const QString home = asTech.prepareHome();
    for (const QString &dir : { m_sim.dir(), asTech.dir() })
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_sim.package()).constData(), 0644), 0);
    QVERIFY2(runRoot(QStringLiteral("chown"), { "-R", QStringLiteral("%1:%1").arg(TechUid), home },
                     &output),
             qPrintable(output));

    SimRunRequest request;
    request.devices = QStringList { device };
    request.args = QStringList { QStringLiteral("--reuid=%1").arg(TechUid),
                                 QStringLiteral("--regid=%1").arg(TechUid),
                                 QStringLiteral("--groups=%1").arg(PlugdevGid),
                                 QStringLiteral("--"), QStringLiteral(YR_APP_EXE) }
        + args
        + QStringList { QStringLiteral("--file"), m_sim.package(), QStringLiteral("--accept") };
    request.limitMs = 90000;
    const SimRunResult r = asTech.run(request);
    note(QStringLiteral("permissions"), r);
    QVERIFY2(!r.timedOut && r.status == status, qPrintable(r.describe()));
    const QStringList told = lines(r.err).filter(QStringLiteral("Firmware Update: "));
    if (message.isEmpty()) {
        QVERIFY2(told.isEmpty(), qPrintable(r.describe()));
        const SimDump d = r.dump(QStringLiteral("usb0-P2"));
        QCOMPARE(d.memory.left(ImageSize), m_image);
        QCOMPARE(firstBlockTransport(d), QStringLiteral("bulk"));
    } else {
        QVERIFY2(told.size() == 1 && told.first().startsWith(message), qPrintable(r.describe()));
    }
}

void TestVmLab::station()
{
    // Station mode learns of boards from udev's events: udevd passes on
    // the kernel's uevent for a board plugged in two seconds after the
    // start, and the board is flashed; --count ends the run with it.
    QVERIFY2(QFile::exists(QStringLiteral("/run/udev/control")),
             "udevd is not running: run this with vmlab.py --udevd");
    SimRunRequest request;
    request.devices = QStringList { hidBoard(QStringLiteral("S1")) };
    request.runnerArgs = QStringList { QStringLiteral("--plug-after"), QStringLiteral("0:2000") };
    request.args = HidArgs + QStringList { "--watch", "--count", "1", "--file", "@" };
    request.limitMs = 90000;
    const SimRunResult r = m_sim.run(request);
    note(QStringLiteral("station"), r);
    QVERIFY2(!r.timedOut && r.status == 0, qPrintable(r.describe()));
    const QStringList out = lines(r.out);
    QVERIFY2(!out.isEmpty() && out.last().startsWith(QLatin1String("Flashed 1 board")),
             qPrintable(r.out));
    QVERIFY2(
        !out.filter(QRegularExpression(QStringLiteral("^\\[S1\\] Flashed 3000 bytes"))).isEmpty(),
        qPrintable(r.out));
    const SimDump d = r.dump(QStringLiteral("usb0-S1"));
    QCOMPARE(d.memory.left(ImageSize), m_image);
    QVERIFY2(d.firstBlockLast() && d.launched(), qPrintable(d.summary()));
}

QTEST_GUILESS_MAIN(TestVmLab)
#include "tst_vmlab.moc"
