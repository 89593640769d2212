// End to end: runs without a window, as on a machine without a display
// (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM all unset), of the built
// application among simulated bootloaders: a flash over HID reports, USB bulk
// and RS485 with its progress and final line and nothing at all on standard
// error; --json read line by line with a JSON parser, for a success and a
// failure; --serial choosing the second of two identical boards, and naming
// one that is not there; --dry-run of a fitting package, of one for another
// board and of one too big, none of which sends a command or data; and
// --timeout ending a slow flash.
#include "../dfu/dfupackage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
constexpr quint32 BoardId = 0x42;
const QString Sim = QStringLiteral(YR_SIM_EXE);
const QString App = QStringLiteral(YR_APP_EXE);

const QString HidA1
    = QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,timing.scale=0.05");
const QString HidA2
    = QStringLiteral("hid:product=WDG DFU,serial=A2,hardwareId=0x42,timing.scale=0.05");
const QString BulkB7
    = QStringLiteral("bulk:product=UPY DFU,serial=B7,hardwareId=0x42,timing.scale=0.05");
const QString Uart5 = QStringLiteral(
    "serial:port=ttyUSB0,address=5,name=IO-8 DFU,hardwareId=0x42,timing.scale=0.05");

struct Run
{
    int status = -1;
    bool timedOut = false;
    QString out;
    QString err;
};

struct Dump
{
    QString log;
    QByteArray memory;
    bool exists = false;
    // The messages the device received, without the summary line.
    QStringList messages() const
    {
        QStringList kept;
        for (const QString &line : log.split(QLatin1Char('\n')))
            if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
                kept << line;
        return kept;
    }
    bool launched() const { return log.contains(QLatin1String("launched=yes")); }
};

QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

class TestE2EHeadless : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void flash_data();
    void flash();
    void json_data();
    void json();
    void serialPicksSecondBoard();
    void unknownSerial();
    void dryRun_data();
    void dryRun();
    void timeoutEndsSlowFlash();

private:
    Run run(const QStringList &devices, const QStringList &appArgs, int limitMs = 60000);
    Dump dump(const QString &base) const;

    QTemporaryDir m_dir;
    QString m_dump;
    QByteArray m_image;
};

void TestE2EHeadless::initTestCase()
{
    QVERIFY(QFileInfo::exists(Sim));
    QVERIFY(QFileInfo::exists(App));
    QVERIFY(m_dir.isValid());
    m_image = dfutest::image(3000, 5);
    QVERIFY(dfutest::write(m_dir.filePath(QStringLiteral("fw.dfu")),
                           dfutest::package(BoardId, "E2E firmware 2.0", m_image)));
    QVERIFY(dfutest::write(m_dir.filePath(QStringLiteral("other.dfu")),
                           dfutest::package(0x43, "Another board", m_image)));
}

Run TestE2EHeadless::run(const QStringList &devices, const QStringList &appArgs, int limitMs)
{
    const QString home
        = m_dir.filePath(QStringLiteral("home-%1").arg(QDateTime::currentMSecsSinceEpoch()));
    QDir().mkpath(home + QStringLiteral("/config"));
    QDir().mkpath(home + QStringLiteral("/data"));
    m_dump = home + QStringLiteral("/dump");
    QStringList args { QStringLiteral("--quiet"), QStringLiteral("--dump"), m_dump };
    for (const QString &d : devices)
        args << QStringLiteral("--device") << d;
    QStringList appArguments = appArgs;
    // "@name": the package name.dfu in the test's directory.
    appArguments.replaceInStrings(QRegularExpression(QStringLiteral("^@(\\w+)$")),
                                  m_dir.path() + QStringLiteral("/\\1.dfu"));
    args << QStringLiteral("--") << App << appArguments;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    // As on a station without a login session: no run-time directory.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));

    QProcess p;
    p.setProcessEnvironment(env);
    p.start(Sim, args);
    Run r;
    if (!p.waitForStarted(5000))
        return r;
    r.timedOut = !p.waitForFinished(limitMs);
    if (r.timedOut) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Dump TestE2EHeadless::dump(const QString &base) const
{
    Dump d;
    QFile log(QDir(m_dump).filePath(base + QStringLiteral(".log")));
    QFile bin(QDir(m_dump).filePath(base + QStringLiteral(".bin")));
    d.exists = log.open(QIODevice::ReadOnly);
    if (d.exists)
        d.log = QString::fromLatin1(log.readAll());
    if (bin.open(QIODevice::ReadOnly))
        d.memory = bin.readAll();
    return d;
}

void TestE2EHeadless::flash_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("dumpName");
    QTest::addColumn<QString>("into");

    QTest::newRow("hid") << HidA1 << QStringList { "--type", "boot1" } << "usb0-A1"
                         << "WDG DFU (serial A1)";
    QTest::newRow("bulk") << BulkB7 << QStringList { "--product", "UPY DFU" } << "usb0-B7"
                          << "UPY DFU (serial B7)";
    QTest::newRow("uart") << Uart5 << QStringList { "--type", "boot3", "--device", "ttyUSB0" }
                          << "ttyUSB0-addr5"
                          << "IO-8 DFU (address 5 on ttyUSB0)";
    // Fast mode against devices with a real device's timing (no scale).
    QTest::newRow("hid fast") << QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42")
                              << QStringList { "--type", "boot1", "--fast" } << "usb0-A1"
                              << "WDG DFU (serial A1)";
    QTest::newRow("bulk fast") << QStringLiteral("bulk:product=UPY DFU,serial=B7,hardwareId=0x42")
                               << QStringList { "--product", "UPY DFU", "--fast" } << "usb0-B7"
                               << "UPY DFU (serial B7)";
    QTest::newRow("uart fast")
        << QStringLiteral("serial:port=ttyUSB0,address=5,name=IO-8 DFU,hardwareId=0x42")
        << QStringList { "--type", "boot3", "--device", "ttyUSB0", "--address", "5", "--fast" }
        << "ttyUSB0-addr5"
        << "IO-8 DFU (address 5 on ttyUSB0)";
}

