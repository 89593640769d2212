// End to end: the flash records of runs without a window, among simulated
// bootloaders, read back through --history as a production line would. One
// station's data folder is shared by the runs of a test: a flash, a failed
// flash and a refused package each leave one record, with the board, the
// package's size and SHA-256 and the run's final line, newest first; a
// record that cannot be written never changes how the run ended; --no-records
// keeps none; a records server named with a password is refused before any
// device is touched.
#include "../support/testpackage.h"
#include "support/simrun.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {
constexpr quint32 BoardId = 0x42;
const QString HidA1
    = QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,timing.scale=0.05");
const QString HidA2
    = QStringLiteral("hid:product=WDG DFU,serial=A2,hardwareId=0x42,timing.scale=0.05");
const QString Uart5 = QStringLiteral(
    "serial:port=ttyUSB0,address=5,name=IO-8 DFU,hardwareId=0x42,timing.scale=0.05");

QString sha256Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}
} // namespace

class TestE2ERecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void flashesAreRecorded();
    void historyChooses_data();
    void historyChooses();
    void uartRecord();
    void recordNotWritten_data();
    void recordNotWritten();
    void noRecords();
    void unreadableHistory();
    void serverWithPassword();

private:
    // One run of the program with the station's data folder of this test.
    SimRunResult run(const QStringList &devices, const QStringList &args,
                     const QString &dataHome = QString());
    QList<QJsonObject> history(const QStringList &filters = QStringList(),
                               const QString &dataHome = QString());

    SimRun m_sim { QStringLiteral(YR_SIM_EXE), QStringLiteral(YR_APP_EXE) };
    std::unique_ptr<QTemporaryDir> m_station;
    // A station with three flashes (A1, A1, A2), for the filters.
    QTemporaryDir m_three;
    QByteArray m_image;
};

void TestE2ERecords::initTestCase()
{
    QString why;
    QVERIFY2(m_sim.ready(&why), qPrintable(why));
    m_sim.setHeadless(true);
    m_image = testpkg::image(3000, 5);
    QVERIFY(testpkg::write(m_sim.package(), testpkg::build(BoardId, "E2E firmware 2.0", m_image)));
    QVERIFY(testpkg::write(m_sim.package(QStringLiteral("other")),
                           testpkg::build(0x43, "Another board", m_image)));
    QVERIFY(m_three.isValid());
    const QStringList flash { "--type", "boot1", "--file", "@fw", "--accept" };
    for (const QString &board : { HidA1, HidA1, HidA2 })
        QCOMPARE(run({ board }, flash, m_three.path()).status, 0);
}

void TestE2ERecords::init()
{
    m_station.reset(new QTemporaryDir);
    QVERIFY(m_station->isValid());
}

SimRunResult TestE2ERecords::run(const QStringList &devices, const QStringList &args,
                                 const QString &dataHome)
{
    SimRunRequest request;
    request.devices = devices;
    request.args = args;
    request.env.insert(QStringLiteral("XDG_DATA_HOME"),
                       dataHome.isEmpty() ? m_station->path() : dataHome);
    return m_sim.run(request);
}

QList<QJsonObject> TestE2ERecords::history(const QStringList &filters, const QString &dataHome)
{
    // The simulator wants a device; --history touches none.
    const SimRunResult r
        = run({ HidA1 }, QStringList { "--history", "--json" } + filters, dataHome);
    [&] { QVERIFY2(!r.timedOut && r.status == 0, qPrintable(r.describe())); }();
    QString bad;
    QList<QJsonObject> records;
    for (const QJsonObject &e : SimRun::jsonLines(r.out, &bad)) {
        if (e.value(QStringLiteral("event")).toString() == QLatin1String("record"))
            records << e;
    }
    [&] { QVERIFY2(bad.isEmpty(), qPrintable(bad)); }();
    return records;
}

