// The application's identity and command line: the option table, the
// language setting it implies, and the HidDFUParams record filled from it.
// Kept apart from main() so that tests can parse command lines directly.
#pragma once

#include "shell/hiddfuparams.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

class QCommandLineParser;

class CommandLine
{
    Q_DECLARE_TR_FUNCTIONS(CommandLine)

public:
    // The bus addresses --address accepts (255 is the broadcast address).
    static constexpr quint64 MaxAddress = 254;
    // --timeout in seconds: at least one, at most what a timer can count in
    // milliseconds.
    static constexpr quint64 MaxTimeout = 2147483;
    // --count: the boards a station run flashes before it ends.
    static constexpr quint64 MaxCount = 1000000;
    // --limit: the records --history prints at most.
    static constexpr quint64 MaxLimit = 100000000;

    static QString organizationName() { return QStringLiteral("Ferrund"); }
    static QString applicationName() { return QStringLiteral("YRHidDFU"); }
    // The project version (from the build; see yrversion.h).
    static QString applicationVersion();
    // The help's first line, in the user's language.
    static QString description() { return tr("Ferrund DFU capable devices upgrade utility."); }

    // Why a run that needs a window ends at once without a display, and
    // what to give instead.
    static QString noDisplayText();

    // Organisation, application name and version of the running application
    // (they also fix where the settings store lives).
    static void setIdentity();

    // Description, the standard version and help options, --force-dark and
    // the application's own options, in the order of the help listing.
    static void setup(QCommandLineParser &parser);

    // The interface language the environment asks for, as a locale name
    // (ru, ru_RU): the first of LANGUAGE's list, else that of LC_ALL,
    // LC_MESSAGES or LANG; the system locale's name when none names one.
    static QString systemLanguage();

    // Stores --lang under "UI/Language"; without it, stores systemLocale when
    // nothing is stored yet, and otherwise leaves the stored value alone.
    static void storeLanguage(const QCommandLineParser &parser, const QString &systemLocale);

    // The record of the options actually present on the processed command
    // line. A value that does not parse, or lies outside its range, is never
    // replaced by a default that does something else: --address, --baud and
    // --timeout are checked here and the first refused one is described in
    // the record's refusal.
    static HidDFUParams params(const QCommandLineParser &parser);

    // A --since value: a date (2027-01-04, midnight UTC) or a UTC time with
    // or without milliseconds (2027-01-04T06:00:00Z, 2027-01-04T06:00:00.250Z).
    // Invalid for anything else.
    static QDateTime parseSince(const QString &text);

    // Whether text is a whole decimal number (digits only: no sign, no
    // spaces, no 0x) within min..max; its value in *value when it is.
    static bool parseWhole(const QString &text, quint64 min, quint64 max, quint64 *value);

    // Whether these arguments only print something and end the process (help,
    // version, or a command-line error), so that no window will be shown.
    // Needs no application object.
    static bool onlyPrints(const QStringList &arguments);

    // Whether these arguments ask for a run without a window: --json,
    // --dry-run, --serial, --list, --all, --watch and --history always, --accept when
    // there is no display.
    // Needs no application object.
    static bool runsHeadless(const QStringList &arguments, bool hasDisplay);
    // Whether the environment names a display or a platform to show a window
    // on (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM).
    static bool hasDisplay();
};
