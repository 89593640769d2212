// Command-line options and their conversion into HidDFUParams.
#include "shell/commandline.h"

#include "serial/serialdefaults.h"
#include "yrversion.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>
#include <QSettings>

namespace {
const QString langOption = QStringLiteral("lang");
const QString typeOption = QStringLiteral("type");
const QString productOption = QStringLiteral("product");
const QString fileOption = QStringLiteral("file");
const QString acceptOption = QStringLiteral("accept");
const QString deviceOption = QStringLiteral("device");
const QString baudOption = QStringLiteral("baud");
const QString addressOption = QStringLiteral("address");
const QString timeoutOption = QStringLiteral("timeout");
const QString serialOption = QStringLiteral("serial");
const QString jsonOption = QStringLiteral("json");
const QString dryRunOption = QStringLiteral("dry-run");
const QString listOption = QStringLiteral("list");
const QString allOption = QStringLiteral("all");
const QString fastOption = QStringLiteral("fast");
const QString watchOption = QStringLiteral("watch");
const QString countOption = QStringLiteral("count");
const QString noRecordsOption = QStringLiteral("no-records");
const QString recordsServerOption = QStringLiteral("records-server");
const QString historyOption = QStringLiteral("history");
const QString sinceOption = QStringLiteral("since");
const QString limitOption = QStringLiteral("limit");
const QString languageKey = QStringLiteral("UI/Language");
} // namespace

QString CommandLine::applicationVersion()
{
    return QStringLiteral(YR_VERSION_STRING);
}

QString CommandLine::noDisplayText()
{
    return tr("%1: the window needs a display (DISPLAY or WAYLAND_DISPLAY is not set); to run "
              "without one, give --type or --product, --file and --accept (or --dry-run to only "
              "check the package)")
        .arg(applicationName());
}

void CommandLine::setIdentity()
{
    QCoreApplication::setOrganizationName(organizationName());
    QCoreApplication::setApplicationName(applicationName());
    QCoreApplication::setApplicationVersion(applicationVersion());
}

void CommandLine::setup(QCommandLineParser &parser)
{
    // The texts are translated when the parser is built: a parser that prints
    // the help is built after the translators are installed (see main()).
    // Value names are the options' names, which stay as typed.
    parser.addVersionOption();
    parser.addHelpOption();
    parser.setApplicationDescription(description());
    // --force-dark belongs to the window's theme (ThemeDetector::init reads
    // it), but runs without a window parse the same table, so it is declared
    // here; its text keeps the theme's translation context.
    parser.addOption(
        QCommandLineOption(QStringLiteral("force-dark"),
                           QCoreApplication::translate(
                               "ThemeDetector", "Force the application to use the dark theme.")));

    QCommandLineOption accept({ QStringLiteral("a"), acceptOption },
                              tr("Suppress confirmation dialog."));
    accept.setFlags(QCommandLineOption::HiddenFromHelp);

    parser.addOption(
        { { QStringLiteral("l"), langOption }, tr("Set UI language to <lang>."), langOption });
    parser.addOption({ { QStringLiteral("t"), typeOption }, tr("Bootloader <type>."), typeOption });
    parser.addOption(
        { { QStringLiteral("p"), productOption }, tr("Product <name>."), productOption });
    parser.addOption(
        { { QStringLiteral("f"), fileOption }, tr("Firmware update <file>."), fileOption });
    parser.addOption(accept);
    parser.addOption(
        { { QStringLiteral("d"), deviceOption }, tr("Transport <device>."), deviceOption });
    const QString defaultBaud = QString::number(SerialDefaults::Baud);
    parser.addOption({ { QStringLiteral("b"), baudOption },
                       tr("Serial port <baudrate> (default: %1).").arg(defaultBaud),
                       baudOption,
                       defaultBaud });
    parser.addOption({ { QStringLiteral("r"), addressOption },
                       tr("Device address (default: scan all)."),
                       addressOption,
                       QString() });
    parser.addOption({ timeoutOption, tr("Give up an unattended run after <seconds>."),
                       QStringLiteral("seconds") });
    parser.addOption({ serialOption, tr("Use only the USB device whose serial number is <serial>."),
                       serialOption });
    parser.addOption(
        { dryRunOption, tr("Check the package against the device and write nothing.") });
    parser.addOption({ listOption,
                       tr("List the attached DFU devices and serial ports; with --device, also "
                          "scan that RS485 bus.") });
    parser.addOption({ allOption,
                       tr("Flash every attached matching USB device at once (with --type or "
                          "--product, and --file).") });
    parser.addOption({ watchOption,
                       tr("Station mode: flash every matching USB board that is attached or "
                          "plugged in later, until a signal or --count (with --type or "
                          "--product, and --file).") });
    parser.addOption({ countOption, tr("End a --watch run after <boards> boards have ended."),
                       QStringLiteral("boards") });
    parser.addOption({ fastOption,
                       tr("Fast mode: poll the device's status adaptively and confirm every "
                          "block by its write offset (falls back to the standard timing on any "
                          "doubt).") });
    parser.addOption({ jsonOption, tr("Report as JSON Lines on standard output (no window).") });
    parser.addOption(
        { noRecordsOption, tr("Keep no record of the operations of this run on this station.") });
    parser.addOption({ recordsServerOption,
                       tr("Also send the records to this PostgreSQL database "
                          "(postgresql://user@host:port/db; the password comes from "
                          "~/.pgpass or PGPASSFILE)."),
                       QStringLiteral("url") });
    parser.addOption({ historyOption,
                       tr("Print the records of this station's flashes and erases, newest first, "
                          "and end; --serial, --product, --since and --limit choose them.") });
    parser.addOption({ sinceOption,
                       tr("With --history: only records since <time> (2027-01-04 or "
                          "2027-01-04T06:00:00Z, UTC)."),
                       QStringLiteral("time") });
    parser.addOption({ limitOption, tr("With --history: at most <records> records."),
                       QStringLiteral("records") });
}

