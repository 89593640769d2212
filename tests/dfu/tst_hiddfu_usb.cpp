// The DFU panel against simulated USB bootloaders (hidraw and the vendor bulk
// interface, through the real hidapi and libusb under umockdev): connecting,
// the info text, every refusal of a flash, the question, flashing with its
// progress and log, the progress label's speed and time left, Stop during
// the erase and the write, the worker failures, the storage erase, the reboot
// commands and their 2000 ms end (never from Return on a tool button),
// unattended runs, and destruction during a running flash.
#include "../support/simboard.h"
#include "../support/testpackage.h"
#include "dfu/droparea.h"
#include "dfu/elidinglabel.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/hiddfu.h"
#include "resources/resources.h"
#include "sim/simtestbed.h"
#include "support/devicepreload.h"
#include "support/modalanswerer.h"

#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>
#include <atomic>
#include <memory>

namespace {
constexpr quint32 BoardId = 0x00c0ffee;

// One simulated USB device and a panel searching for it. The panel goes
// first at destruction: it holds the device nodes open.
struct UsbRig
{
    SimTestbed bed;
    SimHidDevice *dev = nullptr;
    std::unique_ptr<HIDDfu> panel;

    explicit UsbRig(SimDeviceConfig cfg,
                    const QStringList &products = { QStringLiteral("WDG DFU") })
    {
        dev = bed.addUsbDevice(cfg);
        QString err;
        started = bed.start(&err);
        if (!started)
            qWarning("testbed: %s", qPrintable(err));
        panel = std::make_unique<HIDDfu>();
        panel->setTransport(QStringLiteral("usb"));
        panel->setProducts(products);
    }
    ~UsbRig() { panel.reset(); }

    template<typename T> T *w(const char *name) const
    {
        return panel->findChild<T *>(QLatin1String(name));
    }
    bool connected() const { return w<QWidget>("controlWidget")->isEnabled(); }
    bool start()
    {
        return started && panel->init() && QTest::qWaitFor([this] { return connected(); }, 6000);
    }
    QString log() const { return w<QTextBrowser>("dfuLog")->toPlainText(); }
    int page() const { return w<QStackedWidget>("stackedWidget")->currentIndex(); }
    hiddfu_runner *runner() const { return panel->findChild<hiddfu_runner *>(); }

    bool started = false;
};

SimDeviceConfig wdg(const QString &info = QStringLiteral("WDG bootloader 2.1"))
{
    return yrtest::simBoard(
        QStringLiteral("hid:product=WDG DFU,serial=W1,hardwareId=0x%1,space=4096,info=%2")
            .arg(BoardId, 0, 16)
            .arg(info));
}

const QString Flashed = QStringLiteral("Flashed.\nPress 'Launch' to start using new firmware");
} // namespace

class TestHIDDfuUsb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connects();
    void connectsOnSecondProductAfterFailedStatus();
    void choiceAmongIdenticalDevices_data();
    void choiceAmongIdenticalDevices();
    void deviceLineElidesAtMinimumWidth();
    void destroyedWhileChoosing();
    void infoText_data();
    void infoText();
    void refusals_data();
    void refusals();
    void questionNo();
    void flashThenLaunch();
    void imageExactlyAsLongAsSpace();
    void workerFailure_data();
    void workerFailure();
    void busyWhileFlashing();
    void progressLabelShowsSpeed();
    void stop_data();
    void stop();
    void flashRightAfterStopRefusedWhileBusy();
    void returnOnToolButtonSendsNothing();
    void storageErase();
    void storageEraseRefusedWhileBusy();
    void rebootCommands_data();
    void rebootCommands();
    void rebootSendFailureIsIgnored();
    void unattendedFileFlashedAndLaunched();
    void unattendedRefusedPackageEnds();
    void bulkPath();
    void destructionAbortsFlash();
    void destroyedWhileBoxIsUp();
    void destroyedByOwnerOnFinished();

private:
    QString writePackage(const QString &name, const QByteArray &bytes);
    QTemporaryDir m_dir;
};

void TestHIDDfuUsb::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    yr::initResources();
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_hiddfu_usb"));
    QVERIFY(m_dir.isValid());
}

QString TestHIDDfuUsb::writePackage(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    if (!testpkg::write(path, bytes))
        return QString();
    return path;
}

void TestHIDDfuUsb::connects()
{
    UsbRig rig(wdg());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(rig.start());
    // The first attempt comes 1000 + 500 ms after init().
    QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rig.w<QLabel>("infoLabel")->text(), QStringLiteral("WDG DFU (serial W1)"));
    QCOMPARE(rig.w<QLabel>("statusBar")->text(), QStringLiteral("WDG bootloader 2.1"));
    QVERIFY(rig.w<QWidget>("stackedWidget")->isEnabled());
    QCOMPARE(rig.page(), 0);
    QCOMPARE(rig.panel->attempts(), 0);
    QVERIFY(rig.w<QWidget>("eepromTool")->isHidden());
    // The connection only read the status and the info text.
    QVERIFY(rig.dev->model().writes().isEmpty());
}

