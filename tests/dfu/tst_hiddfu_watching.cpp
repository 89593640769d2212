// A panel that watches a flash job somebody else drives, against a simulated
// USB bootloader: the test owns the job and drives it as the window's
// unattended run does (init, search, flash), the panel only shows it. The
// panel starts nothing through any of its entry points, offers no device
// controls and no drop, shows the job's fast mode read-only, the search,
// the device line and the flash's progress, puts refusals in its log instead
// of a box, stops the job's flash with its Stop button, and stays usable when
// the job is deleted under it.
#include "../support/simboard.h"
#include "../support/testpackage.h"
#include "dfu/droparea.h"
#include "dfu/engine/flashjob.h"
#include "dfu/hiddfu.h"
#include "resources/resources.h"
#include "sim/simtestbed.h"
#include "support/devicepreload.h"
#include "support/modalanswerer.h"

#include <QCheckBox>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>
#include <QtTest>
#include <memory>

namespace {
constexpr quint32 BoardId = 0x00c0ffee;
const QString Flashed = QStringLiteral("Flashed.\nPress 'Launch' to start using new firmware");

SimDeviceConfig wdg()
{
    return yrtest::simBoard(
        QStringLiteral("hid:product=WDG DFU,serial=W1,hardwareId=0x%1,space=32768,info=WDG 2.1")
            .arg(BoardId, 0, 16));
}

// One simulated device, the job a driver owns and the panel watching it.
// Destroyed in reverse: the panel, the job (it holds the device nodes open),
// then the devices.
struct WatchRig
{
    SimTestbed bed;
    SimHidDevice *dev = nullptr;
    std::unique_ptr<FlashJob> job;
    std::unique_ptr<HIDDfu> panel;
    bool started = false;

    explicit WatchRig(const SimDeviceConfig &cfg, bool fast = false)
    {
        dev = bed.addUsbDevice(cfg);
        QString err;
        started = bed.start(&err);
        if (!started)
            qWarning("testbed: %s", qPrintable(err));
        // Configured as the unattended run configures its job.
        job = std::make_unique<FlashJob>();
        job->setTransport(QStringLiteral("usb"));
        job->setProducts({ QStringLiteral("WDG DFU") });
        job->setFastMode(fast);
        job->setUnattended(true);
        panel = std::make_unique<HIDDfu>(job.get());
        panel->show();
    }
    ~WatchRig()
    {
        panel.reset();
        job.reset();
    }

    template<typename T> T *w(const char *name) const
    {
        return panel->findChild<T *>(QLatin1String(name));
    }
    // The driver's part: initialise the job and search until it connects.
    bool drive()
    {
        if (!started || !job->init())
            return false;
        job->startSearch();
        return QTest::qWaitFor([this] { return job->step() == FlashJob::Step::Connected; }, 6000);
    }
    QString log() const { return panel->logText(); }
    // The search's progress dialog, while there is one (it shows itself
    // only once the search has taken a while).
    QProgressDialog *searchDialog() const { return panel->findChild<QProgressDialog *>(); }
};
} // namespace

class TestHIDDfuWatching : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showsTheDriversFlash_data();
    void showsTheDriversFlash();
    void startsNothing_data();
    void startsNothing();
    void offersNoDrop();
    void refusalGoesToTheLog_data();
    void refusalGoesToTheLog();
    void stopStopsTheDriversFlash();
    void jobDeletedWhileShown_data();
    void jobDeletedWhileShown();

private:
    QString writePackage(const QString &name, const QByteArray &bytes);
    QTemporaryDir m_dir;
};

void TestHIDDfuWatching::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    yr::initResources();
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_hiddfu_watching"));
    QVERIFY(m_dir.isValid());
}

QString TestHIDDfuWatching::writePackage(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    return testpkg::write(path, bytes) ? path : QString();
}

void TestHIDDfuWatching::showsTheDriversFlash_data()
{
    QTest::addColumn<bool>("fast");
    QTest::newRow("standard timing") << false;
    QTest::newRow("fast mode") << true;
}

