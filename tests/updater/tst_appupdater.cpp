// The update check end to end: AppUpdater downloads the feed from a loopback
// HTTP server on a pool thread and reports an answer through
// updateInfoAvailable or a failure with its reason through checkFailed; an
// answer that does not end or is too large is cut off at the cap; the
// automatic check follows the interval settings.
#include "feedserver.h"
#include "updater/appupdater.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {

// In report() the url86 values are plain markers, so the expected url shows which element was
// picked. The same goes for the one-letter notes: their order in the changelog shows how the
// elements were joined.
const QByteArray twoReleases = R"([
  {"version": "0.3.1", "changelog": ["a", "b"], "url86": "U1"},
  {"version": "0.4.0", "changelog": ["c"], "url86": "U2"}
])";
// The same two elements the other way round. The expected version and url stay the same while the
// changelog order changes, so the newest release must be found by comparing versions and not by
// its position.
const QByteArray twoReleasesReversed = R"([
  {"version": "0.4.0", "changelog": ["c"], "url86": "U2"},
  {"version": "0.3.1", "changelog": ["a", "b"], "url86": "U1"}
])";

// Long enough for the automatic check (1000 ms after construction) to have
// reached the server if it was scheduled.
constexpr int autoCheckWindowMs = 2500;

// Watches both outcomes of one check.
struct CheckSpies
{
    // Build this after the updater and before checkForUpdates(), since a spy records nothing that
    // was emitted before it was connected.
    explicit CheckSpies(AppUpdater *updater)
        : answered(updater, &AppUpdater::updateInfoAvailable)
        , failed(updater, &AppUpdater::checkFailed)
    { }
    // Waits for the end of the check; true when it ended with one signal.
    bool wait(int ms = 15000)
    {
        // qWaitFor() keeps the event loop running, which the FeedServer needs because it lives in
        // this same thread; a blocking wait would keep it from answering. The default of 15 s is
        // longer than the download's own 10 s time-out, so a stalled download still ends as
        // checkFailed within the wait.
        if (!QTest::qWaitFor([this] { return answered.count() + failed.count() > 0; }, ms))
            return false;
        // A second signal of the same check would follow at once.
        QTest::qWait(20);
        // One answer plus one failure makes 2 and returns false, so a check that reports both ways
        // does not pass.
        return answered.count() + failed.count() == 1;
    }
    QString reason() const
    {
        // The first argument of the first failure. Without a failure the result is an empty
        // string, so callers can compare it directly and need not test for an empty spy.
        return failed.isEmpty() ? QString() : failed.first().at(0).toString();
    }

    // The arguments, in the order report() reads them: whether an update is there, the version,
    // the changelog, the url.
    QSignalSpy answered;
    QSignalSpy failed;
};

// A memory figure of this process in KiB (VmRSS: now, VmHWM: the peak), -1
// where it cannot be read.
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Files under /proc report a size of 0, so a loop on atEnd() could stop before the first line.
    // readAll() reads until nothing more comes.
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // The field is given with its colon. For "VmRSS:" and the line "VmRSS:    5120 kB" the
        // prefix is cut off, the rest trimmed to "5120 kB", and the part before the space gives
        // 5120.
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
// Makes VmHWM start again from the current use; false where it cannot.
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

class TestAppUpdater : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void report_data();
    void report();
    void failure_data();
    void failure();
    void overCap_data();
    void overCap();
    void invalidAddress();
    void refusedAddress_data();
    void refusedAddress();
    void twoQuickChecksGiveOneDownload();
    void checkWritesLastCheck();
    void autoCheck_data();
    void autoCheck();
    void autoOffStillChecksOnRequest();

private:
    // Child of the test object, replaced in init(), so the request list and the byte count start
    // at zero in each row.
    FeedServer *m_server = nullptr;
};

// A default-constructed QSettings picks its storage by these two names. They have to be set before
// the first QSettings is used, because init() clears that storage completely.
void TestAppUpdater::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("YRHidDFU"));
}