void TestE2ERecords::flashesAreRecorded()
{
    const QStringList flash { "--type", "boot1", "--file", "@fw", "--accept" };
    const SimRunResult ok = run({ HidA1 }, flash);
    QVERIFY2(ok.status == 0, qPrintable(ok.describe()));
    const SimRunResult failed = run({ HidA2 + QStringLiteral(",faults.blockErrorAt=3") }, flash);
    QVERIFY2(failed.status == 4, qPrintable(failed.describe()));
    const SimRunResult refused
        = run({ HidA1 }, { "--type", "boot1", "--file", "@other", "--accept" });
    QVERIFY2(refused.status == 3, qPrintable(refused.describe()));
    // Nothing went wrong with the records themselves.
    for (const SimRunResult *r : { &ok, &failed, &refused })
        QVERIFY2(!r->err.contains(QLatin1String("Flash records")), qPrintable(r->err));

    const QList<QJsonObject> records = history();
    QCOMPARE(records.size(), 3);
    // Newest first.
    const QJsonObject &rRefused = records.at(0);
    const QJsonObject &rFailed = records.at(1);
    const QJsonObject &rOk = records.at(2);

    auto str = [](const QJsonObject &o, const char *name) {
        return o.value(QLatin1String(name)).toString();
    };
    // Every column is there, numbers as numbers.
    for (const char *column :
         { "id",         "record_uuid",    "started_at",  "finished_at",  "station",
           "user_name",  "operation",      "transport",   "product",      "serial",
           "port",       "address",        "hardware_id", "package_path", "package_size",
           "image_size", "package_sha256", "mode",        "status",       "outcome",
           "message",    "tool_version" })
        QVERIFY2(rOk.contains(QLatin1String(column)), column);
    for (const char *number : { "id", "hardware_id", "package_size", "image_size", "status" })
        QVERIFY2(rOk.value(QLatin1String(number)).isDouble(), number);
    QVERIFY(rOk.value(QStringLiteral("address")).isNull());

    QCOMPARE(str(rOk, "operation"), QStringLiteral("flash"));
    QCOMPARE(str(rOk, "transport"), QStringLiteral("hid"));
    QCOMPARE(str(rOk, "product"), QStringLiteral("WDG DFU"));
    QCOMPARE(str(rOk, "serial"), QStringLiteral("A1"));
    QVERIFY2(str(rOk, "port").startsWith(QLatin1String("/dev/hidraw")),
             qPrintable(str(rOk, "port")));
    QCOMPARE(str(rOk, "mode"), QStringLiteral("standard"));
    QCOMPARE(rOk.value(QStringLiteral("status")).toInt(), 0);
    QCOMPARE(str(rOk, "outcome"), QStringLiteral("succeeded"));
    QCOMPARE(rOk.value(QStringLiteral("hardware_id")).toInt(), int(BoardId));
    QCOMPARE(rOk.value(QStringLiteral("image_size")).toInt(), m_image.size());
    QCOMPARE(str(rOk, "package_path"), m_sim.package());
    QCOMPARE(qint64(rOk.value(QStringLiteral("package_size")).toDouble()),
             QFileInfo(m_sim.package()).size());
    QCOMPARE(str(rOk, "package_sha256"), sha256Of(m_sim.package()));
    QVERIFY(!str(rOk, "station").isEmpty());
    QVERIFY(!str(rOk, "tool_version").isEmpty());
    // The record's message is the run's final line.
    QCOMPARE(str(rOk, "message"), ok.outLines().value(ok.outLines().size() - 1));
    const QDateTime started = QDateTime::fromString(str(rOk, "started_at"), Qt::ISODateWithMs);
    const QDateTime finished = QDateTime::fromString(str(rOk, "finished_at"), Qt::ISODateWithMs);
    QVERIFY(str(rOk, "finished_at").endsWith(QLatin1Char('Z')));
    QVERIFY(started.isValid() && finished.isValid() && started <= finished);

    QCOMPARE(str(rFailed, "serial"), QStringLiteral("A2"));
    QCOMPARE(rFailed.value(QStringLiteral("status")).toInt(), 4);
    QCOMPARE(str(rFailed, "outcome"), QStringLiteral("operation-failed"));
    // A failed run has no final line: the record keeps its error line.
    QVERIFY2(failed.errLines().contains(str(rFailed, "message")),
             qPrintable(str(rFailed, "message")));

    QCOMPARE(rRefused.value(QStringLiteral("status")).toInt(), 3);
    QCOMPARE(str(rRefused, "outcome"), QStringLiteral("package-refused"));
    QCOMPARE(str(rRefused, "package_sha256"), sha256Of(m_sim.package(QStringLiteral("other"))));
    QVERIFY2(refused.errLines().contains(str(rRefused, "message")), qPrintable(refused.err));

    // Three different records, told apart everywhere by their ids.
    QSet<QString> uuids;
    for (const QJsonObject &r : records)
        uuids.insert(str(r, "record_uuid"));
    QCOMPARE(uuids.size(), 3);

    // The text form: one line a record and the count.
    const SimRunResult text = run({ HidA1 }, { "--history" });
    QCOMPARE(text.status, 0);
    const QStringList lines = text.outLines();
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.at(0).contains(QLatin1String("package-refused")), qPrintable(text.out));
    QVERIFY2(lines.at(2).contains(QLatin1String("A1")), qPrintable(text.out));
    QVERIFY2(lines.last().startsWith(QLatin1String("3 records in ")), qPrintable(text.out));
}

