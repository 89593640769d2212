// The updater's pure pieces, table-driven: feed evaluation, the automatic
// check's interval rule, the feed address rule and the reading of the update
// tool's output.
#include "updater/selfupdateoutput.h"
#include "updater/updateaddress.h"
#include "updater/updatefeed.h"
#include "updater/updateschedule.h"

#include <QtTest>

class TestUpdaterLogic : public QObject
{
    Q_OBJECT
private slots:
    void feed_data();
    void feed();
    void schedule_data();
    void schedule();
    void address_data();
    void address();
    void progress_data();
    void progress();
    void error_data();
    void error();
    void text();
};

void TestUpdaterLogic::feed_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("canUpdate");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("changelog");
    QTest::addColumn<QString>("url");

    // The feed order is neither ascending nor descending, so neither the first nor the last entry
    // can pass for the newest. The expected changelog is in reverse feed order, with each entry's
    // own lines kept in order and a newline before each line: 0.4.0 gives c and d, then 0.5.0
    // gives e, then 0.3.1 gives a.
    const QByteArray three = R"([
      {"version": "0.3.1", "changelog": ["a"], "url86": "U1"},
      {"version": "0.5.0", "changelog": ["e"], "url86": "U5"},
      {"version": "0.4.0", "changelog": ["c", "d"], "url86": "U4"}])";
    QTest::newRow("newest in the middle") << "0.3.0" << three << true << "0.5.0"
                                          << "\nc\nd\ne\na"
                                          << "U5";
    // The result carries the text "0.4" from the feed and is not filled up to three segments.
    QTest::newRow("version kept as written")
        << "0.3.0" << QByteArray(R"([{"version": "0.4", "url86": "U"}])") << true << "0.4"
        << ""
        << "U";
    QTest::newRow("extra zero segment counts as newer")
        << "0.3.0" << QByteArray(R"([{"version": "0.3.0.0", "url86": "U"}])") << true << "0.3.0.0"
        << ""
        << "U";
    QTest::newRow("text version is not newer")
        << "0.3.0" << QByteArray(R"([{"version": "latest", "url86": "U"}])") << false << ""
        << ""
        << "";
    QTest::newRow("version of the wrong type")
        << "0.3.0" << QByteArray(R"([{"version": 1.5, "url86": "U"}])") << false << ""
        << ""
        << "";
    // The bare string "0.9.0" would be the highest version here, but only an object can be an
    // entry, so 0.4.0 is found. Its missing url86 gives an empty url and does not stop the update.
    QTest::newRow("elements that are no objects")
        << "0.3.0" << QByteArray(R"([1, "0.9.0", null, [], {"version": "0.4.0"}])") << true
        << "0.4.0"
        << ""
        << "";
    // A wrongly typed changelog or url86 counts as empty, while the entry itself still counts as
    // an update.
    QTest::newRow("changelog of the wrong type")
        << "0.3.0" << QByteArray(R"([{"version": "0.4.0", "changelog": "c", "url86": 7}])") << true
        << "0.4.0"
        << ""
        << "";
    // With equal versions the url stays that of the first entry, so a later one must be strictly
    // newer to replace it. Both changelogs are still collected, the later entry's first.
    QTest::newRow("equal newest: first one wins")
        << "0.3.0" << QByteArray(R"([{"version": "0.4.0", "changelog": ["x"], "url86": "A"},
                             {"version": "0.4.0", "changelog": ["y"], "url86": "B"}])")
        << true << "0.4.0"
        << "\ny\nx"
        << "A";
    QTest::newRow("null document") << "0.3.0" << QByteArray() << false << ""
                                   << ""
                                   << "";
    // The version is newer than the running one, but the top level has to be an array.
    QTest::newRow("object") << "0.3.0" << QByteArray(R"({"version": "0.4.0"})") << false << ""
                            << ""
                            << "";
}

void TestUpdaterLogic::feed()
{
    QFETCH(QString, running);
    QFETCH(QByteArray, json);
    QFETCH(bool, canUpdate);
    QFETCH(QString, version);
    QFETCH(QString, changelog);
    QFETCH(QString, url);

    const UpdateInfo info
        = evaluateFeed(QJsonDocument::fromJson(json), QVersionNumber::fromString(running));
    QCOMPARE(info.canUpdate, canUpdate);
    QCOMPARE(info.version, version);
    QCOMPARE(info.changelog, changelog);
    QCOMPARE(info.url, url);
}

