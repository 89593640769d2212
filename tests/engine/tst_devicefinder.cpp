// The wall-time bounds of a serial search attempt: the probe's reply wait and
// the scan's window are capped whatever the speed, yet 254 devices answering
// a scan back to back at 9600 bit/s are all kept, and a line that never falls
// silent still ends the scan at its limit. Against simulated RS485 lines.
// Over USB, a serial number keeps exactly the device that has it.
#include "dfu/engine/devicefinder.h"
#include "dfu/engine/dfuprotocol.h"
#include "hid/hiddevicename.h"
#include "hid/hidproxydesktop.h"
#include "serial/uartcommunicator.h"
#include "serial/uartframe.h"
#include "sim/simtestbed.h"
#include "support/devicepreload.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <thread>

class TestDeviceFinder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void bounds_data();
    void bounds();
    void silentLine_data();
    void silentLine();
    void everyAddressAt9600();
    void lineThatNeverFallsSilent();
    void usbSerial();
};

void TestDeviceFinder::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
}

void TestDeviceFinder::bounds_data()
{
    QTest::addColumn<quint32>("baud");
    QTest::addColumn<int>("probe");
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("limit");

    // One reply time is 5000000 / baud ms; 256 of them made the window,
    // 4.2 s and 18 minutes at 1200 bit/s before the caps.
    // The standard speed keeps its whole window.
    QTest::newRow("1200") << 1200u << 1000 << 11008 << 11008 + 59734;
    QTest::newRow("9600") << 9600u << 521 << 11008 << 11008 + 7467;
    QTest::newRow("115200") << 115200u << 43 << 11008 << 11008 + 623;
    QTest::newRow("921600, below the cap") << 921600u << 5 << 1280 << 1280 + 78;
    QTest::newRow("4000000") << 4000000u << 1 << 256 << 256 + 18;
    QTest::newRow("0 is the default speed") << 0u << 43 << 11008 << 11008 + 623;
}

void TestDeviceFinder::bounds()
{
    QFETCH(quint32, baud);
    QTEST(DeviceFinder::probeWait(baud), "probe");
    QTEST(DeviceFinder::scanWindow(baud), "window");
    QTEST(DeviceFinder::scanLimit(baud), "limit");
    // Whatever the speed, the limit leaves room for 254 identify replies.
    const quint32 speed = baud ? baud : 115200u;
    const double replies
        = 254.0 * (uartframe::Overhead + dfu::IdentifyReplySize) * 10 * 1000 / speed;
    QVERIFY(DeviceFinder::scanLimit(baud) - DeviceFinder::scanWindow(baud) >= replies);
}

void TestDeviceFinder::silentLine_data()
{
    QTest::addColumn<quint32>("baud");
    QTest::addColumn<int>("address"); // -1 scans
    QTest::addColumn<int>("waited"); // the capped wait

    QTest::newRow("scan at 1200") << 1200u << -1 << 11008;
    QTest::newRow("probe at 1200") << 1200u << 7 << 1000;
    QTest::newRow("probe at 9600") << 9600u << 7 << 521;
}

void TestDeviceFinder::silentLine()
{
    QFETCH(quint32, baud);
    QFETCH(int, address);
    QFETCH(int, waited);

    SimTestbed bed;
    SimSerialBus *bus = bed.addRawSerial();
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));
    {
        const DeviceFinder finder({}, bus->portInfo().port, baud, address);
        UARTCommunicator uart;
        QVERIFY(finder.openLine(uart));
        QCOMPARE(bus->baudRate(), int(baud));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(finder.identify(uart).isEmpty());
        const qint64 ms = clock.elapsed();
        uart.close();
        // The channel adds half a second to each wait of its own.
        QVERIFY2(ms >= waited && ms <= waited + 1000, qPrintable(QString::number(ms)));
    }
}

void TestDeviceFinder::everyAddressAt9600()
{
    // At 9600 bit/s the replies of 254 devices take 7.4 s on the wire, more
    // than the window: the scan keeps going while they arrive.
    QList<SimDeviceConfig> devices;
    for (int a = 1; a <= 254; ++a) {
        SimDeviceConfig cfg;
        cfg.address = quint8(a);
        cfg.name = QStringLiteral("DEV%1").arg(a);
        devices << cfg;
    }
    SimTestbed bed;
    SimSerialBus *bus = bed.addSerialBus(devices);
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));
    {
        const DeviceFinder finder({}, bus->portInfo().port, 9600, -1);
        UARTCommunicator uart;
        QVERIFY(finder.openLine(uart));
        QElapsedTimer clock;
        clock.start();
        const QList<UARTMessage> replies = finder.identify(uart);
        const qint64 ms = clock.elapsed();
        uart.close();
        QCOMPARE(replies.size(), 254);
        for (int i = 0; i < replies.size(); ++i) {
            QCOMPARE(int(replies.at(i).address), i + 1);
            QCOMPARE(DeviceFinder::deviceName(replies.at(i)), QStringLiteral("DEV%1").arg(i + 1));
        }
        QVERIFY2(ms >= 7000 && ms <= DeviceFinder::scanLimit(9600) + 1000,
                 qPrintable(QString::number(ms)));
    }
}

