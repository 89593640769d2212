// The parsed command line, handed by value from the entry point to the main
// window, which consumes parts of it when a panel starts.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

struct HidDFUParams
{
    bool accept = false; // --accept: no confirmations, quit when the panel is done
    QString type; // --type, only when --product is absent
    QString product; // --product
    QString file; // --file, verbatim
    QString device; // --device: serial port name
    quint32 baud = 0; // --baud; 0 = not given
    qint32 address = -1; // --address; -1 = not given (scan all)
    int timeout = 0; // --timeout in seconds, for unattended runs; 0 = none
    QString serial; // --serial: the USB serial number of the one device to use
    bool json = false; // --json: JSON Lines events on standard output
    bool dryRun = false; // --dry-run: check the package against the device, write nothing
    bool list = false; // --list: list the attached devices and serial ports, and end
    bool all = false; // --all: every attached matching USB device at once
    bool fast = false; // --fast: adaptive status polling for this run
    bool watch = false; // --watch: flash every matching board present or plugged in later
    int count = 0; // --count: end a --watch run after this many boards; 0 = not given
    bool noRecords = false; // --no-records: keep no flash records for this run
    QString recordsServer; // --records-server: the shared records server's address
    bool history = false; // --history: print the flash records, newest first, and end
    QDateTime since; // --since: records finished at or after this time (UTC); invalid = any
    int limit = 0; // --limit: at most this many records; 0 = all
    QString transport; // filled from the device-type catalogue
    // Why the command line cannot be used as given: a translated message that
    // names the first option whose value is refused, and the value. Empty when
    // every value is usable. A refused value is left at "not given" above, so
    // that nothing can fall back on it.
    QString refusal;
};
