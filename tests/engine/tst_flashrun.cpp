// The flashing routine over an in-memory link, with no transport and no
// preload: every path's sequence and progress, each failure at each step with
// its code and text, aborts in the waits and between blocks, the bulk path
// declining, and the storage erase. The waits do not sleep here; the sleeps
// the routine asks for are recorded instead.
#include <QtTest>

#include <QTemporaryDir>
#include <functional>

#include "dfu/engine/flashrun.h"
#include "fakelink.h"
#include "runharness.h"

namespace {

// Drives the flashing routine against a fake device over three transport paths and compares the
// offsets, memory, status reads, sleeps, progress and logs it leaves with computed expectations. A
// test slot builds a Run for its path, sets faults, timing or abort conditions on that Run and its
// fake link, then calls flash() or eraseStorage() and inspects what was recorded. The hooks tie
// the routine to a virtual clock that moves only when the routine sleeps, so timeouts of minutes
// are measured without waiting. Fields have to be set before the call, because the profile and the
// hooks are built from them at that moment.
enum class Path { Hid, Bulk, Uart };

FlashProfile profileOf(Path path)
{
    switch (path) {
    case Path::Hid:
        return FlashProfile::hidReports();
    case Path::Bulk:
        return FlashProfile::usbBulk();
    case Path::Uart:
        return FlashProfile::uart();
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can still
    // point out a path added without a case.
    return FlashProfile();
}

// The same value sizes the fake link and the expected offsets and progress, so the expectations
// follow the constants if these change.
int blockOf(Path path)
{
    return path == Path::Hid ? dfu::HidBlockSize
        : path == Path::Bulk ? dfu::BulkBlockSize
                             : dfu::UartBlockSize;
}

// Builds a repeatable pattern, 3, 10, 17 and so on, cut to a byte: index 37 gives 262 & 255 = 6.
// As 7 is odd, the pattern repeats only after 256 bytes. Bytes a multiple of 256 apart are equal,
// so the order of blocks is checked through the recorded offsets and not through the content
// alone.
QByteArray imageOf(int n)
{
    QByteArray image(n, '\0');
    for (int i = 0; i < n; ++i)
        image[i] = char((i * 7 + 3) & 0xff);
    return image;
}

// Everything one run reported, and the link it ran over.
struct Run
{
    explicit Run(Path p)
        : path(p)
        , link(QStringLiteral("fake"), blockOf(p))
    { }

    // With no file given, writes the image to a temporary file behind 12 filler bytes and flashes
    // that. A caller's own file must already be open for reading and have the same 12-byte prefix,
    // since the image offset passed on is the same for both.
    RunEnd flash(const QByteArray &image, QFile *file = nullptr)
    {
        // Declared outside the if so that it stays open until flash() returns; f may point to it.
        QFile own(dir.filePath(QStringLiteral("image.bin")));
        QFile *f = file ? file : &own;
        if (!file) {
            own.open(QIODevice::WriteOnly);
            own.write(QByteArray(Prefix, 'P') + image);
            // Closing flushes the written bytes, and reopening read-only puts the position back at
            // the start.
            own.close();
            own.open(QIODevice::ReadOnly);
        }
        // The size passed is that of the image alone, without the prefix, so a stray filler byte
        // in the device memory would show up as a mismatch.
        return FlashRun(link, profile(), hooks()).flash(f, Prefix, uint32_t(image.size()));
    }
    RunEnd eraseStorage() { return FlashRun(link, profile(), hooks()).eraseStorage(); }

    // Reads the fast flag at the time of the call, so a test sets it before flash(); hooks() reads
    // the same flag, which keeps profile and clock in the same mode.
    FlashProfile profile() const
    {
        FlashProfile p = profileOf(path);
        p.fast = fast;
        return p;
    }

    // The lambdas capture this, so the Run has to stay in place and alive while the routine uses
    // them. They append to the lists, which therefore hold the events of the run in the order they
    // were reported.
    FlashRun::Hooks hooks()
    {
        FlashRun::Hooks h;
        h.progress = [this](int v) { progress << v; };
        h.log = [this](const QString &line) { logs << line; };
        // Read afresh at each query, so a flag raised in the middle of a run is seen the next time
        // the routine asks.
        h.abortRequested = [this] { return abortFlag; };
        h.now = [this] { return clock; };
        h.sleep = [this](int ms) {
            sleeps << ms;
            clock += ms;
            // The condition is evaluated after the clock has moved, as if the abort arrived during
            // the sleep. The flag is latched: nothing clears it when the condition stops holding.
            if (abortWhenSleeping && abortWhenSleeping())
                abortFlag = true;
        };
        if (fast) {
            // Fast mode sleeps and counts in microseconds; the same virtual
            // time, ms as the whole part.
            h.now = [this] { return clockUs / 1000; };
            h.nowMicros = [this] { return clockUs; };
            h.sleep = [this](int ms) {
                // Recorded in both lists, whereas sleepMicros fills microSleeps only. A test can
                // thus tell from sleeps which waits went through the millisecond hook.
                sleeps << ms;
                microSleeps << qint64(ms) * 1000;
                clockUs += qint64(ms) * 1000;
            };
            h.sleepMicros = [this](qint64 us) {
                microSleeps << us;
                clockUs += us;
                if (abortWhenSleeping && abortWhenSleeping())
                    abortFlag = true;
            };
        }
        return h;
    }

    // Drops the -1 entries, which are the dots of the erase wait, and keeps the percentages in
    // order.
    QList<int> percents() const
    {
        QList<int> out;
        for (int v : progress)
            if (v != -1)
                out << v;
        return out;
    }

    // Bytes in the file ahead of the image; a test that places a fault by file position has to add
    // it to the image offset.
    static constexpr int Prefix = 12;
    Path path;
    FakeLink link;
    QTemporaryDir dir;
    QList<int> progress;
    QStringList logs;
    QList<int> sleeps;
    // Raised by the sleep hooks or directly by a test, and handed to the routine through
    // abortRequested.
    bool abortFlag = false;
    std::function<bool()> abortWhenSleeping;
    qint64 clock = 0; // ms of virtual time: only the sleeps advance it
    bool fast = false;
    qint64 clockUs = 0; // fast mode's virtual time
    QList<qint64> microSleeps;
};

using Script = std::function<void(FakeLink &)>;

} // namespace

Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(FlashRun::IdlePoll)

class TestFlashRun : public QObject
{
    Q_OBJECT

private slots:
    void success_data();
    void success();
    void failures_data();
    void failures();
    void fileErrors_data();
    void fileErrors();
    void aborts_data();
    void aborts();
    void storageErase_data();
    void storageErase();
    void staysBusy_data();
    void staysBusy();
    void fastSuccess_data();
    void fastSuccess();
    void fastFallsBack_data();
    void fastFallsBack();
    void fastFailures_data();
    void fastFailures();
    void idlePoll_data();
    void idlePoll();
    void fastEraseEvidence_data();
    void fastEraseEvidence();
};

void TestFlashRun::success_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<int>("size");
    // Number of busy answers the fake gives after each block before it is idle, so a block costs
    // writePolls + 1 status reads.
    QTest::addColumn<int>("writePolls");
    for (int n : { 1, 56, 57, 200, 5000 })
        QTest::addRow("hid %d", n) << Path::Hid << n << 1;
    for (int n : { 100, 512, 1000, 5000 })
        QTest::addRow("bulk %d", n) << Path::Bulk << n << 1;
    for (int n : { 248, 249, 1000 })
        QTest::addRow("uart %d", n) << Path::Uart << n << 1;
    // A device slow to program keeps the wait polling for as long as it lasts.
    QTest::newRow("hid slow device") << Path::Hid << 200 << 7;
    QTest::newRow("uart slow device") << Path::Uart << 1000 << 7;
}

