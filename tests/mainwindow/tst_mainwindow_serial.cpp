// The serial connection dialog of a type that needs a port, from the main
// window against simulated adapters: no port at all, the ports listed with
// their USB ids, Cancel, the choice handed to the panel and remembered for
// the next time, values from the command line shown fixed, and a device on
// a simulated RS485 bus flashed with what was chosen. Runs under the
// umockdev preload, so only the simulated ports exist.
#include "../support/simboard.h"
#include "mainwindowfixture.h"
#include "serialdialoganswerer.h"
#include "support/devicepreload.h"
#include "support/modalanswerer.h"

#include "../support/testpackage.h"
#include "dfu/hiddfu.h"
#include "sim/simtestbed.h"

#include <QTemporaryDir>

// GLib uses "signals" as a member name; Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")

using namespace fixture;

namespace {
constexpr quint32 BoardId = 0x0000b007;
const QString dash = QStringLiteral(" \u2014 ");

SimDeviceConfig busDevice(quint8 address)
{
    return yrtest::simBoard(
        QStringLiteral(
            "serial:address=%1,name=IO-8 DFU,info=IO-8 boot 1.4,hardwareId=0x%2,space=8192")
            .arg(address)
            .arg(BoardId, 0, 16));
}

SimSerialPortInfo adapter(const char *port, quint16 vid, quint16 pid, const char *model)
{
    SimSerialPortInfo info;
    info.port = QLatin1String(port);
    info.vendorId = vid;
    info.productId = pid;
    info.model = QLatin1String(model);
    return info;
}

HIDDfu *currentPanel(QWidget *window)
{
    return qobject_cast<HIDDfu *>(stack(window)->currentWidget());
}
} // namespace

class TestMainWindowSerial : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void noSerialPort();
    void choosePort();
    void commandLineValues_data();
    void commandLineValues();
    void flashChosenDevice();

private:
    QTemporaryDir m_dir;
};

void TestMainWindowSerial::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    initApplication();
    QVERIFY(m_dir.isValid());
}

void TestMainWindowSerial::init()
{
    resetSettings();
}

void TestMainWindowSerial::noSerialPort()
{
    // A console tty is no serial port. (With no tty at all the toolkit falls
    // back to scanning the real /dev.)
    SimTestbed bed;
    GError *error = nullptr;
    QVERIFY2(umockdev_testbed_add_from_string(bed.handle(),
                                              "P: /devices/virtual/tty/tty0\nN: tty0\n"
                                              "E: SUBSYSTEM=tty\nE: DEVNAME=/dev/tty0\n"
                                              "A: dev=4:0\n",
                                              &error),
             error ? error->message : "");
    auto w = openWindow();
    ModalAnswerer answerer;
    SerialDialogAnswerer dialogs;
    button(w.get(), QStringLiteral("Boot C"))->click();
    // The warning, and no dialog after it.
    QCOMPARE(dialogs.count(), 0);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().kind, QStringLiteral("message"));
    QCOMPARE(answerer.last().title, QStringLiteral("DFU Device"));
    QCOMPARE(answerer.last().text,
             QStringLiteral("This dfu type requires a serial device, but none found"));
    QCOMPARE(int(answerer.last().icon), int(QMessageBox::Warning));
    QCOMPARE(stack(w.get())->currentIndex(), 0);
}

