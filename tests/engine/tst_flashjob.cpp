// The flash job without a window (QCoreApplication only), the way a command
// line or a program flashing several devices drives it: against simulated USB
// and RS485 bootloaders through the real hidapi, libusb and QSerialPort. What
// a headless client relies on: the order of the job's reports from search to
// outcome, the reasons and values of its refusals, the outcome of an
// unattended run, the device finder's replies, the choice among several
// matching devices, and a job deleted in a wait, from a slot connected to one
// of its own signals, or while a choice is open.
#include <QtTest>

#include <memory>

#include "../support/simboard.h"
#include "../support/testpackage.h"
#include "dfu/engine/devicefinder.h"
#include "dfu/engine/flashjob.h"
#include "dfu/engine/packagecopy.h"
#include "serial/uartcommunicator.h"
#include "sim/simtestbed.h"
#include "support/devicepreload.h"

// Most tests build a Rig, which joins a testbed of simulated bootloaders, one FlashJob and a Trace
// that turns the job's signals into a list of short strings. A test configures the job, calls
// init, and then either starts the timed search or makes one attempt directly. It compares the
// Trace's list with the expected order and asks the BootloaderModel what really reached the
// device. The finder tests leave the job out and drive DeviceFinder on an open line. In a Rig the
// job has to be gone before the testbed. SimFaults is declared as a metatype because a test table
// carries it as a column.
Q_DECLARE_METATYPE(SimFaults)

namespace {

// Devices and packages both take their hardware id from here, so they match by default. Rows that
// need a mismatch derive it from this value, as BoardId + 1 or with one bit flipped.
constexpr quint32 BoardId = 0x00C0FFEE;

// The rows in refusals_data about the size limit rely on the space of 4096 bytes given here. The
// info text is filled in last, so a percent sign in it is not taken for another place marker.
SimDeviceConfig usbDevice(const QString &info = QStringLiteral("WDG boot 2.1"))
{
    return yrtest::simBoard(
        QStringLiteral("hid:product=WDG DFU,serial=JOB1,hardwareId=0x%1,space=4096,info=%2")
            .arg(BoardId, 0, 16)
            .arg(info));
}

// Devices on the bus differ only in address and name; info text, hardware id and space are the
// same, so tests tell them apart by the name or the address.
SimDeviceConfig busDevice(quint8 address, const QString &name)
{
    return yrtest::simBoard(
        QStringLiteral("serial:address=%1,name=%2,info=IO-8 boot 1.4,hardwareId=0x%3,space=4096")
            .arg(address)
            .arg(name)
            .arg(BoardId, 0, 16));
}

// Turns an enum value into its declared name for the event strings. This works only for enums
// known to Qt's meta-object system, and a value without a name gives an empty string.
template<typename E> QString key(E value)
{
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(int(value)));
}

// Everything a job reports, in order: steps by name, other reports by kind
// with their reason (log lines and progress are kept apart).
struct Trace : QObject
{
    // events and times grow together in add(), and at() uses the index of one to read the other. A
    // test that clears events alone, as refusals does, can no longer use at().
    QStringList events;
    QList<qint64> times;
    QList<int> progress;
    QStringList log;
    // what is written twice in a successful run, first with the package's info and then with the
    // success text, so after the end it holds the latter. args and detail keep the values of the
    // latest refusal and failure.
    QString name, info, what, detail;
    QStringList args;
    QElapsedTimer clock;

    explicit Trace(FlashJob *job)
    {
        // Times count from the creation of the Trace, not from the start of the search. The
        // connections below use the Trace as their context object, so deleting it ends the
        // recording while the job may live on.
        clock.start();
        connect(job, &FlashJob::stepChanged, this, [this](FlashJob::Step s) { add(key(s)); });
        connect(job, &FlashJob::attemptFailed, this,
                [this](int n) { add(QStringLiteral("attemptFailed:%1").arg(n)); });
        connect(job, &FlashJob::searchCancelled, this, [this] { add("searchCancelled"); });
        connect(job, &FlashJob::searchGaveUp, this, [this] { add("searchGaveUp"); });
        // The name is kept because the later connected signal must report the same one. If it
        // doesn't, the event gets a different text and the comparison of the whole list fails.
        connect(job, &FlashJob::deviceFound, this, [this](const QString &n) {
            name = n;
            add("found");
        });
        connect(job, &FlashJob::storageEraseOffered, this, [this] { add("storageEraseOffered"); });
        connect(job, &FlashJob::connected, this, [this](const QString &n, const QString &i) {
            info = i;
            add(n == name ? "connected" : "connected to another name");
        });
        connect(job, &FlashJob::packageOpened, this, [this](const QString &i) {
            what = i;
            add("opened");
        });
        // Operation and reason become part of the event, for example "refused:Flash:Busy". The
        // values go to args, where a test can compare them separately.
        connect(job, &FlashJob::refused, this,
                [this](FlashJob::Operation op, FlashJob::Refusal r, const QStringList &a) {
                    args = a;
                    add(QStringLiteral("refused:%1:%2").arg(key(op), key(r)));
                });
        // Holds the raw values, including the -1 steps sent during the erase wait.
        connect(job, &FlashJob::progress, this, [this](int p) { progress << p; });
        connect(job, &FlashJob::logLine, this, [this](const QString &l) { log << l; });
        connect(job, &FlashJob::operationSucceeded, this, [this](const QString &w) {
            what = w;
            add("succeeded");
        });
        connect(job, &FlashJob::operationFailed, this,
                [this](FlashJob::Failure f, const QString &d) {
                    detail = d;
                    add(QStringLiteral("failed:%1").arg(key(f)));
                });
        connect(job, &FlashJob::finished, this,
                [this](dfu::Outcome o) { add(QStringLiteral("finished:%1").arg(key(o))); });
    }
    void add(const QString &event)
    {
        events << event;
        times << clock.elapsed();
    }
    void add(const char *event) { add(QString::fromLatin1(event)); }
    int count(const QString &event) const { return int(events.count(event)); }
    // Gives the time of the first event with this text. When there is none, indexOf yields -1, and
    // value() answers such an index with the default of -1.
    qint64 at(const QString &event) const { return times.value(int(events.indexOf(event)), -1); }
};

