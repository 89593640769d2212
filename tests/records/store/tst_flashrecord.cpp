// One flash record as text: the column names, the times as the file and the
// command line's --since write them, the JSON history line, the line for
// people, and the station's own facts.
#include "records/flashrecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

#include "storetestutil.h"
#include "yrversion.h"

Q_DECLARE_METATYPE(FlashRecord)

class TestFlashRecord : public QObject
{
    Q_OBJECT

private slots:
    void columns();
    void timeText_data();
    void timeText();
    void parseTime_data();
    void parseTime();
    void toJsonFull();
    void toJsonNulls();
    void textLine_data();
    void textLine();
    void fillStation_data();
    void fillStation();
};

void TestFlashRecord::columns()
{
    const QStringList expected {
        "id",         "record_uuid",    "started_at",  "finished_at",  "station",
        "user_name",  "operation",      "transport",   "product",      "serial",
        "port",       "address",        "hardware_id", "package_path", "package_size",
        "image_size", "package_sha256", "mode",        "status",       "outcome",
        "message",    "tool_version",
    };
    QCOMPARE(FlashRecord::columns(), expected);
    QVERIFY(!FlashRecord::columns().contains(QStringLiteral("forwarded_at")));
}

void TestFlashRecord::timeText_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");

    QTest::newRow("utc with milliseconds")
        << QDateTime(QDate(2027, 1, 4), QTime(6, 1, 2, 345), Qt::UTC) << "2027-01-04T06:01:02.345Z";
    QTest::newRow("no milliseconds written as .000")
        << QDateTime(QDate(2027, 1, 4), QTime(6, 1, 2), Qt::UTC) << "2027-01-04T06:01:02.000Z";
    QTest::newRow("offset converted to utc")
        << QDateTime(QDate(2027, 1, 4), QTime(1, 30, 0, 7), Qt::OffsetFromUTC, 3 * 3600)
        << "2027-01-03T22:30:00.007Z";
    QTest::newRow("local time converted to utc")
        << QDateTime(QDate(2027, 7, 1), QTime(12, 0), Qt::UTC).toLocalTime()
        << "2027-07-01T12:00:00.000Z";
    QTest::newRow("midnight") << QDateTime(QDate(2030, 12, 31), QTime(0, 0), Qt::UTC)
                              << "2030-12-31T00:00:00.000Z";
    QTest::newRow("invalid is empty") << QDateTime() << QString();
}

void TestFlashRecord::timeText()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    QCOMPARE(FlashRecord::timeText(time), text);
    if (time.isValid())
        QCOMPARE(FlashRecord::parseTime(text), time);
}

void TestFlashRecord::parseTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("time"); // invalid: refused

    const QDateTime none;
    QTest::newRow("milliseconds") << "2027-01-04T06:01:02.345Z"
                                  << QDateTime(QDate(2027, 1, 4), QTime(6, 1, 2, 345), Qt::UTC);
    QTest::newRow("seconds") << "2027-01-04T06:01:02Z"
                             << QDateTime(QDate(2027, 1, 4), QTime(6, 1, 2), Qt::UTC);
    QTest::newRow("date is midnight utc")
        << "2027-01-04" << QDateTime(QDate(2027, 1, 4), QTime(0, 0), Qt::UTC);
    QTest::newRow("leap day") << "2028-02-29"
                              << QDateTime(QDate(2028, 2, 29), QTime(0, 0), Qt::UTC);
    QTest::newRow("no Z") << "2027-01-04T06:01:02.345" << none;
    QTest::newRow("lower-case z") << "2027-01-04T06:01:02z" << none;
    QTest::newRow("offset") << "2027-01-04T06:01:02+01:00" << none;
    QTest::newRow("space for T") << "2027-01-04 06:01:02Z" << none;
    QTest::newRow("minutes only") << "2027-01-04T06:01Z" << none;
    QTest::newRow("one millisecond digit") << "2027-01-04T06:01:02.3Z" << none;
    QTest::newRow("microseconds") << "2027-01-04T06:01:02.345678Z" << none;
    QTest::newRow("month 13") << "2027-13-01" << none;
    QTest::newRow("february 30") << "2027-02-30" << none;
    QTest::newRow("not a leap day") << "2027-02-29" << none;
    QTest::newRow("hour 24") << "2027-01-04T24:00:00Z" << none;
    QTest::newRow("second 60") << "2027-01-04T06:01:60Z" << none;
    QTest::newRow("short date") << "2027-1-4" << none;
    QTest::newRow("trailing text") << "2027-01-04x" << none;
    QTest::newRow("leading space") << " 2027-01-04" << none;
    QTest::newRow("other digits") << QString::fromUtf8("２０２７-01-04") << none;
    QTest::newRow("empty") << QString() << none;
    QTest::newRow("words") << "yesterday" << none;
}