// The version is set again here because report() changes it, and the settings are cleared because
// a check leaves Updates/LastCheck behind, which would affect a later autoCheck() row.
void TestAppUpdater::init()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("0.3.0"));
    QSettings().clear();
    // On the first call this deletes a null pointer, which does nothing. An address taken from the
    // old server is of no use afterwards.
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

    // Each note is preceded by a line break, and the notes of a later element go in front of those
    // collected so far: 0.3.1 gives "\na\nb", then 0.4.0 puts "\nc" before it, which makes
    // "\nc\na\nb".
    QTest::newRow("two newer releases") << "0.3.0" << 200 << twoReleases << true << "0.4.0"
                                        << "\nc\na\nb"
                                        << "U2";
    QTest::newRow("running the newest") << "0.4.0" << 200 << twoReleases << false << ""
                                        << ""
                                        << "";
    // Here 0.4.0 comes first and 0.3.1 is put in front of it, so the changelog follows the feed
    // order and reads "\na\nb\nc".
    QTest::newRow("newest listed first") << "0.3.0" << 200 << twoReleasesReversed << true << "0.4.0"
                                         << "\na\nb\nc"
                                         << "U2";
    QTest::newRow("only one newer") << "0.3.1" << 200 << twoReleases << true << "0.4.0"
                                    << "\nc"
                                    << "U2";
    // The comparison is strict: a release equal to the running version contributes neither its
    // note nor its url.
    QTest::newRow("equal version adds nothing")
        << "0.3.0" << 200
        << QByteArray(R"([{"version": "0.3.0", "changelog": ["x"], "url86": "U0"}])") << false << ""
        << ""
        << "";
    // A missing or empty version drops that element alone and does not fail the feed. Of the
    // three, just the last one gives a note and a url.
    QTest::newRow("elements without version")
        << "0.3.0" << 200 << QByteArray(R"([{"changelog": ["x"], "url86": "Ux"},
                              {"version": "", "changelog": ["y"], "url86": "Uy"},
                              {"version": "0.5.0", "changelog": ["z"], "url86": "U5"}])")
        << true << "0.5.0"
        << "\nz"
        << "U5";
    // An empty list is a valid answer saying there is nothing to update; an empty body is a
    // failure, see failure_data().
    QTest::newRow("empty array") << "0.3.0" << 200 << QByteArray("[]") << false << ""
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
    // Switched off before the updater is built, so that the automatic check cannot add a second
    // request to the one made by checkForUpdates().
    QSettings().setValue(QStringLiteral("Updates/Auto"), false);
    FeedServer::Answer answer;
    answer.status = status;
    answer.reason = status == 200 ? "OK" : "Failed";
    answer.body = body;
    m_server->serve("/feed.json", answer);

    AppUpdater updater(m_server->url(QStringLiteral("/feed.json")), nullptr);
    CheckSpies spies(&updater);
    updater.checkForUpdates();
    QVERIFY(spies.wait());
    QCOMPARE(spies.failed.count(), 0);
    const QList<QVariant> args = spies.answered.takeFirst();
    QCOMPARE(args.at(0).toBool(), canUpdate);
    QCOMPARE(args.at(1).toString(), version);
    QCOMPARE(args.at(2).toString(), changelog);
    QCOMPARE(args.at(3).toString(), url);
    // Comparing the whole list checks the path and also that there was exactly one request.
    QCOMPARE(m_server->requestedPaths(), QList<QByteArray> { "/feed.json" });
}

void TestAppUpdater::failure_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");

    // An error answer's body is never read, even when it is a valid feed.
    QTest::newRow("404 with a feed body")
        << "/feed.json" << 404 << twoReleases << "the update server answered 404 Failed";
    QTest::newRow("500") << "/feed.json" << 500 << twoReleases
                         << "the update server answered 500 Failed";
    QTest::newRow("body no JSON") << "/feed.json" << 200 << QByteArray("<html>0.4.0</html>")
                                  << "the update information is not valid JSON";
    QTest::newRow("empty body") << "/feed.json" << 200 << QByteArray()
                                << "the update information is not valid JSON";
    // Valid JSON with a newer version in it, but an object at the top level. It is refused for its
    // shape and not treated as a list of one release.
    QTest::newRow("top level no array")
        << "/feed.json" << 200 << QByteArray(R"({"version": "0.4.0", "url86": "U2"})")
        << "the update information is not a list of releases";
    // The 0 and the empty body play no part in this row: failure() registers them for /feed.json,
    // while the request goes to /missing.json.
    QTest::newRow("no such feed") << "/missing.json" << 0 << QByteArray()
                                  << "the update server answered 404 Not Found";
    // A redirection is reported as the answer it is, never followed.
    QTest::newRow("redirect") << "/old.json" << 0 << QByteArray()
                              << "the update server answered 302 Found";
}