// A testbed with one USB bootloader or an RS485 bus, and a job for it. The
// job goes first at destruction: it holds the device nodes open.
struct Rig
{
    // Declared first and so destroyed last, after the job and the trace that depend on its
    // devices.
    SimTestbed bed;
    // One of these two pointers is set, depending on the constructor, and model() chooses by it.
    // The Rig does not delete what they point to.
    SimHidDevice *usb = nullptr;
    SimSerialBus *bus = nullptr;
    std::unique_ptr<FlashJob> job;
    std::unique_ptr<Trace> trace;
    bool started = false;

    // The device is added before start(), and the job can be configured only after it, because
    // start() creates the job.
    explicit Rig(const SimDeviceConfig &cfg)
    {
        usb = bed.addUsbDevice(cfg);
        start();
        job->setTransport(QStringLiteral("usb"));
        job->setProducts({ cfg.product });
    }
    Rig(const QList<SimDeviceConfig> &devices, int address, quint32 baud = 921600)
    {
        bus = bed.addSerialBus(devices);
        start();
        job->setTransport(QStringLiteral("rs485"));
        job->setMedium(bus->portInfo().port);
        job->setAddress(address);
        job->setBaudrate(baud);
    }
    // The trace goes first so that nothing the job does while being deleted is recorded. The
    // testbed follows as a member after this body. Both resets do nothing when a test has already
    // deleted the job itself.
    ~Rig()
    {
        trace.reset();
        job.reset();
    }
    // A testbed that fails to start is only noted in started, and tests have to check that. Job
    // and trace are made in either case, since the constructors go on to call setters on the job.
    void start()
    {
        QString err;
        started = bed.start(&err);
        if (!started)
            qWarning("testbed: %s", qPrintable(err));
        job = std::make_unique<FlashJob>();
        trace = std::make_unique<Trace>(job.get());
    }
    // Connects at once, without the search timer's delay.
    bool connectNow()
    {
        // Does not touch the job's search when the testbed is not up. Success is read from the
        // step straight after the attempt, so this suits a Rig where one device matches; an open
        // choice would return false.
        if (!started || !job->init())
            return false;
        job->searchAttempt();
        return job->step() == FlashJob::Step::Connected;
    }
    // On USB the address is ignored, which is why it has a default. On the bus the pointer is
    // dereferenced at once, so the address must be that of a configured device.
    BootloaderModel &model(quint8 address = 0)
    {
        return usb ? usb->model() : *bus->modelAt(address);
    }
};

// Two USB bootloaders alike but for their serial numbers, JOB1 and JOB2.
std::unique_ptr<Rig> twoUsbDevices(SimHidDevice **second)
{
    // The Rig's constructor has already started the testbed with JOB1, so JOB2 is added afterwards
    // and start() is called a second time. started stays true only if both calls succeed. The
    // differing info texts let a test recognise each device in an offer.
    auto rig = std::make_unique<Rig>(usbDevice());
    SimDeviceConfig cfg = usbDevice(QStringLiteral("WDG boot 2.2"));
    cfg.serial = QStringLiteral("JOB2");
    *second = rig->bed.addUsbDevice(cfg);
    rig->started = rig->started && rig->bed.start();
    return rig;
}

// Counts status requests in a device's log. The choice tests use it to show that a device was not
// asked for its status.
int statusQueries(BootloaderModel &model)
{
    int n = 0;
    for (const SimMessage &m : model.log())
        n += m.kind == SimMessage::StatusQuery ? 1 : 0;
    return n;
}

// Returns the full path, or an empty string if the file cannot be opened or takes fewer bytes than
// given. An existing file of that name is replaced, and it is closed on return, before the job
// opens it.
QString writePackage(QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

} // namespace

class TestFlashJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unattendedRun_data();
    void unattendedRun();
    void refusals_data();
    void refusals();
    void storageEraseRefusedWhileBusy();
    void searchEnds_data();
    void searchEnds();
    void searchStartedEarly_data();
    void searchStartedEarly();
    void flashFromCopy();
    void finderScanKeepsEveryFullReply();
    void finderProbe_data();
    void finderProbe();
    void deletedInsideScanWait();
    void deletedFromItsOwnSignal_data();
    void deletedFromItsOwnSignal();
    void deviceChoice_data();
    void deviceChoice();
    void deviceChoiceCancelled();
    void deletedWhileChoosing_data();
    void deletedWhileChoosing();

private:
    // Lives as long as the test object and is removed with it. Rows of one test reuse the same
    // file name and overwrite the previous row's package.
    QTemporaryDir m_dir;
};

void TestFlashJob::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    QVERIFY(m_dir.isValid());
    // A QSettings object created without names uses these two, which keeps its values under a name
    // of the test's own.
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_flashjob"));
    // No widget may come near the job.
    QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
}

// Each row gives the complete list of events, so a missing, extra or misplaced report fails. The
// list also implies that the first attempt finds the device, as no attemptFailed appears in it.
void TestFlashJob::unattendedRun_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("address"); // rs485: the job's address; -1 scans
    QTest::addColumn<int>("flashed"); // rs485: the device that gets the image
    QTest::addColumn<quint32>("board"); // the package's hardware id
    QTest::addColumn<SimFaults>("faults");
    QTest::addColumn<QStringList>("events");

    const QStringList connect = { "Searching", "found", "Connected", "connected" };
    const QStringList flashed
        = connect + QStringList { "CheckingPackage", "opened",    "Flashing",
                                  "succeeded",       "Rebooting", "finished:Succeeded" };
    QTest::newRow("usb") << "usb" << 0 << 0 << BoardId << SimFaults() << flashed;
    QTest::newRow("rs485 one address") << "rs485" << 9 << 9 << BoardId << SimFaults() << flashed;
    // Both devices answer the scan: the first full reply (address 7) wins.
    QTest::newRow("rs485 scan") << "rs485" << -1 << 7 << BoardId << SimFaults() << flashed;

    // The fault shows after the erase, while the image is written, so the run reaches Flashing. It
    // must then end without Rebooting and without a launch.
    SimFaults writeFails;
    writeFails.blockErrorAt = 1;
    QTest::newRow("write fails") << "usb" << 0 << 0 << BoardId << writeFails
                                 << connect
            + QStringList { "CheckingPackage", "opened", "Flashing", "failed:WriteFailed",
                            "finished:OperationFailed" };
    SimFaults eraseFails;
    eraseFails.eraseErrorAt = 0;
    QTest::newRow("erase fails over rs485") << "rs485" << 9 << 9 << BoardId << eraseFails
                                            << connect
            + QStringList { "CheckingPackage", "opened", "Flashing", "failed:EraseFailed",
                            "finished:OperationFailed" };
    // Flipping one bit turns 0x00C0FFEE into 0x00C0FFFE. The refusal comes during the check, so
    // neither "opened" nor "Flashing" may appear.
    QTest::newRow("package for another board") << "usb" << 0 << 0 << (BoardId ^ 0x10) << SimFaults()
                                               << connect
            + QStringList { "CheckingPackage", "refused:Flash:IncompatibleHardware",
                            "finished:PackageRefused" };
}

