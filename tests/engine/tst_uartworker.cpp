// The UART worker on its real thread through the real runner, over
// QSerialPort on a simulated adapter with the simulated bootloader behind it:
// flashing, the writeOffset checks, every failure it reports, aborts in the
// waits, the EEPROM erase, and the channel's return to the main thread
// before any result reaches the panel.
#include <QtTest>

#include <memory>

#include "../support/simboard.h"
#include "../support/testpackage.h"
#include "dfu/engine/dfuprotocol.h"
#include "dfu/engine/packagecheck.h"
#include "runharness.h"
#include "serial/uartcommunicator.h"
#include "sim/simtestbed.h"
#include "support/devicepreload.h"

// Runs flashes and storage erases against a simulated serial device and compares both the reports
// and what the device received. UartRig brings up the bus and an open channel, openPackage()
// leaves a checked package file at the start of its image, and the runner takes the channel to its
// worker thread while RunHarness collects the reports. Rig and file must outlive the run, so tests
// create them before the runner. After the result the channel must be back on the main thread, and
// the device model is inspected. The status tests skip the runner and query the device directly.
Q_DECLARE_METATYPE(SimFaults)

namespace {

// Goes into both the simulated device and the package, since the package check compares the two.
// The config string gets it in hex without leading zeros, as 0xbeef01.
constexpr quint32 BoardId = 0x00BEEF01;
constexpr quint8 Address = 5;

// A time scale of 0 makes the device instant. Tests that depend on its delays must set the scale
// to 1 as well as the delay itself.
SimDeviceConfig uartConfig()
{
    return yrtest::simBoard(
        QStringLiteral("serial:name=IO-8 DFU,address=%1,hardwareId=0x%2,space=32768,timing.scale=0")
            .arg(Address)
            .arg(BoardId, 0, 16));
}

// The testbed first, so that it goes last; the channel has no parent, as the
// runner moves it between threads.
struct UartRig
{
    SimTestbed bed;
    // Null until up() has run. The rig does not delete it.
    SimSerialBus *bus = nullptr;
    std::unique_ptr<UARTCommunicator> channel;
    QString error;

    // Starts the testbed and opens the channel to its port; on false, error holds the reason. The
    // bus must be added before the start, and the target address comes from the same config as the
    // device, so that the two match unless a fault makes the device reply from another address.
    bool up(const SimDeviceConfig &cfg, int baud = 115200)
    {
        bus = bed.addSerialBus({ cfg });
        if (!bed.start(&error))
            return false;
        channel = std::make_unique<UARTCommunicator>();
        QVariantHash line;
        line.insert(QStringLiteral("RS485/Baud"), baud);
        if (!channel->open(bus->portInfo().port, line)) {
            error = QStringLiteral("cannot open ") + bus->node();
            return false;
        }
        channel->setBaud(baud);
        channel->setTarget(cfg.address);
        return true;
    }
    // Index 0 is the one device that up() puts on the bus, so this is valid only after up().
    BootloaderModel &model() { return bus->model(0); }

    // The body runs before the members are destroyed, so the port is closed while the simulated
    // bus still exists. The channel is empty if the testbed did not start. In tests with a closed
    // channel, this is the second close().
    ~UartRig()
    {
        if (channel)
            channel->close();
        channel.reset();
    }
};

int countCommands(BootloaderModel &model, quint8 code)
{
    int n = 0;
    for (const SimMessage &m : model.writes())
        if (m.kind == SimMessage::Command && m.command == code)
            ++n;
    return n;
}

// Compares thread affinity, not the calling thread: it tells where the object lives now, which is
// what the runner changes.
bool onMainThread(QObject *o)
{
    return o->thread() == QCoreApplication::instance()->thread();
}

} // namespace

class TestUartWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void flash_data();
    void flash();
    void failures_data();
    void failures();
    void fileReadErrors_data();
    void fileReadErrors();
    void imageOver4GiB();
    void abortInWait_data();
    void abortInWait();
    void eepromErase_data();
    void eepromErase();
    void statusReads_data();
    void statusReads();
    void fastMode_data();
    void fastMode();

