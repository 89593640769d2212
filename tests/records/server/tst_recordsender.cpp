// The sender on its own thread against a real PostgreSQL server: a request
// ends in sent() or unreachable() delivered on the owner's thread, requests
// made during a round fold into one more, waitIdle() works without the
// caller's event loop and gives up at its bound, and destroying the sender
// while a round waits for a server that never answers ends in bounded time.
#include "records/flashrecord.h"
#include "records/recordforwarder.h"
#include "records/recordsender.h"
#include "records/recordserver.h"
#include "records/recordstore.h"
#include "support/pgserver.h"
#include "support/slowfactor.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestRecordSender : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sendsAndSignals();
    void foldsRequests();
    void unreachableWhenDown();
    void unusableLocalFile();
    void boundedWaits();

private:
    RecordServer server() const;
    QString storePath() const { return m_dir->filePath(QStringLiteral("records.sqlite")); }
    // Appends count records to the file at storePath(); false on failure.
    bool append(int count);
    int pendingCount();
    int serverRows();
    static int total(const QSignalSpy &spy);

    PgServer m_pg;
    QTemporaryDir m_pass;
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_serial = 0;
};

void TestRecordSender::initTestCase()
{
    QString error;
    QVERIFY2(m_pg.start(&error), qPrintable(error));
    QVERIFY(m_pass.isValid());
    const QString pass = m_pass.filePath(QStringLiteral("pgpass"));
    QVERIFY2(m_pg.writePassFile(pass, m_pg.password(), &error), qPrintable(error));
    qputenv("PGPASSFILE", QFile::encodeName(pass));
}