void TestFlashRun::success()
{
    QFETCH(Path, path);
    QFETCH(int, size);
    QFETCH(int, writePolls);
    Run run(path);
    run.link.writePolls = writePolls;
    const QByteArray image = imageOf(size);
    const int bs = blockOf(path);

    const RunEnd end = run.flash(image);
    QCOMPARE(end.kind, RunEnd::Succeeded);
    QCOMPARE(end.code, WorkerError::Done);
    QVERIFY(end.param.isNull());

    QCOMPARE(run.link.memory.left(size), image);
    QCOMPARE(run.link.offsets, expectedOffsets(size, bs));
    QCOMPARE(run.percents(), expectedProgress(size, bs));
    QCOMPARE(run.logs, QStringList({ QStringLiteral("Erasing..."), QStringLiteral("flashing") }));
    // One dot per erase poll, all before writing starts.
    QCOMPARE(run.progress.count(-1), run.link.erasePolls + 1);
    QCOMPARE(run.progress.lastIndexOf(-1), run.link.erasePolls);
    QCOMPARE(run.link.ops.first(), QStringLiteral("cmd 2 %1").arg(size));

    // Each block is waited for until the device is idle again.
    const int blocks = run.link.blocks;
    const int erasePolls = run.link.erasePolls + 1;
    const int addressReads = (size > bs ? 1 : 0) + (path == Path::Bulk ? 0 : 1);
    const int idleWait = path == Path::Bulk ? 1 : 0;
    QCOMPARE(run.link.statusReads,
             erasePolls + addressReads + blocks * (writePolls + 1) + idleWait);

    // The routine's sleeps: the UART pause after the erase command, then a
    // poll interval before every status query of a wait.
    QList<int> sleeps;
    if (path == Path::Uart)
        sleeps << dfu::timing::EraseFirstPause;
    for (int i = 0; i < erasePolls; ++i)
        sleeps << dfu::timing::ErasePoll;
    for (int i = 0; i < blocks * (writePolls + 1) + idleWait; ++i)
        sleeps << dfu::timing::WritePoll;
    QCOMPARE(run.sleeps, sleeps);

    // The first block goes last, right after SetAddress 0 (and its status
    // read, except on the bulk path).
    const int setZero = run.link.ops.lastIndexOf(QStringLiteral("cmd 1 0"));
    QVERIFY(setZero > 0);
    const int next = path == Path::Bulk ? setZero + 1 : setZero + 2;
    QCOMPARE(run.link.ops.at(next), QStringLiteral("block %1@0").arg(qMin(size, bs)));
    if (path != Path::Bulk)
        QCOMPARE(run.link.ops.at(setZero + 1), QStringLiteral("status"));
}