void TestMainWindowSerial::choosePort()
{
    SimTestbed bed;
    bed.addSerialBus({ busDevice(5) }, adapter("ttyUSB0", 0x0403, 0x6001, "FT232R_USB_UART"));
    bed.addSerialBus({ busDevice(5) }, adapter("ttyUSB1", 0x1209, 0x000a, "RS485_Bridge"));
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));

    auto w = openWindow();
    QCommandLinkButton *bootC = button(w.get(), QStringLiteral("Boot C"));

    // Cancel starts nothing and asks nothing more.
    ModalAnswerer answerer;
    SerialDialogAnswerer dialogs;
    dialogs.cancel();
    bootC->click();
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(answerer.count(), 0);
    const SerialDialogRecord shown = dialogs.last();
    QCOMPARE(shown.title, QStringLiteral("Serial connection"));
    // Vendor and product ids in hex, four digits each.
    QCOMPARE(QSet<QString>(shown.ports.cbegin(), shown.ports.cend()),
             QSet<QString>({ "ttyUSB0" + dash + "0403:6001" + dash + "FT232R USB UART",
                             "ttyUSB1" + dash + "1209:000a" + dash + "RS485 Bridge" }));
    QVERIFY(shown.portShown && shown.portEditable);
    QVERIFY(shown.addressShown && shown.addressEditable);
    QVERIFY(shown.baudShown && shown.baudEditable);
    QCOMPARE(shown.address, -1);
    QCOMPARE(shown.baud, QStringLiteral("115200"));
    QCOMPARE(stack(w.get())->currentIndex(), 0);
    QVERIFY(!currentPanel(w.get()));

    // The choice goes to the panel.
    dialogs.clear();
    dialogs.choose(QStringLiteral("ttyUSB1"), 4, QStringLiteral("9600"));
    bootC->click();
    QCOMPARE(dialogs.count(), 1);
    QVERIFY(dialogs.last().accepted);
    HIDDfu *panel = currentPanel(w.get());
    QVERIFY2(panel, qPrintable(answerer.dump()));
    QCOMPARE(panel->transport(), QStringLiteral("rs485"));
    QCOMPARE(panel->medium(), QStringLiteral("ttyUSB1"));
    QCOMPARE(panel->address(), 4);
    QCOMPARE(panel->baudrate(), 9600u);

    // After the panel is gone the dialog comes again, on that port with
    // those values.
    action(w.get(), "actionDisconnect")->trigger();
    QTRY_COMPARE(stack(w.get())->currentIndex(), 0);
    dialogs.clear();
    dialogs.cancel();
    bootC->click();
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().port, QStringLiteral("ttyUSB1"));
    QCOMPARE(dialogs.last().address, 4);
    QCOMPARE(dialogs.last().baud, QStringLiteral("9600"));
    QVERIFY(!currentPanel(w.get()));
}

void TestMainWindowSerial::commandLineValues_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("address"); // -1: not given
    QTest::addColumn<quint32>("baud"); // 0: not given
    QTest::addColumn<bool>("dialog"); // whether it is shown at all
    QTest::addColumn<QString>("fixed"); // fields shown fixed: p(ort) a(ddress) b(aud)

    QTest::newRow("port given") << "ttyUSB0" << -1 << 0u << true << "p";
    QTest::newRow("address and speed given") << "" << 7 << 19200u << true << "ab";
    QTest::newRow("port and speed given") << "ttyUSB0" << -1 << 57600u << true << "pb";
    QTest::newRow("everything given") << "ttyUSB0" << 7 << 19200u << false << "";
}

