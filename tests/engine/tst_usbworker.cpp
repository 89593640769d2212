// The USB worker on its real thread through the real runner, over hidapi and
// libusb, against the simulated bootloader: HID report and bulk flashing, the
// fallback between them, every failure the paths report, aborts in the waits,
// and the SPI flash erase.
#include <QtTest>

#include <atomic>
#include <cerrno>

#include "support/devicepreload.h"
#include "support/slowfactor.h"
#include "support/usbstrings.h"
#include "usbrig.h"

// Runs flashes and SPI erases end to end: each test brings up a simulated device, opens a package
// against it, starts a runner and then compares the results, progress and log lines it collected
// with what the device model recorded. The _data functions supply the rows, and faults or timings
// go into the device configuration before the rig comes up, because the run is scripted from
// there. Write failures are the exception, as they need a hook on the live device. The same order
// is expected throughout: erase, body blocks from the second one on, then the held-back first
// block. SimFaults is registered as a metatype here so that it can be a column of test data.
Q_DECLARE_METATYPE(SimFaults)

// Changes a simulated device's layout or scripts it before it appears.
using DevicePrep = std::function<void(SimHidDevice *)>;
Q_DECLARE_METATYPE(DevicePrep)

namespace {

// A write hook that fails the occurrence-th output report matching (report
// id, first body byte) with EIO and passes every other report to the model.
// firstByte -1 matches any body.
void failReport(SimHidDevice *dev, int reportId, int firstByte, int occurrence)
{
    // The counter sits behind a shared pointer because the lambda captures by value and may itself
    // be copied, so every copy has to count the same reports. It is atomic because the writes come
    // from the runner's thread, not from the test's.
    auto seen = std::make_shared<std::atomic<int>>(0);
    BootloaderModel *model = &dev->model();
    SimHidHooks hooks;
    // The hook stands in for normal delivery, so it has to hand reports to the model itself. A
    // report it fails never reaches the model, which therefore behaves as if nothing had been
    // sent.
    hooks.write = [=](const QByteArray &report) {
        if (report.size() > 1 && quint8(report.at(0)) == reportId
            && (firstByte < 0 || quint8(report.at(1)) == firstByte)) {
            // The count goes up only on a match and starts at 0. With report id 1, first byte 1
            // and occurrence 1, the first SetAddress passes and the second one fails, whatever
            // other reports lie between them.
            if ((*seen)++ == occurrence)
                return -EIO;
        }
        model->hidOutputReport(report);
        return int(report.size());
    };
    dev->setHidHooks(hooks);
}

// Counts at the HID level by report id, the first byte of each report. In these tests id 1 carries
// commands and id 2 carries image data.
int countReports(SimHidDevice *dev, int id)
{
    int n = 0;
    for (const QByteArray &r : dev->writtenReports())
        if (!r.isEmpty() && quint8(r.at(0)) == id)
            ++n;
    return n;
}

// Counts commands as the model decoded them, so a report that the failReport hook rejected is not
// included.
int countCommands(SimHidDevice *dev, quint8 code)
{
    int n = 0;
    for (const SimMessage &m : dev->model().writes())
        if (m.kind == SimMessage::Command && m.command == code)
            ++n;
    return n;
}

} // namespace

class TestUsbWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void flash_data();
    void flash();
    void shortImageZeroFilled();
    void reportPathWhenNoBulkInterface_data();
    void reportPathWhenNoBulkInterface();
    void bulkPathOrWhyNot_data();
    void bulkPathOrWhyNot();
    void bulkFallback_data();
    void bulkFallback();
    void failures_data();
    void failures();
    void fileReadErrors_data();
    void fileReadErrors();
    void abortInWait_data();
    void abortInWait();
    void storageErase_data();
    void storageErase();
    void runnerRefusals();
    void runnerAcceptsAfterFailure();
    void abortWhileIdle();
    void statusReads_data();
    void statusReads();
    void fastMode_data();
    void fastMode();
    void fastModeAborts();
    void abortReturnsOnceStopped_data();
    void abortReturnsOnceStopped();

private:
    // Shared by all tests as the place for their package files, and removed with its contents when
    // the test object is destroyed.
    QTemporaryDir m_dir;
};

void TestUsbWorker::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    // A failure in initTestCase makes Qt Test skip all the test functions, so none of them has to
    // check the directory again.
    QVERIFY(m_dir.isValid());
}

void TestUsbWorker::flash_data()
{
    QTest::addColumn<bool>("bulk");
    QTest::addColumn<int>("size");
    // Percentages are rounded from the bytes written so far, and the first block counts last. For
    // 200 bytes over HID the body blocks bring the total to 56, 112 and 144 bytes, giving 28, 56
    // and 72, and the held-back 56 bytes then give 100. For 57 bytes the single body byte is 1.75
    // percent, reported as 2.
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<bool>("slow");

    QTest::newRow("hid 1") << false << 1 << QList<int> { 0, 100 } << false;
    // The sizes 56 and 57 straddle the HID block size: 56 fits in the held-back block alone, and
    // 57 adds a body block of one byte.
    QTest::newRow("hid 56") << false << 56 << QList<int> { 0, 100 } << false;
    QTest::newRow("hid 57") << false << 57 << QList<int> { 0, 2, 100 } << false;
    QTest::newRow("hid 200") << false << 200 << QList<int> { 0, 28, 56, 72, 100 } << false;
    QTest::newRow("hid 200, busy bits seen")
        << false << 200 << QList<int> { 0, 28, 56, 72, 100 } << true;
    QTest::newRow("hid 5000") << false << 5000 << expectedProgress(5000, 56) << false;
    QTest::newRow("hid 16 KiB") << false << 16384 << expectedProgress(16384, 56) << false;
    // One whole bulk block, so there is no body and progress goes straight from 0 to 100. With
    // 1000 bytes the body is 488 bytes, 48.8 percent, reported as 49.
    QTest::newRow("bulk 512") << true << 512 << QList<int> { 0, 100 } << false;
    QTest::newRow("bulk 1000") << true << 1000 << QList<int> { 0, 49, 100 } << false;
    QTest::newRow("bulk 5000") << true << 5000
                               << QList<int> { 0, 10, 20, 31, 41, 51, 61, 72, 82, 90, 100 }
                               << false;
    QTest::newRow("bulk 5000, busy bits seen")
        << true << 5000 << QList<int> { 0, 10, 20, 31, 41, 51, 61, 72, 82, 90, 100 } << true;
    QTest::newRow("bulk 16 KiB") << true << 16384 << expectedProgress(16384, 512) << false;
}