void TestE2ERecords::historyChooses_data()
{
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QStringList>("serials");

    QTest::newRow("all") << QStringList() << QStringList { "A2", "A1", "A1" };
    QTest::newRow("--serial A1") << QStringList { "--serial", "A1" } << QStringList { "A1", "A1" };
    QTest::newRow("--serial none") << QStringList { "--serial", "Z9" } << QStringList();
    QTest::newRow("--limit 1") << QStringList { "--limit", "1" } << QStringList { "A2" };
    QTest::newRow("--product") << QStringList { "--product", "WDG DFU", "--limit", "2" }
                               << QStringList { "A2", "A1" };
    QTest::newRow("--since today")
        << QStringList { "--since", QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate) }
        << QStringList { "A2", "A1", "A1" };
    QTest::newRow("--since tomorrow")
        << QStringList { "--since",
                         QDateTime::currentDateTimeUtc().addDays(1).date().toString(Qt::ISODate) }
        << QStringList();
}

void TestE2ERecords::historyChooses()
{
    QFETCH(QStringList, filters);
    QFETCH(QStringList, serials);
    QStringList got;
    for (const QJsonObject &r : history(filters, m_three.path()))
        got << r.value(QStringLiteral("serial")).toString();
    QCOMPARE(got, serials);
}

void TestE2ERecords::uartRecord()
{
    const SimRunResult r = run({ Uart5 },
                               { "--type", "boot3", "--device", "ttyUSB0", "--address", "5",
                                 "--file", "@fw", "--accept", "--fast" });
    QVERIFY2(r.status == 0, qPrintable(r.describe()));
    const QList<QJsonObject> records = history();
    QCOMPARE(records.size(), 1);
    const QJsonObject &rec = records.first();
    QCOMPARE(rec.value(QStringLiteral("transport")).toString(), QStringLiteral("uart"));
    QCOMPARE(rec.value(QStringLiteral("address")).toInt(-1), 5);
    QCOMPARE(rec.value(QStringLiteral("port")).toString(), QStringLiteral("ttyUSB0"));
    QCOMPARE(rec.value(QStringLiteral("product")).toString(), QStringLiteral("IO-8 DFU"));
    QCOMPARE(rec.value(QStringLiteral("mode")).toString(), QStringLiteral("fast"));
}

