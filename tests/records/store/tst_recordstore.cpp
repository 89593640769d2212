// The station's journal on real SQLite files in a temporary folder: what a
// record becomes in the table and back, the schema a new file gets and the
// migration of a version-1 file, files it must not touch (a newer schema)
// and files it must move aside (not a records file), the history queries,
// the records waiting for the shared server, writes that fail, and what one
// append costs on a file that already holds many records.
#include "records/recordstore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "storetestutil.h"
#include "support/slowfactor.h"

Q_DECLARE_METATYPE(FlashRecord)
Q_DECLARE_METATYPE(RecordStore::Filter)

using namespace storetest;

namespace {

// Warnings of Qt SQL (a connection removed while still in use, a duplicate
// connection name, a database used on another thread) fail the test.
QStringList sqlWarnings;
QtMessageHandler previousHandler = nullptr;

void catchSqlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("QSqlDatabase"))
        || message.contains(QLatin1String("QSqlQuery"))
        || message.contains(QLatin1String("QSQLITE")))
        sqlWarnings << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

QByteArray json(const FlashRecord &r)
{
    return QJsonDocument(r.toJson()).toJson(QJsonDocument::Compact);
}

QStringList storeConnections()
{
    QStringList names = QSqlDatabase::connectionNames();
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString &n) { return !n.startsWith("RecordStore-"); }),
                names.end());
    return names;
}

QStringList labels(const QList<FlashRecord> &records)
{
    QStringList result;
    for (const FlashRecord &r : records)
        result << r.message;
    return result;
}

QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QDateTime utc(const char *text)
{
    return FlashRecord::parseTime(QString::fromLatin1(text));
}

// The bytes of a file that the statements make.
QByteArray sqliteBytes(const QStringList &statements)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("made.sqlite");
    const Raw result = raw(path, statements);
    if (!result.ok)
        qWarning("sqliteBytes: %s", qPrintable(result.error));
    return contents(path);
}

// A records file of the current version holding count records.
QByteArray recordsFileBytes(int count)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("records.sqlite");
    {
        RecordStore store(path);
        QString error;
        if (!store.open(&error))
            qWarning("recordsFileBytes: %s", qPrintable(error));
        for (int i = 0; i < count; ++i) {
            FlashRecord r = fullRecord(QStringLiteral("SN%1").arg(i));
            store.append(r, &error);
        }
    }
    return contents(path);
}

QByteArray garbage(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

} // namespace

class TestRecordStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Records in and out.
    void roundTrip_data();
    void roundTrip();
    void newFileSchema();
    void defaultPath();
    void twoStoresOneFile();

    // Versions.
    void migrateVersion1();
    void readVersion1AsItIs();
    void newerVersionRefused_data();
    void newerVersionRefused();

    // Files that are not records files.
    void badFileMovedAside_data();
    void badFileMovedAside();
    void badFilesNumbered();
    void readBadFileUntouched();

    // Reading.
    void readMissingFile();
    void readEmptyFile();
    void list_data();
    void list();

    // The shared server's part.
    void pendingAndForwarded();

    // Writes that fail.
    void appendRefused();
    void lockedPastTheBound();

    // Cost.
    void appendSpeed();

private:
    QString path() const { return m_dir->filePath("records.sqlite"); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRecordStore::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Ferrund"));
    QCoreApplication::setApplicationName(QStringLiteral("YRHidDFU"));
    previousHandler = qInstallMessageHandler(catchSqlWarnings);
}

void TestRecordStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestRecordStore::cleanup()
{
    m_dir.reset();
    const QStringList warnings = sqlWarnings;
    sqlWarnings.clear();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    QCOMPARE(storeConnections(), QStringList());
}

void TestRecordStore::roundTrip_data()
{
    QTest::addColumn<FlashRecord>("record");

    QTest::newRow("every column") << fullRecord();
    QTest::newRow("nothing known: NULLs") << FlashRecord();

    FlashRecord texts = fullRecord();
    texts.recordUuid = QStringLiteral("given-by-the-caller");
    texts.serial = QStringLiteral("O'Brien\"); DROP TABLE flashes; --");
    texts.product = QStringLiteral("?1 :name @x $y");
    texts.message = QString::fromUtf8("Прошивка записана ✓\nвторая строка");
    texts.packagePath = QString::fromUtf8("/tmp/a b/фирма.dfu");
    QTest::newRow("quotes, placeholders and other scripts") << texts;

    FlashRecord zeros = fullRecord();
    zeros.address = 0;
    zeros.hardwareId = 0;
    zeros.packageSize = 0;
    zeros.imageSize = 0;
    zeros.status = 0;
    zeros.outcome = QStringLiteral("succeeded");
    QTest::newRow("zeros are numbers, not NULL") << zeros;

    FlashRecord large = fullRecord();
    large.hardwareId = Q_INT64_C(9007199254740993); // more than a double holds
    large.packageSize = Q_INT64_C(5000000000);
    large.address = 2147483647;
    QTest::newRow("large numbers") << large;
}

