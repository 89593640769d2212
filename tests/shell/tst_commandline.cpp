// The command-line table, its conversion into HidDFUParams with the refusal
// of values that cannot be used, the language setting it implies, and the
// path helper.
#include "shell/commandline.h"
#include "yrversion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void params_data();
    void params();
    void refusals_data();
    void refusals();
    void watchAndCount_data();
    void watchAndCount();
    void parseWhole_data();
    void parseWhole();
    void parseErrors_data();
    void parseErrors();
    void helpListing();
    void language();
};

// Runs once, ahead of the first init(). A QSettings built without arguments takes its location
// from the application's identity, so the identity has to be in place before init() clears
// anything.
void TestCommandLine::initTestCase()
{
    CommandLine::setIdentity();
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("YRHidDFU"));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(YR_VERSION_STRING));
}

// QtTest calls this before each test function and data row; language() relies on it to start with
// no stored language.
void TestCommandLine::init()
{
    QSettings().clear();
}

void TestCommandLine::params_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("device");
    QTest::addColumn<quint32>("baud");
    QTest::addColumn<qint32>("address");

    const QString none;
    // Baud 0 and address -1 mean "not given". Address 0 is valid on the bus, so it cannot serve as
    // that marker.
    QTest::newRow("nothing") << QStringList() << false << none << none << none << none << 0u << -1;
    QTest::newRow("type") << QStringList { "--type", "boot3" } << false << "boot3" << none << none
                          << none << 0u << -1;
    // With both options present the type comes back empty, not merely ignored later.
    QTest::newRow("product wins over type")
        << QStringList { "--type", "boot3", "--product", "UART" } << false << none << "UART" << none
        << none << 0u << -1;
    // The tilde in the file name and the bare port name pass through unchanged.
    QTest::newRow("short forms") << QStringList { "-a",      "-t", "boot1", "-f", "~/fw.dfu", "-d",
                                                  "ttyUSB0", "-b", "57600", "-r", "7" }
                                 << true << "boot1" << none << "~/fw.dfu"
                                 << "ttyUSB0" << 57600u << 7;
    QTest::newRow("accept hidden yet accepted")
        << QStringList { "--accept" } << true << none << none << none << none << 0u << -1;
    // Both limits are inclusive; the refusal rows below test 1199 and 4000001, the values just
    // outside the baud range.
    QTest::newRow("range ends") << QStringList { "--baud", "1200", "--address", "0" } << false
                                << none << none << none << none << 1200u << 0;
    QTest::newRow("other range ends") << QStringList { "--baud", "4000000", "--address", "254" }
                                      << false << none << none << none << none << 4000000u << 254;
    // Read with automatic base detection, a leading zero would mean octal, where 9 is not a digit;
    // the result must be 9.
    QTest::newRow("leading zeros are decimal")
        << QStringList { "--address", "009" } << false << none << none << none << none << 0u << 9;
    // The path is not checked for existence at this stage.
    QTest::newRow("file verbatim") << QStringList { "--file", "/no/such/file.dfu" } << false << none
                                   << none << "/no/such/file.dfu" << none << 0u << -1;
}

void TestCommandLine::params()
{
    QFETCH(QStringList, args);
    QCommandLineParser parser;
    CommandLine::setup(parser);
    // parse() expects the program name as the first item and reports errors through its return
    // value, whereas process() would end the test program on one.
    QVERIFY2(parser.parse(QStringList { "yrhiddfu" } + args), qPrintable(parser.errorText()));

    const HidDFUParams p = CommandLine::params(parser);
    // QTEST compares the value with the column of that name in the current row.
    QTEST(p.accept, "accept");
    QTEST(p.type, "type");
    QTEST(p.product, "product");
    QTEST(p.file, "file");
    QTEST(p.device, "device");
    QTEST(p.baud, "baud");
    QTEST(p.address, "address");
    QVERIFY(p.transport.isEmpty());
    QCOMPARE(p.refusal, QString());
    QCOMPARE(p.timeout, 0);
}