void TestFlashRun::failures_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<int>("size");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // What the device must not have got: the held-back first block.
    const int Failed = RunEnd::Failed;
    const int Declined = RunEnd::Declined;
    const int SetAddress = int(DfuCommand::SetAddress);
    const int Erase = int(DfuCommand::Erase);

    for (Path p : { Path::Hid, Path::Bulk, Path::Uart }) {
        const char *name = p == Path::Hid ? "hid" : p == Path::Bulk ? "bulk" : "uart";
        const int bs = blockOf(p);
        const int size = bs * 3 + 10;
        const QString dataStep = p == Path::Hid ? QStringLiteral("data transfer")
                                                : QStringLiteral("data bulk transfer");
        QTest::addRow("%s erase not sent", name)
            << p << size << Script([=](FakeLink &l) { l.failCommand = Erase; }) << Failed << 2
            << "erase";
        QTest::addRow("%s device error while erasing", name)
            << p << size << Script([](FakeLink &l) { l.eraseError = 1; }) << Failed << 1 << "";
        QTest::addRow("%s status fails in the erase wait", name)
            << p << size << Script([](FakeLink &l) { l.failStatusFrom = 1; }) << Failed << 2
            << "get status";
        QTest::addRow("%s set address of the body not sent", name)
            << p << size << Script([=](FakeLink &l) {
                   l.failCommand = SetAddress;
                   l.failCommandAt = 0;
               })
            << Failed << 2 << "set address";
        QTest::addRow("%s set address 0 not sent", name) << p << size << Script([=](FakeLink &l) {
            l.failCommand = SetAddress;
            l.failCommandAt = 1;
        }) << Failed << 2 << "set address";
        // The erase wait reads three times (two busy, one idle); the fourth
        // read follows SetAddress.
        QTest::addRow("%s status after set address fails", name)
            << p << size << Script([](FakeLink &l) { l.failStatusFrom = 3; }) << Failed << 2
            << (p == Path::Uart ? "get status / set address" : "get status");
        QTest::addRow("%s second block not sent", name)
            << p << size << Script([](FakeLink &l) { l.failBlock = 1; }) << Failed << 2 << dataStep;
        QTest::addRow("%s held-back block not sent", name)
            << p << size << Script([](FakeLink &l) { l.failBlock = 3; }) << Failed << 2 << dataStep;
        QTest::addRow("%s status fails in a write wait", name)
            << p << size << Script([](FakeLink &l) { l.failStatusFrom = 6; }) << Failed << 2
            << "get status";
        // Block 1 fails after block 0 (bs bytes of size) was accepted.
        QTest::addRow("%s device error on the second block", name)
            << p << size << Script([](FakeLink &l) {
                   l.errorOnBlock = 1;
                   l.blockError = 7;
               })
            << Failed << 4
            << QStringLiteral("flashing at %1. internal error crc error")
                   .arg(dfu::percent(uint64_t(bs), uint64_t(size)));
        QTest::addRow("%s device error on the held-back block", name)
            << p << size << Script([](FakeLink &l) {
                   l.errorOnBlock = 3;
                   l.blockError = 5;
               })
            << Failed << 4
            << QStringLiteral("flashing at %1. internal error write to non-erased area")
                   .arg(dfu::percent(uint64_t(size - bs), uint64_t(size)));
    }
    // The bulk path gives way when its very first transfer fails, whether
    // that is a body block or the only (held-back) block of a short image.
    QTest::newRow("bulk first body block not sent")
        << Path::Bulk << 5000 << Script([](FakeLink &l) { l.failBlock = 0; }) << Declined << 0
        << "";
    QTest::newRow("bulk only block not sent")
        << Path::Bulk << 300 << Script([](FakeLink &l) { l.failBlock = 0; }) << Declined << 0 << "";
    QTest::newRow("hid first block not sent")
        << Path::Hid << 5000 << Script([](FakeLink &l) { l.failBlock = 0; }) << Failed << 2
        << "data transfer";
    // A device that goes away is reported as such, at whatever step, and
    // the bulk path does not mistake it for an unusable interface.
    const auto unplugAfter = [](int blocks) {
        return Script([blocks](FakeLink &l) {
            l.onStatus = [&l, blocks](int) {
                if (l.blocks >= blocks)
                    l.unplugged = true;
            };
        });
    };
    QTest::newRow("hid unplugged in the erase wait")
        << Path::Hid << 5000 << unplugAfter(0) << Failed << 7 << "get status";
    QTest::newRow("hid unplugged after two blocks")
        << Path::Hid << 5000 << unplugAfter(2) << Failed << 7 << "get status";
    QTest::newRow("bulk unplugged in its first transfer")
        << Path::Bulk << 5000 << Script([](FakeLink &l) { l.unplugOnBlock = 0; }) << Failed << 7
        << "data bulk transfer";
    QTest::newRow("hid unplugged in a block")
        << Path::Hid << 5000 << Script([](FakeLink &l) { l.unplugOnBlock = 3; }) << Failed << 7
        << "data transfer";
    QTest::newRow("uart unplugged after two blocks")
        << Path::Uart << 5000 << unplugAfter(2) << Failed << 7 << "get status";
    QTest::newRow("uart device moved to another offset")
        << Path::Uart << 1000 << Script([](FakeLink &l) { l.wrongOffset = 0; }) << Failed << 2
        << "get status / set address";
}