void TestFlashJob::unattendedRun()
{
    QFETCH(QString, transport);
    QFETCH(int, address);
    QFETCH(int, flashed);
    QFETCH(quint32, board);
    QFETCH(SimFaults, faults);
    QFETCH(QStringList, events);

    // tst_dfuprotocol.cpp caps a block at 56 bytes for HID and 248 for UART, so 600 bytes need
    // several blocks on both. With a single block the check that the first block is written last
    // would prove nothing.
    const QByteArray image = testpkg::image(600, 7);
    const QString path = writePackage(m_dir, QStringLiteral("run.dfu"),
                                      testpkg::build(board, "IO firmware 3", image));
    QVERIFY(!path.isEmpty());

    std::unique_ptr<Rig> rig;
    if (transport == QLatin1String("usb")) {
        SimDeviceConfig cfg = usbDevice();
        cfg.faults = faults;
        rig = std::make_unique<Rig>(cfg);
    } else {
        // Both devices are on the line in each rs485 row, and the fault goes to the one that is to
        // be flashed. The other serves as a witness that stray writes would reach.
        SimDeviceConfig seven = busDevice(7, QStringLiteral("SEVEN"));
        SimDeviceConfig nine = busDevice(9, QStringLiteral("NINE"));
        (flashed == 7 ? seven : nine).faults = faults;
        rig = std::make_unique<Rig>(QList<SimDeviceConfig> { seven, nine }, address);
    }
    QVERIFY(rig->started);
    FlashJob &job = *rig->job;
    // An unattended job goes from the connection to the package by itself, so mode and package are
    // set before the search begins.
    job.setUnattended(true);
    job.setPackage(path);
    QVERIFY(job.init());
    job.startSearch();
    // Creating the spy after startSearch() loses nothing: the first attempt is made by a timer,
    // which cannot fire before wait() runs the event loop.
    QSignalSpy finished(&job, &FlashJob::finished);
    QVERIFY(finished.wait(30000));

    const Trace &trace = *rig->trace;
    QCOMPARE(trace.events, events);
    QVERIFY(job.isEnded());
    // The outcome passed with the signal and the one the job keeps must be the same.
    QCOMPARE(int(job.outcome()), finished.first().first().toInt());
    if (transport == QLatin1String("rs485"))
        QCOMPARE(trace.name, flashed == 7 ? QStringLiteral("SEVEN") : QStringLiteral("NINE"));
    QCOMPARE(trace.info,
             transport == QLatin1String("usb") ? QStringLiteral("WDG boot 2.1")
                                               : QStringLiteral("IO-8 boot 1.4"));

    // For the usb rows flashed is 0, which model() ignores.
    BootloaderModel &model = rig->model(quint8(flashed));
    const bool succeeded = events.last() == QLatin1String("finished:Succeeded");
    // Launching is tied to success in both directions: a failed or refused run must leave the
    // bootloader running.
    QCOMPARE(model.launched(), succeeded);
    if (succeeded) {
        QCOMPARE(job.outcome(), dfu::Succeeded);
        QCOMPARE(model.memory(image.size()), image);
        QVERIFY(model.firstBlockWrittenLast());
        // By now the success text has replaced the package info that the "opened" report stored in
        // the same field.
        QCOMPARE(trace.what, QStringLiteral("Flashed"));
        QCOMPARE(trace.progress.last(), 100);
        QVERIFY(trace.progress.contains(-1)); // the erase wait's steps
        // The job ends the reboot grace after the launch command went out.
        QVERIFY2(trace.at("finished:Succeeded") - trace.at("Rebooting") >= 1900,
                 qPrintable(QString::number(trace.at("finished:Succeeded"))));
        // Nobody else on the line was written to.
        if (rig->bus)
            QVERIFY(rig->bus->modelAt(flashed == 7 ? 9 : 7)->writes().isEmpty());
    } else if (events.contains(QStringLiteral("Flashing"))) {
        // The run got as far as the device: it began with the erase.
        const QList<SimMessage> writes = model.writes();
        // Holds for the failed erase as well: the command reached the device and is in its log
        // even though it did not succeed.
        QVERIFY(!writes.isEmpty());
        QCOMPARE(int(writes.first().command), int(DfuCommand::Erase));
        // A write failure names the device's error.
        if (events.contains(QStringLiteral("failed:WriteFailed")))
            QVERIFY2(trace.detail.contains(QLatin1String("crc error")), qPrintable(trace.detail));
    } else {
        // A refused package must not cause a single write. The report names the file without its
        // directory.
        QVERIFY(model.writes().isEmpty());
        QCOMPARE(trace.args, QStringList { QStringLiteral("run.dfu") });
    }
    // An ended job starts nothing more: no late search attempt, no second end.
    QTest::qWait(700);
    QCOMPARE(trace.events, events);
}