void TestE2ERecords::recordNotWritten_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("status");
    QTest::newRow("text, flashed") << false << HidA1 << 0;
    QTest::newRow("json, flashed") << true << HidA1 << 0;
    QTest::newRow("text, failed") << false << HidA1 + QStringLiteral(",faults.blockErrorAt=3") << 4;
}

void TestE2ERecords::recordNotWritten()
{
    QFETCH(bool, json);
    QFETCH(QString, device);
    QFETCH(int, status);
    // The data folder lies below a regular file: no folder can be made there,
    // not even by root.
    const QString blocker = m_station->filePath(QStringLiteral("not-a-folder"));
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QStringList args { "--type", "boot1", "--file", "@fw", "--accept" };
    if (json)
        args << "--json";
    const SimRunResult r = run({ device }, args, blocker + QStringLiteral("/data"));
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    // The flash's own outcome stands.
    QVERIFY2(r.status == status, qPrintable(r.describe()));
    QCOMPARE(r.dump(QStringLiteral("usb0-A1")).launched(), status == 0);
    if (json) {
        QString bad;
        const QList<QJsonObject> events = SimRun::jsonLines(r.out, &bad);
        QVERIFY2(bad.isEmpty(), qPrintable(bad));
        bool said = false;
        for (const QJsonObject &e : events) {
            said = said
                || (e.value(QStringLiteral("event")).toString() == QLatin1String("message")
                    && e.value(QStringLiteral("level")).toString() == QLatin1String("error")
                    && e.value(QStringLiteral("title")).toString()
                        == QLatin1String("Flash records"));
        }
        QVERIFY2(said, qPrintable(r.out));
        QCOMPARE(events.last().value(QStringLiteral("status")).toInt(-1), status);
    } else {
        const QStringList said = r.errLines().filter(
            QStringLiteral("Flash records: The record of this operation could not be kept in "));
        QVERIFY2(said.size() == 1, qPrintable(r.err));
    }
}

void TestE2ERecords::noRecords()
{
    const SimRunResult r
        = run({ HidA1 }, { "--type", "boot1", "--file", "@fw", "--accept", "--no-records" });
    QVERIFY2(r.status == 0, qPrintable(r.describe()));
    QVERIFY(history().isEmpty());
    // Nor does a check that writes nothing.
    const SimRunResult check = run({ HidA1 }, { "--type", "boot1", "--file", "@fw", "--dry-run" });
    QVERIFY2(check.status == 0, qPrintable(check.describe()));
    QVERIFY(history().isEmpty());
    QVERIFY(!QFile::exists(m_station->filePath(QStringLiteral("Ferrund/YRHidDFU/records.sqlite"))));
}

void TestE2ERecords::unreadableHistory()
{
    // The file's place is taken by a folder.
    QVERIFY(QDir().mkpath(m_station->filePath(QStringLiteral("Ferrund/YRHidDFU/records.sqlite"))));
    const SimRunResult r = run({ HidA1 }, { "--history" });
    QVERIFY2(r.status == 2, qPrintable(r.describe()));
    QVERIFY2(r.errLines().filter(QStringLiteral("Flash records: ")).size() == 1, qPrintable(r.err));
}

void TestE2ERecords::serverWithPassword()
{
    const SimRunResult r = run({ HidA1 },
                               { "--type", "boot1", "--file", "@fw", "--accept", "--records-server",
                                 "postgresql://line:s3cret-pw@127.0.0.1:5/records" });
    QVERIFY2(r.status == 2, qPrintable(r.describe()));
    QVERIFY2(!r.err.contains(QLatin1String("s3cret-pw")), qPrintable(r.err));
    QVERIFY2(r.errLines().filter(QStringLiteral("Flash records: ")).size() == 1, qPrintable(r.err));
    // Refused before anything went out.
    QVERIFY(r.dump(QStringLiteral("usb0-A1")).messages().isEmpty());
}

QTEST_GUILESS_MAIN(TestE2ERecords)
#include "tst_e2e_records.moc"