void TestRecordStore::roundTrip()
{
    QFETCH(FlashRecord, record);
    QString error;
    FlashRecord appended = record;
    {
        RecordStore store(path());
        QVERIFY2(store.open(&error), qPrintable(error));
        QVERIFY(store.isOpen());
        QCOMPARE(store.notice(), QString());
        QVERIFY2(store.append(appended, &error), qPrintable(error));
    }
    QVERIFY(appended.id > 0);
    if (record.recordUuid.isEmpty()) {
        QCOMPARE(appended.recordUuid.size(), 36);
        QVERIFY(!QUuid(appended.recordUuid).isNull());
    } else {
        QCOMPARE(appended.recordUuid, record.recordUuid);
    }
    FlashRecord expected = record;
    expected.id = appended.id;
    expected.recordUuid = appended.recordUuid;
    QCOMPARE(json(appended), json(expected)); // append sets id and uuid, nothing else

    RecordStore reader(path());
    QVERIFY2(reader.open(&error, RecordStore::Access::Read), qPrintable(error));
    bool ok = false;
    const QList<FlashRecord> records = reader.list({}, &ok, &error);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(records.size(), 1);
    const FlashRecord &back = records.first();
    QCOMPARE(json(back), json(expected));
    QCOMPARE(back.hardwareId, expected.hardwareId);
    QCOMPARE(back.packageSize, expected.packageSize);
    QVERIFY(!back.forwardedAt.isValid());
    if (back.startedAt.isValid())
        QCOMPARE(back.startedAt.timeSpec(), Qt::UTC);

    // In the table: NULL where the record has none, INTEGER for numbers.
    QStringList columns = FlashRecord::columns();
    columns << QStringLiteral("forwarded_at");
    QStringList types;
    for (const QString &c : columns)
        types << QStringLiteral("typeof(%1)").arg(c);
    const Raw typed = raw(path(), "SELECT " + types.join(", ") + " FROM flashes");
    QVERIFY2(typed.ok, qPrintable(typed.error));
    const QJsonObject o = expected.toJson();
    for (int i = 0; i < columns.size(); ++i) {
        const QJsonValue v = o.value(columns.at(i));
        const QString want = v.isNull() || v.isUndefined() ? "null"
            : v.isDouble()                                 ? "integer"
                                                           : "text";
        QCOMPARE(columns.at(i) + ' ' + typed.rows.value(0).value(i).toString(),
                 columns.at(i) + ' ' + want);
    }
}

void TestRecordStore::newFileSchema()
{
    const QString nested = m_dir->filePath("a/b/c/records.sqlite");
    QString error;
    RecordStore store(nested);
    QVERIFY2(store.open(&error), qPrintable(error));
    QCOMPARE(store.schemaVersion(), RecordStore::SchemaVersion);
    QCOMPARE(store.schemaVersion(), 2);
    QVERIFY(QFileInfo(nested).isFile());

    Raw info = raw(nested, "PRAGMA table_info(flashes)");
    QVERIFY2(info.ok, qPrintable(info.error));
    QStringList names;
    for (const QVariantList &row : qAsConst(info.rows))
        names << row.value(1).toString();
    QStringList expected = FlashRecord::columns();
    expected << QStringLiteral("forwarded_at");
    QCOMPARE(names, expected);
    QCOMPARE(info.rows.value(0).value(5).toInt(), 1); // id is the primary key
    QCOMPARE(info.rows.value(1).value(3).toInt(), 1); // record_uuid NOT NULL

    QCOMPARE(raw(nested, "PRAGMA user_version").value().toInt(), 2);
    QCOMPARE(raw(nested, "PRAGMA journal_mode").value().toString(), QStringLiteral("wal"));
    const Raw unique = raw(nested,
                           "SELECT count(*) FROM pragma_index_list('flashes') i "
                           "JOIN pragma_index_info(i.name) c WHERE i.[unique] = 1 "
                           "AND c.name = 'record_uuid'");
    QCOMPARE(unique.value().toInt(), 1);

    const Raw indexes = raw(nested,
                            "SELECT name, sql FROM sqlite_master WHERE type = 'index' "
                            "AND sql IS NOT NULL ORDER BY name");
    QCOMPARE(indexes.rows.size(), 2);
    QCOMPARE(indexes.rows.value(0).value(0).toString(), QStringLiteral("flashes_pending"));
    QVERIFY(indexes.rows.value(0).value(1).toString().contains("WHERE forwarded_at IS NULL"));
    QCOMPARE(indexes.rows.value(1).value(0).toString(), QStringLiteral("flashes_serial_finished"));
    QVERIFY(indexes.rows.value(1).value(1).toString().contains("(serial, finished_at)"));

    // The history and the pending queries use them.
    const Raw bySerial = raw(nested,
                             "EXPLAIN QUERY PLAN SELECT id FROM flashes WHERE serial = ? "
                             "AND finished_at >= ? ORDER BY finished_at DESC, id DESC",
                             { "S", "2027" });
    QVERIFY(bySerial.rows.value(0).value(3).toString().contains("flashes_serial_finished"));
    const Raw waiting = raw(nested,
                            "EXPLAIN QUERY PLAN SELECT id FROM flashes "
                            "WHERE forwarded_at IS NULL ORDER BY id LIMIT 5");
    QVERIFY(waiting.rows.value(0).value(3).toString().contains("flashes_pending"));
}

