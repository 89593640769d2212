// Flashes a 64 KiB and a 256 KiB image through each path (HID reports, USB
// bulk, UART at 115200 and 921600 bit/s) into the simulated bootloader with
// its default timing, on the real clock, through the real runner and
// transports, and prints per run: wall time, throughput, CPU time of the
// engine's threads and of the whole process (simulator included), and the
// ratio of the wall time to the protocol's floor.
//
// The floor replays the protocol on a virtual clock: every sleep the engine
// must take, every status poll the device's busy time forces, and every byte
// at the line speed (UART only: the simulated USB moves bytes without a line
// model). Overlap is kept where it is real: a data frame is still on the line
// while the host sleeps before its status poll.
//
//   yr-bench [--sizes 64,256] [--paths hid,bulk,uart115200,uart921600]
//
// Must run under the umockdev preload with the fstat shim, e.g.
//   YR_FSTAT_PRELOAD=build/lib/libyr_fstat_preload.so
//   tests/run-test.sh device 3600 build/bin/yr-bench
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QtEndian>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "dfu/engine/dfuprotocol.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/engine/packagecheck.h"
#include "hid/hidproxydesktop.h"
#include "serial/uartcommunicator.h"
#include "sim/simtestbed.h"

namespace {

constexpr quint32 BoardId = 0x0BE4C401;
constexpr quint32 Space = 256 * 1024;

enum class Path { Hid, Bulk, Uart };

struct Run
{
    QString name;
    Path path;
    int baud = 0;
};

double cpuSeconds(clockid_t clock)
{
    timespec ts {};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double processCpuSeconds()
{
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
        + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The protocol on a virtual clock, in milliseconds.
class Floor
{
public:
    Floor(double msPerByte)
        : m_byte(msPerByte)
    { }

    // A host-to-device frame: written at once, arriving when the line has
    // carried it. Returns its arrival time.
    double send(int bytes)
    {
        m_lineFree = std::max(m_t, m_lineFree) + bytes * m_byte;
        return m_lineFree;
    }
    void sleep(double ms) { m_t += ms; }
    // A status query: the device looks at its state when the request has
    // arrived; the host goes on when the reply has arrived.
    double status(int requestBytes, int replyBytes)
    {
        const double seen = send(requestBytes);
        m_t = seen + replyBytes * m_byte;
        return seen;
    }
    // Polls after pollMs sleeps until a status taken after busyUntil.
    void wait(double pollMs, double busyUntil, int req, int rep)
    {
        do
            sleep(pollMs);
        while (status(req, rep) < busyUntil);
    }
    double now() const { return m_t; }

private:
    double m_byte;
    double m_t = 0;
    double m_lineFree = 0;
};

double floorMs(Path path, int length, int baud, const SimTiming &timing)
{
    using namespace dfu;
    const double page = timing.pageSize;
    if (path == Path::Uart) {
        Floor f(10.0 * 1000.0 / baud);
        // Frames: 4 bytes of framing around the payload.
        const int req = 4 + 1, rep = 4 + UartStatusReplySize;
        const double eraseMs = std::ceil(Space / page) * timing.erasePageMs;
        const double erased = f.send(4 + 2) + eraseMs;
        f.sleep(timing::EraseFirstPause);
        f.wait(timing::ErasePoll, erased, req, rep);
        auto block = [&](int n) {
            const double written = f.send(4 + 1 + n) + timing.uartBlockMs;
            f.wait(timing::WritePoll, written, req, rep);
        };
        if (length > UartBlockSize) {
            f.send(4 + 6);
            f.status(req, rep);
            for (int off = UartBlockSize; off < length; off += UartBlockSize)
                block(std::min(UartBlockSize, length - off));
        }
        f.send(4 + 6);
        f.status(req, rep);
        block(std::min(UartBlockSize, length));
        return f.now();
    }
    Floor f(0);
    const double erased = f.send(0) + std::ceil(length / page) * timing.erasePageMs;
    f.wait(timing::ErasePoll, erased, 0, 0);
    const int blockSize = path == Path::Bulk ? BulkBlockSize : HidBlockSize;
    const double blockMs = path == Path::Bulk ? timing.bulkBlockMs : timing.hidBlockMs;
    auto block = [&] { f.wait(timing::WritePoll, f.send(0) + blockMs, 0, 0); };
    if (length > blockSize) {
        f.status(0, 0);
        for (int off = blockSize; off < length; off += blockSize)
            block();
    }
    if (path == Path::Bulk)
        f.wait(timing::WritePoll, 0, 0, 0); // the idle wait before the last block
    else
        f.status(0, 0);
    block();
    return f.now();
}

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

struct Result
{
    bool ok = false;
    QString error;
    double wallMs = 0;
    double engineCpu = 0;
    double processCpu = 0;
    bool verified = false;
};

// Runs one flash through the runner and waits for its result code.
Result flashThrough(hiddfu_runner::Mode mode, void *handle, QFile &file,
                    const std::function<bool()> &verify)
{
    Result r;
    hiddfu_runner runner(mode);
    // The worker thread's CPU clock, read from inside the thread.
    clockid_t workerClock {};
    QObject probe;
    probe.moveToThread(runner.runnerThread());
    QMetaObject::invokeMethod(
        &probe, [&] { pthread_getcpuclockid(pthread_self(), &workerClock); },
        Qt::BlockingQueuedConnection);
    clockid_t mainClock {};
    pthread_getcpuclockid(pthread_self(), &mainClock);

    QEventLoop loop;
    int code = -1;
    QString param;
    QObject::connect(&runner, &hiddfu_runner::error, &loop, [&](int c, const QVariant &p) {
        if (c >= 0 && c <= 4) {
            code = c;
            param = p.toString();
            loop.quit();
        }
    });
    const double cpu0 = cpuSeconds(workerClock) + cpuSeconds(mainClock);
    const double proc0 = processCpuSeconds();
    QElapsedTimer t;
    t.start();
    runner.start(QStringLiteral("flash"), handle, &file);
    loop.exec();
    r.wallMs = double(t.nsecsElapsed()) / 1e6;
    r.engineCpu = cpuSeconds(workerClock) + cpuSeconds(mainClock) - cpu0;
    r.processCpu = processCpuSeconds() - proc0;
    // Let the busy flag drop before the runner goes.
    QCoreApplication::processEvents();
    r.ok = code == 0;
    if (!r.ok)
        r.error = QStringLiteral("code %1 %2").arg(code).arg(param);
    else
        r.verified = verify();
    QThread *home = QThread::currentThread();
    QMetaObject::invokeMethod(
        &probe, [&] { probe.moveToThread(home); }, Qt::BlockingQueuedConnection);
    return r;
}

bool openChecked(QFile &file, const QString &path, const QByteArray &package,
                 const dfu::StatusReader &reader)
{
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(package) != package.size())
        return false;
    file.close();
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return dfu::check_package(file, reader).result == dfu::PackageResult::Ok;
}

Result runOne(const Run &run, int length, const QString &dir)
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
        channel.setBaud(run.baud);
        channel.setTarget(cfg.address);
        if (!openChecked(file, path, package,
                         [&](DFUStatus &st) { return getUStatus(&channel, st); })) {
            r.error = QStringLiteral("package check failed");
        } else {
            r = flashThrough(hiddfu_runner::Uart, &channel, file,
                             [&] { return bus->model(0).memory(length) == image; });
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
        HIDProxyDesktop proxy;
        if (!proxy.setDevice(dev->deviceName())) {
            r.error = QStringLiteral("cannot open the device");
        } else if (!openChecked(file, path, package,
                                [&](DFUStatus &st) { return getStatus(&proxy, st); })) {
            r.error = QStringLiteral("package check failed");
        } else {
            r = flashThrough(hiddfu_runner::Usb, &proxy, file, [&] {
                const bool bulkUsed = !dev->bulkLog().isEmpty();
                return dev->model().memory(length) == image && bulkUsed == (run.path == Path::Bulk);
            });
        }
        proxy.close();
    }
    // libusb keeps the device list of the testbed it was set up under.
    HIDProxy::deinit();
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("DFU engine benchmark against the simulator"));
    parser.addHelpOption();
    QCommandLineOption sizesOpt(QStringLiteral("sizes"), QStringLiteral("Image sizes in KiB."),
                                QStringLiteral("list"), QStringLiteral("64,256"));
    QCommandLineOption pathsOpt(QStringLiteral("paths"), QStringLiteral("Paths to run."),
                                QStringLiteral("list"),
                                QStringLiteral("hid,bulk,uart115200,uart921600"));
    parser.addOption(sizesOpt);
    parser.addOption(pathsOpt);
    parser.process(app);

