// The update check end to end: AppUpdater downloads the feed from a loopback
// HTTP server on a pool thread and reports through updateInfoAvailable; the
// automatic check follows the interval settings.
#include "feedserver.h"
#include "updater/appupdater.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QByteArray twoReleases = R"([
  {"version": "0.3.1", "changelog": ["a", "b"], "url86": "U1"},
  {"version": "0.4.0", "changelog": ["c"], "url86": "U2"}
])";
const QByteArray twoReleasesReversed = R"([
  {"version": "0.4.0", "changelog": ["c"], "url86": "U2"},
  {"version": "0.3.1", "changelog": ["a", "b"], "url86": "U1"}
])";

// Long enough for the automatic check (1000 ms after construction) to have
// reached the server if it was scheduled.
constexpr int autoCheckWindowMs = 2500;

} // namespace

class TestAppUpdater : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void report_data();
    void report();
    void redirectNotFollowed();
    void invalidAddress();
    void twoQuickChecksGiveOneDownload();
    void checkWritesLastCheck();
    void autoCheck_data();
    void autoCheck();
    void autoOffStillChecksOnRequest();

private:
    FeedServer *m_server = nullptr;
};

void TestAppUpdater::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("YRHidDFU"));
}

void TestAppUpdater::init()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("0.3.0"));
    QSettings().clear();
    delete m_server;
    m_server = new FeedServer(this);
    QVERIFY(m_server->start());
}

void TestAppUpdater::report_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("canUpdate");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("changelog");
    QTest::addColumn<QString>("url");

    QTest::newRow("two newer releases") << "0.3.0" << 200 << twoReleases << true << "0.4.0"
                                        << "\nc\na\nb"
                                        << "U2";
    QTest::newRow("running the newest") << "0.4.0" << 200 << twoReleases << false << ""
                                        << ""
                                        << "";
    QTest::newRow("newest listed first") << "0.3.0" << 200 << twoReleasesReversed << true << "0.4.0"
                                         << "\na\nb\nc"
                                         << "U2";
    QTest::newRow("only one newer") << "0.3.1" << 200 << twoReleases << true << "0.4.0"
                                    << "\nc"
                                    << "U2";
    QTest::newRow("equal version adds nothing")
        << "0.3.0" << 200
        << QByteArray(R"([{"version": "0.3.0", "changelog": ["x"], "url86": "U0"}])") << false << ""
        << ""
        << "";
    QTest::newRow("elements without version")
        << "0.3.0" << 200 << QByteArray(R"([{"changelog": ["x"], "url86": "Ux"},
                              {"version": "", "changelog": ["y"], "url86": "Uy"},
                              {"version": "0.5.0", "changelog": ["z"], "url86": "U5"}])")
        << true << "0.5.0"
        << "\nz"
        << "U5";
    QTest::newRow("top level no array")
        << "0.3.0" << 200 << QByteArray(R"({"version": "0.4.0", "url86": "U2"})") << false << ""
        << ""
        << "";
    QTest::newRow("body no JSON") << "0.3.0" << 200 << QByteArray("<html>0.4.0</html>") << false
                                  << ""
                                  << ""
                                  << "";
    QTest::newRow("empty array") << "0.3.0" << 200 << QByteArray("[]") << false << ""
                                 << ""
                                 << "";
    // An error answer's body is never read, even when it is a valid feed.
    QTest::newRow("404 with a feed body") << "0.3.0" << 404 << twoReleases << false << ""
                                          << ""
                                          << "";
    QTest::newRow("500") << "0.3.0" << 500 << twoReleases << false << ""
                         << ""
                         << "";
}

void TestAppUpdater::report()
{
    QFETCH(QString, running);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, canUpdate);
    QFETCH(QString, version);
    QFETCH(QString, changelog);
    QFETCH(QString, url);

    QCoreApplication::setApplicationVersion(running);
    QSettings().setValue(QStringLiteral("Updates/Auto"), false);
    FeedServer::Answer answer;
    answer.status = status;
    answer.reason = status == 200 ? "OK" : "Failed";
    answer.body = body;
    m_server->serve("/feed.json", answer);

    AppUpdater updater(m_server->url(QStringLiteral("/feed.json")), nullptr);
    QSignalSpy spy(&updater, &AppUpdater::updateInfoAvailable);
    updater.checkForUpdates();
    QVERIFY(spy.wait(15000));
    QCOMPARE(spy.count(), 1);
    const QList<QVariant> args = spy.takeFirst();
    QCOMPARE(args.at(0).toBool(), canUpdate);
    QCOMPARE(args.at(1).toString(), version);
    QCOMPARE(args.at(2).toString(), changelog);
    QCOMPARE(args.at(3).toString(), url);
    QCOMPARE(m_server->requestedPaths(), QList<QByteArray> { "/feed.json" });
}

void TestAppUpdater::redirectNotFollowed()
{
    QSettings().setValue(QStringLiteral("Updates/Auto"), false);
    m_server->serveJson("/feed.json", twoReleases);
    FeedServer::Answer moved;
    moved.status = 302;
    moved.reason = "Found";
    moved.body = "<html>moved</html>";
    moved.headers.append(
        qMakePair(QByteArray("Location"), m_server->url(QStringLiteral("/feed.json")).toLatin1()));
    m_server->serve("/old.json", moved);

    AppUpdater updater(m_server->url(QStringLiteral("/old.json")), nullptr);
    QSignalSpy spy(&updater, &AppUpdater::updateInfoAvailable);
    updater.checkForUpdates();
    QVERIFY(spy.wait(15000));
    QCOMPARE(spy.takeFirst(), (QList<QVariant> { false, QString(), QString(), QString() }));
    QCOMPARE(m_server->requestedPaths(), QList<QByteArray> { "/old.json" });
}