void TestRecordStore::defaultPath()
{
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty())
        QSKIP("XDG_DATA_HOME is not set (the test launcher sets it)");
    QCOMPARE(RecordStore::defaultPath(), data + "/Ferrund/YRHidDFU/records.sqlite");
    QCOMPARE(RecordStore().path(), RecordStore::defaultPath());
    // The folder where the catalogue is kept.
    QCOMPARE(QFileInfo(RecordStore::defaultPath()).absolutePath(),
             QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

void TestRecordStore::twoStoresOneFile()
{
    QString error;
    RecordStore first(path());
    RecordStore second(path());
    QVERIFY2(first.open(&error), qPrintable(error));
    QVERIFY2(second.open(&error), qPrintable(error));
    QVERIFY2(first.open(&error), qPrintable(error)); // opened again: one connection still
    QCOMPARE(storeConnections().size(), 2);
    for (int i = 0; i < 4; ++i) {
        FlashRecord r = fullRecord(QString::number(i));
        QVERIFY2((i % 2 ? second : first).append(r, &error), qPrintable(error));
        QCOMPARE(r.id, qint64(i + 1));
    }
    bool ok = false;
    QCOMPARE(first.list({}, &ok, &error).size(), 4);
    QCOMPARE(second.list({}, &ok, &error).size(), 4);
}

void TestRecordStore::migrateVersion1()
{
    FlashRecord nulls;
    nulls.finishedAt = utc("2026-12-01T08:00:00.000Z");
    QList<FlashRecord> old { fullRecord("OLD1"), nulls, fullRecord("OLD3") };
    QString made = makeVersion1(path(), &old);
    QVERIFY2(made.isEmpty(), qPrintable(made));
    for (int i = 0; i < old.size(); ++i)
        old[i].id = i + 1;

    QString error;
    RecordStore store(path());
    QVERIFY2(store.open(&error), qPrintable(error));
    QCOMPARE(store.notice(), QString());
    QCOMPARE(store.schemaVersion(), 2);
    QCOMPARE(raw(path(), "PRAGMA user_version").value().toInt(), 2);
    QCOMPARE(raw(path(), "SELECT count(*) FROM flashes WHERE forwarded_at IS NULL").value().toInt(),
             3);
    QCOMPARE(raw(path(),
                 "SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                 "AND name IN ('flashes_pending', 'flashes_serial_finished')")
                 .value()
                 .toInt(),
             2);

    // Every row as it was, and waiting for the shared server.
    bool ok = false;
    const QList<FlashRecord> waiting = store.pending(0, &ok, &error);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(waiting.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(json(waiting.at(i)), json(old.at(i)));
        QVERIFY(!waiting.at(i).forwardedAt.isValid());
    }

    FlashRecord fresh = fullRecord("NEW");
    QVERIFY2(store.append(fresh, &error), qPrintable(error));
    QCOMPARE(fresh.id, qint64(4));
    QCOMPARE(store.list({}, &ok, &error).size(), 4);

    // Opened again: nothing more to migrate.
    RecordStore again(path());
    QVERIFY2(again.open(&error), qPrintable(error));
    QCOMPARE(again.schemaVersion(), 2);
    QCOMPARE(again.list({}, &ok, &error).size(), 4);
}

void TestRecordStore::readVersion1AsItIs()
{
    QList<FlashRecord> old { fullRecord("OLD1"), fullRecord("OLD2") };
    const QString made = makeVersion1(path(), &old);
    QVERIFY2(made.isEmpty(), qPrintable(made));
    const QByteArray before = contents(path());
    QString error;
    {
        RecordStore reader(path());
        QVERIFY2(reader.open(&error, RecordStore::Access::Read), qPrintable(error));
        QCOMPARE(reader.schemaVersion(), 1);
        bool ok = false;
        const QList<FlashRecord> records = reader.list({}, &ok, &error);
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).serial, QStringLiteral("OLD2")); // same time: newest id first
        QVERIFY(!records.at(0).forwardedAt.isValid());
        QCOMPARE(reader.pending(0, &ok, &error).size(), 2);
        QVERIFY(ok);
        FlashRecord r = fullRecord();
        QVERIFY(!reader.append(r, &error));
        QVERIFY(!reader.markForwarded({ old.at(0).recordUuid }, QDateTime::currentDateTimeUtc(),
                                      &error));
    }
    QCOMPARE(contents(path()), before);
    QCOMPARE(folderEntries(m_dir->path()), QStringList { "records.sqlite" });
}