void TestDeviceFinder::lineThatNeverFallsSilent()
{
    SimTestbed bed;
    SimSerialBus *bus = bed.addRawSerial();
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));
    // Identify replies without end, as from a device stuck answering.
    std::atomic<bool> stop { false };
    const QByteArray reply
        = uartframe::encode(5, QByteArray("CHATTY").leftJustified(dfu::IdentifyReplySize, '\0'));
    qint64 ms = 0;
    int kept = 0;
    {
        const DeviceFinder finder({}, bus->portInfo().port, 115200, -1);
        UARTCommunicator uart;
        QVERIFY(finder.openLine(uart));
        std::thread chatter([&] {
            while (!stop && bus->writeToApp(reply)) { }
        });
        QElapsedTimer clock;
        clock.start();
        kept = finder.identify(uart).size();
        ms = clock.elapsed();
        stop = true;
        chatter.join();
        uart.close();
    }
    const int limit = DeviceFinder::scanLimit(115200);
    QVERIFY2(ms >= limit - 100 && ms <= limit + 1000, qPrintable(QString::number(ms)));
    QVERIFY2(kept > 100, qPrintable(QString::number(kept)));
}

void TestDeviceFinder::usbSerial()
{
    // Two identical boards, one whose serial starts like theirs, one with a
    // colon in its serial, another board type, and another maker's board
    // with the same ids and a serial the search asks for.
    SimTestbed bed;
    QString err;
    QVERIFY2(bed.addFromJson(R"({"devices":[
        {"type":"hid","product":"WDG DFU","serial":"A1"},
        {"type":"hid","product":"WDG DFU","serial":"A2"},
        {"type":"hid","product":"WDG DFU","serial":"A10"},
        {"type":"hid","product":"WDG DFU","serial":"X:1"},
        {"type":"bulk","product":"UPY DFU","serial":"B7"},
        {"type":"hid","product":"WDG DFU","serial":"F1","manufacturer":"Other"}
    ]})",
                             &err),
             qPrintable(err));
    QVERIFY2(bed.start(&err), qPrintable(err));

    struct Case
    {
        QStringList products;
        QString serial;
        QStringList serials; // of the candidates, in order
        QStringList matched; // the product each matched
    };
    const QStringList both { QStringLiteral("WDG DFU"), QStringLiteral("UPY DFU") };
    const QList<Case> cases {
        { both,
          QString(),
          { "A1", "A2", "A10", "X:1", "B7" },
          { "WDG DFU", "WDG DFU", "WDG DFU", "WDG DFU", "UPY DFU" } },
        { both, "A2", { "A2" }, { "WDG DFU" } },
        { both, "A1", { "A1" }, { "WDG DFU" } },
        { both, "X:1", { "X:1" }, { "WDG DFU" } },
        { both, "B7", { "B7" }, { "UPY DFU" } },
        { { QStringLiteral("WDG DFU") }, "B7", {}, {} },
        { both, "a2", {}, {} },
        { both, "A", {}, {} },
        { both, "F1", {}, {} },
    };
    HIDProxyDesktop proxy;
    for (const Case &c : cases) {
        DeviceFinder finder(c.products, QString(), 0, -1);
        finder.setSerial(c.serial);
        QStringList matched;
        const QStringList names = finder.usbCandidates(proxy, &matched);
        QStringList serials;
        for (const QString &name : names) {
            HidDeviceName parsed;
            QVERIFY2(HidDeviceName::parse(name, &parsed), qPrintable(name));
            serials << parsed.serial;
        }
        // hidapi lists devices in no promised order within one product.
        QStringList sortedSerials = serials, expected = c.serials;
        std::sort(sortedSerials.begin(), sortedSerials.end());
        std::sort(expected.begin(), expected.end());
        QVERIFY2(sortedSerials == expected,
                 qPrintable(c.serial + QStringLiteral(": ") + serials.join(QLatin1Char(' '))));
        QCOMPARE(matched.size(), names.size());
        QStringList sortedMatched = matched, expectedMatched = c.matched;
        std::sort(sortedMatched.begin(), sortedMatched.end());
        std::sort(expectedMatched.begin(), expectedMatched.end());
        QCOMPARE(sortedMatched, expectedMatched);
    }
}

QTEST_GUILESS_MAIN(TestDeviceFinder)
#include "tst_devicefinder.moc"