void TestAppUpdater::failure()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);

    QSettings().setValue(QStringLiteral("Updates/Auto"), false);
    FeedServer::Answer answer;
    answer.status = status;
    answer.reason = status == 200 ? "OK" : "Failed";
    answer.body = body;
    m_server->serve("/feed.json", answer);
    // The redirect carries a valid feed as its body and points to the path served above. If it
    // were followed, the request list would hold /old.json and then /feed.json, and the last
    // comparison would fail.
    FeedServer::Answer moved;
    moved.status = 302;
    moved.reason = "Found";
    moved.body = twoReleases;
    moved.headers.append(
        qMakePair(QByteArray("Location"), m_server->url(QStringLiteral("/feed.json")).toLatin1()));
    m_server->serve("/old.json", moved);

    AppUpdater updater(m_server->url(path), nullptr);
    CheckSpies spies(&updater);
    updater.checkForUpdates();
    QVERIFY(spies.wait());
    QCOMPARE(spies.answered.count(), 0);
    // Only the beginning is compared, so the reason may carry more detail after the expected text.
    QVERIFY2(spies.reason().startsWith(reason), qPrintable(spies.reason()));
    QCOMPARE(m_server->requestedPaths(), QList<QByteArray> { path.toLatin1() });
}

void TestAppUpdater::overCap_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<qint64>("announced"); // -1: the body's size
    QTest::addColumn<bool>("accepted");

    const int cap = int(AppUpdater::MaxFeedBytes);
    // An empty release list of exactly size bytes.
    const auto list = [](int size) {
        // Spaces are legal white space in JSON, so a size of 5 gives "[   ]", which parses as an
        // empty list. The size must be at least 2 to hold both brackets.
        QByteArray doc(size, ' ');
        doc[0] = '[';
        doc[size - 1] = ']';
        return doc;
    };
    // Without a length the cap is found by counting.
    QTest::newRow("endless body") << QByteArray("[") << true << qint64(-1) << false;
    // One byte is sent and the connection then stays open, so a quick failure has to come from the
    // announced length and not from counting. 2 GiB is 2147483648, one more than a 32-bit int
    // holds, hence the qint64 factor at the front.
    QTest::newRow("2 GiB announced, never sent")
        << QByteArray("[") << false << qint64(2) * 1024 * 1024 * 1024 << false;
    QTest::newRow("one byte over") << list(cap + 1) << false << qint64(-1) << false;
    // The cap itself is still allowed. The padded list is parsed as an empty one, so the check
    // ends with an answer that offers no update.
    QTest::newRow("at the cap") << list(cap) << false << qint64(-1) << true;
}

void TestAppUpdater::overCap()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, endless);
    QFETCH(qint64, announced);
    QFETCH(bool, accepted);

    QSettings().setValue(QStringLiteral("Updates/Auto"), false);
    FeedServer::Answer answer;
    answer.body = body;
    answer.endless = endless;
    answer.announcedLength = announced;
    m_server->serve("/feed.json", answer);
    AppUpdater updater(m_server->url(QStringLiteral("/feed.json")), nullptr);
    CheckSpies spies(&updater);

    // Without the reset VmHWM would still hold the peak of an earlier row, and its distance from
    // the current use would say nothing about this download.
    const bool peakKnown = resetPeak();
    const qint64 before = statusKiB("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    updater.checkForUpdates();
    QVERIFY(spies.wait());
    const qint64 elapsed = clock.elapsed();
    const qint64 peak = statusKiB("VmHWM:");

    // The limits on time, traffic and memory below apply to downloads that are cut off, so the
    // accepted row ends here.
    if (accepted) {
        QCOMPARE(spies.failed.count(), 0);
        QCOMPARE(spies.answered.first().at(0).toBool(), false);
        return;
    }
    QCOMPARE(spies.answered.count(), 0);
    QCOMPARE(spies.reason(), QStringLiteral("the update information is larger than 1 MiB"));
    // Cut off at once, not at the time-out, and without holding much: what
    // the server managed to send is the cap and what the sockets buffer.
    QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
    QVERIFY2(m_server->bytesSent() < 32 * 1024 * 1024,
             qPrintable(QString::number(m_server->bytesSent())));
    // The figures are in KiB, so the limit is 64 MiB. Server and client share this process and
    // both count towards it. Where a figure could not be read or the peak not reset, this
    // comparison is left out.
    if (peakKnown && before > 0 && peak > 0)
        QVERIFY2(peak - before < 64 * 1024,
                 qPrintable(QStringLiteral("%1 KiB more at the peak").arg(peak - before)));
}