void TestE2EHeadless::flash()
{
    QFETCH(QString, device);
    QFETCH(QStringList, args);
    QFETCH(QString, dumpName);
    QFETCH(QString, into);

    const Run r = run({ device },
                      args << "--file"
                           << "@fw"
                           << "--accept");
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(r.err)));
    // Nothing at all on standard error: no message, no toolkit noise.
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));

    const QStringList out = lines(r.out);
    QVERIFY2(!out.isEmpty(), "no output");
    const QRegularExpression final(
        QStringLiteral("^Flashed 3000 bytes into %1 in \\d+\\.\\d s; firmware launched$")
            .arg(QRegularExpression::escape(into)));
    QVERIFY2(final.match(out.last()).hasMatch(), qPrintable(r.out));
    // In a pipe: a line per 10 % step at most, ending at 100 %.
    const QStringList writes = out.filter(QRegularExpression(QStringLiteral("^write ")));
    QVERIFY2(writes.size() >= 2 && writes.size() <= 11, qPrintable(r.out));
    QVERIFY2(writes.last().startsWith(QLatin1String("write 100% 3000/3000 bytes")),
             qPrintable(r.out));
    QVERIFY(!r.out.contains(QLatin1Char('\r')));

    const Dump d = dump(dumpName);
    QCOMPARE(d.memory.left(m_image.size()), m_image);
    QVERIFY2(d.launched(), qPrintable(d.log.right(300)));
    // The image's first block came last, and no block ever reached the
    // device while it was still busy with the one before.
    QVERIFY2(d.log.contains(QLatin1String("firstBlockLast=yes")), qPrintable(d.log.right(300)));
    QVERIFY2(d.log.contains(QLatin1String("busyViolations=0")), qPrintable(d.log.right(300)));
}

void TestE2EHeadless::json_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("flashed") << HidA1 << 0 << "succeeded";
    QTest::newRow("block 3 fails")
        << HidA1 + QStringLiteral(",faults.blockErrorAt=3") << 4 << "operation-failed";
}

