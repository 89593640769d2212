// End to end: the fault matrix. The built application flashes unattended
// (--accept) under yrdfu-sim over each path - HID reports, USB bulk, RS485 -
// while the simulated device fails in one scripted way per row: a device
// error at the first, a middle or the last block, an erase error, status
// reads that fail once or for good or come back short, a device that goes
// away, a busy bit that never clears, a failing bulk transfer, a reply from
// another address, a node this user may not open. Every row checks the exit
// status, how long the run took, the line on standard error, that nothing was
// launched after a failure, and what the device's memory holds: the image
// after a success, and after a failure never the image's first block (it is
// written last, so the bootloader never starts half an image).
//
// One test function per path, so that CTest can run the paths side by side
// (`tst_faultmatrix overHid`); each prints its rows' status and time as a
// table at the end.
#include "../support/slowfactor.h"
#include "../support/testpackage.h"
#include "support/simrun.h"

#include <QtTest>

namespace {
constexpr quint32 BoardId = 0x42;
constexpr int ImageSize = 3000;

// What the device must hold when the run has ended.
enum class Outcome {
    Flashed, // the image, its first block written last, then launched
    Stopped, // a failed flash: the first block never written, nothing launched
    Untouched, // nothing erased or written, nothing launched
};

struct Path
{
    QString name; // for the table
    QString device; // yrdfu-sim short form; a row's faults are appended
    QStringList args; // the application's, without --file and --accept
    QString dump; // the device's file names in the dump directory
    QString transport; // as the message log names it
    int blockSize; // image bytes per data message
    int blocks; // data messages of a whole image (the first block is the last)
};

// The device's own time runs ten times faster (erase, block writes): these
// rows are about what the application does, not about how long a device takes.
const Path Hid { QStringLiteral("HID"),
                 QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,timing.scale=0.1"),
                 { QStringLiteral("--type"), QStringLiteral("boot1") },
                 QStringLiteral("usb0-A1"),
                 QStringLiteral("hid"),
                 56,
                 (ImageSize + 55) / 56 };
const Path Bulk { QStringLiteral("bulk"),
                  QStringLiteral("bulk:product=UPY DFU,serial=B7,hardwareId=0x42,timing.scale=0.1"),
                  { QStringLiteral("--product"), QStringLiteral("UPY DFU") },
                  QStringLiteral("usb0-B7"),
                  QStringLiteral("bulk"),
                  512,
                  (ImageSize + 511) / 512 };
const Path Uart { QStringLiteral("UART"),
                  QStringLiteral("serial:port=ttyUSB0,address=5,name=IO-8 DFU,hardwareId=0x42,"
                                 "timing.scale=0.1"),
                  { QStringLiteral("--type"), QStringLiteral("boot3"), QStringLiteral("--device"),
                    QStringLiteral("ttyUSB0"), QStringLiteral("--address"), QStringLiteral("5"),
                    QStringLiteral("--baud"), QStringLiteral("115200") },
                  QStringLiteral("ttyUSB0-addr5"),
                  QStringLiteral("uart"),
                  248,
                  (ImageSize + 247) / 248 };
} // namespace

Q_DECLARE_METATYPE(Outcome)

class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void overHid_data() { rows(Hid); }
    void overHid() { check(Hid); }
    void overBulk_data() { rows(Bulk); }
    void overBulk() { check(Bulk); }
    void overUart_data() { rows(Uart); }
    void overUart() { check(Uart); }

private:
    void rows(const Path &path);
    void check(const Path &path);

    SimRun m_sim { QStringLiteral(YR_SIM_EXE), QStringLiteral(YR_APP_EXE) };
    QByteArray m_image;
    QStringList m_table;
};

void TestFaultMatrix::initTestCase()
{
    QString why;
    QVERIFY2(m_sim.ready(&why), qPrintable(why));
    m_image = testpkg::image(ImageSize, 17);
    QVERIFY(
        testpkg::write(m_sim.package(), testpkg::build(BoardId, "Fault matrix firmware", m_image)));
}

void TestFaultMatrix::cleanupTestCase()
{
    if (!m_table.isEmpty())
        qInfo("Fault matrix:\n| path | row | status | seconds |\n|---|---|---|---|\n%s",
              qPrintable(m_table.join(QLatin1Char('\n'))));
}

