// What the tests of the records file share: records to store, raw SQL on a
// file through a connection of the test's own (to make files as older
// versions did and to look at what the store wrote), and file contents.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

#include "records/flashrecord.h"

namespace storetest {

// A record with every member set.
inline FlashRecord fullRecord(const QString &serial = QStringLiteral("WDG0001"))
{
    FlashRecord r;
    r.startedAt = QDateTime(QDate(2027, 1, 4), QTime(6, 0, 58, 120), Qt::UTC);
    r.finishedAt = QDateTime(QDate(2027, 1, 4), QTime(6, 1, 2, 345), Qt::UTC);
    r.station = QStringLiteral("line-3");
    r.userName = QStringLiteral("operator");
    r.operation = QStringLiteral("flash");
    r.transport = QStringLiteral("uart");
    r.product = QStringLiteral("WDG DFU");
    r.serial = serial;
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.address = 17;
    r.hardwareId = 0xFFFFFFFFLL;
    r.packagePath = QStringLiteral("/srv/packages/fw.dfu");
    r.packageSize = 123456;
    r.imageSize = 120000;
    r.packageSha256
        = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    r.mode = QStringLiteral("fast");
    r.status = 4;
    r.outcome = QStringLiteral("operation-failed");
    r.message = QStringLiteral("Flashing failed: the device did not answer");
    r.toolVersion = QStringLiteral("0.3.0");
    return r;
}

// Runs sql with the values bound on a connection of its own; the rows, or
// one row with the error text under "error".
struct Raw
{
    bool ok = false;
    QString error;
    QList<QVariantList> rows;
    QVariant value() const { return rows.value(0).value(0); }
};

inline Raw raw(const QString &path, const QStringList &statements,
               const QList<QVariantList> &values = {})
{
    static int count = 0;
    const QString name = QStringLiteral("storetest-%1").arg(++count);
    Raw result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
            result.error = db.lastError().text();
        } else {
            result.ok = true;
            for (int i = 0; i < statements.size() && result.ok; ++i) {
                QSqlQuery query(db);
                const QVariantList bound = values.value(i);
                if (!query.prepare(statements.at(i))) {
                    result.ok = false;
                    result.error = query.lastError().text();
                    break;
                }
                for (const QVariant &v : bound)
                    query.addBindValue(v);
                if (!query.exec()) {
                    result.ok = false;
                    result.error
                        = statements.at(i) + QStringLiteral(": ") + query.lastError().text();
                    break;
                }
                if (i == statements.size() - 1) {
                    while (query.next()) {
                        QVariantList row;
                        for (int c = 0; c < query.record().count(); ++c)
                            row << query.value(c);
                        result.rows << row;
                    }
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

inline Raw raw(const QString &path, const QString &statement, const QVariantList &values = {})
{
    return raw(path, QStringList { statement }, QList<QVariantList> { values });
}

// The table as version 1 of the program made it.
inline QStringList version1Schema()
{
    return {
        QStringLiteral("CREATE TABLE flashes (id INTEGER PRIMARY KEY, "
                       "record_uuid TEXT NOT NULL UNIQUE, started_at TEXT, finished_at TEXT, "
                       "station TEXT, user_name TEXT, operation TEXT, transport TEXT, "
                       "product TEXT, serial TEXT, port TEXT, address INTEGER, "
                       "hardware_id INTEGER, package_path TEXT, package_size INTEGER, "
                       "image_size INTEGER, package_sha256 TEXT, mode TEXT, "
                       "status INTEGER NOT NULL, outcome TEXT, message TEXT, tool_version TEXT)"),
        QStringLiteral("PRAGMA user_version = 1"),
    };
}

// An INSERT of every column but id as version 1 wrote it, and its values.
inline QString version1Insert()
{
    QStringList columns = FlashRecord::columns().mid(1);
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("INSERT INTO flashes (%1) VALUES (%2)")
        .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

inline QVariantList version1Values(const FlashRecord &r)
{
    const auto text
        = [](const QString &s) { return s.isEmpty() ? QVariant(QVariant::String) : QVariant(s); };
    const auto number = [](qint64 n) { return n < 0 ? QVariant(QVariant::LongLong) : QVariant(n); };
    const auto time = [](const QDateTime &t) {
        return t.isValid() ? QVariant(FlashRecord::timeText(t)) : QVariant(QVariant::String);
    };
    return { text(r.recordUuid),    time(r.startedAt),     time(r.finishedAt),
             text(r.station),       text(r.userName),      text(r.operation),
             text(r.transport),     text(r.product),       text(r.serial),
             text(r.port),          number(r.address),     number(r.hardwareId),
             text(r.packagePath),   number(r.packageSize), number(r.imageSize),
             text(r.packageSha256), text(r.mode),          r.status,
             text(r.outcome),       text(r.message),       text(r.toolVersion) };
}

// Makes a version-1 file at path holding these records (their record_uuid
// made when empty). Empty when it worked, else the error.
inline QString makeVersion1(const QString &path, QList<FlashRecord> *records)
{
    QStringList statements = version1Schema();
    QList<QVariantList> values { {}, {} };
    for (FlashRecord &r : *records) {
        if (r.recordUuid.isEmpty())
            r.recordUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        statements << version1Insert();
        values << version1Values(r);
    }
    const Raw result = raw(path, statements, values);
    return result.ok ? QString() : result.error;
}

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline bool write(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace storetest
