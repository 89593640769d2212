// A panel whose work failed stays in the window with its log: a flash the
// device failed, a search that found nothing. File > Save log… writes the
// log; "Try again" searches for the same device again and flashes the same
// package, with the earlier log kept above. A search the person cancelled
// and a Disconnect go back to the selector as before. Against simulated USB
// bootloaders, under the umockdev preload.
#include "../support/simboard.h"
#include "mainwindowfixture.h"
#include "support/devicepreload.h"
#include "support/modalanswerer.h"

#include "../support/testpackage.h"
#include "dfu/hiddfu.h"
#include "sim/simtestbed.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>

using namespace fixture;

namespace {
constexpr quint32 BoardId = 0x00c0ffee;
const QString Flashed = QStringLiteral("Flashed.\nPress 'Launch' to start using new firmware");
const QString NoDevice = QStringLiteral("No DFU capable USB device available");

HIDDfu *currentPanel(QWidget *window)
{
    return qobject_cast<HIDDfu *>(stack(window)->currentWidget());
}

SimDeviceConfig wdg()
{
    return yrtest::simBoard(
        QStringLiteral("hid:product=WDG DFU,serial=R1,hardwareId=0x%1,space=8192")
            .arg(BoardId, 0, 16));
}

QPushButton *retryButton(QWidget *window)
{
    HIDDfu *panel = currentPanel(window);
    return panel ? panel->findChild<QPushButton *>(QStringLiteral("retryButton")) : nullptr;
}
} // namespace

class TestMainWindowRetry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void failedFlashThenTryAgain();
    void nothingFoundThenTryAgain();
    void cancelledSearchGoesBack();

private:
    QTemporaryDir m_dir;
    QString m_package;
    QByteArray m_image;
};

void TestMainWindowRetry::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    initApplication();
    QVERIFY(m_dir.isValid());
    m_image = testpkg::image(3000, 5);
    m_package = m_dir.filePath(QStringLiteral("retry.dfu"));
    QVERIFY(testpkg::write(m_package, testpkg::build(BoardId, "retry", m_image)));
}

void TestMainWindowRetry::init()
{
    resetSettings();
    removeLocalCatalogue();
}

void TestMainWindowRetry::failedFlashThenTryAgain()
{
    SimTestbed bed;
    SimDeviceConfig cfg = wdg();
    // The third block fails; the blocks of a later flash count on from there.
    cfg.faults.blockErrorAt = 2;
    SimHidDevice *dev = bed.addUsbDevice(cfg);
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));
    {
        ModalAnswerer answerer;
        answerer.pressButton(QMessageBox::Yes); // the update question
        HidDFUParams params;
        params.product = QStringLiteral("WDG DFU");
        params.file = m_package;
        auto w = openWindow(params);
        QTRY_VERIFY2_WITH_TIMEOUT(retryButton(w.get()) && retryButton(w.get())->isVisible(),
                                  qPrintable(answerer.dump()), 20000);
        HIDDfu *failed = currentPanel(w.get());
        QCOMPARE(failed->outcome(), HIDDfu::OperationFailed);
        QVERIFY(!dev->model().launched());

        // The failure is in the log that stays on view, as it was told.
        const ModalRecord told = answerer.last();
        QCOMPARE(told.icon, QMessageBox::Warning);
        const QString log = failed->logText();
        QVERIFY2(log.endsWith(told.text), qPrintable(log));
        QVERIFY(action(w.get(), "actionDisconnect")->isVisible());
        QVERIFY(!action(w.get(), "actionOpen")->isEnabled());

        // File > Save log…
        QAction *saveLog = action(w.get(), "actionSaveLog");
        QVERIFY(saveLog->isEnabled());
        const QString saved = m_dir.filePath(QStringLiteral("failed.txt"));
        answerer.clear();
        answerer.acceptInput(saved);
        saveLog->trigger();
        QCOMPARE(answerer.count(), 1);
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), log + QLatin1Char('\n'));
        QCOMPARE(failed->logText(), log);

        // Try again: the same device, the same package, the earlier log above.
        answerer.clear();
        answerer.pressButton(QMessageBox::Yes);
        QTest::mouseClick(retryButton(w.get()), Qt::LeftButton);
        QTRY_VERIFY(currentPanel(w.get()) && currentPanel(w.get()) != failed);
        HIDDfu *again = currentPanel(w.get());
        QCOMPARE(again->products(), QStringList { QStringLiteral("WDG DFU") });
        QTRY_VERIFY2_WITH_TIMEOUT(again->logText().endsWith(Flashed),
                                  qPrintable(again->logText() + answerer.dump()), 30000);
        QVERIFY2(again->logText().startsWith(log + QStringLiteral("\nTrying again.\n")),
                 qPrintable(again->logText()));
        QCOMPARE(dev->model().memory(m_image.size()), m_image);
        QVERIFY(!retryButton(w.get())->isVisible());
        QVERIFY(action(w.get(), "actionSaveLog")->isEnabled());

        // A panel whose work succeeded goes with Disconnect, as ever.
        action(w.get(), "actionDisconnect")->trigger();
        QTRY_COMPARE(stack(w.get())->currentIndex(), 0);
        QVERIFY(!w->findChild<HIDDfu *>());
        QVERIFY(!action(w.get(), "actionSaveLog")->isEnabled());
        w.reset();
    }
}

