// Command-line options and their conversion into HidDFUParams.
#include "app/commandline.h"

#include "app/themedetector.h"
#include "serial/serialdefaults.h"
#include "yrversion.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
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
const QString languageKey = QStringLiteral("UI/Language");
} // namespace

QString CommandLine::applicationVersion()
{
    return QStringLiteral(YR_VERSION_STRING);
}

void CommandLine::setIdentity()
{
    QCoreApplication::setOrganizationName(organizationName());
    QCoreApplication::setApplicationName(applicationName());
    QCoreApplication::setApplicationVersion(applicationVersion());
}

void CommandLine::setup(QCommandLineParser &parser)
{
    // The help is printed before any translator is installed, so the option
    // texts stay in English.
    parser.addVersionOption();
    parser.addHelpOption();
    parser.setApplicationDescription(description());
    ThemeDetector::addOptions(parser);

    QCommandLineOption accept({ QStringLiteral("a"), acceptOption },
                              QStringLiteral("Suppress confirmation dialog."));
    accept.setFlags(QCommandLineOption::HiddenFromHelp);

    parser.addOption({ { QStringLiteral("l"), langOption },
                       QStringLiteral("Set UI language to <lang>."),
                       QStringLiteral("lang") });
    parser.addOption({ { QStringLiteral("t"), typeOption },
                       QStringLiteral("Bootloader <type>."),
                       QStringLiteral("type") });
    parser.addOption({ { QStringLiteral("p"), productOption },
                       QStringLiteral("Product <name>."),
                       QStringLiteral("product") });
    parser.addOption({ { QStringLiteral("f"), fileOption },
                       QStringLiteral("Firmware update <file>."),
                       QStringLiteral("file") });
    parser.addOption(accept);
    parser.addOption({ { QStringLiteral("d"), deviceOption },
                       QStringLiteral("Transport <device>."),
                       QStringLiteral("device") });
    const QString defaultBaud = QString::number(SerialDefaults::Baud);
    parser.addOption({ { QStringLiteral("b"), baudOption },
                       QStringLiteral("Serial port <baudrate> (default: %1).").arg(defaultBaud),
                       QStringLiteral("baud"),
                       defaultBaud });
    parser.addOption({ { QStringLiteral("r"), addressOption },
                       QStringLiteral("Device address (default: scan all)."),
                       QStringLiteral("address"),
                       QString() });
}

void CommandLine::storeLanguage(const QCommandLineParser &parser, const QString &systemLocale)
{
    QSettings settings;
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
    // isSet() is false for an option that only has its declared default.
    if (parser.isSet(baudOption)) {
        bool ok = false;
        const uint baud = parser.value(baudOption).toUInt(&ok, 10);
        p.baud = ok ? baud : 0;
    }
    if (parser.isSet(addressOption)) {
        bool ok = false;
        const int address = parser.value(addressOption).toInt(&ok, 10);
        p.address = ok ? address : -1;
    }
    return p;
}

bool CommandLine::onlyPrints(const QStringList &arguments)
{
    QCommandLineParser parser;
    setup(parser);
    if (!parser.parse(arguments))
        return true;
    return parser.isSet(QStringLiteral("version")) || parser.isSet(QStringLiteral("help"))
        || parser.isSet(QStringLiteral("help-all"));
}