void TestHIDDfuUsb::connectsOnSecondProductAfterFailedStatus()
{
    SimDeviceConfig cfg = wdg();
    cfg.faults.statusFailAt = 0; // the first status query goes unanswered
    UsbRig rig(cfg, { QStringLiteral("IO DFU"), QStringLiteral("WDG DFU") });
    QVERIFY(rig.start());
    // The first attempt failed on the status query, the second connected.
    QCOMPARE(rig.panel->attempts(), 1);
    QCOMPARE(rig.w<QLabel>("infoLabel")->text(), QStringLiteral("WDG DFU (serial W1)"));
}

void TestHIDDfuUsb::choiceAmongIdenticalDevices_data()
{
    QTest::addColumn<bool>("choose"); // false: the choice is cancelled
    QTest::newRow("second chosen") << true;
    QTest::newRow("cancelled") << false;
}

void TestHIDDfuUsb::choiceAmongIdenticalDevices()
{
    QFETCH(bool, choose);
    // Two devices alike but for their serial numbers.
    UsbRig rig(wdg());
    SimDeviceConfig cfg = wdg(QStringLiteral("WDG bootloader 2.2"));
    cfg.serial = QStringLiteral("W2");
    SimHidDevice *second = rig.bed.addUsbDevice(cfg);
    QVERIFY(rig.bed.start());

    const QStringList offered = { QStringLiteral("WDG DFU (serial W1): WDG bootloader 2.1"),
                                  QStringLiteral("WDG DFU (serial W2): WDG bootloader 2.2") };
    ModalAnswerer answerer;
    if (choose)
        answerer.acceptInput(offered.at(1));
    else
        answerer.rejectInput();
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    if (!choose) {
        QVERIFY(rig.panel->init());
        QVERIFY(finished.wait(8000));
        // One question, then the end of the search as when nothing is found.
        QCOMPARE(answerer.count(), 2);
        QCOMPARE(answerer.records().at(1).text, QStringLiteral("No device was chosen"));
        QCOMPARE(rig.panel->outcome(), HIDDfu::NotStarted);
        QVERIFY(!rig.connected());
    } else {
        QVERIFY(rig.start());
        QCOMPARE(rig.w<QLabel>("infoLabel")->text(), QStringLiteral("WDG DFU (serial W2)"));
        QCOMPARE(rig.w<QLabel>("statusBar")->text(), QStringLiteral("WDG bootloader 2.2"));
    }
    const ModalRecord choice = answerer.records().first();
    QCOMPARE(choice.kind, QStringLiteral("input"));
    QCOMPARE(choice.title, QStringLiteral("Choose a Device"));
    QStringList items = choice.items;
    items.sort();
    QCOMPARE(items, offered);
    // Choosing read the info texts only; neither device was asked for a
    // status before the choice, and the one not chosen never is.
    for (SimHidDevice *dev : { rig.dev, second }) {
        const QList<SimMessage> log = dev->model().log();
        const bool statusAsked = std::any_of(log.begin(), log.end(), [](const SimMessage &m) {
            return m.kind == SimMessage::StatusQuery;
        });
        QCOMPARE(statusAsked, choose && dev == second);
    }
    if (!choose)
        return;

    const QByteArray img = testpkg::image(300, 5);
    const QString path = writePackage(QStringLiteral("second.dfu"),
                                      testpkg::build(BoardId, "WDG firmware 4", img));
    answerer.pressButton(QMessageBox::Yes);
    QVERIFY(rig.panel->flash(path));
    QCOMPARE(answerer.last().text,
             QStringLiteral("Update WDG DFU (serial W2) with WDG firmware 4 (second.dfu)?"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.log().contains(Flashed), 15000);
    QCOMPARE(second->model().memory(img.size()), img);
    QVERIFY(rig.dev->model().writes().isEmpty());
    QCOMPARE(finished.count(), 0);
}

void TestHIDDfuUsb::destroyedWhileChoosing()
{
    UsbRig rig(wdg());
    SimDeviceConfig cfg = wdg();
    cfg.serial = QStringLiteral("W2");
    SimHidDevice *second = rig.bed.addUsbDevice(cfg);
    QVERIFY(rig.bed.start());
    ModalAnswerer answerer;
    answerer.leaveAlone();
    // The owner discards the panel while the choice is on screen: from a
    // timer, since the dialog's own event loop runs beneath this test.
    QTimer watch;
    watch.setInterval(20);
    // The dialog itself is looked for too, so that a dialog the answerer
    // missed fails the checks below instead of holding the test for ever.
    connect(&watch, &QTimer::timeout, this, [&rig, &answerer] {
        if (!rig.panel)
            return;
        const auto *dialog = rig.panel->findChild<QInputDialog *>();
        if (answerer.count() == 1 || (dialog && dialog->isVisible()))
            rig.panel.reset();
    });
    watch.start();
    QVERIFY(rig.panel->init());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.panel, 8000);
    QCOMPARE(answerer.last().kind, QStringLiteral("input"));
    QTest::qWait(1000);
    QCOMPARE(answerer.count(), 1);
    QVERIFY(rig.dev->model().writes().isEmpty());
    QVERIFY(second->model().writes().isEmpty());
}