void TestFaultMatrix::rows(const Path &path)
{
    QTest::addColumn<QString>("faults"); // appended to the device's description
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // a part of one line on standard error
    QTest::addColumn<int>("maxSeconds");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("firstBlockBy"); // transport of the first block (Flashed)

    const bool hid = &path == &Hid;
    const bool bulk = &path == &Bulk;
    const bool uart = &path == &Uart;
    const int last = path.blocks - 1;
    const int middle = path.blocks / 2;
    // Status queries up to the first blocks: the search's, the package
    // check's, the erase wait's. This one comes while blocks are being
    // written on each path.
    const int statusInFlash = hid ? 20 : (bulk ? 6 : 16);
    const QString t = path.transport;
    // Every failure that ends a run shows in its panel and then stays for a
    // few seconds before the application exits: about 7 s for most rows.
    const int normal = 20;

    const QString flashFailed
        = QStringLiteral("Firmware Update: Error flasing new firmware. Internal error: flashing "
                         "at %1. internal error crc error");
    // Where the panel says the flash stopped: the image bytes taken before the
    // failed block, rounded to a percent. The last block sent is the image's
    // first, after all the others.
    auto at = [&path](int block) {
        const int written = qMin(block * path.blockSize, ImageSize - path.blockSize);
        return (written * 200 + ImageSize) / (2 * ImageSize);
    };
    const QString getStatus = QStringLiteral("Firmware Update: Communication error: get status");

    QTest::newRow("no fault") << QString() << 0 << QString() << normal << Outcome::Flashed << t;

    // The image's first block is sent last: the block with index 0 is the
    // image's second, the last one the image's first.
    QTest::newRow("device error at the first block")
        << QStringLiteral(",faults.blockErrorAt=0") << 4 << flashFailed.arg(at(0)) << normal
        << Outcome::Stopped << QString();
    QTest::newRow("device error at a middle block")
        << QStringLiteral(",faults.blockErrorAt=%1").arg(middle) << 4 << flashFailed.arg(at(middle))
        << normal << Outcome::Stopped << QString();
    QTest::newRow("device error at the last block")
        << QStringLiteral(",faults.blockErrorAt=%1").arg(last) << 4 << flashFailed.arg(at(last))
        << normal << Outcome::Stopped << QString();
    QTest::newRow("erase error") << QStringLiteral(",faults.eraseErrorAt=0") << 4
                                 << "Firmware Update: Error erasing old firmware" << normal
                                 << Outcome::Stopped << QString();

    // One failed status read during the flash ends the run: the routine does
    // not read again, and says so.
    QTest::newRow("status read fails once")
        << QStringLiteral(",faults.statusFailAt=%1").arg(statusInFlash) << 4 << getStatus << normal
        << Outcome::Stopped << QString();
    QTest::newRow("status read fails always")
        << QStringLiteral(",faults.statusFailAt=%1,faults.statusFailCount=-1").arg(statusInFlash)
        << 4 << getStatus << normal << Outcome::Stopped << QString();
    // Before anything was erased the search simply tries again.
    if (!bulk)
        QTest::newRow("status read fails once while connecting")
            << QStringLiteral(",faults.statusFailAt=0") << 0 << QString() << normal
            << Outcome::Flashed << t;
    // A device whose status is a byte short is not taken for a DFU device.
    QTest::newRow("short status reply")
        << QStringLiteral(",faults.statusLength=13") << 2
        << (uart ? QStringLiteral("Firmware Update: No DFU capable device answered on ttyUSB0")
                 : QStringLiteral("Firmware Update: No DFU capable USB device available"))
        << normal << Outcome::Untouched << QString();

    // A serial device that goes away leaves its port behind: the line just
    // falls silent, which is all the application can tell.
    // A USB device takes the block it leaves with (the transfer has
    // completed when it goes, as a real kernel shows): the status read after
    // it finds the device gone.
    const QString gone = uart
        ? getStatus
        : QStringLiteral("Firmware Update: The device was disconnected during get status");
    QTest::newRow("device gone after a few blocks")
        << QStringLiteral(",faults.disappearAfterBlocks=%1").arg(middle) << 4 << gone << normal
        << Outcome::Stopped << QString();
    // Gone with the first bulk transfer: not a bulk interface to give up on
    // for the report path.
    if (bulk)
        QTest::newRow("device gone at the first block")
            << QStringLiteral(",faults.disappearAfterBlocks=0") << 4 << gone << normal
            << Outcome::Stopped << QString();

    // A block may keep the device busy for 5 s.
    QTest::newRow("busy never clears in a block")
        << QStringLiteral(",faults.stayBusyAtBlock=%1").arg(middle) << 4
        << "Firmware Update: The device stays busy: write, more than 5 s" << normal + 5
        << Outcome::Stopped << QString();
    // An erase at least a minute, whatever the space.
    if (hid)
        QTest::newRow("busy never clears in the erase")
            << QStringLiteral(",faults.stayBusy=true") << 4
            << "Firmware Update: The device stays busy: erase, more than 60 s" << 60 + normal
            << Outcome::Stopped << QString();

    if (bulk) {
        QTest::newRow("bulk transfer fails")
            << QStringLiteral(",faults.bulkFailAt=%1").arg(middle) << 4
            << "Firmware Update: Communication error: data bulk transfer" << normal
            << Outcome::Stopped << QString();
        // Each transfer may take 5 s.
        QTest::newRow("bulk transfer never completes")
            << QStringLiteral(",faults.bulkFailAt=%1,faults.bulkFailTimeout=true").arg(middle) << 4
            << "Firmware Update: Communication error: data bulk transfer" << normal + 5
            << Outcome::Stopped << QString();
        // The first transfer failing says the bulk interface is unusable: the
        // report path erases again and flashes the whole image.
        QTest::newRow("first bulk transfer fails")
            << QStringLiteral(",faults.bulkFailAt=0") << 0 << QString() << normal
            << Outcome::Flashed << QStringLiteral("hid");
    }
    if (uart)
        QTest::newRow("reply from another address")
            << QStringLiteral(",faults.replyFromAddress=7") << 2
            << "Firmware Update: No DFU capable device answered on ttyUSB0" << normal
            << Outcome::Untouched << QString();

    // Nodes this user may not open. A hidraw node udev is done with is not
    // tried again: the message comes at the first attempts (1.5 s after the
    // start, and PermissionSettle after the node appeared), not after all ten.
    if (hid)
        QTest::newRow("hidraw refused")
            << QStringLiteral(",faults.refuseHidrawOpen=true") << 2
            << "Firmware Update: Permission denied on /dev/hidraw0: the device is connected but "
               "this user may not open it."
            << 5 << Outcome::Untouched << QString();
    // Without its USB node the device still takes HID reports. The line that
    // says so goes to the panel's log, which an unattended run does not
    // print; the first block shows the path taken.
    if (bulk)
        QTest::newRow("usbfs refused")
            << QStringLiteral(",faults.refuseUsbOpen=true") << 0 << QString() << normal
            << Outcome::Flashed << QStringLiteral("hid");
    // A device that answers string requests only in the language it lists
    // is still found behind its HID device: the blocks go in bulk.
    if (bulk)
        QTest::newRow("strings in one language only")
            << QStringLiteral(",strictLanguage=true") << 0 << QString() << normal
            << Outcome::Flashed << QStringLiteral("bulk");
    if (uart)
        QTest::newRow("tty refused")
            << QStringLiteral(",faults.refuseTtyOpen=true") << 2
            << "Firmware Update: Permission denied on /dev/ttyUSB0: this user may not open the "
               "serial port."
            << normal << Outcome::Untouched << QString();
}