// Each row breaks one thing, and the reason, its values and the resulting outcome are all fixed. A
// statusFailAt of -1 means that no status query fails.
void TestFlashJob::refusals_data()
{
    QTest::addColumn<QByteArray>("bytes"); // empty: no such file
    QTest::addColumn<int>("statusFailAt");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QStringList>("args"); // %path and %name stand for the file's
    QTest::addColumn<int>("outcome");

    const QByteArray image = testpkg::image(300, 3);
    using R = FlashJob::Refusal;
    // No bytes means the test passes a path that was never written. The second value is the
    // operating system's own error text.
    QTest::newRow("no such file") << QByteArray() << -1 << int(R::CannotOpenFile)
                                  << QStringList { "%path", "No such file or directory" }
                                  << int(dfu::PackageRefused);
    // These bytes do not begin with the magic number either, yet the reason must be PackageInvalid
    // and not NotAPackage: the size is judged before the magic.
    QTest::newRow("15 bytes") << QByteArray(15, '\x01') << -1 << int(R::PackageInvalid)
                              << QStringList() << int(dfu::PackageRefused);
    // 0xF0104242 is the magic 0x424210F0 with its bytes reversed, as a file written in the other
    // byte order would have it.
    QTest::newRow("magic byte order")
        << testpkg::raw(0xF0104242, BoardId, 0, QByteArray(), 0, image) << -1 << int(R::NotAPackage)
        << QStringList { "%name" } << int(dfu::PackageRefused);
    QTest::newRow("other board") << testpkg::build(BoardId + 1, "x", image) << -1
                                 << int(R::IncompatibleHardware) << QStringList { "%name" }
                                 << int(dfu::PackageRefused);
    // Status queries: 0 at the connection, 1 in the package check, 2 for the space.
    QTest::newRow("no status for the space")
        << testpkg::build(BoardId, "x", image) << 2 << int(R::NoStatus)
        << QStringList { "get status" } << int(dfu::OperationFailed);
    // The value passed along is the excess, 4097 - 4096 = 1. Together with the next row it fixes
    // the limit: an image as large as the space is still accepted.
    QTest::newRow("one byte over the space")
        << testpkg::build(BoardId, "x", testpkg::image(4097)) << -1 << int(R::TooBig)
        << QStringList { "1" } << int(dfu::PackageRefused);
    QTest::newRow("exactly the space")
        << testpkg::build(BoardId, "full", testpkg::image(4096)) << -1 << int(R::None)
        << QStringList() << int(dfu::Succeeded);
}

void TestFlashJob::refusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, statusFailAt);
    QFETCH(int, reason);
    QFETCH(QStringList, args);
    QFETCH(int, outcome);

    SimDeviceConfig cfg = usbDevice();
    cfg.faults.statusFailAt = statusFailAt;
    Rig rig(cfg);
    // Connecting uses up status query 0, so the numbers in the table point at the queries made by
    // prepareFlash below.
    QVERIFY(rig.connectNow());
    FlashJob &job = *rig.job;
    const QString path = bytes.isEmpty()
        ? m_dir.filePath(QStringLiteral("missing.dfu"))
        : writePackage(m_dir, QStringLiteral("refused.dfu"), bytes);
    // The path exists only at run time because the directory is temporary, so the table uses
    // markers that are replaced here.
    for (QString &a : args)
        a.replace(QLatin1String("%path"), path)
            .replace(QLatin1String("%name"), QFileInfo(path).fileName());
    // Drops the reports of search and connection, leaving only those of the package check to
    // compare.
    rig.trace->events.clear();

    const bool prepared = job.prepareFlash(path);
    QCOMPARE(prepared, reason == int(FlashJob::Refusal::None));
    QCOMPARE(int(job.lastRefusal()), reason);
    QCOMPARE(int(FlashJob::outcomeOf(job.lastRefusal())), outcome);
    // A refusal is a report, not the end of the job: the device stays
    // connected and untouched, the file is let go of.
    QVERIFY(!job.isEnded());
    QVERIFY(job.isDeviceOpen());
    QVERIFY(rig.model().writes().isEmpty());
    if (!prepared) {
        QCOMPARE(rig.trace->events.last(),
                 QStringLiteral("refused:Flash:") + key(FlashJob::Refusal(reason)));
        QCOMPARE(rig.trace->args, args);
        QCOMPARE(job.step(), FlashJob::Step::Connected);
        // Without a prepared package there is nothing to start, so a client that ignores the
        // refusal still cannot begin a flash.
        QVERIFY(!job.startFlash());
        // The next package is checked afresh.
        const QString good = writePackage(m_dir, QStringLiteral("good.dfu"),
                                          testpkg::build(BoardId, "good", testpkg::image(64)));
        // Shows that a refusal leaves nothing behind that blocks the next try. In the row with the
        // failed status this also needs the later queries to be answered, as the fault concerns
        // query 2 alone.
        QVERIFY(job.prepareFlash(good));
        // Lets go of the prepared package, which would otherwise keep the job busy.
        job.abandonFlash();
        return;
    }

    QCOMPARE(rig.trace->events, QStringList({ "CheckingPackage", "opened" }));
    QCOMPARE(job.packageInfo(), QStringLiteral("full"));
    // A prepared package holds the job until it is flashed or let go of.
    QVERIFY(!job.prepareFlash(path));
    QCOMPARE(job.lastRefusal(), FlashJob::Refusal::Busy);
    // Busy says nothing about the package or the device, so it does not count as a failure in the
    // outcome.
    QCOMPARE(FlashJob::outcomeOf(FlashJob::Refusal::Busy), dfu::Succeeded);
    // Made before startFlash() so that a success cannot be reported unseen.
    QSignalSpy succeeded(&job, &FlashJob::operationSucceeded);
    QVERIFY(job.startFlash());
    QVERIFY(succeeded.wait(20000));
    QCOMPARE(rig.model().memory(), testpkg::image(4096));
    // Interactive: no launch, the job goes on.
    QVERIFY(!rig.model().launched());
    QCOMPARE(job.outcome(), dfu::Succeeded);
    QVERIFY(!job.isEnded());
    QCOMPARE(job.step(), FlashJob::Step::Connected);
}

void TestFlashJob::storageEraseRefusedWhileBusy()
{
    // Unlike the default info text this one ends in " S", and the connection must then bring the
    // offer to erase the storage.
    Rig rig(usbDevice(QStringLiteral("WDG boot 2.1 S")));
    QVERIFY(rig.connectNow());
    FlashJob &job = *rig.job;
    QVERIFY(rig.trace->events.contains(QStringLiteral("storageEraseOffered")));
    const QString path = writePackage(m_dir, QStringLiteral("long.dfu"),
                                      testpkg::build(BoardId, "long", testpkg::image(4000)));
    // flash() checks and starts in one call. The refused calls below follow directly, without
    // returning to the event loop, so they meet a job that is still occupied. At 4000 bytes the
    // image stays within the space of 4096.
    QVERIFY(job.flash(path));
    // While the flash runs, neither a second flash nor an erase may touch
    // the device.
    QVERIFY(!job.eraseStorage());
    QCOMPARE(rig.trace->events.last(), QStringLiteral("refused:StorageErase:Busy"));
    QVERIFY(!job.flash(path));
    QCOMPARE(rig.trace->events.last(), QStringLiteral("refused:Flash:Busy"));
    QSignalSpy succeeded(&job, &FlashJob::operationSucceeded);
    QVERIFY(succeeded.wait(30000));
    // The device's own counters confirm the refusals: no storage erase reached it, and one flash
    // erase means that the second flash never began.
    QCOMPARE(rig.model().storageEraseCount(), 0);
    QCOMPARE(rig.model().eraseCount(), 1);

    // Idle again: the erase runs and reports the worker's text.
    QVERIFY(job.eraseStorage());
    // The spy already holds the success of the flash. wait() needs a new signal, and the check
    // below therefore reads the last entry and not the first.
    QVERIFY(succeeded.wait(10000));
    QCOMPARE(succeeded.last().first().toString(), QStringLiteral("SPI flash erased"));
    QCOMPARE(rig.model().storageEraseCount(), 1);
}

