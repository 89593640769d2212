// The command-line table, its conversion into HidDFUParams, the language
// setting it implies, and the path helper.
#include "app/commandline.h"
#include "app/qpathparser.h"
#include "yrversion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Checks how command-line arguments become a HidDFUParams, a help text, a stored UI language and a
// resolved file path. The parsing tests build a fresh QCommandLineParser, let CommandLine::setup()
// fill it, call parse() and then look at what params(), helpText() or storeLanguage() make of it.
// The only state carried from one call to the next is QSettings, which depends on the identity set
// in initTestCase() and is emptied by init(). The path test works on real files in a temporary
// directory under the home directory.
class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    // QtTest pairs params_data() with params() by name and runs params() once per row, with init()
    // before each of them.
    void params_data();
    void params();
    void parseErrors_data();
    void parseErrors();
    void helpListing();
    void language();
    void canonicalFilePath();
};

// Runs once, ahead of the first init(): a QSettings built without arguments finds its store
// through the application's identity, so the identity has to be set before anything is cleared or
// read.
void TestCommandLine::initTestCase()
{
    CommandLine::setIdentity();
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("YRHidDFU"));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(YR_VERSION_STRING));
}

// Without this, a language stored by an earlier test would break the "first run" check in
// language().
void TestCommandLine::init()
{
    QSettings().clear();
}

// Apart from args, each column is named after the HidDFUParams field it checks. An option that is
// not given leaves an empty string, baud 0 or address -1.
void TestCommandLine::params_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("device");
    // QtTest checks each value against its column's type when the row is built, hence 0u and not 0
    // in the rows.
    QTest::addColumn<quint32>("baud");
    QTest::addColumn<qint32>("address");

    // A null string; it compares equal to an empty one, so the rows do not tell the two apart.
    const QString none;
    QTest::newRow("nothing") << QStringList() << false << none << none << none << none << 0u << -1;
    QTest::newRow("type") << QStringList { "--type", "boot3" } << false << "boot3" << none << none
                          << none << 0u << -1;
    // Both options parse, but the type is dropped: only the product reaches the result.
    QTest::newRow("product wins over type")
        << QStringList { "--type", "boot3", "--product", "UART" } << false << none << "UART" << none
        << none << 0u << -1;
    // -a takes no value, so the -t after it is read as the next option. The "~" in the file name
    // stays as typed, since expanding it is left to QPathParser.
    QTest::newRow("short forms") << QStringList { "-a",      "-t", "boot1", "-f", "~/fw.dfu", "-d",
                                                  "ttyUSB0", "-b", "57600", "-r", "7" }
                                 << true << "boot1" << none << "~/fw.dfu"
                                 << "ttyUSB0" << 57600u << 7;
    QTest::newRow("accept hidden yet accepted")
        << QStringList { "--accept" } << true << none << none << none << none << 0u << -1;
    QTest::newRow("baud 0") << QStringList { "--baud", "0" } << false << none << none << none
                            << none << 0u << -1;
    QTest::newRow("baud abc") << QStringList { "--baud", "abc" } << false << none << none << none
                              << none << 0u << -1;
    // The parser takes the word after --baud as its value even with a leading dash, so parsing
    // succeeds and the conversion yields 0.
    QTest::newRow("baud negative")
        << QStringList { "--baud", "-9600" } << false << none << none << none << none << 0u << -1;
    // A conversion that guessed the base from the prefix would give 256 here.
    QTest::newRow("baud hex is no decimal")
        << QStringList { "--baud", "0x100" } << false << none << none << none << none << 0u << -1;
    QTest::newRow("address abc") << QStringList { "--address", "abc" } << false << none << none
                                 << none << none << 0u << -1;
    // Only text that is no number falls back to -1. A negative number is passed on as it is, so
    // code using the address has to check the range itself.
    QTest::newRow("address -5") << QStringList { "--address", "-5" } << false << none << none
                                << none << none << 0u << -5;
    // Above 255 and still passed on unchanged.
    QTest::newRow("address 300") << QStringList { "--address", "300" } << false << none << none
                                 << none << none << 0u << 300;
    // The option is present with an empty value, which gives the same -1 as leaving it out.
    QTest::newRow("address empty")
        << QStringList { "--address=" } << false << none << none << none << none << 0u << -1;
    QTest::newRow("file verbatim") << QStringList { "--file", "/no/such/file.dfu" } << false << none
                                   << none << "/no/such/file.dfu" << none << 0u << -1;
}