void TestFlashRun::failures()
{
    QFETCH(Path, path);
    QFETCH(int, size);
    QFETCH(Script, script);
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(QString, text);
    Run run(path);
    // The script changes the fake before the run starts, so faults are counted from the very first
    // command and status read.
    script(run.link);
    const QByteArray image = imageOf(size);

    const RunEnd end = run.flash(image);
    QCOMPARE(int(end.kind), kind);
    if (kind == RunEnd::Failed) {
        QCOMPARE(int(end.code), code);
        QCOMPARE(end.param.toString(), text);
    }
    // Whatever failed, the first block of the image never reached the
    // device unless its own write was what failed: nothing it could start.
    const int bs = blockOf(path);
    // When no write at offset 0 was recorded, the start of the device memory must differ from the
    // image.
    if (!run.link.offsets.contains(0u))
        QVERIFY(run.link.memory.left(bs) != image.left(bs));
    // 100 may be reported only after the last block is confirmed, so no failed or declined run
    // shows it.
    QVERIFY(!run.progress.contains(100));
}

void TestFlashRun::fileErrors_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<int>("failAt"); // image offset of the failing read
    QTest::newRow("hid body") << Path::Hid << 112;
    QTest::newRow("hid held-back block") << Path::Hid << 0;
    QTest::newRow("bulk body") << Path::Bulk << 1024;
    QTest::newRow("uart held-back block") << Path::Uart << 0;
}

