// The station's journal of flash records in a SQLite file. See recordstore.h.
//
// Opening for writing goes in two steps. First the file is looked at
// without writing anything: its header (read as plain bytes), then a
// read-only connection in one read transaction. A file of a newer schema is
// refused there untouched; one that is not a usable records file is moved
// aside with its -wal and -shm, under a lock file and after a second look
// under it, so that two programs finding the same bad file move it once and
// never move the new one. Then, in WAL mode and inside one BEGIN IMMEDIATE
// transaction, the table is created or migrated: another program doing the
// same at the same moment waits for the transaction and then finds the work
// done. The few locks SQLite does not wait for itself (the switch to WAL
// mode) are tried again within the same bound.
//
// An empty text, a -1 number and an invalid time are NULL in the table.
#include "records/recordstore.h"

#include <QAtomicInteger>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <memory>

namespace {

const QString Driver = QStringLiteral("QSQLITE");
const QString ForwardedColumn = QStringLiteral("forwarded_at");

QAtomicInteger<quint64> connectionCount;

// SQLite's primary result codes, as QSqlError::nativeErrorCode() carries them.
enum SqliteCode {
    SqlitePerm = 3,
    SqliteBusy = 5,
    SqliteLocked = 6,
    SqliteReadOnly = 8,
    SqliteCorrupt = 11,
    SqliteFull = 13,
    SqliteCantOpen = 14,
    SqliteFormat = 24,
    SqliteNotADb = 26,
};

int sqliteCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

// The file's content is not a database (as opposed to a file that cannot be
// reached now: locked, not readable, ...).
bool isNotDatabase(const QSqlError &error)
{
    const int code = sqliteCode(error);
    return code == SqliteCorrupt || code == SqliteNotADb || code == SqliteFormat;
}

bool isBusy(const QSqlError &error)
{
    const int code = sqliteCode(error);
    return code == SqliteBusy || code == SqliteLocked;
}

// Waits a little before another try at a lock SQLite did not wait for.
void waitBeforeRetry()
{
    QThread::msleep(5 + QRandomGenerator::global()->bounded(20));
}

QString reason(const QSqlError &error)
{
    const QString detail = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    switch (sqliteCode(error)) {
    case SqliteBusy:
    case SqliteLocked:
        return RecordStore::tr("another program holds it locked for more than %1 s (%2)")
            .arg(RecordStore::BusyTimeoutMs / 1000)
            .arg(detail);
    case SqlitePerm:
    case SqliteReadOnly:
        return RecordStore::tr("it is not writable (%1)").arg(detail);
    case SqliteCantOpen:
        return RecordStore::tr("it cannot be opened or created (%1)").arg(detail);
    case SqliteFull:
        return RecordStore::tr("the disk is full (%1)").arg(detail);
    default:
        break;
    }
    return detail;
}

QStringList expectedColumns(int version)
{
    QStringList columns = FlashRecord::columns();
    if (version >= 2)
        columns << ForwardedColumn;
    return columns;
}

// The statements that make the current schema on an empty file.
QStringList createStatements()
{
    return {
        QStringLiteral("CREATE TABLE flashes ("
                       "id INTEGER PRIMARY KEY, "
                       "record_uuid TEXT NOT NULL UNIQUE, "
                       "started_at TEXT, "
                       "finished_at TEXT, "
                       "station TEXT, "
                       "user_name TEXT, "
                       "operation TEXT, "
                       "transport TEXT, "
                       "product TEXT, "
                       "serial TEXT, "
                       "port TEXT, "
                       "address INTEGER, "
                       "hardware_id INTEGER, "
                       "package_path TEXT, "
                       "package_size INTEGER, "
                       "image_size INTEGER, "
                       "package_sha256 TEXT, "
                       "mode TEXT, "
                       "status INTEGER NOT NULL, "
                       "outcome TEXT, "
                       "message TEXT, "
                       "tool_version TEXT, "
                       "forwarded_at TEXT)"),
        QStringLiteral("CREATE INDEX flashes_pending ON flashes (id) WHERE forwarded_at IS NULL"),
        QStringLiteral("CREATE INDEX flashes_serial_finished ON flashes (serial, finished_at)"),
        QStringLiteral("PRAGMA user_version = 2"),
    };
}

// From version 1: the column for the shared server and the indexes.
QStringList migrateStatements()
{
    return {
        QStringLiteral("ALTER TABLE flashes ADD COLUMN forwarded_at TEXT"),
        QStringLiteral("CREATE INDEX flashes_pending ON flashes (id) WHERE forwarded_at IS NULL"),
        QStringLiteral("CREATE INDEX flashes_serial_finished ON flashes (serial, finished_at)"),
        QStringLiteral("PRAGMA user_version = 2"),
    };
}

QSqlDatabase database(const QString &connection)
{
    return QSqlDatabase::database(connection, false);
}

void removeConnection(const QString &connection)
{
    // Every QSqlDatabase and QSqlQuery of it is local to a function and gone:
    // removing the last reference closes the file.
    if (QSqlDatabase::contains(connection))
        QSqlDatabase::removeDatabase(connection);
}

bool addConnection(const QString &connection, const QString &name, const QString &options,
                   QSqlError *error)
{
    removeConnection(connection);
    QSqlDatabase db = QSqlDatabase::addDatabase(Driver, connection);
    db.setDatabaseName(name);
    db.setConnectOptions(options);
    if (db.open())
        return true;
    *error = db.lastError();
    return false;
}

QString busyOption()
{
    return QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(RecordStore::BusyTimeoutMs);
}

bool exec(QSqlDatabase db, const QString &statement, QSqlError *error)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    *error = query.lastError();
    return false;
}

