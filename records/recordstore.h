// The station's journal of operations that wrote to a device: a SQLite file
// (Qt SQL, QSQLITE) with the table "flashes". It is created on first use,
// carries its schema version in PRAGMA user_version and is migrated from
// older versions when opened, runs in WAL mode and waits for another
// process's write lock up to BusyTimeoutMs, so that several programs writing
// at once (two --all runs on one station) lose nothing.
//
// A file that is not a usable database is never deleted: it is moved aside
// as "records.sqlite.bad" (numbered when that exists), a new one is started,
// and notice() says so.
//
// Each store holds its own database connection: use it on the thread that
// opened it. Errors are returned as text, never thrown, and a failed write
// changes nothing in the file.
#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>

#include "records/flashrecord.h"

class RecordStore
{
    Q_DECLARE_TR_FUNCTIONS(RecordStore)

public:
    // 1: the table as first kept; 2: forwarded_at, for the shared server.
    static constexpr int SchemaVersion = 2;
    // How long a write waits for another process's lock.
    static constexpr int BusyTimeoutMs = 5000;

    // $XDG_DATA_HOME/Ferrund/YRHidDFU/records.sqlite (the application's data
    // folder, where the catalogue is kept).
    static QString defaultPath();

    explicit RecordStore(const QString &path = defaultPath());
    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    enum class Access {
        Write, // creates the folder and the file, migrates
        Read, // an existing file only; a missing one reads as empty (open succeeds)
    };
    // False with the reason in *error (folder not writable, file locked past
    // the bound, not a database that could be moved aside, ...).
    bool open(QString *error, Access access = Access::Write);
    bool isOpen() const;
    QString path() const { return m_path; }
    // What open() had to do that the user should know: a bad file moved
    // aside ("... was not a usable records file; it was moved aside as
    // ....bad and a new one started"). Empty otherwise.
    QString notice() const { return m_notice; }
    // The schema version of the open file.
    int schemaVersion() const;

    // Appends the record (a new record_uuid when it has none); on success
    // record.id is set. False with the reason, and nothing written.
    bool append(FlashRecord &record, QString *error);

    struct Filter
    {
        QString serial; // exact
        QString product; // exact
        QString outcome; // exact ("succeeded", ...)
        QDateTime since; // finished at or after; invalid for any time
        int limit = 0; // 0: all
    };
    // Newest first (finished_at, then id). *ok false with *error on failure.
    QList<FlashRecord> list(const Filter &filter, bool *ok, QString *error) const;
    // Records not yet taken by the shared server, oldest first.
    QList<FlashRecord> pending(int limit, bool *ok, QString *error) const;
    // Marks these records as taken by the shared server at when.
    bool markForwarded(const QStringList &uuids, const QDateTime &when, QString *error);

private:
    // SELECT of every column FROM flashes and tail(whether the file has
    // forwarded_at), values bound in order; the checks list() and pending()
    // share.
    QList<FlashRecord> select(const std::function<QString(bool forwarded)> &tail,
                              const QVariantList &values, bool *ok, QString *error) const;

    QString m_path;
    QString m_connection; // the QSqlDatabase connection name, unique per store
    QString m_notice;
    bool m_open = false;
    bool m_missing = false; // opened for reading, and there is no file yet
};