private:
    bool openPackage(UartRig &rig, const QByteArray &image, FailingFile &file, bool askDevice);
    QTemporaryDir m_dir;
    // Numbers the package files, so that no two tests or rows share one in the common directory.
    int m_files = 0;
};

void TestUartWorker::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    QVERIFY(m_dir.isValid());
}

// Writes a package for BoardId, opens it again for reading and runs the package check on it. On
// success the file stays open with its position at the first image byte; the tests that place a
// read error or enlarge the file count from there.
bool TestUartWorker::openPackage(UartRig &rig, const QByteArray &image, FailingFile &file,
                                 bool askDevice)
{
    file.setFileName(m_dir.filePath(QStringLiteral("fw%1.dfu").arg(++m_files)));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(testpkg::build(BoardId, "uart test", image));
    file.close();
    // Unbuffered, so that QIODevice does not read ahead and a read error set for one offset is not
    // met by the read of an earlier block.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    // Tests with scripted status faults keep the check off the device, so
    // that it does not use up a fault meant for the run.
    const auto check = dfu::check_package(file, [&](DFUStatus &st) {
        if (askDevice)
            return getUStatus(rig.channel.get(), st);
        st.hardwareId = BoardId;
        return true;
    });
    return check.result == dfu::PackageResult::Ok;
}

// Data goes in blocks of 248 bytes, with the first block of the image held back to the end.
// Progress is the rounded share of bytes written. For 1000 bytes the body blocks bring it to 248,
// 496, 744 and 752 bytes, or 25, 50, 74 and 75 percent, and the held-back block to 100.
void TestUartWorker::flash_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("slow");
    QTest::newRow("248") << 248 << QList<int> { 0, 100 } << 115200 << false;
    // One byte past a block gives a body block of a single byte: 1 of 249 rounds to 0, hence the
    // second 0.
    QTest::newRow("249") << 249 << QList<int> { 0, 0, 100 } << 115200 << false;
    QTest::newRow("1000") << 1000 << QList<int> { 0, 25, 50, 74, 75, 100 } << 115200 << false;
    QTest::newRow("1000, busy bits seen")
        << 1000 << QList<int> { 0, 25, 50, 74, 75, 100 } << 115200 << true;
    QTest::newRow("1000 at 9600") << 1000 << QList<int> { 0, 25, 50, 74, 75, 100 } << 9600 << false;
    QTest::newRow("16 KiB") << 16384 << expectedProgress(16384, 248) << 115200 << false;
}