void TestUsbWorker::flash()
{
    QFETCH(bool, bulk);
    QFETCH(int, size);
    QFETCH(QList<int>, progress);
    QFETCH(bool, slow);

    SimDeviceConfig cfg = rigConfig(bulk);
    if (slow) {
        // Long enough that every wait polls more than once.
        cfg.timing.scale = 1;
        cfg.timing.erasePageMs = 250;
        cfg.timing.hidBlockMs = 120;
        cfg.timing.bulkBlockMs = 120;
    }
    UsbRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    const QByteArray image = testpkg::image(size, quint32(size));
    FailingFile file;
    // The package check asks the device for its status through the callback, so the rig must be up
    // first. It leaves the file positioned at the start of the image, which is where the run picks
    // it up.
    QVERIFY(openPackage(m_dir, image, file,
                        [&](DFUStatus &st) { return getStatus(rig.proxy.get(), st); }));

    if (bulk) {
        // The bulk path needs exactly two interfaces, with the second of the vendor-specific class
        // 0xFF. Checking this first keeps a wrong rig layout from looking like a fault in the
        // worker.
        QCOMPARE(rig.proxy->interfaceCount(), 2);
        QCOMPARE(int(rig.proxy->interfaceClass(1).cls), 0xFF);
    }
    hiddfu_runner runner(hiddfu_runner::Usb);
    RunHarness h(&runner);
    runner.start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    // The work happens on the runner's thread and start returns straight away, yet the runner must
    // count as busy from this moment and not just once the thread has picked the job up.
    QVERIFY(runner.isBusy());
    QVERIFY(h.waitResult(120000));

    QCOMPARE(h.resultCode(), WorkerError::Done);
    QCOMPARE(h.results, 1);
    // The raw progress also carries -1 for each poll of the erase wait. These marks are left out
    // of the percentages and counted by dots, since their number depends on timing.
    QCOMPARE(h.percents(), progress);
    QVERIFY(h.dots() >= 1);
    if (slow)
        QVERIFY2(h.dots() >= 2, "the erase wait should have polled more than once");
    QCOMPARE(h.logLines(),
             QStringList({ QStringLiteral("Erasing..."), QStringLiteral("flashing") }));
    // The progress steps come before the result, and -1 only before 0.
    QCOMPARE(h.codes.last(), WorkerError::Done);
    QCOMPARE(h.progress.indexOf(-1) < h.progress.indexOf(0), true);

    const BootloaderModel &model = rig.dev->model();
    QCOMPARE(model.memory(size), image);
    // With the first block written last, an interrupted flash leaves the start of the image
    // missing instead of a complete-looking but partial image.
    QVERIFY(model.firstBlockWrittenLast());
    const int block = bulk ? 512 : 56;
    QCOMPARE(model.programmedOffsets(), expectedOffsets(size, block));
    QCOMPARE(model.eraseCount(), 1);
    QCOMPARE(model.writes().first().kind, SimMessage::Command);
    QCOMPARE(model.writes().first().command, quint8(BootloaderModel::Erase));
    // The erase command carries the image size in bytes, and it must be the very first message
    // that changes anything on the device.
    QCOMPARE(model.writes().first().param, quint32(size));
    // An image longer than one block needs SetAddress twice, to the second block for the body and
    // back to 0 for the held-back block. An image that fits in one block needs just the one to 0,
    // so over HID 56 bytes give 1 and 57 bytes give 2.
    QCOMPARE(countCommands(rig.dev, BootloaderModel::SetAddress), size > block ? 2 : 1);
    if (bulk) {
        QCOMPARE(countReports(rig.dev, 2), 0);
        QList<int> lengths;
        for (const SimBulkTransfer &t : rig.dev->bulkLog())
            if (t.length > 0) // zero-length packets end transfers of whole packets
                lengths << t.length;
        // The expected transfers follow the write order: the body from offset 512, then the first
        // block. For 1000 bytes that is 488 and then 512, and for 5000 bytes eight of 512, one of
        // 392 and a final 512.
        QList<int> expected;
        for (int off = 512; off < size; off += 512)
            expected << qMin(512, size - off);
        expected << qMin(512, size);
        QCOMPARE(lengths, expected);
    } else {
        QCOMPARE(rig.dev->bulkLog().size(), 0);
        // This is the size divided by 56 and rounded up, the held-back block included: 56 bytes
        // take 1 report, 57 take 2 and 200 take 4.
        QCOMPARE(countReports(rig.dev, 2), (size + 55) / 56);
    }
    QVERIFY(!runner.isBusy());
}

void TestUsbWorker::shortImageZeroFilled()
{
    // An image of at most 56 bytes goes in one report whose unused data
    // bytes are zero, with no SetAddress 56.
    UsbRig rig;
    QVERIFY2(rig.up(rigConfig(false)), qPrintable(rig.error));
    const QByteArray image = testpkg::image(20, 9);
    FailingFile file;
    QVERIFY(openPackage(m_dir, image, file,
                        [&](DFUStatus &st) { return getStatus(rig.proxy.get(), st); }));
    hiddfu_runner runner(hiddfu_runner::Usb);
    RunHarness h(&runner);
    runner.start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    QVERIFY(h.waitResult(30000));
    QCOMPARE(h.resultCode(), WorkerError::Done);

    QByteArray data;
    // Keeps the last data report. An image of 20 bytes produces a single one, so there is no
    // choice to make between several.
    for (const QByteArray &r : rig.dev->writtenReports())
        if (quint8(r.at(0)) == 2)
            data = r;
    // The report is one byte of id, seven header bytes and 56 data bytes. The image fills bytes 8
    // to 27, which leaves 36 bytes from 28 on that have to be zero and not left over from some
    // buffer.
    QCOMPARE(data.size(), 64);
    QCOMPARE(data.mid(1, 7), QByteArray(7, '\0'));
    QCOMPARE(data.mid(8, 20), image);
    QCOMPARE(data.mid(28), QByteArray(36, '\0'));
    for (const SimMessage &m : rig.dev->model().writes())
        if (m.kind == SimMessage::Command && m.command == BootloaderModel::SetAddress)
            QCOMPARE(m.param, 0u);
}