// What a file holds, looked at without writing.
struct Inspection
{
    enum Kind {
        Empty, // no schema at all: a new file
        Usable, // a records file of a version this program reads
        Bad, // not a usable records file: detail says why
        Newer, // a records file of a newer schema
        Failed, // could not be looked at now: error says why
    };
    Kind kind = Failed;
    int version = 0;
    QString detail;
    QSqlError error;
};

Inspection failure(const QSqlError &error)
{
    Inspection inspection;
    inspection.error = error;
    if (isNotDatabase(error)) {
        inspection.kind = Inspection::Bad;
        inspection.detail = error.databaseText();
    } else {
        inspection.kind = Inspection::Failed;
    }
    return inspection;
}

// What the first 100 bytes of a file say, read without SQLite: a file that
// is not an SQLite database at all is told apart without SQLite opening it
// (a writing connection closed on such a file removes its -wal and -shm),
// and so is one of a newer schema (the version is in the header), so that
// nothing is made beside it.
struct Header
{
    enum Kind { Missing, Empty, NotSqlite, Sqlite } kind = Missing;
    int userVersion = 0;
};

Header readHeader(const QString &path)
{
    Header header;
    QFile file(path);
    if (!file.exists())
        return header;
    if (!file.open(QIODevice::ReadOnly)) {
        header.kind = Header::Sqlite; // SQLite says why it cannot be read
        return header;
    }
    const QByteArray bytes = file.read(100);
    if (bytes.isEmpty() && file.size() == 0) {
        header.kind = Header::Empty;
        return header;
    }
    const auto byte = [&bytes](int i) { return quint8(bytes.at(i)); };
    const int pageSize = byte(16) << 8 | byte(17);
    const bool pageSizeValid = pageSize == 1
        || (pageSize >= 512 && pageSize <= 32768 && (pageSize & (pageSize - 1)) == 0);
    // The magic string, the page size, the file format versions and the
    // fixed payload fractions, as SQLite itself checks them.
    if (bytes.size() < 100 || !bytes.startsWith(QByteArray("SQLite format 3\0", 16))
        || !pageSizeValid || byte(18) < 1 || byte(18) > 2 || byte(19) < 1 || byte(19) > 2
        || byte(21) != 64 || byte(22) != 32 || byte(23) != 32) {
        header.kind = Header::NotSqlite;
        return header;
    }
    header.kind = Header::Sqlite;
    header.userVersion = qint32(quint32(byte(60)) << 24 | quint32(byte(61)) << 16
                                | quint32(byte(62)) << 8 | quint32(byte(63)));
    return header;
}

