// One benchmark run against the simulator. See benchrun.h.
#include "tools/bench/benchrun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <functional>

#include "dfu/engine/dfuprotocol.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/engine/packagecheck.h"
#include "hid/hidproxydesktop.h"
#include "serial/uartcommunicator.h"
#include "sim/simtestbed.h"

// Fills the image from a xorshift generator with a fixed start value, so each run of a given
// length flashes the same bytes. The start value must not be zero, because the shifts and XORs
// would then yield zeros only.
QByteArray makeImage(int n)
{
    QByteArray b(n, '\0');
    quint32 x = 2463534242u;
    for (int i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x);
    }
    return b;
}

// Layout: 12 bytes of header with the magic number, the board and the length of the info text,
// each as 32 bits in little-endian order, then the text in Base64, then the image. The 15
// characters of the text become 20, so the image starts at byte 32.
QByteArray makePackage(const QByteArray &image)
{
    QByteArray info = QByteArray("benchmark image").toBase64();
    while (info.size() % 4)
        info.append('=');
    QByteArray head(12, '\0');
    qToLittleEndian(dfu::PackageMagic, head.data());
    qToLittleEndian(BoardId, head.data() + 4);
    qToLittleEndian(quint32(info.size()), head.data() + 8);
    return head + info + image;
}