void TestHIDDfuWatching::showsTheDriversFlash()
{
    QFETCH(bool, fast);
    WatchRig rig(wdg(), fast);
    ModalAnswerer answerer;
    QVERIFY(rig.panel->watching());
    QCOMPARE(rig.panel->job(), rig.job.get());
    // The run's fast mode, shown and not to be changed here.
    auto *fastBox = rig.w<QCheckBox>("fastModeBox");
    QCOMPARE(fastBox->isChecked(), fast);
    QVERIFY(!fastBox->isEnabled());

    // The driver's search shows the search dialog, which goes with the
    // connection.
    QVERIFY(rig.job->init());
    rig.job->startSearch();
    QVERIFY(rig.searchDialog());
    QCOMPARE(rig.searchDialog()->labelText(), QStringLiteral("Search DFU Devices"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.job->step(), FlashJob::Step::Connected, 6000);
    QTRY_VERIFY(!rig.searchDialog());
    QCOMPARE(rig.w<QLabel>("infoLabel")->text(), QStringLiteral("WDG DFU (serial W1)"));
    QCOMPARE(rig.w<QLabel>("statusBar")->text(), QStringLiteral("WDG 2.1"));
    QVERIFY(!rig.w<QWidget>("controlWidget")->isEnabled());
    QVERIFY(!rig.panel->canOpenFile());

    const QByteArray img = testpkg::image(3000);
    const QString path
        = writePackage(QStringLiteral("watched.dfu"), testpkg::build(BoardId, "watched", img));
    auto *bar = rig.w<QProgressBar>("progressBar");
    auto *label = rig.w<QLabel>("progressLabel");
    auto *stop = rig.w<QPushButton>("stopButton");
    // Connected after the panel's own slot: what it shows for each percent.
    struct Sample
    {
        int percent;
        int bar;
        QString label;
        bool stopShown;
    };
    QList<Sample> samples;
    connect(rig.job.get(), &FlashJob::progress, this, [&](int percent) {
        if (percent >= 0)
            samples.append({ percent, bar->value(), label->text(), stop->isVisible() });
    });
    QVERIFY(rig.job->flash(path));
    QCOMPARE(rig.w<QStackedWidget>("stackedWidget")->currentIndex(), 1);
    QTRY_VERIFY2_WITH_TIMEOUT(rig.log().contains(Flashed), qPrintable(rig.log()), 30000);

    QVERIFY(samples.size() > 5);
    for (const Sample &sample : qAsConst(samples)) {
        QCOMPARE(sample.bar, sample.percent);
        QVERIFY2(sample.label.startsWith(
                     QStringLiteral("%1 / 3000 bytes").arg(3000 * sample.percent / 100)),
                 qPrintable(sample.label));
        QVERIFY(sample.stopShown);
    }
    QCOMPARE(samples.last().percent, 100);
    QVERIFY(rig.log().contains(QStringLiteral("Opened firmware file watched")));
    QCOMPARE(rig.dev->model().memory(img.size()), img);
    QVERIFY(stop->isHidden());
    QCOMPARE(rig.panel->outcome(), HIDDfu::Succeeded);
    // The driver reports; the panel asked nothing and showed no box.
    QVERIFY2(answerer.count() == 0, qPrintable(answerer.dump()));
}

void TestHIDDfuWatching::startsNothing_data()
{
    // What a panel of its own would do through each of its entry points.
    QTest::addColumn<QString>("entry");
    for (const char *entry : { "init", "connectDfu", "drop", "open file", "flash", "storage erase",
                               "launch", "restart", "system DFU" })
        QTest::newRow(entry) << QString::fromLatin1(entry);
}

void TestHIDDfuWatching::startsNothing()
{
    QFETCH(QString, entry);
    SimDeviceConfig cfg = wdg();
    cfg.info = QStringLiteral("WDG 2.1 S"); // with a storage to erase
    WatchRig rig(cfg);
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes);
    answerer.pressButton(QMessageBox::Yes);

    // Past the time of a search's first attempt, nobody asked the device.
    QTest::qWait(1800);
    QCOMPARE(rig.job->step(), FlashJob::Step::Idle);
    QVERIFY(rig.dev->model().log().isEmpty());
    QVERIFY(!rig.searchDialog());

    QVERIFY(rig.drive());
    const int messages = rig.dev->model().log().size();
    const QString path = writePackage(QStringLiteral("entry.dfu"),
                                      testpkg::build(BoardId, "entry", testpkg::image(500)));
    QSignalSpy steps(rig.job.get(), &FlashJob::stepChanged);
    if (entry == QLatin1String("init"))
        QVERIFY(!rig.panel->init());
    else if (entry == QLatin1String("connectDfu"))
        rig.panel->connectDfu();
    else if (entry == QLatin1String("drop"))
        emit rig.w<DropArea>("dfuDropArea")->changed(path);
    else if (entry == QLatin1String("open file"))
        rig.panel->openFile();
    else if (entry == QLatin1String("flash"))
        QVERIFY(!rig.panel->flash(path));
    else if (entry == QLatin1String("storage erase"))
        rig.panel->on_eepromTool_clicked();
    else if (entry == QLatin1String("launch"))
        rig.panel->on_launchTool_clicked();
    else if (entry == QLatin1String("restart"))
        rig.panel->on_restartTool_clicked();
    else
        rig.panel->on_sdfuTool_clicked();
    QTest::qWait(300);

    QVERIFY2(answerer.count() == 0, qPrintable(answerer.dump()));
    QCOMPARE(steps.count(), 0);
    QCOMPARE(rig.job->step(), FlashJob::Step::Connected);
    QVERIFY(rig.job->isDeviceOpen());
    QCOMPARE(rig.dev->model().log().size(), messages);
    QVERIFY(!rig.dev->model().launched() && !rig.dev->model().restarted());
}