// reading: a newer schema is usable when it still has every known column.
Inspection inspect(QSqlDatabase db, bool reading)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return failure(query.lastError());
    Inspection inspection;
    inspection.version = query.value(0).toInt();
    query.finish();

    if (inspection.version == 0) {
        if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !query.next())
            return failure(query.lastError());
        if (query.value(0).toLongLong() == 0) {
            inspection.kind = Inspection::Empty;
        } else {
            inspection.kind = Inspection::Bad;
            inspection.detail = RecordStore::tr("it holds other data than flash records");
        }
        return inspection;
    }
    if (inspection.version < 0) {
        inspection.kind = Inspection::Bad;
        inspection.detail = RecordStore::tr("unknown schema version %1").arg(inspection.version);
        return inspection;
    }

    if (!query.exec(QStringLiteral("PRAGMA table_info(flashes)")))
        return failure(query.lastError());
    QStringList columns;
    while (query.next())
        columns << query.value(1).toString();
    if (query.lastError().isValid())
        return failure(query.lastError());
    query.finish();

    if (inspection.version > RecordStore::SchemaVersion) {
        inspection.kind = Inspection::Newer;
        if (reading) {
            const QStringList known = expectedColumns(RecordStore::SchemaVersion);
            const bool readable = std::all_of(known.cbegin(), known.cend(), [&](const QString &c) {
                return columns.contains(c);
            });
            if (readable)
                inspection.kind = Inspection::Usable;
        }
        return inspection;
    }
    if (columns.isEmpty()) {
        inspection.kind = Inspection::Bad;
        inspection.detail = RecordStore::tr("it has no table of flash records");
    } else if (columns != expectedColumns(inspection.version)) {
        inspection.kind = Inspection::Bad;
        inspection.detail = RecordStore::tr("its table of flash records has other columns");
    } else {
        inspection.kind = Inspection::Usable;
    }
    return inspection;
}

// inspect() in one read transaction: the version and the tables seen at one
// moment (another program may be creating the table between two reads).
Inspection inspectSnapshot(QSqlDatabase db, bool reading)
{
    QSqlError error;
    if (!exec(db, QStringLiteral("BEGIN"), &error))
        return failure(error);
    const Inspection inspection = inspect(db, reading);
    exec(db, QStringLiteral("ROLLBACK"), &error);
    return inspection;
}

QString newerText(const QString &path, int version)
{
    return RecordStore::tr("The records file %1 was written by a newer version of this program "
                           "(schema version %2; this one knows up to %3). It is left as it is.")
        .arg(path)
        .arg(version)
        .arg(RecordStore::SchemaVersion);
}

// Turns the file to WAL mode and creates or migrates its table, in one
// transaction that holds the write lock from the start: two programs doing
// it at once take turns, and a file that cannot be written fails here.
// *busy: it failed on another program's lock without waiting for it (SQLite
// does not wait for the lock that changes the journal mode): worth another
// try.
bool prepareSchema(QSqlDatabase db, const QString &path, QString *why, bool *busy)
{
    QSqlError error;
    const auto fail = [&](const QSqlError &sqlError) {
        QSqlError ignored;
        exec(db, QStringLiteral("ROLLBACK"), &ignored);
        *why = RecordStore::tr("The records file %1 cannot be written: %2")
                   .arg(path, reason(sqlError));
        *busy = isBusy(sqlError);
        return false;
    };
    // Readers never block the writer, nor it them. A file system where WAL
    // cannot be used keeps its rollback journal: the busy time-out still
    // serialises the writers.
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("PRAGMA journal_mode")) || !query.next())
            return fail(query.lastError());
        const bool wal = query.value(0).toString() == QLatin1String("wal");
        query.finish();
        if (!wal && !query.exec(QStringLiteral("PRAGMA journal_mode = WAL")))
            return fail(query.lastError());
    }
    if (!exec(db, QStringLiteral("BEGIN IMMEDIATE"), &error))
        return fail(error);
    const Inspection inspection = inspect(db, false);
    QStringList statements;
    bool probe = false;
    if (inspection.kind == Inspection::Empty) {
        statements = createStatements();
    } else if (inspection.kind == Inspection::Usable && inspection.version == 1) {
        statements = migrateStatements();
    } else if (inspection.kind == Inspection::Usable) {
        // Nothing to change, but a write tells whether one is possible: in
        // WAL mode a file SQLite could only open for reading still grants
        // the write lock. Rolled back, it leaves no trace.
        statements << QStringLiteral("PRAGMA user_version = %1").arg(inspection.version);
        probe = true;
    } else if (inspection.kind == Inspection::Failed) {
        return fail(inspection.error);
    } else if (inspection.kind != Inspection::Usable) {
        QSqlError ignored;
        exec(db, QStringLiteral("ROLLBACK"), &ignored);
        *why = inspection.kind == Inspection::Newer
            ? newerText(path, inspection.version)
            : RecordStore::tr("The records file %1 changed while it was opened: %2")
                  .arg(path, inspection.detail);
        return false;
    }
    for (const QString &statement : qAsConst(statements)) {
        if (!exec(db, statement, &error))
            return fail(error);
    }
    if (!exec(db, probe ? QStringLiteral("ROLLBACK") : QStringLiteral("COMMIT"), &error))
        return fail(error);
    return true;
}

