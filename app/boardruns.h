// The runs of several USB boards at once under one plan: what --all and
// --watch share. The plan is checked once (the options, no --serial, the
// catalogue, a USB target); each board gets a run of its own (HeadlessRun
// with the board's serial number), with its own job and runner thread and an
// event writer tagged with that serial, so that its text lines start with
// "[serial] " and its JSON events carry "serial". One board failing never
// stops or touches the others.
//
// A board's run is deleted once it has ended and its end was told
// (boardEnded): a run that takes boards all day keeps only the running ones.
// Boards are told apart by their serial numbers: several attached boards
// with the same one would all be reached by each of their runs, so none of
// them is started.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

#include "hid/hidenumeration.h"
#include "runplan/eventwriter.h"
#include "shell/hiddfuparams.h"

class HeadlessRun;
class RecordJournal;
class RunPlan;

class BoardRuns : public QObject
{
    Q_OBJECT

public:
    BoardRuns(const HidDFUParams &params, EventWriter &writer, QObject *parent = nullptr);
    ~BoardRuns() override;

    // The checks before any board is touched. option is the driver's own
    // ("--all"), named in the refusals. False with the message in *refusal
    // and the exit status in *status; a note about the catalogue is written
    // as a warning.
    bool check(const QString &option, QString *refusal, int *status);
    // The checked plan (after check() succeeded).
    const RunPlan &plan() const { return *m_plan; }

    // A matching board attached now: its node, its serial number as its name
    // carries it ("S/N" for a board without one) and the listing's entry.
    struct Board
    {
        QString serial;
        HidDeviceEntry entry;
    };
    // The matching boards attached now, each node once, in listing order.
    QList<Board> attached() const;
    // The serial numbers that several of these boards share.
    static QStringList sharedSerials(const QList<Board> &boards);
    static QString sharedSerialText(const QString &serial);

    // Starts the run of the board with this serial number; configure may set
    // the run up further before it starts. Its end is told by boardEnded().
    void launch(const QString &serial, const std::function<void(HeadlessRun &)> &configure = {});
    // Where every board's record goes (see HeadlessRun::setJournal).
    void setJournal(RecordJournal *journal) { m_journal = journal; }
    int running() const { return int(m_runs.size()); }
    bool isRunning(const QString &serial) const { return m_runs.contains(serial); }
    // Stops every running board's run with this text. All boards are told
    // at once, and the call returns once every board's worker has stopped:
    // about one block's time, whatever the number of boards.
    void stopAll(const QString &text);

    // The end of a driver that gave up before any board ran: the message
    // and the result with that status.
    static void writeRefusal(EventWriter &writer, const QString &title, const QString &text,
                             int status);

signals:
    // A board's run ended with this status; its final line is written.
    void boardEnded(const QString &serial, int status);

private:
    void ended(const QString &serial);

    HidDFUParams m_params;
    EventWriter &m_writer;
    std::unique_ptr<RunPlan> m_plan;
    RecordJournal *m_journal = nullptr;
    QHash<QString, HeadlessRun *> m_runs; // the running boards by serial
};
