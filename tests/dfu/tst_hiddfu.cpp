// Tests of the DFU panel that need no device: the view it builds (tool
// button words, tab order, Russian texts), the storage question, hosting
// modes, configuration and init(), progress and worker reports, the refusals
// of an unconnected panel, and how an unattended (accept) run reports and ends.
#include "dfu/droparea.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/hiddfu.h"
#include "resources/resources.h"
#include "support/modalanswerer.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextBrowser>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>
#include <memory>
#include <unistd.h>

namespace {
template<typename T> T *child(QWidget &panel, const char *name)
{
    return panel.findChild<T *>(QLatin1String(name));
}

// Captures what the process writes to standard error while it exists.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    QString text()
    {
        restore();
        m_file.seek(0);
        return QString::fromLocal8Bit(m_file.readAll());
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};
} // namespace

class TestHIDDfu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void widgetTree_data();
    void widgetTree();
    void toolButtons_data();
    void toolButtons();
    void tabOrder();
    void translatedPanel();
    void initialView();
    void layouts();
    void devMode();
    void fastModeChoice();
    void hosting_data();
    void hosting();
    void initPanel_data();
    void initPanel();
    void properties();
    void progress();
    void workerReports_data();
    void workerReports();
    void acceptReportsGoToStderr();
    void unconnectedRefusals();
    void storageQuestion_data();
    void storageQuestion();
    void rebootWithoutDevice();
    void portThatCannotOpenEndsSearch();
    void cancelDuringFourthAttempt();
    void noDeviceGivesUpAfterTenAttempts();
    void logMenuCopies();
    void saveLog_data();
    void saveLog();
    void saveLogFromMenu();
    void retryAfterSearch_data();
    void retryAfterSearch();
};

void TestHIDDfu::initTestCase()
{
    yr::initResources();
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_hiddfu"));
}

void TestHIDDfu::widgetTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QString>("toolTip");

    const QString w = QStringLiteral("QWidget");
    const QString tb = QStringLiteral("QToolButton");
    QTest::newRow("controlWidget") << "controlWidget" << w << "HIDDfu" << QString();
    QTest::newRow("restartTool")
        << "restartTool" << tb << "controlWidget"
        << "<html><head/><body><p>Restart the bootloader</p></body></html>";
    QTest::newRow("sdfuTool") << "sdfuTool" << tb << "controlWidget"
                              << "Switch to STM DFU";
    QTest::newRow("eStorTool") << "eStorTool" << tb << "controlWidget"
                               << "<html><head/><body><p>SPI Flash Operations</p></body></html>";
    QTest::newRow("eepromTool") << "eepromTool" << tb << "controlWidget" << QString();
    QTest::newRow("launchTool") << "launchTool" << tb << "controlWidget"
                                << "<html><head/><body><p>Launch the firmware</p></body></html>";
    QTest::newRow("stackedWidget") << "stackedWidget"
                                   << "QStackedWidget"
                                   << "HIDDfu" << QString();
    QTest::newRow("dropPage") << "dropPage" << w << "stackedWidget" << QString();
    QTest::newRow("dfuDropArea") << "dfuDropArea"
                                 << "DropArea"
                                 << "dropPage" << QString();
    QTest::newRow("fastModeBox")
        << "fastModeBox"
        << "QCheckBox"
        << "dropPage"
        << "Polls the device as soon as it is likely done and confirms every block by its write "
           "offset: up to ten times faster where the device allows it. Falls back to the "
           "standard timing on any doubt. The standard timing is the safe default.";
    QTest::newRow("dfuPage") << "dfuPage" << w << "stackedWidget" << QString();
    QTest::newRow("dfuLog") << "dfuLog"
                            << "QTextBrowser"
                            << "dfuPage" << QString();
    QTest::newRow("openButton") << "openButton"
                                << "QPushButton"
                                << "dropPage"
                                << "Choose a firmware file to flash";
    QTest::newRow("progressBar") << "progressBar"
                                 << "QProgressBar"
                                 << "dfuPage" << QString();
    QTest::newRow("progressLabel") << "progressLabel"
                                   << "QLabel"
                                   << "dfuPage" << QString();
    QTest::newRow("stopButton") << "stopButton"
                                << "QPushButton"
                                << "dfuPage"
                                << "Stop the running operation; the device stays in its bootloader";
    QTest::newRow("retryButton")
        << "retryButton"
        << "QPushButton"
        << "dfuPage"
        << "Search for the same device again and repeat the operation with the same package";
    QTest::newRow("statusBar") << "statusBar"
                               << "ElidingLabel"
                               << "HIDDfu" << QString();
    QTest::newRow("infoLabel") << "infoLabel"
                               << "ElidingLabel"
                               << "HIDDfu" << QString();
}