void TestFlashRecord::parseTime()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, time);
    const QDateTime parsed = FlashRecord::parseTime(text);
    QCOMPARE(parsed.isValid(), time.isValid());
    if (time.isValid()) {
        QCOMPARE(parsed, time);
        QCOMPARE(parsed.timeSpec(), Qt::UTC);
    }
}

void TestFlashRecord::toJsonFull()
{
    FlashRecord r = storetest::fullRecord();
    r.id = 42;
    r.recordUuid = QStringLiteral("0b9e2c58-6e0e-4c35-9a43-3f7b0e4f5d11");
    r.forwardedAt = QDateTime::currentDateTimeUtc();
    const QJsonObject o = r.toJson();

    QStringList keys = FlashRecord::columns();
    keys << QStringLiteral("event");
    keys.sort();
    QCOMPARE(o.keys(), keys); // forwarded_at is the local file's own

    QCOMPARE(o.value("event").toString(), QStringLiteral("record"));
    QVERIFY(o.value("id").isDouble());
    QCOMPARE(o.value("id").toDouble(), 42.0);
    QCOMPARE(o.value("record_uuid").toString(), r.recordUuid);
    QCOMPARE(o.value("started_at").toString(), QStringLiteral("2027-01-04T06:00:58.120Z"));
    QCOMPARE(o.value("finished_at").toString(), QStringLiteral("2027-01-04T06:01:02.345Z"));
    QCOMPARE(o.value("station").toString(), r.station);
    QCOMPARE(o.value("user_name").toString(), r.userName);
    QCOMPARE(o.value("operation").toString(), r.operation);
    QCOMPARE(o.value("transport").toString(), r.transport);
    QCOMPARE(o.value("product").toString(), r.product);
    QCOMPARE(o.value("serial").toString(), r.serial);
    QCOMPARE(o.value("port").toString(), r.port);
    QCOMPARE(o.value("package_path").toString(), r.packagePath);
    QCOMPARE(o.value("package_sha256").toString(), r.packageSha256);
    QCOMPARE(o.value("mode").toString(), r.mode);
    QCOMPARE(o.value("outcome").toString(), r.outcome);
    QCOMPARE(o.value("message").toString(), r.message);
    QCOMPARE(o.value("tool_version").toString(), r.toolVersion);
    const QList<QPair<QString, qint64>> numbers {
        { "address", 17 },
        { "hardware_id", 0xFFFFFFFFLL },
        { "package_size", 123456 },
        { "image_size", 120000 },
        { "status", 4 },
    };
    for (const auto &n : numbers) {
        QVERIFY2(o.value(n.first).isDouble(), qPrintable(n.first));
        QCOMPARE(qint64(o.value(n.first).toDouble()), n.second);
    }
    // One line of JSON Lines, numbers without quotes.
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact);
    QVERIFY(!line.contains('\n'));
    QVERIFY(line.contains("\"hardware_id\":4294967295"));
}