void TestE2EHeadless::json()
{
    QFETCH(QString, device);
    QFETCH(int, status);
    QFETCH(QString, outcome);

    const Run r = run({ device }, { "--type", "boot1", "--file", "@fw", "--accept", "--json" });
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QCOMPARE(r.status, status);
    // Everything is in the events: standard error stays empty.
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));

    // Every line of standard output is one JSON object with a string "event".
    QList<QJsonObject> events;
    for (const QString &line : r.out.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), qPrintable(line));
        QVERIFY2(doc.object().value(QStringLiteral("event")).isString(), qPrintable(line));
        events << doc.object();
    }
    QVERIFY(events.size() >= 4);
    auto str = [](const QJsonObject &o, const char *name) {
        return o.value(QLatin1String(name)).toString();
    };

    QMap<QString, int> lastPercent;
    QList<QJsonObject> progress;
    int messages = 0;
    int devices = 0;
    int packages = 0;
    for (int i = 0; i < events.size(); ++i) {
        const QJsonObject &e = events.at(i);
        const QString kind = str(e, "event");
        if (kind == QLatin1String("device")) {
            ++devices;
            QCOMPARE(str(e, "transport"), QStringLiteral("hid"));
            QCOMPARE(str(e, "product"), QStringLiteral("WDG DFU"));
            QCOMPARE(str(e, "manufacturer"), QStringLiteral("Ferrund"));
            QCOMPARE(str(e, "serial"), QStringLiteral("A1"));
            QVERIFY(e.value(QStringLiteral("info")).isString());
            QVERIFY(!e.contains(QStringLiteral("address")));
        } else if (kind == QLatin1String("package")) {
            ++packages;
            QVERIFY(str(e, "file").endsWith(QLatin1String("/fw.dfu")));
            QVERIFY(e.value(QStringLiteral("hardware_id")).isDouble());
            QCOMPARE(e.value(QStringLiteral("hardware_id")).toInt(), int(BoardId));
            QVERIFY(e.value(QStringLiteral("size")).isDouble());
            QCOMPARE(e.value(QStringLiteral("size")).toInt(), m_image.size());
            QCOMPARE(str(e, "description"), QStringLiteral("E2E firmware 2.0"));
        } else if (kind == QLatin1String("progress")) {
            const QString op = str(e, "operation");
            QVERIFY2(op == QLatin1String("erase") || op == QLatin1String("write"), qPrintable(op));
            for (const char *member : { "percent", "bytes", "total" })
                QVERIFY2(e.value(QLatin1String(member)).isDouble(), member);
            const int percent = e.value(QStringLiteral("percent")).toInt();
            QVERIFY(percent >= 0 && percent <= 100);
            QVERIFY2(percent >= lastPercent.value(op, 0), qPrintable(op));
            lastPercent[op] = percent;
            QCOMPARE(e.value(QStringLiteral("total")).toInt(), m_image.size());
            QVERIFY(e.value(QStringLiteral("bytes")).toInt() <= m_image.size());
            progress << e;
        } else if (kind == QLatin1String("message")) {
            ++messages;
            QCOMPARE(str(e, "level"), QStringLiteral("error"));
            QVERIFY(e.value(QStringLiteral("title")).isString());
            QVERIFY(!str(e, "text").isEmpty());
        } else {
            QCOMPARE(kind, QStringLiteral("result"));
            // The result is the last line, and only there.
            QCOMPARE(i, events.size() - 1);
        }
    }
    const QJsonObject result = events.last();
    QCOMPARE(str(result, "event"), QStringLiteral("result"));
    QVERIFY(result.value(QStringLiteral("status")).isDouble());
    QCOMPARE(result.value(QStringLiteral("status")).toInt(), r.status);
    QCOMPARE(str(result, "outcome"), outcome);
    QCOMPARE(devices, 1);
    QCOMPARE(packages, 1);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(str(progress.first(), "operation"), QStringLiteral("erase"));

    const Dump d = dump(QStringLiteral("usb0-A1"));
    if (status == 0) {
        QCOMPARE(messages, 0);
        QCOMPARE(str(progress.last(), "operation"), QStringLiteral("write"));
        QCOMPARE(progress.last().value(QStringLiteral("percent")).toInt(), 100);
        QCOMPARE(progress.last().value(QStringLiteral("bytes")).toInt(), m_image.size());
        QVERIFY(result.value(QStringLiteral("launched")).toBool());
        QCOMPARE(d.memory.left(m_image.size()), m_image);
        QVERIFY(d.launched());
    } else {
        QCOMPARE(messages, 1);
        QVERIFY(lastPercent.value(QStringLiteral("write"), 0) < 100);
        QVERIFY(!d.launched());
    }
}

void TestE2EHeadless::serialPicksSecondBoard()
{
    const Run r = run({ HidA1, HidA2 },
                      { "--type", "boot1", "--serial", "A2", "--file", "@fw", "--accept" });
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == 0, qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(r.err)));
    QVERIFY2(lines(r.out).last().startsWith(QLatin1String("Flashed 3000 bytes into WDG DFU "
                                                          "(serial A2)")),
             qPrintable(r.out));
    const Dump second = dump(QStringLiteral("usb1-A2"));
    QCOMPARE(second.memory.left(m_image.size()), m_image);
    QVERIFY(second.launched());
    // The first board heard nothing at all, not even a status query.
    const Dump first = dump(QStringLiteral("usb0-A1"));
    QVERIFY(first.exists);
    QVERIFY2(first.messages().isEmpty(), qPrintable(first.log));
    QCOMPARE(first.memory, QByteArray(first.memory.size(), '\xff'));
}