// The companions SQLite keeps beside a database file.
const QStringList &companions()
{
    static const QStringList suffixes { QStringLiteral("-wal"), QStringLiteral("-shm"),
                                        QStringLiteral("-journal") };
    return suffixes;
}

bool existsWithCompanions(const QString &path)
{
    if (QFileInfo::exists(path))
        return true;
    for (const QString &suffix : companions()) {
        if (QFileInfo::exists(path + suffix))
            return true;
    }
    return false;
}

// The companions of path there are now.
QStringList presentCompanions(const QString &path)
{
    QStringList present;
    for (const QString &suffix : companions()) {
        if (QFileInfo::exists(path + suffix))
            present << suffix;
    }
    return present;
}

// Moves path and its companions to the first free path.bad, path.bad.1, ...
// Renaming never replaces a file; on failure what was moved is moved back.
// The companions that were not there before (made by SQLite while it looked
// at the file: an empty -wal, a -shm) are removed instead.
bool moveAside(const QString &path, const QStringList &before, QString *badPath, QString *why)
{
    for (const QString &suffix : presentCompanions(path)) {
        const QFileInfo made(path + suffix);
        if (!before.contains(suffix) && (suffix == QLatin1String("-shm") || made.size() == 0))
            QFile::remove(made.filePath());
    }
    QString target = path + QLatin1String(".bad");
    for (int n = 1; existsWithCompanions(target); ++n)
        target = path + QLatin1String(".bad.") + QString::number(n);

    QStringList moved;
    const auto undo = [&] {
        for (const QString &suffix : qAsConst(moved))
            QFile::rename(target + suffix, path + suffix);
    };
    QStringList suffixes { QString() };
    suffixes << companions();
    for (const QString &suffix : qAsConst(suffixes)) {
        const QString from = path + suffix;
        if (!QFileInfo::exists(from))
            continue;
        QFile file(from);
        if (!file.rename(target + suffix)) {
            *why = RecordStore::tr("%1 cannot be renamed to %2: %3")
                       .arg(from, target + suffix, file.errorString());
            undo();
            return false;
        }
        moved << suffix;
    }
    *badPath = target;
    return true;
}

qint64 numberOf(const QVariant &value)
{
    return value.isNull() ? -1 : value.toLongLong();
}

// A row selected with selectColumns(), in that order.
FlashRecord recordOf(const QSqlQuery &q, bool forwarded)
{
    FlashRecord r;
    int i = 0;
    r.id = q.value(i++).toLongLong();
    r.recordUuid = q.value(i++).toString();
    r.startedAt = FlashRecord::parseTime(q.value(i++).toString());
    r.finishedAt = FlashRecord::parseTime(q.value(i++).toString());
    r.station = q.value(i++).toString();
    r.userName = q.value(i++).toString();
    r.operation = q.value(i++).toString();
    r.transport = q.value(i++).toString();
    r.product = q.value(i++).toString();
    r.serial = q.value(i++).toString();
    r.port = q.value(i++).toString();
    r.address = int(numberOf(q.value(i++)));
    r.hardwareId = numberOf(q.value(i++));
    r.packagePath = q.value(i++).toString();
    r.packageSize = numberOf(q.value(i++));
    r.imageSize = numberOf(q.value(i++));
    r.packageSha256 = q.value(i++).toString();
    r.mode = q.value(i++).toString();
    r.status = q.value(i++).toInt();
    r.outcome = q.value(i++).toString();
    r.message = q.value(i++).toString();
    r.toolVersion = q.value(i++).toString();
    if (forwarded)
        r.forwardedAt = FlashRecord::parseTime(q.value(i++).toString());
    return r;
}

QString selectColumns(bool forwarded)
{
    return expectedColumns(forwarded ? 2 : 1).join(QLatin1String(", "));
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

void setOk(bool *ok, bool value)
{
    if (ok)
        *ok = value;
}

} // namespace

QString RecordStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QLatin1String("/records.sqlite");
}