// A read error of the file has to end the run with the file's own error text and with block 0
// unsent, whether the body or the held-back block is hit.
void TestFlashRun::fileErrors()
{
    QFETCH(Path, path);
    QFETCH(int, failAt);
    Run run(path);
    const QByteArray image = imageOf(3000);
    FailingFile file(run.dir.filePath(QStringLiteral("fail.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(Run::Prefix, 'P') + image);
    file.close();
    // Unbuffered, so that the reads reach the file one by one. With a buffer QFile would read
    // ahead, and the fault could strike earlier than the offset the row names.
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    // The fault sits at a file position: image offset 112 behind the 12 prefix bytes is position
    // 124.
    file.failAt = Run::Prefix + failAt;

    const RunEnd end = run.flash(image, &file);
    QCOMPARE(end.kind, RunEnd::Failed);
    QCOMPARE(end.code, WorkerError::FileReadFailed);
    QCOMPARE(end.param.toString(), QStringLiteral("simulated read failure"));
    QVERIFY(!run.link.offsets.contains(0u));
}

void TestFlashRun::aborts_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("kind");
    for (Path p : { Path::Hid, Path::Bulk, Path::Uart }) {
        const char *name = p == Path::Hid ? "hid" : p == Path::Bulk ? "bulk" : "uart";
        // In a wait, the report path ends quietly; the others report the
        // status read as failed.
        const int inWait = p == Path::Hid ? RunEnd::Aborted : RunEnd::Failed;
        QTest::addRow("%s in the erase wait", name) << p << "erase" << inWait;
        QTest::addRow("%s in a write wait", name) << p << "write" << inWait;
        QTest::addRow("%s between blocks", name) << p << "between" << int(RunEnd::Aborted);
    }
}

// Raises an abort at one of three moments and checks how the run ends and that the link sees no
// further block.
void TestFlashRun::aborts()
{
    QFETCH(Path, path);
    QFETCH(QString, where);
    QFETCH(int, kind);
    Run run(path);
    FakeLink &link = run.link;
    const int bs = blockOf(path);
    // Six blocks, so after the second one there are still body blocks and the held-back block that
    // a late reaction would send.
    const QByteArray image = imageOf(bs * 6);
    if (where == QLatin1String("erase")) {
        // True during the sleep after the first status read, when the device is still busy. The
        // UART pause comes before any read and so does not trigger it.
        run.abortWhenSleeping = [&] { return link.statusReads == 1; };
    } else if (where == QLatin1String("write")) {
        // Several busy answers per block, so the routine has to sleep in the wait of the second
        // block, which is where the abort is raised.
        link.writePolls = 3;
        run.abortWhenSleeping = [&] { return link.blocks == 2; };
    } else {
        // Arrives while the status that confirms the second block is read.
        link.writePolls = 0;
        link.onStatus = [&](int) {
            if (link.blocks == 2)
                run.abortFlag = true;
        };
    }
    const RunEnd end = run.flash(image);
    const int blocksAtAbort = where == QLatin1String("erase") ? 0 : 2;

    QCOMPARE(int(end.kind), kind);
    if (kind == RunEnd::Failed) {
        QCOMPARE(end.code, WorkerError::CommFailed);
        QCOMPARE(end.param.toString(), QStringLiteral("get status"));
    }
    // Nothing more is sent after the abort, and the held-back block never is.
    QCOMPARE(link.blocks, blocksAtAbort);
    QVERIFY(!link.offsets.contains(0u));
    QVERIFY(!link.ops.contains(QStringLiteral("cmd 1 0")));
    QVERIFY(!run.progress.contains(100));
}

void TestFlashRun::storageErase_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QVariant>("param");
    QTest::addColumn<QStringList>("logs");
    const QStringList usbLog { QStringLiteral("Erasing...") };
    const QStringList uartLog { QStringLiteral("Erasing eeprom...") };
    const Script none = [](FakeLink &) {};
    const int EraseStorage = int(DfuCommand::EraseStorage);

    QTest::newRow("usb done") << Path::Hid << none << int(RunEnd::Succeeded) << 0
                              << QVariant(QStringLiteral("SPI flash erased")) << usbLog;
    QTest::newRow("uart done") << Path::Uart << none << int(RunEnd::Succeeded) << 0 << QVariant()
                               << uartLog;
    // The log is empty here: the erase line appears only once the command has gone out, as the
    // rows that fail later show.
    QTest::newRow("usb not sent") << Path::Hid
                                  << Script([=](FakeLink &l) { l.failCommand = EraseStorage; })
                                  << int(RunEnd::Failed) << 2
                                  << QVariant(QStringLiteral("erase storage")) << QStringList();
    QTest::newRow("uart not sent")
        << Path::Uart << Script([=](FakeLink &l) { l.failCommand = EraseStorage; })
        << int(RunEnd::Failed) << 2 << QVariant(QStringLiteral("eeprom_erase")) << QStringList();
    QTest::newRow("usb device error")
        << Path::Hid << Script([](FakeLink &l) { l.eraseError = 7; }) << int(RunEnd::Failed) << 1
        << QVariant(QStringLiteral("internal error crc error")) << usbLog;
    QTest::newRow("uart device error")
        << Path::Uart << Script([](FakeLink &l) { l.eraseError = 7; }) << int(RunEnd::Failed) << 1
        << QVariant() << uartLog;
    QTest::newRow("usb status fails")
        << Path::Hid << Script([](FakeLink &l) { l.failStatusFrom = 0; }) << int(RunEnd::Failed)
        << 2 << QVariant(QStringLiteral("get status")) << usbLog;
}

void TestFlashRun::storageErase()
{
    QFETCH(Path, path);
    QFETCH(Script, script);
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(QVariant, param);
    QFETCH(QStringList, logs);
    Run run(path);
    script(run.link);
    // A known fill, so that any write to the firmware area shows in the comparison after the run.
    run.link.memory.fill('A');

    const RunEnd end = run.eraseStorage();
    QCOMPARE(int(end.kind), kind);
    QCOMPARE(int(end.code), code);
    QCOMPARE(end.param, param);
    QCOMPARE(run.logs, logs);
    // Storage, not the application: the firmware stays as it was.
    QCOMPARE(run.link.memory, QByteArray(run.link.memory.size(), 'A'));
    QCOMPARE(run.link.blocks, 0);
    // A non-empty log means the command was sent, and only then is the UART pause due. value(0)
    // gives 0 on an empty list, so a missing pause fails the comparison instead of crashing.
    if (!logs.isEmpty() && path == Path::Uart)
        QCOMPARE(run.sleeps.value(0), dfu::timing::EraseFirstPause);
    if (kind == RunEnd::Succeeded)
        QCOMPARE(run.progress, QVector<int>(run.link.erasePolls + 1, -1).toList());
}

void TestFlashRun::staysBusy_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<bool>("storage");
    QTest::addColumn<int>("space");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("seconds");
    const Script erasing = [](FakeLink &l) { l.stayBusy = true; };
    // The device works normally until the second block has arrived and then never gets idle, which
    // leaves the erase wait out of the timeout.
    const Script secondBlock = [](FakeLink &l) {
        l.onStatus = [&l](int) {
            if (l.blocks == 2)
                l.stayBusy = true;
        };
    };
    for (Path p : { Path::Hid, Path::Bulk, Path::Uart }) {
        const char *name = p == Path::Hid ? "hid" : p == Path::Bulk ? "bulk" : "uart";
        // 64 KiB at 100 ms a KiB would be only 6.4 s, so the minute applies.
        QTest::addRow("%s erase, small space", name)
            << p << false << 0x10000 << erasing << "erase" << 60;
        // 2 MiB at 100 ms a KiB: the bound grows past the minute.
        QTest::addRow("%s erase, large space", name)
            << p << false << 0x200000 << erasing << "erase" << 205;
        QTest::addRow("%s write", name) << p << false << 0x10000 << secondBlock << "write" << 5;
    }
    QTest::newRow("usb storage") << Path::Hid << true << 0x10000 << erasing << "erase storage"
                                 << 300;
    QTest::newRow("uart storage") << Path::Uart << true << 0x10000 << erasing << "erase storage"
                                  << 300;
}