void TestE2EHeadless::unknownSerial()
{
    const Run r = run({ HidA1, HidA2 },
                      { "--type", "boot1", "--serial", "ZZ9", "--file", "@fw", "--accept" });
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QCOMPARE(r.status, 2);
    QCOMPARE(lines(r.err),
             QStringList { "Firmware Update: No DFU capable USB device with serial ZZ9" });
    QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    for (const QString &name : { QStringLiteral("usb0-A1"), QStringLiteral("usb1-A2") }) {
        const Dump d = dump(name);
        QVERIFY2(d.exists, qPrintable(name));
        QVERIFY2(d.messages().isEmpty(), qPrintable(d.log));
    }
}

void TestE2EHeadless::dryRun_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("dumpName");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("out");

    const QStringList hid { "--type", "boot1" };
    QTest::newRow("fits") << HidA1 << (hid + QStringList { "--file", "@fw" }) << "usb0-A1" << 0
                          << ""
                          << "fw.dfu fits WDG DFU (serial A1): 3000 bytes, nothing was written";
    QTest::newRow("fits, uart")
        << Uart5 << QStringList { "--type", "boot3", "--device", "ttyUSB0", "--file", "@fw" }
        << "ttyUSB0-addr5" << 0 << ""
        << "fw.dfu fits IO-8 DFU (address 5 on ttyUSB0): 3000 bytes, nothing was written";
    QTest::newRow("another board")
        << HidA1 << (hid + QStringList { "--file", "@other" }) << "usb0-A1" << 3
        << "Firmware Update: Incompatible hardware detected. other.dfu firmware package is "
           "designed for a different board"
        << "";
    QTest::newRow("too big") << HidA1 + QStringLiteral(",space=2048")
                             << (hid + QStringList { "--file", "@fw" }) << "usb0-A1" << 3
                             << "Firmware Update: Cannot flash this firmware - it is 952 bytes "
                                "bigger than maximum amount of space available."
                             << "";
}

void TestE2EHeadless::dryRun()
{
    QFETCH(QString, device);
    QFETCH(QStringList, args);
    QFETCH(QString, dumpName);
    QFETCH(int, status);
    QFETCH(QString, err);
    QFETCH(QString, out);

    const Run r = run({ device }, args << "--dry-run");
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QVERIFY2(r.status == status,
             qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(r.err)));
    QCOMPARE(lines(r.err), err.isEmpty() ? QStringList() : QStringList { err });
    QCOMPARE(lines(r.out), out.isEmpty() ? QStringList() : QStringList { out });

    // The device was asked, and told nothing: no command, no data.
    const Dump d = dump(dumpName);
    const QStringList messages = d.messages();
    QVERIFY2(!messages.isEmpty(), "the device was never asked");
    for (const QString &m : messages) {
        const QString kind = m.section(QLatin1Char(' '), 2, 2);
        QVERIFY2(kind == QLatin1String("Status") || kind == QLatin1String("Info")
                     || kind == QLatin1String("Identify"),
                 qPrintable(d.log));
    }
    QCOMPARE(d.memory, QByteArray(d.memory.size(), '\xff'));
    QVERIFY(!d.launched());
}

void TestE2EHeadless::timeoutEndsSlowFlash()
{
    // About 250 ms a block: the 54 blocks of the image take over 13 s.
    QElapsedTimer clock;
    clock.start();
    const Run r
        = run({ QStringLiteral("hid:product=WDG DFU,serial=A1,hardwareId=0x42,"
                               "timing.hidBlockMs=200") },
              { "--type", "boot1", "--file", "@fw", "--accept", "--json", "--timeout", "4" });
    const qint64 ms = clock.elapsed();
    QVERIFY2(!r.timedOut, qPrintable(r.err));
    QCOMPARE(r.status, 4);
    QVERIFY2(ms >= 4000 && ms < 7000, qPrintable(QString::number(ms)));
    const QStringList out = lines(r.out);
    QVERIFY(out.size() >= 2);
    QCOMPARE(out.at(out.size() - 2),
             QStringLiteral(R"({"event":"message","level":"error","text":"Timed out after 4 s",)"
                            R"("title":"Firmware Update"})"));
    QCOMPARE(out.last(),
             QStringLiteral(
                 R"({"event":"result","outcome":"operation-failed","serial":"A1","status":4})"));
    // Stopped in the middle of the flash: nothing launched, first block never written.
    const Dump d = dump(QStringLiteral("usb0-A1"));
    QVERIFY(d.exists);
    QVERIFY(!d.launched());
    QVERIFY(!d.log.contains(QLatin1String("firstBlockLast=yes")));
    QVERIFY(d.log.contains(QLatin1String(" Data@")));
}

QTEST_GUILESS_MAIN(TestE2EHeadless)
#include "tst_e2e_headless.moc"