void TestMainWindowSerial::commandLineValues()
{
    QFETCH(QString, device);
    QFETCH(int, address);
    QFETCH(quint32, baud);
    QFETCH(bool, dialog);
    QFETCH(QString, fixed);

    SimTestbed bed;
    bed.addSerialBus({ busDevice(7) });
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));

    HidDFUParams params;
    params.device = device;
    params.address = address;
    params.baud = baud;
    auto w = openWindow(params);

    ModalAnswerer answerer;
    SerialDialogAnswerer dialogs;
    // Where the field is editable: the port, address 12, 230400 bit/s.
    dialogs.choose(QStringLiteral("ttyUSB0"), 12, QStringLiteral("230400"));
    button(w.get(), QStringLiteral("Boot C"))->click();
    QCOMPARE(dialogs.count(), dialog ? 1 : 0);
    if (dialog) {
        const SerialDialogRecord shown = dialogs.last();
        QVERIFY(shown.portShown && shown.addressShown && shown.baudShown);
        QCOMPARE(!shown.portEditable, fixed.contains(QLatin1Char('p')));
        QCOMPARE(!shown.addressEditable, fixed.contains(QLatin1Char('a')));
        QCOMPARE(!shown.baudEditable, fixed.contains(QLatin1Char('b')));
        // A fixed field shows the value given.
        if (!device.isEmpty())
            QCOMPARE(shown.port, device);
        if (address >= 0)
            QCOMPARE(shown.address, address);
        if (baud != 0)
            QCOMPARE(shown.baud, QString::number(baud));
        QVERIFY(shown.accepted);
    }

    HIDDfu *panel = currentPanel(w.get());
    QVERIFY2(panel, qPrintable(answerer.dump()));
    QCOMPARE(panel->medium(), QStringLiteral("ttyUSB0"));
    QCOMPARE(panel->address(), address >= 0 ? address : 12);
    QCOMPARE(panel->baudrate(), baud != 0 ? baud : 230400u);
    // Nothing given on the command line is remembered as a choice.
    QSettings settings;
    QCOMPARE(settings.contains(
                 SerialDialog::settingsKey(QStringLiteral("ttyUSB0"), QStringLiteral("Address"))),
             dialog && address < 0);
    QCOMPARE(settings.contains(
                 SerialDialog::settingsKey(QStringLiteral("ttyUSB0"), QStringLiteral("Baud"))),
             dialog && baud == 0);
    QCOMPARE(settings.contains(SerialDialog::lastPortKey()), device.isEmpty());
    action(w.get(), "actionDisconnect")->trigger();
    QTRY_COMPARE(stack(w.get())->currentIndex(), 0);
}

void TestMainWindowSerial::flashChosenDevice()
{
    // The stored speed of the "RS485" port settings differs from the chosen
    // one: the line runs at the chosen one.
    QSettings().setValue(QStringLiteral("RS485/Baud"), 9600);
    const QByteArray img = testpkg::image(1500, 4);
    const QString path = m_dir.filePath(QStringLiteral("io8.dfu"));
    QVERIFY(testpkg::write(path, testpkg::build(BoardId, "IO-8 fw 3", img)));

    SimTestbed bed;
    SimSerialBus *other = bed.addSerialBus({ busDevice(5) });
    SimSerialBus *bus = bed.addSerialBus({ busDevice(5), busDevice(6) },
                                         adapter("ttyUSB1", 0x0403, 0x6015, "FT230X_Basic_UART"));
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));

    HidDFUParams params;
    params.file = path;
    auto w = openWindow(params);
    ModalAnswerer answerer;
    answerer.pressButton(QMessageBox::Yes); // the update question
    SerialDialogAnswerer dialogs;
    dialogs.choose(QStringLiteral("ttyUSB1"), 6, QStringLiteral("57600"));
    button(w.get(), QStringLiteral("Boot C"))->click();
    QCOMPARE(dialogs.count(), 1);
    QVERIFY(dialogs.last().accepted);

    QTRY_VERIFY(currentPanel(w.get()));
    HIDDfu *panel = currentPanel(w.get());
    QTRY_VERIFY_WITH_TIMEOUT(panel->outcome() == HIDDfu::Succeeded, 30000);
    BootloaderModel &flashed = *bus->modelAt(6);
    QCOMPARE(flashed.memory(img.size()), img);
    QVERIFY(flashed.firstBlockWrittenLast());
    QCOMPARE(bus->baudRate(), 57600);
    // Only the chosen device on the chosen port.
    QVERIFY(bus->modelAt(5)->writes().isEmpty());
    QVERIFY(other->modelAt(5)->writes().isEmpty());
    // The only box was the update question, answered Yes.
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(int(answerer.last().icon), int(QMessageBox::Question));
    w.reset();
}

QTEST_MAIN(TestMainWindowSerial)
#include "tst_mainwindow_serial.moc"