void TestCommandLine::params()
{
    QFETCH(QStringList, args);
    QCommandLineParser parser;
    CommandLine::setup(parser);
    // parse() skips the first entry as the program name, so the list needs a placeholder there.
    QVERIFY2(parser.parse(QStringList { "yrhiddfu" } + args), qPrintable(parser.errorText()));

    const HidDFUParams p = CommandLine::params(parser);
    // QTEST compares with the value in the row's column of that name; renaming a column means
    // changing it here too.
    QTEST(p.accept, "accept");
    QTEST(p.type, "type");
    QTEST(p.product, "product");
    QTEST(p.file, "file");
    QTEST(p.device, "device");
    QTEST(p.baud, "baud");
    QTEST(p.address, "address");
    QVERIFY(p.transport.isEmpty());
}

// These mistakes stop the parser itself, unlike "--baud abc", which parses and fails only in the
// conversion.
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
    // parse() reports failure by its return value, whereas process() would print the error and end
    // the test program.
    QVERIFY(!parser.parse(QStringList { "yrhiddfu" } + args));
    QVERIFY(!parser.errorText().isEmpty());
}

void TestCommandLine::helpListing()
{
    QCommandLineParser parser;
    CommandLine::setup(parser);
    const QString help = parser.helpText();
    QVERIFY(help.contains(QStringLiteral("Ferrund DFU capable devices upgrade utility.")));
    // The word must not occur anywhere in the help, so no other option's text may use it either.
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
    };
    int at = 0;
    for (const QString &item : inOrder) {
        const int found = help.indexOf(item, at);
        // A missing item gives -1, which is below any value of at, so one check covers both
        // missing and misplaced items.
        QVERIFY2(found >= at, qPrintable(item + QStringLiteral(" missing or out of order")));
        // Continuing behind the match keeps a later item from matching inside an earlier one.
        at = found + item.size();
    }
    QVERIFY(help.contains(QStringLiteral("Force the application to use the dark theme.")));

    // The declared defaults never count as present.
    QVERIFY(parser.parse({ QStringLiteral("yrhiddfu") }));
    // value() returns the declared default while isSet() stays false, and params() goes by the
    // latter: baud is 0, not 115200.
    QCOMPARE(parser.value(QStringLiteral("baud")), QStringLiteral("115200"));
    QVERIFY(!parser.isSet(QStringLiteral("baud")));
    QCOMPARE(CommandLine::params(parser).baud, 0u);
}

void TestCommandLine::language()
{
    // Plays one program start. QVERIFY returns from the lambda only, so after a parse failure the
    // caller still runs its next comparison.
    auto store = [](const QStringList &args, const QString &systemLocale) {
        QCommandLineParser parser;
        CommandLine::setup(parser);
        QVERIFY(parser.parse(QStringList { "yrhiddfu" } + args));
        CommandLine::storeLanguage(parser, systemLocale);
    };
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
    // The key's presence decides, not its content; a test for an empty value would store fr_FR
    // here.
    store({}, QStringLiteral("fr_FR"));
    QCOMPARE(stored().toString(), QString());
}

void TestCommandLine::canonicalFilePath()
{
    // Created below the home directory so that the same file can also be addressed through "~/".
    QTemporaryDir dir(QDir::homePath() + QStringLiteral("/pathXXXXXX"));
    QVERIFY(dir.isValid());
    const QString name = QDir(QDir::homePath()).relativeFilePath(dir.path());
    QFile file(dir.filePath(QStringLiteral("fw.dfu")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The expected path is resolved too, because the home directory itself may be reached through
    // a symbolic link.
    const QString canonical = QFileInfo(file.fileName()).canonicalFilePath();

    QCOMPARE(
        QPathParser::canonicalFilePath(QStringLiteral("~/") + name + QStringLiteral("/fw.dfu")),
        canonical);
    // "sub" does not exist yet, so the path cannot be resolved although the file is there. Merely
    // cutting out "sub/.." as text would wrongly find it.
    QCOMPARE(QPathParser::canonicalFilePath(dir.path() + QStringLiteral("/./sub/../fw.dfu")),
             QString());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QCOMPARE(QPathParser::canonicalFilePath(dir.path() + QStringLiteral("/./sub/../fw.dfu")),
             canonical);
    QVERIFY(QFile::link(file.fileName(), dir.filePath(QStringLiteral("link.dfu"))));
    QCOMPARE(QPathParser::canonicalFilePath(dir.filePath(QStringLiteral("link.dfu"))), canonical);

    // The "~" is expanded, but a path without an existing file still ends as an empty string.
    QCOMPARE(QPathParser::canonicalFilePath(QStringLiteral("~/") + name
                                            + QStringLiteral("/missing.dfu")),
             QString());
    QCOMPARE(QPathParser::canonicalFilePath(QString()), QString());
    // Relative to the working directory.
    QVERIFY(QDir::setCurrent(dir.path()));
    // The working directory belongs to the whole process and stays changed, so this check comes
    // last in the last test.
    QCOMPARE(QPathParser::canonicalFilePath(QStringLiteral("fw.dfu")), canonical);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
