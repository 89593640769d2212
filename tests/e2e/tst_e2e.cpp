// End to end: the built application, started by yrdfu-sim among simulated
// bootloaders with command-line options, checked by its exit status, its
// standard error and what the simulated devices ended with (their memory and
// message log, dumped by yrdfu-sim).
#include "../support/testpackage.h"
#include "support/simrun.h"

#include <QRegularExpression>
#include <QtTest>

namespace {
// Each table row starts the application once among the devices it describes and states how that
// run must end. initTestCase writes one package for board 0x42 and keeps its image in m_image, so
// flashes can compare device memory with the same bytes. Every run goes through m_sim, whose
// result carries the exit status, the error text and a dump for each device. flashes holds the
// runs that must succeed, one for each transport, and fails holds those that must stop with a
// given status and message. Rows meant to match the package need hardwareId=0x42, the value of
// this constant.
constexpr quint32 BoardId = 0x42;
} // namespace

// Qt Test runs flashes once for each row of flashes_data, and fails likewise with fails_data. A
// failed check returns from the slot at once, so the later checks are skipped for that row while
// the other rows still run.
class TestE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void flashes_data();
    void flashes();
    void fails_data();
    void fails();

private:
    SimRun m_sim { QStringLiteral(YR_SIM_EXE), QStringLiteral(YR_APP_EXE) };
    QByteArray m_image;
};

// Runs once before the other slots. If it fails, Qt Test runs none of them, so a simulator that is
// not ready is reported once, with its reason.
void TestE2E::initTestCase()
{
    QString why;
    QVERIFY2(m_sim.ready(&why), qPrintable(why));
    // The length matters to the row "image too large", which offers 2999 bytes of space and
    // expects the message to say 1 byte too many.
    m_image = testpkg::image(3000, 11);
    QVERIFY(testpkg::write(m_sim.package(), testpkg::build(BoardId, "E2E firmware 1.0", m_image)));
}

// Rows must give their values in the order of these columns, and flashes fetches them by the same
// names and types. "flashed" and "untouched" are names of device dumps; "road" is a piece of the
// message log that shows which transport carried the data.
void TestE2E::flashes_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("flashed");
    QTest::addColumn<QString>("untouched");
    QTest::addColumn<QString>("road");

    const QString file = QStringLiteral("--file");
    const QString accept = QStringLiteral("--accept");
    QTest::newRow("boot1 over HID")
        << QStringList { QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42") }
        << QStringList { QStringLiteral("--type"), QStringLiteral("boot1"), file,
                         QStringLiteral("@"), accept }
        << "usb0-A1" << QString() << " hid Data@";
    // Selects by product instead of by type, and the log must show that the data went over bulk
    // rather than HID.
    QTest::newRow("product over bulk")
        << QStringList { QStringLiteral("bulk:product=UPY DFU,serial=B7,hardwareId=0x42") }
        << QStringList { QStringLiteral("--product"), QStringLiteral("UPY DFU"), file,
                         QStringLiteral("@"), accept }
        << "usb0-B7" << QString() << " bulk Data@";
    // Both devices share the port, the name and the hardware id, so only the address tells them
    // apart. Had the application ignored --address, the device at 9 could be erased, which the
    // "untouched" column would reveal.
    QTest::newRow("boot3 over RS485")
        << QStringList { QStringLiteral(
                             "serial:port=ttyUSB0,address=5,name=IO-8 DFU,hardwareId=0x42"),
                         QStringLiteral(
                             "serial:port=ttyUSB0,address=9,name=IO-8 DFU,hardwareId=0x42") }
        << QStringList { QStringLiteral("--type"),
                         QStringLiteral("boot3"),
                         QStringLiteral("--device"),
                         QStringLiteral("ttyUSB0"),
                         QStringLiteral("--address"),
                         QStringLiteral("5"),
                         QStringLiteral("--baud"),
                         QStringLiteral("115200"),
                         file,
                         QStringLiteral("@"),
                         accept }
        << "ttyUSB0-addr5"
        << "ttyUSB0-addr9"
        << " uart Data@";
}