// The two endings differ in their reports. A client's cancelSearch() leads from the failed attempt
// straight to searchGaveUp, while a port that cannot be opened makes the job cancel by itself,
// with searchCancelled ahead of attemptFailed.
void TestFlashJob::searchEnds_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("cancelAfter"); // failed attempts; 0: never
    QTest::addColumn<QStringList>("events");

    // Cancelled from a slot on the second failure: that attempt is the last.
    QTest::newRow("cancelled on the second failure")
        << "usb" << 2
        << QStringList { "Searching", "attemptFailed:1", "attemptFailed:2", "searchGaveUp",
                         "finished:NotStarted" };
    QTest::newRow("port that does not open")
        << "rs485" << 0
        << QStringList { "Searching", "searchCancelled", "attemptFailed:1", "searchGaveUp",
                         "finished:NotStarted" };
}

void TestFlashJob::searchEnds()
{
    QFETCH(QString, transport);
    QFETCH(int, cancelAfter);
    QFETCH(QStringList, events);

    // No testbed is needed, since nothing is supposed to be found. The trace is declared after the
    // job and so is destroyed before it.
    FlashJob job;
    Trace trace(&job);
    job.setTransport(transport);
    // Neither the product nor the port below exists, so both transports have to fail.
    job.setProducts({ QStringLiteral("YR NO SUCH DFU") });
    job.setMedium(QStringLiteral("ttyYRNONE9"));
    QVERIFY(job.init());
    // Connected after the Trace, and Qt calls slots in the order of connection. The second failure
    // is thus recorded before cancelSearch() can cause further reports. Attempts count from 1, so
    // a cancelAfter of 0 never matches.
    connect(&job, &FlashJob::attemptFailed, this, [&job, cancelAfter](int n) {
        if (n == cancelAfter)
            job.cancelSearch();
    });
    QSignalSpy finished(&job, &FlashJob::finished);
    job.startSearch();
    QVERIFY(finished.wait(8000));
    QVERIFY2(trace.events == events, qPrintable(trace.events.join(QLatin1Char(' '))));
    QCOMPARE(job.outcome(), dfu::NotStarted);
    QCOMPARE(job.attempts(), cancelAfter ? cancelAfter : 1);
    // The first attempt 1000 + 500 ms after the start, then every 500 ms.
    QVERIFY2(trace.at("attemptFailed:1") >= 1400, qPrintable(trace.events.join(' ')));
    // Longer than two retry intervals of 500 ms, so a timer left running would add an event.
    QTest::qWait(1200);
    QCOMPARE(trace.events, events);
}

void TestFlashJob::searchStartedEarly_data()
{
    QTest::addColumn<bool>("atOnce");
    // A run that saw the board arrive searches at once.
    QTest::newRow("at once") << true;
    // A person's "search now" before the first timed attempt.
    QTest::newRow("an attempt before the delay ran out") << false;
}

void TestFlashJob::searchStartedEarly()
{
    QFETCH(bool, atOnce);
    Rig rig(usbDevice());
    QVERIFY(rig.started);
    FlashJob &job = *rig.job;
    QVERIFY(job.init());
    QElapsedTimer clock;
    clock.start();
    if (atOnce) {
        job.startSearch(FlashJob::SearchStart::AtOnce);
    } else {
        job.startSearch();
        job.searchAttempt();
    }
    QCOMPARE(job.step(), FlashJob::Step::Connected);
    QVERIFY2(clock.elapsed() < dfu::timing::SearchDelay, qPrintable(QString::number(clock.elapsed())));

    // No timed attempt may follow a connection: one would close the device
    // and open it again under the client's feet.
    QTest::qWait(dfu::timing::SearchDelay + 3 * dfu::timing::SearchInterval);
    QCOMPARE(rig.trace->count(QStringLiteral("found")), 1);
    QCOMPARE(rig.trace->count(QStringLiteral("connected")), 1);
    QVERIFY(job.isDeviceOpen());
    QCOMPARE(job.step(), FlashJob::Step::Connected);
}

void TestFlashJob::flashFromCopy()
{
    // One package read once, two boards flashed from it at the same time,
    // and the file on disk replaced by another build in between.
    const QByteArray image = testpkg::image(1500, 11);
    const QString path = writePackage(m_dir, QStringLiteral("station.dfu"),
                                      testpkg::build(BoardId, "station 1", image));
    QVERIFY(!path.isEmpty());
    PackageCopy copy;
    FlashJob::Refusal reason = FlashJob::Refusal::None;
    QStringList args;
    QVERIFY(copy.load(path, &reason, &args));
    QVERIFY(!writePackage(m_dir, QStringLiteral("station.dfu"),
                          testpkg::build(BoardId, "station 2", testpkg::image(900, 12)))
                 .isEmpty());

    SimHidDevice *second = nullptr;
    std::unique_ptr<Rig> rig = twoUsbDevices(&second);
    QVERIFY(rig->started);
    FlashJob &first = *rig->job;
    first.setSerial(QStringLiteral("JOB1"));
    FlashJob other;
    other.setTransport(QStringLiteral("usb"));
    other.setProducts(first.products());
    other.setSerial(QStringLiteral("JOB2"));
    for (FlashJob *job : { &first, &other }) {
        job->setUnattended(true);
        QVERIFY(job->init());
        job->startSearch(FlashJob::SearchStart::AtOnce);
        QCOMPARE(job->step(), FlashJob::Step::Connected);
    }
    QSignalSpy opened(&other, &FlashJob::packageOpened);
    QVERIFY(first.prepareFlash(copy));
    QVERIFY(other.prepareFlash(copy));
    QCOMPARE(opened.value(0).value(0).toString(), QStringLiteral("station 1"));
    QSignalSpy firstEnded(&first, &FlashJob::finished);
    QSignalSpy otherEnded(&other, &FlashJob::finished);
    QVERIFY(first.startFlash());
    QVERIFY(other.startFlash());
    QVERIFY(firstEnded.count() > 0 || firstEnded.wait(30000));
    QVERIFY(otherEnded.count() > 0 || otherEnded.wait(30000));
    QCOMPARE(first.outcome(), dfu::Succeeded);
    QCOMPARE(other.outcome(), dfu::Succeeded);
    QCOMPARE(rig->model().memory(image.size()), image);
    QCOMPARE(second->model().memory(image.size()), image);
    QVERIFY(rig->model().firstBlockWrittenLast());
    QVERIFY(second->model().firstBlockWrittenLast());
}