void TestUartWorker::flash()
{
    QFETCH(int, size);
    QFETCH(QList<int>, progress);
    QFETCH(int, baud);
    QFETCH(bool, slow);
    SimDeviceConfig cfg = uartConfig();
    // The 32 pages take about 960 ms to erase and each block 120 ms, so the worker has to poll a
    // busy device in both waits.
    if (slow) {
        cfg.timing.scale = 1;
        cfg.timing.erasePageMs = 30; // 32 pages: the erase outlasts the first polls
        cfg.timing.uartBlockMs = 120;
    }
    UartRig rig;
    QVERIFY2(rig.up(cfg, baud), qPrintable(rig.error));
    const QByteArray image = testpkg::image(size, quint32(size) + 1);
    FailingFile file;
    QVERIFY(openPackage(rig, image, file, true));

    hiddfu_runner runner(hiddfu_runner::Uart);
    RunHarness h(&runner, rig.channel.get());
    runner.start(hiddfu_runner::Flash, rig.channel.get(), &file);
    QVERIFY(h.waitResult(120000));
    QCOMPARE(h.resultCode(), WorkerError::Done);
    QCOMPARE(h.results, 1);
    QVERIFY(!h.channelAwayAtResult);
    QVERIFY(onMainThread(rig.channel.get()));
    QCOMPARE(h.percents(), progress);
    QVERIFY(h.dots() >= (slow ? 2 : 1));
    QCOMPARE(h.logLines(),
             QStringList({ QStringLiteral("Erasing..."), QStringLiteral("flashing") }));

    BootloaderModel &model = rig.model();
    QCOMPARE(model.memory(size), image);
    // With the first block last, a run that breaks off earlier leaves the start of the image
    // unwritten.
    QVERIFY(model.firstBlockWrittenLast());
    QCOMPARE(model.programmedOffsets(), expectedOffsets(size, 248));
    QCOMPARE(model.eraseCount(), 1);
    QList<quint32> addresses;
    QList<int> lengths;
    for (const SimMessage &m : model.writes()) {
        if (m.kind == SimMessage::Command && m.command == BootloaderModel::SetAddress)
            addresses << m.param;
        if (m.kind == SimMessage::Data)
            lengths << m.length;
        if (m.kind == SimMessage::Command && m.command == BootloaderModel::Erase)
            QVERIFY2(!m.hasParam, "the UART erase carries no length");
    }
    // The address is set once for the whole body and once for the held-back block; between body
    // blocks the device moves on by itself. An image of up to 248 bytes has no body and needs only
    // address 0.
    QCOMPARE(addresses, size > 248 ? QList<quint32>({ 248u, 0u }) : QList<quint32>({ 0u }));
    QList<int> expectedLengths;
    // For 1000 bytes this gives 248, 248, 248, 8 and then 248 for the held-back block.
    for (int off = 248; off < size; off += 248)
        expectedLengths << qMin(248, size - off);
    expectedLengths << qMin(248, size);
    QCOMPARE(lengths, expectedLengths);
    // Every SetAddress is followed at once by a status query.
    const QList<SimMessage> log = model.log();
    // The log is read with value() for the next entry, so that a SetAddress at the very end stays
    // within range.
    for (int i = 0; i < log.size(); ++i)
        if (log[i].kind == SimMessage::Command && log[i].command == BootloaderModel::SetAddress)
            QCOMPARE(log.value(i + 1).kind, SimMessage::StatusQuery);

    // The channel works from the main thread again.
    DFUStatus st;
    QVERIFY(getUStatus(rig.channel.get(), st));
    QCOMPARE(st.hardwareId, BoardId);
}

