// The driver of a run nobody answers: the command line's checks, the device
// type from the catalogue, one flash job that finds, connects, checks the
// package and flashes it (or, with --dry-run, only checks it), and the report
// through an EventWriter. Nothing is asked, and the run ends as soon as its
// outcome is known, with that outcome as the exit status (dfu::Outcome).
// --timeout and SIGINT/SIGTERM end it too. The command line is checked by a
// RunPlan, as every driver checks it.
//
// It runs without a window, and with one (--accept with a display): the
// window is then only a view of the run. It shows the job in a panel
// (jobStarted), the run's error messages in boxes that close by themselves
// (reported), and ends the application with the run (finished); a person
// closing the window ends the run with quit().
//
// All protocol work is the job's; this class only configures it, calls its
// steps in order and turns its reports into events.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

#include "dfu/engine/flashjob.h"
#include "runplan/eventwriter.h"
#include "runplan/runplan.h"
#include "shell/hiddfuparams.h"

class JobReporter;
class PackageCopy;
class RecordJournal;
class RecordKeeper;
class QTimer;

class HeadlessRun : public QObject
{
    Q_OBJECT

public:
    HeadlessRun(const HidDFUParams &params, EventWriter &writer, QObject *parent = nullptr);
    ~HeadlessRun() override;

    // Starts the run from the event loop; finished() ends it.
    void start();
    // The exit status once finished() was emitted.
    int status() const { return m_status; }

    // The command line checked before any device is touched (the options,
    // the package file, the catalogue and the type or product); a refused
    // plan says why and with which exit status.
    static RunPlan plan(const HidDFUParams &params);

    // The plan checked by the caller (one plan for several runs), used
    // instead of checking the command line again. Before start().
    void setPlan(const RunPlan &plan) { m_plan.reset(new RunPlan(plan)); }

    // One run of several under a caller that watches --timeout and the
    // signals itself and stops the run with stop(). Before start().
    void setSupervised(bool supervised) { m_supervised = supervised; }
    // The package as the caller read it once (a run over many boards): it is
    // flashed from that copy, never from the file on disk, and the final
    // line and the result name its SHA-256; a run that fails gets a final
    // line too. Before start().
    void setPackageCopy(std::shared_ptr<const PackageCopy> copy) { m_copy = std::move(copy); }
    // The caller saw the device arrive: the job's first search attempt runs
    // at once instead of after the usual delay. Before start().
    void setSearchAtOnce(bool atOnce) { m_searchAtOnce = atOnce; }
    // Where the record of the flash goes (none without a journal, and none
    // for a check that writes nothing). It stays the caller's. Before start().
    void setJournal(RecordJournal *journal) { m_journal = journal; }
    // Starts counting --timeout and listening for SIGINT/SIGTERM now, before
    // start(): a window builds itself first, and that time counts too. Does
    // nothing for a supervised run (its supervisor watches) or a second time.
    void watchEnds();
    // Ends the run now: text is reported as an error, a running operation is
    // aborted (nothing is launched) and the run ends with OperationFailed,
    // unless the firmware was already launched.
    void stop(const QString &text);
    bool isEnded() const { return m_ended; }
    // Ends the run now with status and nothing more to report: the person
    // watching it ended it. A running operation is aborted as by stop().
    void quit(int status);

    // The final line of a board of a run that read its package once: the
    // summary with the package's SHA-256, or for a board that was not
    // flashed (an empty summary) its outcome and the SHA-256.
    static QString packageLine(const QString &summary, int status, const QString &sha256);

    // The run's job while it has one; it is deleted when the run ends.
    FlashJob *job() const { return m_job; }

signals:
    // The job is configured and about to search for its device: a view may
    // show it now. It stays the run's.
    void jobStarted(FlashJob *job);
    // A message the run reports (also written by the writer).
    void reported(EventWriter::Level level, const QString &title, const QString &text);
    void finished(int status);

private:
    void begin();
    void connectJob();
    void connected();
    void checkOrFlash();
    void jobFinished(dfu::Outcome outcome);
    // Writes a message and tells the view.
    void report(EventWriter::Level level, const QString &title, const QString &text);
    // Reports an error message and ends the run with status.
    void fail(const QString &title, const QString &text, int status);
    void end(int status, const QString &summary = QString(),
             const QJsonObject &extra = QJsonObject());
    void dropJob();

    HidDFUParams m_params;
    std::unique_ptr<RunPlan> m_plan;
    EventWriter &m_writer;
    FlashJob *m_job = nullptr;
    QTimer *m_runTimer = nullptr;
    QString m_file; // the package, canonical
    std::shared_ptr<const PackageCopy> m_copy;
    bool m_searchAtOnce = false;
    JobReporter *m_reporter = nullptr;
    RecordJournal *m_journal = nullptr;
    std::unique_ptr<RecordKeeper> m_keeper;
    // The last error the run reported, as its line on standard error: the
    // record's message when the run has no final line.
    QString m_lastError;
    bool m_supervised = false;
    bool m_watchingEnds = false;
    bool m_ended = false;
    int m_status = -1;
    bool m_verdictGiven = false;
};
