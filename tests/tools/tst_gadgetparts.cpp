// The parts of yrdfu-gadget that need no kernel gadget stack: the FunctionFS
// descriptor blobs (against bytes written out by hand), the HID interface's
// answers to control requests (against a real device model), the watch that
// decides when a device leaves the bus, the host-side lookup in a sysfs tree
// laid out here, and the command line.
#include "ffsdescriptors.h"
#include "gadgetoptions.h"
#include "hidcontrol.h"
#include "hostnodes.h"
#include "sim/modelwatch.h"
#include "sim/bootloadermodel.h"
#include "sim/simusblayout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

SimDeviceConfig instant()
{
    SimDeviceConfig c;
    c.space = 4096;
    c.timing.scale = 0;
    c.hardwareId = 0x42;
    c.info = QStringLiteral("WDG v1 S");
    return c;
}

UsbSetup setup(quint8 requestType, quint8 request, quint16 value, quint16 length)
{
    UsbSetup s;
    s.requestType = requestType;
    s.request = request;
    s.value = value;
    s.length = length;
    return s;
}

// A HID output report as hidraw sends it with SET_REPORT: id, then 63 bytes.
QByteArray commandReport(quint8 code, quint32 param)
{
    QByteArray r(64, '\0');
    r[0] = 1;
    r[1] = char(code);
    for (int i = 0; i < 4; ++i)
        r[2 + i] = char((param >> (8 * i)) & 0xFF);
    return r;
}

QByteArray dataReport(const QByteArray &block)
{
    QByteArray r(64, '\0');
    r[0] = 2;
    r.replace(8, block.size(), block);
    return r;
}

void writeFile(const QString &path, const QByteArray &content = QByteArray())
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

Q_DECLARE_METATYPE(UsbSetupAnswer::Action)

class TestGadgetParts : public QObject
{
    Q_OBJECT

private slots:
    void descriptors_data();
    void descriptors();
    void strings();
    void speed();
    void hidRequests_data();
    void hidRequests();
    void hidReportsReachTheModel();
    void hidFeatureFailureStalls();
    void watchTellsLeavingOnce();
    void hostSide();
    void hostSideNotYet();
    void options_data();
    void options();
    void optionErrors_data();
    void optionErrors();
};

void TestGadgetParts::descriptors_data()
{
    QTest::addColumn<int>("interface");
    QTest::addColumn<bool>("bulk");
    QTest::addColumn<int>("bulkMaxPacket");
    QTest::addColumn<QByteArray>("expected");

    // Header: magic 3, length, flags (full and high speed), the two counts.
    // The interrupt endpoint polls every 1 ms: interval 1 at full speed, 4
    // (2^3 microframes) at high speed.
    QTest::newRow("HID interface") << 0 << false << 512
                                   << hex("03000000 46000000 03000000 03000000 03000000"
                                          "090400000103000000 092111010001222f00 07058103400001"
                                          "090400000103000000 092111010001222f00 07058103400004");
    // Full-speed bulk packets are at most 64 bytes, high-speed ones 512.
    QTest::newRow("vendor interface, 512-byte bulk")
        << 1 << true << 512
        << hex("03000000 34000000 03000000 02000000 02000000"
               "0904000001ff000000 07050202400000"
               "0904000001ff000000 07050202000200");
    QTest::newRow("vendor interface, 64-byte bulk")
        << 1 << true << 64
        << hex("03000000 34000000 03000000 02000000 02000000"
               "0904000001ff000000 07050202400000"
               "0904000001ff000000 07050202000200");
}

void TestGadgetParts::descriptors()
{
    QFETCH(int, interface);
    QFETCH(bool, bulk);
    QFETCH(int, bulkMaxPacket);
    QFETCH(QByteArray, expected);

    const SimUsbLayout layout = SimUsbLayout::bootloader(bulk, quint16(bulkMaxPacket));
    QCOMPARE(layout.reportDescriptor.size(), 0x2f);
    const QByteArray blob = FfsDescriptors::descriptors(layout.interfaces.at(interface),
                                                        layout.reportDescriptor.size());
    QCOMPARE(blob.toHex(), expected.toHex());
}