// Each row causes one failure, by a fault or by a closed channel, and names the code, the text and
// how many data blocks got through before it. The shared f is reset before a new kind of fault, so
// that faults do not pile up.
void TestUartWorker::failures_data()
{
    QTest::addColumn<SimFaults>("faults");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<WorkerError>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("blocks"); // data blocks the device got; -1 = any

    // Status queries of a 1000-byte run with instant timing: 0 erase wait,
    // 1 after SetAddress 248, 2..5 write waits, 6 after SetAddress 0, 7 the
    // last write wait.
    SimFaults f;
    QTest::newRow("erase send") << f << true << WorkerError::CommFailed << QStringLiteral("erase")
                                << 0;
    f.statusFailAt = 0;
    QTest::newRow("status in erase wait")
        << f << false << WorkerError::CommFailed << QStringLiteral("get status") << 0;
    f = SimFaults();
    // The status reply arrives intact here and carries a device error, so the code is EraseFailed
    // rather than CommFailed.
    f.eraseErrorAt = 0;
    f.eraseErrorCode = 1;
    QTest::newRow("device error in erase")
        << f << false << WorkerError::EraseFailed << QString() << 0;
    f = SimFaults();
    f.statusFailAt = 1;
    QTest::newRow("status after SetAddress 248")
        << f << false << WorkerError::CommFailed << QStringLiteral("get status / set address") << 0;
    f = SimFaults();
    // The reply is well formed but its offset is 4 away from the 248 just set. The run must stop
    // before any data is sent, with the same text as for a failed read.
    f.writeOffsetSkew = 4;
    QTest::newRow("writeOffset mismatch after SetAddress 248")
        << f << false << WorkerError::CommFailed << QStringLiteral("get status / set address") << 0;
    f = SimFaults();
    f.statusFailAt = 2;
    QTest::newRow("status in write wait")
        << f << false << WorkerError::CommFailed << QStringLiteral("get status") << 1;
    f = SimFaults();
    // Blocks count from 0, so this is the second one. Only the first is complete by then, 248 of
    // 1000 bytes, hence "flashing at 25" although the device got two blocks.
    f.blockErrorAt = 1;
    f.blockErrorCode = 7;
    QTest::newRow("device error in second block")
        << f << false << WorkerError::WriteFailed
        << QStringLiteral("flashing at 25. internal error crc error") << 2;
    f = SimFaults();
    f.statusFailAt = 6;
    QTest::newRow("status after SetAddress 0")
        << f << false << WorkerError::CommFailed << QStringLiteral("get status / set address") << 4;
    f = SimFaults();
    // Block 4 is the held-back one, sent after the four body blocks. These make 752 of 1000 bytes,
    // hence 75 in the text.
    f.blockErrorAt = 4;
    f.blockErrorCode = 8;
    QTest::newRow("device error in held-back block")
        << f << false << WorkerError::WriteFailed
        << QStringLiteral("flashing at 75. internal error overrun") << 5;
    f = SimFaults();
    f.statusFailAt = 7;
    QTest::newRow("status in last write wait")
        << f << false << WorkerError::CommFailed << QStringLiteral("get status") << 5;
    f = SimFaults();
    // The channel addresses device 5, so a reply marked 9 must not count as an answer. The very
    // first status read, in the erase wait, already fails.
    f.replyFromAddress = 9;
    QTest::newRow("reply from another address")
        << f << false << WorkerError::CommFailed << QStringLiteral("get status") << 0;
    f = SimFaults();
    // The fault value is one less than the reply length in the row name: 13 gives 14 bytes and 15
    // gives 16. Only 15 bytes are accepted, so both a short and a long reply must fail.
    f.statusLength = 13;
    QTest::newRow("status reply of 14 bytes")
        << f << false << WorkerError::CommFailed << QStringLiteral("get status") << 0;
    f.statusLength = 15;
    QTest::newRow("status reply of 16 bytes")
        << f << false << WorkerError::CommFailed << QStringLiteral("get status") << 0;
    f = SimFaults();
    f.disappearAfterBlocks = 2;
    QTest::newRow("device gone after two blocks")
        << f << false << WorkerError::CommFailed << QStringLiteral("get status") << -1;
}

void TestUartWorker::failures()
{
    QFETCH(SimFaults, faults);
    QFETCH(bool, closed);
    QFETCH(WorkerError, code);
    QFETCH(QString, text);
    QFETCH(int, blocks);
    SimDeviceConfig cfg = uartConfig();
    cfg.faults = faults;
    UartRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    FailingFile file;
    // The check must not ask the device here: its query would become number 0 and shift each
    // statusFailAt index by one.
    QVERIFY(openPackage(rig, testpkg::image(1000, 21), file, false));
    if (closed)
        rig.channel->close();

    hiddfu_runner runner(hiddfu_runner::Uart);
    RunHarness h(&runner, rig.channel.get());
    runner.start(hiddfu_runner::Flash, rig.channel.get(), &file);
    QVERIFY(h.waitResult(60000));
    QCOMPARE(h.resultCode(), code);
    QCOMPARE(h.resultText(), text);
    QCOMPARE(h.results, 1);
    QVERIFY2(!h.channelAwayAtResult, "the channel must be home before the result is handled");
    QVERIFY(onMainThread(rig.channel.get()));
    // A failed run must not show 100 percent, even when only the last wait went wrong.
    QVERIFY(!h.percents().contains(100));
    if (blocks >= 0)
        QCOMPARE(rig.model().blockCount(), blocks);
    // With the port closed not even the erase command may reach the bus.
    if (closed)
        QVERIFY(rig.bus->allWritten().isEmpty());
}

// Offsets are within the 1000-byte image: 248 starts the body, 992 is its last block of 8 bytes,
// and 0 is the block written last.
void TestUartWorker::fileReadErrors_data()
{
    QTest::addColumn<int>("failOffset");
    QTest::newRow("first body block") << 248;
    QTest::newRow("last body block") << 992;
    QTest::newRow("held-back block") << 0;
}