void TestUpdaterLogic::schedule_data()
{
    QTest::addColumn<bool>("autoCheck");
    QTest::addColumn<uint>("days");
    QTest::addColumn<qint64>("lastOffsetSecs"); // relative to now
    QTest::addColumn<bool>("hasLast");
    QTest::addColumn<bool>("due");

    const qint64 day = 86400;
    QTest::newRow("never checked") << true << 7u << qint64(0) << false << true;
    QTest::newRow("auto off") << false << 7u << qint64(0) << false << false;
    QTest::newRow("auto off, long ago") << false << 7u << -100 * day << true << false;
    // Exactly seven days is not yet due. The next row adds one second and is, so the comparison is
    // strictly greater.
    QTest::newRow("within interval") << true << 7u << -7 * day << true << false;
    QTest::newRow("interval passed") << true << 7u << -7 * day - 1 << true << true;
    QTest::newRow("0 days is one day, not yet") << true << 0u << -day << true << false;
    QTest::newRow("0 days is one day, passed") << true << 0u << -day - 1 << true << true;
    QTest::newRow("1 day, passed") << true << 1u << -day - 1 << true << true;
    // A last check that lies ahead of now, as after the clock was set back, counts as due.
    // Otherwise no check would run until that time had passed.
    QTest::newRow("last check in the future") << true << 7u << qint64(3600) << true << true;
    QTest::newRow("just now") << true << 7u << qint64(0) << true << false;
    // 49710 days are 4294944000 seconds, just under 2^32 = 4294967296, so the check is due. If the
    // elapsed time were cut to 32 bits it would become 0 and the row would fail.
    QTest::newRow("2^32 seconds ago") << true << 49710u << -(Q_INT64_C(1) << 32) << true << true;
    // 49711 days do not fit in 32 bits of seconds; the product wraps below a
    // day and is raised to one day.
    QTest::newRow("wrapping interval") << true << 49711u << -2 * day << true << true;
}

void TestUpdaterLogic::schedule()
{
    QFETCH(bool, autoCheck);
    QFETCH(uint, days);
    QFETCH(qint64, lastOffsetSecs);
    QFETCH(bool, hasLast);
    QFETCH(bool, due);

    // A fixed time keeps the rows independent of the clock of the machine. Without a last check,
    // an invalid QDateTime is passed.
    const QDateTime now(QDate(2024, 3, 1), QTime(12, 0, 0));
    const QDateTime last = hasLast ? now.addSecs(lastOffsetSecs) : QDateTime();
    QCOMPARE(autoCheckDue(autoCheck, days, last, now), due);
}

void TestUpdaterLogic::address_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("reason"); // the start of the reason when refused

    const QString scheme = QStringLiteral("the scheme");
    const QString httpElsewhere = QStringLiteral("http is allowed only to this computer");
    const QString invalid = QStringLiteral("\"");

    QTest::newRow("https") << "https://updates.example.com/lin/appcast.json" << true << "";
    QTest::newRow("https upper case, port")
        << "HTTPS://Updates.Example.com:8443/a.json" << true << "";
    QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:8080/feed.json" << true << "";
    QTest::newRow("http 127.255.0.9") << "http://127.255.0.9/feed.json" << true << "";
    QTest::newRow("http ::1") << "http://[::1]:8080/feed.json" << true << "";
    QTest::newRow("http localhost") << "http://localhost:8080/feed.json" << true << "";
    QTest::newRow("http LocalHost") << "http://LocalHost/feed.json" << true << "";
    QTest::newRow("http, user at loopback") << "http://example.com@127.0.0.1/f.json" << true << "";

    QTest::newRow("http to a host")
        << "http://updates.example.com/f.json" << false << httpElsewhere;
    QTest::newRow("http to an address") << "http://192.0.2.7/f.json" << false << httpElsewhere;
    QTest::newRow("http to 128.0.0.1") << "http://128.0.0.1/f.json" << false << httpElsewhere;
    QTest::newRow("http to ::2") << "http://[::2]/f.json" << false << httpElsewhere;
    QTest::newRow("http, loopback as user")
        << "http://127.0.0.1@example.com/f.json" << false << httpElsewhere;
    QTest::newRow("http, name starting localhost")
        << "http://localhost.example.com/f.json" << false << httpElsewhere;
    QTest::newRow("http, name starting 127")
        << "http://127.0.0.1.example.com/f.json" << false << httpElsewhere;
    QTest::newRow("ftp") << "ftp://127.0.0.1/feed.json" << false << scheme;
    QTest::newRow("file") << "file:///etc/passwd" << false << scheme;
    QTest::newRow("data") << "data:application/json,[]" << false << scheme;
    QTest::newRow("qrc") << "qrc:/feed.json" << false << scheme;
    QTest::newRow("https without a server") << "https:///feed.json" << false << invalid;
    QTest::newRow("empty") << "" << false << invalid;
    QTest::newRow("blank") << "   " << false << invalid;
    QTest::newRow("no scheme") << "updates.example.com/feed.json" << false << invalid;
    QTest::newRow("unclosed bracket") << "https://[::1/feed.json" << false << invalid;
    QTest::newRow("space in the host") << "https://upd ates.example.com/" << false << invalid;
}

