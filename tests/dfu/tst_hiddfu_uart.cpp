// The DFU panel against simulated bootloaders on an RS485 bus behind a
// simulated ttyUSB0 (the real QSerialPort under umockdev): the single-address
// probe, the broadcast scan and which replies count, the line speed, the info
// text, and flashing, erasing, stopping and launching over the line.
#include "../support/simboard.h"
#include "../support/testpackage.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/hiddfu.h"
#include "resources/resources.h"
#include "sim/simtestbed.h"
#include "support/devicepreload.h"
#include "support/modalanswerer.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {
constexpr quint32 BoardId = 0x0000b007;

SimDeviceConfig device(quint8 address, const QString &name)
{
    return yrtest::simBoard(
        QStringLiteral("serial:address=%1,name=%2,info=IO-8 boot 1.4,hardwareId=0x%3,space=8192")
            .arg(address)
            .arg(name)
            .arg(BoardId, 0, 16));
}

// A bus of devices behind ttyUSB0 and a panel on that port. The panel goes
// first at destruction: it holds the port open.
struct BusRig
{
    SimTestbed bed;
    SimSerialBus *bus = nullptr;
    std::unique_ptr<HIDDfu> panel;
    bool started = false;

    BusRig(const QList<SimDeviceConfig> &devices, int address, quint32 baud)
    {
        bus = bed.addSerialBus(devices);
        QString err;
        started = bed.start(&err);
        if (!started)
            qWarning("testbed: %s", qPrintable(err));
        panel = std::make_unique<HIDDfu>();
        panel->setTransport(QStringLiteral("rs485"));
        panel->setMedium(QStringLiteral("ttyUSB0"));
        panel->setBaudrate(baud);
        panel->setAddress(address);
    }
    ~BusRig() { panel.reset(); }

    template<typename T> T *w(const char *name) const
    {
        return panel->findChild<T *>(QLatin1String(name));
    }
    bool connected() const { return w<QWidget>("controlWidget")->isEnabled(); }
    bool start(int ms = 8000)
    {
        return started && panel->init() && QTest::qWaitFor([this] { return connected(); }, ms);
    }
    QString log() const { return w<QTextBrowser>("dfuLog")->toPlainText(); }

    static int count(BootloaderModel &m, SimMessage::Kind kind)
    {
        int n = 0;
        const QList<SimMessage> log = m.log();
        for (const SimMessage &msg : log)
            n += msg.kind == kind ? 1 : 0;
        return n;
    }
};
} // namespace

class TestHIDDfuUart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void singleAddress_data();
    void singleAddress();
    void singleAddressAnsweredByAnother();
    void broadcastScan_data();
    void broadcastScan();
    void scanWithoutReplyFails();
    void infoSuffixS();
    void unattendedFlashAtGivenSpeed();
    void imageOver4GiBRefused();
    void storageErase();
    void stop_data();
    void stop();
    void destroyedDuringScan();

private:
    QTemporaryDir m_dir;
};

void TestHIDDfuUart::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    yr::initResources();
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_hiddfu_uart"));
    QVERIFY(m_dir.isValid());
}

void TestHIDDfuUart::singleAddress_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("identifyReply");
    QTest::addColumn<QString>("label");

    QTest::newRow("5") << 5 << QByteArray() << "IO-8 DFU at address 5";
    QTest::newRow("254") << 254 << QByteArray() << "IO-8 DFU at address 254";
    // A probed device's reply of any length names it, up to a zero byte.
    QTest::newRow("short reply") << 5 << QByteArray("AB\0CD", 5) << "AB at address 5";
    QTest::newRow("long reply") << 5 << QByteArray(30, 'L')
                                << QString(30, QLatin1Char('L')) + QStringLiteral(" at address 5");
}

void TestHIDDfuUart::singleAddress()
{
    QFETCH(int, address);
    QFETCH(QByteArray, identifyReply);
    QFETCH(QString, label);

    SimDeviceConfig probed = device(quint8(address), QStringLiteral("IO-8 DFU"));
    if (!identifyReply.isEmpty()) {
        probed.faults.identifyReply = identifyReply;
        probed.faults.identifyReplySet = true;
    }
    SimDeviceConfig other = device(9, QStringLiteral("OTHER"));
    BusRig rig({ probed, other }, address, 115200);
    QVERIFY(rig.start());
    QCOMPARE(rig.w<QLabel>("infoLabel")->text(), label);
    QCOMPARE(rig.w<QLabel>("statusBar")->text(), QStringLiteral("IO-8 boot 1.4"));
    QCOMPARE(rig.panel->attempts(), 0);
    // Only the probed device was spoken to.
    QCOMPARE(BusRig::count(*rig.bus->modelAt(9), SimMessage::Identify), 0);
    QCOMPARE(BusRig::count(*rig.bus->modelAt(quint8(address)), SimMessage::StatusQuery), 1);
}

