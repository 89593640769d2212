// Flashes a 64 KiB and a 256 KiB image through each path (HID reports, USB
// bulk, UART at 115200 and 921600 bit/s) into the simulated bootloader with
// its default timing, on the real clock, through the real runner and
// transports, in standard and in fast mode, and prints per run: wall time,
// throughput (whole run, and the write phase from the first progress report
// after the erase), CPU time of the engine's threads and of the whole process
// (simulator included) as a share of the wall time, and the ratio of the
// wall time to two floors (see floors.h).
//
//   yr-bench [--sizes 64,256] [--paths hid,bulk,uart115200,uart921600]
//            [--modes standard,fast]
//
// --parallel 1,4,8 flashes that many USB boards at once instead, each by a
// flash job of its own, as --all does (see parallelrun.h), and prints the
// wall time against one board's and the CPU time per board; --paths hid,bulk
// and --sizes 64 are its defaults.
//
// Must run under the umockdev preload with the fstat shim, e.g.
//   YR_FSTAT_PRELOAD=build/lib/libyr_fstat_preload.so
//   tests/run-test.sh device 3600 build/bin/yr-bench
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include "sim/simdeviceconfig.h"
#include "tools/bench/benchrun.h"
#include "tools/bench/floors.h"
#include "tools/bench/parallelrun.h"
#include "tools/bench/report.h"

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
    QCommandLineOption parallelOpt(QStringLiteral("parallel"),
                                   QStringLiteral("Boards flashed at once, e.g. 1,4,8."),
                                   QStringLiteral("list"));
    parser.addOption(modesOpt);
    parser.addOption(parallelOpt);
    parser.process(app);
    const bool parallel = parser.isSet(parallelOpt);

    // Options are checked before anything runs: a typo must not turn into a
    // shorter benchmark that looks complete.
    QTextStream err(stderr);
    QList<Run> runs;
    const QString paths
        = parallel && !parser.isSet(pathsOpt) ? QStringLiteral("hid,bulk") : parser.value(pathsOpt);
    for (const QString &p : paths.split(QLatin1Char(','))) {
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
    const QString sizeList
        = parallel && !parser.isSet(sizesOpt) ? QStringLiteral("64") : parser.value(sizesOpt);
    for (const QString &s : sizeList.split(QLatin1Char(','))) {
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
    QList<int> boardCounts;
    if (parallel) {
        for (const QString &n : parser.value(parallelOpt).split(QLatin1Char(','))) {
            bool ok = false;
            const int boards = n.toInt(&ok);
            if (!ok || boards < 1 || boards > 32) {
                err << "yr-bench: bad board count \"" << n << "\" (1 to 32)\n";
                return 2;
            }
            boardCounts << boards;
        }
        for (const Run &run : qAsConst(runs)) {
            if (run.path == Path::Uart) {
                err << "yr-bench: --parallel flashes USB boards (hid, bulk), not " << run.key
                    << "\n";
                return 2;
            }
        }
    }
    if (!qgetenv("LD_PRELOAD").contains("umockdev")) {
        err << "yr-bench: run it under the umockdev preload (see docs/performance.md)\n";
        return 2;
    }

    QTemporaryDir dir;
    QTextStream out(stdout);
    if (parallel) {
        int failures = 0;
        QList<ParallelRow> rows;
        printParallelHeader(out);
        for (const Run &run : qAsConst(runs)) {
            for (int length : qAsConst(sizes)) {
                for (bool fast : qAsConst(modes)) {
                    double oneBoardMs = -1;
                    for (int boards : qAsConst(boardCounts)) {
                        ParallelRow row;
                        row.run = run;
                        row.fast = fast;
                        row.length = length;
                        row.boards = boards;
                        row.result = runParallel(run, fast, boards, length, dir.path());
                        if (boards == 1 && row.result.ok)
                            oneBoardMs = row.result.wallMs;
                        row.oneBoardMs = oneBoardMs;
                        rows << row;
                        if (!printParallelRow(out, row))
                            ++failures;
                    }
                }
            }
        }
        printParallelTargets(out, rows);
        return failures == 0 ? 0 : 1;
    }
    printHeader(out);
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
                if (!printRow(out, row))
                    ++failures;
            }
        }
    }
    printTargets(out, rows);
    return failures == 0 ? 0 : 1;
}