void TestUartWorker::fileReadErrors()
{
    QFETCH(int, failOffset);
    UartRig rig;
    QVERIFY2(rig.up(uartConfig()), qPrintable(rig.error));
    FailingFile file;
    QVERIFY(openPackage(rig, testpkg::image(1000, 22), file, true));
    // The position is past the package's header, so adding it turns the image offset into a file
    // offset.
    file.failAt = file.pos() + failOffset;
    hiddfu_runner runner(hiddfu_runner::Uart);
    RunHarness h(&runner, rig.channel.get());
    runner.start(hiddfu_runner::Flash, rig.channel.get(), &file);
    QVERIFY(h.waitResult(60000));
    QCOMPARE(h.resultCode(), WorkerError::FileReadFailed);
    QCOMPARE(h.resultText(), QStringLiteral("simulated read failure"));
    QVERIFY(!h.channelAwayAtResult);
    QVERIFY(onMainThread(rig.channel.get()));
    // Wherever the read fails, the device must not look as if the closing first block had been
    // written.
    QVERIFY(!rig.model().firstBlockWrittenLast());
}

void TestUartWorker::imageOver4GiB()
{
    // Cut to 32 bits, an image of 4 GiB + 100 bytes would be a 100-byte one:
    // the device would be erased and get one block, and the run succeed.
    UartRig rig;
    QVERIFY2(rig.up(uartConfig()), qPrintable(rig.error));
    FailingFile file;
    // Built small and checked without the device: the check sees a valid package, and the bus
    // stays silent, which the last line of this test relies on.
    QVERIFY(openPackage(rig, testpkg::image(100, 23), file, false));
    // Enlarged only after the check, which would otherwise meet the huge file. Counted from the
    // image start, exactly 4 GiB + 100 bytes are left to read. The qint64 matters, as shifting an
    // int by 32 is undefined.
    QVERIFY(QFile::resize(file.fileName(), file.pos() + (qint64(1) << 32) + 100));
    hiddfu_runner runner(hiddfu_runner::Uart);
    RunHarness h(&runner, rig.channel.get());
    runner.start(hiddfu_runner::Flash, rig.channel.get(), &file);
    QVERIFY(h.waitResult(60000));
    QCOMPARE(h.resultCode(), WorkerError::FileReadFailed);
    QCOMPARE(h.resultText(), QStringLiteral("firmware image is too large"));
    QVERIFY(onMainThread(rig.channel.get()));
    QVERIFY(rig.bus->allWritten().isEmpty());
}

void TestUartWorker::abortInWait_data()
{
    QTest::addColumn<hiddfu_runner::Operation>("op");
    QTest::addColumn<bool>("inErase");
    QTest::newRow("flash: erase wait") << hiddfu_runner::Flash << true;
    QTest::newRow("flash: write wait") << hiddfu_runner::Flash << false;
    QTest::newRow("eeprom: erase wait") << hiddfu_runner::StorageErase << true;
}

// Makes one wait practically endless, aborts in it and expects the run to end within seconds with
// the channel back home.
void TestUartWorker::abortInWait()
{
    QFETCH(hiddfu_runner::Operation, op);
    QFETCH(bool, inErase);
    SimDeviceConfig cfg = uartConfig();
    cfg.timing.scale = 1;
    // 1e9 ms is over eleven days. For the write wait the erase takes no time instead, so that the
    // run gets as far as the first block, which then never finishes.
    cfg.timing.erasePageMs = inErase ? 1e9 : 0;
    cfg.timing.storageEraseMs = 1e9;
    cfg.timing.uartBlockMs = 1e9;
    UartRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    FailingFile file;
    QVERIFY(openPackage(rig, testpkg::image(600, 23), file, true));
    BootloaderModel &model = rig.model();

    auto runner = std::make_unique<hiddfu_runner>(hiddfu_runner::Uart);
    RunHarness h(runner.get(), rig.channel.get());
    runner->start(op, rig.channel.get(), op == hiddfu_runner::Flash ? &file : nullptr);
    // Stuck: the erase or the first block never completes; let it poll a while.
    QTRY_VERIFY_WITH_TIMEOUT(inErase ? h.dots() >= 3 : model.blockCount() == 1, 15000);
    // Lets some more polls pass, so that the abort falls into the wait and not into the sending
    // before it.
    QTest::qWait(300);
    runner->abort();
    QVERIFY(h.waitIdle(5000));
    // An abort has no code of its own: it ends the wait like a failed status read, and the reports
    // do not tell the two apart.
    QCOMPARE(h.resultCode(), WorkerError::CommFailed);
    QCOMPARE(h.resultText(), QStringLiteral("get status"));
    QVERIFY(!h.channelAwayAtResult);
    QVERIFY(onMainThread(rig.channel.get()));
    // The runner goes while channel, file and bus still exist, with the device still busy.
    runner.reset();
}