void TestRecordStore::newerVersionRefused_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("readable"); // its columns are still the known ones

    QStringList plusOne = version1Schema();
    plusOne.removeLast();
    plusOne << "ALTER TABLE flashes ADD COLUMN forwarded_at TEXT"
            << "ALTER TABLE flashes ADD COLUMN batch TEXT"
            << "INSERT INTO flashes (record_uuid, serial, status, batch) VALUES ('u', 'S', 0, 'b')"
            << "PRAGMA user_version = 3";
    QTest::newRow("version 3, one column more") << plusOne << 3 << true;
    QStringList wal = plusOne;
    wal.prepend("PRAGMA journal_mode = WAL");
    QTest::newRow("version 3, WAL mode") << wal << 3 << true;
    QTest::newRow("version 99, other tables")
        << QStringList { "CREATE TABLE journal (x)", "INSERT INTO journal VALUES (1)",
                         "PRAGMA user_version = 99" }
        << 99 << false;
}

void TestRecordStore::newerVersionRefused()
{
    QFETCH(QStringList, statements);
    QFETCH(int, version);
    QFETCH(bool, readable);
    const Raw made = raw(path(), statements);
    QVERIFY2(made.ok, qPrintable(made.error));
    const QByteArray before = contents(path());
    QVERIFY(!before.isEmpty());
    QCOMPARE(folderEntries(m_dir->path()), QStringList { "records.sqlite" });

    QString error;
    {
        RecordStore store(path());
        QVERIFY(!store.open(&error));
        QVERIFY(!store.isOpen());
        QVERIFY2(error.contains(path()), qPrintable(error));
        QVERIFY2(error.contains("newer"), qPrintable(error));
        QVERIFY2(error.contains(QString::number(version)), qPrintable(error));
        QCOMPARE(store.notice(), QString());
        FlashRecord r = fullRecord();
        QVERIFY(!store.append(r, &error));
    }
    QCOMPARE(contents(path()), before);
    QCOMPARE(folderEntries(m_dir->path()), QStringList { "records.sqlite" });

    {
        RecordStore reader(path());
        error.clear();
        QCOMPARE(reader.open(&error, RecordStore::Access::Read), readable);
        if (readable) {
            bool ok = false;
            const QList<FlashRecord> records = reader.list({}, &ok, &error);
            QVERIFY2(ok, qPrintable(error));
            QCOMPARE(records.size(), 1);
            QCOMPARE(records.at(0).serial, QStringLiteral("S"));
        } else {
            QVERIFY2(error.contains(path()) && error.contains("newer"), qPrintable(error));
        }
    }
    QCOMPARE(contents(path()), before);
}

void TestRecordStore::badFileMovedAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("wal");
    QTest::addColumn<QByteArray>("shm");

    const QByteArray none;
    QTest::newRow("garbage bytes") << garbage(8192, 1) << none << none;
    QTest::newRow("a text file") << QByteArray("My notes, not a database.\n").repeated(200) << none
                                 << none;
    QTest::newRow("garbage with -wal and -shm")
        << garbage(4096, 2) << garbage(5000, 3) << garbage(32768, 4);
    QTest::newRow("garbage after the SQLite header")
        << QByteArray("SQLite format 3\0", 16) + garbage(8176, 5) << none << none;

    const QByteArray records = recordsFileBytes(300);
    QVERIFY(records.size() > 8 * 4096);
    QTest::newRow("records file cut in half") << records.left(records.size() / 2) << none << none;
    QTest::newRow("records file cut to its first page") << records.left(4096) << none << none;
    QTest::newRow("records file cut inside its header") << records.left(60) << none << none;
    QTest::newRow("records file cut to its header") << records.left(100) << none << none;

    QTest::newRow("table of another shape")
        << sqliteBytes({ "CREATE TABLE flashes (a, b)", "INSERT INTO flashes VALUES (1, 2)",
                         "PRAGMA user_version = 2" })
        << none << none;
    QStringList missing = version1Schema();
    missing[0].replace(", tool_version TEXT", "");
    QTest::newRow("version 1 without a column") << sqliteBytes(missing) << none << none;
    QTest::newRow("version 2 without the table")
        << sqliteBytes({ "CREATE TABLE other (a)", "PRAGMA user_version = 2" }) << none << none;
    QTest::newRow("another program's database") << sqliteBytes(
        { "CREATE TABLE contacts (name, phone)", "INSERT INTO contacts VALUES ('a', '1')" })
                                                << none << none;
    QTest::newRow("negative version")
        << sqliteBytes({ "CREATE TABLE x (a)", "PRAGMA user_version = -1" }) << none << none;
}