RecordStore::RecordStore(const QString &path)
    : m_path(path)
    , m_connection(QStringLiteral("RecordStore-%1").arg(connectionCount.fetchAndAddRelaxed(1)))
{ }

RecordStore::~RecordStore()
{
    removeConnection(m_connection);
}

bool RecordStore::isOpen() const
{
    return m_open;
}

bool RecordStore::open(QString *error, Access access)
{
    removeConnection(m_connection);
    m_open = false;
    m_missing = false;
    m_notice.clear();
    const QString options = busyOption();

    if (access == Access::Read) {
        const QFileInfo info(m_path);
        if (!info.exists()) {
            // Nothing kept yet: reads as empty, and nothing is created.
            m_missing = true;
            m_open = true;
            return true;
        }
        if (!info.isFile()) {
            setError(error,
                     tr("The records file %1 cannot be read: it is not a file.").arg(m_path));
            return false;
        }
        QSqlError sqlError;
        Inspection inspection;
        if (addConnection(m_connection, m_path, options + QLatin1String(";QSQLITE_OPEN_READONLY"),
                          &sqlError))
            inspection = inspectSnapshot(database(m_connection), true);
        else
            inspection = failure(sqlError);
        const int code = sqliteCode(inspection.error);
        if (inspection.kind == Inspection::Failed
            && (code == SqliteReadOnly || code == SqliteCantOpen)) {
            // A WAL file in a folder this user cannot write (no shared-memory
            // file can be made there): read it as a file nobody changes.
            QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
            url.setQuery(QStringLiteral("mode=ro&immutable=1"));
            if (addConnection(m_connection, url.toString(QUrl::FullyEncoded),
                              options + QLatin1String(";QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"),
                              &sqlError))
                inspection = inspectSnapshot(database(m_connection), true);
            else
                inspection = failure(sqlError);
        }
        switch (inspection.kind) {
        case Inspection::Empty:
        case Inspection::Usable:
            m_open = true;
            return true;
        case Inspection::Bad:
            setError(error,
                     tr("The records file %1 is not a usable records file (%2).")
                         .arg(m_path, inspection.detail));
            break;
        case Inspection::Newer:
            setError(error, newerText(m_path, inspection.version));
            break;
        case Inspection::Failed:
            setError(
                error,
                tr("The records file %1 cannot be read: %2").arg(m_path, reason(inspection.error)));
            break;
        }
        removeConnection(m_connection);
        return false;
    }

    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        setError(error,
                 tr("The records file %1 cannot be created: its folder %2 cannot be made.")
                     .arg(m_path, folder));
        return false;
    }
    if (QFileInfo::exists(m_path) && !QFileInfo(m_path).isFile()) {
        setError(error, tr("The records file %1 cannot be opened: it is not a file.").arg(m_path));
        return false;
    }

    // The file is looked at through its header, then through a read-only
    // connection: that one never checkpoints, rolls back or removes
    // anything, so that a file refused or moved aside keeps its bytes and
    // its -wal (a writing connection closed on a file that is not a
    // database removes it). The writing connection looks only when that one
    // cannot tell (a hot journal to roll back, a file not there yet).
    const QStringList companionsBefore = presentCompanions(m_path);
    const auto look = [&](Inspection *inspection) {
        QSqlError sqlError;
        removeConnection(m_connection);
        const Header header = readHeader(m_path);
        if (header.kind == Header::NotSqlite) {
            inspection->kind = Inspection::Bad;
            inspection->detail = tr("it is not an SQLite database");
            return;
        }
        if (header.kind == Header::Sqlite && header.userVersion > SchemaVersion) {
            inspection->kind = Inspection::Newer;
            inspection->version = header.userVersion;
            return;
        }
        bool known = false;
        if (header.kind == Header::Sqlite) {
            if (addConnection(m_connection, m_path,
                              options + QLatin1String(";QSQLITE_OPEN_READONLY"), &sqlError))
                *inspection = inspectSnapshot(database(m_connection), false);
            else
                *inspection = failure(sqlError);
            removeConnection(m_connection);
            if (inspection->kind == Inspection::Bad || inspection->kind == Inspection::Newer)
                return;
            known = inspection->kind != Inspection::Failed;
        }
        if (!addConnection(m_connection, m_path, options, &sqlError))
            *inspection = failure(sqlError);
        else if (!known)
            *inspection = inspectSnapshot(database(m_connection), false);
    };
    // A lock SQLite does not wait for (another program turning the file to
    // WAL mode) is tried again, within the same bound.
    QElapsedTimer patience;
    patience.start();
    const auto lookPatiently = [&](Inspection *inspection) {
        for (;;) {
            look(inspection);
            if (inspection->kind != Inspection::Failed || !isBusy(inspection->error)
                || patience.hasExpired(BusyTimeoutMs))
                return;
            waitBeforeRetry();
        }
    };
    Inspection inspection;
    lookPatiently(&inspection);

    // Held until the new file has its table, when a bad one was moved aside.
    std::unique_ptr<QLockFile> lock;
    if (inspection.kind == Inspection::Bad) {
        removeConnection(m_connection);
        lock = std::make_unique<QLockFile>(m_path + QLatin1String(".lock"));
        if (!lock->tryLock(BusyTimeoutMs)) {
            const QString why = lock->error() == QLockFile::LockFailedError
                ? tr("another program is moving it aside")
                : tr("its folder is not writable");
            setError(error,
                     tr("The records file %1 is not usable (%2) and cannot be moved aside: %3")
                         .arg(m_path, inspection.detail, why));
            return false;
        }
        // Another program may have moved it aside and started a new one.
        lookPatiently(&inspection);
        if (inspection.kind == Inspection::Bad) {
            removeConnection(m_connection);
            QString badPath;
            QString why;
            if (!moveAside(m_path, companionsBefore, &badPath, &why)) {
                setError(error,
                         tr("The records file %1 is not usable (%2) and cannot be moved aside: %3")
                             .arg(m_path, inspection.detail, why));
                return false;
            }
            m_notice = tr("%1 was not a usable records file (%3); it was moved aside as %2 and a "
                          "new one started.")
                           .arg(m_path, badPath, inspection.detail);
            lookPatiently(&inspection);
        }
    }

    switch (inspection.kind) {
    case Inspection::Empty:
    case Inspection::Usable:
        break;
    case Inspection::Newer:
        removeConnection(m_connection);
        setError(error, newerText(m_path, inspection.version));
        return false;
    case Inspection::Bad:
        removeConnection(m_connection);
        setError(error,
                 tr("The records file %1 is not a usable records file (%2).")
                     .arg(m_path, inspection.detail));
        return false;
    case Inspection::Failed:
        removeConnection(m_connection);
        setError(
            error,
            tr("The records file %1 cannot be opened: %2").arg(m_path, reason(inspection.error)));
        return false;
    }

    for (;;) {
        QString why;
        bool busy = false;
        if (prepareSchema(database(m_connection), m_path, &why, &busy))
            break;
        if (!busy || patience.hasExpired(BusyTimeoutMs)) {
            removeConnection(m_connection);
            setError(error, why);
            return false;
        }
        waitBeforeRetry();
    }
    m_open = true;
    return true;
}

