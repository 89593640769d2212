// --history: the station's flash records, newest first, as text lines or as
// JSON Lines ({"event":"record", ...} with the table's column names), chosen
// by --serial, --product, --since and --limit. It reads the file and writes
// nothing to it (a missing file has no records); status 2 when the file
// cannot be read.
#pragma once

#include <QCoreApplication>

#include "shell/hiddfuparams.h"

class EventWriter;

class HistoryRun
{
    Q_DECLARE_TR_FUNCTIONS(HistoryRun)

public:
    // Prints the records of the file at path; the exit status.
    static int run(const HidDFUParams &params, const QString &path, EventWriter &writer);
};
