// The shared server's address: what is accepted and what it yields, what is
// refused and that a refusal names the fault without repeating a secret,
// and that the shown form reads back as the same server.
#include "records/recordserver.h"

#include <QtTest>

class TestRecordServer : public QObject
{
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void display_data();
    void display();
};

void TestRecordServer::accepted_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");

    QTest::newRow("full") << "postgresql://yr@db.line3.example:5433/records"
                          << "yr"
                          << "db.line3.example" << 5433 << "records";
    QTest::newRow("short scheme") << "postgres://yr@db/records"
                                  << "yr"
                                  << "db" << 5432 << "records";
    QTest::newRow("scheme in capitals") << "PostgreSQL://yr@db:6000/rec"
                                        << "yr"
                                        << "db" << 6000 << "rec";
    QTest::newRow("address") << "postgresql://yr@10.0.4.2/rec"
                             << "yr"
                             << "10.0.4.2" << 5432 << "rec";
    QTest::newRow("ipv6") << "postgresql://yr@[fd00::2]:5434/rec"
                          << "yr"
                          << "fd00::2" << 5434 << "rec";
    QTest::newRow("ipv6 without port") << "postgresql://yr@[::1]/rec"
                                       << "yr"
                                       << "::1" << 5432 << "rec";
    QTest::newRow("socket folder") << "postgresql://yr@%2Fvar%2Frun%2Fpostgresql/rec"
                                   << "yr"
                                   << "/var/run/postgresql" << 5432 << "rec";
    QTest::newRow("socket folder, port, lower-case hex") << "postgresql://yr@%2ftmp%2fpg:5999/rec"
                                                         << "yr"
                                                         << "/tmp/pg" << 5999 << "rec";
    QTest::newRow("encoded user and database") << "postgresql://line%203@db/fl%C3%A4sh"
                                               << "line 3"
                                               << "db" << 5432 << QString::fromUtf8("fläsh");
    QTest::newRow("surrounding spaces") << "  postgresql://yr@db/rec \n"
                                        << "yr"
                                        << "db" << 5432 << "rec";
    QTest::newRow("lowest port") << "postgresql://yr@db:1/rec"
                                 << "yr"
                                 << "db" << 1 << "rec";
    QTest::newRow("highest port") << "postgresql://yr@db:65535/rec"
                                  << "yr"
                                  << "db" << 65535 << "rec";
}

void TestRecordServer::accepted()
{
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, database);

    QString error = QStringLiteral("stale");
    const RecordServer server = RecordServer::parse(url, &error);
    QVERIFY2(server.isValid(), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(server.user, user);
    QCOMPARE(server.host, host);
    QCOMPARE(server.port, port);
    QCOMPARE(server.database, database);
}

