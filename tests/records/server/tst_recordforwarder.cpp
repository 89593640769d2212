// The forwarder against a real PostgreSQL server (tests/support/pgserver.h)
// and real local records files: every column arrives as the station kept
// it, each record once whatever is sent again, nothing is lost while the
// server is down, refuses or does not answer, and the password only ever
// comes from PGPASSFILE and never shows in a message.
#include "records/flashrecord.h"
#include "records/recordforwarder.h"
#include "records/recordserver.h"
#include "records/recordstore.h"
#include "support/pgserver.h"
#include "support/slowfactor.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

class TestRecordForwarder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyColumn();
    void serverTable();
    void resendKeepsOne_data();
    void resendKeepsOne();
    void batches();
    void serverDownThenUp();
    void reopensBrokenConnection();
    void refusedStaysPending();
    void existingTableWithoutCreateRight();
    void noPassword_data();
    void noPassword();
    void socketFolder();
    void silentServerIsBounded();

private:
    RecordServer server(const QString &user = QString()) const;
    QString storePath() const { return m_dir->filePath(QStringLiteral("records.sqlite")); }
    bool openStore(RecordStore &store);
    FlashRecord record(int n) const;
    QList<FlashRecord> append(RecordStore &store, int count);
    int pendingCount(RecordStore &store);
    // Rows on the server, in all or with this uuid.
    int serverRows(const QString &uuid = QString());
    int serverDistinct();

    PgServer m_pg;
    QTemporaryDir m_pass;
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_serial = 0;
};

void TestRecordForwarder::initTestCase()
{
    QString error;
    QVERIFY2(m_pg.start(&error), qPrintable(error));
    QVERIFY(m_pass.isValid());
    qputenv("PGPASSFILE", QFile::encodeName(m_pass.filePath(QStringLiteral("pgpass"))));
}