void TestRecordStore::badFileMovedAside()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, wal);
    QFETCH(QByteArray, shm);
    const QString bad = path() + ".bad";
    QVERIFY(write(path(), content));
    if (!wal.isEmpty())
        QVERIFY(write(path() + "-wal", wal));
    if (!shm.isEmpty())
        QVERIFY(write(path() + "-shm", shm));

    QString error;
    {
        RecordStore store(path());
        QVERIFY2(store.open(&error), qPrintable(error));
        const QString notice = store.notice();
        QVERIFY2(notice.contains(path() + " ") && notice.contains(bad + " "), qPrintable(notice));
        QVERIFY2(notice.contains("moved aside"), qPrintable(notice));
        QCOMPARE(store.schemaVersion(), 2);

        // A new file, in use at once.
        FlashRecord r = fullRecord();
        QVERIFY2(store.append(r, &error), qPrintable(error));
        QCOMPARE(r.id, qint64(1));
        bool ok = false;
        QCOMPARE(store.list({}, &ok, &error).size(), 1);
        QVERIFY2(ok, qPrintable(error));
        // Kept as it was, beside the new one.
        QCOMPARE(contents(bad), content);
    }
    QCOMPARE(contents(bad), content);
    QCOMPARE(QFileInfo::exists(bad + "-wal"), !wal.isEmpty());
    QCOMPARE(QFileInfo::exists(bad + "-shm"), !shm.isEmpty());
    if (!wal.isEmpty())
        QCOMPARE(contents(bad + "-wal"), wal);
    if (!shm.isEmpty())
        QCOMPARE(contents(bad + "-shm"), shm);

    QStringList expected { "records.sqlite", "records.sqlite.bad" };
    if (!wal.isEmpty())
        expected << "records.sqlite.bad-wal";
    if (!shm.isEmpty())
        expected << "records.sqlite.bad-shm";
    expected.sort();
    QCOMPARE(folderEntries(m_dir->path()), expected); // no lock file, no old companions

    // The new file opened again: nothing moved this time.
    RecordStore again(path());
    QVERIFY2(again.open(&error), qPrintable(error));
    QCOMPARE(again.notice(), QString());
    bool ok = false;
    QCOMPARE(again.list({}, &ok, &error).size(), 1);
}

void TestRecordStore::badFilesNumbered()
{
    const QString p = path();
    // Names a person left there are never taken.
    QVERIFY(write(p + ".bad.2", "a person's file"));
    QVERIFY(write(p + ".bad.4-wal", "a person's other file"));

    const QStringList targets { p + ".bad", p + ".bad.1", p + ".bad.3", p + ".bad.5" };
    for (int i = 0; i < targets.size(); ++i) {
        const QByteArray content = garbage(3000 + i, 10 + i);
        QVERIFY(write(p, content));
        QString error;
        RecordStore store(p);
        QVERIFY2(store.open(&error), qPrintable(error));
        QVERIFY2(store.notice().contains(targets.at(i) + " "), qPrintable(store.notice()));
        QCOMPARE(contents(targets.at(i)), content);
    }
    for (int i = 0; i < targets.size(); ++i)
        QCOMPARE(contents(targets.at(i)), garbage(3000 + i, 10 + i));
    QCOMPARE(contents(p + ".bad.2"), QByteArray("a person's file"));
    QCOMPARE(contents(p + ".bad.4-wal"), QByteArray("a person's other file"));
    QVERIFY(!QFileInfo::exists(p + ".bad.4"));
}

void TestRecordStore::readBadFileUntouched()
{
    const QByteArray content = garbage(8192, 7);
    QVERIFY(write(path(), content));
    QString error;
    {
        RecordStore reader(path());
        QVERIFY(!reader.open(&error, RecordStore::Access::Read));
        QVERIFY(!reader.isOpen());
        QVERIFY2(error.contains(path()), qPrintable(error));
        bool ok = true;
        QVERIFY(reader.list({}, &ok, &error).isEmpty());
        QVERIFY(!ok);
    }
    QCOMPARE(contents(path()), content);
    QCOMPARE(folderEntries(m_dir->path()), QStringList { "records.sqlite" });
}

void TestRecordStore::readMissingFile()
{
    const QString missing = m_dir->filePath("not/there/records.sqlite");
    QString error;
    RecordStore reader(missing);
    QVERIFY2(reader.open(&error, RecordStore::Access::Read), qPrintable(error));
    QVERIFY(reader.isOpen());
    QCOMPARE(reader.schemaVersion(), 0);
    bool ok = false;
    QVERIFY(reader.list({}, &ok, &error).isEmpty());
    QVERIFY(ok);
    ok = false;
    QVERIFY(reader.pending(10, &ok, &error).isEmpty());
    QVERIFY(ok);
    FlashRecord r = fullRecord();
    QVERIFY(!reader.append(r, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(r.id, qint64(0));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("not")));
}

void TestRecordStore::readEmptyFile()
{
    QVERIFY(write(path(), QByteArray()));
    QString error;
    {
        RecordStore reader(path());
        QVERIFY2(reader.open(&error, RecordStore::Access::Read), qPrintable(error));
        bool ok = false;
        QVERIFY(reader.list({}, &ok, &error).isEmpty());
        QVERIFY2(ok, qPrintable(error));
        QVERIFY(reader.pending(0, &ok, &error).isEmpty());
        QVERIFY2(ok, qPrintable(error));
    }
    QCOMPARE(QFileInfo(path()).size(), qint64(0));
    // An empty file is a new one to a writer, not a bad one.
    RecordStore store(path());
    QVERIFY2(store.open(&error), qPrintable(error));
    QCOMPARE(store.notice(), QString());
    QCOMPARE(store.schemaVersion(), 2);
}