QString CommandLine::systemLanguage()
{
    // QLocale::system().name() follows the number format (LC_NUMERIC), not
    // the language of messages; uiLanguages() follows LANGUAGE and
    // LC_MESSAGES, as a desktop session sets them.
    QString lang = QLocale::system().uiLanguages().value(0);
    // uiLanguages() separates the parts with a dash, while locale names use an underscore: "ru-RU"
    // becomes "ru_RU". An empty list gives an empty string here, which the next test catches.
    lang.replace(QLatin1Char('-'), QLatin1Char('_'));
    if (lang.isEmpty() || lang == QLatin1String("C"))
        return QLocale::system().name();
    return lang;
}

void CommandLine::storeLanguage(const QCommandLineParser &parser, const QString &systemLocale)
{
    QSettings settings;
    // An explicit --lang overwrites the stored choice on each such run. The other branch tests for
    // the key, not its content, so a value stored once, even an empty one, keeps the system locale
    // out.
    if (parser.isSet(langOption))
        settings.setValue(languageKey, parser.value(langOption));
    else if (!settings.contains(languageKey))
        settings.setValue(languageKey, systemLocale);
}

HidDFUParams CommandLine::params(const QCommandLineParser &parser)
{
    HidDFUParams p;
    p.accept = parser.isSet(acceptOption);
    // A product names the devices directly; the bootloader type is then moot.
    if (parser.isSet(productOption))
        p.product = parser.value(productOption);
    else if (parser.isSet(typeOption))
        p.type = parser.value(typeOption);
    if (parser.isSet(fileOption))
        p.file = parser.value(fileOption);
    if (parser.isSet(deviceOption))
        p.device = parser.value(deviceOption);
    p.json = parser.isSet(jsonOption);
    p.dryRun = parser.isSet(dryRunOption);
    p.list = parser.isSet(listOption);
    p.all = parser.isSet(allOption);
    p.fast = parser.isSet(fastOption);
    p.watch = parser.isSet(watchOption);
    p.noRecords = parser.isSet(noRecordsOption);
    p.history = parser.isSet(historyOption);
    if (parser.isSet(recordsServerOption))
        p.recordsServer = parser.value(recordsServerOption);

    // A value shown in a refusal; an empty one would vanish from the text.
    auto shown
        = [](const QString &value) { return value.isEmpty() ? QStringLiteral("\"\"") : value; };
    auto refuse = [&p](const QString &text) {
        if (p.refusal.isEmpty())
            p.refusal = text;
    };
    quint64 value = 0;
    // isSet() is false for an option that only has its declared default.
    if (parser.isSet(addressOption)) {
        const QString text = parser.value(addressOption);
        if (parseWhole(text, 0, MaxAddress, &value))
            p.address = qint32(value);
        else
            refuse(tr("Invalid --address %1: use a bus address from 0 to %2")
                       .arg(shown(text))
                       .arg(MaxAddress));
    }
    if (parser.isSet(baudOption)) {
        const QString text = parser.value(baudOption);
        if (parseWhole(text, SerialDefaults::MinBaud, SerialDefaults::MaxBaud, &value))
            p.baud = quint32(value);
        else
            refuse(tr("Invalid --baud %1: use a speed from %2 to %3 bit/s")
                       .arg(shown(text))
                       .arg(SerialDefaults::MinBaud)
                       .arg(SerialDefaults::MaxBaud));
    }
    if (parser.isSet(timeoutOption)) {
        const QString text = parser.value(timeoutOption);
        if (parseWhole(text, 1, MaxTimeout, &value))
            p.timeout = int(value);
        else
            refuse(tr("Invalid --timeout %1: use a whole number of seconds from 1 to %2")
                       .arg(shown(text))
                       .arg(MaxTimeout));
    }
    if (parser.isSet(countOption)) {
        const QString text = parser.value(countOption);
        if (parseWhole(text, 1, MaxCount, &value))
            p.count = int(value);
        else
            refuse(tr("Invalid --count %1: use a whole number of boards from 1 to %2")
                       .arg(shown(text))
                       .arg(MaxCount));
        // Any other run would go on as if it had not been given.
        if (!p.watch)
            refuse(tr("--count ends a station run: give it with --watch"));
    }
    if (parser.isSet(serialOption)) {
        p.serial = parser.value(serialOption);
        if (p.serial.isEmpty())
            refuse(tr("Invalid --serial \"\": give the USB serial number of the device"));
    }
    if (parser.isSet(recordsServerOption) && p.recordsServer.isEmpty())
        refuse(tr("Invalid --records-server \"\": give the address of a PostgreSQL database"));
    if (parser.isSet(sinceOption)) {
        const QString text = parser.value(sinceOption);
        p.since = parseSince(text);
        if (!p.since.isValid())
            refuse(tr("Invalid --since %1: use a date (2027-01-04) or a UTC time "
                      "(2027-01-04T06:00:00Z)")
                       .arg(shown(text)));
    }
    if (parser.isSet(limitOption)) {
        const QString text = parser.value(limitOption);
        if (parseWhole(text, 1, MaxLimit, &value))
            p.limit = int(value);
        else
            refuse(tr("Invalid --limit %1: use a whole number of records from 1 to %2")
                       .arg(shown(text))
                       .arg(MaxLimit));
    }
    if (!p.history && (parser.isSet(sinceOption) || parser.isSet(limitOption)))
        refuse(tr("--since and --limit choose the records to print: give them with --history"));
    if (p.history) {
        // It only reads the station's records: an option that would touch a
        // device must not be taken as if it had run.
        for (const QString &option : { fileOption, allOption, watchOption, listOption, dryRunOption,
                                       acceptOption, countOption }) {
            if (parser.isSet(option)) {
                refuse(tr("--history only prints the records: it cannot be given with --%1")
                           .arg(option));
                break;
            }
        }
    }
    return p;
}