void TestUpdaterLogic::address()
{
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    QFETCH(QString, reason);

    QString got = QStringLiteral("untouched");
    QCOMPARE(updateAddressAllowed(address, &got), allowed);
    if (allowed)
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.startsWith(reason), qPrintable(got));
    QCOMPARE(updateAddressAllowed(address), allowed);
}

void TestUpdaterLogic::progress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("percent");

    // The fraction is cut off, not rounded: 42.7 gives 42, and 55.9 two rows below gives 55.
    QTest::newRow("fraction") << "#-----  42.7%" << 42;
    QTest::newRow("integer, no space") << "#--100%" << 100;
    QTest::newRow("two figures: last") << "#--- 10.0%\r#------ 55.9%\r" << 55;
    QTest::newRow("surrounded") << "Downloading\n[#-------- 7%]\nmore" << 7;
    // -1 stands for no progress figure. A figure needs both the dash before it and the percent
    // sign after it, as this row and the next show.
    QTest::newRow("no dash") << "# 42%" << -1;
    QTest::newRow("no percent") << "#----- 42" << -1;
    QTest::newRow("nothing") << "Checking for updates..." << -1;
    // The number does not fit in an int, yet the result is held at 100 like any other figure above
    // it.
    QTest::newRow("huge figure") << "#- 99999999999999999999999999%" << 100;
    QTest::newRow("over 100") << "#- 250%" << 100;
    QTest::newRow("zero") << "#---- 0.0%" << 0;
}

void TestUpdaterLogic::progress()
{
    QFETCH(QString, text);
    QFETCH(int, percent);
    QCOMPARE(selfUpdateProgress(text), percent);
}

void TestUpdaterLogic::error_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("error");

    QTest::newRow("line") << "#--- 3%\nERROR: no space left\nbye\n" << true << "no space left";
    QTest::newRow("at the end") << "ERROR: no space left" << true << "no space left";
    QTest::newRow("first of two") << "ERROR: one\nERROR: two\n" << true << "one";
    // An error line without a message is still an error, so the return value and not the text
    // tells whether one was found.
    QTest::newRow("empty text") << "ERROR: \n" << true << "";
    QTest::newRow("case matters") << "error: no space left\n" << false << "";
    QTest::newRow("needs the space") << "ERROR:no space left\n" << false << "";
    QTest::newRow("none") << "#----- 42.7%" << false << "";
}

void TestUpdaterLogic::error()
{
    QFETCH(QString, text);
    QFETCH(bool, found);
    QFETCH(QString, error);

    // The marker shows whether the function wrote to its output: without an error line the
    // caller's string has to keep its old value.
    QString got = QStringLiteral("untouched");
    QCOMPARE(selfUpdateError(text, &got), found);
    QCOMPARE(got, found ? error : QStringLiteral("untouched"));
}

void TestUpdaterLogic::text()
{
    // The length is given because QByteArray would otherwise stop at the zero byte itself and the
    // function would never see "def".
    QCOMPARE(selfUpdateText(QByteArray("abc\0def", 7)), QStringLiteral("abc"));
    QCOMPARE(selfUpdateText(QByteArray("#-- 5%\n")), QStringLiteral("#-- 5%\n"));
    // A zero byte at the start leaves nothing. QString compares null and empty as equal, so this
    // does not tell which of the two comes back.
    QCOMPARE(selfUpdateText(QByteArray("\0abc", 4)), QString());
    QCOMPARE(selfUpdateText(QByteArray()), QString());
}

// No application object is created, so the tested functions must work without one and without an
// event loop.
QTEST_APPLESS_MAIN(TestUpdaterLogic)
#include "tst_updaterlogic.moc"