void TestUartWorker::eepromErase_data()
{
    QTest::addColumn<SimFaults>("faults");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<WorkerError>("code");
    QTest::addColumn<QString>("text");
    SimFaults f;
    QTest::newRow("success") << f << false << WorkerError::Done << QString();
    QTest::newRow("send") << f << true << WorkerError::CommFailed << QStringLiteral("eeprom_erase");
    // Query 0 finds the 800 ms erase still running, so a second query follows, and that one fails.
    // No package check runs in this test to use up a query.
    f.statusFailAt = 1;
    QTest::newRow("status") << f << false << WorkerError::CommFailed
                            << QStringLiteral("get status");
    f = SimFaults();
    f.eraseErrorAt = 0;
    f.eraseErrorCode = 3;
    QTest::newRow("device error") << f << false << WorkerError::EraseFailed << QString();
}

void TestUartWorker::eepromErase()
{
    QFETCH(SimFaults, faults);
    QFETCH(bool, closed);
    QFETCH(WorkerError, code);
    QFETCH(QString, text);
    SimDeviceConfig cfg = uartConfig();
    cfg.faults = faults;
    cfg.timing.scale = 1;
    cfg.timing.storageEraseMs = 800; // still running after the 500 ms pause
    UartRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    if (closed)
        rig.channel->close();
    hiddfu_runner runner(hiddfu_runner::Uart);
    RunHarness h(&runner, rig.channel.get());
    bool homeAtFinish = false;
    // The runner's busy flag drops when the worker's finished() arrives; on
    // success that comes before the result code.
    runner.start(hiddfu_runner::StorageErase, rig.channel.get(), nullptr);
    QVERIFY(h.waitResult(30000));
    // The harness looked at the channel when the result was handled; this looks again once the
    // wait is over.
    homeAtFinish = onMainThread(rig.channel.get());
    QCOMPARE(h.resultCode(), code);
    QCOMPARE(h.resultText(), text);
    QCOMPARE(h.results, 1);
    QVERIFY(!h.channelAwayAtResult);
    QVERIFY(homeAtFinish);
    if (!closed) {
        QCOMPARE(h.logLines(), QStringList { QStringLiteral("Erasing eeprom...") });
        QCOMPARE(countCommands(rig.model(), BootloaderModel::EraseStorage), 1);
    }
    if (code == WorkerError::Done) {
        QVERIFY(h.dots() >= 2);
        QCOMPARE(h.codes.last(), WorkerError::Done);
    }
    // Erasing the storage must leave the firmware alone, so the device must count no firmware
    // erase.
    QCOMPARE(rig.model().eraseCount(), 0);
}

void TestUartWorker::statusReads_data()
{
    QTest::addColumn<SimFaults>("faults");
    QTest::addColumn<bool>("ok");
    SimFaults f;
    QTest::newRow("15 bytes") << f << true;
    f.statusLength = 13;
    QTest::newRow("14 bytes") << f << false;
    f.statusLength = 15;
    QTest::newRow("16 bytes") << f << false;
    f = SimFaults();
    f.replyFromAddress = 6;
    QTest::newRow("other address") << f << false;
}