void TestHIDDfuUsb::deviceLineElidesAtMinimumWidth()
{
    SimDeviceConfig cfg = wdg(QStringLiteral("WDG bootloader 2.1 long info"));
    cfg.serial = QStringLiteral("SN-0123456789-ABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789");
    UsbRig rig(cfg);
    QVERIFY(rig.start());
    auto *line = rig.w<ElidingLabel>("infoLabel");
    auto *status = rig.w<ElidingLabel>("statusBar");
    QVERIFY(line && status);
    const QString full = QStringLiteral("WDG DFU (serial ") + cfg.serial + QLatin1Char(')');
    QCOMPARE(line->text(), full);

    rig.panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.panel.get()));
    rig.panel->resize(rig.panel->minimumSizeHint());
    QTRY_COMPARE(rig.panel->width(), rig.panel->minimumSizeHint().width());
    QCoreApplication::processEvents();
    // Side by side, both inside the panel, the device line shortened.
    QVERIFY2(!line->geometry().intersects(status->geometry()),
             qPrintable(QStringLiteral("%1,%2 %3 / %4,%5 %6")
                            .arg(line->x())
                            .arg(line->y())
                            .arg(line->width())
                            .arg(status->x())
                            .arg(status->y())
                            .arg(status->width())));
    QVERIFY(line->geometry().right() <= rig.panel->contentsRect().right());
    QVERIFY(line->isElided());
    QVERIFY2(line->shownText().endsWith(QChar(0x2026)), qPrintable(line->shownText()));
    // The whole line stays at hand.
    QVERIFY(line->toolTip().contains(full));
    QVERIFY(line->toolTip().contains(rig.dev->deviceName()));
}

void TestHIDDfuUsb::infoText_data()
{
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("eeprom");
    QTest::newRow("plain") << "WDG 2.1"
                           << "WDG 2.1" << false;
    QTest::newRow("suffix E") << "WDG 2.1 E"
                              << "WDG 2.1" << false;
    QTest::newRow("suffix S") << "WDG 2.1 S"
                              << "WDG 2.1 S" << true;
    QTest::newRow("lower e") << "WDG 2.1 e"
                             << "WDG 2.1 e" << false;
    QTest::newRow("32 bytes") << "0123456789abcdef0123456789abcdef"
                              << "0123456789abcdef0123456789abcdef" << false;
}

void TestHIDDfuUsb::infoText()
{
    QFETCH(QString, info);
    QFETCH(QString, shown);
    QFETCH(bool, eeprom);
    UsbRig rig(wdg(info));
    QVERIFY(rig.start());
    QCOMPARE(rig.w<QLabel>("statusBar")->text(), shown);
    QCOMPARE(!rig.w<QWidget>("eepromTool")->isHidden(), eeprom);
}

void TestHIDDfuUsb::refusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("statusFailAt");
    QTest::addColumn<QString>("message");

    const QByteArray img = testpkg::image(200);
    QTest::newRow("unreadable") << QByteArray() << -1
                                << "Cannot read firmware file %1: No such file or directory";
    QTest::newRow("15 bytes") << QByteArray(15, '\x01') << -1 << "Firmware package is invalid";
    QTest::newRow("wrong magic order")
        << testpkg::build(BoardId, "x", img, 0xF0104242) << -1 << "%2 is not a firmware package";
    QTest::newRow("other board") << testpkg::build(BoardId ^ 0x100, "x", img) << -1
                                 << "Incompatible hardware detected.\n%2 firmware package is "
                                    "designed for a different board";
    // Status queries: 0 connection, 1 package check, 2 the space check.
    QTest::newRow("no status in check") << testpkg::build(BoardId, "x", img) << 1
                                        << "Incompatible hardware detected.\n%2 firmware package "
                                           "is designed for a different board";
    QTest::newRow("no status for space")
        << testpkg::build(BoardId, "x", img) << 2 << "Communication error: during get status";
    QTest::newRow("one byte too long")
        << testpkg::build(BoardId, "x", testpkg::image(4097)) << -1
        << "Cannot flash this firmware - it is 1 bytes bigger than maximum amount of space "
           "available.";
}

void TestHIDDfuUsb::refusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, statusFailAt);
    QFETCH(QString, message);

    SimDeviceConfig cfg = wdg();
    cfg.faults.statusFailAt = statusFailAt;
    UsbRig rig(cfg);
    QVERIFY(rig.start());
    const QString path = bytes.isEmpty() ? m_dir.filePath(QStringLiteral("missing.dfu"))
                                         : writePackage(QStringLiteral("refused.dfu"), bytes);
    QVERIFY(!path.isEmpty());
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);

    ModalAnswerer answerer;
    rig.w<DropArea>("dfuDropArea")->setText(QStringLiteral("refused.dfu"));
    emit rig.w<DropArea>("dfuDropArea")->changed(path);

    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, QStringLiteral("Firmware Update"));
    QCOMPARE(answerer.last().icon, QMessageBox::Warning);
    QString expected = message;
    expected.replace(QLatin1String("%1"), path)
        .replace(QLatin1String("%2"), QFileInfo(path).fileName());
    QCOMPARE(answerer.last().text, expected);
    // Back to the drop page, buttons usable, nothing written, panel goes on.
    QCOMPARE(rig.page(), 0);
    QVERIFY(rig.connected());
    QCOMPARE(rig.w<DropArea>("dfuDropArea")->text(), QStringLiteral("Drop firmware file<br>here"));
    QVERIFY(rig.dev->model().writes().isEmpty());
    QCOMPARE(finished.count(), 0);
    QVERIFY(!rig.runner()->isBusy());
}

