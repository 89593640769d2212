// Many flashes in one process, as a station run does them: 500 flashes of a
// small package in fast mode, each through a FlashJob of its own (init,
// search, connect, check, flash, delete), against one simulated HID
// bootloader through the real hidapi and libusb. What the process holds is
// read from /proc/self every 50 flashes: open files, threads and resident
// memory must be what they were after the first 50, when everything the first
// flashes set up once (the libusb context, Qt's caches) is in place. A
// descriptor, a thread or a buffer left behind by each flash shows here as a
// count that grows.
//
// The flashes run in a child process (this program started again), the
// simulator in this one, as the built program runs beside yrdfu-sim: the
// simulated device keeps a log of every request it served, and the memory
// umockdev hands its ioctl handlers for each request stays allocated, so in
// one process the rig's own growth (about 10 KiB a flash) would hide the
// engine's. The child inherits the umockdev preload and talks to this
// process's testbed through it.
#include <QtTest>

#include <memory>

#include "../support/procresources.h"
#include "../support/simboard.h"
#include "../support/slowfactor.h"
#include "../support/testpackage.h"
#include "dfu/engine/flashjob.h"
#include "dfu/engine/packagecopy.h"
#include "hid/hidproxy.h"
#include "sim/simtestbed.h"
#include "support/devicepreload.h"

namespace {

constexpr quint32 BoardId = 0x00C0FFEE;
constexpr int Flashes = 500;
constexpr int SampleEvery = 50;
const char *const ChildVariable = "YR_LONGRUN_PACKAGE";
const QString Serial = QStringLiteral("LONG1");
const QString Product = QStringLiteral("WDG DFU");

using Resources = yrtest::ProcResources;

Resources resourcesOf(const QString &proc)
{
    return yrtest::procResources(proc);
}

// One flash through a job of its own; empty when it succeeded, otherwise why
// not.
QString flashOnce(const PackageCopy &copy)
{
    FlashJob job;
    job.setTransport(QStringLiteral("usb"));
    job.setProducts({ Product });
    job.setSerial(Serial);
    job.setFastMode(true);
    if (!job.init())
        return QStringLiteral("init failed");
    // The device is there: no search delay, as for a board a station has
    // just seen arrive.
    job.searchAttempt();
    if (job.step() != FlashJob::Step::Connected)
        return QStringLiteral("not connected");
    QEventLoop loop;
    QString failure = QStringLiteral("no result");
    QObject::connect(&job, &FlashJob::operationSucceeded, &loop, [&] {
        failure.clear();
        loop.quit();
    });
    QObject::connect(&job, &FlashJob::operationFailed, &loop,
                     [&](FlashJob::Failure, const QString &detail) {
                         failure = detail;
                         loop.quit();
                     });
    QTimer::singleShot(10000 * yrtest::slowFactor(), &loop, &QEventLoop::quit);
    if (!job.prepareFlash(copy))
        return QStringLiteral("package refused");
    if (!job.startFlash())
        return QStringLiteral("flash not started");
    loop.exec();
    return failure;
}

// The child: the flashes, a line "sample N FILES THREADS RSS_KIB" every
// SampleEvery of them, "failed N: why" and status 1 at the first failure.
int runFlashes(const QString &package)
{
    QTextStream out(stdout);
    PackageCopy copy;
    FlashJob::Refusal reason = FlashJob::Refusal::None;
    QStringList args;
    if (!copy.load(package, &reason, &args)) {
        out << "failed 0: " << args.join(QLatin1Char(' ')) << "\n";
        return 1;
    }
    for (int i = 1; i <= Flashes; ++i) {
        const QString failure = flashOnce(copy);
        if (!failure.isEmpty()) {
            out << "failed " << i << ": " << failure << "\n";
            return 1;
        }
        // What the job left for later (its runner's worker, deleted on the
        // thread's finished) goes now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        if (i % SampleEvery == 0) {
            const Resources r = resourcesOf(QStringLiteral("/proc/self"));
            out << "sample " << i << " " << r.files << " " << r.threads << " " << r.rssKiB << "\n";
            out.flush();
        }
    }
    HIDProxy::deinit();
    return 0;
}

} // namespace

class TestLongRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fiveHundredFlashes();

private:
    QTemporaryDir m_dir;
};

void TestLongRun::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    QVERIFY(m_dir.isValid());
}

void TestLongRun::fiveHundredFlashes()
{
    // 600 bytes are eleven HID blocks. The device runs four times faster than
    // a real one: its erase still takes long enough (5 ms) to be seen busy,
    // which fast mode needs to end its erase wait early.
    const QByteArray image = testpkg::image(600, 11);
    const QString path = m_dir.filePath(QStringLiteral("long.dfu"));
    QVERIFY(testpkg::write(path, testpkg::build(BoardId, "Long run firmware", image)));

    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(yrtest::simBoard(
        QStringLiteral("hid:product=%1,serial=%2,hardwareId=0x%3,space=4096,timing.scale=0.25")
            .arg(Product, Serial)
            .arg(BoardId, 0, 16)));
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));
    const Resources rigBefore = resourcesOf(QStringLiteral("/proc/self"));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(ChildVariable), path);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
    QSignalSpy ended(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    // The child must be gone before the testbed (its nodes are open there).
    if (!ended.wait(180000 * yrtest::slowFactor())) {
        child.kill();
        child.waitForFinished(5000);
        QFAIL(qPrintable(QStringLiteral("no end after %1 s; output: %2")
                             .arg(clock.elapsed() / 1000)
                             .arg(QString::fromUtf8(child.readAllStandardOutput()))));
    }
    const qint64 ms = clock.elapsed();
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out));

    BootloaderModel &model = dev->model();
    QCOMPARE(model.eraseCount(), Flashes);
    QCOMPARE(model.memory(image.size()), image);
    QVERIFY(model.firstBlockWrittenLast());
    QCOMPARE(model.busyViolationCount(), 0);
    qInfo("%d flashes in %.1f s (%.1f ms a flash)", Flashes, double(ms) / 1000.0,
          double(ms) / Flashes);
    const Resources rigAfter = resourcesOf(QStringLiteral("/proc/self"));
    qInfo("the simulator's process: before %s; after %s", qPrintable(rigBefore.text()),
          qPrintable(rigAfter.text()));

    QMap<int, Resources> seen;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() == 5 && f.at(0) == QLatin1String("sample"))
            seen.insert(f.at(1).toInt(),
                        Resources { f.at(2).toInt(), f.at(3).toInt(), f.at(4).toLongLong() });
    }
    QCOMPARE(seen.size(), Flashes / SampleEvery);
    const Resources first = seen.value(SampleEvery);
    QVERIFY(first.files > 0 && first.threads > 0 && first.rssKiB > 0);
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        const QString both = QStringLiteral("at flash %1: %2; at flash %3: %4")
                                 .arg(SampleEvery)
                                 .arg(first.text())
                                 .arg(it.key())
                                 .arg(it.value().text());
        qInfo("%s", qPrintable(both));
        QVERIFY2(it.value().files == first.files, qPrintable(both));
        // The thread sanitizer's runtime starts a background thread of its
        // own, some time into the run: threads are counted without it.
#if defined(__SANITIZE_THREAD__)
        QVERIFY2(it.value().threads - first.threads <= 1, qPrintable(both));
#else
        QVERIFY2(it.value().threads == first.threads, qPrintable(both));
#endif
        // A sanitizer build keeps freed memory aside for a while (to catch
        // late uses), so its size says nothing about leaks; its own leak
        // check at the child's end does (the child's status says so).
        if (yrtest::slowFactor() == 1)
            QVERIFY2(it.value().rssKiB <= first.rssKiB + 2048, qPrintable(both));
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString package = qEnvironmentVariable(ChildVariable);
    if (!package.isEmpty())
        return runFlashes(package);
    TestLongRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_longrun.moc"
