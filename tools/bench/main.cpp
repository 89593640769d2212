// Flashes a 64 KiB and a 256 KiB image through each path (HID reports, USB
// bulk, UART at 115200 and 921600 bit/s) into the simulated bootloader with
// its default timing, on the real clock, through the real runner and
// transports, in standard and in fast mode, and prints per run: wall time,
// throughput (whole run, and the write phase from the first progress report
// after the erase), CPU time of the engine's threads and of the whole process
// (simulator included) as a share of the wall time, and the ratio of the
// wall time to two floors.
//
// The protocol floor is the standard mode's own: it replays the protocol on a
// virtual clock with every sleep the engine must take, every status poll the
// device's busy time forces, and every byte at the line speed (UART only: the
// simulated USB moves bytes without a line model). Overlap is kept where it
// is real: a data frame is still on the line while the host sleeps before its
// status poll. Fast mode should beat it by far.
//
// The device floor is what a perfect host needs with no sleeps at all: the
// device's erase time, and per block its pick-up latency and programming
// time, plus the wire time of what must cross a serial line. USB: erase of
// the pages the image covers, then per block pickupMs + the block time (USB
// bytes cost nothing here). UART: the erase command frame, the erase of the
// whole space, one status reply; each SetAddress frame with its status
// request and reply (the UART path checks the offset); per block the data
// frame, then max(pickupMs + uartBlockMs, status request wire time) (the
// request may be on the line while the block is programmed, as long as it
// arrives when the device is done), then the status reply. Frames carry 4
// bytes around their payload, 10 bits a byte. No host can be faster.
//
//   yr-bench [--sizes 64,256] [--paths hid,bulk,uart115200,uart921600]
//            [--modes standard,fast]
//
// Must run under the umockdev preload with the fstat shim, e.g.
//   YR_FSTAT_PRELOAD=build/lib/libyr_fstat_preload.so
//   tests/run-test.sh device 3600 build/bin/yr-bench
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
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
// A run that has not ended after this long is reported as failed rather than
// waited for: the slowest one (256 KiB over HID in standard mode) takes about
// four minutes.
constexpr int RunBoundMs = 15 * 60 * 1000;

enum class Path { Hid, Bulk, Uart };

