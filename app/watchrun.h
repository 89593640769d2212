// --watch, station mode: a production line's run that flashes every matching
// USB board present at its start or plugged in later, several at once, each
// by a run of its own (BoardRuns), until a signal or --count ends it.
//
// Boards are noticed from udev's device events (HidrawMonitor), never by
// listing in a loop: an event makes the run look at the matching boards
// attached, once per burst of events. A board's node may come a moment after
// its event and its permissions a moment after that: the run looks again
// every NodeRetry ms, for at most NodeWait ms, and then says why the board
// cannot be used and counts it as not started.
//
// The package is read once, at the start (PackageCopy): a package that is
// refused ends the run before any board is touched, a file replaced later
// changes nothing, and every board's final line carries the SHA-256 of what
// it got. A serial number flashed in this run is not flashed again (one line
// says so: the board fell back into its bootloader, or was plugged in again);
// a board that failed is tried again when it is plugged in again. Boards that
// share a serial number are left alone while they do.
//
// --count N: once N boards have ended (succeeded or failed), no further board
// is started and the run ends when the running ones have. SIGINT/SIGTERM:
// running flashes are aborted (status 4 for those boards, nothing launched);
// with nothing running the run just ends. --timeout bounds each board's run.
// The exit status is the worst of the boards' statuses, 0 when none failed
// (also when no board came); the last line counts them.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <memory>

#include "runplan/eventwriter.h"
#include "shell/hiddfuparams.h"

class BoardRuns;
class RecordJournal;
class HidrawMonitor;
class PackageCopy;

class WatchRun : public QObject
{
    Q_OBJECT

public:
    // How long a board's node may take to appear and become usable after its
    // event, and how often it is looked at meanwhile (ms).
    static constexpr int NodeWait = 5000;
    static constexpr int NodeRetry = 100;

    WatchRun(const HidDFUParams &params, EventWriter &writer, QObject *parent = nullptr);
    ~WatchRun() override;

    void start();
    // Where the boards' records go; it stays the caller's. Before start().
    void setJournal(RecordJournal *journal) { m_journal = journal; }
    int status() const { return m_status; }

    // The final tally of a run (see end()); public for tests.
    struct Tally
    {
        int succeeded = 0;
        int failed = 0;
        int worst = 0; // the worst status among the boards, 0 without any
        // A board ended with status: counted, and the worst kept.
        void add(int status);
        int boards() const { return succeeded + failed; }
    };
    // The run's last line: "Flashed 2 boards; 0 failed".
    static QString summary(const Tally &tally);

signals:
    void finished(int status);

private:
    // What was done with the board at one node, while it stays plugged in.
    enum class State {
        Waiting, // its node is missing or may not be opened yet
        Running, // its run is on
        Ended, // its run ended (flashed or failed)
        Skipped, // already flashed in this run; said once
        Refused, // cannot be used (no serial number, node never usable); counted
    };
    struct Node
    {
        QString serial;
        State state = State::Waiting;
        QElapsedTimer since; // Waiting: from the first look
    };

    void begin();
    bool loadPackage();
    void scheduleScan();
    void scan();
    void nodeAdded(const QString &node);
    void nodeRemoved(const QString &node);
    void launch(const QString &serial, const QString &node);
    void boardEnded(const QString &serial, int status);
    // A board that could not be started: its message and result, counted.
    void refuseBoard(const QString &serial, const QString &node, const QString &text);
    void skipFlashed(const QString &serial);
    // --count reached or a signal: no new board; the end once none runs.
    void stop(const QString &text);
    void endWhenIdle();
    void fail(const QString &title, const QString &text, int status);
    void end();

    HidDFUParams m_params;
    EventWriter &m_writer;
    BoardRuns *m_boards = nullptr;
    RecordJournal *m_journal = nullptr;
    HidrawMonitor *m_monitor = nullptr;
    std::shared_ptr<const PackageCopy> m_package;
    // A burst of events is one look; waiting nodes are looked at again.
    QTimer m_scanTimer;
    QTimer m_retryTimer;
    QHash<QString, Node> m_nodes; // by node path
    QHash<QString, QString> m_runningAt; // serial -> node of its running board
    QSet<QString> m_flashed; // serials flashed in this run
    QSet<QString> m_sharedSaid; // shared serials already reported
    Tally m_tally;
    bool m_stopping = false;
    bool m_ended = false;
    int m_status = -1;
};