int RecordStore::schemaVersion() const
{
    if (!m_open || m_missing)
        return 0;
    QSqlQuery query(database(m_connection));
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return 0;
    return query.value(0).toInt();
}

bool RecordStore::append(FlashRecord &record, QString *error)
{
    if (!m_open || m_missing) {
        setError(error, tr("the records file %1 is not open for writing").arg(m_path));
        return false;
    }
    QSqlDatabase db = database(m_connection);
    if (db.connectOptions().contains(QLatin1String("QSQLITE_OPEN_READONLY"))) {
        setError(error, tr("the records file %1 was opened for reading only").arg(m_path));
        return false;
    }
    FlashRecord stored = record;
    if (stored.recordUuid.isEmpty())
        stored.recordUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);

    QStringList columns = FlashRecord::columns().mid(1);
    columns << ForwardedColumn;
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    QSqlQuery query(db);
    if (!query.prepare(QLatin1String("INSERT INTO flashes (") + columns.join(QLatin1String(", "))
                       + QLatin1String(") VALUES (") + marks.join(QLatin1String(", "))
                       + QLatin1String(")"))) {
        setError(error, reason(query.lastError()));
        return false;
    }
    const QVariantList values = stored.columnValues();
    for (const QVariant &value : values)
        query.addBindValue(value);
    query.addBindValue(FlashRecord::timeColumn(stored.forwardedAt));
    // One statement: SQLite writes all of it or nothing.
    if (!query.exec()) {
        setError(error, reason(query.lastError()));
        return false;
    }
    stored.id = query.lastInsertId().toLongLong();
    record = stored;
    return true;
}