void TestFlashRecord::toJsonNulls()
{
    FlashRecord r; // nothing known: every column but id and status is NULL
    r.recordUuid = QStringLiteral("u");
    const QJsonObject o = r.toJson();
    QCOMPARE(o.size(), FlashRecord::columns().size() + 1);
    for (const QString &column : FlashRecord::columns()) {
        if (column == QLatin1String("id") || column == QLatin1String("status")) {
            QVERIFY2(o.value(column).isDouble(), qPrintable(column));
            QCOMPARE(o.value(column).toInt(), 0);
        } else if (column == QLatin1String("record_uuid")) {
            QCOMPARE(o.value(column).toString(), QStringLiteral("u"));
        } else {
            QVERIFY2(o.value(column).isNull(), qPrintable(column));
        }
    }
    // A zero is a number, not a NULL.
    r.address = 0;
    r.packageSize = 0;
    QVERIFY(r.toJson().value("address").isDouble());
    QVERIFY(r.toJson().value("package_size").isDouble());
}

void TestFlashRecord::textLine_data()
{
    QTest::addColumn<FlashRecord>("record");
    QTest::addColumn<QString>("line");

    FlashRecord full = storetest::fullRecord();
    full.outcome = QStringLiteral("succeeded");
    full.message = QStringLiteral("Flashed and started");
    QTest::newRow("full") << full
                          << "2027-01-04T06:01:02.345Z  WDG0001  WDG DFU  flash  succeeded  "
                             "fw.dfu  Flashed and started";

    FlashRecord noSerial = full;
    noSerial.serial.clear();
    QTest::newRow("no serial") << noSerial
                               << "2027-01-04T06:01:02.345Z  -  WDG DFU  flash  succeeded  "
                                  "fw.dfu  Flashed and started";

    FlashRecord erase = full;
    erase.operation = QStringLiteral("storage-erase");
    erase.packagePath.clear();
    erase.message = QStringLiteral("Storage erased\nand rebooted ");
    QTest::newRow("erase, message on two lines")
        << erase
        << "2027-01-04T06:01:02.345Z  WDG0001  WDG DFU  storage-erase  succeeded  -  "
           "Storage erased and rebooted";

    FlashRecord noMessage = full;
    noMessage.message.clear();
    QTest::newRow("no message") << noMessage
                                << "2027-01-04T06:01:02.345Z  WDG0001  WDG DFU  flash  "
                                   "succeeded  fw.dfu";

    QTest::newRow("nothing known") << FlashRecord() << "-  -  -  -  -  -";
}

void TestFlashRecord::textLine()
{
    QFETCH(FlashRecord, record);
    QFETCH(QString, line);
    QCOMPARE(record.textLine(), line);
}

void TestFlashRecord::fillStation_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("logname");
    QTest::addColumn<QString>("expected"); // empty: the password database's name

    QTest::newRow("USER") << QByteArray("alice") << QByteArray("bob") << "alice";
    QTest::newRow("LOGNAME") << QByteArray() << QByteArray("bob") << "bob";
    QTest::newRow("password database") << QByteArray() << QByteArray() << QString();
}

void TestFlashRecord::fillStation()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, logname);
    QFETCH(QString, expected);
    const QByteArray oldUser = qgetenv("USER");
    const QByteArray oldLogname = qgetenv("LOGNAME");
    const bool hadUser = qEnvironmentVariableIsSet("USER");
    const bool hadLogname = qEnvironmentVariableIsSet("LOGNAME");
    const auto set = [](const char *name, const QByteArray &value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    set("USER", user);
    set("LOGNAME", logname);
    if (expected.isEmpty()) {
        const passwd *entry = getpwuid(geteuid());
        QVERIFY(entry);
        expected = QString::fromLocal8Bit(entry->pw_name);
    }

    FlashRecord r;
    r.fillStation();

    if (hadUser)
        qputenv("USER", oldUser);
    else
        qunsetenv("USER");
    if (hadLogname)
        qputenv("LOGNAME", oldLogname);
    else
        qunsetenv("LOGNAME");

    QCOMPARE(r.userName, expected);
    QCOMPARE(r.station, QSysInfo::machineHostName());
    QVERIFY(!r.station.isEmpty());
    QCOMPARE(r.toolVersion, QStringLiteral(YR_VERSION_STRING));
    QVERIFY(!r.toolVersion.isEmpty());
}

QTEST_GUILESS_MAIN(TestFlashRecord)
#include "tst_flashrecord.moc"