void TestHIDDfuUsb::questionNo()
{
    UsbRig rig(wdg());
    QVERIFY(rig.start());
    const QString path = writePackage(QStringLiteral("noinfo.dfu"),
                                      testpkg::build(BoardId, QByteArray(), testpkg::image(100)));
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::No);
    rig.panel->on_dfuDropArea_changed(path);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().icon, QMessageBox::Question);
    QCOMPARE(answerer.last().title, QStringLiteral("Firmware Update"));
    QCOMPARE(answerer.last().text,
             QStringLiteral("Update WDG DFU (serial W1) with <no info> (noinfo.dfu)?"));
    QCOMPARE(answerer.last().buttons,
             QStringList({ QStringLiteral("&Yes"), QStringLiteral("&No") }));
    QCOMPARE(rig.page(), 0);
    QVERIFY(rig.connected());
    QVERIFY(rig.dev->model().writes().isEmpty());

    // The default button is No: a box closed without a choice starts nothing.
    answerer.clear();
    rig.panel->on_dfuDropArea_changed(path);
    QCOMPARE(answerer.last().pressed, QStringLiteral("&No"));
    QVERIFY(rig.dev->model().writes().isEmpty());
}

void TestHIDDfuUsb::flashThenLaunch()
{
    UsbRig rig(wdg());
    QVERIFY(rig.start());
    const QByteArray img = testpkg::image(200);
    const QString path
        = writePackage(QStringLiteral("fw.dfu"), testpkg::build(BoardId, "WDG firmware 3.0", img));
    QSignalSpy progress(rig.runner(), &hiddfu_runner::progress);
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);

    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes);
    QVERIFY(rig.panel->flash(path));
    QCOMPARE(answerer.last().text,
             QStringLiteral("Update WDG DFU (serial W1) with WDG firmware 3.0 (fw.dfu)?"));
    QCOMPARE(rig.page(), 1);
    QVERIFY(!rig.connected());
    QVERIFY(!rig.w<QWidget>("progressBar")->isHidden());

    QTRY_VERIFY_WITH_TIMEOUT(rig.log().endsWith(Flashed), 20000);
    QCOMPARE(rig.dev->model().memory(img.size()), img);
    QVERIFY(rig.dev->model().firstBlockWrittenLast());
    // Log: the opened file, the worker's lines with a dot per erase poll.
    const QStringList lines = rig.log().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("Opened firmware file WDG firmware 3.0"));
    QVERIFY2(QRegularExpression(QStringLiteral("^Erasing\\.\\.\\.\\.+$"))
                 .match(lines.value(1))
                 .hasMatch(),
             qPrintable(rig.log()));
    QCOMPARE(lines.value(2), QStringLiteral("flashing"));
    // Progress of a 200-byte image: erase dots, 0, 28, 56, 72, 100.
    QList<int> values;
    for (const QList<QVariant> &args : qAsConst(progress))
        if (args.first().toInt() >= 0)
            values << args.first().toInt();
    QCOMPARE(values, QList<int>({ 0, 28, 56, 72, 100 }));
    QCOMPARE(answerer.count(), 1);

    // Success: log page stays, buttons back, bar hidden, no end yet.
    QCOMPARE(rig.page(), 1);
    QVERIFY(rig.connected());
    QVERIFY(rig.w<QWidget>("progressBar")->isHidden());
    QCOMPARE(finished.count(), 0);
    QVERIFY(!rig.dev->model().launched());

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(rig.w<QToolButton>("launchTool"), Qt::LeftButton);
    QTRY_VERIFY(rig.dev->model().launched());
    QVERIFY(!rig.connected());
    QVERIFY(finished.wait(3000));
    QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(rig.panel->outcome(), HIDDfu::Succeeded);
}

void TestHIDDfuUsb::imageExactlyAsLongAsSpace()
{
    SimDeviceConfig cfg = wdg();
    cfg.space = 1024;
    UsbRig rig(cfg);
    QVERIFY(rig.start());
    const QByteArray img = testpkg::image(1024);
    const QString path
        = writePackage(QStringLiteral("full.dfu"), testpkg::build(BoardId, "full", img));
    rig.panel->setAccept(true);
    ModalAnswerer answerer;
    QVERIFY(rig.panel->flash(path));
    QTRY_VERIFY_WITH_TIMEOUT(rig.dev->model().launched(), 30000);
    QCOMPARE(rig.dev->model().memory(), img);
    QCOMPARE(answerer.count(), 0);
}

void TestHIDDfuUsb::workerFailure_data()
{
    QTest::addColumn<int>("blockErrorAt");
    QTest::addColumn<int>("eraseErrorAt");
    QTest::addColumn<QString>("message");
    QTest::newRow("crc error in second block")
        << 1 << -1
        << "Error flasing new firmware. Internal error:\nflashing at 28. internal error crc error";
    QTest::newRow("erase error") << -1 << 0 << "Error erasing old firmware";
}