void TestHIDDfu::widgetTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QString, toolTip);

    HIDDfu panel;
    QCOMPARE(panel.objectName(), QStringLiteral("HIDDfu"));
    auto *w = panel.findChild<QWidget *>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    QVERIFY(w->parentWidget());
    QCOMPARE(w->parentWidget()->objectName(), parentName);
    QCOMPARE(w->toolTip(), toolTip);
}

void TestHIDDfu::toolButtons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("accessibleName");
    QTest::newRow("restartTool") << "restartTool"
                                 << "Restart"
                                 << "Restart the bootloader";
    QTest::newRow("sdfuTool") << "sdfuTool"
                              << "System DFU"
                              << "Switch to the system DFU loader";
    QTest::newRow("eStorTool") << "eStorTool"
                               << "Storage"
                               << "Storage operations";
    QTest::newRow("eepromTool") << "eepromTool"
                                << "Erase storage"
                                << "Erase the storage";
    QTest::newRow("launchTool") << "launchTool"
                                << "Launch"
                                << "Launch the firmware";
}

void TestHIDDfu::toolButtons()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, accessibleName);
    HIDDfu panel;
    auto *button = panel.findChild<QToolButton *>(name);
    QVERIFY(button);
    // A word beside the picture: the buttons say what they do.
    QCOMPARE(button->text(), text);
    QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QCOMPARE(button->accessibleName(), accessibleName);
    QVERIFY(!button->icon().isNull());
}

void TestHIDDfu::tabOrder()
{
    HIDDfu panel;
    panel.setDevMode(true);
    const QStringList expected = { "openButton", "fastModeBox", "restartTool", "sdfuTool",
                                   "eStorTool",  "eepromTool",  "launchTool" };
    // The order in which Tab visits these widgets, hidden ones included.
    QStringList order;
    QWidget *first = child<QWidget>(panel, "openButton");
    QWidget *w = first;
    do {
        if (expected.contains(w->objectName()))
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w && w != first && order.size() < expected.size());
    QCOMPARE(order, expected);
}

void TestHIDDfu::translatedPanel()
{
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/lang/yrhiddfu_ru.qm")));
    QCoreApplication::installTranslator(&translator);
    {
        HIDDfu panel;
        QCOMPARE(child<QToolButton>(panel, "restartTool")->text(), QStringLiteral("Перезапуск"));
        QCOMPARE(child<QToolButton>(panel, "eepromTool")->text(), QStringLiteral("Стереть память"));
        QCOMPARE(child<QPushButton>(panel, "openButton")->text(), QStringLiteral("Открыть…"));
        QCOMPARE(child<QPushButton>(panel, "stopButton")->text(), QStringLiteral("Остановить"));
        panel.setTransport(QStringLiteral("usb"));
        QVERIFY(panel.init());
        ModalAnswerer answerer;
        panel.on_eepromTool_clicked();
        QCOMPARE(answerer.last().text,
                 QStringLiteral("Стереть SPI-флеш-память? Всё, что в ней хранится, будет "
                                "потеряно."));
    }
    QCoreApplication::removeTranslator(&translator);
}

void TestHIDDfu::initialView()
{
    HIDDfu panel;
    QCOMPARE(panel.size(), QSize(400, 300));
    QCOMPARE(panel.windowTitle(), QStringLiteral("Firmware Updater"));
    QVERIFY(!panel.windowIcon().isNull());
    QCOMPARE(panel.styleSheet(), QStringLiteral("HIDDfu{background:white;}"));
    QCOMPARE(child<QStackedWidget>(panel, "stackedWidget")->currentIndex(), 0);
    QVERIFY(!child<QWidget>(panel, "controlWidget")->isEnabled());
    QVERIFY(!child<QWidget>(panel, "stackedWidget")->isEnabled());
    QVERIFY(child<QWidget>(panel, "eStorTool")->isHidden());
    QVERIFY(child<QWidget>(panel, "eepromTool")->isHidden());
    QVERIFY(child<QWidget>(panel, "sdfuTool")->isHidden());
    QVERIFY(!child<QWidget>(panel, "restartTool")->isHidden());
    QVERIFY(!child<QWidget>(panel, "launchTool")->isHidden());
    auto *bar = child<QProgressBar>(panel, "progressBar");
    QVERIFY(bar->isHidden());
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(child<QLabel>(panel, "statusBar")->text(), QString());
    QCOMPARE(child<QLabel>(panel, "infoLabel")->text(), QString());
    QCOMPARE(panel.property("baudrate").toUInt(), 115200u);
    QCOMPARE(panel.property("address").toInt(), -1);
    QCOMPARE(panel.outcome(), HIDDfu::NotStarted);
}

