// The serial-port prompt of a type that needs a port: no port at all, and
// the item chooser over simulated ports (labels, choice, cancel, reuse of a
// chosen port). Runs under the umockdev preload, so only the ports of the
// testbed exist.
#include "mainwindowfixture.h"
#include "support/devicepreload.h"
#include "support/modalanswerer.h"

#include "dfu/hiddfu.h"

// GLib uses "signals" as a member name; Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")

using namespace fixture;

namespace {
const QString addressLabel = QStringLiteral("Device address (-1 - scan all):");

// A USB serial adapter as sysfs shows it: usb device, interface, usb-serial
// port, tty. No node is opened by these tests.
QByteArray adapter(int n, const char *vendor, const char *vid, const char *serial)
{
    const QByteArray usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + QByteArray::number(n);
    const QByteArray tty = "ttyUSB" + QByteArray::number(n);
    return "P: " + usb
        + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
          "A: idVendor="
        + vid + "\nA: idProduct=6001\nA: busnum=1\nA: devnum=" + QByteArray::number(n + 1)
        + "\n\n"
          "P: "
        + usb + "/1-" + QByteArray::number(n)
        + ":1.0\nE: SUBSYSTEM=usb\n"
          "E: DEVTYPE=usb_interface\nE: DRIVER=ftdi_sio\nA: bInterfaceNumber=00\n\n"
          "P: "
        + usb + "/1-" + QByteArray::number(n) + ":1.0/" + tty
        + "\nE: SUBSYSTEM=usb-serial\nE: DRIVER=ftdi_sio\n\n"
          "P: "
        + usb + "/1-" + QByteArray::number(n) + ":1.0/" + tty + "/tty/" + tty + "\nN: " + tty
        + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty + "\nE: ID_VENDOR=" + vendor
        + "\nE: ID_VENDOR_ID=" + vid + "\nE: ID_MODEL_ID=6001\nE: ID_SERIAL_SHORT=" + serial
        + "\nA: dev=188:" + QByteArray::number(n) + "\n";
}
} // namespace

class TestMainWindowSerial : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void noSerialPort();
    void choosePort();

private:
    UMockdevTestbed *m_bed = nullptr;
};

void TestMainWindowSerial::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    initApplication();
    m_bed = umockdev_testbed_new();
    QVERIFY(m_bed);
}

void TestMainWindowSerial::cleanupTestCase()
{
    if (m_bed)
        g_object_unref(m_bed);
}

void TestMainWindowSerial::init()
{
    resetSettings();
}

void TestMainWindowSerial::noSerialPort()
{
    // A console tty is no serial port. (With no tty at all the toolkit falls
    // back to scanning the real /dev.)
    GError *error = nullptr;
    QVERIFY2(umockdev_testbed_add_from_string(m_bed,
                                              "P: /devices/virtual/tty/tty0\nN: tty0\n"
                                              "E: SUBSYSTEM=tty\nE: DEVNAME=/dev/tty0\n"
                                              "A: dev=4:0\n",
                                              &error),
             error ? error->message : "");
    auto w = openWindow();
    ModalAnswerer answerer;
    button(w.get(), QStringLiteral("Boot C"))->click();
    // The warning, and no address or baud-rate prompt after it.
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
    GError *error = nullptr;
    const QByteArray devices
        = adapter(0, "FTDI", "0403", "A1B2") + "\n" + adapter(1, "Ferrund", "1209", "");
    QVERIFY2(umockdev_testbed_add_from_string(m_bed, devices.constData(), &error),
             error ? error->message : "");

    auto w = openWindow();
    QCommandLinkButton *bootC = button(w.get(), QStringLiteral("Boot C"));
    const QString first = QStringLiteral("ttyUSB0 (FTDI:1027:A1B2)");
    const QString second = QStringLiteral("ttyUSB1 (Ferrund:4617:)");

    // Cancelling the chooser starts nothing and asks nothing more.
    ModalAnswerer answerer;
    answerer.rejectInput();
    bootC->click();
    QCOMPARE(answerer.count(), 1);
    const ModalRecord chooser = answerer.last();
    QCOMPARE(chooser.kind, QStringLiteral("input"));
    QCOMPARE(chooser.title, QStringLiteral("Serial port"));
    QCOMPARE(chooser.text, QStringLiteral("Select a serial port:"));
    QCOMPARE(QSet<QString>(chooser.items.cbegin(), chooser.items.cend()),
             QSet<QString>({ first, second }));
    QCOMPARE(chooser.initialValue.toString(), chooser.items.first());

    // A chosen port, then a cancelled address prompt: nothing starts...
    answerer.clear();
    answerer.acceptInput(second);
    answerer.rejectInput();
    bootC->click();
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.records().at(1).text, addressLabel);
    QCOMPARE(stack(w.get())->currentIndex(), 0);

    // ...and the next choice goes straight to the address prompt.
    answerer.clear();
    answerer.acceptInput(4);
    answerer.acceptInput(9600);
    bootC->click();
    QCOMPARE(answerer.count() >= 2, true);
    QCOMPARE(answerer.records().at(0).text, addressLabel);
    QCOMPARE(answerer.records().at(1).text, QStringLiteral("Baudrate:"));
    auto *panel = qobject_cast<HIDDfu *>(stack(w.get())->currentWidget());
    QVERIFY2(panel, qPrintable(answerer.dump()));
    QCOMPARE(panel->medium(), QStringLiteral("ttyUSB1"));
    QCOMPARE(panel->address(), 4);
    QCOMPARE(panel->baudrate(), 9600u);

    // After the panel is gone, the port, address and baud rate are asked
    // for again.
    action(w.get(), "actionDisconnect")->trigger();
    QTRY_COMPARE(stack(w.get())->currentIndex(), 0);
    answerer.clear();
    answerer.rejectInput();
    bootC->click();
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, QStringLiteral("Select a serial port:"));
}

QTEST_MAIN(TestMainWindowSerial)
#include "tst_mainwindow_serial.moc"
