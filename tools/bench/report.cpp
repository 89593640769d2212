// The benchmark's report. See report.h.
#include "tools/bench/report.h"

#include <functional>

// The thirteen columns here must stay in step with the cells printRow writes: three from its
// opening line and ten from its format string. Flushing shows the header before the first run,
// which happens on the real clock.
void printHeader(QTextStream &out)
{
    out << QStringLiteral(
        "| path | mode | image | wall s | KiB/s | write KiB/s | engine CPU % | process CPU % "
        "| protocol floor s | wall / protocol floor | device floor s | wall / device floor "
        "| busy violations |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    out.flush();
}

bool printRow(QTextStream &out, const Row &row)
{
    const Result &r = row.result;
    const QString mode = row.fast ? QStringLiteral("fast") : QStringLiteral("standard");
    out << "| " << row.run.name << " | " << mode << " | " << row.length / 1024 << " KiB | ";
    // A failed run ends its row here, before the rates and ratios, so a wallMs still at 0 is never
    // divided by. A run that finished but left the wrong image in the device has no error text of
    // its own and gets "memory differs".
    if (!r.ok || !r.verified) {
        out << "failed: " << (r.ok ? QStringLiteral("memory differs") : r.error) << " |\n";
        out.flush();
        return false;
    }
    const double write = row.writeKibPerS();
    // Each arg call fills the lowest-numbered marker left, so the calls must stay in column order.
    // With 256 KiB in 10000 ms the first two cells read 10.00 and 25.60.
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
    // A device overrun or a fallback makes the number meaningless for fast
    // mode: say so in the row and in the exit status.
    const bool good = r.busyViolations == 0 && r.fastOff.isEmpty();
    // When fast mode fell back, its line is shown even if there were overruns too; their count is
    // already in the last column.
    if (!good)
        out << " " << (r.fastOff.isEmpty() ? QStringLiteral("device overrun") : r.fastOff);
    out << "\n";
    out.flush();
    return good;
}

// Writes one line per pair of target and matching row, so a fast HID run of 256 KiB appears under
// three targets. The verdicts are only printed: the exit status comes from printRow's result.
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
    // Builds a row filter for one path at 256 KiB. The inner lambda captures by value because it
    // is stored in a Target and outlives this call; baud 0 matches every speed.
    auto fastAt = [](Path p, int baud = 0) {
        return [p, baud](const Row &r) {
            return r.fast && r.length == 256 * 1024 && r.run.path == p
                && (baud == 0 || r.run.baud == baud);
        };
    };
    // The initializers follow the member order of Target, so a new member there shifts these
    // lists.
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
            // Checked before value is called, since a failed run's times may not be usable as
            // divisors.
            if (!r.good()) {
                out << "| " << t.text << " | " << run << " | run failed | no |\n";
                continue;
            }
            const double v = t.value(r);
            // writeKibPerS returns -1 when there is no write phase to measure; a negative value
            // must not pass an at-most limit.
            const bool met = v >= 0 && (t.atMost ? v <= t.limit : v >= t.limit);
            // The verdict uses the unrounded value: a ratio of 1.0504 prints as 1.050 and still
            // misses a limit of 1.05. The later arg calls also scan the inserted text, so a
            // target's text must not hold a percent sign directly followed by a digit.
            out << QStringLiteral("| %1 | %2 | %3 %4 | %5 |\n")
                       .arg(t.text, run)
                       .arg(v, 0, 'f', t.unit == QLatin1String("x") ? 3 : 1)
                       .arg(t.unit, met ? QStringLiteral("yes") : QStringLiteral("no"));
        }
        // For example, --sizes 64 leaves the 256 KiB targets without a row.
        if (!any)
            out << "| " << t.text << " | not run | | |\n";
    }
}

void printParallelHeader(QTextStream &out)
{
    out << QStringLiteral(
        "| path | mode | image | boards | wall s | wall / one board | slowest board s "
        "| engine CPU % per board | engine CPU % | simulator thread CPU % | process CPU % "
        "| device requests per board | busy violations |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    out.flush();
}

bool printParallelRow(QTextStream &out, const ParallelRow &row)
{
    const ParallelResult &r = row.result;
    const QString mode = row.fast ? QStringLiteral("fast") : QStringLiteral("standard");
    out << "| " << row.run.name << " | " << mode << " | " << row.length / 1024 << " KiB | "
        << row.boards << " | ";
    if (!r.ok) {
        out << "failed: "
            << (!r.error.isEmpty()         ? r.error
                    : !r.fastOff.isEmpty() ? r.fastOff
                                           : QStringLiteral("device overrun"))
            << " |\n";
        out.flush();
        return false;
    }
    const double ratio = row.toOneBoard();
    out << QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 |\n")
               .arg(r.wallMs / 1000.0, 0, 'f', 2)
               .arg(ratio < 0 ? QStringLiteral("-") : QString::number(ratio, 'f', 3))
               .arg(r.slowestMs / 1000.0, 0, 'f', 2)
               .arg(row.enginePercentPerBoard(), 0, 'f', 2)
               .arg(row.percentOfWall(r.engineCpu), 0, 'f', 1)
               .arg(row.percentOfWall(r.simulatorCpu), 0, 'f', 1)
               .arg(row.percentOfWall(r.processCpu), 0, 'f', 1)
               .arg(r.requests / row.boards)
               .arg(r.busyViolations);
    out.flush();
    return true;
}

void printParallelTargets(QTextStream &out, const QList<ParallelRow> &rows)
{
    struct Target
    {
        QString text;
        std::function<bool(const ParallelRow &)> applies;
        std::function<double(const ParallelRow &)> value;
        double limit;
        QString unit;
    };
    const QList<Target> targets = {
        { QStringLiteral("standard, 8 boards: wall <= 1.1 x one board"),
          [](const ParallelRow &r) { return !r.fast && r.boards == 8; },
          [](const ParallelRow &r) { return r.toOneBoard(); }, 1.1, QStringLiteral("x") },
        { QStringLiteral("fast, 8 boards: wall <= 1.5 x one board"),
          [](const ParallelRow &r) { return r.fast && r.boards == 8; },
          [](const ParallelRow &r) { return r.toOneBoard(); }, 1.5, QStringLiteral("x") },
        { QStringLiteral("engine CPU <= 5 % of wall per board"),
          [](const ParallelRow &) { return true; },
          [](const ParallelRow &r) { return r.enginePercentPerBoard(); }, 5, QStringLiteral("%") },
    };
    out << "\n| target | run | measured | met |\n|---|---|---|---|\n";
    for (const Target &t : targets) {
        bool any = false;
        for (const ParallelRow &r : rows) {
            if (!t.applies(r))
                continue;
            any = true;
            const QString run
                = QStringLiteral("%1 %2 %3 KiB, %4 boards")
                      .arg(r.run.name, r.fast ? QStringLiteral("fast") : QStringLiteral("standard"))
                      .arg(r.length / 1024)
                      .arg(r.boards);
            if (!r.result.ok) {
                out << "| " << t.text << " | " << run << " | run failed | no |\n";
                continue;
            }
            const double v = t.value(r);
            if (v < 0) {
                out << "| " << t.text << " | " << run << " | no one-board run | |\n";
                continue;
            }
            out << QStringLiteral("| %1 | %2 | %3 %4 | %5 |\n")
                       .arg(t.text, run)
                       .arg(v, 0, 'f', t.unit == QLatin1String("x") ? 3 : 2)
                       .arg(t.unit, v <= t.limit ? QStringLiteral("yes") : QStringLiteral("no"));
        }
        if (!any)
            out << "| " << t.text << " | not run | | |\n";
    }
}