void TestFlashRun::staysBusy()
{
    QFETCH(Path, path);
    QFETCH(bool, storage);
    QFETCH(int, space);
    QFETCH(Script, script);
    QFETCH(QString, step);
    QFETCH(int, seconds);
    Run run(path);
    run.link.memory = QByteArray(space, '\0');
    script(run.link);
    const QByteArray image = imageOf(blockOf(path) * 4);

    const RunEnd end = storage ? run.eraseStorage() : run.flash(image);
    QCOMPARE(end.kind, RunEnd::Failed);
    QCOMPARE(end.code, WorkerError::StaysBusy);
    QCOMPARE(end.param.toList(), QVariantList({ step, seconds }));
    // It gave up at the bound, not before and not much after.
    const int poll
        = step.contains(QLatin1String("erase")) ? dfu::timing::ErasePoll : dfu::timing::WritePoll;
    const qint64 waited = run.clock - (path == Path::Uart ? dfu::timing::EraseFirstPause : 0);
    QVERIFY2(waited >= qint64(seconds - 1) * 1000, qPrintable(QString::number(waited)));
    QVERIFY2(waited <= qint64(seconds) * 1000 + 60 * poll, qPrintable(QString::number(waited)));
    QVERIFY(!run.link.offsets.contains(0u));
}

void TestFlashRun::fastSuccess_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<int>("size");
    // pickupUs is how long the device keeps its old offset after a block arrives, and programUs
    // how long it then programs, both in microseconds.
    QTest::addColumn<int>("pickupUs");
    QTest::addColumn<int>("programUs");
    for (Path path : { Path::Hid, Path::Bulk, Path::Uart }) {
        const char *name = path == Path::Hid ? "hid" : path == Path::Bulk ? "bulk" : "uart";
        QTest::addRow("%s prompt device", name) << path << 3000 << 300 << 1500;
        QTest::addRow("%s slow to take a block", name) << path << 3000 << 8000 << 1500;
        QTest::addRow("%s slow to program", name) << path << 3000 << 300 << 30000;
        QTest::addRow("%s single block", name) << path << 40 << 2000 << 1500;
    }
}

void TestFlashRun::fastSuccess()
{
    QFETCH(Path, path);
    QFETCH(int, size);
    QFETCH(int, pickupUs);
    QFETCH(int, programUs);
    const QByteArray image = imageOf(size);
    const int bs = blockOf(path);

    // The same device flashed the standard way and fast.
    qint64 took[2] = {};
    for (bool fast : { false, true }) {
        Run run(path);
        run.fast = fast;
        run.link.nowUs = [&run] { return run.fast ? run.clockUs : run.clock * 1000; };
        run.link.pickupUs = pickupUs;
        run.link.programUs = programUs;

        const RunEnd end = run.flash(image);
        QCOMPARE(end.kind, RunEnd::Succeeded);
        // Never a block before the device took and programmed the last one,
        // however long it kept the old offset.
        QVERIFY2(run.link.violations == 0, qPrintable(run.link.ops.join(QLatin1Char(' '))));
        QCOMPARE(run.link.offsets, expectedOffsets(size, bs));
        QCOMPARE(run.link.memory.left(size), image);
        QCOMPARE(run.percents(), expectedProgress(size, bs));
        QCOMPARE(run.logs,
                 QStringList({ QStringLiteral("Erasing..."), QStringLiteral("flashing") }));
        took[fast] = fast ? run.clockUs : run.clock * 1000;
        if (!fast)
            continue;
        // No poll interval beyond the standard ones.
        for (qint64 us : qAsConst(run.microSleeps))
            QVERIFY2(
                us <= qint64(dfu::timing::ErasePoll) * 1000
                    || (path == Path::Uart && us == qint64(dfu::timing::EraseFirstPause) * 1000),
                qPrintable(QString::number(us)));
        // Once the device's pace is learnt, a block costs little more than
        // the device needs for it: the whole run stays within half as much
        // again plus a millisecond a block (and the erase's polls).
        const int blocks = run.link.blocks;
        const qint64 pause = path == Path::Uart ? dfu::timing::EraseFirstPause * 1000 : 0;
        const qint64 floor = qint64(blocks) * (pickupUs + programUs);
        QVERIFY2(run.clockUs - pause <= floor * 3 / 2 + blocks * 1000 + 10000,
                 qPrintable(QStringLiteral("%1 us, device %2 us").arg(run.clockUs).arg(floor)));
    }
    // And never slower than the standard timing.
    QVERIFY2(took[1] <= took[0], qPrintable(QStringLiteral("%1 vs %2").arg(took[1]).arg(took[0])));
}

void TestFlashRun::fastFallsBack_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("why");
    const QString read = QStringLiteral("a status read failed");
    const QString stays = QStringLiteral("the write offset does not advance");
    for (Path path : { Path::Hid, Path::Bulk, Path::Uart }) {
        const char *name = path == Path::Hid ? "hid" : path == Path::Bulk ? "bulk" : "uart";
        QTest::addRow("%s early poll fails", name)
            << path << Script([](FakeLink &l) { l.failStatusWhileBusy = true; }) << read;
        QTest::addRow("%s offset never moves", name)
            << path << Script([](FakeLink &l) { l.offsetStays = true; }) << stays;
    }
    // An offset beyond any block: the standard rule does not look at it on
    // USB, so the run goes on the standard way.
    for (Path path : { Path::Hid, Path::Bulk }) {
        QTest::addRow("%s offset beyond the block", path == Path::Hid ? "hid" : "bulk")
            << path << Script([](FakeLink &l) { l.offsetSkew = 4096; })
            << QStringLiteral("write offset");
    }
}

