// Choosing the firmware without a drag: File > Open firmware…, Ctrl+O and the
// panel's Open button show the drop area's file dialog only while a panel is
// connected and idle, and the chosen package is flashed as a dropped one.
// Against a simulated USB bootloader, under the umockdev preload.
#include "mainwindowfixture.h"
#include "support/devicepreload.h"
#include "support/modalanswerer.h"

#include "../support/testpackage.h"
#include "dfu/hiddfu.h"
#include "sim/simtestbed.h"

#include <QAction>
#include <QPushButton>
#include <QTemporaryDir>

using namespace fixture;

namespace {
constexpr quint32 BoardId = 0x00c0ffee;

HIDDfu *currentPanel(QWidget *window)
{
    return qobject_cast<HIDDfu *>(stack(window)->currentWidget());
}
} // namespace

class TestMainWindowOpen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void open_data();
    void open();

private:
    QTemporaryDir m_dir;
};

void TestMainWindowOpen::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    initApplication();
    QVERIFY(m_dir.isValid());
}

void TestMainWindowOpen::init()
{
    resetSettings();
    removeLocalCatalogue();
}

void TestMainWindowOpen::open_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("menu") << "menu";
    QTest::newRow("Ctrl+O") << "shortcut";
    QTest::newRow("panel's Open button") << "button";
}

void TestMainWindowOpen::open()
{
    QFETCH(QString, how);
    const QByteArray img = testpkg::image(600, 9);
    const QString package = m_dir.filePath(QStringLiteral("chosen.dfu"));
    QVERIFY(testpkg::write(package, testpkg::build(BoardId, "chosen", img)));

    SimTestbed bed;
    SimDeviceConfig cfg;
    cfg.product = QStringLiteral("WDG DFU");
    cfg.serial = QStringLiteral("O1");
    cfg.hardwareId = BoardId;
    cfg.space = 4096;
    SimHidDevice *dev = bed.addUsbDevice(cfg);
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));

    HidDFUParams params;
    params.product = QStringLiteral("WDG DFU");
    auto w = openWindow(params);
    QApplication::setActiveWindow(w.get());
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QAction *open = action(w.get(), "actionOpen");
    auto trigger = [&] {
        if (how == QLatin1String("button")) {
            auto *button
                = currentPanel(w.get())->findChild<QPushButton *>(QStringLiteral("openButton"));
            QVERIFY(button);
            QCOMPARE(button->text(), QStringLiteral("Open…"));
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (how == QLatin1String("shortcut")) {
            // A closed dialog may have left no window active: the shortcut
            // belongs to the main window.
            QApplication::setActiveWindow(w.get());
            QVERIFY(QTest::qWaitForWindowActive(w.get()));
            QTest::keyClick(w.get(), Qt::Key_O, Qt::ControlModifier);
        } else {
            open->trigger();
        }
    };

    ModalAnswerer answerer;
    // While the panel searches there is no device to flash: no dialog.
    QTRY_VERIFY(currentPanel(w.get()));
    QVERIFY(!open->isEnabled());
    trigger();
    QCOMPARE(answerer.count(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(open->isEnabled(), 8000);
    answerer.acceptInput(package);
    answerer.pressButton(QMessageBox::Yes); // "Update WDG DFU (serial O1) with chosen ...?"
    trigger();
    QVERIFY2(answerer.count() == 2, qPrintable(answerer.dump()));
    QCOMPARE(answerer.records().at(0).kind, QStringLiteral("file"));
    QCOMPARE(answerer.records().at(0).title, QStringLiteral("Select DFU File"));
    QCOMPARE(answerer.records().at(0).pressed, QStringLiteral("Open"));
    QCOMPARE(answerer.last().text,
             QStringLiteral("Update WDG DFU (serial O1) with chosen (chosen.dfu)?"));
    // The drop area's rules: the choice is remembered for the next dialog.
    QCOMPARE(QSettings().value(QStringLiteral("UI/DropArea_File")).toString(), package);

    // Busy flashing: no second file may be chosen.
    QVERIFY(currentPanel(w.get())->operationRunning());
    QVERIFY(!open->isEnabled());
    trigger();
    QCOMPARE(answerer.count(), 2);

    QTRY_VERIFY_WITH_TIMEOUT(dev->model().firstBlockWrittenLast(), 20000);
    QCOMPARE(dev->model().memory(img.size()), img);
    QVERIFY(!dev->model().launched());
    // Done: the next file may be chosen.
    QTRY_VERIFY(open->isEnabled());
    QCOMPARE(currentPanel(w.get())->outcome(), HIDDfu::Succeeded);

    // A cancelled dialog changes nothing.
    answerer.rejectInput();
    trigger();
    QCOMPARE(answerer.count(), 3);
    QCOMPARE(answerer.last().kind, QStringLiteral("file"));
    QCOMPARE(dev->model().eraseCount(), 1);
    QVERIFY(open->isEnabled());
    w.reset();
}

QTEST_MAIN(TestMainWindowOpen)
#include "tst_mainwindow_open.moc"