namespace {

// A run that has not ended after this long is reported as failed rather than
// waited for: the slowest one (256 KiB over HID in standard mode) takes about
// four minutes.
constexpr int RunBoundMs = 15 * 60 * 1000;

double cpuSeconds(clockid_t clock)
{
    timespec ts {};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// User and system time of all threads in the process, so it includes work done outside the two
// threads that engineCpu covers.
double processCpuSeconds()
{
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
        + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs one flash through the runner over the transport (the HID proxy or
// the UART channel) and waits for its result code.
template<class Transport>
Result flashThrough(hiddfu_runner::Mode mode, bool fast, Transport *transport, QFile &file,
                    const std::function<bool()> &verify)
{
    Result r;
    hiddfu_runner runner(mode);
    runner.setFastMode(fast);
    // The worker thread's CPU clock, read from inside the thread.
    clockid_t workerClock {};
    // An object that lives in the runner's thread, so that the call below executes there. The call
    // blocks until the clock id has been stored.
    QObject probe;
    probe.moveToThread(runner.runnerThread());
    QMetaObject::invokeMethod(
        &probe, [&] { pthread_getcpuclockid(pthread_self(), &workerClock); },
        Qt::BlockingQueuedConnection);
    clockid_t mainClock {};
    pthread_getcpuclockid(pthread_self(), &mainClock);

    QEventLoop loop;
    QElapsedTimer t;
    // Stays at -1 until a result arrives, which is how a run that hit the time limit is recognised
    // later.
    int code = -1;
    QString param;
    // With the loop as context object the handler runs in this thread, so it can change the local
    // variables without a lock. It is connected before the start so that no report is missed.
    QObject::connect(&runner, &hiddfu_runner::reported, &loop, [&](const WorkerReport &report) {
        // Log lines are not results and must not end the loop. Only the first message about fast
        // mode being off is kept.
        if (report.code == WorkerError::Log) {
            const QString line = report.detail.toString();
            if (line.startsWith(QLatin1String("Fast mode off")) && r.fastOff.isEmpty())
                r.fastOff = line;
            return;
        }
        code = int(report.code);
        param = report.detail.toString();
        loop.quit();
    });
    QObject::connect(&runner, &hiddfu_runner::progress, &loop, [&](int value) {
        // The first progress value that is not negative marks the start of writing; later ones
        // leave the time alone.
        if (value >= 0 && r.writeStartMs < 0)
            r.writeStartMs = double(t.nsecsElapsed()) / 1e6;
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    // CPU time used before the start, by the setup among others, is taken as the baseline and
    // subtracted after the loop.
    const double cpu0 = cpuSeconds(workerClock) + cpuSeconds(mainClock);
    const double proc0 = processCpuSeconds();
    t.start();
    runner.start(hiddfu_runner::Flash, transport, &file);
    bound.start(RunBoundMs);
    loop.exec();
    r.wallMs = double(t.nsecsElapsed()) / 1e6;
    r.engineCpu = cpuSeconds(workerClock) + cpuSeconds(mainClock) - cpu0;
    r.processCpu = processCpuSeconds() - proc0;
    if (code < 0) {
        // The runner's destructor ends the thread that never came back.
        r.error = QStringLiteral("no result after %1 s").arg(RunBoundMs / 1000);
        runner.abort();
    } else {
        // Let the busy flag drop before the runner goes.
        QCoreApplication::processEvents();
    }
    r.ok = code == int(WorkerError::Done);
    if (code > 0)
        r.error = QStringLiteral("code %1 %2").arg(code).arg(param);
    else if (r.ok)
        r.verified = verify();
    // An object may be moved only from the thread it lives in, so the worker sends the probe back
    // before it is destroyed here. Without a result this is skipped: a blocking call to a thread
    // that does not answer would never return.
    if (code >= 0) {
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(
            &probe, [&] { probe.moveToThread(home); }, Qt::BlockingQueuedConnection);
    }
    return r;
}

// Writes the package, reopens it for reading and checks it against the device's status, which the
// reader supplies. On success the file stays open, ready to be flashed.
bool openChecked(QFile &file, const QString &path, const QByteArray &package,
                 const dfu::StatusReader &reader)
{
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(package) != package.size())
        return false;
    // Closing writes out buffered data before the file is read again.
    file.close();
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return dfu::check_package(file, reader).result == dfu::PackageResult::Ok;
}

} // namespace

// Builds a simulated device for the wanted path, flashes one generated image and returns the
// measurements. Failures before the flash come back as text in the result's error. The serial path
// returns early; HID and bulk share the rest.
Result runOne(const Run &run, bool fast, int length, const QString &dir)
{
    const QByteArray image = makeImage(length);
    const QByteArray package = makePackage(image);
    SimTestbed bed;
    SimDeviceConfig cfg;
    cfg.hardwareId = BoardId;
    cfg.space = Space;
    cfg.address = 7;
    cfg.product = QStringLiteral("UPY DFU");
    cfg.bulk = run.path == Path::Bulk;
    QFile file;
    const QString path = dir + QStringLiteral("/bench.dfu");
    Result r;
    if (run.path == Path::Uart) {
        // The device is added before the testbed starts, here and on the USB path.
        SimSerialBus *bus = bed.addSerialBus({ cfg });
        QString err;
        if (!bed.start(&err)) {
            r.error = err;
            return r;
        }
        UARTCommunicator channel;
        QVariantHash line;
        line.insert(QStringLiteral("RS485/Baud"), run.baud);
        if (!channel.open(bus->portInfo().port, line)) {
            r.error = QStringLiteral("cannot open the port");
            return r;
        }
        // Speed and target address are set before the package check, because that check already
        // reads the status over this channel.
        channel.setBaud(run.baud);
        channel.setTarget(cfg.address);
        if (!openChecked(file, path, package,
                         [&](DFUStatus &st) { return getUStatus(&channel, st); })) {
            r.error = QStringLiteral("package check failed");
        } else {
            BootloaderModel &model = bus->model(0);
            r = flashThrough(hiddfu_runner::Uart, fast, &channel, file, [&] {
                // The whole image must be in the simulated memory, and the first block must have
                // been written last.
                return model.memory(length) == image && model.firstBlockWrittenLast();
            });
            // Has to follow the flash, whose result replaces the whole of r.
            r.busyViolations = model.busyViolationCount();
        }
        channel.close();
        return r;
    }
    SimHidDevice *dev = bed.addUsbDevice(cfg);
    QString err;
    if (!bed.start(&err)) {
        r.error = err;
        return r;
    }
    {
        // The inner scope destroys the proxy before deinit() is called below.
        HIDProxyDesktop proxy;
        if (!proxy.setDevice(dev->deviceName())) {
            r.error = QStringLiteral("cannot open the device");
        } else if (!openChecked(file, path, package,
                                [&](DFUStatus &st) { return getStatus(&proxy, st); })) {
            r.error = QStringLiteral("package check failed");
        } else {
            BootloaderModel &model = dev->model();
            r = flashThrough(hiddfu_runner::Usb, fast, &proxy, file, [&] {
                // The bulk log must be filled exactly when bulk was asked for, so a run that
                // silently took the other path is not counted as verified.
                const bool bulkUsed = !dev->bulkLog().isEmpty();
                return model.memory(length) == image && model.firstBlockWrittenLast()
                    && bulkUsed == (run.path == Path::Bulk);
            });
            r.busyViolations = model.busyViolationCount();
        }
        proxy.close();
    }
    // libusb keeps the device list of the testbed it was set up under.
    HIDProxy::deinit();
    return r;
}