void TestHIDDfuUart::singleAddressAnsweredByAnother()
{
    SimDeviceConfig probed = device(5, QStringLiteral("IO-8 DFU"));
    probed.faults.replyFromAddress = 6;
    BusRig rig({ probed }, 5, 921600);
    QVERIFY(rig.started);
    QVERIFY(rig.panel->init());
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    ModalAnswerer answerer;
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel->attempts(), 1, 8000);
    rig.panel->findChild<QProgressDialog *>()->findChild<QPushButton *>()->click();
    QVERIFY(finished.wait(8000));
    QVERIFY(!rig.connected());
    QCOMPARE(rig.panel->attempts(), 2);
    QCOMPARE(answerer.last().text, QStringLiteral("No DFU capable device answered on ttyUSB0"));
    QCOMPARE(BusRig::count(*rig.bus->modelAt(5), SimMessage::StatusQuery), 0);
}

void TestHIDDfuUart::broadcastScan_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("chosen"); // the address picked among those that answered
    QTest::newRow("-1, the first that answered") << -1 << 7;
    QTest::newRow("255, the second that answered") << 255 << 9;
}

void TestHIDDfuUart::broadcastScan()
{
    QFETCH(int, address);
    QFETCH(int, chosen);
    SimDeviceConfig short23 = device(3, QStringLiteral("THREE"));
    short23.faults.identifyReply = QByteArray("THREE").leftJustified(23, '\0');
    short23.faults.identifyReplySet = true;
    SimDeviceConfig long25 = device(5, QStringLiteral("FIVE"));
    long25.faults.identifyReply = QByteArray("FIVE").leftJustified(25, '\0');
    long25.faults.identifyReplySet = true;
    const SimDeviceConfig seven = device(7, QStringLiteral("SEVEN"));
    const SimDeviceConfig nine = device(9, QStringLiteral("NINE"));

    // 921600 bit/s: reply time 5 ms, a scan window of 1280 ms.
    BusRig rig({ short23, long25, seven, nine }, address, 921600);
    const QStringList offered
        = { QStringLiteral("SEVEN at address 7"), QStringLiteral("NINE at address 9") };
    ModalAnswerer answerer;
    answerer.acceptInput(offered.at(chosen == 7 ? 0 : 1));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(rig.start());
    // Both full replies are offered, in arrival order, by address and name.
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().kind, QStringLiteral("input"));
    QCOMPARE(answerer.last().title, QStringLiteral("Choose a Device"));
    QCOMPARE(answerer.last().items, offered);
    QCOMPARE(rig.w<QLabel>("infoLabel")->text(), offered.at(chosen == 7 ? 0 : 1));
    // The scan lasts its window: 1000 + 500 ms to the first attempt, then 1280.
    QVERIFY2(clock.elapsed() >= 2700, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rig.bus->baudRate(), 921600);
    // Everyone heard the broadcast; only the chosen device is contacted.
    for (quint8 a : { 3, 5, 7, 9 }) {
        QCOMPARE(BusRig::count(*rig.bus->modelAt(a), SimMessage::Identify), 1);
        QCOMPARE(BusRig::count(*rig.bus->modelAt(a), SimMessage::StatusQuery), a == chosen ? 1 : 0);
    }

    // The flash goes to the chosen device, and the question names it.
    const QByteArray img = testpkg::image(700, 3);
    const QString path = m_dir.filePath(QStringLiteral("chosen.dfu"));
    QVERIFY(testpkg::write(path, testpkg::build(BoardId, "IO-8 fw 3", img)));
    answerer.pressButton(QMessageBox::Yes);
    QVERIFY(rig.panel->flash(path));
    QCOMPARE(answerer.last().text,
             QStringLiteral("Update %1 with IO-8 fw 3 (chosen.dfu)?")
                 .arg(offered.at(chosen == 7 ? 0 : 1)));
    QTRY_VERIFY2_WITH_TIMEOUT(rig.log().contains(QStringLiteral("Flashed.")), qPrintable(rig.log()),
                              20000);
    QCOMPARE(rig.bus->modelAt(quint8(chosen))->memory(img.size()), img);
    QVERIFY(rig.bus->modelAt(chosen == 7 ? 9 : 7)->writes().isEmpty());
}