void TestHIDDfuUsb::workerFailure()
{
    QFETCH(int, blockErrorAt);
    QFETCH(int, eraseErrorAt);
    QFETCH(QString, message);
    SimDeviceConfig cfg = wdg();
    cfg.faults.blockErrorAt = blockErrorAt;
    cfg.faults.blockErrorCode = 7;
    cfg.faults.eraseErrorAt = eraseErrorAt;
    UsbRig rig(cfg);
    QVERIFY(rig.start());
    const QString path = writePackage(QStringLiteral("fail.dfu"),
                                      testpkg::build(BoardId, "x", testpkg::image(200)));
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes);
    QVERIFY(rig.panel->flash(path));
    QVERIFY(finished.wait(20000));
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.last().text, message);
    QCOMPARE(rig.panel->outcome(), HIDDfu::OperationFailed);
    // The log stays visible; the buttons come back, the file is gone.
    QCOMPARE(rig.page(), 1);
    QVERIFY(rig.connected());
    QVERIFY(!rig.dev->model().launched());
}

void TestHIDDfuUsb::busyWhileFlashing()
{
    UsbRig rig(wdg());
    QVERIFY(rig.start());
    const QString path = writePackage(QStringLiteral("busy.dfu"),
                                      testpkg::build(BoardId, "x", testpkg::image(2000)));
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes);
    QVERIFY(rig.panel->flash(path));
    QVERIFY(rig.runner()->isBusy());
    QVERIFY(!rig.w<QWidget>("controlWidget")->isEnabled());
    QCOMPARE(rig.page(), 1);
    answerer.clear();
    QVERIFY(!rig.panel->flash(path));
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, QStringLiteral("Busy flashing. Please wait"));
    QCOMPARE(rig.page(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(rig.log().endsWith(Flashed), 30000);
    QCOMPARE(rig.dev->model().eraseCount(), 1);
}

void TestHIDDfuUsb::progressLabelShowsSpeed()
{
    // A device with its real timing: every block waits for its status poll.
    UsbRig rig(wdg());
    QVERIFY(rig.start());
    const qint64 total = 3000;
    const QString path = writePackage(QStringLiteral("speed.dfu"),
                                      testpkg::build(BoardId, "x", testpkg::image(int(total))));
    auto *label = rig.w<QLabel>("progressLabel");
    struct Sample
    {
        qint64 ms;
        int percent;
        QString text;
    };
    QList<Sample> samples;
    QElapsedTimer clock;
    clock.start();
    // Connected after the panel's own slot: the label is already updated.
    connect(rig.panel->job(), &FlashJob::progress, this, [&](int percent) {
        if (percent >= 0)
            samples.append({ clock.elapsed(), percent, label->text() });
    });
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes);
    QVERIFY(rig.panel->flash(path));
    QVERIFY(!label->isHidden());
    QCOMPARE(label->text(), QStringLiteral("Erasing…"));
    QVERIFY(!rig.w<QWidget>("stopButton")->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(rig.log().endsWith(Flashed), 30000);
    QVERIFY(rig.w<QWidget>("stopButton")->isHidden());

    QVERIFY(samples.size() > 10);
    QCOMPARE(samples.first().percent, 0);
    QCOMPARE(samples.first().text, QStringLiteral("0 / 3000 bytes"));
    QCOMPARE(samples.last().percent, 100);
    QVERIFY2(samples.last().text.startsWith(QStringLiteral("3000 / 3000 bytes, ")),
             qPrintable(samples.last().text));
    QVERIFY(!samples.last().text.contains(QStringLiteral("left")));
    const qint64 start = samples.first().ms;
    const qint64 end = samples.last().ms;
    QVERIFY(end > start);
    const double speed = double(total) * 1000.0 / double(end - start) / 1024.0;

    // Around half way: the bytes, a speed near the write's overall one and a
    // time left near what the write then still took.
    const QRegularExpression line(
        QStringLiteral("^(\\d+) / 3000 bytes, (\\d+\\.\\d) KiB/s, (\\d+) s left$"));
    bool checked = false;
    for (const Sample &sample : qAsConst(samples)) {
        if (sample.percent < 40 || sample.percent > 60)
            continue;
        const QRegularExpressionMatch m = line.match(sample.text);
        QVERIFY2(m.hasMatch(), qPrintable(sample.text));
        QCOMPARE(m.captured(1).toLongLong(), total * sample.percent / 100);
        const double shownSpeed = m.captured(2).toDouble();
        QVERIFY2(
            shownSpeed > speed * 0.6 && shownSpeed < speed * 1.6,
            qPrintable(
                QStringLiteral("%1 KiB/s shown, %2 KiB/s overall").arg(shownSpeed).arg(speed)));
        const double leftActual = double(end - sample.ms) / 1000.0;
        const double leftShown = m.captured(3).toDouble();
        QVERIFY2(
            qAbs(leftShown - leftActual) <= qMax(1.0, leftActual * 0.5),
            qPrintable(
                QStringLiteral("%1 s left shown, %2 s in fact").arg(leftShown).arg(leftActual)));
        checked = true;
    }
    QVERIFY(checked);
}

void TestHIDDfuUsb::stop_data()
{
    QTest::addColumn<bool>("duringErase");
    QTest::addColumn<bool>("unattended");
    QTest::newRow("erase") << true << false;
    QTest::newRow("write") << false << false;
    QTest::newRow("write, unattended") << false << true;
}

void TestHIDDfuUsb::stop()
{
    QFETCH(bool, duringErase);
    QFETCH(bool, unattended);
    SimDeviceConfig cfg = wdg();
    cfg.space = 32768;
    // A slow erase, so that Stop comes before the first block.
    if (duringErase)
        cfg.timing.erasePageMs = 200.0;
    UsbRig rig(cfg);
    QVERIFY(rig.start());
    const QString path = writePackage(QStringLiteral("stop.dfu"),
                                      testpkg::build(BoardId, "x", testpkg::image(20000)));
    rig.panel->setAccept(unattended);
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes);
    QVERIFY(rig.panel->flash(path));
    auto *stopButton = rig.w<QPushButton>("stopButton");
    QVERIFY(stopButton->isVisibleTo(rig.panel.get()));
    if (duringErase)
        QTRY_VERIFY_WITH_TIMEOUT(rig.dev->model().eraseCount() == 1, 5000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(rig.dev->model().blockCount() >= 3, 15000);

    // No question: the button is the decision.
    const int boxes = answerer.count();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(stopButton, Qt::LeftButton);
    QVERIFY2(clock.elapsed() < 1600, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(answerer.count(), boxes);

    const int blocks = rig.dev->model().blockCount();
    QTest::qWait(400);
    QCOMPARE(rig.dev->model().blockCount(), blocks);
    if (duringErase)
        QCOMPARE(blocks, 0);
    QVERIFY(!rig.dev->model().firstBlockWrittenLast());
    QVERIFY(!rig.dev->model().launched());
    QVERIFY2(rig.log().endsWith(QStringLiteral(
                 "\nStopped: the device stays in its bootloader and needs flashing again.")),
             qPrintable(rig.log()));
    QVERIFY(!rig.log().contains(QStringLiteral("Flashed")));
    QVERIFY(stopButton->isHidden());
    QCOMPARE(rig.panel->outcome(), HIDDfu::OperationFailed);

    if (unattended) {
        // The run ends as failed, and nothing is launched on the way.
        QCOMPARE(finished.count(), 1);
        QVERIFY(!rig.dev->model().launched());
        return;
    }
    // The panel goes on: the device is flashed again from the start, once
    // it has finished the erase it was given.
    QCOMPARE(finished.count(), 0);
    QVERIFY(rig.connected());
    QTRY_VERIFY_WITH_TIMEOUT((rig.dev->model().stateFlags() & 0x13) == 0, 10000);
    const QByteArray img = testpkg::image(300, 7);
    const QString again
        = writePackage(QStringLiteral("again.dfu"), testpkg::build(BoardId, "again", img));
    answerer.pressButton(QMessageBox::Yes);
    QVERIFY(rig.panel->flash(again));
    QTRY_VERIFY2_WITH_TIMEOUT(rig.log().endsWith(Flashed), qPrintable(rig.log() + answerer.dump()),
                              30000);
    QCOMPARE(rig.dev->model().memory(img.size()), img);
    QVERIFY(rig.dev->model().firstBlockWrittenLast());
    QCOMPARE(rig.panel->outcome(), HIDDfu::Succeeded);
}

void TestHIDDfuUsb::flashRightAfterStopRefusedWhileBusy()
{
    // Stopped during a slow erase, the device goes on erasing for seconds.
    SimDeviceConfig cfg = wdg();
    cfg.space = 32768;
    cfg.timing.erasePageMs = 200.0;
    UsbRig rig(cfg);
    QVERIFY(rig.start());
    const QString path = writePackage(QStringLiteral("busy.dfu"),
                                      testpkg::build(BoardId, "busy", testpkg::image(20000)));
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes);
    QVERIFY(rig.panel->flash(path));
    QTRY_VERIFY_WITH_TIMEOUT(rig.dev->model().eraseCount() == 1, 5000);
    rig.panel->stopOperation();
    QVERIFY(rig.dev->model().stateFlags() & 0x13);

    // The same file at once: refused as busy before anything is sent, the
    // panel stays connected for the next try.
    answerer.clear();
    QVERIFY(!rig.panel->flash(path));
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, QStringLiteral("The device is busy"));
    QCOMPARE(rig.dev->model().eraseCount(), 1);
    QVERIFY(!rig.log().contains(QStringLiteral("erasing"), Qt::CaseInsensitive));
    QCOMPARE(finished.count(), 0);
    QVERIFY(rig.connected());
    QVERIFY(rig.panel->canOpenFile());

    // Once the device is idle the same file goes through.
    QTRY_VERIFY_WITH_TIMEOUT((rig.dev->model().stateFlags() & 0x13) == 0, 15000);
    answerer.clear();
    answerer.pressButton(QMessageBox::Yes);
    QVERIFY(rig.panel->flash(path));
    QTRY_VERIFY2_WITH_TIMEOUT(rig.log().endsWith(Flashed), qPrintable(rig.log() + answerer.dump()),
                              60000);
    QCOMPARE(rig.dev->model().memory(20000), testpkg::image(20000));
    QCOMPARE(finished.count(), 0);
}