void TestUsbWorker::reportPathWhenNoBulkInterface_data()
{
    // Each row breaks one condition of the bulk path: too few interfaces, too many, or a second
    // interface of the wrong class. The class value of the first row is never applied, since that
    // layout has no second interface.
    QTest::addColumn<int>("interfaces");
    QTest::addColumn<int>("class1");
    QTest::newRow("one interface") << 1 << 0;
    QTest::newRow("three interfaces") << 3 << 0xFF;
    QTest::newRow("interface 1 is HID") << 2 << 0x03;
}

void TestUsbWorker::reportPathWhenNoBulkInterface()
{
    QFETCH(int, interfaces);
    QFETCH(int, class1);
    UsbRig rig;
    // The configuration asks for a bulk device and the callback then changes its layout. The
    // layout is thus the one thing that can steer the worker to reports.
    QVERIFY2(rig.up(rigConfig(true),
                    [&](SimHidDevice *dev) {
                        SimUsbLayout &l = dev->layout();
                        // The layout starts with two interfaces. A target of 1 drops the bulk one,
                        // while a target of 3 appends a copy of it, so that row still has the
                        // right class at index 1 and differs in the count alone.
                        while (l.interfaces.size() > interfaces)
                            l.interfaces.removeLast();
                        while (l.interfaces.size() < interfaces)
                            l.interfaces << l.interfaces.last();
                        if (interfaces > 1)
                            l.interfaces[1].cls = quint8(class1);
                    }),
             qPrintable(rig.error));
    const QByteArray image = testpkg::image(300, 4);
    FailingFile file;
    QVERIFY(openPackage(m_dir, image, file,
                        [&](DFUStatus &st) { return getStatus(rig.proxy.get(), st); }));
    hiddfu_runner runner(hiddfu_runner::Usb);
    RunHarness h(&runner);
    runner.start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    QVERIFY(h.waitResult(30000));
    QCOMPARE(h.resultCode(), WorkerError::Done);
    // An empty bulk log shows that the worker chose reports from the start, and the single erase
    // below shows that it did not try bulk first and then start over.
    QCOMPARE(rig.dev->bulkLog().size(), 0);
    QCOMPARE(rig.dev->model().eraseCount(), 1);
    QCOMPARE(h.percents(), expectedProgress(300, 56));
    QCOMPARE(rig.dev->model().memory(300), image);
}

// Which path a device with the bulk interface is flashed over, and the one
// line that says why it is not the bulk path when the USB device behind the
// HID device cannot be opened or told from others by its serial number.
void TestUsbWorker::bulkPathOrWhyNot_data()
{
    QTest::addColumn<QString>("options"); // short-form keys on top of the rig's board
    QTest::addColumn<DevicePrep>("prepare");
    QTest::addColumn<bool>("bulk");
    QTest::addColumn<QString>("line"); // %1: the device's usbfs node; empty: no line

    const DevicePrep none = [](SimHidDevice *) {};
    const DevicePrep serialStalls = yrtest::stallStrings;

    QTest::newRow("any language") << QString() << none << true << QString();
    QTest::newRow("strict about languages")
        << QStringLiteral("strictLanguage=true") << none << true << QString();
    QTest::newRow("usbfs node refused")
        << QStringLiteral("faults.refuseUsbOpen=true") << none << false
        << QStringLiteral("Fast USB path not available: permission denied on %1; using HID "
                          "reports");
    QTest::newRow("serial unreadable")
        << QString() << serialStalls << false
        << QStringLiteral("Fast USB path not available: the serial number of %1 could not be "
                          "read; using HID reports");
    QTest::newRow("another serial")
        << QString() << DevicePrep([](SimHidDevice *dev) {
               dev->layout().serialDescriptor
                   = SimUsbLayout::stringDescriptor(QStringLiteral("X9"));
           })
        << false
        << QStringLiteral("Fast USB path not available: no USB device with serial number "
                          "\"ENG1\"; using HID reports");
    QTest::newRow("no serial string")
        << QString() << DevicePrep([](SimHidDevice *dev) { dev->layout().iSerial = 0; }) << false
        << QStringLiteral("Fast USB path not available: %1 has no serial number; using HID "
                          "reports");
    // Nothing to say about a device without the bulk interface.
    QTest::newRow("HID only, serial unreadable")
        << QString() << DevicePrep([serialStalls](SimHidDevice *dev) {
               serialStalls(dev);
               dev->layout().interfaces.removeLast();
           })
        << false << QString();
}

void TestUsbWorker::bulkPathOrWhyNot()
{
    QFETCH(QString, options);
    QFETCH(DevicePrep, prepare);
    QFETCH(bool, bulk);
    QFETCH(QString, line);

    SimDeviceConfig cfg = rigConfig(true);
    QString error;
    QVERIFY2(SimDeviceConfig::fromShortForm(QStringLiteral("bulk:") + options, &cfg, &error),
             qPrintable(error));
    UsbRig rig;
    QVERIFY2(rig.up(cfg, prepare), qPrintable(rig.error));
    const QByteArray image = testpkg::image(1000, 6);
    FailingFile file;
    QVERIFY(openPackage(m_dir, image, file,
                        [&](DFUStatus &st) { return getStatus(rig.proxy.get(), st); }));
    hiddfu_runner runner(hiddfu_runner::Usb);
    RunHarness h(&runner);
    runner.start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    QVERIFY(h.waitResult(30000));

    QCOMPARE(h.resultCode(), WorkerError::Done);
    QStringList lines { QStringLiteral("Erasing..."), QStringLiteral("flashing") };
    if (!line.isEmpty())
        lines.prepend(QString(line).replace(QStringLiteral("%1"), rig.dev->usbNode()));
    QCOMPARE(h.logLines(), lines);
    QCOMPARE(rig.dev->model().memory(1000), image);
    QCOMPARE(rig.dev->model().eraseCount(), 1);
    // The data went one way only.
    QCOMPARE(rig.dev->bulkLog().isEmpty(), !bulk);
    QCOMPARE(countReports(rig.dev, 2), bulk ? 0 : (1000 + 55) / 56);
}

void TestUsbWorker::bulkFallback_data()
{
    QTest::addColumn<int>("size");
    // Counts bulk transfers from 0 in the order they are sent. For 5000 bytes, 0 to 8 are the nine
    // body blocks and 9 is the held-back first block.
    QTest::addColumn<int>("failAt");
    QTest::addColumn<bool>("timeout");
    QTest::addColumn<bool>("fallsBack");
    QTest::newRow("first of 5000") << 5000 << 0 << false << true;
    QTest::newRow("first of 5000, time-out") << 5000 << 0 << true << true;
    // Here the held-back block is also the first transfer, and being first is what decides: the
    // run still falls back.
    QTest::newRow("only block of 400") << 400 << 0 << false << true;
    // Once one transfer has gone through, the interface is known to work, so a later failure ends
    // the run with an error instead of starting over with reports.
    QTest::newRow("third of 5000") << 5000 << 2 << false << false;
    QTest::newRow("held-back block of 5000") << 5000 << 9 << false << false;
}

