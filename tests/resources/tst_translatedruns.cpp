// The built executable in the user's language: --help, the line of a run that
// needs a window but has no display, and a refusal of a run without a
// window, in Russian when LANGUAGE, LC_ALL, LC_MESSAGES or LANG asks for it or
// with --lang ru, and in English for the C locale. Every run gets a settings
// store of its own: the language a first run finds is stored and kept by the
// next ones.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestTranslatedRuns : public QObject
{
    Q_OBJECT
private slots:
    void run_data();
    void run();
};

void TestTranslatedRuns::run_data()
{
    // The locale variables set (NAME=value); every other one is unset.
    QTest::addColumn<QStringList>("locale");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // Option and value names stay as typed in every language.
    const QStringList names { "-l, --lang <lang>", "--timeout <seconds>", "--force-dark" };
    const QStringList russianHelp {
        "Утилита обновления прошивки устройств Ferrund с поддержкой DFU.",
        "Язык интерфейса <lang>.",
        "Прекратить автоматический запуск через <seconds> с.",
        "Принудительно включить тёмную тему.",
    };
    const QStringList englishHelp { "Ferrund DFU capable devices upgrade utility.",
                                    "Set UI language to <lang>.",
                                    "Force the application to use the dark theme." };
    const QStringList ru { "LANG=ru_RU.UTF-8" };
    const QStringList c { "LANG=C.UTF-8" };
    const QStringList help { "--help" };
    QTest::newRow("--help, LANG=ru_RU") << ru << help << 0 << russianHelp + names << englishHelp;
    QTest::newRow("--help, LC_ALL=ru_RU") << QStringList { "LC_ALL=ru_RU.UTF-8", "LANG=C.UTF-8" }
                                          << help << 0 << russianHelp + names << englishHelp;
    // A desktop session names the language of its messages apart from the
    // locale of numbers and dates.
    QTest::newRow("--help, LANGUAGE=ru:en") << QStringList { "LANGUAGE=ru:en", "LANG=en_US.UTF-8" }
                                            << help << 0 << russianHelp + names << englishHelp;
    QTest::newRow("--help, LC_MESSAGES=ru_RU")
        << QStringList { "LC_MESSAGES=ru_RU.UTF-8", "LANG=en_US.UTF-8" } << help << 0
        << russianHelp + names << englishHelp;
    QTest::newRow("--help --lang ru, C locale")
        << c << QStringList { "--help", "--lang", "ru" } << 0 << russianHelp + names << englishHelp;
    QTest::newRow("--help, C locale") << c << help << 0 << englishHelp + names << russianHelp;
    QTest::newRow("--help, German locale: English")
        << QStringList { "LANG=de_DE.UTF-8" } << help << 0 << englishHelp + names << russianHelp;
    QTest::newRow("window without a display, Russian locale")
        << ru << QStringList() << 2
        << QStringList { "YRHidDFU: окну нужен дисплей (не задана переменная DISPLAY или "
                         "WAYLAND_DISPLAY); чтобы работать без него, укажите --type или "
                         "--product, --file и --accept (или --dry-run, чтобы только проверить "
                         "пакет)\n" }
        << QStringList { "the window needs a display" };
    QTest::newRow("refused run without a window, Russian locale")
        << ru << QStringList { "--accept", "--file", "fw.dfu" } << 2
        << QStringList { "Устройство DFU: Для автоматического запуска нужен тип устройства "
                         "(--type) или изделие (--product)\n" }
        << QStringList { "unattended" };
}

void TestTranslatedRuns::run()
{
    QFETCH(QStringList, locale);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "LC_ALL",
                              "LC_MESSAGES", "LC_NUMERIC", "LANGUAGE", "LANG" })
        env.remove(QLatin1String(name));
    for (const QString &variable : qAsConst(locale))
        env.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(YRHIDDFU_PATH), args);
    QVERIFY(process.waitForFinished(30000));
    const QString output = QString::fromUtf8(process.readAll());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    for (const QString &text : qAsConst(present))
        QVERIFY2(output.contains(text), qPrintable(text + QLatin1String(" not in:\n") + output));
    for (const QString &text : qAsConst(absent))
        QVERIFY2(!output.contains(text), qPrintable(text + QLatin1String(" in:\n") + output));
}

QTEST_GUILESS_MAIN(TestTranslatedRuns)
#include "tst_translatedruns.moc"