void TestCommandLine::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("refusal");

    // Any of these used to become "scan the bus" or the default speed, and
    // another device got flashed.
    const QString address = QStringLiteral("Invalid --address %1: use a bus address from 0 to 254");
    // Several values would turn into a plausible address if converted carelessly: 265 cut to 8
    // bits is 9, 256 is 0, and -1 equals the "not given" marker. The last one exceeds 64 bits.
    for (const char *value : { "0x9", "256", "265", "-3", "-1", "abc", "+5", " 5", "5 ", "4.0",
                               "99999999999999999999999" })
        QTest::newRow(qPrintable(QStringLiteral("address '%1'").arg(QLatin1String(value))))
            << QStringList { "--address", QLatin1String(value) }
            << address.arg(QLatin1String(value));
    // The equals sign with nothing after it gives an empty value, which the message shows as a
    // pair of quotes so that it stays visible.
    QTest::newRow("address empty") << QStringList { "--address=" } << address.arg("\"\"");

    const QString baud
        = QStringLiteral("Invalid --baud %1: use a speed from 1200 to 4000000 bit/s");
    // 4294967296 is 2^32 and would become 0, the "not given" baud, if cut to 32 bits.
    for (const char *value :
         { "abc", "0", "-1", "4294967296", "1", "1199", "4000001", "0x100", "9600.0" })
        QTest::newRow(qPrintable(QStringLiteral("baud '%1'").arg(QLatin1String(value))))
            << QStringList { "--baud", QLatin1String(value) } << baud.arg(QLatin1String(value));

    const QString timeout
        = QStringLiteral("Invalid --timeout %1: use a whole number of seconds from 1 to 2147483");
    for (const char *value : { "0", "-1", "abc", "1.5", "2147484" })
        QTest::newRow(qPrintable(QStringLiteral("timeout '%1'").arg(QLatin1String(value))))
            << QStringList { "--timeout", QLatin1String(value) }
            << timeout.arg(QLatin1String(value));

    // One message, for the first refused value in the order address, baud,
    // timeout; whatever else is given stays as it was.
    QTest::newRow("address named first")
        << QStringList { "--timeout", "x", "--baud", "y", "--address", "z" } << address.arg("z");
    // The refusal concerns only the timeout; the valid baud must still reach the result as 9600.
    QTest::newRow("good values kept")
        << QStringList { "--baud", "9600", "--timeout", "0" } << timeout.arg("0");
}

void TestCommandLine::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, refusal);
    QCommandLineParser parser;
    CommandLine::setup(parser);
    QVERIFY2(parser.parse(QStringList { "yrhiddfu" } + args), qPrintable(parser.errorText()));

    const HidDFUParams p = CommandLine::params(parser);
    QCOMPARE(p.refusal, refusal);
    // A refused value falls back on nothing: it stays "not given".
    if (args.contains(QStringLiteral("--address")) || args.contains(QStringLiteral("--address=")))
        QCOMPARE(p.address, -1);
    // Works out the expected baud from the row itself: 9600 if that is what follows --baud,
    // otherwise 0. indexOf() gives -1 when the option is absent, and the first condition then
    // prevents the lookup.
    const int baudAt = args.indexOf(QStringLiteral("--baud"));
    QCOMPARE(p.baud, baudAt >= 0 && args.at(baudAt + 1) == QLatin1String("9600") ? 9600u : 0u);
    // Holds for each row, since none of them carries a usable timeout.
    QCOMPARE(p.timeout, 0);
}

void TestCommandLine::watchAndCount_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("watch");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("refusal");

    const QString none;
    const QString invalid
        = QStringLiteral("Invalid --count %1: use a whole number of boards from 1 to 1000000");
    const QString alone = QStringLiteral("--count ends a station run: give it with --watch");
    QTest::newRow("watch") << QStringList { "--watch" } << true << 0 << none;
    QTest::newRow("watch with a count") << QStringList { "--watch", "--count", "200" } << true
                                        << 200 << none;
    QTest::newRow("count range ends") << QStringList { "--watch", "--count", "1" } << true << 1
                                      << none;
    QTest::newRow("largest count") << QStringList { "--watch", "--count=1000000" } << true
                                   << 1000000 << none;
    // A count nobody can reach, or one that would mean "none", is no count.
    for (const char *value : { "0", "-1", "abc", "1.5", "1000001", "" })
        QTest::newRow(qPrintable(QStringLiteral("count '%1'").arg(QLatin1String(value))))
            << QStringList { "--watch", QStringLiteral("--count=%1").arg(QLatin1String(value)) }
            << true << 0 << invalid.arg(*value ? QLatin1String(value) : QLatin1String("\"\""));
    // Any other run would end as if it had not been given.
    QTest::newRow("count without watch") << QStringList { "--all", "--count", "3" } << false << 3
                                         << alone;
}