// Calls the status read directly on the main thread, without a runner, to test the reply check by
// itself.
void TestUartWorker::statusReads()
{
    QFETCH(SimFaults, faults);
    QFETCH(bool, ok);
    SimDeviceConfig cfg = uartConfig();
    cfg.faults = faults;
    cfg.space = 0x08001000; // never reduced over UART
    UartRig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.error));
    DFUStatus st;
    // A marker value: a failed read must leave the caller's structure as it was, so 99 has to
    // survive.
    st.hardwareId = 99;
    QCOMPARE(getUStatus(rig.channel.get(), st), ok);
    if (ok) {
        QCOMPARE(st.spaceAvailable, 0x08001000u);
        QCOMPARE(st.hardwareId, BoardId);
    } else {
        QCOMPARE(st.hardwareId, 99u);
    }
    // The reply, good or bad, has been taken from the queue.
    QVERIFY(!rig.channel->pending());
    // A null channel counts as a failed read. The worker relies on such an answer when a run is
    // started without a channel.
    QVERIFY(!getUStatus(nullptr, st));
}

void TestUartWorker::fastMode_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<double>("pickupMs");
    QTest::addColumn<bool>("earlyPollFails");
    QTest::addColumn<double>("eraseLagMs");
    QTest::newRow("115200") << 115200 << -1.0 << false << 0.0;
    QTest::newRow("921600") << 921600 << -1.0 << false << 0.0;
    QTest::newRow("115200, slow to take a block") << 115200 << 8.0 << false << 0.0;
    QTest::newRow("115200, early polls fail") << 115200 << -1.0 << true << 0.0;
    // Still "not busy" past the pause after the erase command, as from a
    // device that has not taken the command yet, but acting on it before
    // the standard timing's first status read.
    QTest::newRow("115200, late to start the erase") << 115200 << -1.0 << false << 550.0;
}

void TestUartWorker::fastMode()
{
    QFETCH(int, baud);
    QFETCH(double, pickupMs);
    QFETCH(bool, earlyPollFails);
    QFETCH(double, eraseLagMs);
    // A device with a real device's timing and the wire time of every byte.
    SimDeviceConfig cfg = uartConfig();
    cfg.timing.scale = 1;
    cfg.timing.eraseLagMs = eraseLagMs;
    if (pickupMs >= 0)
        cfg.timing.pickupMs = pickupMs;
    cfg.faults.statusFailsWhileBusy = earlyPollFails;
    // A device that cannot answer while busy only works with the standard
    // timing if it is never busy at a standard poll: a quick erase here.
    // And a block write long enough that the first fast poll, one wire time
    // after the block, always finds it busy however late the worker runs,
    // yet short enough to end well before a standard poll.
    if (earlyPollFails) {
        cfg.timing.erasePageMs = 2;
        cfg.timing.uartBlockMs = 12;
    }
    UartRig rig;
    QVERIFY2(rig.up(cfg, baud), qPrintable(rig.error));
    const int size = 5000;
    const QByteArray image = testpkg::image(size, 91);
    FailingFile file;
    QVERIFY(openPackage(rig, image, file, true));

    hiddfu_runner runner(hiddfu_runner::Uart);
    runner.setFastMode(true);
    RunHarness h(&runner, rig.channel.get());
    runner.start(hiddfu_runner::Flash, rig.channel.get(), &file);
    QVERIFY(h.waitResult(120000));
    QCOMPARE(h.resultCode(), WorkerError::Done);
    QVERIFY(onMainThread(rig.channel.get()));
    QCOMPARE(h.percents(), expectedProgress(size, 248));

    BootloaderModel &model = rig.model();
    QCOMPARE(model.memory(size), image);
    QVERIFY(model.firstBlockWrittenLast());
    QCOMPARE(model.programmedOffsets(), expectedOffsets(size, 248));
    QCOMPARE(model.busyViolationCount(), 0);
    const QStringList off = h.logLines().filter(QStringLiteral("Fast mode off for this device"));
    if (earlyPollFails)
        QCOMPARE(
            off,
            QStringList({ QStringLiteral("Fast mode off for this device: a status read failed") }));
    else
        QVERIFY2(off.isEmpty(), qPrintable(off.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestUartWorker)
#include "tst_uartworker.moc"