void TestMainWindowRetry::nothingFoundThenTryAgain()
{
    // Another product on the bus: the search for this one finds nothing.
    SimTestbed bed;
    SimDeviceConfig other = wdg();
    other.product = QStringLiteral("UPY DFU");
    other.serial = QStringLiteral("U1");
    bed.addUsbDevice(other);
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));
    {
        ModalAnswerer answerer;
        HidDFUParams params;
        params.product = QStringLiteral("WDG DFU");
        params.file = m_package;
        auto w = openWindow(params);
        QTRY_VERIFY2_WITH_TIMEOUT(retryButton(w.get()) && retryButton(w.get())->isVisible(),
                                  qPrintable(answerer.dump()), 15000);
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().text, NoDevice);
        HIDDfu *failed = currentPanel(w.get());
        QCOMPARE(failed->logText(), NoDevice);
        QCOMPARE(failed->outcome(), HIDDfu::NotStarted);
        QVERIFY(action(w.get(), "actionSaveLog")->isEnabled());

        // The device is plugged in now.
        SimHidDevice *dev = bed.addUsbDevice(wdg());
        QVERIFY2(bed.start(&err), qPrintable(err));
        answerer.clear();
        answerer.pressButton(QMessageBox::Yes);
        QTest::mouseClick(retryButton(w.get()), Qt::LeftButton);
        QTRY_VERIFY(currentPanel(w.get()) && currentPanel(w.get()) != failed);
        HIDDfu *again = currentPanel(w.get());
        QTRY_VERIFY2_WITH_TIMEOUT(again->logText().endsWith(Flashed),
                                  qPrintable(again->logText() + answerer.dump()), 30000);
        QVERIFY2(again->logText().startsWith(NoDevice + QStringLiteral("\nTrying again.\n")),
                 qPrintable(again->logText()));
        QCOMPARE(dev->model().memory(m_image.size()), m_image);
        w.reset();
    }
}

void TestMainWindowRetry::cancelledSearchGoesBack()
{
    SimTestbed bed;
    SimDeviceConfig other = wdg();
    other.product = QStringLiteral("UPY DFU");
    bed.addUsbDevice(other);
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));
    ModalAnswerer answerer;
    HidDFUParams params;
    params.product = QStringLiteral("WDG DFU");
    auto w = openWindow(params);
    QProgressDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = w->findChild<QProgressDialog *>()) != nullptr);
    QTRY_VERIFY(currentPanel(w.get()) && currentPanel(w.get())->attempts() >= 1);
    dialog->findChild<QPushButton *>()->click();
    QTRY_COMPARE_WITH_TIMEOUT(stack(w.get())->currentIndex(), 0, 5000);
    QCOMPARE(answerer.last().text, NoDevice);
    QVERIFY(!action(w.get(), "actionDisconnect")->isVisible());
    QVERIFY(!action(w.get(), "actionSaveLog")->isEnabled());
    w.reset();
}

QTEST_MAIN(TestMainWindowRetry)
#include "tst_mainwindow_retry.moc"