// Full means exactly 24 bytes: the replies of 23 and 25 bytes lie on either side and must be
// dropped. Their senders have the lowest addresses, so if either were kept it would come first in
// the list.
void TestFlashJob::finderScanKeepsEveryFullReply()
{
    SimDeviceConfig short23 = busDevice(3, QStringLiteral("THREE"));
    short23.faults.identifyReply = QByteArray("THREE").leftJustified(23, '\0');
    short23.faults.identifyReplySet = true;
    SimDeviceConfig long25 = busDevice(5, QStringLiteral("FIVE"));
    long25.faults.identifyReply = QByteArray("FIVE").leftJustified(25, '\0');
    long25.faults.identifyReplySet = true;
    SimTestbed bed;
    SimSerialBus *bus = bed.addSerialBus({ short23, long25, busDevice(7, QStringLiteral("SEVEN")),
                                           busDevice(9, QStringLiteral("NINE")) });
    QVERIFY(bed.start());

    // An address of -1 asks for a scan of the whole line. The product list is empty, as it plays
    // no part in these calls.
    const DeviceFinder finder({}, bus->portInfo().port, 921600, -1);
    QVERIFY(!finder.probesOneAddress());
    UARTCommunicator uart;
    QVERIFY(finder.openLine(uart));
    QCOMPARE(bus->baudRate(), 921600);
    // Started after the line is open, so the time covers nothing but the scan.
    QElapsedTimer clock;
    clock.start();
    const QList<UARTMessage> replies = finder.identify(uart);
    const qint64 ms = clock.elapsed();
    uart.close();

    // Every 24-byte reply, in arrival order; the first is the one to use.
    QCOMPARE(replies.size(), 2);
    QCOMPARE(int(replies[0].address), 7);
    QCOMPARE(DeviceFinder::deviceName(replies[0]), QStringLiteral("SEVEN"));
    QCOMPARE(int(replies[1].address), 9);
    QCOMPARE(DeviceFinder::deviceName(replies[1]), QStringLiteral("NINE"));
    // The scan window: 256 reply times of 5 ms at 921600 bit/s.
    QCOMPARE(dfu::timing::uartScanWindow(921600), 1280);
    QVERIFY2(ms >= 1250, qPrintable(QString::number(ms)));
    // Finding is not connecting: nobody was asked for a status.
    for (quint8 a : { 3, 5, 7, 9 }) {
        for (const SimMessage &m : bus->modelAt(a)->log())
            QVERIFY2(m.kind == SimMessage::Identify, qPrintable(m.toString()));
    }
}

// A probe accepts a reply only from the address it asked. When device 5 answers as 6, the result
// is empty, just as when nobody has the address.
void TestFlashJob::finderProbe_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("replyFrom"); // -1: the device's own address
    QTest::addColumn<QList<int>>("found");
    QTest::newRow("answered") << 5 << -1 << QList<int> { 5 };
    QTest::newRow("answered by another address") << 5 << 6 << QList<int>();
    QTest::newRow("nobody there") << 4 << -1 << QList<int>();
}

void TestFlashJob::finderProbe()
{
    QFETCH(int, address);
    QFETCH(int, replyFrom);
    QFETCH(QList<int>, found);

    SimDeviceConfig five = busDevice(5, QStringLiteral("IO-8 DFU"));
    five.faults.replyFromAddress = replyFrom;
    SimTestbed bed;
    SimSerialBus *bus = bed.addSerialBus({ five, busDevice(9, QStringLiteral("NINE")) });
    QVERIFY(bed.start());

    const DeviceFinder finder({}, bus->portInfo().port, 115200, address);
    QVERIFY(finder.probesOneAddress());
    UARTCommunicator uart;
    QVERIFY(finder.openLine(uart));
    const QList<UARTMessage> replies = finder.identify(uart);
    uart.close();
    // Comparing a list of addresses covers the empty case too, and a failure prints which one
    // differs.
    QList<int> addresses;
    for (const UARTMessage &m : replies)
        addresses << int(m.address);
    QCOMPARE(addresses, found);
    if (!replies.isEmpty())
        QCOMPARE(DeviceFinder::deviceName(replies.first()), QStringLiteral("IO-8 DFU"));
    // A probe speaks to one address only.
    QVERIFY(bus->modelAt(9)->log().isEmpty());
}

// Deletes the job from a timer that fires while the job's own attempt is still on the call stack,
// waiting for replies. The wait has to end at once and the attempt must return without using the
// deleted job.
void TestFlashJob::deletedInsideScanWait()
{
    // Nobody answers: at 115200 bit/s the scan waits 11 s for replies.
    SimDeviceConfig mute = busDevice(5, QStringLiteral("MUTE"));
    // The device still receives and logs the request but gives no answer. A log that is not empty
    // thus tells the timer below that the wait has begun.
    mute.faults.identifyFails = true;
    Rig rig(QList<SimDeviceConfig> { mute }, -1, 115200);
    QVERIFY(rig.started);
    QVERIFY(rig.job->init());
    rig.job->startSearch();
    QTimer watch;
    watch.setInterval(20);
    QElapsedTimer clock;
    connect(&watch, &QTimer::timeout, this, [&] {
        // The timer keeps firing every 20 ms after the deletion, so the slot must first see
        // whether the job is still there.
        if (!rig.job || rig.model(5).log().isEmpty())
            return;
        // The attempt waits for replies in a local event loop, here.
        clock.start();
        rig.trace.reset();
        rig.job.reset();
    });
    watch.start();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.job, 5000);
    // The timer's slot runs inside the attempt's nested event loop, and control gets back here
    // only when that loop has returned. The time since the deletion therefore shows whether the
    // wait was cut short or ran on for its 11 seconds.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    // The waiting attempt has unwound and let go of the port: otherwise the
    // testbed's teardown would block.
    QTest::qWait(100);
}