void TestRecordStore::list_data()
{
    QTest::addColumn<RecordStore::Filter>("filter");
    QTest::addColumn<QStringList>("expected");

    const auto filter = [](const QString &serial, const QString &product, const QString &outcome,
                           const QDateTime &since, int limit) {
        RecordStore::Filter f;
        f.serial = serial;
        f.product = product;
        f.outcome = outcome;
        f.since = since;
        f.limit = limit;
        return f;
    };
    const QString any;
    const QDateTime always;
    const QStringList all { "r8", "r7", "r6", "r5", "r4", "r3", "r2", "r1", "r9" };
    QTest::newRow("all, newest first, no time last") << RecordStore::Filter() << all;
    QTest::newRow("serial") << filter("S1", any, any, always, 0)
                            << QStringList { "r7", "r5", "r3", "r1" };
    QTest::newRow("serial is exact") << filter("s1", any, any, always, 0) << QStringList();
    QTest::newRow("serial is not a prefix") << filter("S", any, any, always, 0) << QStringList();
    QTest::newRow("product") << filter(any, "B", any, always, 0)
                             << QStringList { "r6", "r4", "r3" };
    QTest::newRow("outcome") << filter(any, any, "succeeded", always, 0)
                             << QStringList { "r7", "r6", "r3", "r1" };
    QTest::newRow("since a date") << filter(any, any, any, utc("2027-01-04"), 0)
                                  << QStringList { "r8", "r7", "r6", "r5" };
    QTest::newRow("since is inclusive")
        << filter(any, any, any, utc("2027-01-05T08:00:00.001Z"), 0) << QStringList { "r8" };
    QTest::newRow("since a time without milliseconds")
        << filter(any, any, any, utc("2027-01-05T08:00:00Z"), 0) << QStringList { "r8", "r7" };
    QTest::newRow("since in another time zone") << filter(
        any, any, any, QDateTime(QDate(2027, 1, 4), QTime(3, 0), Qt::OffsetFromUTC, 3 * 3600), 0)
                                                << QStringList { "r8", "r7", "r6", "r5" };
    QTest::newRow("since after all")
        << filter(any, any, any, utc("2028-01-01"), 0) << QStringList();
    QTest::newRow("serial and since")
        << filter("S1", any, any, utc("2027-01-03"), 0) << QStringList { "r7", "r5", "r3" };
    QTest::newRow("product and outcome")
        << filter(any, "A", "succeeded", always, 0) << QStringList { "r7", "r1" };
    QTest::newRow("everything") << filter("S1", "A", "succeeded", utc("2027-01-02"), 0)
                                << QStringList { "r7" };
    QTest::newRow("limit") << filter(any, any, any, always, 3) << QStringList { "r8", "r7", "r6" };
    QTest::newRow("limit with a filter")
        << filter("S1", any, any, always, 2) << QStringList { "r7", "r5" };
    QTest::newRow("limit above the count") << filter(any, any, any, always, 100) << all;
    QTest::newRow("nothing matches") << filter("S9", any, any, always, 0) << QStringList();
}

void TestRecordStore::list()
{
    QFETCH(RecordStore::Filter, filter);
    QFETCH(QStringList, expected);

    struct Seed
    {
        const char *label;
        const char *finished; // empty: none
        const char *serial;
        const char *product;
        const char *outcome;
    };
    // Appended out of time order; r3 and r4 end at the same millisecond.
    const Seed seeds[] = {
        { "r3", "2027-01-03T10:00:00.000Z", "S1", "B", "succeeded" },
        { "r1", "2027-01-01T10:00:00.000Z", "S1", "A", "succeeded" },
        { "r8", "2027-01-05T08:00:00.001Z", "S4", "A", "catalogue-broken" },
        { "r9", "", "S5", "A", "not-started" },
        { "r2", "2027-01-02T10:00:00.000Z", "S2", "A", "operation-failed" },
        { "r4", "2027-01-03T10:00:00.000Z", "S3", "B", "package-refused" },
        { "r6", "2027-01-04T23:59:59.999Z", "S2", "B", "succeeded" },
        { "r5", "2027-01-04T00:00:00.000Z", "S1", "A", "not-started" },
        { "r7", "2027-01-05T08:00:00.000Z", "S1", "A", "succeeded" },
    };
    QString error;
    {
        RecordStore store(path());
        QVERIFY2(store.open(&error), qPrintable(error));
        for (const Seed &s : seeds) {
            FlashRecord r = fullRecord(s.serial);
            r.message = s.label;
            r.finishedAt = utc(s.finished);
            r.product = s.product;
            r.outcome = s.outcome;
            QVERIFY2(store.append(r, &error), qPrintable(error));
        }
        bool ok = false;
        QCOMPARE(labels(store.list(filter, &ok, &error)), expected);
        QVERIFY2(ok, qPrintable(error));
    }
    // A reader sees the same.
    RecordStore reader(path());
    QVERIFY2(reader.open(&error, RecordStore::Access::Read), qPrintable(error));
    bool ok = false;
    QCOMPARE(labels(reader.list(filter, &ok, &error)), expected);
    QVERIFY2(ok, qPrintable(error));
}

