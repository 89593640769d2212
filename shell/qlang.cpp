// Language installation from the "UI/Language" setting.
#include "shell/qlang.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

QList<QTranslator *> QLANG::installLanguage(QCoreApplication *app, QSettings *settings,
                                            const QString &folder)
{
    QList<QTranslator *> installed;
    QString lang = QLocale::system().name();
    // The stored value wins over the system locale, which is passed as the default and so applies
    // only when the key is absent.
    if (settings) {
        lang = settings->value(QStringLiteral("UI/Language"), lang).toString();
    } else {
        // A QSettings built without arguments finds its store by the organization and application
        // names of the application object, so those must be set earlier.
        QSettings store;
        lang = store.value(QStringLiteral("UI/Language"), lang).toString();
    }
    // A key that is present but empty does not trigger the default above.
    if (lang.isEmpty())
        lang = QLocale::system().name();

    // Created without a parent: a translator that loads passes to the caller through the list, one
    // that fails is deleted here.
    auto *qtTranslator = new QTranslator();
    if (qtTranslator->load(QStringLiteral("qt_") + lang,
                           QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        app->installTranslator(qtTranslator);
        installed.append(qtTranslator);
    } else {
        delete qtTranslator;
    }

    // "de_DE" becomes "de"; a name without an underscore is kept whole.
    const QString code = lang.split(QLatin1Char('_')).first();
    const QString resourceDir = QStringLiteral(":/%1/").arg(folder);
    const QStringList files
        = QDir(resourceDir)
              .entryList({ QStringLiteral("*_%1*.qm").arg(code) }, QDir::Files, QDir::Unsorted);
    if (!files.isEmpty()) {
        auto *appTranslator = new QTranslator();
        if (appTranslator->load(resourceDir + files.first())) {
            app->installTranslator(appTranslator);
            installed.append(appTranslator);
        } else {
            delete appTranslator;
        }
    }
    return installed;
}