struct Run
{
    QString key; // as given to --paths
    QString name;
    Path path = Path::Hid;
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

// UART frames carry 4 bytes around their payload: start, length, address,
// checksum.
constexpr int FrameBytes = 4;
constexpr int StatusRequestBytes = FrameBytes + 1;
constexpr int StatusReplyBytes = FrameBytes + dfu::UartStatusReplySize;

// The standard mode's floor (see the top of the file).
double protocolFloorMs(Path path, int length, int baud, const SimTiming &timing)
{
    using namespace dfu;
    const double page = timing.pageSize;
    const double pickup = timing.pickupMs * timing.scale;
    if (path == Path::Uart) {
        Floor f(10.0 * 1000.0 / baud);
        const int req = StatusRequestBytes, rep = StatusReplyBytes;
        const double eraseMs = std::ceil(Space / page) * timing.erasePageMs * timing.scale;
        const double erased = f.send(FrameBytes + 2) + eraseMs;
        f.sleep(timing::EraseFirstPause);
        f.wait(timing::ErasePoll, erased, req, rep);
        auto block = [&](int n) {
            const double written
                = f.send(FrameBytes + 1 + n) + pickup + timing.uartBlockMs * timing.scale;
            f.wait(timing::WritePoll, written, req, rep);
        };
        if (length > UartBlockSize) {
            f.send(FrameBytes + 6);
            f.status(req, rep);
            for (int off = UartBlockSize; off < length; off += UartBlockSize)
                block(std::min(UartBlockSize, length - off));
        }
        f.send(FrameBytes + 6);
        f.status(req, rep);
        block(std::min(UartBlockSize, length));
        return f.now();
    }
    Floor f(0);
    const double erased = f.send(0) + std::ceil(length / page) * timing.erasePageMs * timing.scale;
    f.wait(timing::ErasePoll, erased, 0, 0);
    const int blockSize = path == Path::Bulk ? BulkBlockSize : HidBlockSize;
    const double blockMs
        = pickup + (path == Path::Bulk ? timing.bulkBlockMs : timing.hidBlockMs) * timing.scale;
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

// What a perfect host needs: the device's own times and the wire, no sleeps
// (see the top of the file).
double deviceFloorMs(Path path, int length, int baud, const SimTiming &timing)
{
    using namespace dfu;
    const double page = timing.pageSize;
    const double pickup = timing.pickupMs * timing.scale;
    if (path != Path::Uart) {
        const int blockSize = path == Path::Bulk ? BulkBlockSize : HidBlockSize;
        const double blockMs = (path == Path::Bulk ? timing.bulkBlockMs : timing.hidBlockMs);
        const int blocks = (length + blockSize - 1) / blockSize;
        return std::ceil(length / page) * timing.erasePageMs * timing.scale
            + blocks * (pickup + blockMs * timing.scale);
    }
    const double byte = 10.0 * 1000.0 / baud;
    const double req = StatusRequestBytes * byte, rep = StatusReplyBytes * byte;
    // A UART erase always erases the whole space.
    double t = (FrameBytes + 2) * byte + std::ceil(Space / page) * timing.erasePageMs * timing.scale
        + rep;
    const int addresses = length > UartBlockSize ? 2 : 1;
    t += addresses * ((FrameBytes + 6) * byte + req + rep);
    for (int off = 0; off < length; off += UartBlockSize) {
        const int n = std::min(UartBlockSize, length - off);
        t += (FrameBytes + 1 + n) * byte + std::max(pickup + timing.uartBlockMs * timing.scale, req)
            + rep;
    }
    return t;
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
    double writeStartMs = -1; // the first progress report after the erase
    double engineCpu = 0;
    double processCpu = 0;
    bool verified = false;
    int busyViolations = 0;
    QString fastOff; // fast mode's fallback line, if it fell back
};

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
    QObject probe;
    probe.moveToThread(runner.runnerThread());
    QMetaObject::invokeMethod(
        &probe, [&] { pthread_getcpuclockid(pthread_self(), &workerClock); },
        Qt::BlockingQueuedConnection);
    clockid_t mainClock {};
    pthread_getcpuclockid(pthread_self(), &mainClock);

    QEventLoop loop;
    QElapsedTimer t;
    int code = -1;
    QString param;
    QObject::connect(&runner, &hiddfu_runner::reported, &loop, [&](const WorkerReport &report) {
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
        if (value >= 0 && r.writeStartMs < 0)
            r.writeStartMs = double(t.nsecsElapsed()) / 1e6;
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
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
    if (code >= 0) {
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(
            &probe, [&] { probe.moveToThread(home); }, Qt::BlockingQueuedConnection);
    }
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
            BootloaderModel &model = bus->model(0);
            r = flashThrough(hiddfu_runner::Uart, fast, &channel, file, [&] {
                return model.memory(length) == image && model.firstBlockWrittenLast();
            });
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
        HIDProxyDesktop proxy;
        if (!proxy.setDevice(dev->deviceName())) {
            r.error = QStringLiteral("cannot open the device");
        } else if (!openChecked(file, path, package,
                                [&](DFUStatus &st) { return getStatus(&proxy, st); })) {
            r.error = QStringLiteral("package check failed");
        } else {
            BootloaderModel &model = dev->model();
            r = flashThrough(hiddfu_runner::Usb, fast, &proxy, file, [&] {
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

struct Row
{
    Run run;
    bool fast = false;
    int length = 0;
    Result result;
    double protocolFloor = 0;
    double deviceFloor = 0;

    bool good() const
    {
        return result.ok && result.verified && result.busyViolations == 0
            && result.fastOff.isEmpty();
    }
    double kibPerS() const { return length / 1024.0 / (result.wallMs / 1000.0); }
    // The write phase: from the first progress report after the erase.
    double writeKibPerS() const
    {
        if (result.writeStartMs < 0 || result.writeStartMs >= result.wallMs)
            return -1;
        return length / 1024.0 / ((result.wallMs - result.writeStartMs) / 1000.0);
    }
    double enginePercent() const { return 100.0 * result.engineCpu / (result.wallMs / 1000.0); }
    double processPercent() const { return 100.0 * result.processCpu / (result.wallMs / 1000.0); }
};

// The targets for fast mode (and for standard mode not to get slower),
// checked against the rows that were run.
void printTargets(QTextStream &out, const QList<Row> &rows)
{
    struct Target
    {
        QString text;
        std::function<bool(const Row &)> applies;
        std::function<double(const Row &)> value;
        double limit;
        bool atMost; // value <= limit, else value >= limit
        QString unit;
    };
    auto fastAt = [](Path p, int baud = 0) {
        return [p, baud](const Row &r) {
            return r.fast && r.length == 256 * 1024 && r.run.path == p
                && (baud == 0 || r.run.baud == baud);
        };
    };
    const QList<Target> targets = {
        { QStringLiteral("fast, 256 KiB: wall <= 1.3 x device floor"),
          [](const Row &r) { return r.fast && r.length == 256 * 1024; },
          [](const Row &r) { return r.result.wallMs / r.deviceFloor; }, 1.3, true,
          QStringLiteral("x") },
        { QStringLiteral("fast, HID, 256 KiB: >= 12 KiB/s"), fastAt(Path::Hid),
          [](const Row &r) { return r.kibPerS(); }, 12, false, QStringLiteral("KiB/s") },
        { QStringLiteral("fast, bulk, 256 KiB: >= 25 KiB/s incl. erase"), fastAt(Path::Bulk),
          [](const Row &r) { return r.kibPerS(); }, 25, false, QStringLiteral("KiB/s") },
        { QStringLiteral("fast, bulk, 256 KiB: >= 60 KiB/s write phase"), fastAt(Path::Bulk),
          [](const Row &r) { return r.writeKibPerS(); }, 60, false, QStringLiteral("KiB/s") },
        { QStringLiteral("fast, UART 115200, 256 KiB: >= 6 KiB/s"), fastAt(Path::Uart, 115200),
          [](const Row &r) { return r.kibPerS(); }, 6, false, QStringLiteral("KiB/s") },
        { QStringLiteral("fast, UART 921600, 256 KiB: >= 15 KiB/s"), fastAt(Path::Uart, 921600),
          [](const Row &r) { return r.kibPerS(); }, 15, false, QStringLiteral("KiB/s") },
        { QStringLiteral("standard: wall <= 1.05 x protocol floor"),
          [](const Row &r) { return !r.fast; },
          [](const Row &r) { return r.result.wallMs / r.protocolFloor; }, 1.05, true,
          QStringLiteral("x") },
        { QStringLiteral("fast: engine CPU <= 5 % of wall"), [](const Row &r) { return r.fast; },
          [](const Row &r) { return r.enginePercent(); }, 5, true, QStringLiteral("%") },
    };
    out << "\n| target | run | measured | met |\n|---|---|---|---|\n";
    for (const Target &t : targets) {
        bool any = false;
        for (const Row &r : rows) {
            if (!t.applies(r))
                continue;
            any = true;
            const QString run = QStringLiteral("%1 %2 KiB").arg(r.run.name).arg(r.length / 1024);
            if (!r.good()) {
                out << "| " << t.text << " | " << run << " | run failed | no |\n";
                continue;
            }
            const double v = t.value(r);
            const bool met = v >= 0 && (t.atMost ? v <= t.limit : v >= t.limit);
            out << QStringLiteral("| %1 | %2 | %3 %4 | %5 |\n")
                       .arg(t.text, run)
                       .arg(v, 0, 'f', t.unit == QLatin1String("x") ? 3 : 1)
                       .arg(t.unit, met ? QStringLiteral("yes") : QStringLiteral("no"));
        }
        if (!any)
            out << "| " << t.text << " | not run | | |\n";
    }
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
    QCommandLineOption modesOpt(QStringLiteral("modes"),
                                QStringLiteral("Modes to run: standard, fast."),
                                QStringLiteral("list"), QStringLiteral("standard,fast"));
    parser.addOption(sizesOpt);
    parser.addOption(pathsOpt);
    parser.addOption(modesOpt);
    parser.process(app);

    // Options are checked before anything runs: a typo must not turn into a
    // shorter benchmark that looks complete.
    QTextStream err(stderr);
    QList<Run> runs;
    for (const QString &p : parser.value(pathsOpt).split(QLatin1Char(','))) {
        const int baud = p.startsWith(QLatin1String("uart")) ? p.mid(4).toInt() : 0;
        if (p == QLatin1String("hid"))
            runs << Run { p, QStringLiteral("HID reports"), Path::Hid, 0 };
        else if (p == QLatin1String("bulk"))
            runs << Run { p, QStringLiteral("USB bulk"), Path::Bulk, 0 };
        else if (baud > 0)
            runs << Run { p, QStringLiteral("UART %1").arg(baud), Path::Uart, baud };
        else {
            err << "yr-bench: unknown path \"" << p
                << "\" (hid, bulk, uart<baud> e.g. uart115200)\n";
            return 2;
        }
    }
    QList<int> sizes;
    for (const QString &s : parser.value(sizesOpt).split(QLatin1Char(','))) {
        bool ok = false;
        const int kib = s.toInt(&ok);
        if (!ok || kib <= 0 || kib * 1024 > int(Space)) {
            err << "yr-bench: bad size \"" << s << "\" (KiB, 1 to " << Space / 1024 << ")\n";
            return 2;
        }
        sizes << kib * 1024;
    }
    QList<bool> modes;
    for (const QString &m : parser.value(modesOpt).split(QLatin1Char(','))) {
        if (m == QLatin1String("standard") || m == QLatin1String("fast")) {
            modes << (m == QLatin1String("fast"));
        } else {
            err << "yr-bench: unknown mode \"" << m << "\" (standard, fast)\n";
            return 2;
        }
    }
    if (!qgetenv("LD_PRELOAD").contains("umockdev")) {
        err << "yr-bench: run it under the umockdev preload (see docs/performance.md)\n";
        return 2;
    }

    QTemporaryDir dir;
    QTextStream out(stdout);
    out << QStringLiteral(
        "| path | mode | image | wall s | KiB/s | write KiB/s | engine CPU % | process CPU % "
        "| protocol floor s | wall / protocol floor | device floor s | wall / device floor "
        "| busy violations |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    out.flush();
    int failures = 0;
    const SimTiming timing; // the simulator's default timing model
    QList<Row> rows;
    for (const Run &run : runs) {
        for (int length : sizes) {
            for (bool fast : modes) {
                Row row;
                row.run = run;
                row.fast = fast;
                row.length = length;
                row.result = runOne(run, fast, length, dir.path());
                row.protocolFloor = protocolFloorMs(run.path, length, run.baud, timing);
                row.deviceFloor = deviceFloorMs(run.path, length, run.baud, timing);
                rows << row;
                const Result &r = row.result;
                const QString mode = fast ? QStringLiteral("fast") : QStringLiteral("standard");
                out << "| " << run.name << " | " << mode << " | " << length / 1024 << " KiB | ";
                if (!r.ok || !r.verified) {
                    ++failures;
                    out << "failed: " << (r.ok ? QStringLiteral("memory differs") : r.error)
                        << " |\n";
                    out.flush();
                    continue;
                }
                const double write = row.writeKibPerS();
                out << QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 |")
                           .arg(r.wallMs / 1000.0, 0, 'f', 2)
                           .arg(row.kibPerS(), 0, 'f', 2)
                           .arg(write < 0 ? QStringLiteral("-") : QString::number(write, 'f', 2))
                           .arg(row.enginePercent(), 0, 'f', 1)
                           .arg(row.processPercent(), 0, 'f', 1)
                           .arg(row.protocolFloor / 1000.0, 0, 'f', 2)
                           .arg(r.wallMs / row.protocolFloor, 0, 'f', 3)
                           .arg(row.deviceFloor / 1000.0, 0, 'f', 2)
                           .arg(r.wallMs / row.deviceFloor, 0, 'f', 3)
                           .arg(r.busyViolations);
                // A device overrun or a fallback makes the number meaningless
                // for fast mode: say so in the row and in the exit status.
                if (r.busyViolations > 0 || !r.fastOff.isEmpty()) {
                    ++failures;
                    out << " "
                        << (r.fastOff.isEmpty() ? QStringLiteral("device overrun") : r.fastOff);
                }
                out << "\n";
                out.flush();
            }
        }
    }
    printTargets(out, rows);
    return failures == 0 ? 0 : 1;
}