void TestCommandLine::watchAndCount()
{
    QFETCH(QStringList, args);
    QCommandLineParser parser;
    CommandLine::setup(parser);
    QVERIFY2(parser.parse(QStringList { "yrhiddfu" } + args), qPrintable(parser.errorText()));

    const HidDFUParams p = CommandLine::params(parser);
    QTEST(p.watch, "watch");
    QTEST(p.count, "count");
    QTEST(p.refusal, "refusal");
    // A station run never opens a window, display or not.
    const QStringList line = QStringList { "yrhiddfu" } + args;
    QCOMPARE(CommandLine::runsHeadless(line, true), p.watch || args.contains("--all"));
}

// Both limits are inclusive, and the number is expected to be 0 in each failing row.
void TestCommandLine::parseWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("min");
    QTest::addColumn<quint64>("max");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint64>("value");

    QTest::newRow("in range") << "30" << 1ull << 60ull << true << 30ull;
    QTest::newRow("lowest") << "1" << 1ull << 60ull << true << 1ull;
    QTest::newRow("highest") << "60" << 1ull << 60ull << true << 60ull;
    QTest::newRow("below") << "0" << 1ull << 60ull << false << 0ull;
    QTest::newRow("above") << "61" << 1ull << 60ull << false << 0ull;
    // From here the minimum is 0, so the refusals come from the form of the text and not from the
    // range: 1 would be allowed, but "+1" and "1 " are not.
    QTest::newRow("empty") << "" << 0ull << 60ull << false << 0ull;
    QTest::newRow("sign") << "+1" << 0ull << 60ull << false << 0ull;
    QTest::newRow("space") << "1 " << 0ull << 60ull << false << 0ull;
    // Unicode classes U+0661 as a digit, so a check with QChar::isDigit() would let it through;
    // only ASCII digits may count.
    QTest::newRow("arabic-indic digit") << QString(QChar(0x0661)) << 0ull << 60ull << false << 0ull;
    // 18446744073709551615 is 2^64 - 1, equal to ~0ull. The next row is one higher and would wrap
    // to 0 without an overflow check.
    QTest::newRow("largest 64-bit") << "18446744073709551615" << 0ull << ~0ull << true << ~0ull;
    QTest::newRow("past 64 bits") << "18446744073709551616" << 0ull << ~0ull << false << 0ull;
}

void TestCommandLine::parseWhole()
{
    QFETCH(QString, text);
    QFETCH(quint64, min);
    QFETCH(quint64, max);
    QFETCH(bool, ok);
    QFETCH(quint64, value);
    quint64 got = 0;
    QCOMPARE(CommandLine::parseWhole(text, min, max, &got), ok);
    QCOMPARE(got, value);
}

// These mistakes are caught by the parser itself, before params() could be asked for a refusal.
void TestCommandLine::parseErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown option") << QStringList { "--bogus" };
    QTest::newRow("missing value") << QStringList { "--type" };
    QTest::newRow("accept takes no value") << QStringList { "--accept=yes" };
}

void TestCommandLine::parseErrors()
{
    QFETCH(QStringList, args);
    QCommandLineParser parser;
    CommandLine::setup(parser);
    QVERIFY(!parser.parse(QStringList { "yrhiddfu" } + args));
    QVERIFY(!parser.errorText().isEmpty());
}