void TestHIDDfu::fastModeChoice()
{
    // Off by default; a person's click is remembered and reaches the job;
    // the command line's choice reaches the job but is not remembered.
    QSettings().remove(HIDDfu::fastModeKey());
    {
        HIDDfu panel;
        auto *box = child<QCheckBox>(panel, "fastModeBox");
        QCOMPARE(box->text(), QStringLiteral("Fast mode"));
        QVERIFY(!box->isChecked());
        QVERIFY(!panel.fastMode());
        QVERIFY(!panel.job()->fastMode());
        // The page is enabled once a device is connected.
        child<QWidget>(panel, "stackedWidget")->setEnabled(true);
        box->click();
        QVERIFY(panel.fastMode());
        QCOMPARE(QSettings().value(HIDDfu::fastModeKey()).toBool(), true);
    }
    {
        HIDDfu panel;
        QVERIFY(child<QCheckBox>(panel, "fastModeBox")->isChecked());
        QVERIFY(panel.job()->fastMode());
        panel.setFastMode(false);
        QVERIFY(!child<QCheckBox>(panel, "fastModeBox")->isChecked());
        QVERIFY(!panel.job()->fastMode());
        QCOMPARE(QSettings().value(HIDDfu::fastModeKey()).toBool(), true);
        // The runner made by init() gets the choice too.
        panel.setTransport(QStringLiteral("usb"));
        QVERIFY(panel.init());
        panel.setFastMode(true);
        QVERIFY(panel.job()->runner()->fastMode());
    }
    QSettings().remove(HIDDfu::fastModeKey());
}

void TestHIDDfu::layouts()
{
    HIDDfu panel;
    auto *top = panel.findChild<QBoxLayout *>(QStringLiteral("verticalLayout_4"));
    QVERIFY(top);
    QCOMPARE(top->spacing(), 1);
    QCOMPARE(top->contentsMargins(), QMargins(2, 0, 2, 0));
    auto *bar = panel.findChild<QBoxLayout *>(QStringLiteral("horizontalLayout_3"));
    QVERIFY(bar);
    QCOMPARE(bar->contentsMargins(), QMargins(1, 3, 1, 0));
    auto *page = panel.findChild<QBoxLayout *>(QStringLiteral("verticalLayout_2"));
    QVERIFY(page);
    QCOMPARE(page->spacing(), 0);
    QCOMPARE(page->contentsMargins(), QMargins(0, 0, 0, 0));
    QVERIFY(panel.findChild<QBoxLayout *>(QStringLiteral("verticalLayout_3")));
    QVERIFY(panel.findChild<QBoxLayout *>(QStringLiteral("horizontalLayout")));
    QVERIFY(panel.findChild<QBoxLayout *>(QStringLiteral("horizontalLayout_2")));
}

void TestHIDDfu::devMode()
{
    HIDDfu panel;
    QVERIFY(!panel.devMode());
    panel.setDevMode(true);
    QVERIFY(!child<QWidget>(panel, "sdfuTool")->isHidden());
    panel.setDevMode(false);
    QVERIFY(child<QWidget>(panel, "sdfuTool")->isHidden());
}

void TestHIDDfu::hosting_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("hosting");
    QTest::newRow("no flags") << 0 << int(HIDDfu::Hosting::Embedded);
    QTest::newRow("window") << int(Qt::Window) << int(HIDDfu::Hosting::TopLevel);
    QTest::newRow("dialog") << int(Qt::Dialog) << int(HIDDfu::Hosting::Dialog);
    QTest::newRow("tool window") << int(Qt::Tool) << int(HIDDfu::Hosting::Dialog);
    QTest::newRow("sub window") << int(Qt::SubWindow) << int(HIDDfu::Hosting::Embedded);
}

void TestHIDDfu::hosting()
{
    QFETCH(int, flags);
    QFETCH(int, hosting);
    auto *panel = new HIDDfu(nullptr, Qt::WindowFlags(flags));
    QCOMPARE(int(panel->hosting()), hosting);
    const bool dialog = hosting == int(HIDDfu::Hosting::Dialog);
    QCOMPARE(panel->testAttribute(Qt::WA_DeleteOnClose), dialog);
    QCOMPARE(panel->windowModality(), dialog ? Qt::WindowModal : Qt::NonModal);
    delete panel;
}