void TestUsbWorker::bulkFallback()
{
    QFETCH(int, size);
    QFETCH(int, failAt);
    QFETCH(bool, timeout);
    QFETCH(bool, fallsBack);
    SimDeviceConfig cfg = rigConfig(true);
    cfg.faults.bulkFailAt = failAt;
    cfg.faults.bulkFailTimeout = timeout;
    UsbRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    const QByteArray image = testpkg::image(size, 11);
    FailingFile file;
    QVERIFY(openPackage(m_dir, image, file,
                        [&](DFUStatus &st) { return getStatus(rig.proxy.get(), st); }));
    hiddfu_runner runner(hiddfu_runner::Usb);
    RunHarness h(&runner);
    runner.start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    QVERIFY(h.waitResult(120000));

    const QString fallback
        = QStringLiteral("Bulk interface not supported - fallback to the slower one");
    if (fallsBack) {
        QCOMPARE(h.resultCode(), WorkerError::Done);
        QCOMPARE(h.logLines(),
                 QStringList({ QStringLiteral("Erasing..."), QStringLiteral("flashing"), fallback,
                               QStringLiteral("Erasing..."), QStringLiteral("flashing") }));
        // The report path starts over with its own erase.
        QCOMPARE(rig.dev->model().eraseCount(), 2);
        QCOMPARE(rig.dev->model().memory(size), image);
        QVERIFY(rig.dev->model().firstBlockWrittenLast());
        // The bulk attempt has already reported 0 before its first transfer fails, and the report
        // path begins again with its own 0, hence two zeros in a row.
        QCOMPARE(h.percents(), QList<int> { 0 } + expectedProgress(size, 56));
    } else {
        QCOMPARE(h.resultCode(), WorkerError::CommFailed);
        QCOMPARE(h.resultText(), QStringLiteral("data bulk transfer"));
        QVERIFY(!h.logLines().contains(fallback));
        QCOMPARE(rig.dev->model().eraseCount(), 1);
        // No data report may have been sent: a later bulk failure must not continue the image over
        // HID halfway through.
        QCOMPARE(countReports(rig.dev, 2), 0);
    }
    QCOMPARE(h.results, 1);
}

void TestUsbWorker::failures_data()
{
    QTest::addColumn<bool>("bulk");
    QTest::addColumn<int>("size");
    QTest::addColumn<SimFaults>("faults");
    // Output report to fail: report id, first body byte (-1 any), occurrence.
    QTest::addColumn<QList<int>>("failWrite");
    QTest::addColumn<WorkerError>("code");
    QTest::addColumn<QString>("text");

    // Rows that script their failure through SimFaults use this empty list, and the test then
    // installs no write hook.
    const QList<int> none;
    SimFaults f;
    // With instant timing the status queries of a 200-byte HID run are:
    // 0 erase wait, 1 after SetAddress 56, 2..4 write waits, 5 after
    // SetAddress 0, 6 the last write wait.
    QTest::newRow("hid: erase send") << false << 200 << f << QList<int> { 1, 2, 0 }
                                     << WorkerError::CommFailed << QStringLiteral("erase");
    // Each row stores its own copy of the faults as they are at that point, so the variable can be
    // changed for the next row. It has to be reset wherever a fault of an earlier row would
    // otherwise come along.
    f = SimFaults();
    f.statusFailAt = 0;
    QTest::newRow("hid: status in erase wait")
        << false << 200 << f << none << WorkerError::CommFailed << QStringLiteral("get status");
    f = SimFaults();
    // One byte short of the 14 that a status needs. The read itself succeeds, but the reply must
    // be treated like a failed read.
    f.statusLength = 13;
    QTest::newRow("hid: short status in erase wait")
        << false << 200 << f << none << WorkerError::CommFailed << QStringLiteral("get status");
    f = SimFaults();
    f.eraseErrorAt = 0;
    f.eraseErrorCode = 1;
    // A device error during the flash erase is reported without any text, unlike the same error in
    // an SPI flash erase.
    QTest::newRow("hid: device error in erase")
        << false << 200 << f << none << WorkerError::EraseFailed << QString();
    f = SimFaults();
    // The three numbers are report id 1, first byte 1 for SetAddress, and occurrence 0. The
    // SetAddress 0 row further down uses occurrence 1 to reach the second such command.
    QTest::newRow("hid: SetAddress 56 send")
        << false << 200 << f << QList<int> { 1, 1, 0 } << WorkerError::CommFailed
        << QStringLiteral("set address");
    f.statusFailAt = 1;
    QTest::newRow("hid: status after SetAddress 56")
        << false << 200 << f << none << WorkerError::CommFailed << QStringLiteral("get status");
    f = SimFaults();
    QTest::newRow("hid: first data send")
        << false << 200 << f << QList<int> { 2, -1, 0 } << WorkerError::CommFailed
        << QStringLiteral("data transfer");
    f.statusFailAt = 2;
    QTest::newRow("hid: status in write wait")
        << false << 200 << f << none << WorkerError::CommFailed << QStringLiteral("get status");
    f = SimFaults();
    // Blocks count from 0 in the order they are programmed, so this is the one at offset 112. The
    // text gives the last progress reached, and one block of 56 in 200 bytes is 28 percent.
    f.blockErrorAt = 1;
    f.blockErrorCode = 7;
    QTest::newRow("hid: device error in second block")
        << false << 200 << f << none << WorkerError::WriteFailed
        << QStringLiteral("flashing at 28. internal error crc error");
    f = SimFaults();
    QTest::newRow("hid: SetAddress 0 send")
        << false << 200 << f << QList<int> { 1, 1, 1 } << WorkerError::CommFailed
        << QStringLiteral("set address");
    f.statusFailAt = 5;
    QTest::newRow("hid: status after SetAddress 0")
        << false << 200 << f << none << WorkerError::CommFailed << QStringLiteral("get status");
    f = SimFaults();
    // Data reports 0 to 2 carry the three body blocks of a 200-byte image, so occurrence 3 is the
    // held-back first block.
    QTest::newRow("hid: held-back data send")
        << false << 200 << f << QList<int> { 2, -1, 3 } << WorkerError::CommFailed
        << QStringLiteral("data transfer");
    // Block 3 is the held-back one. By then 144 of the 200 bytes are written, so the message says
    // 72 even though the failing block belongs at offset 0.
    f.blockErrorAt = 3;
    f.blockErrorCode = 5;
    QTest::newRow("hid: device error in held-back block")
        << false << 200 << f << none << WorkerError::WriteFailed
        << QStringLiteral("flashing at 72. internal error write to non-erased area");
    f = SimFaults();
    f.statusFailAt = 6;
    QTest::newRow("hid: status in last write wait")
        << false << 200 << f << none << WorkerError::CommFailed << QStringLiteral("get status");

    // Bulk, 5000 bytes: status 0 erase wait, 1 after SetAddress 512, 2..10
    // body write waits, 11 idle wait, 12 held-back write wait.
    f = SimFaults();
    QTest::newRow("bulk: erase send") << true << 5000 << f << QList<int> { 1, 2, 0 }
                                      << WorkerError::CommFailed << QStringLiteral("erase");
    f.statusFailAt = 0;
    QTest::newRow("bulk: status in erase wait")
        << true << 5000 << f << none << WorkerError::CommFailed << QStringLiteral("get status");
    f = SimFaults();
    f.eraseErrorAt = 0;
    f.eraseErrorCode = 6;
    QTest::newRow("bulk: device error in erase")
        << true << 5000 << f << none << WorkerError::EraseFailed << QString();
    f = SimFaults();
    QTest::newRow("bulk: SetAddress 512 send")
        << true << 5000 << f << QList<int> { 1, 1, 0 } << WorkerError::CommFailed
        << QStringLiteral("set address");
    f.statusFailAt = 1;
    QTest::newRow("bulk: status after SetAddress 512")
        << true << 5000 << f << none << WorkerError::CommFailed << QStringLiteral("get status");
    // Query 3 belongs to the second body block, so the run fails in the middle of the body with
    // one block already programmed.
    f.statusFailAt = 3;
    QTest::newRow("bulk: status in write wait")
        << true << 5000 << f << none << WorkerError::CommFailed << QStringLiteral("get status");
    f = SimFaults();
    // The second block fails after 512 of 5000 bytes, 10.24 percent, so the message says 10.
    f.blockErrorAt = 1;
    f.blockErrorCode = 7;
    QTest::newRow("bulk: device error in second block")
        << true << 5000 << f << none << WorkerError::WriteFailed
        << QStringLiteral("flashing at 10. internal error crc error");
    f = SimFaults();
    f.statusFailAt = 11;
    QTest::newRow("bulk: status in idle wait")
        << true << 5000 << f << none << WorkerError::CommFailed << QStringLiteral("get status");
    f = SimFaults();
    QTest::newRow("bulk: SetAddress 0 send")
        << true << 5000 << f << QList<int> { 1, 1, 1 } << WorkerError::CommFailed
        << QStringLiteral("set address");
    // Nine body blocks come first, so index 9 is the held-back block. The body is 4488 of 5000
    // bytes, 89.76 percent, reported as 90.
    f.blockErrorAt = 9;
    f.blockErrorCode = 9;
    QTest::newRow("bulk: device error in held-back block")
        << true << 5000 << f << none << WorkerError::WriteFailed
        << QStringLiteral("flashing at 90. internal error unknown error");
    f = SimFaults();
    // An image that fits in one bulk block has no SetAddress 512, so the first SetAddress is
    // already the one to 0 and the occurrence is 0, not 1.
    QTest::newRow("bulk 400: SetAddress 0 send")
        << true << 400 << f << QList<int> { 1, 1, 0 } << WorkerError::CommFailed
        << QStringLiteral("set address");
}

