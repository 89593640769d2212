// The speed of a transfer and the time it still needs, from the bytes done so
// far and the time they took. One arithmetic for every client that shows a
// write's progress: the panel's progress label and the command line's
// progress lines say the same for the same run.
#pragma once

#include <QtGlobal>

class TransferRate
{
public:
    // The bytes of total that percent (0..100, clamped) of a write stands for.
    static qint64 bytesDone(int percent, qint64 total);
    // Bytes per second; 0 while there is no speed yet (no bytes, or no time).
    static double bytesPerSecond(qint64 bytes, qint64 elapsedMs);
    // Seconds until total at that speed: 0 once everything is done, -1 while
    // there is no speed yet.
    static double secondsLeft(qint64 bytes, qint64 total, qint64 elapsedMs);
};