void TestRecordForwarder::init()
{
    QString error;
    if (!m_pg.isRunning())
        QVERIFY2(m_pg.start(&error), qPrintable(error));
    QVERIFY2(m_pg.writePassFile(m_pass.filePath(QStringLiteral("pgpass")), m_pg.password(), &error),
             qPrintable(error));
    // Each test sees the table made by its own forwarder.
    QVERIFY2(m_pg.exec(QStringLiteral("DROP TABLE IF EXISTS flashes"), &error), qPrintable(error));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestRecordForwarder::cleanup()
{
    m_dir.reset();
}

RecordServer TestRecordForwarder::server(const QString &user) const
{
    RecordServer server;
    server.user = user.isEmpty() ? m_pg.user() : user;
    server.host = m_pg.host();
    server.port = m_pg.port();
    server.database = m_pg.database();
    return server;
}

bool TestRecordForwarder::openStore(RecordStore &store)
{
    QString error;
    const bool ok = store.open(&error);
    if (!ok)
        qWarning("%s", qPrintable(error));
    return ok;
}

FlashRecord TestRecordForwarder::record(int n) const
{
    FlashRecord r;
    r.startedAt = QDateTime(QDate(2027, 1, 4), QTime(6, 1, 2, 345), Qt::UTC).addSecs(n * 60);
    r.finishedAt = r.startedAt.addMSecs(7005);
    r.station = QStringLiteral("line3-st07");
    r.userName = QStringLiteral("tech");
    r.operation = QStringLiteral("flash");
    r.transport = QStringLiteral("hid");
    r.product = QStringLiteral("WDG DFU");
    r.serial = QStringLiteral("WDG%1").arg(n, 4, 10, QLatin1Char('0'));
    r.port = QStringLiteral("/dev/hidraw3");
    r.packagePath = QStringLiteral("/srv/fw/wdg-1.2.dfu");
    r.packageSize = 4096 + n;
    r.imageSize = 4000 + n;
    r.packageSha256 = QString(64, QLatin1Char('a'));
    r.mode = QStringLiteral("standard");
    r.status = 0;
    r.outcome = QStringLiteral("succeeded");
    r.message = QStringLiteral("Flashed %1 bytes").arg(r.imageSize);
    r.toolVersion = QStringLiteral("0.3.0");
    return r;
}

QList<FlashRecord> TestRecordForwarder::append(RecordStore &store, int count)
{
    QList<FlashRecord> records;
    for (int i = 0; i < count; ++i) {
        FlashRecord r = record(++m_serial);
        QString error;
        if (!store.append(r, &error)) {
            qWarning("append: %s", qPrintable(error));
            return {};
        }
        records << r;
    }
    return records;
}

int TestRecordForwarder::pendingCount(RecordStore &store)
{
    bool ok = false;
    QString error;
    const QList<FlashRecord> pending = store.pending(1000000, &ok, &error);
    if (!ok) {
        qWarning("pending: %s", qPrintable(error));
        return -1;
    }
    return pending.size();
}

int TestRecordForwarder::serverRows(const QString &uuid)
{
    QString error;
    QSqlQuery query(m_pg.admin(&error));
    query.prepare(uuid.isEmpty()
                      ? QStringLiteral("SELECT count(*) FROM flashes")
                      : QStringLiteral("SELECT count(*) FROM flashes WHERE record_uuid = ?"));
    if (!uuid.isEmpty())
        query.addBindValue(uuid);
    if (!query.exec() || !query.next()) {
        qWarning("count: %s %s", qPrintable(error), qPrintable(query.lastError().text()));
        return -1;
    }
    return query.value(0).toInt();
}

int TestRecordForwarder::serverDistinct()
{
    QString error;
    QSqlQuery query(m_pg.admin(&error));
    if (!query.exec(QStringLiteral("SELECT count(DISTINCT record_uuid) FROM flashes"))
        || !query.next())
        return -1;
    return query.value(0).toInt();
}

void TestRecordForwarder::everyColumn()
{
    RecordStore store(storePath());
    QVERIFY(openStore(store));

    // One record with every value, one with every value that may be absent
    // left out (and text that SQL would choke on if it were pasted in).
    FlashRecord full = record(1);
    full.transport = QStringLiteral("uart");
    full.port = QStringLiteral("/dev/ttyUSB0");
    full.address = 17;
    full.hardwareId = Q_INT64_C(0x123456789);
    full.mode = QStringLiteral("fast");
    full.message = QStringLiteral("It's \"done\"; DROP TABLE flashes; -- \\ ?  $1 \u00e4\u4e2d");
    FlashRecord sparse = record(2);
    sparse.operation = QStringLiteral("storage-erase");
    sparse.packageSize = -1;
    sparse.imageSize = -1;
    sparse.packagePath.clear();
    sparse.packageSha256.clear();
    sparse.serial.clear();
    sparse.status = 4;
    sparse.outcome = QStringLiteral("not-started");
    QString error;
    QVERIFY2(store.append(full, &error), qPrintable(error));
    QVERIFY2(store.append(sparse, &error), qPrintable(error));
    QCOMPARE(pendingCount(store), 2);

    RecordForwarder forwarder(server());
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QCOMPARE(forwarder.forward(store, &error), 2);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    QSqlQuery query(m_pg.admin(&error));
    QVERIFY2(query.prepare(QStringLiteral(
                 "SELECT id, record_uuid,"
                 " to_char(started_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
                 " to_char(finished_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
                 " station, user_name, operation, transport, product, serial, port, address,"
                 " hardware_id, package_path, package_size, image_size, package_sha256, mode,"
                 " status, outcome, message, tool_version,"
                 " abs(extract(epoch FROM now() - received_at)) < 60"
                 " FROM flashes WHERE record_uuid = ?")),
             qPrintable(query.lastError().text()));

    const auto expectText = [&](int column, const QString &value) {
        // An empty text may come back as '' or NULL: both say "none".
        return query.value(column).toString() == value;
    };
    const auto expectNumber = [&](int column, qint64 value) {
        return value < 0
            ? query.value(column).isNull()
            : !query.value(column).isNull() && query.value(column).toLongLong() == value;
    };
    for (const FlashRecord &r : { full, sparse }) {
        QVERIFY(!r.recordUuid.isEmpty());
        QCOMPARE(serverRows(r.recordUuid), 1);
        query.addBindValue(r.recordUuid);
        QVERIFY2(query.exec() && query.next(), qPrintable(query.lastError().text()));
        QVERIFY(query.value(0).toLongLong() > 0);
        QCOMPARE(query.value(1).toString(), r.recordUuid);
        QCOMPARE(query.value(2).toString(), FlashRecord::timeText(r.startedAt));
        QCOMPARE(query.value(3).toString(), FlashRecord::timeText(r.finishedAt));
        QVERIFY(expectText(4, r.station));
        QVERIFY(expectText(5, r.userName));
        QVERIFY(expectText(6, r.operation));
        QVERIFY(expectText(7, r.transport));
        QVERIFY(expectText(8, r.product));
        QVERIFY(expectText(9, r.serial));
        QVERIFY(expectText(10, r.port));
        QVERIFY(expectNumber(11, r.address));
        QVERIFY(expectNumber(12, r.hardwareId));
        QVERIFY(expectText(13, r.packagePath));
        QVERIFY(expectNumber(14, r.packageSize));
        QVERIFY(expectNumber(15, r.imageSize));
        QVERIFY(expectText(16, r.packageSha256));
        QVERIFY(expectText(17, r.mode));
        QVERIFY(expectNumber(18, r.status));
        QVERIFY(expectText(19, r.outcome));
        QCOMPARE(query.value(20).toString(), r.message);
        QVERIFY(expectText(21, r.toolVersion));
        QVERIFY(query.value(22).toBool());
    }
    QCOMPARE(serverRows(), 2);

    // Marked in the local file, with when.
    QCOMPARE(pendingCount(store), 0);
    bool ok = false;
    const QList<FlashRecord> local = store.list(RecordStore::Filter(), &ok, &error);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(local.size(), 2);
    for (const FlashRecord &r : local) {
        QVERIFY(r.forwardedAt.isValid());
        QVERIFY(r.forwardedAt >= before && r.forwardedAt <= after);
    }

    // Nothing left to send: nothing sent, nothing added.
    QCOMPARE(forwarder.forward(store, &error), 0);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(serverRows(), 2);
}

void TestRecordForwarder::serverTable()
{
    RecordStore store(storePath());
    QVERIFY(openStore(store));
    RecordForwarder forwarder(server());
    QString error;
    // Even with nothing to send the first contact makes the table.
    QCOMPARE(forwarder.forward(store, &error), 0);

    QSqlQuery query(m_pg.admin(&error));
    QVERIFY(query.exec(QStringLiteral("SELECT column_name, data_type, is_nullable"
                                      " FROM information_schema.columns"
                                      " WHERE table_name = 'flashes' ORDER BY ordinal_position")));
    QStringList names;
    QMap<QString, QString> types;
    QMap<QString, bool> nullable;
    while (query.next()) {
        names << query.value(0).toString();
        types.insert(names.last(), query.value(1).toString());
        nullable.insert(names.last(), query.value(2).toString() == QLatin1String("YES"));
    }
    // The local file's shared columns, in order, and the server's own.
    QStringList expected = FlashRecord::columns();
    expected << QStringLiteral("received_at");
    QCOMPARE(names, expected);
    QCOMPARE(types.value(QStringLiteral("id")), QStringLiteral("bigint"));
    QCOMPARE(types.value(QStringLiteral("started_at")), QStringLiteral("timestamp with time zone"));
    QCOMPARE(types.value(QStringLiteral("finished_at")),
             QStringLiteral("timestamp with time zone"));
    QCOMPARE(types.value(QStringLiteral("hardware_id")), QStringLiteral("bigint"));
    QCOMPARE(types.value(QStringLiteral("package_size")), QStringLiteral("bigint"));
    QCOMPARE(nullable.value(QStringLiteral("record_uuid")), false);
    QCOMPARE(nullable.value(QStringLiteral("received_at")), false);
    // Nothing but the key a record could lack is refused.
    for (const QString &name : FlashRecord::columns()) {
        if (name != QLatin1String("id") && name != QLatin1String("record_uuid"))
            QVERIFY2(nullable.value(name), qPrintable(name));
    }

    // A second forwarder (another station) finds the table there.
    RecordForwarder other(server());
    QCOMPARE(other.forward(store, &error), 0);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestRecordForwarder::resendKeepsOne_data()
{
    QTest::addColumn<bool>("freshStore");
    // The server took the batch and the station went down before the mark:
    // the same records are pending again, in the same file or in another.
    QTest::newRow("mark lost") << false;
    QTest::newRow("same uuid in another file") << true;
}

void TestRecordForwarder::resendKeepsOne()
{
    QFETCH(bool, freshStore);

    QList<FlashRecord> sent;
    {
        RecordStore store(storePath());
        QVERIFY(openStore(store));
        sent = append(store, 3);
        QCOMPARE(sent.size(), 3);
        RecordForwarder forwarder(server());
        QString error;
        QCOMPARE(forwarder.forward(store, &error), 3);
    }
    QCOMPARE(serverRows(), 3);

    QString path = storePath();
    if (freshStore) {
        path = m_dir->filePath(QStringLiteral("other.sqlite"));
        RecordStore other(path);
        QVERIFY(openStore(other));
        for (FlashRecord r : qAsConst(sent)) {
            r.id = 0;
            r.message = QStringLiteral("the second copy");
            QString error;
            QVERIFY2(other.append(r, &error), qPrintable(error));
        }
    } else {
        const QString name = QStringLiteral("tst-raw");
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            raw.setDatabaseName(path);
            QVERIFY(raw.open());
            QSqlQuery query(raw);
            QVERIFY2(query.exec(QStringLiteral("UPDATE flashes SET forwarded_at = NULL")),
                     qPrintable(query.lastError().text()));
            QCOMPARE(query.numRowsAffected(), 3);
            raw.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    RecordStore store(path);
    QVERIFY(openStore(store));
    QCOMPARE(pendingCount(store), 3);
    RecordForwarder forwarder(server());
    QString error;
    // Taken (the server has them) and marked, and still once each there.
    QCOMPARE(forwarder.forward(store, &error), 3);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(pendingCount(store), 0);
    QCOMPARE(serverRows(), 3);
    for (const FlashRecord &r : qAsConst(sent))
        QCOMPARE(serverRows(r.recordUuid), 1);

    // The server keeps the copy it took first.
    QSqlQuery query(m_pg.admin(&error));
    QVERIFY(query.exec(
        QStringLiteral("SELECT count(*) FROM flashes WHERE message = 'the second copy'")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 0);
}

void TestRecordForwarder::batches()
{
    RecordStore store(storePath());
    QVERIFY(openStore(store));
    const int count = 2 * RecordForwarder::Batch + 1;
    QCOMPARE(append(store, count).size(), count);

    RecordForwarder forwarder(server());
    QString error;
    QCOMPARE(forwarder.forward(store, &error), count);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(pendingCount(store), 0);
    QCOMPARE(serverRows(), count);
    QCOMPARE(serverDistinct(), count);
}

void TestRecordForwarder::serverDownThenUp()
{
    RecordStore store(storePath());
    QVERIFY(openStore(store));
    const QList<FlashRecord> first = append(store, 2);
    RecordForwarder forwarder(server());
    QString error;
    QCOMPARE(forwarder.forward(store, &error), 2);

    const QList<FlashRecord> waiting = append(store, 3);
    QCOMPARE(waiting.size(), 3);
    QVERIFY2(m_pg.stop(&error), qPrintable(error));

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(forwarder.forward(store, &error), -1);
    QVERIFY(timer.elapsed() < (RecordForwarder::ConnectTimeoutS + 5) * 1000 * yrtest::slowFactor());
    QVERIFY(!error.isEmpty());
    QVERIFY2(error.contains(server().display()), qPrintable(error));
    QVERIFY2(!error.contains(m_pg.password()), qPrintable(error));
    QCOMPARE(pendingCount(store), 3);
    // Still down the next time: still pending, nothing else changes.
    QCOMPARE(forwarder.forward(store, &error), -1);
    QCOMPARE(pendingCount(store), 3);

    QVERIFY2(m_pg.start(&error), qPrintable(error));
    QCOMPARE(serverRows(), 2);
    const QList<FlashRecord> later = append(store, 1);
    QCOMPARE(forwarder.forward(store, &error), 4);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(pendingCount(store), 0);
    QCOMPARE(serverRows(), 6);
    QCOMPARE(serverDistinct(), 6);
    for (const FlashRecord &r : first + waiting + later)
        QCOMPARE(serverRows(r.recordUuid), 1);
}

void TestRecordForwarder::reopensBrokenConnection()
{
    RecordStore store(storePath());
    QVERIFY(openStore(store));
    append(store, 1);
    RecordForwarder forwarder(server());
    QString error;
    QCOMPARE(forwarder.forward(store, &error), 1);

    // Restarted between two rounds: the connection the forwarder keeps is
    // dead, and the next round opens a new one instead of failing.
    QVERIFY2(m_pg.stop(&error), qPrintable(error));
    QVERIFY2(m_pg.start(&error), qPrintable(error));
    append(store, 2);
    QCOMPARE(forwarder.forward(store, &error), 2);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(serverRows(), 3);
}

void TestRecordForwarder::refusedStaysPending()
{
    RecordStore store(storePath());
    QVERIFY(openStore(store));
    RecordForwarder forwarder(server());
    QString error;
    QCOMPARE(forwarder.forward(store, &error), 0);
    QVERIFY2(m_pg.exec(QStringLiteral("REVOKE INSERT ON flashes FROM %1").arg(m_pg.user()), &error),
             qPrintable(error));

    const QList<FlashRecord> records = append(store, RecordForwarder::Batch + 2);
    QCOMPARE(forwarder.forward(store, &error), -1);
    QVERIFY2(error.contains(server().display()), qPrintable(error));
    QVERIFY2(error.contains(QLatin1String("permission denied")), qPrintable(error));
    QCOMPARE(pendingCount(store), records.size());
    QCOMPARE(serverRows(), 0);

    QVERIFY2(m_pg.exec(QStringLiteral("GRANT INSERT ON flashes TO %1").arg(m_pg.user()), &error),
             qPrintable(error));
    QCOMPARE(forwarder.forward(store, &error), records.size());
    QCOMPARE(pendingCount(store), 0);
    QCOMPARE(serverRows(), records.size());
}

void TestRecordForwarder::existingTableWithoutCreateRight()
{
    // The usual production setup: the table is made once by whoever owns the
    // database, and a station's role may only insert (and read) there.
    RecordStore store(storePath());
    QVERIFY(openStore(store));
    QString error;
    {
        RecordForwarder owner(server());
        QCOMPARE(owner.forward(store, &error), 0);
    }
    const QString role = QStringLiteral("yr_line2");
    m_pg.exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role), &error,
              QStringLiteral("postgres"));
    QVERIFY2(m_pg.addRole(role, &error), qPrintable(error));
    QVERIFY2(m_pg.exec(QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC"), &error),
             qPrintable(error));
    QVERIFY2(m_pg.exec(QStringLiteral("GRANT SELECT, INSERT ON flashes TO %1").arg(role), &error),
             qPrintable(error));

    append(store, 2);
    RecordForwarder station(server(role));
    QCOMPARE(station.forward(store, &error), 2);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(serverRows(), 2);
    m_pg.exec(QStringLiteral("DROP OWNED BY %1").arg(role), &error);
    m_pg.exec(QStringLiteral("DROP ROLE %1").arg(role), &error, QStringLiteral("postgres"));
}

void TestRecordForwarder::noPassword_data()
{
    QTest::addColumn<QString>("passFile"); // contents; null: no file at all
    QTest::newRow("wrong password") << QStringLiteral("wrongpass-5b1e");
    QTest::newRow("no line for the server") << QString("");
    QTest::newRow("no file") << QString();
}

void TestRecordForwarder::noPassword()
{
    QFETCH(QString, passFile);
    const QString path = m_pass.filePath(QStringLiteral("pgpass"));
    QFile::remove(path);
    QString error;
    if (!passFile.isNull() && !passFile.isEmpty()) {
        QVERIFY2(m_pg.writePassFile(path, passFile, &error), qPrintable(error));
    } else if (!passFile.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }

    RecordStore store(storePath());
    QVERIFY(openStore(store));
    append(store, 2);
    RecordForwarder forwarder(server());
    QCOMPARE(forwarder.forward(store, &error), -1);
    QVERIFY2(error.contains(server().display()), qPrintable(error));
    QVERIFY2(error.contains(QLatin1String("password")), qPrintable(error));
    QVERIFY2(!error.contains(m_pg.password()), qPrintable(error));
    if (!passFile.isEmpty())
        QVERIFY2(!error.contains(passFile), qPrintable(error));
    QCOMPARE(pendingCount(store), 2);

    // The right password in the file, and the same forwarder gets through.
    QVERIFY2(m_pg.writePassFile(path, m_pg.password(), &error), qPrintable(error));
    QCOMPARE(forwarder.forward(store, &error), 2);
}

void TestRecordForwarder::socketFolder()
{
    // Built by hand: the folder's "%2F" must not meet QString::arg().
    const QString url = QLatin1String("postgresql://") + m_pg.user() + QLatin1Char('@')
        + QString::fromLatin1(QUrl::toPercentEncoding(m_pg.socketDir())) + QLatin1Char(':')
        + QString::number(m_pg.port()) + QLatin1Char('/') + m_pg.database();
    QString error;
    const RecordServer socket = RecordServer::parse(url, &error);
    QVERIFY2(socket.isValid(), qPrintable(error));
    QCOMPARE(socket.host, m_pg.socketDir());

    RecordStore store(storePath());
    QVERIFY(openStore(store));
    const QList<FlashRecord> records = append(store, 2);
    RecordForwarder forwarder(socket);
    QVERIFY2(forwarder.forward(store, &error) == 2, qPrintable(error));
    QCOMPARE(serverRows(records.first().recordUuid), 1);

    // The server saw a socket connection, not TCP.
    QSqlQuery query(m_pg.admin(&error));
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity"
                                      " WHERE usename = '%1' AND client_port = -1")
                           .arg(m_pg.user())));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 1);
}

void TestRecordForwarder::silentServerIsBounded()
{
    // Something listens at the address and never answers: the connection
    // attempt gives up after ConnectTimeoutS instead of waiting for good.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    RecordServer mute = server();
    mute.port = silent.serverPort();

    RecordStore store(storePath());
    QVERIFY(openStore(store));
    append(store, 1);
    RecordForwarder forwarder(mute);
    QString error;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(forwarder.forward(store, &error), -1);
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed < (RecordForwarder::ConnectTimeoutS + 3) * 1000 * yrtest::slowFactor(),
             qPrintable(QString::number(elapsed)));
    QVERIFY2(error.contains(mute.display()), qPrintable(error));
    QCOMPARE(pendingCount(store), 1);
}

QTEST_GUILESS_MAIN(TestRecordForwarder)
#include "tst_recordforwarder.moc"