QList<FlashRecord> RecordStore::select(const std::function<QString(bool forwarded)> &tail,
                                       const QVariantList &values, bool *ok, QString *error) const
{
    setOk(ok, false);
    QList<FlashRecord> records;
    if (!m_open) {
        setError(error, tr("the records file %1 is not open").arg(m_path));
        return records;
    }
    const int version = schemaVersion();
    if (m_missing || version == 0) {
        setOk(ok, true);
        return records;
    }
    // A version-1 file (read as it is) has no forwarded_at.
    const bool forwarded = version >= 2;
    const QString sql = QLatin1String("SELECT ") + selectColumns(forwarded)
        + QLatin1String(" FROM flashes") + tail(forwarded);
    QSqlQuery query(database(m_connection));
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        setError(error, reason(query.lastError()));
        return records;
    }
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        setError(error, reason(query.lastError()));
        return records;
    }
    while (query.next())
        records << recordOf(query, forwarded);
    if (query.lastError().isValid()) {
        setError(error, reason(query.lastError()));
        return QList<FlashRecord>();
    }
    setOk(ok, true);
    return records;
}

QList<FlashRecord> RecordStore::list(const Filter &filter, bool *ok, QString *error) const
{
    QStringList where;
    QVariantList values;
    if (!filter.serial.isEmpty()) {
        where << QStringLiteral("serial = ?");
        values << filter.serial;
    }
    if (!filter.product.isEmpty()) {
        where << QStringLiteral("product = ?");
        values << filter.product;
    }
    if (!filter.outcome.isEmpty()) {
        where << QStringLiteral("outcome = ?");
        values << filter.outcome;
    }
    if (filter.since.isValid()) {
        // The texts sort as the times they stand for.
        where << QStringLiteral("finished_at >= ?");
        values << FlashRecord::timeText(filter.since);
    }
    if (filter.limit > 0)
        values << filter.limit;
    return select(
        [&where, &filter](bool) {
            QString tail;
            if (!where.isEmpty())
                tail += QLatin1String(" WHERE ") + where.join(QLatin1String(" AND "));
            tail += QLatin1String(" ORDER BY finished_at DESC, id DESC");
            if (filter.limit > 0)
                tail += QLatin1String(" LIMIT ?");
            return tail;
        },
        values, ok, error);
}

QList<FlashRecord> RecordStore::pending(int limit, bool *ok, QString *error) const
{
    QVariantList values;
    if (limit > 0)
        values << limit;
    return select(
        [limit](bool forwarded) {
            // A version-1 file (read as it is) never had a record taken.
            QString tail = forwarded ? QStringLiteral(" WHERE forwarded_at IS NULL") : QString();
            tail += QLatin1String(" ORDER BY id");
            if (limit > 0)
                tail += QLatin1String(" LIMIT ?");
            return tail;
        },
        values, ok, error);
}

bool RecordStore::markForwarded(const QStringList &uuids, const QDateTime &when, QString *error)
{
    if (!m_open || m_missing) {
        setError(error, tr("the records file %1 is not open for writing").arg(m_path));
        return false;
    }
    if (!when.isValid()) {
        setError(error, tr("no time to mark the records forwarded at"));
        return false;
    }
    if (uuids.isEmpty())
        return true;
    QSqlDatabase db = database(m_connection);
    if (db.connectOptions().contains(QLatin1String("QSQLITE_OPEN_READONLY"))) {
        setError(error, tr("the records file %1 was opened for reading only").arg(m_path));
        return false;
    }
    QSqlError sqlError;
    if (!exec(db, QStringLiteral("BEGIN IMMEDIATE"), &sqlError)) {
        setError(error, reason(sqlError));
        return false;
    }
    const auto fail = [&](const QSqlError &why) {
        QSqlError ignored;
        exec(db, QStringLiteral("ROLLBACK"), &ignored);
        setError(error, reason(why));
        return false;
    };
    {
        QSqlQuery query(db);
        if (!query.prepare(
                QStringLiteral("UPDATE flashes SET forwarded_at = ? WHERE record_uuid = ?")))
            return fail(query.lastError());
        const QString at = FlashRecord::timeText(when);
        for (const QString &uuid : uuids) {
            query.bindValue(0, at);
            query.bindValue(1, uuid);
            if (!query.exec())
                return fail(query.lastError());
        }
    }
    if (!exec(db, QStringLiteral("COMMIT"), &sqlError))
        return fail(sqlError);
    return true;
}
