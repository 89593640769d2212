// One parallel benchmark run: N simulated USB boards in one testbed, each
// flashed by a FlashJob of its own (its own runner thread), all started at
// the same moment in this one process, as --all and --watch run them
// (BoardRuns gives each board a HeadlessRun around such a job; the bench
// drives the jobs directly, without the event writers and the records).
//
// Wall time runs from the first startFlash() to the last board's success;
// the search, connection and package check before it and the launch after it
// are left out, as they are from a single run's time. CPU time is read per
// thread from /proc/self/task/*/schedstat (the time each thread ran, in
// nanoseconds; /proc/self/task/*/stat's utime and stime where schedstat is
// missing): the simulator's threads are the ones that exist once the testbed
// has started (umockdev's handler thread, GLib's), the engine's are all the
// others (the main thread, which runs the jobs and relays their signals, the
// runner threads, libusb's event thread).
#pragma once

#include <QString>

#include "tools/bench/benchrun.h"

struct ParallelResult
{
    bool ok = false; // every board flashed, verified, no busy violation
    QString error;
    double wallMs = 0;
    double slowestMs = 0; // the longest one board took from its start
    double fastestMs = 0;
    double engineCpu = 0; // seconds, all boards together
    double simulatorCpu = 0; // seconds, the simulator's threads
    double processCpu = 0; // seconds, the whole process
    int busyViolations = 0;
    int requests = 0; // messages the devices took during the flashes
    QString fastOff; // a board's fast-mode fallback line, if one fell back
};

// Flashes a generated image of length bytes into boards simulated boards at
// once over the run's path (HID or bulk); dir holds the package file.
ParallelResult runParallel(const Run &run, bool fast, int boards, int length, const QString &dir);