void TestHIDDfu::initPanel_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("medium");
    QTest::addColumn<uint>("baud");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<uint>("baudAfter");

    QTest::newRow("usb") << "usb" << QString() << 9600u << true << 9600u;
    // Transport names are compared exactly, as the window and the command
    // line compare them: a catalogue's "USB" is refused everywhere alike.
    QTest::newRow("USB") << "USB" << QString() << 115200u << false << 115200u;
    QTest::newRow("Usb") << "Usb" << QString() << 115200u << false << 115200u;
    QTest::newRow("rs485") << "rs485"
                           << "ttyUSB7" << 57600u << true << 57600u;
    QTest::newRow("rs485 baud 0") << "rs485"
                                  << "ttyUSB7" << 0u << true << 115200u;
    QTest::newRow("Rs485") << "Rs485"
                           << "ttyUSB7" << 115200u << false << 115200u;
    QTest::newRow("rs485 no medium") << "rs485" << QString() << 115200u << false << 115200u;
    QTest::newRow("uart") << "uart"
                          << "ttyUSB7" << 115200u << false << 115200u;
    QTest::newRow("empty") << QString() << QString() << 115200u << false << 115200u;
}

void TestHIDDfu::initPanel()
{
    QFETCH(QString, transport);
    QFETCH(QString, medium);
    QFETCH(uint, baud);
    QFETCH(bool, ok);
    QFETCH(uint, baudAfter);

    HIDDfu panel;
    panel.setTransport(transport);
    panel.setMedium(medium);
    panel.setBaudrate(baud);
    QCOMPARE(panel.init(), ok);
    QCOMPARE(panel.baudrate(), baudAfter);
    auto *dialog = panel.findChild<QProgressDialog *>();
    QCOMPARE(dialog != nullptr, ok);
    if (ok) {
        QCOMPARE(dialog->labelText(), QStringLiteral("Search DFU Devices"));
        QCOMPARE(dialog->maximum(), 10);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(panel.mode(), transport.toLower() == QLatin1String("usb") ? 0 : 1);
        // A second init() replaces the first one's objects.
        QVERIFY(panel.init());
        QTRY_COMPARE(panel.findChildren<QProgressDialog *>().size(), 1);
    }
}

void TestHIDDfu::properties()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString real = dir.filePath(QStringLiteral("fw.dfu"));
    QFile f(real);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    HIDDfu panel;
    QVERIFY(panel.setProperty("file", QString(dir.path() + QStringLiteral("/./fw.dfu"))));
    QCOMPARE(panel.file(), QFileInfo(real).canonicalFilePath());
    panel.setProperty("file", dir.filePath(QStringLiteral("missing.dfu")));
    QCOMPARE(panel.file(), QString());
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    panel.setProperty("file", QString(dir.path() + QStringLiteral("/sub/../fw.dfu")));
    QCOMPARE(panel.file(), QFileInfo(real).canonicalFilePath());

    QVERIFY(panel.setProperty("transport", QStringLiteral("rs485")));
    QVERIFY(panel.setProperty("medium", QStringLiteral("ttyUSB3")));
    QVERIFY(panel.setProperty("baudrate", 9600u));
    QVERIFY(panel.setProperty("address", 254));
    QCOMPARE(panel.transport(), QStringLiteral("rs485"));
    QCOMPARE(panel.medium(), QStringLiteral("ttyUSB3"));
    QCOMPARE(panel.baudrate(), 9600u);
    QCOMPARE(panel.address(), 254);
}

void TestHIDDfu::progress()
{
    HIDDfu panel;
    auto *log = child<QTextBrowser>(panel, "dfuLog");
    auto *bar = child<QProgressBar>(panel, "progressBar");
    panel.thread_error({ WorkerError::Log, QStringLiteral("Erasing...") });
    panel.thread_progress(-1);
    panel.thread_progress(-1);
    QCOMPARE(log->toPlainText(), QStringLiteral("Erasing....."));
    panel.thread_progress(57);
    QCOMPARE(bar->value(), 57);
    QCOMPARE(log->toPlainText(), QStringLiteral("Erasing....."));
}

