// The benchmark's report: a Markdown table with a row per run, then the
// targets checked against the rows that were run. --parallel has a table of
// its own.
#pragma once

#include <QList>
#include <QTextStream>

#include "tools/bench/benchrun.h"
#include "tools/bench/parallelrun.h"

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

void printHeader(QTextStream &out);
// Prints the row's line; false when the run counts as failed (it failed, the
// memory differs, the device was overrun or fast mode fell back).
bool printRow(QTextStream &out, const Row &row);
// The targets for fast mode (and for standard mode not to get slower),
// checked against the rows that were run.
void printTargets(QTextStream &out, const QList<Row> &rows);

// A run of several boards at once, with the time one board took alone on the
// same path, mode and image (-1 when --parallel did not list 1).
struct ParallelRow
{
    Run run;
    bool fast = false;
    int length = 0;
    int boards = 0;
    ParallelResult result;
    double oneBoardMs = -1;

    double toOneBoard() const { return oneBoardMs > 0 ? result.wallMs / oneBoardMs : -1; }
    double percentOfWall(double seconds) const
    {
        return 100.0 * seconds / (result.wallMs / 1000.0);
    }
    // The engine's CPU time per board as a share of the wall time.
    double enginePercentPerBoard() const { return percentOfWall(result.engineCpu) / boards; }
};

void printParallelHeader(QTextStream &out);
// False when the run failed (a board failed or differs, a busy violation, a
// fallback).
bool printParallelRow(QTextStream &out, const ParallelRow &row);
// Several boards against one: standard 8 boards <= 1.1 x one, fast <= 1.5 x,
// the engine's CPU <= 5 % of wall per board.
void printParallelTargets(QTextStream &out, const QList<ParallelRow> &rows);