void TestUsbWorker::failures()
{
    QFETCH(bool, bulk);
    QFETCH(int, size);
    QFETCH(SimFaults, faults);
    QFETCH(QList<int>, failWrite);
    QFETCH(WorkerError, code);
    QFETCH(QString, text);

    SimDeviceConfig cfg = rigConfig(bulk);
    cfg.faults = faults;
    UsbRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    const QByteArray image = testpkg::image(size, 5);
    FailingFile file;
    // The check's own status query must not use up a scripted status fault.
    QVERIFY(openPackage(m_dir, image, file, [](DFUStatus &st) {
        st.hardwareId = RigBoardId;
        return true;
    }));
    // The hook goes in after the rig is up and the package is open, so its count of matching
    // reports starts with the run.
    if (!failWrite.isEmpty())
        failReport(rig.dev, failWrite[0], failWrite[1], failWrite[2]);

    hiddfu_runner runner(hiddfu_runner::Usb);
    RunHarness h(&runner);
    runner.start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    QVERIFY(h.waitResult(60000));
    QCOMPARE(h.resultCode(), code);
    QCOMPARE(h.resultText(), text);
    QCOMPARE(h.results, 1);
    // A failed run must never report 100, not even when the very last block is the one that fails.
    QVERIFY(!h.percents().contains(100));
    QVERIFY(!runner.isBusy());
}

void TestUsbWorker::fileReadErrors_data()
{
    QTest::addColumn<bool>("bulk");
    // Offset 0 is the held-back block, and the body starts one block in, at 56 or 512. The third
    // HID body block is therefore at 168, three times 56.
    QTest::addColumn<int>("failOffset"); // image offset whose read fails
    QTest::newRow("hid: first body block") << false << 56;
    QTest::newRow("hid: third body block") << false << 168;
    QTest::newRow("hid: held-back block") << false << 0;
    QTest::newRow("bulk: first body block") << true << 512;
    QTest::newRow("bulk: held-back block") << true << 0;
}

void TestUsbWorker::fileReadErrors()
{
    QFETCH(bool, bulk);
    QFETCH(int, failOffset);
    UsbRig rig;
    QVERIFY2(rig.up(rigConfig(bulk)), qPrintable(rig.error));
    FailingFile file;
    QVERIFY(openPackage(m_dir, testpkg::image(1200, 2), file,
                        [&](DFUStatus &st) { return getStatus(rig.proxy.get(), st); }));
    // The file is positioned at the image here, after the package header, so adding the offset
    // turns it into the absolute file position that has to fail.
    file.failAt = file.pos() + failOffset;
    hiddfu_runner runner(hiddfu_runner::Usb);
    RunHarness h(&runner);
    runner.start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    QVERIFY(h.waitResult(60000));
    QCOMPARE(h.resultCode(), WorkerError::FileReadFailed);
    QCOMPARE(h.resultText(), QStringLiteral("simulated read failure"));
    QCOMPARE(h.results, 1);
    // Whether a body read or the read of the held-back block fails, the first block must not have
    // been programmed after the rest, or the device would hold what looks like a finished image.
    QVERIFY(!rig.dev->model().firstBlockWrittenLast());
}

