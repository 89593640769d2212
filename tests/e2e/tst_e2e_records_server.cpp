// End to end: two stations gather their flash records on one PostgreSQL
// server (a real one, started by the fixture) that is down while they flash.
// Each station is a home of its own with its own records file and name
// (Records/Station), one naming the server in its settings, the other on
// the command line. While the server is down every flash still succeeds, its
// record stays on the station and the run says so; once the server is up
// again, the next run of each station sends what was left, and a later run
// sends nothing twice.
#include "../support/pgserver.h"
#include "../support/testpackage.h"
#include "support/simrun.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString HidA1
    = QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,timing.scale=0.05");
const QString HidB1
    = QStringLiteral("hid:product=WDG DFU,serial=B1,hardwareId=0x42,timing.scale=0.05");
const QString Unreachable
    = QStringLiteral("Flash records: Record kept on this station; the records server is "
                     "unreachable: ");
} // namespace

class TestE2ERecordsServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void serverDownThenUp();

private:
    struct Station
    {
        QString name;
        QString home;
        bool serverOnCommandLine = false;
    };
    bool makeStation(Station &station, const QString &name, bool serverOnCommandLine);
    SimRunResult run(const Station &station, const QString &device, const QStringList &args);
    QStringList localUuids(const Station &station);
    // The server's records: "station serial uuid" per row, in id order.
    QStringList serverRows(QString *error);

    SimRun m_sim { QStringLiteral(YR_SIM_EXE), QStringLiteral(YR_APP_EXE) };
    PgServer m_server;
    QTemporaryDir m_dir;
    QString m_passFile;
};

void TestE2ERecordsServer::initTestCase()
{
    QString why;
    QVERIFY2(m_sim.ready(&why), qPrintable(why));
    m_sim.setHeadless(true);
    QVERIFY(testpkg::write(m_sim.package(),
                           testpkg::build(0x42, "E2E firmware 2.0", testpkg::image(3000, 5))));
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_server.start(&why), qPrintable(why));
    m_passFile = m_dir.filePath(QStringLiteral("pgpass"));
    QVERIFY2(m_server.writePassFile(m_passFile, m_server.password(), &why), qPrintable(why));
}

bool TestE2ERecordsServer::makeStation(Station &station, const QString &name,
                                       bool serverOnCommandLine)
{
    station.name = name;
    station.home = m_dir.filePath(name);
    station.serverOnCommandLine = serverOnCommandLine;
    if (!QDir().mkpath(station.home + QStringLiteral("/config/Ferrund"))
        || !QDir().mkpath(station.home + QStringLiteral("/data")))
        return false;
    QFile conf(station.home + QStringLiteral("/config/Ferrund/YRHidDFU.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    QByteArray settings = "[Records]\nStation=" + name.toUtf8() + "\n";
    if (!serverOnCommandLine)
        settings += "Server=" + m_server.url().toUtf8() + "\n";
    return conf.write(settings) == settings.size();
}

SimRunResult TestE2ERecordsServer::run(const Station &station, const QString &device,
                                       const QStringList &args)
{
    SimRunRequest request;
    request.devices = QStringList { device };
    request.args = args;
    if (station.serverOnCommandLine && !args.contains(QLatin1String("--history")))
        request.args << QStringLiteral("--records-server") << m_server.url();
    request.env.insert(QStringLiteral("HOME"), station.home);
    request.env.insert(QStringLiteral("XDG_CONFIG_HOME"), station.home + QStringLiteral("/config"));
    request.env.insert(QStringLiteral("XDG_DATA_HOME"), station.home + QStringLiteral("/data"));
    request.env.insert(QStringLiteral("PGPASSFILE"), m_passFile);
    return m_sim.run(request);
}

QStringList TestE2ERecordsServer::localUuids(const Station &station)
{
    const SimRunResult r
        = run(station, HidA1, { QStringLiteral("--history"), QStringLiteral("--json") });
    QString bad;
    QStringList uuids;
    for (const QJsonObject &e : SimRun::jsonLines(r.out, &bad)) {
        if (e.value(QStringLiteral("event")).toString() == QLatin1String("record"))
            uuids.prepend(e.value(QStringLiteral("record_uuid")).toString());
    }
    return uuids;
}

QStringList TestE2ERecordsServer::serverRows(QString *error)
{
    QSqlDatabase db = m_server.admin(error);
    if (!db.isValid())
        return {};
    QSqlQuery q(db);
    QStringList rows;
    if (!q.exec(QStringLiteral("SELECT station, serial, record_uuid FROM flashes ORDER BY id"))) {
        *error = q.lastError().text();
        return {};
    }
    while (q.next())
        rows << q.value(0).toString() + QLatin1Char(' ') + q.value(1).toString() + QLatin1Char(' ')
                + q.value(2).toString();
    return rows;
}

void TestE2ERecordsServer::serverDownThenUp()
{
    Station a, b;
    QVERIFY(makeStation(a, QStringLiteral("bench-a"), false));
    QVERIFY(makeStation(b, QStringLiteral("bench-b"), true));
    const QStringList flash { "--type", "boot1", "--file", "@fw", "--accept" };

    QVERIFY(m_server.stop());
    for (const Station *s : { &a, &b }) {
        const SimRunResult r = run(*s, s == &a ? HidA1 : HidB1, flash);
        // The flash is what counts; its record waits on the station.
        QVERIFY2(r.status == 0, qPrintable(r.describe()));
        // Once a run, though the start and the record each tried the server.
        QVERIFY2(r.errLines().filter(Unreachable).size() == 1, qPrintable(r.err));
        // The password is nobody's business on standard error.
        QVERIFY2(!r.err.contains(m_server.password()), qPrintable(r.err));
        QCOMPARE(localUuids(*s).size(), 1);
    }

    QString why;
    QVERIFY2(m_server.start(&why), qPrintable(why));
    // The next flash of each station sends the one left over and its own.
    for (const Station *s : { &a, &b }) {
        const SimRunResult r = run(*s, s == &a ? HidA1 : HidB1, flash);
        QVERIFY2(r.status == 0, qPrintable(r.describe()));
        QVERIFY2(r.errLines().filter(QStringLiteral("Flash records")).isEmpty(), qPrintable(r.err));
    }
    // A run that finds no board sends nothing again.
    const SimRunResult none = run(a, HidA1, flash + QStringList { "--serial", "Z9" });
    QCOMPARE(none.status, 2);

    const QStringList rows = serverRows(&why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(rows.size(), 4);
    QStringList expected;
    for (const Station *s : { &a, &b }) {
        const QString serial = s == &a ? QStringLiteral("A1") : QStringLiteral("B1");
        const QStringList uuids = localUuids(*s);
        QCOMPARE(uuids.size(), 2);
        for (const QString &uuid : uuids)
            expected << s->name + QLatin1Char(' ') + serial + QLatin1Char(' ') + uuid;
    }
    QStringList got = rows;
    got.sort();
    expected.sort();
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(TestE2ERecordsServer)
#include "tst_e2e_records_server.moc"