void TestRecordStore::pendingAndForwarded()
{
    QString error;
    RecordStore store(path());
    QVERIFY2(store.open(&error), qPrintable(error));
    QStringList uuids;
    for (int i = 0; i < 5; ++i) {
        FlashRecord r = fullRecord(QStringLiteral("P%1").arg(i));
        // Newest finish first: pending goes by id, not by time.
        r.finishedAt = utc("2027-02-01T00:00:00.000Z").addSecs(-60 * i);
        QVERIFY2(store.append(r, &error), qPrintable(error));
        uuids << r.recordUuid;
    }
    const auto pendingSerials = [&](int limit) {
        bool ok = false;
        QStringList serials;
        const QList<FlashRecord> records = store.pending(limit, &ok, &error);
        if (!ok)
            serials << "error: " + error;
        for (const FlashRecord &r : records)
            serials << r.serial;
        return serials;
    };
    QCOMPARE(pendingSerials(0), QStringList({ "P0", "P1", "P2", "P3", "P4" }));
    QCOMPARE(pendingSerials(2), QStringList({ "P0", "P1" }));

    const QDateTime when = utc("2027-02-02T12:34:56.789Z");
    QVERIFY2(store.markForwarded({ uuids.at(0), uuids.at(1), "not-a-record" }, when, &error),
             qPrintable(error));
    QCOMPARE(pendingSerials(0), QStringList({ "P2", "P3", "P4" }));
    QCOMPARE(pendingSerials(1), QStringList({ "P2" }));
    QVERIFY(store.markForwarded({}, when, &error)); // nothing to mark
    QVERIFY(!store.markForwarded({ uuids.at(2) }, QDateTime(), &error));
    QCOMPARE(pendingSerials(0), QStringList({ "P2", "P3", "P4" }));

    bool ok = false;
    const QList<FlashRecord> records = store.list({}, &ok, &error);
    QCOMPARE(records.size(), 5);
    for (const FlashRecord &r : records) {
        const bool taken = r.serial == "P0" || r.serial == "P1";
        QCOMPARE(r.forwardedAt, taken ? when : QDateTime());
    }
    QCOMPARE(raw(path(), "SELECT forwarded_at FROM flashes WHERE serial = 'P0'").value().toString(),
             QStringLiteral("2027-02-02T12:34:56.789Z"));

    // A reader sees the same and cannot mark.
    {
        RecordStore reader(path());
        QVERIFY2(reader.open(&error, RecordStore::Access::Read), qPrintable(error));
        const QList<FlashRecord> waiting = reader.pending(0, &ok, &error);
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(waiting.size(), 3);
        QVERIFY(!reader.markForwarded({ uuids.at(2) }, when, &error));
        QVERIFY(!error.isEmpty());
    }
    QCOMPARE(pendingSerials(0), QStringList({ "P2", "P3", "P4" }));

    FlashRecord later = fullRecord("P5");
    QVERIFY2(store.append(later, &error), qPrintable(error));
    QCOMPARE(pendingSerials(0), QStringList({ "P2", "P3", "P4", "P5" }));
    QVERIFY2(store.markForwarded(uuids.mid(2) << later.recordUuid, when.addSecs(1), &error),
             qPrintable(error));
    QCOMPARE(pendingSerials(0), QStringList());
}

