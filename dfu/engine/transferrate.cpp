// Transfer speed and time left; see transferrate.h.
#include "dfu/engine/transferrate.h"

qint64 TransferRate::bytesDone(int percent, qint64 total)
{
    // Multiplying before the integer division keeps small totals accurate: 50 percent of 150 gives
    // 75, where dividing first would give 50.
    return total * qBound(0, percent, 100) / 100;
}

double TransferRate::bytesPerSecond(qint64 bytes, qint64 elapsedMs)
{
    if (bytes <= 0 || elapsedMs <= 0)
        return 0.0;
    return double(bytes) * 1000.0 / double(elapsedMs);
}

double TransferRate::secondsLeft(qint64 bytes, qint64 total, qint64 elapsedMs)
{
    // Tested before the speed, so 0 of 0 bytes gives 0, not -1.
    if (bytes >= total)
        return 0.0;
    const double rate = bytesPerSecond(bytes, elapsedMs);
    if (rate <= 0.0)
        return -1.0;
    return double(total - bytes) / rate;
}