void TestHIDDfuUsb::returnOnToolButtonSendsNothing()
{
    UsbRig rig(wdg(QStringLiteral("WDG 2.1 S")));
    rig.panel->setDevMode(true);
    QVERIFY(rig.start());
    rig.panel->show();
    QApplication::setActiveWindow(rig.panel.get());
    QVERIFY(QTest::qWaitForWindowActive(rig.panel.get()));
    ModalAnswerer answerer;
    const char *names[] = { "restartTool", "sdfuTool", "eepromTool", "launchTool" };
    for (const char *name : names) {
        auto *tool = rig.w<QToolButton>(name);
        tool->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(tool->hasFocus());
        QTest::keyClick(tool, Qt::Key_Return);
        QTest::keyClick(tool, Qt::Key_Enter);
    }
    QTest::qWait(300);
    const QList<SimMessage> writes = rig.dev->model().writes();
    QVERIFY2(writes.isEmpty(), qPrintable(writes.value(0).toString()));
    QCOMPARE(answerer.count(), 0);
    QVERIFY(rig.connected());

    // The same keys reach the buttons: Space, the deliberate key, sends.
    auto *restart = rig.w<QToolButton>("restartTool");
    restart->setFocus(Qt::TabFocusReason);
    QTest::keyClick(restart, Qt::Key_Space);
    QTRY_VERIFY(rig.dev->model().restarted());
}