void TestAppUpdater::invalidAddress()
{
    QVERIFY(downloadJSon(QString()).isNull());
    QVERIFY(downloadJSon(QStringLiteral("http://[::1")).isNull());
    // Nobody listens on this port any more.
    FeedServer closed;
    QVERIFY(closed.start());
    const QString address = closed.url(QStringLiteral("/feed.json"));
    closed.close();
    QVERIFY(downloadJSon(address).isNull());

    QSettings().setValue(QStringLiteral("Updates/Auto"), false);
    AppUpdater updater(QStringLiteral("http://[::1"), nullptr);
    QSignalSpy spy(&updater, &AppUpdater::updateInfoAvailable);
    updater.checkForUpdates();
    QVERIFY(spy.wait(15000));
    QCOMPARE(spy.takeFirst(), (QList<QVariant> { false, QString(), QString(), QString() }));
}

void TestAppUpdater::twoQuickChecksGiveOneDownload()
{
    QSettings().setValue(QStringLiteral("Updates/Auto"), false);
    m_server->serveJson("/feed.json", twoReleases);
    AppUpdater updater(m_server->url(QStringLiteral("/feed.json")), nullptr);
    QSignalSpy spy(&updater, &AppUpdater::updateInfoAvailable);

    updater.checkForUpdates();
    updater.checkForUpdates();
    QVERIFY(spy.wait(15000));

    // A later check runs again; by the time its report is in, a download
    // wrongly started by the second quick call would have reported too.
    updater.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 15000);
    QCOMPARE(m_server->requests(), 2);
    QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("0.4.0"));
    QCOMPARE(spy.at(1).at(1).toString(), QStringLiteral("0.4.0"));
}

void TestAppUpdater::checkWritesLastCheck()
{
    QSettings().setValue(QStringLiteral("Updates/Auto"), false);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    AppUpdater updater(m_server->url(QStringLiteral("/missing.json")), nullptr);
    QSignalSpy spy(&updater, &AppUpdater::updateInfoAvailable);
    updater.checkForUpdates();
    QVERIFY(spy.wait(15000));
    // A failed check counts as a check all the same.
    QCOMPARE(spy.takeFirst().at(0).toBool(), false);

    const QString stored = QSettings().value(QStringLiteral("Updates/LastCheck")).toString();
    const QDateTime last = QDateTime::fromString(stored, QStringLiteral("yyyy.MM.dd hh:mm:ss"));
    QVERIFY2(last.isValid(), qPrintable(stored));
    QVERIFY(last >= before);
    QVERIFY(last <= QDateTime::currentDateTime());
}

void TestAppUpdater::autoCheck_data()
{
    QTest::addColumn<QVariant>("autoCheck"); // invalid: key absent
    QTest::addColumn<QVariant>("interval");
    QTest::addColumn<qint64>("lastOffsetSecs"); // relative to now
    QTest::addColumn<bool>("hasLast");
    QTest::addColumn<bool>("checks");

    const QVariant absent;
    QTest::newRow("never checked") << absent << absent << qint64(0) << false << true;
    QTest::newRow("recent check") << absent << absent << qint64(-3600) << true << false;
    QTest::newRow("default interval passed")
        << absent << absent << qint64(-8 * 86400) << true << true;
    QTest::newRow("interval 0 is one day, 23 h ago")
        << absent << QVariant(0) << qint64(-23 * 3600) << true << false;
    QTest::newRow("interval 0 is one day, 25 h ago")
        << absent << QVariant(0) << qint64(-25 * 3600) << true << true;
    QTest::newRow("last check in the future") << absent << absent << qint64(3600) << true << true;
    QTest::newRow("auto off, never checked")
        << QVariant(false) << absent << qint64(0) << false << false;
}

void TestAppUpdater::autoCheck()
{
    QFETCH(QVariant, autoCheck);
    QFETCH(QVariant, interval);
    QFETCH(qint64, lastOffsetSecs);
    QFETCH(bool, hasLast);
    QFETCH(bool, checks);

    {
        QSettings settings;
        if (autoCheck.isValid())
            settings.setValue(QStringLiteral("Updates/Auto"), autoCheck);
        if (interval.isValid())
            settings.setValue(QStringLiteral("Updates/Interval"), interval);
        if (hasLast)
            settings.setValue(QStringLiteral("Updates/LastCheck"),
                              QDateTime::currentDateTime()
                                  .addSecs(lastOffsetSecs)
                                  .toString(QStringLiteral("yyyy.MM.dd hh:mm:ss")));
    }
    m_server->serveJson("/feed.json", twoReleases);
    AppUpdater updater(m_server->url(QStringLiteral("/feed.json")), nullptr);
    QSignalSpy spy(&updater, &AppUpdater::updateInfoAvailable);

    if (checks) {
        QVERIFY(spy.wait(15000));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(m_server->requests(), 1);
    } else {
        QVERIFY(!spy.wait(autoCheckWindowMs));
        QCOMPARE(m_server->requests(), 0);
    }
}

void TestAppUpdater::autoOffStillChecksOnRequest()
{
    QSettings().setValue(QStringLiteral("Updates/Auto"), false);
    m_server->serveJson("/feed.json", twoReleases);
    AppUpdater updater(m_server->url(QStringLiteral("/feed.json")), nullptr);
    QSignalSpy spy(&updater, &AppUpdater::updateInfoAvailable);
    updater.checkForUpdates();
    QVERIFY(spy.wait(15000));
    QCOMPARE(spy.takeFirst().at(0).toBool(), true);
    QCOMPARE(m_server->requests(), 1);
}

QTEST_GUILESS_MAIN(TestAppUpdater)
#include "tst_appupdater.moc"