void TestHIDDfu::workerReports_data()
{
    QTest::addColumn<WorkerError>("code");
    QTest::addColumn<QVariant>("param");
    QTest::addColumn<QString>("box");
    // A failure is also the log's last line: a saved log says how it ended.
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<bool>("ends");

    QTest::newRow("0 flashed") << WorkerError::Done << QVariant() << QString()
                               << "Flashed.\nPress 'Launch' to start using new firmware" << false;
    QTest::newRow("0 empty text") << WorkerError::Done << QVariant(QString()) << QString()
                                  << "Flashed.\nPress 'Launch' to start using new firmware"
                                  << false;
    QTest::newRow("0 storage") << WorkerError::Done << QVariant(QStringLiteral("SPI flash erased"))
                               << QString()
                               << "SPI flash erased.\nPress 'Launch' to start using new firmware"
                               << false;
    QTest::newRow("1 erase") << WorkerError::EraseFailed << QVariant(QStringLiteral("ignored"))
                             << "Error erasing old firmware"
                             << "Error erasing old firmware" << true;
    QTest::newRow("2 comm") << WorkerError::CommFailed << QVariant(QStringLiteral("get status"))
                            << "Communication error: get status"
                            << "Communication error: get status" << true;
    QTest::newRow("3 file") << WorkerError::FileReadFailed
                            << QVariant(QStringLiteral("Input/output error"))
                            << "Error reading from file (Input/output error)"
                            << "Error reading from file (Input/output error)" << true;
    QTest::newRow("4 write") << WorkerError::WriteFailed
                             << QVariant(QStringLiteral("flashing at 28. internal error crc error"))
                             << "Error flasing new firmware. Internal error:\nflashing at 28. "
                                "internal error crc error"
                             << "Error flasing new firmware. Internal error:\nflashing at 28. "
                                "internal error crc error"
                             << true;
    QTest::newRow("5 log") << WorkerError::Log << QVariant(QStringLiteral("flashing")) << QString()
                           << "flashing" << false;
    QTest::newRow("6 stays busy") << WorkerError::StaysBusy
                                  << QVariant(QVariantList { QStringLiteral("erase"), 60 })
                                  << "The device stays busy: erase, more than 60 s"
                                  << "The device stays busy: erase, more than 60 s" << true;
    QTest::newRow("7 disconnected")
        << WorkerError::Disconnected << QVariant(QStringLiteral("data transfer"))
        << "The device was disconnected during data transfer"
        << "The device was disconnected during data transfer" << true;
    QTest::newRow("8 unknown") << WorkerError(8) << QVariant() << "Unknown error"
                               << "Unknown error" << true;
    QTest::newRow("-1 unknown") << WorkerError(-1) << QVariant() << "Unknown error"
                                << "Unknown error" << true;
}

void TestHIDDfu::workerReports()
{
    QFETCH(WorkerError, code);
    QFETCH(QVariant, param);
    QFETCH(QString, box);
    QFETCH(QString, logLine);
    QFETCH(bool, ends);

    HIDDfu panel;
    auto *log = child<QTextBrowser>(panel, "dfuLog");
    auto *bar = child<QProgressBar>(panel, "progressBar");
    auto *area = child<DropArea>(panel, "dfuDropArea");
    auto *control = child<QWidget>(panel, "controlWidget");
    area->setText(QStringLiteral("fw.dfu"));
    area->setAcceptDrops(false);
    bar->show();
    QSignalSpy finished(&panel, &HIDDfu::finished);

    ModalAnswerer answerer;
    panel.thread_error({ code, param });

    if (box.isEmpty()) {
        QCOMPARE(answerer.count(), 0);
    } else {
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().className, QStringLiteral("QMessageBox"));
        QCOMPARE(answerer.last().icon, QMessageBox::Warning);
        QCOMPARE(answerer.last().title, QStringLiteral("Firmware Update"));
        QCOMPARE(answerer.last().text, box);
        QCOMPARE(answerer.last().buttons, QStringList { QStringLiteral("OK") });
    }
    QCOMPARE(log->toPlainText(), logLine);
    QCOMPARE(finished.count(), ends ? 1 : 0);
    if (code == WorkerError::Log) {
        // A log line changes nothing else.
        QVERIFY(!control->isEnabled());
        QVERIFY(!bar->isHidden());
        QCOMPARE(area->text(), QStringLiteral("fw.dfu"));
        return;
    }
    // Every other code ends the operation: buttons back, drop area cleared.
    QVERIFY(control->isEnabled());
    QCOMPARE(area->text(), QStringLiteral("Drop firmware file<br>here"));
    QVERIFY(area->acceptDrops());
    QCOMPARE(bar->isHidden(), code == WorkerError::Done);
    QCOMPARE(panel.outcome(),
             code == WorkerError::Done ? HIDDfu::Succeeded : HIDDfu::OperationFailed);
}