void TestGadgetParts::strings()
{
    QCOMPARE(FfsDescriptors::strings().toHex(), QByteArray("02000000100000000000000000000000"));
}

void TestGadgetParts::speed()
{
    // Only 64-byte bulk packets need a full-speed device; the HID
    // interface's 64-byte interrupt endpoint is fine at high speed.
    QVERIFY(FfsDescriptors::needsFullSpeed(SimUsbLayout::bootloader(true, 64)));
    QVERIFY(!FfsDescriptors::needsFullSpeed(SimUsbLayout::bootloader(true, 512)));
    QVERIFY(!FfsDescriptors::needsFullSpeed(SimUsbLayout::bootloader(false, 64)));
}

void TestGadgetParts::hidRequests_data()
{
    QTest::addColumn<int>("requestType");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("length");
    QTest::addColumn<UsbSetupAnswer::Action>("action");
    // For replies: the first bytes and the size.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("size");

    const auto Reply = UsbSetupAnswer::Reply;
    const auto Stall = UsbSetupAnswer::Stall;
    const auto Accept = UsbSetupAnswer::Accept;
    QTest::newRow("report descriptor")
        << 0x81 << 0x06 << 0x2200 << 0x2f << Reply << hex("0600ff0901a101") << 0x2f;
    QTest::newRow("report descriptor, more asked")
        << 0x81 << 0x06 << 0x2200 << 0xff << Reply << hex("0600ff") << 0x2f;
    QTest::newRow("report descriptor, less asked")
        << 0x81 << 0x06 << 0x2200 << 9 << Reply << hex("0600ff0901a101") << 9;
    QTest::newRow("HID class descriptor")
        << 0x81 << 0x06 << 0x2100 << 9 << Reply << hex("092111010001222f00") << 9;
    QTest::newRow("string descriptor on the interface")
        << 0x81 << 0x06 << 0x0303 << 255 << Stall << QByteArray() << 0;
    // Status: id 3, then 14 bytes: idle, no error, offset 0, 0x08000000 +
    // space, hardware id.
    QTest::newRow("status feature") << 0xa1 << 0x01 << 0x0303 << 64 << Reply
                                    << hex("03 00 00 00000000 00100008 42000000") << 15;
    QTest::newRow("status feature, short buffer")
        << 0xa1 << 0x01 << 0x0303 << 4 << Reply << hex("03000000") << 4;
    QTest::newRow("info feature") << 0xa1 << 0x01 << 0x0304 << 64 << Reply
                                  << QByteArray("\x04WDG v1 S\0", 10) << 33;
    QTest::newRow("unknown feature") << 0xa1 << 0x01 << 0x0305 << 64 << Stall << QByteArray() << 0;
    QTest::newRow("input report") << 0xa1 << 0x01 << 0x0103 << 64 << Stall << QByteArray() << 0;
    QTest::newRow("GET_IDLE") << 0xa1 << 0x02 << 0x0000 << 1 << Stall << QByteArray() << 0;
    QTest::newRow("SET_IDLE") << 0x21 << 0x0a << 0x0000 << 0 << Accept << QByteArray() << 0;
    QTest::newRow("output report") << 0x21 << 0x09 << 0x0201 << 64 << Accept << QByteArray() << 0;
    QTest::newRow("feature report sent")
        << 0x21 << 0x09 << 0x0303 << 15 << Accept << QByteArray() << 0;
    QTest::newRow("SET_PROTOCOL") << 0x21 << 0x0b << 0x0001 << 0 << Stall << QByteArray() << 0;
    QTest::newRow("vendor request") << 0xc1 << 0x01 << 0x0000 << 8 << Stall << QByteArray() << 0;
}

