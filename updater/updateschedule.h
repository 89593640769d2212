// When the updater checks by itself after start-up: the settings give whether
// it may ("Updates/Auto"), the least number of days between checks
// ("Updates/Interval") and when the last check started ("Updates/LastCheck").
#pragma once

#include <QDateTime>
#include <QString>

// Format of "Updates/LastCheck", local time.
extern const QString updateCheckTimeFormat;

// Whether an automatic check is due at `now`. An invalid `last` means the
// updater has never checked; a last check in the future (the clock was
// turned back) makes a check due as well.
bool autoCheckDue(bool autoCheck, uint intervalDays, const QDateTime &last, const QDateTime &now);