void TestHIDDfu::acceptReportsGoToStderr()
{
    HIDDfu panel;
    panel.setAccept(true);
    QSignalSpy finished(&panel, &HIDDfu::finished);
    ModalAnswerer answerer;
    StderrCapture err;
    panel.thread_error(
        { WorkerError::WriteFailed, QStringLiteral("flashing at 3. internal error busy") });
    const QString text = err.text();
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().className, QStringLiteral("QAutoCloseMessageBox"));
    QCOMPARE(answerer.last().buttons, QStringList { QStringLiteral("OK (5)") });
    QCOMPARE(text,
             QStringLiteral("Firmware Update: Error flasing new firmware. Internal error: "
                            "flashing at 3. internal error busy\n"));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(panel.outcome(), HIDDfu::OperationFailed);
}

void TestHIDDfu::unconnectedRefusals()
{
    HIDDfu panel;
    panel.setTransport(QStringLiteral("usb"));
    QVERIFY(panel.init());
    auto *stack = child<QStackedWidget>(panel, "stackedWidget");
    auto *control = child<QWidget>(panel, "controlWidget");
    QSignalSpy finished(&panel, &HIDDfu::finished);

    ModalAnswerer answerer;
    panel.on_dfuDropArea_changed(QStringLiteral("/nonexistent/fw.dfu"));
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, QStringLiteral("The device is not connected"));
    // The view keeps what the drop set.
    QCOMPARE(stack->currentIndex(), 1);
    QVERIFY(!control->isEnabled());
    QCOMPARE(finished.count(), 0);

    // The storage erase's messages close by themselves and are logged too.
    answerer.clear();
    QVERIFY(!panel.eeprom_erase());
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().className, QStringLiteral("QAutoCloseMessageBox"));
    QCOMPARE(answerer.last().text, QStringLiteral("The device is not connected"));
    QCOMPARE(child<QTextBrowser>(panel, "dfuLog")->toPlainText(),
             QStringLiteral("The device is not connected"));

    // The storage question: No does nothing.
    answerer.clear();
    answerer.pressButton(QMessageBox::No);
    panel.on_eepromTool_clicked();
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().icon, QMessageBox::Question);
}

void TestHIDDfu::storageQuestion_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("text");
    QTest::newRow("usb") << "usb"
                         << "Erase the SPI flash? Everything stored in it is lost.";
    QTest::newRow("rs485") << "rs485"
                           << "Erase the EEPROM? Everything stored in it is lost.";
}

void TestHIDDfu::storageQuestion()
{
    QFETCH(QString, transport);
    QFETCH(QString, text);
    HIDDfu panel;
    panel.setTransport(transport);
    panel.setMedium(QStringLiteral("ttyYRNONE9"));
    QVERIFY(panel.init());
    ModalAnswerer answerer;
    // Unanswered, the box takes its default: No, and nothing is erased (an
    // erase of this unconnected panel would be refused with a message).
    panel.on_eepromTool_clicked();
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, QStringLiteral("Storage Tool"));
    QCOMPARE(answerer.last().text, text);
    QCOMPARE(answerer.last().buttons,
             QStringList({ QStringLiteral("&Yes"), QStringLiteral("&No") }));
    QCOMPARE(answerer.last().pressed, QStringLiteral("&No"));
    QCOMPARE(child<QTextBrowser>(panel, "dfuLog")->toPlainText(), QString());

    // Yes goes ahead: the refusal of the unconnected panel shows it tried.
    answerer.clear();
    answerer.pressButton(QMessageBox::Yes);
    panel.on_eepromTool_clicked();
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.last().text, QStringLiteral("The device is not connected"));
}

void TestHIDDfu::rebootWithoutDevice()
{
    HIDDfu panel;
    panel.setTransport(QStringLiteral("usb"));
    QVERIFY(panel.init());
    QSignalSpy finished(&panel, &HIDDfu::finished);
    panel.on_restartTool_clicked();
    panel.on_launchTool_clicked();
    panel.on_sdfuTool_clicked();
    QVERIFY(!finished.wait(2500));

    // Unattended, a command that cannot be sent ends the run as a failure.
    HIDDfu unattended;
    unattended.setTransport(QStringLiteral("usb"));
    QVERIFY(unattended.init());
    unattended.setAccept(true);
    QSignalSpy ended(&unattended, &HIDDfu::finished);
    unattended.on_launchTool_clicked();
    QCOMPARE(ended.count(), 1);
    QCOMPARE(unattended.outcome(), HIDDfu::OperationFailed);
}

