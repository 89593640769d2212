// The built executable's standard options: version, help and parse errors
// are handled before any window exists and end the process. Without a
// display, a run that needs a window ends with one line saying so (never an
// abort), and a run without a window refuses what it cannot use before it
// looks for a device, in text or as JSON Lines.
#include "yrversion.h"

#include <QProcess>
#include <QtTest>

// Starts the built program once for each table row, in a child process whose environment names no
// display, and compares its exit code and output with the row. Qt Test calls run_data() first to
// fill the table, then run() for every row. Texts are matched as substrings, so a row pins the
// wording it lists and not the whole output. The expected codes form a scale: 0 for version and
// help, 1 for a command line that does not parse, 2 for a run refused as given, 3 for a package
// that cannot be read.
class TestExecutable : public QObject
{
    Q_OBJECT
private slots:
    void run_data();
    void run();
};

void TestExecutable::run_data()
{
    // Every row below streams its values in this column order, and run() fetches them by these
    // names and types.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // Adjacent literals are joined at compile time, so the expected text follows YR_VERSION_STRING
    // without an edit here.
    const QString version = QStringLiteral("YRHidDFU " YR_VERSION_STRING);
    QTest::newRow("--version") << QStringList { "--version" } << 0 << QStringList { version }
                               << QStringList();
    QTest::newRow("-v") << QStringList { "-v" } << 0 << QStringList { version } << QStringList();
    // The second list must stay out of the help: --accept works, as later rows show, but is not
    // listed.
    QTest::newRow("--help") << QStringList { "--help" } << 0
                            << QStringList { "Ferrund DFU capable devices upgrade utility.",
                                             "--force-dark",
                                             "--lang <lang>",
                                             "--type <type>",
                                             "--product <product>",
                                             "--file <file>",
                                             "--device <device>",
                                             "--baud <baud>",
                                             "--address <address>",
                                             "--timeout <seconds>",
                                             "--serial <serial>",
                                             "--dry-run",
                                             "--json" }
                            << QStringList { "--accept", "Suppress confirmation dialog." };
    QTest::newRow("unknown option") << QStringList { "--bogus" } << 1
                                    << QStringList { "Unknown option 'bogus'." } << QStringList();
    QTest::newRow("missing value")
        << QStringList { "--baud" } << 1 << QStringList { "Missing value after '--baud'." }
        << QStringList();

    // Traces of Qt failing to load a platform plugin; the rows that share this list must end with
    // the program's own message instead.
    const QStringList noAbort { "could not connect to display", "platform plugin", "Aborted" };
    QTest::newRow("window without a display")
        << QStringList() << 2
        << QStringList { "YRHidDFU: the window needs a display (DISPLAY or WAYLAND_DISPLAY is not "
                         "set); to run without one, give --type or --product, --file and "
                         "--accept (or --dry-run to only check the package)\n" }
        << noAbort;
    // A type alone does not make the run windowless, so the display is still what is missing.
    QTest::newRow("window with a type, without a display")
        << QStringList { "--type", "boot1" } << 2 << QStringList { "the window needs a display" }
        << noAbort;
    // With --accept the run goes without a window, so the complaint is about the type and no
    // longer about the display.
    QTest::newRow("--accept without a type, without a display")
        << QStringList { "--accept", "--file", "fw.dfu" } << 2
        << QStringList { "DFU Device: An unattended run needs the device type given with --type "
                         "or the product given with --product\n" }
        << noAbort;
    // 12 lies below the lower limit of 1200. No --file is given either, so the speed has to be
    // reported first. Each JSON object ends with its own newline.
    QTest::newRow("--json, refused --baud")
        << QStringList { "--json", "--type", "boot1", "--baud", "12", "--accept" } << 2
        << QStringList { R"({"event":"message","level":"error","text":"Invalid --baud 12: use a )"
                         R"(speed from 1200 to 4000000 bit/s","title":"DFU Device"})"
                         "\n",
                         R"({"event":"result","outcome":"not-started","status":2})"
                         "\n" }
        << noAbort;
    QTest::newRow("--json without --accept or --dry-run")
        << QStringList { "--json", "--type", "boot1", "--file", "fw.dfu" } << 2
        << QStringList { "A run without a window flashes only with --accept" } << noAbort;
    // QProcess passes the empty string as an argument of its own, so an empty serial number must
    // be told apart from an option that was not given.
    QTest::newRow("--serial ''")
        << QStringList { "--serial", "", "--type", "boot1", "--accept" } << 2
        << QStringList { "DFU Device: Invalid --serial \"\": give the USB serial number of the "
                         "device\n" }
        << noAbort;
    QTest::newRow("--dry-run of a missing package")
        << QStringList { "--dry-run", "--type", "boot1", "--file", "/nonexistent/fw.dfu" } << 3
        << QStringList { "DFU Device: Cannot read firmware file /nonexistent/fw.dfu\n" } << noAbort;
    // run() replaces "@" with the path of an existing file, so the package path cannot be the
    // reason for the refusal.
    QTest::newRow("--serial on a serial line")
        << QStringList { "--serial", "A1",     "--type", "boot3",    "--device",
                         "ttyUSB0",  "--file", "@",      "--dry-run" }
        << 2
        << QStringList { "--serial selects a USB device by its serial number; devices on the "
                         "serial line ttyUSB0 are chosen with --address\n" }
        << noAbort;
}

void TestExecutable::run()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    // "@": an existing regular file, where a package must exist.
    args.replaceInStrings(QRegularExpression(QStringLiteral("^@$")), QStringLiteral(YRHIDDFU_PATH));

    // As on a machine without a display: printing options must still work.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A platform such as offscreen, inherited from the test's environment, would let a window open
    // without a display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess process;
    process.setProcessEnvironment(env);
    // Rows do not say which stream a message goes to, so both are read as one.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(YRHIDDFU_PATH), args);
    // False on a failed start as well as after 30 seconds.
    QVERIFY(process.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(process.readAll());
    // Checked before the exit code, which means nothing after a crash; an abort fails here.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    for (const QString &text : present)
        QVERIFY2(output.contains(text), qPrintable(output));
    for (const QString &text : absent)
        QVERIFY2(!output.contains(text), qPrintable(output));
}

// No GUI application is created, so the test itself needs no display.
QTEST_GUILESS_MAIN(TestExecutable)
#include "tst_executable.moc"