void TestUsbWorker::abortInWait_data()
{
    QTest::addColumn<bool>("bulk");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("inErase"); // else in a write wait
    // An abort ends a HID run without a result, while a bulk run reports the interrupted wait as a
    // failed status read.
    QTest::addColumn<WorkerError>("code"); // NoResult: the run ends with finished(false) alone
    QTest::newRow("hid: erase wait") << false << 200 << true << NoResult;
    QTest::newRow("hid: body write wait") << false << 200 << false << NoResult;
    // An image of 40 bytes has no body, so its first write wait is already that of the held-back
    // block. The bulk row with 400 bytes works the same way.
    QTest::newRow("hid: held-back write wait") << false << 40 << false << NoResult;
    QTest::newRow("bulk: erase wait") << true << 2000 << true << WorkerError::CommFailed;
    QTest::newRow("bulk: body write wait") << true << 2000 << false << WorkerError::CommFailed;
    QTest::newRow("bulk: held-back write wait") << true << 400 << false << WorkerError::CommFailed;
}

void TestUsbWorker::abortInWait()
{
    QFETCH(bool, bulk);
    QFETCH(int, size);
    QFETCH(bool, inErase);
    QFETCH(WorkerError, code);

    SimDeviceConfig cfg = rigConfig(bulk);
    cfg.timing.scale = 1;
    // A wait of 1e9 ms is more than eleven days, so the device stays busy for the whole test and
    // nothing but the abort can end the wait. The rows for a write wait make the erase instant so
    // that the run gets past it.
    cfg.timing.erasePageMs = inErase ? 1e9 : 0;
    cfg.timing.hidBlockMs = 1e9;
    cfg.timing.bulkBlockMs = 1e9;
    UsbRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    FailingFile file;
    QVERIFY(openPackage(m_dir, testpkg::image(size, 3), file,
                        [&](DFUStatus &st) { return getStatus(rig.proxy.get(), st); }));
    const BootloaderModel &model = rig.dev->model();

    auto runner = std::make_unique<hiddfu_runner>(hiddfu_runner::Usb);
    RunHarness h(runner.get());
    runner->start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    // Wait until the device is stuck and has been polled a few times.
    QTRY_VERIFY_WITH_TIMEOUT(
        inErase ? h.dots() >= 3 : model.blockCount() == 1 && model.log().count() >= 6, 10000);
    QElapsedTimer t;
    t.start();
    runner->abort();
    QVERIFY2(t.elapsed() < 1500, "abort blocks for at most 1100 ms");
    QVERIFY(h.waitIdle(5000));
    // Nothing more reaches the device once the run has ended.
    const int messages = model.log().count();
    QTest::qWait(300);
    QCOMPARE(model.log().count(), messages);
    QCOMPARE(h.resultCode(), code);
    if (code == WorkerError::CommFailed)
        QCOMPARE(h.resultText(), QStringLiteral("get status"));
    QVERIFY(!h.percents().contains(100));
    QVERIFY(!runner->runnerThread()->isRunning());
    // Destroys the runner while the harness, the file and the rig still exist, which also covers
    // destruction after the abort has already stopped the thread.
    runner.reset();
}

void TestUsbWorker::storageErase_data()
{
    QTest::addColumn<SimFaults>("faults");
    QTest::addColumn<bool>("failSend");
    QTest::addColumn<WorkerError>("code");
    QTest::addColumn<QString>("text");
    SimFaults f;
    QTest::newRow("success") << f << false << WorkerError::Done
                             << QStringLiteral("SPI flash erased");
    QTest::newRow("send") << f << true << WorkerError::CommFailed
                          << QStringLiteral("erase storage");
    // Query 0 succeeds and query 1 fails, so the failure comes after the wait has already polled
    // once. The erase time set in the test keeps the device busy long enough for a second poll.
    f.statusFailAt = 1;
    QTest::newRow("status") << f << false << WorkerError::CommFailed
                            << QStringLiteral("get status");
    f = SimFaults();
    f.eraseErrorAt = 0;
    f.eraseErrorCode = 2;
    QTest::newRow("device error") << f << false << WorkerError::EraseFailed
                                  << QStringLiteral("internal error busy");
}

void TestUsbWorker::storageErase()
{
    QFETCH(SimFaults, faults);
    QFETCH(bool, failSend);
    QFETCH(WorkerError, code);
    QFETCH(QString, text);
    SimDeviceConfig cfg = rigConfig(false);
    cfg.faults = faults;
    cfg.timing.scale = 1;
    cfg.timing.storageEraseMs = 250; // the wait polls more than once
    UsbRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    if (failSend)
        failReport(rig.dev, 1, BootloaderModel::EraseStorage, 0);
    hiddfu_runner runner(hiddfu_runner::Usb);
    RunHarness h(&runner);
    // This job reads no image, so it is started without a file.
    runner.start(hiddfu_runner::StorageErase, rig.proxy.get(), nullptr);
    QVERIFY(h.waitResult(30000));
    QCOMPARE(h.resultCode(), code);
    QCOMPARE(h.resultText(), text);
    QCOMPARE(h.results, 1);
    // When the send fails the command never reaches the model, so there is no erase to count.
    if (!failSend) {
        QCOMPARE(h.logLines(), QStringList { QStringLiteral("Erasing...") });
        QCOMPARE(countCommands(rig.dev, BootloaderModel::EraseStorage), 1);
    }
    if (code == WorkerError::Done)
        QVERIFY(h.dots() >= 2);
    // The model counts the flash erase apart from the SPI flash erase, and this job must leave the
    // application area alone.
    QCOMPARE(rig.dev->model().eraseCount(), 0);
}

