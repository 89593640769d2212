// Language installation: which translators are installed for a stored
// language, and that the application's own texts then come out in Russian.
#include "shell/commandline.h"
#include "shell/qlang.h"
#include "resources/resources.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

class TestQLang : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void install_data();
    void install();
    void defaultStore();
};

void TestQLang::initTestCase()
{
    yr::initResources();
    CommandLine::setIdentity();
    QVERIFY(QFile::exists(QStringLiteral(":/lang/yrhiddfu_ru.qm")));
}

static bool qtTranslationExists(const QString &lang)
{
    QTranslator probe;
    return probe.load(QStringLiteral("qt_") + lang,
                      QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}

void TestQLang::install_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<bool>("russian");

    QTest::newRow("ru") << "ru" << true;
    QTest::newRow("ru_RU") << "ru_RU" << true;
    QTest::newRow("de") << "de" << false;
    QTest::newRow("de_DE") << "de_DE" << false;
    QTest::newRow("unknown") << "xx" << false;
}

void TestQLang::install()
{
    QFETCH(QString, lang);
    QFETCH(bool, russian);

    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("UI/Language"), lang);

    const QList<QTranslator *> installed
        = QLANG::installLanguage(QCoreApplication::instance(), &settings, QStringLiteral("lang"));
    const int expected = (qtTranslationExists(lang) ? 1 : 0) + (russian ? 1 : 0);
    const QString title = QCoreApplication::translate("YRHidDFUMain", "YR DFU Utility");
    const QString dfuDevice = QCoreApplication::translate("RunPlan", "DFU Device");
    for (QTranslator *t : installed)
        QCoreApplication::removeTranslator(t);
    qDeleteAll(installed);

    QCOMPARE(installed.size(), expected);
    if (russian) {
        QCOMPARE(title, QStringLiteral("Утилита YR DFU"));
        QCOMPARE(dfuDevice, QStringLiteral("Устройство DFU"));
    } else {
        QCOMPARE(title, QStringLiteral("YR DFU Utility"));
    }
    // Removed again: the source language is back.
    QCOMPARE(QCoreApplication::translate("YRHidDFUMain", "YR DFU Utility"),
             QStringLiteral("YR DFU Utility"));
}

void TestQLang::defaultStore()
{
    // Without a settings object the default store is read.
    QSettings().setValue(QStringLiteral("UI/Language"), QStringLiteral("ru"));
    QList<QTranslator *> installed
        = QLANG::installLanguage(QCoreApplication::instance(), nullptr, QStringLiteral("lang"));
    QCOMPARE(QCoreApplication::translate("YRHidDFUMain", "YR DFU Utility"),
             QStringLiteral("Утилита YR DFU"));
    for (QTranslator *t : qAsConst(installed))
        QCoreApplication::removeTranslator(t);
    qDeleteAll(installed);

    // An empty stored language falls back to the system locale (C here):
    // no application translation.
    QSettings().setValue(QStringLiteral("UI/Language"), QString());
    installed
        = QLANG::installLanguage(QCoreApplication::instance(), nullptr, QStringLiteral("lang"));
    QCOMPARE(QCoreApplication::translate("YRHidDFUMain", "YR DFU Utility"),
             QStringLiteral("YR DFU Utility"));
    for (QTranslator *t : qAsConst(installed))
        QCoreApplication::removeTranslator(t);
    qDeleteAll(installed);

    // A folder without translations installs no application translator.
    QSettings().setValue(QStringLiteral("UI/Language"), QStringLiteral("ru"));
    installed
        = QLANG::installLanguage(QCoreApplication::instance(), nullptr, QStringLiteral("nolang"));
    QCOMPARE(installed.size(), qtTranslationExists(QStringLiteral("ru")) ? 1 : 0);
    for (QTranslator *t : qAsConst(installed))
        QCoreApplication::removeTranslator(t);
    qDeleteAll(installed);
}

QTEST_GUILESS_MAIN(TestQLang)
#include "tst_qlang.moc"
