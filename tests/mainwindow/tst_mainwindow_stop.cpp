// Stopping a running flash from the main window: File > Disconnect, closing
// the window and File > Exit ask first; No lets the flash go on, Yes aborts it
// within about a second and leaves the device in its bootloader (nothing
// launched, the image's first block never written). Against a simulated USB
// bootloader, under the umockdev preload.
#include "mainwindowfixture.h"
#include "support/devicepreload.h"
#include "support/modalanswerer.h"

#include "../support/testpackage.h"
#include "dfu/hiddfu.h"
#include "sim/simtestbed.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

using namespace fixture;

namespace {
constexpr quint32 BoardId = 0x00c0ffee;
const QString Question = QStringLiteral("A firmware update is in progress. Stop it? The device "
                                        "will stay in its bootloader and needs flashing again.");

HIDDfu *currentPanel(QWidget *window)
{
    return qobject_cast<HIDDfu *>(stack(window)->currentWidget());
}
} // namespace

class TestMainWindowStop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void stop_data();
    void stop();

private:
    QTemporaryDir m_dir;
    QString m_package;
};

void TestMainWindowStop::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    initApplication();
    // Closing the window is one of the ways tried here; it must not end the
    // test's own event loops.
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(m_dir.isValid());
    m_package = m_dir.filePath(QStringLiteral("long.dfu"));
    QVERIFY(testpkg::write(m_package, testpkg::build(BoardId, "long", testpkg::image(20000))));
}

void TestMainWindowStop::init()
{
    resetSettings();
    removeLocalCatalogue();
}

void TestMainWindowStop::stop_data()
{
    QTest::addColumn<QString>("how"); // "disconnect", "close" or "exit"
    QTest::addColumn<bool>("yes");
    QTest::newRow("disconnect, no") << "disconnect" << false;
    QTest::newRow("disconnect, yes") << "disconnect" << true;
    QTest::newRow("close, no") << "close" << false;
    QTest::newRow("close, yes") << "close" << true;
    // Yes would end the application, and with it this test's event loops.
    QTest::newRow("exit, no") << "exit" << false;
}

void TestMainWindowStop::stop()
{
    QFETCH(QString, how);
    QFETCH(bool, yes);

    SimTestbed bed;
    SimDeviceConfig cfg;
    cfg.product = QStringLiteral("WDG DFU");
    cfg.serial = QStringLiteral("S1");
    cfg.hardwareId = BoardId;
    cfg.space = 32768;
    SimHidDevice *dev = bed.addUsbDevice(cfg);
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));
    {
        ModalAnswerer answerer;
        answerer.pressButton(QMessageBox::Yes); // the question before the flash
        answerer.pressButton(yes ? QMessageBox::Yes : QMessageBox::No);
        HidDFUParams params;
        params.product = QStringLiteral("WDG DFU");
        params.file = m_package;
        auto w = openWindow(params);
        QTRY_VERIFY_WITH_TIMEOUT(dev->model().blockCount() >= 3, 15000);
        QVERIFY(currentPanel(w.get())->operationRunning());

        QElapsedTimer clock;
        clock.start();
        if (how == QLatin1String("disconnect"))
            action(w.get(), "actionDisconnect")->trigger();
        else if (how == QLatin1String("close"))
            w->close();
        else
            action(w.get(), "actionExit")->trigger();
        const qint64 ms = clock.elapsed();

        QCOMPARE(answerer.count(), 2);
        const ModalRecord asked = answerer.last();
        QCOMPARE(asked.text, Question);
        QCOMPARE(asked.title, QStringLiteral("Firmware Update"));
        QCOMPARE(int(asked.icon), int(QMessageBox::Question));
        QCOMPARE(asked.pressed, yes ? QStringLiteral("&Yes") : QStringLiteral("&No"));

        if (!yes) {
            // Nothing changed: the flash goes on and the window stays.
            QVERIFY(w->isVisible());
            QVERIFY(currentPanel(w.get()));
            const int blocks = dev->model().blockCount();
            QTRY_VERIFY(dev->model().blockCount() > blocks);
            QVERIFY(currentPanel(w.get())->operationRunning());
            w.reset();
            QVERIFY(!dev->model().launched());
            return;
        }

        // Stopped within about a second, the panel gone, nothing launched.
        QVERIFY2(ms < 1600, qPrintable(QString::number(ms)));
        QVERIFY(!w->findChild<HIDDfu *>());
        if (how == QLatin1String("disconnect")) {
            QCOMPARE(stack(w.get())->currentIndex(), 0);
            QVERIFY(!action(w.get(), "actionDisconnect")->isVisible());
            QVERIFY(w->isVisible());
        } else {
            QVERIFY(!w->isVisible());
        }
        const int blocks = dev->model().blockCount();
        QTest::qWait(300);
        QCOMPARE(dev->model().blockCount(), blocks);
        QVERIFY(!dev->model().launched());
        QVERIFY(!dev->model().firstBlockWrittenLast());
        w.reset();
    }
}

QTEST_MAIN(TestMainWindowStop)
#include "tst_mainwindow_stop.moc"