void TestRecordStore::appendRefused()
{
    QString error;
    FlashRecord r = fullRecord();
    {
        RecordStore notOpen(path());
        QVERIFY(!notOpen.append(r, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(r.id, qint64(0));
        QVERIFY(r.recordUuid.isEmpty());
    }
    QVERIFY(!QFileInfo::exists(path()));

    RecordStore store(path());
    QVERIFY2(store.open(&error), qPrintable(error));
    FlashRecord first = fullRecord();
    first.recordUuid = QStringLiteral("one-uuid");
    QVERIFY2(store.append(first, &error), qPrintable(error));

    // The same record_uuid again: refused, nothing written.
    FlashRecord twin = fullRecord("TWIN");
    twin.recordUuid = QStringLiteral("one-uuid");
    error.clear();
    QVERIFY(!store.append(twin, &error));
    QVERIFY2(error.contains("UNIQUE"), qPrintable(error));
    QCOMPARE(twin.id, qint64(0));
    QCOMPARE(raw(path(), "SELECT count(*) FROM flashes").value().toInt(), 1);

    // Opened for reading: refused.
    RecordStore reader(path());
    QVERIFY2(reader.open(&error, RecordStore::Access::Read), qPrintable(error));
    FlashRecord other = fullRecord("OTHER");
    error.clear();
    QVERIFY(!reader.append(other, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(other.id, qint64(0));
    QCOMPARE(raw(path(), "SELECT count(*) FROM flashes").value().toInt(), 1);
}

void TestRecordStore::lockedPastTheBound()
{
    QString error;
    RecordStore store(path());
    QVERIFY2(store.open(&error), qPrintable(error));
    FlashRecord first = fullRecord();
    QVERIFY2(store.append(first, &error), qPrintable(error));

    const QString name = QStringLiteral("blocker");
    {
        // Another program holds the write lock for longer than the bound.
        QSqlDatabase blocker = QSqlDatabase::addDatabase("QSQLITE", name);
        blocker.setDatabaseName(path());
        QVERIFY(blocker.open());
        QSqlQuery begin(blocker);
        QVERIFY2(begin.exec("BEGIN IMMEDIATE"), qPrintable(begin.lastError().text()));

        QElapsedTimer timer;
        timer.start();
        FlashRecord r = fullRecord("LOCKED");
        QVERIFY(!store.append(r, &error));
        const qint64 waited = timer.elapsed();
        QVERIFY2(error.contains("locked"), qPrintable(error));
        QCOMPARE(r.id, qint64(0));
        QVERIFY(r.recordUuid.isEmpty());
        QVERIFY2(waited >= RecordStore::BusyTimeoutMs - 100, qPrintable(QString::number(waited)));

        timer.restart();
        QVERIFY(
            !store.markForwarded({ first.recordUuid }, QDateTime::currentDateTimeUtc(), &error));
        const qint64 waitedToMark = timer.elapsed();
        QVERIFY2(waitedToMark >= RecordStore::BusyTimeoutMs - 100,
                 qPrintable(QString::number(waitedToMark)));
        QVERIFY2(error.contains("locked"), qPrintable(error));

        // Reading goes on meanwhile.
        bool ok = false;
        QCOMPARE(store.list({}, &ok, &error).size(), 1);
        QVERIFY2(ok, qPrintable(error));

        QVERIFY(begin.exec("ROLLBACK"));
        begin.finish();
    }
    QSqlDatabase::removeDatabase(name);

    bool ok = false;
    const QList<FlashRecord> records = store.list({}, &ok, &error);
    QCOMPARE(records.size(), 1);
    QVERIFY(!records.at(0).forwardedAt.isValid());
    FlashRecord after = fullRecord("AFTER");
    QVERIFY2(store.append(after, &error), qPrintable(error));
    QCOMPARE(after.id, qint64(2));
}

void TestRecordStore::appendSpeed()
{
    const int existing = 10000;
    const int measured = 41;
    QString error;
    RecordStore store(path());
    QVERIFY2(store.open(&error), qPrintable(error));
    {
        // Filled through a connection of the test's own, in one transaction.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "filler");
        db.setDatabaseName(path());
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("BEGIN"));
        QVERIFY(query.prepare(version1Insert()));
        for (int i = 0; i < existing; ++i) {
            FlashRecord r = fullRecord(QStringLiteral("SN%1").arg(i % 500));
            r.recordUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            r.finishedAt = r.finishedAt.addSecs(i);
            const QVariantList values = version1Values(r);
            for (int c = 0; c < values.size(); ++c)
                query.bindValue(c, values.at(c));
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        }
        QVERIFY(query.exec("COMMIT"));
        query.finish();
    }
    QSqlDatabase::removeDatabase("filler");

    // Opening a file of that size for writing (the first record of a run).
    QElapsedTimer timer;
    timer.start();
    {
        RecordStore other(path());
        QVERIFY2(other.open(&error), qPrintable(error));
    }
    const double openMs = timer.nsecsElapsed() / 1e6;

    QList<double> times;
    for (int i = 0; i < measured; ++i) {
        FlashRecord r = fullRecord(QStringLiteral("NEW%1").arg(i));
        timer.start();
        const bool appended = store.append(r, &error);
        times << timer.nsecsElapsed() / 1e6;
        QVERIFY2(appended, qPrintable(error));
    }
    std::sort(times.begin(), times.end());
    const double median = times.at(measured / 2);
    qInfo("one append to a file of %d records: median %.2f ms, fastest %.2f ms, slowest %.2f ms "
          "(%d appends)",
          existing, median, times.first(), times.last(), measured);
    qInfo("opening it for writing and closing it: %.2f ms", openMs);
    bool ok = false;
    RecordStore::Filter filter;
    filter.limit = 5;
    QCOMPARE(store.list(filter, &ok, &error).size(), 5);
    // The target is well under 20 ms; the bound only catches a gross fault.
    QVERIFY2(median < 200.0 * yrtest::slowFactor(), qPrintable(QString::number(median)));
}

QTEST_GUILESS_MAIN(TestRecordStore)
#include "tst_recordstore.moc"
