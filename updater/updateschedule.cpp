// The automatic check's interval rule (see updateschedule.h).
#include "updater/updateschedule.h"

const QString updateCheckTimeFormat = QStringLiteral("yyyy.MM.dd hh:mm:ss");

bool autoCheckDue(bool autoCheck, uint intervalDays, const QDateTime &last, const QDateTime &now)
{
    if (!autoCheck)
        return false;
    if (!last.isValid())
        return true;

    // Seconds in 32-bit unsigned arithmetic; anything under a day and a
    // second counts as one day.
    uint interval = intervalDays * 86400u;
    if (interval < 86401u)
        interval = 86400u;

    const qint64 elapsed = last.secsTo(now);
    return elapsed < 0 || elapsed >= (Q_INT64_C(1) << 32) || elapsed > qint64(interval);
}