void TestGadgetParts::hidRequests()
{
    QFETCH(int, requestType);
    QFETCH(int, request);
    QFETCH(int, value);
    QFETCH(int, length);
    QFETCH(UsbSetupAnswer::Action, action);
    QFETCH(QByteArray, head);
    QFETCH(int, size);

    BootloaderModel model(instant());
    HidControl hid(&model, SimUsbLayout::bootloaderReportDescriptor());
    const UsbSetupAnswer a
        = hid.setup(setup(quint8(requestType), quint8(request), quint16(value), quint16(length)));
    QCOMPARE(int(a.action), int(action));
    if (action == UsbSetupAnswer::Reply) {
        QCOMPARE(a.data.size(), size);
        QCOMPARE(a.data.left(head.size()).toHex(), head.toHex());
    }
    // Only the report descriptor counts as the HID driver's fetch.
    QCOMPARE(hid.reportDescriptorSent(),
             quint16(value) == 0x2200 && action == UsbSetupAnswer::Reply);
}

void TestGadgetParts::hidReportsReachTheModel()
{
    BootloaderModel model(instant());
    HidControl hid(&model, SimUsbLayout::bootloaderReportDescriptor());
    const UsbSetup out = setup(0x21, 0x09, 0x0201, 64);
    const QByteArray block(56, 0x5A);
    hid.received(out, commandReport(BootloaderModel::Erase, 56));
    hid.received(out, commandReport(BootloaderModel::SetAddress, 0));
    hid.received(setup(0x21, 0x09, 0x0202, 64), dataReport(block));
    // A feature report sent to the device and a SET_IDLE's empty data stage
    // change nothing.
    hid.received(setup(0x21, 0x09, 0x0303, 15), QByteArray(15, 0x01));
    hid.received(setup(0x21, 0x0a, 0, 0), QByteArray());

    QCOMPARE(model.memory(56), block);
    const QList<SimMessage> writes = model.writes();
    QCOMPARE(writes.size(), 3);
    QCOMPARE(writes.at(0).command, quint8(BootloaderModel::Erase));
    QCOMPARE(writes.at(2).kind, SimMessage::Data);

    // The status the host then reads shows the block done.
    const UsbSetupAnswer st = hid.setup(setup(0xa1, 0x01, 0x0303, 64));
    QCOMPARE(st.action, UsbSetupAnswer::Reply);
    QCOMPARE(st.data.mid(3, 4).toHex(), QByteArray("38000000"));
}

void TestGadgetParts::hidFeatureFailureStalls()
{
    // A scripted failed status read and a vanished device refuse the feature
    // read: the host sees a stall.
    SimDeviceConfig c = instant();
    c.faults.statusFailAt = 0;
    BootloaderModel failing(c);
    HidControl hid(&failing, SimUsbLayout::bootloaderReportDescriptor());
    QCOMPARE(hid.setup(setup(0xa1, 0x01, 0x0303, 64)).action, UsbSetupAnswer::Stall);
    QCOMPARE(hid.setup(setup(0xa1, 0x01, 0x0303, 64)).action, UsbSetupAnswer::Reply);

    BootloaderModel gone(instant());
    HidControl hid2(&gone, SimUsbLayout::bootloaderReportDescriptor());
    gone.vanish();
    QCOMPARE(hid2.setup(setup(0xa1, 0x01, 0x0304, 64)).action, UsbSetupAnswer::Stall);
}

void TestGadgetParts::watchTellsLeavingOnce()
{
    SimDeviceConfig c = instant();
    c.faults.disappearAfterBlocks = 1;
    BootloaderModel model(c);
    ModelWatch watch(&model);
    QCOMPARE(watch.check(), ModelWatch::Stays);

    model.hidOutputReport(commandReport(BootloaderModel::Erase, 56));
    QCOMPARE(watch.check(), ModelWatch::Stays);
    model.hidOutputReport(commandReport(BootloaderModel::LaunchFirmware, 0));
    model.hidOutputReport(commandReport(BootloaderModel::RestartBootloader, 0));
    QCOMPARE(watch.check(), ModelWatch::Launched);
    QCOMPARE(watch.check(), ModelWatch::Stays);

    model.hidOutputReport(commandReport(BootloaderModel::SetAddress, 0));
    model.hidOutputReport(dataReport(QByteArray(56, 1)));
    model.hidOutputReport(dataReport(QByteArray(56, 2))); // gone with this one
    QCOMPARE(watch.check(), ModelWatch::Vanished);
    QCOMPARE(watch.check(), ModelWatch::Stays);

    // Back again, and gone again at its next block: told again.
    model.reappear();
    QCOMPARE(watch.check(), ModelWatch::Stays);
    model.hidOutputReport(dataReport(QByteArray(56, 3)));
    QCOMPARE(watch.check(), ModelWatch::Vanished);
}

