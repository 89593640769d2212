// Makes the record of one operation of a flash job that writes to the device
// (a flash or a storage erase): the driver says when the operation begins
// (after the device is connected, before the package is checked or the
// storage erased) and how it ended; the keeper takes the device's identity,
// the package's facts and the times, and hands the record to the journal.
//
// The job may be gone by the time the operation's end is known (a run
// stopped by a signal deletes it): everything is taken while it is there.
#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QString>

#include "records/flashrecord.h"

class FlashJob;
class PackageCopy;
class RecordJournal;

class RecordKeeper
{
    Q_DECLARE_TR_FUNCTIONS(RecordKeeper)

public:
    enum class Operation { Flash, StorageErase };

    // Both stay their owners'. A null or disabled journal keeps nothing.
    RecordKeeper(FlashJob *job, RecordJournal *journal);

    // The package file the next flash reads (hashed when the flash begins),
    // or the copy in memory it reads instead.
    void setPackage(const QString &path);
    void setPackageCopy(const PackageCopy *copy);

    // The operation begins on the connected device.
    void begin(Operation operation);
    bool isPending() const { return m_pending; }
    // The operation ended with this status (dfu::Outcome) and final line: the
    // record goes to the journal. False with the reason when it could not be
    // written; nothing when no operation is pending (true).
    bool commit(int status, const QString &message, QString *error);
    // The operation did not happen after all (a person declined it).
    void abandon() { m_pending = false; }

    // The record commit() would write now, for tests and the journal.
    FlashRecord record() const { return m_record; }
    // The device's image size and board id once the package passed its check.
    void packageChecked();

    // A failed write of a record, as the drivers say it.
    static QString failureText(const QString &path, const QString &error);

private:
    QPointer<FlashJob> m_job;
    // The window's journal may go before a panel's last record.
    QPointer<RecordJournal> m_journal;
    QString m_packagePath;
    const PackageCopy *m_copy = nullptr;
    FlashRecord m_record;
    bool m_pending = false;
};
