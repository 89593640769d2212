// The application's identity and command line: the option table, the
// language setting it implies, and the HidDFUParams record filled from it.
// Kept apart from main() so that tests can parse command lines directly.
#pragma once

#include "app/hiddfuparams.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;

class CommandLine
{
public:
    static QString organizationName() { return QStringLiteral("Ferrund"); }
    static QString applicationName() { return QStringLiteral("YRHidDFU"); }
    // The project version (from the build; see yrversion.h).
    static QString applicationVersion();
    static QString description()
    {
        return QStringLiteral("Ferrund DFU capable devices upgrade utility.");
    }

    // Organisation, application name and version of the running application
    // (they also fix where the settings store lives).
    static void setIdentity();

    // Description, the standard version and help options, --force-dark and
    // the application's own options, in the order of the help listing.
    static void setup(QCommandLineParser &parser);

    // Stores --lang under "UI/Language"; without it, stores systemLocale when
    // nothing is stored yet, and otherwise leaves the stored value alone.
    static void storeLanguage(const QCommandLineParser &parser, const QString &systemLocale);

    // The record of the options actually present on the processed command line.
    static HidDFUParams params(const QCommandLineParser &parser);

    // Whether these arguments only print something and end the process (help,
    // version, or a command-line error), so that no window will be shown.
    // Needs no application object.
    static bool onlyPrints(const QStringList &arguments);
};