void TestHIDDfuUsb::storageErase()
{
    UsbRig rig(wdg(QStringLiteral("WDG 2.1 S")));
    QVERIFY(rig.start());
    QVERIFY(!rig.w<QWidget>("eepromTool")->isHidden());
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes);
    QTest::mouseClick(rig.w<QToolButton>("eepromTool"), Qt::LeftButton);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text,
             QStringLiteral("Erase the SPI flash? Everything stored in it is lost."));
    QCOMPARE(rig.page(), 1);
    // The label says what runs, and the erase can be stopped.
    QCOMPARE(rig.w<QLabel>("progressLabel")->text(), QStringLiteral("Erasing…"));
    QVERIFY(!rig.w<QWidget>("stopButton")->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(rig.log().endsWith(QStringLiteral("\nStorage erased.")), 10000);
    QVERIFY2(QRegularExpression(QStringLiteral("^Erasing the SPI flash…\nErasing\\.\\.\\.\\.+\n"))
                 .match(rig.log())
                 .hasMatch(),
             qPrintable(rig.log()));
    QVERIFY(rig.w<QWidget>("stopButton")->isHidden());
    QCOMPARE(rig.dev->model().storageEraseCount(), 1);
    QVERIFY(rig.connected());
}

void TestHIDDfuUsb::storageEraseRefusedWhileBusy()
{
    UsbRig rig(wdg(QStringLiteral("WDG 2.1 S")));
    QVERIFY(rig.start());
    BootloaderModel *model = &rig.dev->model();
    SimHidHooks hooks;
    hooks.getFeature = [model](quint8 id, int, QByteArray *reply) {
        QByteArray status = model->statusBytes(SimTransport::Hid);
        if (id != 3)
            return -5;
        status[0] = char(status[0] | 0x10);
        *reply = QByteArray(1, char(3)) + status;
        return int(reply->size());
    };
    rig.dev->setHidHooks(hooks);
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes);
    answerer.leaveAlone();
    QElapsedTimer clock;
    clock.start();
    rig.panel->on_eepromTool_clicked();
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.last().className, QStringLiteral("QAutoCloseMessageBox"));
    QCOMPARE(answerer.last().text, QStringLiteral("The device is busy"));
    // Left alone, the box presses OK by itself after 5 seconds.
    QVERIFY2(clock.elapsed() >= 4500 && clock.elapsed() < 8000,
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rig.log(), QStringLiteral("The device is busy"));
    QCOMPARE(rig.dev->model().storageEraseCount(), 0);
    QVERIFY(!rig.runner()->isBusy());
}

void TestHIDDfuUsb::rebootCommands_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("command");
    QTest::newRow("restart") << "restartTool" << 4;
    QTest::newRow("system dfu") << "sdfuTool" << 3;
    QTest::newRow("launch") << "launchTool" << 5;
}

void TestHIDDfuUsb::rebootCommands()
{
    QFETCH(QString, button);
    QFETCH(int, command);
    UsbRig rig(wdg());
    rig.panel->setDevMode(true);
    QVERIFY(rig.start());
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(rig.panel->findChild<QToolButton *>(button), Qt::LeftButton);
    QVERIFY(!rig.connected());
    QVERIFY(finished.wait(3000));
    QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
    const QList<SimMessage> writes = rig.dev->model().writes();
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.first().kind, SimMessage::Command);
    QCOMPARE(int(writes.first().command), command);
    QCOMPARE(writes.first().param, 0u);
    QCOMPARE(rig.panel->outcome(), HIDDfu::Succeeded);
}

void TestHIDDfuUsb::rebootSendFailureIsIgnored()
{
    UsbRig rig(wdg());
    QVERIFY(rig.start());
    SimHidHooks hooks;
    hooks.write = [](const QByteArray &) { return -5; };
    rig.dev->setHidHooks(hooks);
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    ModalAnswerer answerer;
    rig.panel->on_restartTool_clicked();
    QVERIFY(rig.connected());
    QVERIFY(!finished.wait(2500));
    QCOMPARE(answerer.count(), 0);
}