void TestHIDDfuUart::scanWithoutReplyFails()
{
    SimDeviceConfig short23 = device(3, QStringLiteral("THREE"));
    short23.faults.identifyReply = QByteArray(23, 'x');
    short23.faults.identifyReplySet = true;
    BusRig rig({ short23 }, -1, 921600);
    QVERIFY(rig.started);
    QVERIFY(rig.panel->init());
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    ModalAnswerer answerer;
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel->attempts(), 1, 8000);
    rig.panel->findChild<QProgressDialog *>()->findChild<QPushButton *>()->click();
    QVERIFY(finished.wait(8000));
    QVERIFY(!rig.connected());
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(rig.panel->outcome(), HIDDfu::NotStarted);
}

void TestHIDDfuUart::infoSuffixS()
{
    SimDeviceConfig cfg = device(5, QStringLiteral("IO-8 DFU"));
    cfg.info = QStringLiteral("IO-8 boot 1.4 S");
    BusRig rig({ cfg }, 5, 115200);
    QVERIFY(rig.start());
    QCOMPARE(rig.w<QLabel>("statusBar")->text(), QStringLiteral("IO-8 boot 1.4 S"));
    QVERIFY(!rig.w<QWidget>("eepromTool")->isHidden());
}

void TestHIDDfuUart::unattendedFlashAtGivenSpeed()
{
    // The stored line speed differs from the one asked for: the line must
    // run at the asked one, which the reply times are computed from.
    QSettings().setValue(QStringLiteral("RS485/Baud"), 9600);
    const QByteArray img = testpkg::image(1500, 9);
    const QString path = m_dir.filePath(QStringLiteral("uart.dfu"));
    QVERIFY(testpkg::write(path, testpkg::build(BoardId, "IO-8 fw 2", img)));

    BusRig rig({ device(5, QStringLiteral("IO-8 DFU")), device(6, QStringLiteral("IO-8 DFU")) }, 5,
               57600);
    QVERIFY(rig.started);
    QVERIFY(rig.panel->init());
    rig.panel->setFile(path);
    rig.panel->setAccept(true);
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    ModalAnswerer answerer;
    QVERIFY(finished.wait(30000));
    QSettings().remove(QStringLiteral("RS485/Baud"));
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(rig.panel->outcome(), HIDDfu::Succeeded);
    QCOMPARE(rig.bus->baudRate(), 57600);
    BootloaderModel &m = *rig.bus->modelAt(5);
    QCOMPARE(m.memory(img.size()), img);
    QVERIFY(m.firstBlockWrittenLast());
    QVERIFY(m.launched());
    QVERIFY(rig.bus->modelAt(6)->writes().isEmpty());
    QVERIFY2(rig.log().contains(QStringLiteral("Flashed.\nPress 'Launch'")), qPrintable(rig.log()));
}

void TestHIDDfuUart::imageOver4GiBRefused()
{
    // A sparse package whose image is 4 GiB + 100 bytes: cut to 32 bits its
    // length would be 100 and fit the device's 8192 bytes.
    const QString path = m_dir.filePath(QStringLiteral("huge.dfu"));
    QVERIFY(testpkg::write(path, testpkg::build(BoardId, QByteArray(), testpkg::image(100, 3))));
    const qint64 image = (qint64(1) << 32) + 100;
    QVERIFY(QFile::resize(path, 12 + image));

    BusRig rig({ device(5, QStringLiteral("IO-8 DFU")) }, 5, 115200);
    QVERIFY(rig.started);
    QVERIFY(rig.panel->init());
    rig.panel->setFile(path);
    rig.panel->setAccept(true);
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    ModalAnswerer answerer;
    QVERIFY(finished.wait(30000));
    QCOMPARE(rig.panel->outcome(), HIDDfu::PackageRefused);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text,
             QStringLiteral("Cannot flash this firmware - it is %1 bytes bigger than maximum "
                            "amount of space available.")
                 .arg(image - 8192));
    BootloaderModel &m = *rig.bus->modelAt(5);
    QCOMPARE(m.eraseCount(), 0);
    QCOMPARE(m.blockCount(), 0);
    QVERIFY(!m.launched());
}

void TestHIDDfuUart::storageErase()
{
    SimDeviceConfig cfg = device(5, QStringLiteral("IO-8 DFU"));
    cfg.info = QStringLiteral("IO-8 boot 1.4 S");
    BusRig rig({ cfg }, 5, 115200);
    QVERIFY(rig.start());
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes);
    QTest::mouseClick(rig.w<QToolButton>("eepromTool"), Qt::LeftButton);
    // A serial device's storage is its EEPROM, in the question and the log;
    // the end says what was done, not "Flashed".
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text,
             QStringLiteral("Erase the EEPROM? Everything stored in it is lost."));
    QTRY_VERIFY_WITH_TIMEOUT(rig.log().endsWith(QStringLiteral("\nStorage erased.")), 10000);
    QVERIFY2(rig.log().startsWith(QStringLiteral("Erasing the EEPROM…\n")), qPrintable(rig.log()));
    QVERIFY(!rig.log().contains(QStringLiteral("Flashed")));
    QCOMPARE(rig.bus->modelAt(5)->storageEraseCount(), 1);
    QVERIFY(rig.connected());

    // The channel is back on the GUI thread: a restart goes out and ends the panel.
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    QTest::mouseClick(rig.w<QToolButton>("restartTool"), Qt::LeftButton);
    QVERIFY(finished.wait(3000));
    QTRY_VERIFY(rig.bus->modelAt(5)->restarted());
}

