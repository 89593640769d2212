// --all: every attached USB device that matches --type or --product, flashed
// (or, with --dry-run, checked) at the same time, each by a run of its own
// under one plan (BoardRuns): text lines start with "[serial] ", JSON events
// carry "serial". One device failing never stops the others.
//
// The devices are the ones attached when the first search finds any (the
// search retries like a single run's). Devices that cannot be told apart
// (the same serial number) are not touched and count as not started. The
// run ends when every device's run has; its status is the worst of theirs
// (0 only when all succeeded), and the last line counts the successes and
// failures. --timeout and SIGINT/SIGTERM stop every run.
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

#include "app/boardruns.h"

class RecordJournal;
#include "runplan/eventwriter.h"
#include "shell/hiddfuparams.h"

class QTimer;

class AllRun : public QObject
{
    Q_OBJECT

public:
    AllRun(const HidDFUParams &params, EventWriter &writer, QObject *parent = nullptr);
    ~AllRun() override;

    void start();
    // Where the boards' records go; it stays the caller's. Before start().
    void setJournal(RecordJournal *journal) { m_journal = journal; }
    int status() const { return m_status; }

    // The status of a whole run from its devices' statuses: the worst one,
    // dfu::NotStarted when there were none.
    static int worstStatus(const QList<int> &statuses);

signals:
    void finished(int status);

private:
    struct Device
    {
        QString serial;
        int status = -1;
    };

    void begin();
    void searchAttempt();
    void launch(const QList<BoardRuns::Board> &boards);
    void deviceEnded(const QString &serial, int status);
    void stopAll(const QString &text);
    void fail(const QString &title, const QString &text, int status);
    void end();

    HidDFUParams m_params;
    EventWriter &m_writer;
    BoardRuns *m_boards = nullptr;
    RecordJournal *m_journal = nullptr;
    QList<Device> m_devices; // in launch order
    QStringList m_ambiguous;
    QTimer *m_runTimer = nullptr;
    QTimer *m_searchTimer = nullptr;
    int m_attempts = 0;
    bool m_ended = false;
    int m_status = -1;
};