void TestFlashJob::deletedFromItsOwnSignal_data()
{
    // Values name the point at which the job is deleted. "Flashing" is a step of stepChanged and
    // not a signal of its own, and "finished" is handled by the last else branch below.
    QTest::addColumn<QString>("signal");
    QTest::newRow("connected") << "connected";
    QTest::newRow("refused") << "refused";
    QTest::newRow("flash announced") << "Flashing";
    QTest::newRow("operation failed") << "failed";
    QTest::newRow("finished") << "finished";
}

void TestFlashJob::deletedFromItsOwnSignal()
{
    QFETCH(QString, signal);

    SimDeviceConfig cfg = usbDevice();
    if (signal == QLatin1String("failed"))
        cfg.faults.blockErrorAt = 2;
    Rig rig(cfg);
    QVERIFY(rig.started);
    // A plain pointer for setting up the job. The slot may delete the object inside
    // searchAttempt(), so after that call only rig.job is looked at.
    FlashJob *job = rig.job.get();
    // Resets the trace first and then the job, while the job is still in the middle of emitting
    // the signal. Whatever code follows the emission must cope with the object being gone.
    auto discard = [&rig] {
        rig.trace.reset();
        rig.job.reset();
    };
    if (signal == QLatin1String("connected"))
        connect(job, &FlashJob::connected, this, discard);
    else if (signal == QLatin1String("refused"))
        connect(job, &FlashJob::refused, this, discard);
    else if (signal == QLatin1String("Flashing"))
        connect(job, &FlashJob::stepChanged, this, [discard](FlashJob::Step s) {
            if (s == FlashJob::Step::Flashing)
                discard();
        });
    else if (signal == QLatin1String("failed"))
        connect(job, &FlashJob::operationFailed, this, discard);
    else
        connect(job, &FlashJob::finished, this, discard);

    const bool refused = signal == QLatin1String("refused");
    // Only the "refused" row gets a package for another board; the others need one that passes the
    // check.
    const QString path
        = writePackage(m_dir, QStringLiteral("gone.dfu"),
                       testpkg::build(refused ? BoardId + 1 : BoardId, "x", testpkg::image(1200)));
    job->setUnattended(true);
    job->setPackage(path);
    QVERIFY(job->init());
    job->searchAttempt();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.job, 20000);
    // Whatever the job was doing stopped with it.
    const int blocks = rig.model().blockCount();
    QTest::qWait(500);
    QCOMPARE(rig.model().blockCount(), blocks);
    // For these three the deletion comes before the first write. For "Flashing" this means the
    // step is announced before the erase goes out.
    if (signal == QLatin1String("connected") || refused || signal == QLatin1String("Flashing"))
        QVERIFY(rig.model().writes().isEmpty());
    // Only the run that reached its end has sent the launch command; a failed write must not lead
    // to one.
    QCOMPARE(rig.model().launched(), signal == QLatin1String("finished"));
}

// A choice is offered only if several devices match, the job is attended and some client is
// connected to the offer. A serial number settles the question without asking.
void TestFlashJob::deviceChoice_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("serial"); // usb: the serial number asked for
    QTest::addColumn<bool>("unattended");
    QTest::addColumn<bool>("listening"); // a client is connected to the offer
    QTest::addColumn<QStringList>("offered"); // empty: no choice
    QTest::addColumn<QString>("flashed"); // serial number, or address on rs485

    const QStringList usb = { "WDG DFU JOB1 WDG boot 2.1", "WDG DFU JOB2 WDG boot 2.2" };
    QTest::newRow("usb: the second chosen") << "usb" << QString() << false << true << usb << "JOB2";
    QTest::newRow("usb: serial number given") << "usb"
                                              << "JOB2" << false << true << QStringList() << "JOB2";
    // Nobody to ask: the first match, as it has always been.
    QTest::newRow("usb: unattended") << "usb" << QString() << true << true << QStringList() << "";
    QTest::newRow("usb: no client listens")
        << "usb" << QString() << false << false << QStringList() << "";
    // Every address that answered the scan, by its reply's name (sorted here).
    QTest::newRow("rs485: the second chosen")
        << "rs485" << QString() << false << true << QStringList { "NINE @9 ", "SEVEN @7 " } << "9";
}