void TestAppUpdater::invalidAddress()
{
    QString error;
    QVERIFY(downloadJSon(QString(), &error).isNull());
    QCOMPARE(error, QStringLiteral("the update address is not valid"));
    error.clear();
    // The bracket of the IPv6 host is never closed, so QUrl cannot parse the address. The error is
    // cleared before each call so that the text of the previous one cannot satisfy the comparison.
    QVERIFY(downloadJSon(QStringLiteral("http://[::1"), &error).isNull());
    QCOMPARE(error, QStringLiteral("the update address is not valid"));
    // Nobody listens on this port any more.
    FeedServer closed;
    QVERIFY(closed.start());
    // Taken before close(), since a closed QTcpServer has no port to report any more.
    const QString address = closed.url(QStringLiteral("/feed.json"));
    closed.close();
    error.clear();
    QVERIFY(downloadJSon(address, &error).isNull());
    QCOMPARE(error, QStringLiteral("Connection refused"));

    QSettings().setValue(QStringLiteral("Updates/Auto"), false);
    // The same two kinds of bad address through the whole updater: the check must end with
    // checkFailed and a reason, not in silence.
    for (const QString &url : { QStringLiteral("http://[::1"), address }) {
        AppUpdater updater(url, nullptr);
        CheckSpies spies(&updater);
        updater.checkForUpdates();
        QVERIFY(spies.wait());
        QCOMPARE(spies.answered.count(), 0);
        QVERIFY(!spies.reason().isEmpty());
    }
}

void TestAppUpdater::refusedAddress_data()
{
    // %1 is the port of a server that must never be contacted.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("reason");

    QTest::newRow("ftp to the server") << "ftp://127.0.0.1:%1/feed.json"
                                       << "the scheme \"ftp\" is not allowed";
    QTest::newRow("http elsewhere") << "http://192.0.2.7:%1/feed.json"
                                    << "http is allowed only to this computer";
    QTest::newRow("file") << "file:///etc/hostname"
                          << "the scheme \"file\" is not allowed";
    QTest::newRow("data") << "data:application/json,%5B%7B%22version%22:%229.9.9%22%7D%5D"
                          << "the scheme \"data\" is not allowed";
    QTest::newRow("unparsable") << "http://[::1:%1/feed.json"
                                << "\"http://[::1";
}

void TestAppUpdater::refusedAddress()
{
    QFETCH(QString, stored);
    QFETCH(QString, reason);

    // The stored address leads to a server of its own with a newer release;
    // the built-in one (m_server) offers none.
    FeedServer refused;
    QVERIFY(refused.start());
    refused.serveJson("/feed.json", twoReleases);
    m_server->serveJson("/builtin.json", "[]");
    QSettings().setValue(QStringLiteral("Updates/Auto"), false);

    const QString address
        = stored.contains(QLatin1String("%1")) ? stored.arg(refused.serverPort()) : stored;
    AppUpdater updater(address, nullptr, m_server->url(QStringLiteral("/builtin.json")));
    CheckSpies spies(&updater);
    updater.checkForUpdates();
    QVERIFY(spies.wait());
    QCOMPARE(refused.connections(), 0);
    QCOMPARE(spies.failed.count(), 0);
    QCOMPARE(spies.answered.first().at(0).toBool(), false);
    QCOMPARE(m_server->requestedPaths(), QList<QByteArray> { "/builtin.json" });
    QVERIFY2(updater.addressRefusal().startsWith(reason), qPrintable(updater.addressRefusal()));
}