void TestRecordSender::init()
{
    QString error;
    if (!m_pg.isRunning())
        QVERIFY2(m_pg.start(&error), qPrintable(error));
    QVERIFY2(m_pg.exec(QStringLiteral("DROP TABLE IF EXISTS flashes"), &error), qPrintable(error));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestRecordSender::cleanup()
{
    m_dir.reset();
}

RecordServer TestRecordSender::server() const
{
    RecordServer server;
    server.user = m_pg.user();
    server.host = m_pg.host();
    server.port = m_pg.port();
    server.database = m_pg.database();
    return server;
}

bool TestRecordSender::append(int count)
{
    RecordStore store(storePath());
    QString error;
    if (!store.open(&error)) {
        qWarning("open: %s", qPrintable(error));
        return false;
    }
    for (int i = 0; i < count; ++i) {
        FlashRecord r;
        r.startedAt = QDateTime::currentDateTimeUtc();
        r.finishedAt = r.startedAt.addSecs(3);
        r.operation = QStringLiteral("flash");
        r.transport = QStringLiteral("hid");
        r.serial = QStringLiteral("WDG%1").arg(++m_serial);
        r.outcome = QStringLiteral("succeeded");
        r.fillStation();
        if (!store.append(r, &error)) {
            qWarning("append: %s", qPrintable(error));
            return false;
        }
    }
    return true;
}

int TestRecordSender::pendingCount()
{
    RecordStore store(storePath());
    QString error;
    bool ok = store.open(&error);
    const QList<FlashRecord> pending
        = ok ? store.pending(1000000, &ok, &error) : QList<FlashRecord>();
    if (!ok) {
        qWarning("pending: %s", qPrintable(error));
        return -1;
    }
    return pending.size();
}

int TestRecordSender::serverRows()
{
    QString error;
    QSqlQuery query(m_pg.admin(&error));
    if (!query.exec(QStringLiteral("SELECT count(*) FROM flashes")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

int TestRecordSender::total(const QSignalSpy &spy)
{
    int sum = 0;
    for (const QList<QVariant> &args : spy)
        sum += args.at(0).toInt();
    return sum;
}

void TestRecordSender::sendsAndSignals()
{
    QVERIFY(append(2));
    RecordSender sender(storePath(), server());
    QSignalSpy sent(&sender, &RecordSender::sent);
    QSignalSpy unreachable(&sender, &RecordSender::unreachable);
    QThread *deliveredOn = nullptr;
    connect(&sender, &RecordSender::sent, this, [&] { deliveredOn = QThread::currentThread(); });

    sender.send();
    // This thread runs no event loop while it waits, and the round ends.
    QVERIFY(sender.waitIdle(20000 * yrtest::slowFactor()));
    QCOMPARE(serverRows(), 2);
    QCOMPARE(pendingCount(), 0);
    // The signal is queued to this thread: it arrives with the next events.
    QCOMPARE(sent.count(), 0);
    QTRY_COMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toInt(), 2);
    QCOMPARE(deliveredOn, QThread::currentThread());
    QCOMPARE(unreachable.count(), 0);

    // Nothing pending: a round that sends nothing, and says so.
    sender.send();
    QVERIFY(sender.waitIdle(20000 * yrtest::slowFactor()));
    QTRY_COMPARE(sent.count(), 2);
    QCOMPARE(sent.at(1).at(0).toInt(), 0);
    QCOMPARE(serverRows(), 2);
}

void TestRecordSender::foldsRequests()
{
    QVERIFY(append(3));
    RecordSender sender(storePath(), server());
    QSignalSpy sent(&sender, &RecordSender::sent);

    // Three requests before the first round is done: that round and at most
    // one more, never a round each.
    sender.send();
    sender.send();
    sender.send();
    QVERIFY(sender.waitIdle(20000 * yrtest::slowFactor()));
    QCoreApplication::sendPostedEvents(&sender);
    QVERIFY2(sent.count() >= 1 && sent.count() <= 2, qPrintable(QString::number(sent.count())));
    QCOMPARE(total(sent), 3);
    QCOMPARE(serverRows(), 3);

    // A request after the rounds ended makes a round of its own.
    const int rounds = sent.count();
    QVERIFY(append(1));
    sender.send();
    QVERIFY(sender.waitIdle(20000 * yrtest::slowFactor()));
    QTRY_COMPARE(sent.count(), rounds + 1);
    QCOMPARE(sent.last().at(0).toInt(), 1);
}

void TestRecordSender::unreachableWhenDown()
{
    QVERIFY(append(2));
    RecordSender sender(storePath(), server());
    QSignalSpy sent(&sender, &RecordSender::sent);
    QSignalSpy unreachable(&sender, &RecordSender::unreachable);

    QString error;
    QVERIFY2(m_pg.stop(&error), qPrintable(error));
    sender.send();
    QVERIFY(sender.waitIdle(20000 * yrtest::slowFactor()));
    QTRY_COMPARE(unreachable.count(), 1);
    const QString text = unreachable.at(0).at(0).toString();
    QVERIFY2(text.contains(server().display()), qPrintable(text));
    QVERIFY2(!text.contains(m_pg.password()), qPrintable(text));
    QCOMPARE(sent.count(), 0);
    QCOMPARE(pendingCount(), 2);

    // Back up: the same sender delivers what waited.
    QVERIFY2(m_pg.start(&error), qPrintable(error));
    sender.send();
    QVERIFY(sender.waitIdle(20000 * yrtest::slowFactor()));
    QTRY_COMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toInt(), 2);
    QCOMPARE(unreachable.count(), 1);
    QCOMPARE(serverRows(), 2);
    QCOMPARE(pendingCount(), 0);
}

void TestRecordSender::unusableLocalFile()
{
    // The local file cannot even be made (its folder is a file): the round
    // says why instead of ending in silence.
    QFile blocker(m_dir->filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    RecordSender sender(blocker.fileName() + QLatin1String("/records.sqlite"), server());
    QSignalSpy sent(&sender, &RecordSender::sent);
    QSignalSpy unreachable(&sender, &RecordSender::unreachable);

    sender.send();
    QVERIFY(sender.waitIdle(20000 * yrtest::slowFactor()));
    QTRY_COMPARE(unreachable.count(), 1);
    QVERIFY(!unreachable.at(0).at(0).toString().isEmpty());
    QCOMPARE(sent.count(), 0);
}

void TestRecordSender::boundedWaits()
{
    {
        RecordSender idle(storePath(), server());
        QVERIFY(idle.waitIdle(0)); // nothing asked for
    }

    // A server that takes the connection and never answers holds the round
    // up to the forwarder's connect time-out.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    RecordServer mute = server();
    mute.port = silent.serverPort();
    QVERIFY(append(1));

    QElapsedTimer timer;
    {
        RecordSender sender(storePath(), mute);
        sender.send();
        timer.start();
        QVERIFY(!sender.waitIdle(300));
        const qint64 waited = timer.elapsed();
        QVERIFY2(waited >= 250 && waited < 300 + 2000 * yrtest::slowFactor(),
                 qPrintable(QString::number(waited)));
        timer.start();
    }
    // The destructor waited for the round, which ended at the time-out.
    const qint64 destroyed = timer.elapsed();
    QVERIFY2(destroyed < (RecordForwarder::ConnectTimeoutS + 3) * 1000 * yrtest::slowFactor(),
             qPrintable(QString::number(destroyed)));
    QCOMPARE(pendingCount(), 1);
}

QTEST_GUILESS_MAIN(TestRecordSender)
#include "tst_recordsender.moc"