void TestFlashRun::fastFallsBack()
{
    QFETCH(Path, path);
    QFETCH(Script, script);
    QFETCH(QString, why);
    Run run(path);
    run.fast = true;
    run.link.nowUs = [&run] { return run.clockUs; };
    run.link.pickupUs = 300;
    run.link.programUs = 1500;
    script(run.link);
    const QByteArray image = imageOf(3000);

    const RunEnd end = run.flash(image);
    QVERIFY2(end.kind == RunEnd::Succeeded, qPrintable(end.param.toString()));
    QCOMPARE(run.link.memory.left(image.size()), image);
    QCOMPARE(run.link.violations, 0);
    // Said once, and the rest of the run has the standard timing: after the
    // fall-back every wait sleeps the standard interval.
    const QStringList off = run.logs.filter(QStringLiteral("Fast mode off for this device: "));
    QCOMPARE(off.size(), 1);
    QVERIFY2(off.first().contains(why), qPrintable(off.first()));
    const int at = run.logs.indexOf(off.first());
    QCOMPARE(run.logs.mid(0, at),
             QStringList({ QStringLiteral("Erasing..."), QStringLiteral("flashing") }));
    QVERIFY(run.sleeps.size() >= 3);
    const QList<int> tail = run.sleeps.mid(run.sleeps.size() - 3);
    QCOMPARE(
        tail,
        QList<int>({ dfu::timing::WritePoll, dfu::timing::WritePoll, dfu::timing::WritePoll }));
}

void TestFlashRun::fastFailures_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("param");
    // What fails the standard way fails the same way fast.
    QTest::newRow("hid block error") << Path::Hid << Script([](FakeLink &l) {
        l.errorOnBlock = 3;
        l.blockError = 7;
    }) << int(WorkerError::WriteFailed)
                                     << QStringLiteral("flashing at 6. internal error crc error");
    QTest::newRow("uart erase error") << Path::Uart << Script([](FakeLink &l) { l.eraseError = 1; })
                                      << int(WorkerError::EraseFailed) << QString();
    QTest::newRow("bulk stays busy") << Path::Bulk << Script([](FakeLink &l) {
        l.writePolls = 1;
        l.onStatus = [&l](int n) {
            if (n == 8)
                l.stayBusy = true;
        };
    }) << int(WorkerError::StaysBusy) << QStringLiteral("write");
    QTest::newRow("hid unplugged")
        << Path::Hid << Script([](FakeLink &l) { l.unplugOnBlock = 4; })
        << int(WorkerError::Disconnected) << QString(dfu::step::DataTransfer);
    QTest::newRow("uart skewed offset fails its address check")
        << Path::Uart << Script([](FakeLink &l) { l.offsetSkew = 4096; })
        << int(WorkerError::CommFailed) << QString(dfu::step::CheckAddress);
}

void TestFlashRun::fastFailures()
{
    QFETCH(Path, path);
    QFETCH(Script, script);
    QFETCH(int, code);
    QFETCH(QString, param);
    // The same script in standard mode, then fast: the same end.
    RunEnd ends[2];
    for (bool fast : { false, true }) {
        Run run(path);
        run.fast = fast;
        script(run.link);
        // Timing is given only to rows without a status hook.
        if (!run.link.onStatus) {
            run.link.nowUs = [&run] { return run.fast ? run.clockUs : run.clock * 1000; };
            run.link.pickupUs = 300;
            run.link.programUs = 1500;
        }
        ends[fast] = run.flash(imageOf(3000));
        QCOMPARE(run.link.violations, 0);
        QVERIFY(!run.link.ops.contains(QStringLiteral("cmd 5 0")));
    }
    // Both modes are held to the row's kind, code and text.
    for (const RunEnd &end : ends) {
        QCOMPARE(end.kind, RunEnd::Failed);
        QCOMPARE(int(end.code), code);
        // A timeout's parameter is a list whose first element is the step; the others are a plain
        // text, or empty.
        const QString text = end.param.type() == QVariant::List
            ? end.param.toList().value(0).toString()
            : end.param.toString();
        QCOMPARE(text, param);
    }
    // Compares the whole parameter, so for a timeout the seconds must agree between the modes too,
    // which the text check above does not cover.
    QCOMPARE(ends[1].param, ends[0].param);
}