void TestUsbWorker::runnerRefusals()
{
    SimDeviceConfig cfg = rigConfig(false);
    cfg.timing.scale = 1;
    // The erase keeps the first run going while the two further requests are made, so both of them
    // meet a busy runner.
    cfg.timing.erasePageMs = 100;
    UsbRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    FailingFile file;
    QVERIFY(openPackage(m_dir, testpkg::image(100, 8), file,
                        [&](DFUStatus &st) { return getStatus(rig.proxy.get(), st); }));
    hiddfu_runner runner(hiddfu_runner::Usb);
    RunHarness h(&runner);

    runner.start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    QVERIFY(runner.isBusy());
    runner.start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    runner.start(hiddfu_runner::StorageErase, rig.proxy.get(), nullptr);
    // The refusals are there as soon as start returns, without any waiting. They come from the
    // runner itself and not from its thread, which is still occupied with the first run.
    QCOMPARE(h.codes, QList<WorkerError>({ WorkerError::CommFailed, WorkerError::CommFailed }));
    QCOMPARE(h.params[0].toString(), QStringLiteral("Busy"));
    QCOMPARE(h.params[1].toString(), QStringLiteral("Busy"));
    QVERIFY(runner.isBusy());
    // The two refusals have been counted as results. Without this reset the wait below would be
    // satisfied by them and return before the run is over.
    h.results = 0;
    QVERIFY(h.waitResult(30000));
    QCOMPARE(h.resultCode(), WorkerError::CommFailed); // the first "Busy"
    QCOMPARE(h.codes.last(), WorkerError::Done); // the run itself succeeded
    // Only the first request reached the device.
    QCOMPARE(rig.dev->model().eraseCount(), 1);
    QCOMPARE(rig.dev->model().storageEraseCount(), 0);
}

void TestUsbWorker::runnerAcceptsAfterFailure()
{
    SimDeviceConfig cfg = rigConfig(false);
    // Fails erase 0 alone, so the second run on the same device gets a working erase.
    cfg.faults.eraseErrorAt = 0;
    UsbRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    const QByteArray image = testpkg::image(150, 6);
    FailingFile file;
    QVERIFY(openPackage(m_dir, image, file,
                        [&](DFUStatus &st) { return getStatus(rig.proxy.get(), st); }));
    // Remembers where the image starts, so that the second run can be given the file just as the
    // first one found it.
    const qint64 start = file.pos();
    hiddfu_runner runner(hiddfu_runner::Usb);
    RunHarness h(&runner);
    runner.start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    QVERIFY(h.waitResult(30000));
    QCOMPARE(h.resultCode(), WorkerError::EraseFailed);
    QVERIFY(!runner.isBusy());

    // A second harness starts with empty lists. The first one still holds the failed result, and
    // that is the one its resultCode would go on returning.
    RunHarness again(&runner);
    QVERIFY(file.seek(start));
    runner.start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    QVERIFY(again.waitResult(30000));
    QCOMPARE(again.resultCode(), WorkerError::Done);
    QCOMPARE(rig.dev->model().memory(150), image);
}

void TestUsbWorker::abortWhileIdle()
{
    auto runner = std::make_unique<hiddfu_runner>(hiddfu_runner::Usb);
    // The thread runs from construction on and not from the first job, so an abort has a thread to
    // stop even when nothing was ever started.
    QVERIFY(runner->runnerThread()->isRunning());
    QElapsedTimer t;
    t.start();
    runner->abort();
    // There is no run to interrupt, so the stop must come well under the 1100 ms that an abort may
    // take in a wait.
    QVERIFY(t.elapsed() < 500);
    QVERIFY(runner->runnerThread()->isFinished());
    // Once stopped, the runner refuses work instead of queueing it to nobody.
    RunHarness h(runner.get());
    runner->start(hiddfu_runner::Flash, static_cast<HIDProxy *>(nullptr));
    QCOMPARE(h.codes, QList<WorkerError> { WorkerError::CommFailed });
    QVERIFY(!runner->isBusy());
    runner.reset();
}

void TestUsbWorker::statusReads_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<quint32>("space");
    QTest::addColumn<bool>("ok");
    // A length of -1 keeps the model's normal reply of 14 bytes, which is also the least the
    // reader accepts. The last row shows that a longer reply is fine.
    QTest::newRow("14 bytes, 64 KiB") << -1 << 65536u << true;
    QTest::newRow("13 bytes") << 13 << 65536u << false;
    QTest::newRow("20 bytes") << 20 << 4096u << true;
}

void TestUsbWorker::statusReads()
{
    QFETCH(int, length);
    QFETCH(quint32, space);
    QFETCH(bool, ok);
    SimDeviceConfig cfg = rigConfig(false);
    cfg.faults.statusLength = length;
    cfg.space = space;
    UsbRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    DFUStatus st;
    // A marker that differs from the board id the device reports. It shows that a good read
    // overwrites the field and that a failed read leaves the caller's value as it was.
    st.hardwareId = 77;
    QCOMPARE(getStatus(rig.proxy.get(), st), ok);
    if (ok) {
        // The device reports 0x08000000 + space; the reader reduces it.
        QCOMPARE(st.spaceAvailable, space);
        QCOMPARE(st.hardwareId, RigBoardId);
        QCOMPARE(int(st.errorCode), 0);
    } else {
        QCOMPARE(st.hardwareId, 77u);
    }
    QVERIFY(!getStatus(nullptr, st));
    // A proxy that exists but has been closed must give a plain false as well, just like a null
    // one.
    rig.proxy->close();
    QVERIFY(!getStatus(rig.proxy.get(), st));
}

void TestUsbWorker::fastMode_data()
{
    QTest::addColumn<bool>("bulk");
    QTest::addColumn<double>("pickupMs");
    QTest::addColumn<bool>("earlyPollFails");
    QTest::addColumn<bool>("fallsBack");
    QTest::addColumn<double>("eraseLagMs");
    QTest::newRow("hid") << false << -1.0 << false << false << 0.0;
    QTest::newRow("hid, slow to take a block") << false << 6.0 << false << false << 0.0;
    QTest::newRow("hid, early polls fail") << false << -1.0 << true << true << 0.0;
    // The status answers "not busy" for a while after the erase command, as
    // from a device that has not taken it yet.
    QTest::newRow("hid, late to start the erase") << false << -1.0 << false << false << 30.0;
    QTest::newRow("bulk") << true << -1.0 << false << false << 0.0;
    QTest::newRow("bulk, slow to take a block") << true << 6.0 << false << false << 0.0;
    QTest::newRow("bulk, early polls fail") << true << -1.0 << true << true << 0.0;
    QTest::newRow("bulk, late to start the erase") << true << -1.0 << false << false << 30.0;
}