QDateTime CommandLine::parseSince(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed != text || text.isEmpty())
        return QDateTime();
    for (const char *format : { "yyyy-MM-dd'T'HH:mm:ss.zzz'Z'", "yyyy-MM-dd'T'HH:mm:ss'Z'" }) {
        QDateTime time = QDateTime::fromString(text, QLatin1String(format));
        if (time.isValid()) {
            time.setTimeSpec(Qt::UTC);
            return time;
        }
    }
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (date.isValid())
        return QDateTime(date, QTime(0, 0), Qt::UTC);
    return QDateTime();
}

// Leaves *value untouched on failure. Both bounds are inclusive, and leading zeros are allowed
// within 20 characters: "0009600" gives 9600.
bool CommandLine::parseWhole(const QString &text, quint64 min, quint64 max, quint64 *value)
{
    // toULongLong() alone would also take a sign and surrounding spaces.
    if (text.isEmpty() || text.size() > 20)
        return false;
    // Compares code points instead of using QChar::isDigit(), which would also accept the decimal
    // digits of other scripts.
    for (const QChar c : text) {
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return false;
    }
    // Twenty digits can still overflow: the largest 64-bit value is 18446744073709551615, so
    // "99999999999999999999" passes the checks above and is stopped by ok.
    bool ok = false;
    const qulonglong number = text.toULongLong(&ok, 10);
    if (!ok || number < min || number > max)
        return false;
    *value = number;
    return true;
}

// Uses parse(), which only reports errors, because process() would print and exit by itself. The
// list has to begin with the program name, as parse() skips the first entry.
bool CommandLine::onlyPrints(const QStringList &arguments)
{
    QCommandLineParser parser;
    setup(parser);
    if (!parser.parse(arguments))
        return true;
    return parser.isSet(QStringLiteral("version")) || parser.isSet(QStringLiteral("help"))
        || parser.isSet(QStringLiteral("help-all"));
}

bool CommandLine::runsHeadless(const QStringList &arguments, bool hasDisplay)
{
    QCommandLineParser parser;
    setup(parser);
    if (!parser.parse(arguments))
        return false;
    // --serial picks one of several boards: the window's search would not
    // heed it, so such a run never opens one.
    if (parser.isSet(jsonOption) || parser.isSet(dryRunOption) || parser.isSet(serialOption)
        || parser.isSet(listOption) || parser.isSet(allOption) || parser.isSet(watchOption)
        || parser.isSet(historyOption))
        return true;
    return !hasDisplay && parser.isSet(acceptOption);
}

bool CommandLine::hasDisplay()
{
    // A variable that is set but empty counts as absent. Only the environment is looked at:
    // whether the named display can be reached is not tested.
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