    if (!qgetenv("LD_PRELOAD").contains("umockdev")) {
        QTextStream(stderr)
            << "yr-bench: run it under the umockdev preload (see docs/performance.md)\n";
        return 2;
    }
    QList<Run> runs;
    for (const QString &p : parser.value(pathsOpt).split(QLatin1Char(','))) {
        if (p == QLatin1String("hid"))
            runs << Run { QStringLiteral("HID reports"), Path::Hid, 0 };
        else if (p == QLatin1String("bulk"))
            runs << Run { QStringLiteral("USB bulk"), Path::Bulk, 0 };
        else if (p.startsWith(QLatin1String("uart")))
            runs << Run { QStringLiteral("UART %1").arg(p.mid(4)), Path::Uart, p.mid(4).toInt() };
    }
    QList<int> sizes;
    for (const QString &s : parser.value(sizesOpt).split(QLatin1Char(',')))
        if (s.toInt() > 0 && s.toInt() * 1024 <= int(Space))
            sizes << s.toInt() * 1024;

    QTemporaryDir dir;
    QTextStream out(stdout);
    out << QStringLiteral(
        "| path | image | wall s | KiB/s | engine CPU s | process CPU s | floor s "
        "| wall / floor |\n|---|---|---|---|---|---|---|---|\n");
    out.flush();
    int failures = 0;
    const SimTiming timing; // the simulator's default timing model
    for (const Run &run : runs) {
        for (int length : sizes) {
            const Result r = runOne(run, length, dir.path());
            const double floor = floorMs(run.path, length, run.baud, timing);
            if (!r.ok || !r.verified) {
                ++failures;
                out << "| " << run.name << " | " << length / 1024
                    << " KiB | failed: " << (r.ok ? QStringLiteral("memory differs") : r.error)
                    << " |\n";
            } else {
                out << QStringLiteral("| %1 | %2 KiB | %3 | %4 | %5 | %6 | %7 | %8 |\n")
                           .arg(run.name)
                           .arg(length / 1024)
                           .arg(r.wallMs / 1000.0, 0, 'f', 2)
                           .arg(length / 1024.0 / (r.wallMs / 1000.0), 0, 'f', 2)
                           .arg(r.engineCpu, 0, 'f', 2)
                           .arg(r.processCpu, 0, 'f', 2)
                           .arg(floor / 1000.0, 0, 'f', 2)
                           .arg(r.wallMs / floor, 0, 'f', 3);
            }
            out.flush();
        }
    }
    return failures == 0 ? 0 : 1;
}