void TestE2E::flashes()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, args);
    QFETCH(QString, flashed);
    QFETCH(QString, untouched);
    QFETCH(QString, road);

    const SimRunResult r = m_sim.run(devices, args, 60000);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(r.describe()));
    // Only the first 3000 bytes are compared, because the dump may hold more memory than the image
    // fills.
    QCOMPARE(r.dump(flashed).memory.left(m_image.size()), m_image);
    const QString log = r.dump(flashed).log;
    QVERIFY2(log.contains(QStringLiteral("launched=yes")), qPrintable(log.right(300)));
    // The first block must be written after all the others, so that an interrupted flash leaves a
    // device without it.
    QVERIFY2(log.contains(QStringLiteral("firstBlockLast=yes")), qPrintable(log.right(300)));
    QVERIFY2(log.contains(road), qPrintable(log.left(600)));
    // Only the RS485 row names a second device; it must have been neither erased nor started.
    if (!untouched.isEmpty()) {
        const QString other = r.dump(untouched).log;
        QVERIFY(other.contains(QStringLiteral("erases=0")));
        QVERIFY(other.contains(QStringLiteral("launched=no")));
    }
}

// The expected statuses fall into groups: 2 when the run finds no device or port it can use or its
// options do not suffice, 3 when the package does not suit the device, and 4 when flashing has
// begun and fails.
void TestE2E::fails_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QStringList boot1 { QStringLiteral("--type"), QStringLiteral("boot1"),
                              QStringLiteral("--file"), QStringLiteral("@"),
                              QStringLiteral("--accept") };
    // The device differs from the package in its hardware id alone, 0x43 against 0x42.
    QTest::newRow("wrong board") << QStringList { QStringLiteral(
        "hid:product=WDG DFU,serial=A1,hardwareId=0x43") }
                                 << boot1 << 3
                                 << "Incompatible hardware detected. fw.dfu firmware package is "
                                    "designed for a different board";
    QTest::newRow("image too large") << QStringList { QStringLiteral(
        "hid:product=WDG DFU,serial=A1,hardwareId=0x42,space=2999") }
                                     << boot1 << 3
                                     << "Cannot flash this firmware - it is 1 bytes bigger than "
                                        "maximum amount of space available.";
    QTest::newRow("no device") << QStringList {
        QStringLiteral("hid:product=UPY DFU,serial=A1,hardwareId=0x42")
    } << boot1 << 2 << "No DFU capable USB device available";
    // The message is cut off before the position, so the row does not depend on where exactly the
    // flash stopped.
    QTest::newRow("block error") << QStringList {
        QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,faults.blockErrorAt=3")
    } << boot1 << 4 << "Error flasing new firmware. Internal error: flashing at";
    QTest::newRow("unknown type")
        << QStringList { QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42") }
        << QStringList { QStringLiteral("--type"), QStringLiteral("boot9"),
                         QStringLiteral("--file"), QStringLiteral("@"), QStringLiteral("--accept") }
        << 2 << "Unknown bootloader type boot9";
    QTest::newRow("no port given")
        << QStringList { QStringLiteral("serial:port=ttyUSB0,address=5,hardwareId=0x42") }
        << QStringList { QStringLiteral("--type"), QStringLiteral("boot3"),
                         QStringLiteral("--file"), QStringLiteral("@"), QStringLiteral("--accept") }
        << 2 << "An unattended run needs the serial port given with --device";
    QTest::newRow("product not in catalogue")
        << QStringList { QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42") }
        << QStringList { QStringLiteral("--product"), QStringLiteral("XYZ DFU"),
                         QStringLiteral("--file"), QStringLiteral("@"), QStringLiteral("--accept") }
        << 2
        << "No device type of the catalogue lists the product XYZ DFU. USB products: WDG DFU, IO "
           "DFU, UPY DFU, UPY WDFU, DFU HID Interface. Devices on a serial line are chosen by "
           "their type with --type (boot3) and their port with --device";
    QTest::newRow("serial port missing")
        << QStringList { QStringLiteral("serial:port=ttyUSB0,address=5,hardwareId=0x42") }
        << QStringList { QStringLiteral("--type"),    QStringLiteral("boot3"),
                         QStringLiteral("--device"),  QStringLiteral("ttyUSB4"),
                         QStringLiteral("--address"), QStringLiteral("5"),
                         QStringLiteral("--baud"),    QStringLiteral("115200"),
                         QStringLiteral("--file"),    QStringLiteral("@"),
                         QStringLiteral("--accept") }
        << 2 << "Cannot open the serial port ttyUSB4";
}

void TestE2E::fails()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);

    const SimRunResult r = m_sim.run(devices, args, 40000);
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == status, qPrintable(r.describe()));
    // The message may be any part of the error output, so a prefix or further lines do not matter.
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // Nothing was launched on a failed run.
    for (const SimDump &d : r.dumps)
        QVERIFY(d.log.contains(QStringLiteral("launched=no")));
}

QTEST_GUILESS_MAIN(TestE2E)
#include "tst_e2e.moc"