void TestFlashJob::deviceChoice()
{
    QFETCH(QString, transport);
    QFETCH(QString, serial);
    QFETCH(bool, unattended);
    QFETCH(bool, listening);
    QFETCH(QStringList, offered);
    QFETCH(QString, flashed);

    const bool usb = transport == QLatin1String("usb");
    std::unique_ptr<Rig> rig;
    SimHidDevice *second = nullptr;
    if (usb)
        rig = twoUsbDevices(&second);
    else
        rig = std::make_unique<Rig>(QList<SimDeviceConfig> { busDevice(7, QStringLiteral("SEVEN")),
                                                             busDevice(9, QStringLiteral("NINE")) },
                                    -1);
    QVERIFY(rig->started);
    FlashJob &job = *rig->job;
    job.setSerial(serial);
    job.setUnattended(unattended);
    const QByteArray image = testpkg::image(500, 4);
    const QString path = writePackage(m_dir, QStringLiteral("choice.dfu"),
                                      testpkg::build(BoardId, "IO firmware 4", image));
    QVERIFY(!path.isEmpty());
    if (unattended)
        job.setPackage(path);

    // Stays empty if no offer comes, which is what the rows with an empty offered list expect.
    QList<DeviceCandidate> candidates;
    // The job has to notice by itself that nobody is connected. Trace must therefore never connect
    // to deviceChoiceOffered, or the row without a listening client would have one.
    if (listening)
        connect(&job, &FlashJob::deviceChoiceOffered, this,
                [&candidates](const QList<DeviceCandidate> &c) { candidates = c; });
    QVERIFY(job.init());
    job.searchAttempt();

    QStringList shown;
    for (const DeviceCandidate &c : qAsConst(candidates))
        shown << (c.address >= 0 ? QStringLiteral("%1 @%2 %3").arg(c.product).arg(c.address)
                                 : QStringLiteral("%1 %2 %3").arg(c.product, c.serial))
                     .arg(c.info);
    // Sorted because neither test nor client can count on the order in which USB devices are
    // listed.
    shown.sort();
    QCOMPARE(shown, offered);
    QCOMPARE(job.isChoosing(), !offered.isEmpty());
    if (!offered.isEmpty()) {
        // Open and waiting: nothing connected, nothing asked for a status, no
        // further attempt while the client decides.
        QVERIFY(job.step() != FlashJob::Step::Connected);
        QVERIFY(!job.isDeviceOpen());
        // Indexes just outside the list at both ends are refused, and the choice stays open for a
        // valid one.
        QVERIFY(!job.chooseDevice(-1));
        QVERIFY(!job.chooseDevice(int(candidates.size())));
        QVERIFY(job.isChoosing());
        // An attempt made during a choice must do nothing: no new offer, and the count of attempts
        // stays at 0.
        job.searchAttempt();
        QVERIFY(job.isChoosing());
        QCOMPARE(job.attempts(), 0);
        if (usb) {
            // The offer already shows both info texts, so they were read without a status query.
            QCOMPARE(statusQueries(rig->usb->model()), 0);
            QCOMPARE(statusQueries(second->model()), 0);
        }
        // Looks the device up by serial number or address, since its place in the list is not
        // fixed.
        int index = -1;
        for (int i = 0; i < candidates.size(); ++i) {
            if (candidates.at(i).serial == flashed
                || QString::number(candidates.at(i).address) == flashed)
                index = i;
        }
        QVERIFY(index >= 0);
        QVERIFY(job.chooseDevice(index));
        QVERIFY(!job.isChoosing());
        // Chosen once: a second choice is refused.
        QVERIFY(!job.chooseDevice(index));
    }

    if (unattended) {
        // The job carries on to the flash by itself here, whereas in the else branch the client
        // has to start it.
        QSignalSpy finished(&job, &FlashJob::finished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(job.outcome(), dfu::Succeeded);
    } else {
        QCOMPARE(job.step(), FlashJob::Step::Connected);
        QSignalSpy succeeded(&job, &FlashJob::operationSucceeded);
        QVERIFY(job.flash(path));
        QVERIFY(succeeded.wait(20000));
    }

    // Exactly the chosen (or first) device has the image; the other one
    // was not written to.
    BootloaderModel *target = nullptr;
    BootloaderModel *other = nullptr;
    if (usb) {
        // Where the row leaves flashed empty, either device may have come first, so the job is
        // asked which one it took. The image must then be on that one and the other left alone.
        const bool first = job.device().serial == QLatin1String("JOB1");
        if (!flashed.isEmpty())
            QCOMPARE(job.device().serial, flashed);
        target = first ? &rig->usb->model() : &second->model();
        other = first ? &second->model() : &rig->usb->model();
    } else {
        QCOMPARE(QString::number(job.device().address), flashed);
        QCOMPARE(job.device().product, QStringLiteral("NINE"));
        target = rig->bus->modelAt(9);
        other = rig->bus->modelAt(7);
    }
    QCOMPARE(target->memory(image.size()), image);
    QVERIFY(other->writes().isEmpty());
    QCOMPARE(statusQueries(*other), 0);
}

// Cancelling the choice ends the whole search. It counts as one failed attempt, and searchEnd()
// tells it apart from a search that found nothing.
void TestFlashJob::deviceChoiceCancelled()
{
    SimHidDevice *second = nullptr;
    std::unique_ptr<Rig> rig = twoUsbDevices(&second);
    QVERIFY(rig->started);
    FlashJob &job = *rig->job;
    int offers = 0;
    // Cancelled from the slot, as a dialog's Cancel does.
    connect(&job, &FlashJob::deviceChoiceOffered, this, [&job, &offers] {
        ++offers;
        job.cancelChoice();
    });
    QVERIFY(job.init());
    job.startSearch();
    QSignalSpy finished(&job, &FlashJob::finished);
    QVERIFY(finished.wait(8000));
    QCOMPARE(offers, 1);
    QCOMPARE(
        rig->trace->events,
        QStringList({ "Searching", "attemptFailed:1", "searchGaveUp", "finished:NotStarted" }));
    QCOMPARE(job.searchEnd(), FlashJob::SearchEnd::NotChosen);
    QVERIFY(!job.isChoosing());
    QVERIFY(!job.isDeviceOpen());
    // Nothing to choose any more, and no attempt after the end.
    QVERIFY(!job.chooseDevice(0));
    // Time enough for two more attempts at 500 ms intervals; a search still alive would make a
    // second offer.
    QTest::qWait(1200);
    QCOMPARE(offers, 1);
    QCOMPARE(statusQueries(rig->usb->model()) + statusQueries(second->model()), 0);
}

// The two rows differ in what is on the call stack: in the first the job is deleted while it emits
// the offer, in the second after the attempt has returned and the job merely waits for an answer.
void TestFlashJob::deletedWhileChoosing_data()
{
    QTest::addColumn<bool>("inSlot"); // false: deleted later, the choice still open
    QTest::newRow("from the offer's slot") << true;
    QTest::newRow("while the choice is open") << false;
}

void TestFlashJob::deletedWhileChoosing()
{
    QFETCH(bool, inSlot);
    SimHidDevice *second = nullptr;
    std::unique_ptr<Rig> rig = twoUsbDevices(&second);
    QVERIFY(rig->started);
    int offers = 0;
    connect(rig->job.get(), &FlashJob::deviceChoiceOffered, this, [&rig, &offers, inSlot] {
        ++offers;
        // In the second row the slot only counts, and the deletion follows further down once the
        // offer has been seen.
        if (!inSlot)
            return;
        rig->trace.reset();
        rig->job.reset();
    });
    QVERIFY(rig->job->init());
    rig->job->startSearch();
    QTRY_COMPARE_WITH_TIMEOUT(offers, 1, 8000);
    if (!inSlot) {
        QVERIFY(rig->job->isChoosing());
        rig->trace.reset();
        rig->job.reset();
    }
    QVERIFY(!rig->job);
    QTest::qWait(1200);
    QCOMPARE(offers, 1);
    // The models belong to the testbed and outlive the job, so their logs can still be read.
    // Neither device was asked for a status before or after the deletion.
    QCOMPARE(statusQueries(rig->usb->model()) + statusQueries(second->model()), 0);
}

QTEST_GUILESS_MAIN(TestFlashJob)
#include "tst_flashjob.moc"