void TestFaultMatrix::check(const Path &path)
{
    QFETCH(QString, faults);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(int, maxSeconds);
    QFETCH(Outcome, outcome);
    QFETCH(QString, firstBlockBy);

    // A fresh home per run (the harness's): nothing one run stores (serial
    // settings, the update check's schedule) reaches the next. The time limit
    // is well past the bound, so that a run over it is measured, not cut short.
    SimRunRequest request;
    request.devices = QStringList { path.device + faults };
    request.args = path.args
        + QStringList { QStringLiteral("--file"), QStringLiteral("@"), QStringLiteral("--accept") };
    request.limitMs = (maxSeconds + 30) * 1000;
    const SimRunResult r = m_sim.run(request);
    m_table << QStringLiteral("| %1 | %2 | %3 | %4 |")
                   .arg(path.name, QString::fromLatin1(QTest::currentDataTag()),
                        r.timedOut ? QStringLiteral("killed") : QString::number(r.status))
                   .arg(double(r.ms) / 1000.0, 0, 'f', 1);

    const QString run = r.describe();
    QVERIFY2(!r.timedOut, qPrintable(run));
    QVERIFY2(r.status == status, qPrintable(run));
    QVERIFY2(r.ms < maxSeconds * 1000, qPrintable(run));
    // The failure is told once, on one line; a success says nothing.
    const QStringList lines = r.err.split(QLatin1Char('\n'));
    const QStringList told = lines.filter(QStringLiteral("Firmware Update: "));
    if (message.isEmpty()) {
        QVERIFY2(told.isEmpty(), qPrintable(run));
    } else {
        QVERIFY2(told.size() == 1 && told.first().contains(message), qPrintable(run));
    }

    const SimDump dump = r.dump(path.dump);
    QVERIFY2(dump.exists, qPrintable(r.dumpDir + QLatin1Char('/') + path.dump));
    const QString log = dump.log;
    const QByteArray memory = dump.memory;
    QVERIFY(memory.size() >= ImageSize);

    // The device's messages in order, without the summary line.
    QStringList messages = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!messages.isEmpty() && messages.last().startsWith(QLatin1Char('#')));
    const QString summary = messages.takeLast();
    const QString launch = QStringLiteral(" Command 0x05 ");
    int launchAt = -1, lastData = -1;
    for (int i = 0; i < messages.size(); ++i) {
        if (messages.at(i).contains(launch) && launchAt < 0)
            launchAt = i;
        if (messages.at(i).contains(QLatin1String(" Data@")))
            lastData = i;
    }
    const QByteArray erased(ImageSize, '\xff');

    // A device that went away ends the run at once: the first failed
    // exchange says so, and nothing waits out a busy bound or a retry after
    // it. The device's clock starts a little after the run's, so the time
    // from its last message to the end is, if anything, overstated; the
    // process's exit and the runner's dump are in it too.
    if (QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("device gone"))) {
        // Notes such as "# plugged at 4 ms" carry no message time.
        qint64 lastAt = -1;
        for (const QString &m : qAsConst(messages)) {
            if (!m.startsWith(QLatin1Char('#')))
                lastAt = m.section(QLatin1Char(' '), 0, 0).toLongLong();
        }
        QVERIFY(lastAt > 0);
        const qint64 afterLoss = r.ms - lastAt;
        qInfo("%s: %lld ms from the device's last message to the end of the run",
              QTest::currentDataTag(), afterLoss);
        QVERIFY2(afterLoss < 1000 * yrtest::slowFactor(), qPrintable(run));
    }

    switch (outcome) {
    case Outcome::Flashed:
        QCOMPARE(memory.left(ImageSize), m_image);
        QVERIFY2(summary.contains(QLatin1String("firstBlockLast=yes")), qPrintable(summary));
        QVERIFY2(launchAt > lastData && lastData >= 0, qPrintable(log.right(400)));
        // The first block went over the path expected (a fall-back shows here).
        QVERIFY2(log.contains(QStringLiteral(" %1 Data@0+").arg(firstBlockBy)),
                 qPrintable(log.right(400)));
        break;
    case Outcome::Stopped:
        // Whatever the device took, the image's first block is not among it:
        // the bootloader will not start what is there.
        QCOMPARE(memory.left(path.blockSize), erased.left(path.blockSize));
        QVERIFY2(summary.contains(QLatin1String("firstBlockLast=no")), qPrintable(summary));
        QVERIFY2(launchAt < 0, qPrintable(log.right(400)));
        QVERIFY2(summary.contains(QLatin1String("launched=no")), qPrintable(summary));
        break;
    case Outcome::Untouched:
        QCOMPARE(memory, QByteArray(memory.size(), '\xff'));
        QVERIFY2(summary.contains(QLatin1String("erases=0")), qPrintable(summary));
        QVERIFY2(summary.contains(QLatin1String("blocks=0")), qPrintable(summary));
        QVERIFY2(launchAt < 0, qPrintable(log));
        QVERIFY2(summary.contains(QLatin1String("launched=no")), qPrintable(summary));
        break;
    }
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
