// The records of one program run: where they go (the station's file, and a
// shared server when one is named) and whether they are kept at all
// (--no-records, the setting Records/Enabled). Every driver that writes to
// devices (the window's panels, a run without a window, --all, --watch)
// hands its records to the one journal of the process.
//
// A record is appended to the local file at once, on the caller's thread (a
// few milliseconds), and the file is opened on the first record. With a
// server, the records not yet sent go there from a thread of their own
// after each record and at the start, so that a server that does not answer
// holds up nothing; what it could not take stays on the station for the
// next time (notice()).
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <memory>

#include "records/recordserver.h"

class RecordSender;
class RecordStore;
struct FlashRecord;

class RecordJournal : public QObject
{
    Q_OBJECT

public:
    struct Config
    {
        bool enabled = true;
        QString path; // the local file
        QString server; // the shared server's address; empty for none
        // The station's name in its records; empty for the host name (two
        // benches on one computer name themselves).
        QString station;
    };
    // The configuration from the settings (Records/Enabled, Records/Server,
    // Records/Station)
    // and the command line, which wins: --no-records turns records off for
    // the run, --records-server names the server.
    static Config config(bool noRecords, const QString &serverOption);

    explicit RecordJournal(const Config &config, QObject *parent = nullptr);
    ~RecordJournal() override;

    // Checks the server's address; false with the reason when it is unusable
    // (a run then ends before any device is touched). Records are kept only
    // after a successful check.
    bool check(QString *error);
    bool isEnabled() const { return m_config.enabled && m_checked; }
    QString path() const { return m_config.path; }

    // Appends the record to the station's file and asks the server to take
    // it. False with the reason when it could not be written: the operation's
    // outcome stays what it was, the caller only says so.
    bool append(FlashRecord &record, QString *error);
    // Sends what an earlier run left on the station (at the start of a run).
    void sendPending();
    // Waits up to ms for the sends asked for so far (a run about to end),
    // then delivers their notices. True when they are done.
    bool finish(int ms);
    // How long a run about to end waits for its sends: one connection
    // attempt and one statement to the server.
    static int finishBoundMs();

    // The title of the journal's messages.
    static QString title();

signals:
    // Something a person should know: a bad file moved aside, records kept
    // on the station because the server cannot be reached.
    void notice(const QString &text);

private:
    Config m_config;
    RecordServer m_server;
    bool m_checked = false;
    std::unique_ptr<RecordStore> m_store;
    RecordSender *m_sender = nullptr;
    // Why the server could not be reached, as last said.
    QString m_lastUnreachable;
};