void TestAppUpdater::twoQuickChecksGiveOneDownload()
{
    QSettings().setValue(QStringLiteral("Updates/Auto"), false);
    m_server->serveJson("/feed.json", twoReleases);
    AppUpdater updater(m_server->url(QStringLiteral("/feed.json")), nullptr);
    QSignalSpy spy(&updater, &AppUpdater::updateInfoAvailable);

    // Both calls run without a return to the event loop. The server shares this thread and cannot
    // answer in between, so the second call surely meets an unfinished download.
    updater.checkForUpdates();
    updater.checkForUpdates();
    QVERIFY(spy.wait(15000));

    // A later check runs again; by the time its report is in, a download
    // wrongly started by the second quick call would have reported too.
    updater.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 15000);
    // One request for the quick pair and one for the later check; 3 would mean that the pair had
    // started two downloads.
    QCOMPARE(m_server->requests(), 2);
    QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("0.4.0"));
    QCOMPARE(spy.at(1).at(1).toString(), QStringLiteral("0.4.0"));
}

void TestAppUpdater::checkWritesLastCheck()
{
    QSettings().setValue(QStringLiteral("Updates/Auto"), false);
    // The stored time has whole seconds. A check at 12:00:05.700 is stored as 12:00:05, which is
    // before its real start; with one second taken off, the bound is 12:00:04.700 and the
    // comparison holds.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    AppUpdater updater(m_server->url(QStringLiteral("/missing.json")), nullptr);
    CheckSpies spies(&updater);
    updater.checkForUpdates();
    QVERIFY(spies.wait());
    // A failed check counts as a check all the same.
    QCOMPARE(spies.failed.count(), 1);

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
    const QVariant on(true);
    QTest::newRow("never checked") << on << absent << qint64(0) << false << true;
    QTest::newRow("recent check") << on << absent << qint64(-3600) << true << false;
    QTest::newRow("default interval passed") << on << absent << qint64(-8 * 86400) << true << true;
    // This row and the next enclose the limit of 86400 s: 23 h are 82800 s and not yet due, 25 h
    // are 90000 s and due.
    QTest::newRow("interval 0 is one day, 23 h ago")
        << on << QVariant(0) << qint64(-23 * 3600) << true << false;
    QTest::newRow("interval 0 is one day, 25 h ago")
        << on << QVariant(0) << qint64(-25 * 3600) << true << true;
    // A time ahead of the clock counts as due; otherwise a clock that was once set wrong could
    // hold back checks until that time came.
    QTest::newRow("last check in the future") << on << absent << qint64(3600) << true << true;
    QTest::newRow("auto off, never checked")
        << QVariant(false) << absent << qint64(0) << false << false;
    // Not asked yet: nothing goes out by itself, however due a check is.
    QTest::newRow("not answered, never checked") << absent << absent << qint64(0) << false << false;
    QTest::newRow("not answered, interval passed")
        << absent << absent << qint64(-8 * 86400) << true << false;
}

void TestAppUpdater::autoCheck()
{
    QFETCH(QVariant, autoCheck);
    QFETCH(QVariant, interval);
    QFETCH(qint64, lastOffsetSecs);
    QFETCH(bool, hasLast);
    QFETCH(bool, checks);

    {
        // The block ends the life of this object before the updater is built, so the values are
        // stored by the time the automatic check is decided.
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
    // checkForUpdates() is not called in this test, so a request can come from the automatic check
    // alone.
    AppUpdater updater(m_server->url(QStringLiteral("/feed.json")), nullptr);
    QSignalSpy spy(&updater, &AppUpdater::updateInfoAvailable);

    if (checks) {
        QVERIFY(spy.wait(15000));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(m_server->requests(), 1);
    } else {
        QVERIFY(!spy.wait(autoCheckWindowMs));
        // The spy does not see checkFailed, so the request count is what rules out an automatic
        // check that went out and failed.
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

// Creates a QCoreApplication, which gives the event loop that sockets and timers need without
// requiring a display.
QTEST_GUILESS_MAIN(TestAppUpdater)
#include "tst_appupdater.moc"
