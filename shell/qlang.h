// Installs the interface language at start-up: the toolkit's own translation
// and the application's translation for the stored or the system language.
#pragma once

#include <QList>
#include <QString>

class QCoreApplication;
class QSettings;
class QTranslator;

class QLANG
{
public:
    // Reads "UI/Language" from settings (or from the default settings store
    // when settings is null), falling back to the system locale, and installs
    // up to two translators: "qt_<lang>" from the toolkit's translations and
    // the first ":/<folder>/*_<code>*.qm" resource. The caller owns the
    // returned translators and removes and deletes them at shut-down.
    static QList<QTranslator *> installLanguage(QCoreApplication *app, QSettings *settings,
                                                const QString &folder);
};