void TestHIDDfuUart::stop_data()
{
    QTest::addColumn<bool>("storage"); // a storage erase, else a flash
    QTest::addColumn<QString>("stopped");
    QTest::newRow("flash") << false
                           << "Stopped: the device stays in its bootloader and needs flashing "
                              "again.";
    QTest::newRow("storage erase") << true << "Stopped: the EEPROM may be partly erased.";
}

void TestHIDDfuUart::stop()
{
    QFETCH(bool, storage);
    QFETCH(QString, stopped);
    SimDeviceConfig cfg = device(5, QStringLiteral("IO-8 DFU"));
    cfg.info = QStringLiteral("IO-8 boot 1.4 S");
    cfg.timing.storageEraseMs = 3000.0;
    BusRig rig({ cfg }, 5, 115200);
    QVERIFY(rig.start());
    BootloaderModel &m = *rig.bus->modelAt(5);
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes);
    if (storage) {
        QTest::mouseClick(rig.w<QToolButton>("eepromTool"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m.storageEraseCount(), 1, 5000);
    } else {
        const QString path = m_dir.filePath(QStringLiteral("stop.dfu"));
        QVERIFY(testpkg::write(path, testpkg::build(BoardId, "x", testpkg::image(8000, 2))));
        QVERIFY(rig.panel->flash(path));
        QTRY_VERIFY_WITH_TIMEOUT(m.blockCount() >= 3, 10000);
    }
    QTest::mouseClick(rig.w<QPushButton>("stopButton"), Qt::LeftButton);
    QCOMPARE(answerer.count(), 1);
    const int blocks = m.blockCount();
    QTest::qWait(400);
    QCOMPARE(m.blockCount(), blocks);
    QVERIFY(!m.firstBlockWrittenLast());
    QVERIFY(!m.launched());
    QVERIFY2(rig.log().endsWith(QLatin1Char('\n') + stopped), qPrintable(rig.log()));
    QVERIFY(!rig.log().contains(QStringLiteral("Storage erased.")));
    QCOMPARE(rig.panel->outcome(), HIDDfu::OperationFailed);
    QCOMPARE(finished.count(), 0);
    QVERIFY(rig.connected());

    // The line is the panel's again: once the device is idle, a flash goes
    // through from the start.
    QTRY_VERIFY_WITH_TIMEOUT((m.stateFlags() & 0x13) == 0, 10000);
    const QByteArray img = testpkg::image(700, 4);
    const QString again = m_dir.filePath(QStringLiteral("again.dfu"));
    QVERIFY(testpkg::write(again, testpkg::build(BoardId, "again", img)));
    answerer.pressButton(QMessageBox::Yes);
    QVERIFY(rig.panel->flash(again));
    QTRY_VERIFY2_WITH_TIMEOUT(
        rig.log().endsWith(QStringLiteral("Flashed.\nPress 'Launch' to start using new firmware")),
        qPrintable(rig.log() + answerer.dump()), 20000);
    QCOMPARE(m.memory(img.size()), img);
    QVERIFY(m.firstBlockWrittenLast());
}

void TestHIDDfuUart::destroyedDuringScan()
{
    // No device answers: at 115200 bit/s a scan waits 11 s for replies.
    SimDeviceConfig mute = device(5, QStringLiteral("MUTE"));
    mute.faults.identifyFails = true;
    BusRig rig({ mute }, -1, 115200);
    ModalAnswerer answerer;
    QVERIFY(rig.started);
    QVERIFY(rig.panel->init());
    // Once the first attempt has sent its query it waits for replies, in a
    // local event loop, where this timer discards the panel.
    int attemptsSeen = -1;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, this, [&] {
        if (BusRig::count(*rig.bus->modelAt(5), SimMessage::Identify) < 1 || !rig.panel)
            return;
        attemptsSeen = rig.panel->attempts();
        rig.panel.reset();
    });
    watch.start();
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.panel, 5000);
    QCOMPARE(attemptsSeen, 0);
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    // The waiting attempt has unwound and let go of the port: otherwise the
    // testbed's teardown below would block.
}

QTEST_MAIN(TestHIDDfuUart)
#include "tst_hiddfu_uart.moc"