void TestGadgetParts::hostSide()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sys = dir.filePath(QStringLiteral("sys"));
    const QString dev = dir.filePath(QStringLiteral("dev"));
    // dummy_udc.1 pairs with dummy_hcd.1: a HID + vendor device on bus 3.
    const QString d1 = sys + QStringLiteral("/devices/platform/dummy_hcd.1/usb3/3-1");
    writeFile(d1 + QStringLiteral("/busnum"), "3\n");
    writeFile(d1 + QStringLiteral("/devnum"), "7\n");
    writeFile(d1 + QStringLiteral("/speed"), "480\n");
    QDir().mkpath(d1 + QStringLiteral("/3-1:1.0/0003:0483:5751.000B/hidraw/hidraw10"));
    QDir().mkpath(d1 + QStringLiteral("/3-1:1.1"));
    QDir().mkpath(d1 + QStringLiteral("/power")); // not an interface
    // dummy_udc.0: a CDC-ACM device on bus 1 (two interfaces, the tty on the
    // first).
    const QString d0 = sys + QStringLiteral("/devices/platform/dummy_hcd.0/usb1/1-1");
    writeFile(d0 + QStringLiteral("/busnum"), "1\n");
    writeFile(d0 + QStringLiteral("/devnum"), "2\n");
    QDir().mkpath(d0 + QStringLiteral("/1-1:1.0/tty/ttyACM1"));
    QDir().mkpath(d0 + QStringLiteral("/1-1:1.1"));
    writeFile(dev + QStringLiteral("/hidraw10"));
    writeFile(dev + QStringLiteral("/bus/usb/003/007"));
    for (const char *udc : { "dummy_udc.10", "dummy_udc.2", "dummy_udc.0", "dummy_udc.1" })
        QDir().mkpath(sys + QStringLiteral("/class/udc/") + QLatin1String(udc));

    const HostNodes nodes(sys, dev);
    QCOMPARE(nodes.controllers(),
             QStringList({ "dummy_udc.0", "dummy_udc.1", "dummy_udc.2", "dummy_udc.10" }));

    HostDevice h;
    QVERIFY(nodes.find(QStringLiteral("dummy_udc.1"), &h));
    QCOMPARE(h.busnum, 3);
    QCOMPARE(h.devnum, 7);
    QCOMPARE(h.speed, QStringLiteral("480"));
    QCOMPARE(h.interfaceCount, 2);
    QCOMPARE(h.hidraw, QStringList { QStringLiteral("hidraw10") });
    QVERIFY(h.ttys.isEmpty());
    QCOMPARE(h.usbNode(), QStringLiteral("/dev/bus/usb/003/007"));
    QVERIFY(nodes.nodeExists(h.hidraw.first()));
    QVERIFY(nodes.nodeExists(h.usbNode()));

    QVERIFY(nodes.find(QStringLiteral("dummy_udc.0"), &h));
    QCOMPARE(h.ttys, QStringList { QStringLiteral("ttyACM1") });
    QVERIFY(h.hidraw.isEmpty());
    QVERIFY(!nodes.nodeExists(h.ttys.first()));
    QVERIFY(!nodes.nodeExists(h.usbNode()));
}

void TestGadgetParts::hostSideNotYet()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sys = dir.filePath(QStringLiteral("sys"));
    const HostNodes nodes(sys, dir.filePath(QStringLiteral("dev")));
    HostDevice h;
    // Only the root hub: nothing plugged in.
    QDir().mkpath(sys + QStringLiteral("/devices/platform/dummy_hcd.0/usb1/1-0:1.0"));
    QVERIFY(!nodes.find(QStringLiteral("dummy_udc.0"), &h));
    // A device whose numbers are not written yet is not there either.
    QDir().mkpath(sys + QStringLiteral("/devices/platform/dummy_hcd.0/usb1/1-1"));
    QVERIFY(!nodes.find(QStringLiteral("dummy_udc.0"), &h));
    // No pairing to follow for other controllers, and no such controller.
    QVERIFY(!nodes.find(QStringLiteral("musb-hdrc.0"), &h));
    QVERIFY(!nodes.find(QStringLiteral("dummy_udc.5"), &h));
}

