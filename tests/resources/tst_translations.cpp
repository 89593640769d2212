// The Russian translation where it is applied by hand rather than by tr() at
// the point of display: the built-in catalogue's descriptions (only those the
// program ships, never a user's own), and the command line's help, which is
// built after the translators are installed.
#include "shell/commandline.h"
#include "shell/qlang.h"
#include "catalogue/catalogue.h"
#include "resources/resources.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {
// The translators of one language for the life of a test function.
struct Language
{
    explicit Language(const QString &lang)
    {
        QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("UI/Language"), lang);
        installed = QLANG::installLanguage(QCoreApplication::instance(), &settings,
                                           QStringLiteral("lang"));
    }
    ~Language()
    {
        for (QTranslator *t : qAsConst(installed))
            QCoreApplication::removeTranslator(t);
        qDeleteAll(installed);
    }
    QTemporaryDir dir;
    QList<QTranslator *> installed;
};

bool hasCyrillic(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04ff)
            return true;
    }
    return false;
}

QList<CatalogueEntry> builtInCatalogue()
{
    QFile file(QStringLiteral(":/dfu/data/variables.json"));
    QList<CatalogueEntry> entries;
    if (file.open(QIODevice::ReadOnly))
        Catalogue::parse(file.readAll(), &entries);
    return entries;
}
} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void builtInDescriptionsAreKnown();
    void catalogue_data();
    void catalogue();
    void help_data();
    void help();
};

void TestTranslations::initTestCase()
{
    yr::initResources();
    CommandLine::setIdentity();
}

// A description added to or changed in the built-in catalogue without the
// code that marks it for translation would stay English unnoticed.
void TestTranslations::builtInDescriptionsAreKnown()
{
    const QList<CatalogueEntry> entries = builtInCatalogue();
    QVERIFY(!entries.isEmpty());
    const QStringList known = Catalogue::builtInDescriptions();
    for (const CatalogueEntry &entry : entries)
        QVERIFY2(known.contains(entry.descr),
                 qPrintable(entry.key + QLatin1String(": ") + entry.descr));
}

void TestTranslations::catalogue_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<bool>("russian");
    QTest::newRow("ru") << "ru" << true;
    QTest::newRow("ru_RU") << "ru_RU" << true;
    QTest::newRow("de: no translation") << "de" << false;
}

void TestTranslations::catalogue()
{
    QFETCH(QString, lang);
    QFETCH(bool, russian);
    Language language(lang);

    const QList<CatalogueEntry> english = builtInCatalogue();
    QList<CatalogueEntry> entries = english;
    // A user's own catalogue: texts the program does not ship stay as written,
    // even one that only differs from a shipped one in case.
    CatalogueEntry own;
    own.key = QStringLiteral("mine");
    own.name = QStringLiteral("Boot A");
    own.descr = QStringLiteral("small-size devices (watchdog, yrtemp-1, etc)");
    entries << own;
    Catalogue::translateBuiltIn(&entries);

    QCOMPARE(entries.size(), english.size() + 1);
    for (int i = 0; i < english.size(); ++i) {
        // Names are names: only descriptions are translated.
        QCOMPARE(entries[i].name, english[i].name);
        if (russian) {
            QVERIFY2(hasCyrillic(entries[i].descr), qPrintable(entries[i].descr));
        } else {
            QCOMPARE(entries[i].descr, english[i].descr);
        }
    }
    QCOMPARE(entries.last().descr, own.descr);
    if (russian)
        QCOMPARE(entries.first().descr,
                 QStringLiteral("Малые устройства (сторожевой таймер, yrtemp-1 и др.)"));
}

void TestTranslations::help_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("ru") << "ru"
                        << QStringList {
                               QStringLiteral("Утилита обновления прошивки устройств Ferrund с "
                                              "поддержкой DFU."),
                               QStringLiteral("Язык интерфейса <lang>."),
                               QStringLiteral("Принудительно включить тёмную тему."),
                               // Option names and value names stay as typed.
                               QStringLiteral("--timeout <seconds>"),
                           };
    QTest::newRow("de: English") << "de"
                                 << QStringList {
                                        QStringLiteral("Ferrund DFU capable devices upgrade "
                                                       "utility."),
                                        QStringLiteral("Set UI language to <lang>."),
                                        QStringLiteral("--timeout <seconds>"),
                                    };
}

void TestTranslations::help()
{
    QFETCH(QString, lang);
    QFETCH(QStringList, expected);
    Language language(lang);
    QCommandLineParser parser;
    CommandLine::setup(parser);
    const QString help = parser.helpText();
    for (const QString &text : qAsConst(expected))
        QVERIFY2(help.contains(text), qPrintable(text + QLatin1String(" not in:\n") + help));
    // Every option's description is in the language of the first line.
    const bool russian = hasCyrillic(expected.first());
    const QStringList lines = help.split(QLatin1Char('\n'));
    // The toolkit's own options (help, version) are translated by its own
    // translation, which a system may lack.
    const bool toolkitTranslated = language.installed.size() == 2;
    for (const QString &line : lines) {
        if (!line.trimmed().startsWith(QLatin1Char('-')))
            continue;
        const bool toolkitOption
            = line.contains(QLatin1String("--help")) || line.contains(QLatin1String("--version"));
        if (toolkitOption && !toolkitTranslated)
            continue;
        QVERIFY2(hasCyrillic(line) == russian, qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