void TestHIDDfu::portThatCannotOpenEndsSearch()
{
    HIDDfu panel;
    panel.setTransport(QStringLiteral("rs485"));
    panel.setMedium(QStringLiteral("ttyYRNONE9"));
    QVERIFY(panel.init());
    QSignalSpy finished(&panel, &HIDDfu::finished);
    ModalAnswerer answerer;
    QVERIFY(finished.wait(5000));
    QCOMPARE(panel.attempts(), 1);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, QStringLiteral("Firmware Update"));
    // A serial search never speaks of USB; a port that does not open says so.
    QVERIFY2(answerer.last().text.startsWith(
                 QStringLiteral("Cannot open the serial port ttyYRNONE9: ")),
             qPrintable(answerer.last().text));
    QCOMPARE(panel.outcome(), HIDDfu::NotStarted);
}

void TestHIDDfu::cancelDuringFourthAttempt()
{
    HIDDfu panel;
    panel.setTransport(QStringLiteral("usb"));
    panel.setProducts({ QStringLiteral("YR NO SUCH DFU") });
    QVERIFY(panel.init());
    QSignalSpy finished(&panel, &HIDDfu::finished);
    ModalAnswerer answerer;
    auto *dialog = panel.findChild<QProgressDialog *>();
    QVERIFY(dialog);
    QTRY_COMPARE_WITH_TIMEOUT(panel.attempts(), 3, 5000);
    auto *cancel = dialog->findChild<QPushButton *>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    cancel->click();
    QVERIFY(finished.wait(3000));
    QCOMPARE(panel.attempts(), 4);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, QStringLiteral("No DFU capable USB device available"));
}

void TestHIDDfu::noDeviceGivesUpAfterTenAttempts()
{
    HIDDfu panel;
    panel.setTransport(QStringLiteral("usb"));
    // No product names: no attempt can find a candidate.
    QVERIFY(panel.init());
    QSignalSpy finished(&panel, &HIDDfu::finished);
    ModalAnswerer answerer;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(finished.wait(10000));
    const qint64 ms = clock.elapsed();
    QCOMPARE(panel.attempts(), 10);
    // 1000 ms delay, then ten attempts 500 ms apart.
    QVERIFY2(ms >= 5400 && ms < 8000, qPrintable(QString::number(ms)));
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, QStringLiteral("No DFU capable USB device available"));
    QVERIFY(!panel.findChild<QProgressDialog *>()
            || !panel.findChild<QProgressDialog *>()->isVisible());
    QCOMPARE(panel.outcome(), HIDDfu::NotStarted);
}

namespace {
QAction *menuAction(QMenu *menu, const QString &name)
{
    const auto actions = menu->actions();
    for (QAction *a : actions) {
        if (a->objectName() == name)
            return a;
    }
    return nullptr;
}

const QString EarlierLog
    = QStringLiteral("Opened firmware file Ünïcode «fw» 1.2\nError writing block 3: <b>7</b>");
} // namespace

void TestHIDDfu::logMenuCopies()
{
    HIDDfu panel;
    panel.keepEarlierLog(EarlierLog);
    const QString expected = EarlierLog + QStringLiteral("\nTrying again.");
    QCOMPARE(panel.logText(), expected);

    // A read-only log: copy, select all and save; nothing that would edit it.
    std::unique_ptr<QMenu> menu(panel.createLogMenu(QPoint()));
    QAction *selectAll = menuAction(menu.get(), QStringLiteral("select-all"));
    QVERIFY(selectAll);
    QVERIFY(selectAll->isEnabled());
    QVERIFY(menuAction(menu.get(), QStringLiteral("edit-copy")));
    QVERIFY(!menuAction(menu.get(), QStringLiteral("edit-paste")));
    QVERIFY(!menuAction(menu.get(), QStringLiteral("edit-cut")));
    QAction *save = menuAction(menu.get(), QStringLiteral("saveLogAction"));
    QVERIFY(save);
    QCOMPARE(save->text(), QStringLiteral("Save log…"));

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    selectAll->trigger();
    // Copy is offered once there is a selection.
    menu.reset(panel.createLogMenu(QPoint()));
    QAction *copy = menuAction(menu.get(), QStringLiteral("edit-copy"));
    QVERIFY(copy);
    QVERIFY(copy->isEnabled());
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

void TestHIDDfu::saveLog_data()
{
    QTest::addColumn<QString>("where"); // relative to a temporary directory, or absolute
    QTest::addColumn<bool>("existing"); // a file is there already (replaced after Yes)
    QTest::addColumn<bool>("saved");
    QTest::newRow("new file") << "log.txt" << false << true;
    QTest::newRow("replaces a file") << "old.txt" << true << true;
    QTest::newRow("missing folder") << "no/such/folder/log.txt" << false << false;
    // Nobody, root included, creates a file there.
    QTest::newRow("unwritable place") << "/proc/yr-dfu-log.txt" << false << false;
}

void TestHIDDfu::saveLog()
{
    QFETCH(QString, where);
    QFETCH(bool, existing);
    QFETCH(bool, saved);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = QDir::isAbsolutePath(where) ? where : dir.filePath(where);
    if (existing) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content that is longer than the log will be, by far, to see it go\n");
    }

    HIDDfu panel;
    panel.keepEarlierLog(EarlierLog);
    const QString before = panel.logText();
    ModalAnswerer answerer;
    answerer.acceptInput(path);
    if (existing)
        answerer.pressButton(QMessageBox::Yes); // the dialog's "replace it?"
    QCOMPARE(panel.saveLog(), saved);
    QCOMPARE(answerer.records().first().kind, QStringLiteral("file"));
    // The log stays, written or not.
    QCOMPARE(panel.logText(), before);

    if (saved) {
        QCOMPARE(answerer.count(), existing ? 2 : 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), before + QLatin1Char('\n'));
        return;
    }
    // The file and the reason are named.
    QCOMPARE(answerer.count(), 2);
    const ModalRecord box = answerer.last();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("Save log"));
    const QString start = QStringLiteral("Cannot save the log to %1: ").arg(path);
    QVERIFY2(box.text.startsWith(start), qPrintable(box.text));
    QVERIFY2(box.text.size() > start.size(), qPrintable(box.text));
    QVERIFY(!QFileInfo::exists(path));

    // The same through the file writer, which says why.
    QString why;
    QVERIFY(!HIDDfu::writeLogFile(path, before, &why));
    QVERIFY(!why.isEmpty());
    QVERIFY(box.text.endsWith(why));
}