void TestHIDDfuWatching::offersNoDrop()
{
    WatchRig rig(wdg());
    QVERIFY(rig.drive());
    auto *area = rig.w<DropArea>("dfuDropArea");
    QCOMPARE(rig.w<QStackedWidget>("stackedWidget")->currentIndex(), 0);
    QVERIFY(!area->isEnabled());
    QVERIFY(!rig.w<QWidget>("openButton")->isEnabled());

    // A firmware file dragged onto it is not taken.
    const QString path = writePackage(QStringLiteral("dragged.dfu"),
                                      testpkg::build(BoardId, "x", testpkg::image(100)));
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(path) });
    QDragEnterEvent enter(area->rect().center(), Qt::CopyAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(area, &enter);
    QVERIFY(!enter.isAccepted());
    QCOMPARE(rig.job->step(), FlashJob::Step::Connected);
}

void TestHIDDfuWatching::refusalGoesToTheLog_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QByteArray img = testpkg::image(200);
    QTest::newRow("not a package")
        << testpkg::build(BoardId, "x", img, 0xF0104242) << "refused.dfu is not a firmware package";
    QTest::newRow("other board") << testpkg::build(BoardId ^ 0x100, "x", img)
                                 << "Incompatible hardware detected.\nrefused.dfu firmware "
                                    "package is designed for a different board";
    QTest::newRow("too big") << testpkg::build(BoardId, "x", testpkg::image(32769))
                             << "Cannot flash this firmware - it is 1 bytes bigger than maximum "
                                "amount of space available.";
}

void TestHIDDfuWatching::refusalGoesToTheLog()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    WatchRig rig(wdg());
    QVERIFY(rig.drive());
    const QString path = writePackage(QStringLiteral("refused.dfu"), bytes);
    ModalAnswerer answerer;
    QVERIFY(!rig.job->flash(path));
    QVERIFY2(answerer.count() == 0, qPrintable(answerer.dump()));
    QVERIFY2(rig.log().endsWith(message), qPrintable(rig.log()));
    QVERIFY(rig.dev->model().writes().isEmpty());
}