void TestCommandLine::helpListing()
{
    QCommandLineParser parser;
    CommandLine::setup(parser);
    const QString help = parser.helpText();
    QVERIFY(help.contains(QStringLiteral("Ferrund DFU capable devices upgrade utility.")));
    // The search covers the whole help text, so the word "accept" in any other option's
    // description would fail here too.
    QVERIFY2(!help.contains(QStringLiteral("accept")), qPrintable(help));
    QVERIFY(!help.contains(QStringLiteral("Suppress confirmation dialog.")));

    // Options in table order, each with its value name and text.
    const QStringList inOrder {
        QStringLiteral("-v, --version"),
        QStringLiteral("-h, --help"),
        QStringLiteral("--force-dark"),
        QStringLiteral("-l, --lang <lang>"),
        QStringLiteral("Set UI language to <lang>."),
        QStringLiteral("-t, --type <type>"),
        QStringLiteral("Bootloader <type>."),
        QStringLiteral("-p, --product <product>"),
        QStringLiteral("Product <name>."),
        QStringLiteral("-f, --file <file>"),
        QStringLiteral("Firmware update <file>."),
        QStringLiteral("-d, --device <device>"),
        QStringLiteral("Transport <device>."),
        QStringLiteral("-b, --baud <baud>"),
        QStringLiteral("Serial port <baudrate> (default: 115200)."),
        QStringLiteral("-r, --address <address>"),
        QStringLiteral("Device address (default: scan all)."),
        QStringLiteral("--timeout <seconds>"),
        QStringLiteral("Give up an unattended run after <seconds>."),
    };
    // Each search starts behind the previous match, which makes this a check of order as well as
    // presence. A missing item gives -1, which is below any value of at.
    int at = 0;
    for (const QString &item : inOrder) {
        const int found = help.indexOf(item, at);
        QVERIFY2(found >= at, qPrintable(item + QStringLiteral(" missing or out of order")));
        at = found + item.size();
    }
    QVERIFY(help.contains(QStringLiteral("Force the application to use the dark theme.")));

    // The declared defaults never count as present.
    QVERIFY(parser.parse({ QStringLiteral("yrhiddfu") }));
    // value() returns the declared default even when the option is absent. params() must tell the
    // two apart, so baud stays 0 here instead of 115200.
    QCOMPARE(parser.value(QStringLiteral("baud")), QStringLiteral("115200"));
    QVERIFY(!parser.isSet(QStringLiteral("baud")));
    QCOMPARE(CommandLine::params(parser).baud, 0u);
    QCOMPARE(CommandLine::params(parser).refusal, QString());

    // The same parser is used again; a new parse() replaces the results of the one before.
    QVERIFY(parser.parse(
        { QStringLiteral("yrhiddfu"), QStringLiteral("--timeout"), QStringLiteral("30") }));
    QCOMPARE(CommandLine::params(parser).timeout, 30);
}

void TestCommandLine::language()
{
    // Each call stands for one program start, with a new parser and the locale the system would
    // report. A QVERIFY that fails in here leaves only the lambda, not the test.
    auto store = [](const QStringList &args, const QString &systemLocale) {
        QCommandLineParser parser;
        CommandLine::setup(parser);
        QVERIFY(parser.parse(QStringList { "yrhiddfu" } + args));
        CommandLine::storeLanguage(parser, systemLocale);
    };
    // Builds a new QSettings on each call, so the value comes from the shared store and not from
    // an object kept by the test.
    auto stored = [] { return QSettings().value(QStringLiteral("UI/Language")); };

    // First run: the system locale is stored; a later run under another
    // locale keeps it.
    QVERIFY(!QSettings().contains(QStringLiteral("UI/Language")));
    store({}, QStringLiteral("ru_RU"));
    QCOMPARE(stored().toString(), QStringLiteral("ru_RU"));
    store({}, QStringLiteral("de_DE"));
    QCOMPARE(stored().toString(), QStringLiteral("ru_RU"));

    // --lang is stored verbatim and stays in effect without the option.
    store({ QStringLiteral("--lang"), QStringLiteral("de") }, QStringLiteral("ru_RU"));
    QCOMPARE(stored().toString(), QStringLiteral("de"));
    store({}, QStringLiteral("fr_FR"));
    QCOMPARE(stored().toString(), QStringLiteral("de"));

    // An empty stored value counts as stored.
    QSettings().setValue(QStringLiteral("UI/Language"), QString());
    store({}, QStringLiteral("fr_FR"));
    QCOMPARE(stored().toString(), QString());
}

// Provides a main() with a QCoreApplication and no GUI, so the test runs without a display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