void TestHIDDfu::saveLogFromMenu()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("menu.txt"));
    HIDDfu panel;
    panel.keepEarlierLog(EarlierLog);
    ModalAnswerer answerer;
    // Cancelled: nothing written, nothing said.
    answerer.rejectInput();
    std::unique_ptr<QMenu> menu(panel.createLogMenu(QPoint()));
    menuAction(menu.get(), QStringLiteral("saveLogAction"))->trigger();
    QTRY_COMPARE(answerer.count(), 1);
    QTest::qWait(50);
    QCOMPARE(answerer.count(), 1);

    answerer.acceptInput(path);
    menuAction(menu.get(), QStringLiteral("saveLogAction"))->trigger();
    QTRY_VERIFY(QFileInfo::exists(path));
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.last().kind, QStringLiteral("file"));
}

void TestHIDDfu::retryAfterSearch_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("nothing found") << false;
    QTest::newRow("cancelled by the person") << true;
}

void TestHIDDfu::retryAfterSearch()
{
    QFETCH(bool, cancel);
    HIDDfu panel;
    panel.setTransport(QStringLiteral("usb"));
    panel.setProducts({ QStringLiteral("YR NO SUCH DFU") });
    panel.setFile(QFINDTESTDATA("tst_hiddfu.cpp"));
    QVERIFY(panel.init());
    QSignalSpy finished(&panel, &HIDDfu::finished);
    QSignalSpy retry(&panel, &HIDDfu::retryRequested);
    ModalAnswerer answerer;
    if (cancel) {
        QTRY_COMPARE_WITH_TIMEOUT(panel.attempts(), 1, 5000);
        panel.findChild<QProgressDialog *>()->findChild<QPushButton *>()->click();
    }
    QVERIFY(finished.wait(10000));
    QCOMPARE(panel.searchCancelledByUser(), cancel);
    // How the search ended is in the log, for a log saved later.
    QCOMPARE(panel.logText(), QStringLiteral("No DFU capable USB device available"));
    // The package a new try flashes is the one the panel was given.
    QCOMPARE(panel.retryPackage(), QFileInfo(QFINDTESTDATA("tst_hiddfu.cpp")).canonicalFilePath());

    auto *button = child<QPushButton>(panel, "retryButton");
    QVERIFY(button->isHidden());
    QVERIFY(!panel.retryOffered());
    panel.show();
    panel.offerRetry();
    QVERIFY(panel.retryOffered());
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QStringLiteral("Try again"));
    // The log is on view and usable; the device controls are not.
    QCOMPARE(child<QStackedWidget>(panel, "stackedWidget")->currentIndex(), 1);
    QVERIFY(child<QTextBrowser>(panel, "dfuLog")->isEnabled());
    QVERIFY(!child<QWidget>(panel, "controlWidget")->isEnabled());
    QVERIFY(!panel.canOpenFile());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(retry.count(), 1);
}

QTEST_MAIN(TestHIDDfu)
#include "tst_hiddfu.moc"
