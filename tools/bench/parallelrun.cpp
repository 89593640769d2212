// One parallel benchmark run. See parallelrun.h.
#include "tools/bench/parallelrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "dfu/engine/flashjob.h"
#include "dfu/engine/packagecopy.h"
#include "hid/hidproxy.h"
#include "sim/simtestbed.h"

namespace {

// As a single run's bound: a run that has not ended by then failed.
constexpr int RunBoundMs = 15 * 60 * 1000;
const QString Product = QStringLiteral("UPY DFU");

// The CPU time of every thread of this process now, in seconds, by id.
QHash<int, double> threadCpu()
{
    QHash<int, double> cpu;
    const QString root = QStringLiteral("/proc/self/task");
    static const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString &tid : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile sched(root + QLatin1Char('/') + tid + QStringLiteral("/schedstat"));
        if (sched.open(QIODevice::ReadOnly)) {
            cpu.insert(tid.toInt(), sched.readAll().split(' ').value(0).toDouble() / 1e9);
            continue;
        }
        QFile stat(root + QLatin1Char('/') + tid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The name in parentheses may hold spaces: count fields after it.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15, the 12th and 13th after the name.
        cpu.insert(tid.toInt(), (f.value(11).toDouble() + f.value(12).toDouble()) / tick);
    }
    return cpu;
}

double processCpuSeconds()
{
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
        + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int requestCount(BootloaderModel &model)
{
    return int(model.log().size());
}

} // namespace

ParallelResult runParallel(const Run &run, bool fast, int boards, int length, const QString &dir)
{
    ParallelResult r;
    const QByteArray image = makeImage(length);
    const QString path = dir + QStringLiteral("/parallel.dfu");
    {
        QFile f(path);
        const QByteArray package = makePackage(image);
        if (!f.open(QIODevice::WriteOnly) || f.write(package) != package.size()) {
            r.error = QStringLiteral("cannot write the package");
            return r;
        }
    }
    PackageCopy copy;
    FlashJob::Refusal refusal = FlashJob::Refusal::None;
    QStringList args;
    if (!copy.load(path, &refusal, &args)) {
        r.error = QStringLiteral("package: %1").arg(args.join(QLatin1Char(' ')));
        return r;
    }

    SimTestbed bed;
    std::vector<SimHidDevice *> devices;
    for (int i = 0; i < boards; ++i) {
        SimDeviceConfig cfg;
        cfg.hardwareId = BoardId;
        cfg.space = Space;
        cfg.product = Product;
        cfg.serial = QStringLiteral("PAR%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        cfg.bulk = run.path == Path::Bulk;
        devices.push_back(bed.addUsbDevice(cfg));
    }
    QString err;
    if (!bed.start(&err)) {
        r.error = err;
        return r;
    }
    // The simulator's threads are there now; the engine's come with the jobs.
    QSet<int> simulatorThreads;
    for (int tid : threadCpu().keys()) {
        if (tid != int(getpid()))
            simulatorThreads.insert(tid);
    }

    struct Board
    {
        std::unique_ptr<FlashJob> job;
        QElapsedTimer clock;
        double ms = -1;
        bool ok = false;
        QString error;
    };
    std::vector<Board> all(static_cast<size_t>(boards));
    int pending = 0;
    QEventLoop loop;
    for (int i = 0; i < boards && r.error.isEmpty(); ++i) {
        Board &b = all[size_t(i)];
        b.job = std::make_unique<FlashJob>();
        FlashJob *job = b.job.get();
        job->setTransport(QStringLiteral("usb"));
        job->setProducts({ Product });
        job->setSerial(devices[size_t(i)]->config().serial);
        job->setFastMode(fast);
        if (!job->init()) {
            r.error = QStringLiteral("board %1: init failed").arg(i + 1);
            break;
        }
        job->searchAttempt();
        if (job->step() != FlashJob::Step::Connected) {
            r.error = QStringLiteral("board %1: not connected").arg(i + 1);
            break;
        }
        if ((run.path == Path::Bulk) != job->offersBulk()) {
            r.error = QStringLiteral("board %1: bulk interface %2")
                          .arg(i + 1)
                          .arg(job->offersBulk() ? QStringLiteral("offered")
                                                 : QStringLiteral("missing"));
            break;
        }
        if (!job->prepareFlash(copy)) {
            r.error = QStringLiteral("board %1: package refused").arg(i + 1);
            break;
        }
        auto done = [&b, &pending, &loop](bool ok, const QString &error) {
            if (b.ms >= 0)
                return;
            b.ms = double(b.clock.nsecsElapsed()) / 1e6;
            b.ok = ok;
            b.error = error;
            if (--pending == 0)
                loop.quit();
        };
        QObject::connect(job, &FlashJob::operationSucceeded, &loop,
                         [done](const QString &) { done(true, QString()); });
        QObject::connect(job, &FlashJob::operationFailed, &loop,
                         [done](FlashJob::Failure, const QString &detail) { done(false, detail); });
        QObject::connect(job, &FlashJob::logLine, &loop, [&r](const QString &line) {
            if (line.startsWith(QLatin1String("Fast mode off")) && r.fastOff.isEmpty())
                r.fastOff = line;
        });
    }
    if (r.error.isEmpty()) {
        std::vector<int> before;
        for (SimHidDevice *d : devices)
            before.push_back(requestCount(d->model()));
        const QHash<int, double> cpu0 = threadCpu();
        const double proc0 = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        pending = boards;
        for (Board &b : all) {
            b.clock.start();
            b.job->startFlash();
        }
        QTimer::singleShot(RunBoundMs, &loop, &QEventLoop::quit);
        if (pending > 0)
            loop.exec();
        r.wallMs = double(wall.nsecsElapsed()) / 1e6;
        r.processCpu = processCpuSeconds() - proc0;
        const QHash<int, double> cpu1 = threadCpu();
        for (auto it = cpu1.cbegin(); it != cpu1.cend(); ++it) {
            // A thread that began during the run counts from zero.
            const double used = it.value() - cpu0.value(it.key(), 0.0);
            (simulatorThreads.contains(it.key()) ? r.simulatorCpu : r.engineCpu) += used;
        }
        r.fastestMs = -1;
        r.ok = true;
        for (size_t i = 0; i < all.size(); ++i) {
            const Board &b = all[i];
            BootloaderModel &model = devices[i]->model();
            r.requests += requestCount(model) - before[i];
            r.busyViolations += model.busyViolationCount();
            QString why;
            if (b.ms < 0)
                why = QStringLiteral("no result after %1 s").arg(RunBoundMs / 1000);
            else if (!b.ok)
                why = b.error;
            else if (model.memory(length) != image || !model.firstBlockWrittenLast())
                why = QStringLiteral("memory differs");
            else if (devices[i]->bulkLog().isEmpty() == (run.path == Path::Bulk))
                why = QStringLiteral("wrong path");
            if (!why.isEmpty() && r.error.isEmpty())
                r.error = QStringLiteral("board %1: %2").arg(i + 1).arg(why);
            r.ok = r.ok && why.isEmpty();
            r.slowestMs = std::max(r.slowestMs, b.ms);
            if (b.ms >= 0 && (r.fastestMs < 0 || b.ms < r.fastestMs))
                r.fastestMs = b.ms;
        }
        r.ok = r.ok && r.busyViolations == 0 && r.fastOff.isEmpty();
    }
    // The jobs close their nodes before the testbed goes; a job still
    // flashing stops between two blocks.
    all.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // libusb keeps the device list of the testbed it was set up under.
    HIDProxy::deinit();
    return r;
}