void TestGadgetParts::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("commandIndex");
    QTest::addColumn<QStringList>("descs");
    QTest::addColumn<int>("settleMs");
    // Cues as "kind device ms" (p plug-after, u unplug-at, r replug-after).
    QTest::addColumn<QStringList>("cues");

    QTest::newRow("plain") << QStringList { "--device", "hid", "--", "true" } << 3
                           << QStringList { "hid" } << 0 << QStringList();
    QTest::newRow("cues and settle")
        << QStringList { "--device",       "hid",   "--device",       "serial:address=5",
                         "--settle-ms",    "300",   "--plug-after",   "1:1500",
                         "--unplug-at",    "0:200", "--replug-after", "0:0",
                         "--replug-after", "0:50",  "--quiet",        "--",
                         "yrhiddfu",       "--list" }
        << 16 << QStringList { "hid", "serial:address=5" } << 300
        << QStringList { "p 1 1500", "u 0 200", "r 0 0", "r 0 50" };
    // What follows -- belongs to the command, options included.
    QTest::newRow("command options")
        << QStringList { "--", "cmd", "--device", "x" } << 1 << QStringList() << 0 << QStringList();
}

void TestGadgetParts::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, commandIndex);
    QFETCH(QStringList, descs);
    QFETCH(int, settleMs);
    QFETCH(QStringList, cues);

    GadgetOptions o;
    QString error;
    QCOMPARE(o.parse(args, &error), GadgetOptions::Run);
    QCOMPARE(o.commandIndex, commandIndex);
    QCOMPARE(o.deviceDescs, descs);
    QCOMPARE(o.settleMs, settleMs);
    QStringList got;
    for (const GadgetCue &c : qAsConst(o.cues))
        got.append(
            QStringLiteral("%1 %2 %3").arg(QLatin1Char("pur"[c.kind])).arg(c.device).arg(c.ms));
    QCOMPARE(got, cues);
}

void TestGadgetParts::optionErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("no command") << QStringList { "--device", "hid" } << "no command given";
    QTest::newRow("nothing after --")
        << QStringList { "--device", "hid", "--" } << "no command given";
    QTest::newRow("unknown option")
        << QStringList { "--no-pacing", "--", "true" } << "unknown option --no-pacing";
    QTest::newRow("cue without ms")
        << QStringList { "--unplug-at", "0", "--", "true" } << "--unplug-at needs DEVICE:MS";
    QTest::newRow("negative cue") << QStringList { "--plug-after", "-1:100", "--", "true" }
                                  << "--plug-after needs DEVICE:MS";
    QTest::newRow("cue in seconds") << QStringList { "--replug-after", "0:1.5", "--", "true" }
                                    << "--replug-after needs DEVICE:MS";
    QTest::newRow("cue missing") << QStringList { "--replug-after" } << "--replug-after needs";
    QTest::newRow("plugged twice")
        << QStringList { "--plug-after", "0:10", "--plug-after", "0:20", "--", "true" }
        << "--plug-after given twice for device 0";
    QTest::newRow("bad settle") << QStringList { "--settle-ms", "soon", "--", "true" }
                                << "--settle-ms needs";
    QTest::newRow("bad scale") << QStringList { "--timing-scale", "-1", "--", "true" }
                               << "--timing-scale needs";
    QTest::newRow("empty dump") << QStringList { "--dump", "", "--", "true" }
                                << "--dump needs a directory";
}

void TestGadgetParts::optionErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    GadgetOptions o;
    QString error;
    QCOMPARE(o.parse(args, &error), GadgetOptions::Error);
    QVERIFY2(error.startsWith(message), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestGadgetParts)
#include "tst_gadgetparts.moc"