void TestRecordServer::refused_data()
{
    QTest::addColumn<QString>("url");
    // Words the message must contain, and a secret it must not.
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QString>("secret");

    const QString none;
    QTest::newRow("empty") << "" << QStringList { "No records server address" } << none;
    QTest::newRow("blank") << "   " << QStringList { "No records server address" } << none;
    QTest::newRow("other scheme") << "mysql://yr@db/rec" << QStringList { "postgresql://" } << none;
    QTest::newRow("other scheme with a password")
        << "mysql://yr:Hunter2x@db/rec" << QStringList { "postgresql://" } << "Hunter2x";
    QTest::newRow("no scheme") << "yr@db/rec" << QStringList { "postgresql://" } << none;
    QTest::newRow("scheme without slashes")
        << "postgresql:yr@db/rec" << QStringList { "postgresql://" } << none;
    QTest::newRow("password") << "postgresql://yr:Hunter2x@db/rec"
                              << QStringList { "password", "PGPASSFILE", ".pgpass" } << "Hunter2x";
    QTest::newRow("empty password")
        << "postgresql://yr:@db/rec" << QStringList { "password", "PGPASSFILE" } << none;
    QTest::newRow("password with a slash and an at")
        << "postgresql://yr:se/cr@t9@db/rec" << QStringList { "password", "PGPASSFILE" }
        << "se/cr@t9";
    QTest::newRow("password as a parameter")
        << "postgresql://yr@db/rec?password=Hunter2x" << QStringList { "parameters" } << "Hunter2x";
    QTest::newRow("parameter") << "postgresql://yr@db/rec?sslmode=disable"
                               << QStringList { "parameters" } << "sslmode";
    QTest::newRow("fragment") << "postgresql://yr@db/rec#x" << QStringList { "parameters" } << none;
    QTest::newRow("no user") << "postgresql://db/rec" << QStringList { "no user" } << none;
    QTest::newRow("empty user") << "postgresql://@db/rec" << QStringList { "no user" } << none;
    QTest::newRow("no host") << "postgresql://yr@/rec" << QStringList { "no host" } << none;
    QTest::newRow("only a port") << "postgresql://yr@:5432/rec" << QStringList { "no host" }
                                 << none;
    QTest::newRow("empty brackets")
        << "postgresql://yr@[]:5432/rec" << QStringList { "host" } << none;
    QTest::newRow("relative socket folder")
        << "postgresql://yr@run%2Fpg/rec" << QStringList { "socket folder" } << none;
    QTest::newRow("two hosts") << "postgresql://yr@db1,db2/rec" << QStringList { "host" } << none;
    QTest::newRow("space in host")
        << "postgresql://yr@db one/rec" << QStringList { "host" } << none;
    QTest::newRow("unclosed bracket")
        << "postgresql://yr@[::1/rec" << QStringList { "host" } << none;
    QTest::newRow("junk after bracket")
        << "postgresql://yr@[::1]x/rec" << QStringList { "host" } << none;
    QTest::newRow("no database") << "postgresql://yr@db:5432" << QStringList { "database" } << none;
    QTest::newRow("empty database")
        << "postgresql://yr@db:5432/" << QStringList { "database" } << none;
    QTest::newRow("path after database")
        << "postgresql://yr@db/rec/more" << QStringList { "database" } << none;
    QTest::newRow("port zero") << "postgresql://yr@db:0/rec" << QStringList { "port", "65535" }
                               << none;
    QTest::newRow("port too high")
        << "postgresql://yr@db:65536/rec" << QStringList { "port", "65535" } << none;
    QTest::newRow("port huge") << "postgresql://yr@db:99999999999/rec" << QStringList { "port" }
                               << none;
    QTest::newRow("port with letters")
        << "postgresql://yr@db:54x2/rec" << QStringList { "port" } << "54x2";
    QTest::newRow("port signed") << "postgresql://yr@db:+5432/rec" << QStringList { "port" }
                                 << none;
    QTest::newRow("port empty") << "postgresql://yr@db:/rec" << QStringList { "port" } << none;
    QTest::newRow("bad percent in user")
        << "postgresql://y%zzr@db/rec" << QStringList { "percent" } << none;
    QTest::newRow("bad percent in host")
        << "postgresql://yr@%2Gtmp/rec" << QStringList { "percent" } << none;
    QTest::newRow("percent at the end")
        << "postgresql://yr@db/rec%4" << QStringList { "percent" } << none;
    QTest::newRow("encoded nul") << "postgresql://yr@db/re%00c" << QStringList { "percent" }
                                 << none;
    QTest::newRow("not utf-8") << "postgresql://yr@db/re%FFc" << QStringList { "percent" } << none;
}

void TestRecordServer::refused()
{
    QFETCH(QString, url);
    QFETCH(QStringList, says);
    QFETCH(QString, secret);

    QString error;
    const RecordServer server = RecordServer::parse(url, &error);
    QVERIFY(!server.isValid());
    QVERIFY(server.user.isEmpty() && server.host.isEmpty() && server.database.isEmpty());
    QVERIFY(!error.isEmpty());
    for (const QString &word : qAsConst(says))
        QVERIFY2(error.contains(word, Qt::CaseInsensitive), qPrintable(error));
    if (!secret.isEmpty())
        QVERIFY2(!error.contains(secret), qPrintable(error));
    // A refusal never repeats the address: it may carry what the fault is.
    QVERIFY2(!error.contains(url.trimmed()) || url.trimmed().isEmpty(), qPrintable(error));
}

void TestRecordServer::display_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");

    QTest::newRow("default port shown") << "postgres://yr@db/rec"
                                        << "postgresql://yr@db:5432/rec";
    QTest::newRow("port") << "postgresql://yr@db.example:5433/records"
                          << "postgresql://yr@db.example:5433/records";
    QTest::newRow("socket folder") << "postgresql://yr@%2fvar%2frun%2fpostgresql/rec"
                                   << "postgresql://yr@%2Fvar%2Frun%2Fpostgresql:5432/rec";
    QTest::newRow("ipv6") << "postgresql://yr@[::1]:6000/rec"
                          << "postgresql://yr@[::1]:6000/rec";
    QTest::newRow("encoded") << "postgresql://line%203@db/fl%C3%A4sh"
                             << "postgresql://line%203@db:5432/fl%C3%A4sh";
}

void TestRecordServer::display()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);

    QString error;
    const RecordServer server = RecordServer::parse(url, &error);
    QVERIFY2(server.isValid(), qPrintable(error));
    QCOMPARE(server.display(), shown);

    const RecordServer again = RecordServer::parse(server.display(), &error);
    QVERIFY2(again.isValid(), qPrintable(error));
    QCOMPARE(again.user, server.user);
    QCOMPARE(again.host, server.host);
    QCOMPARE(again.port, server.port);
    QCOMPARE(again.database, server.database);
}

QTEST_GUILESS_MAIN(TestRecordServer)
#include "tst_recordserver.moc"