void TestHIDDfuUsb::unattendedFileFlashedAndLaunched()
{
    UsbRig rig(wdg());
    const QByteArray img = testpkg::image(300, 3);
    const QString path
        = writePackage(QStringLiteral("auto.dfu"), testpkg::build(BoardId, QByteArray(), img));
    QVERIFY(rig.panel->init());
    rig.panel->setFile(path);
    rig.panel->setAccept(true);
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    ModalAnswerer answerer;
    QVERIFY(finished.wait(20000));
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(rig.dev->model().memory(img.size()), img);
    QVERIFY(rig.dev->model().launched());
    QCOMPARE(rig.panel->outcome(), HIDDfu::Succeeded);
    QVERIFY(rig.panel->file().isEmpty());
    QVERIFY(rig.log().startsWith(QStringLiteral("Opened firmware file \n")));
}

void TestHIDDfuUsb::unattendedRefusedPackageEnds()
{
    UsbRig rig(wdg());
    const QString path = writePackage(QStringLiteral("other.dfu"),
                                      testpkg::build(BoardId + 1, "x", testpkg::image(100)));
    QVERIFY(rig.panel->init());
    rig.panel->setFile(path);
    rig.panel->setAccept(true);
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    ModalAnswerer answerer;
    QVERIFY(finished.wait(10000));
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().className, QStringLiteral("QAutoCloseMessageBox"));
    QCOMPARE(rig.panel->outcome(), HIDDfu::PackageRefused);
    QVERIFY(rig.dev->model().writes().isEmpty());
}

void TestHIDDfuUsb::bulkPath()
{
    SimDeviceConfig cfg = wdg();
    cfg.product = QStringLiteral("UPY DFU");
    cfg.bulk = true;
    cfg.space = 8192;
    UsbRig rig(cfg, { QStringLiteral("UPY DFU") });
    QVERIFY(rig.start());
    const QByteArray img = testpkg::image(3000, 5);
    const QString path
        = writePackage(QStringLiteral("bulk.dfu"), testpkg::build(BoardId, "upy", img));
    rig.panel->setAccept(true);
    QSignalSpy finished(rig.panel.get(), &HIDDfu::finished);
    QVERIFY(rig.panel->flash(path));
    QVERIFY(finished.wait(20000));
    QCOMPARE(rig.panel->outcome(), HIDDfu::Succeeded);
    QCOMPARE(rig.dev->model().memory(img.size()), img);
    int bulkBlocks = 0;
    const QList<SimMessage> writes = rig.dev->model().writes();
    for (const SimMessage &m : writes)
        if (m.kind == SimMessage::Data && m.transport == SimTransport::Bulk)
            ++bulkBlocks;
    QVERIFY2(bulkBlocks == 6, qPrintable(rig.log()));
    QVERIFY(rig.dev->model().launched());
}

void TestHIDDfuUsb::destructionAbortsFlash()
{
    SimDeviceConfig cfg = wdg();
    cfg.space = 32768;
    UsbRig rig(cfg);
    QVERIFY(rig.start());
    const QString path = writePackage(QStringLiteral("long.dfu"),
                                      testpkg::build(BoardId, "x", testpkg::image(20000)));
    QSignalSpy progress(rig.runner(), &hiddfu_runner::progress);
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes);
    QVERIFY(rig.panel->flash(path));
    QTRY_VERIFY_WITH_TIMEOUT(rig.dev->model().blockCount() >= 3, 10000);

    QElapsedTimer clock;
    clock.start();
    rig.panel.reset();
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    const int blocks = rig.dev->model().blockCount();
    QTest::qWait(300);
    QCOMPARE(rig.dev->model().blockCount(), blocks);
    QVERIFY(!rig.dev->model().firstBlockWrittenLast());
}

void TestHIDDfuUsb::destroyedWhileBoxIsUp()
{
    UsbRig rig(wdg());
    QVERIFY(rig.start());
    const QString path = writePackage(QStringLiteral("gone.dfu"),
                                      testpkg::build(BoardId ^ 1, "x", testpkg::image(100)));
    ModalAnswerer answerer;
    answerer.leaveAlone();
    // The owner discards the panel while its refusal is on screen.
    QTimer::singleShot(200, this, [&rig] { rig.panel.reset(); });
    HIDDfu *panel = rig.panel.get();
    panel->on_dfuDropArea_changed(path);
    QVERIFY(!rig.panel);
    QCOMPARE(answerer.count(), 1);
    QVERIFY(rig.dev->model().writes().isEmpty());
}

void TestHIDDfuUsb::destroyedByOwnerOnFinished()
{
    UsbRig rig(wdg());
    QVERIFY(rig.start());
    connect(rig.panel.get(), &HIDDfu::finished, this, [&rig] { rig.panel.reset(); });
    ModalAnswerer answerer;
    rig.panel->thread_error({ WorkerError::CommFailed, QStringLiteral("get status") });
    QVERIFY(!rig.panel);
    QCOMPARE(answerer.count(), 1);
}

QTEST_MAIN(TestHIDDfuUsb)
#include "tst_hiddfu_usb.moc"