void TestFlashRun::idlePoll_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("bit");
    QTest::addColumn<bool>("tookCommand");
    QTest::addColumn<int>("sinceUs");
    QTest::addColumn<FlashRun::IdlePoll>("verdict");
    using V = FlashRun::IdlePoll;
    const int erasing = dfu::StateErasing;
    const int writing = dfu::StateWriting;
    const int busy = dfu::StateBusyOther;
    // The standard timing reads first at 100000 us in these rows.
    QTest::newRow("idle, no sign of the command yet")
        << 0 << 0 << erasing << false << 1000 << V::Unconfirmed;
    QTest::newRow("idle, just before the standard read")
        << 0 << 0 << erasing << false << 99999 << V::Unconfirmed;
    QTest::newRow("old error, no sign of the command yet")
        << 0 << 5 << erasing << false << 3000 << V::Unconfirmed;
    QTest::newRow("idle at the standard read") << 0 << 0 << erasing << false << 100000 << V::Done;
    QTest::newRow("error at the standard read")
        << 0 << 7 << erasing << false << 100000 << V::DeviceError;
    QTest::newRow("erasing") << (erasing | busy) << 0 << erasing << false << 1000 << V::Busy;
    QTest::newRow("erasing, bit 0 alone") << erasing << 0 << erasing << false << 1000 << V::Busy;
    QTest::newRow("erase error with its busy bits")
        << (erasing | busy) << 1 << erasing << false << 1000 << V::DeviceError;
    QTest::newRow("idle after a busy status") << 0 << 0 << erasing << true << 2000 << V::Done;
    QTest::newRow("error after a busy status")
        << 0 << 1 << erasing << true << 2000 << V::DeviceError;
    QTest::newRow("long erase still running")
        << (erasing | busy) << 0 << erasing << true << 5000000 << V::Busy;
    // A wait that follows no command (the bulk path's before its held-back
    // block) believes the first idle status.
    QTest::newRow("idle wait, idle") << 0 << 0 << writing << true << 0 << V::Done;
    QTest::newRow("idle wait, writing") << (writing | busy) << 0 << writing << true << 0 << V::Busy;
}

void TestFlashRun::idlePoll()
{
    QFETCH(int, flags);
    QFETCH(int, error);
    QFETCH(int, bit);
    QFETCH(bool, tookCommand);
    QFETCH(int, sinceUs);
    QFETCH(FlashRun::IdlePoll, verdict);
    DFUStatus st;
    st.stateFlags = uint8_t(flags);
    st.errorCode = uint8_t(error);
    QCOMPARE(FlashRun::judgeIdlePoll(st, uint8_t(bit), tookCommand, sinceUs, 100000), verdict);
}

void TestFlashRun::fastEraseEvidence_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<bool>("storage");
    QTest::addColumn<int>("lagPolls"); // polls that still show the state before the erase
    QTest::addColumn<int>("erasePolls"); // then polls that show it running
    QTest::addColumn<int>("staleError");
    for (Path path : { Path::Hid, Path::Bulk, Path::Uart }) {
        const char *name = path == Path::Hid ? "hid" : path == Path::Bulk ? "bulk" : "uart";
        QTest::addRow("%s late erase", name) << path << false << 3 << 1 << 0;
        QTest::addRow("%s late erase, old error shown", name) << path << false << 3 << 2 << 7;
        QTest::addRow("%s never busy", name) << path << false << 0 << 0 << 0;
        QTest::addRow("%s storage, late", name) << path << true << 3 << 1 << 0;
        QTest::addRow("%s storage, never busy", name) << path << true << 0 << 0 << 0;
    }
}

void TestFlashRun::fastEraseEvidence()
{
    QFETCH(Path, path);
    QFETCH(bool, storage);
    QFETCH(int, lagPolls);
    QFETCH(int, erasePolls);
    QFETCH(int, staleError);
    Run run(path);
    run.fast = true;
    run.link.eraseLagPolls = lagPolls;
    run.link.erasePolls = erasePolls;
    run.link.staleError = uint8_t(staleError);
    // When the erase went and when the next command or block followed it.
    qint64 erasedAt = -1, nextAt = -1;
    run.link.onCommand = [&](DfuCommand cmd) {
        if (cmd == DfuCommand::Erase || cmd == DfuCommand::EraseStorage)
            erasedAt = run.clockUs;
        else if (nextAt < 0)
            nextAt = run.clockUs;
    };
    const QByteArray image = imageOf(3000);
    const RunEnd end = storage ? run.eraseStorage() : run.flash(image);
    QVERIFY2(end.kind == RunEnd::Succeeded, qPrintable(end.param.toString()));
    QVERIFY2(run.link.violations == 0, qPrintable(run.link.ops.join(QLatin1Char(' '))));
    QVERIFY(erasedAt >= 0);
    if (!storage)
        QCOMPARE(run.link.memory.left(image.size()), image);
    // The wait ends at the first idle status after the device showed the
    // erase running; one that never shows it is believed when the standard
    // timing would read first, and no later than one short poll after.
    const qint64 standardUs
        = qint64((path == Path::Uart ? dfu::timing::EraseFirstPause : 0) + dfu::timing::ErasePoll)
        * 1000;
    const qint64 waited = (storage ? run.clockUs : nextAt) - erasedAt;
    if (erasePolls == 0) {
        QVERIFY2(waited >= standardUs, qPrintable(QString::number(waited)));
        QVERIFY2(waited <= standardUs + 1000, qPrintable(QString::number(waited)));
    } else {
        QVERIFY2(waited < standardUs, qPrintable(QString::number(waited)));
    }
    QVERIFY(run.logs.filter(QStringLiteral("Fast mode off")).isEmpty());
}

QTEST_GUILESS_MAIN(TestFlashRun)
#include "tst_flashrun.moc"
