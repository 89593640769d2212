// The built executable's standard options: version, help and parse errors
// are handled before any window exists and end the process.
#include "yrversion.h"

#include <QProcess>
#include <QtTest>

class TestExecutable : public QObject
{
    Q_OBJECT
private slots:
    void run_data();
    void run();
};

void TestExecutable::run_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    const QString version = QStringLiteral("YRHidDFU " YR_VERSION_STRING);
    QTest::newRow("--version") << QStringList { "--version" } << 0 << QStringList { version }
                               << QStringList();
    QTest::newRow("-v") << QStringList { "-v" } << 0 << QStringList { version } << QStringList();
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
                                             "--timeout <seconds>" }
                            << QStringList { "--accept", "Suppress confirmation dialog." };
    QTest::newRow("unknown option") << QStringList { "--bogus" } << 1
                                    << QStringList { "Unknown option 'bogus'." } << QStringList();
    QTest::newRow("missing value")
        << QStringList { "--baud" } << 1 << QStringList { "Missing value after '--baud'." }
        << QStringList();
}

void TestExecutable::run()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    // As on a machine without a display: printing options must still work.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(YRHIDDFU_PATH), args);
    QVERIFY(process.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(process.readAll());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    for (const QString &text : present)
        QVERIFY2(output.contains(text), qPrintable(output));
    for (const QString &text : absent)
        QVERIFY2(!output.contains(text), qPrintable(output));
}

QTEST_GUILESS_MAIN(TestExecutable)
#include "tst_executable.moc"