void TestUsbWorker::fastMode()
{
    QFETCH(bool, bulk);
    QFETCH(double, pickupMs);
    QFETCH(bool, earlyPollFails);
    QFETCH(bool, fallsBack);
    QFETCH(double, eraseLagMs);

    // A device with a real device's timing: it takes each block from its
    // buffer a little after it arrives, then programs it.
    SimDeviceConfig cfg = rigConfig(bulk);
    cfg.timing.scale = 1;
    cfg.timing.eraseLagMs = eraseLagMs;
    if (pickupMs >= 0)
        cfg.timing.pickupMs = pickupMs;
    cfg.faults.statusFailsWhileBusy = earlyPollFails;
    // A device that cannot answer while busy only works with the standard
    // timing if it is never busy at a standard poll: a quick erase here.
    if (earlyPollFails)
        cfg.timing.erasePageMs = 2;
    UsbRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    const int size = 6000;
    const QByteArray image = testpkg::image(size, 77);
    FailingFile file;
    QVERIFY(openPackage(m_dir, image, file,
                        [&](DFUStatus &st) { return getStatus(rig.proxy.get(), st); }));

    hiddfu_runner runner(hiddfu_runner::Usb);
    runner.setFastMode(true);
    RunHarness h(&runner);
    runner.start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    QVERIFY(h.waitResult(120000));
    QCOMPARE(h.resultCode(), WorkerError::Done);
    QCOMPARE(h.percents(), expectedProgress(size, bulk ? 512 : 56));

    const BootloaderModel &model = rig.dev->model();
    QCOMPARE(model.memory(size), image);
    QVERIFY(model.firstBlockWrittenLast());
    QCOMPARE(model.programmedOffsets(), expectedOffsets(size, bulk ? 512 : 56));
    // Never a block or a command while the device was busy or had not yet
    // taken the last block.
    QCOMPARE(model.busyViolationCount(), 0);
    const QStringList off = h.logLines().filter(QStringLiteral("Fast mode off for this device"));
    if (fallsBack)
        QCOMPARE(
            off,
            QStringList({ QStringLiteral("Fast mode off for this device: a status read failed") }));
    else
        QVERIFY2(off.isEmpty(), qPrintable(off.join(QLatin1Char('\n'))));
}

void TestUsbWorker::fastModeAborts()
{
    // Fast polls over HID are all shorter than a timer tick: the abort
    // request must still be seen within a poll, not at the end of the run.
    SimDeviceConfig cfg = rigConfig(false);
    cfg.timing.scale = 1;
    cfg.timing.hidBlockMs = 0.1;
    cfg.timing.pickupMs = 0.05;
    UsbRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    FailingFile file;
    QVERIFY(openPackage(m_dir, testpkg::image(48 * 1024, 5), file,
                        [&](DFUStatus &st) { return getStatus(rig.proxy.get(), st); }));
    const BootloaderModel &model = rig.dev->model();

    auto runner = std::make_unique<hiddfu_runner>(hiddfu_runner::Usb);
    runner->setFastMode(true);
    RunHarness h(runner.get());
    runner->start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    QTRY_VERIFY_WITH_TIMEOUT(model.blockCount() >= 40, 20000);
    QElapsedTimer t;
    t.start();
    runner->abort();
    QVERIFY2(t.elapsed() < 1500, "abort blocks for at most 1100 ms");
    QVERIFY(h.waitIdle(5000));
    const int messages = model.log().count();
    QTest::qWait(300);
    QCOMPARE(model.log().count(), messages);
    QVERIFY(!h.percents().contains(100));
    QVERIFY(!model.firstBlockWrittenLast());
    QVERIFY(!model.launched());
    QVERIFY(!runner->runnerThread()->isRunning());
    // Stopped between blocks long before the end of the image.
    QVERIFY2(model.blockCount() < 48 * 1024 / 56 / 2,
             qPrintable(QString::number(model.blockCount())));
    QCOMPARE(model.busyViolationCount(), 0);
}

void TestUsbWorker::abortReturnsOnceStopped_data()
{
    QTest::addColumn<bool>("bulk");
    QTest::addColumn<bool>("atStart"); // else once a few blocks are in
    QTest::newRow("hid, mid-write") << false << false;
    QTest::newRow("bulk, mid-write") << true << false;
    // Asked before the worker has even taken the operation: the request
    // must not be lost to the operation's own start.
    QTest::newRow("hid, at start") << false << true;
    QTest::newRow("bulk, at start") << true << true;
}

void TestUsbWorker::abortReturnsOnceStopped()
{
    // A worker writing blocks stops before its next one; abort() comes back
    // then, not after a fixed wait, with the thread ended.
    QFETCH(bool, bulk);
    QFETCH(bool, atStart);
    SimDeviceConfig cfg = rigConfig(bulk);
    cfg.timing.scale = 1;
    cfg.timing.hidBlockMs = 20;
    cfg.timing.bulkBlockMs = 50;
    UsbRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    FailingFile file;
    const int size = 8000; // 143 HID blocks, 16 bulk blocks: seconds of writing
    QVERIFY(openPackage(m_dir, testpkg::image(size, 9), file,
                        [&](DFUStatus &st) { return getStatus(rig.proxy.get(), st); }));
    const BootloaderModel &model = rig.dev->model();

    auto runner = std::make_unique<hiddfu_runner>(hiddfu_runner::Usb);
    RunHarness h(runner.get());
    runner->start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    if (!atStart)
        QTRY_VERIFY_WITH_TIMEOUT(model.blockCount() >= 3, 10000);
    QElapsedTimer t;
    t.start();
    runner->abort();
    const qint64 ms = t.elapsed();
    // A block takes 20 or 50 ms; the fixed wait was a second.
    QVERIFY2(ms < 300 * yrtest::slowFactor(), qPrintable(QString::number(ms)));
    QVERIFY(runner->runnerThread()->isFinished());
    const int messages = model.log().count();
    const int blocks = model.blockCount();
    QTest::qWait(200);
    QCOMPARE(model.log().count(), messages);
    QVERIFY2(blocks < size / (bulk ? 512 : 56), qPrintable(QString::number(blocks)));
    if (atStart)
        QCOMPARE(blocks, 0);
    QVERIFY(!model.firstBlockWrittenLast());
    QVERIFY(!model.launched());
    QVERIFY(!h.percents().contains(100));
    // Stopped for good: nothing more starts on it.
    runner->start(hiddfu_runner::Flash, rig.proxy.get(), &file);
    QVERIFY(!runner->isBusy());
    QCOMPARE(h.codes.last(), WorkerError::CommFailed);
    runner.reset();
}

// Sets up a core application without a GUI, so the tests need no display. The moc output is
// included below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestUsbWorker)
#include "tst_usbworker.moc"