void TestHIDDfuWatching::stopStopsTheDriversFlash()
{
    WatchRig rig(wdg());
    QVERIFY(rig.drive());
    const QString path = writePackage(QStringLiteral("stop.dfu"),
                                      testpkg::build(BoardId, "x", testpkg::image(20000)));
    QSignalSpy finished(rig.job.get(), &FlashJob::finished);
    ModalAnswerer answerer;
    QVERIFY(rig.job->flash(path));
    auto *stop = rig.w<QPushButton>("stopButton");
    QVERIFY(stop->isVisible());
    QVERIFY(stop->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(rig.dev->model().blockCount() >= 3, 15000);

    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(!rig.panel->operationRunning());
    const int blocks = rig.dev->model().blockCount();
    QTest::qWait(400);
    QCOMPARE(rig.dev->model().blockCount(), blocks);
    QVERIFY(!rig.dev->model().firstBlockWrittenLast());
    QVERIFY(!rig.dev->model().launched());
    // The unattended job ends as failed; the panel says why in its log.
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(rig.job->outcome(), dfu::OperationFailed);
    QVERIFY2(rig.log().endsWith(QStringLiteral(
                 "Stopped: the device stays in its bootloader and needs flashing again.")),
             qPrintable(rig.log()));
    QVERIFY(stop->isHidden());
    QVERIFY2(answerer.count() == 0, qPrintable(answerer.dump()));
}

void TestHIDDfuWatching::jobDeletedWhileShown_data()
{
    QTest::addColumn<FlashJob::Step>("at");
    QTest::newRow("searching") << FlashJob::Step::Searching;
    QTest::newRow("connected") << FlashJob::Step::Connected;
    QTest::newRow("flashing") << FlashJob::Step::Flashing;
}

void TestHIDDfuWatching::jobDeletedWhileShown()
{
    QFETCH(FlashJob::Step, at);
    SimDeviceConfig cfg = wdg();
    // Nothing answers while searching: the search goes on until the delete.
    if (at == FlashJob::Step::Searching)
        cfg.product = QStringLiteral("OTHER DFU");
    WatchRig rig(cfg);
    ModalAnswerer answerer;
    if (at == FlashJob::Step::Searching) {
        QVERIFY(rig.job->init());
        rig.job->startSearch();
        QTRY_VERIFY_WITH_TIMEOUT(rig.panel->attempts() >= 1, 4000);
        QVERIFY(rig.searchDialog());
    } else {
        QVERIFY(rig.drive());
    }
    if (at == FlashJob::Step::Flashing) {
        const QString path = writePackage(QStringLiteral("gone.dfu"),
                                          testpkg::build(BoardId, "x", testpkg::image(20000)));
        QVERIFY(rig.job->flash(path));
        QTRY_VERIFY_WITH_TIMEOUT(rig.dev->model().blockCount() >= 2, 15000);
        QVERIFY(rig.panel->operationRunning());
    }
    QCOMPARE(rig.panel->step(), at);
    const QString log = rig.log();

    rig.job.reset();
    QVERIFY(!rig.panel->job());
    QCOMPARE(rig.panel->step(), FlashJob::Step::Idle);
    QCOMPARE(rig.panel->outcome(), HIDDfu::NotStarted);
    QVERIFY(!rig.panel->succeeded());
    QVERIFY(!rig.panel->operationRunning());
    QVERIFY(rig.panel->watching());
    // Nothing of the gone job stays on offer.
    QTRY_VERIFY(!rig.searchDialog());
    QVERIFY(rig.w<QWidget>("stopButton")->isHidden());

    // Every entry point is harmless now.
    QTest::mouseClick(rig.w<QPushButton>("stopButton"), Qt::LeftButton);
    rig.panel->stopOperation();
    rig.panel->on_launchTool_clicked();
    rig.panel->on_eepromTool_clicked();
    rig.panel->openFile();
    QVERIFY(!rig.panel->init());
    emit rig.w<DropArea>("dfuDropArea")->changed(log);
    rig.panel->thread_progress(50);
    QTest::qWait(200);
    QVERIFY(!rig.panel->grab().isNull());
    QVERIFY(rig.log().startsWith(log));
    QVERIFY2(answerer.count() == 0, qPrintable(answerer.dump()));
}

QTEST_MAIN(TestHIDDfuWatching)
#include "tst_hiddfu_watching.moc"
