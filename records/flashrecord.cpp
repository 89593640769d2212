// One operation that wrote to a device. See flashrecord.h.
//
// An empty text, a -1 number and an invalid time are "none": NULL in the
// table and null in the JSON form, so that the file and the history lines
// say the same.
#include "records/flashrecord.h"

#include <QFileInfo>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

#include "yrversion.h"

namespace {

QJsonValue textValue(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonValue numberValue(qint64 value)
{
    return value < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

QJsonValue timeValue(const QDateTime &time)
{
    return time.isValid() ? QJsonValue(FlashRecord::timeText(time)) : QJsonValue(QJsonValue::Null);
}

QVariant textColumn(const QString &text)
{
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

QVariant numberColumn(qint64 value)
{
    return value < 0 ? QVariant(QVariant::LongLong) : QVariant(value);
}

QString stationUser()
{
    for (const char *name : { "USER", "LOGNAME" }) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    if (const passwd *entry = getpwuid(geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString();
}

} // namespace

QStringList FlashRecord::columns()
{
    return {
        QStringLiteral("id"),
        QStringLiteral("record_uuid"),
        QStringLiteral("started_at"),
        QStringLiteral("finished_at"),
        QStringLiteral("station"),
        QStringLiteral("user_name"),
        QStringLiteral("operation"),
        QStringLiteral("transport"),
        QStringLiteral("product"),
        QStringLiteral("serial"),
        QStringLiteral("port"),
        QStringLiteral("address"),
        QStringLiteral("hardware_id"),
        QStringLiteral("package_path"),
        QStringLiteral("package_size"),
        QStringLiteral("image_size"),
        QStringLiteral("package_sha256"),
        QStringLiteral("mode"),
        QStringLiteral("status"),
        QStringLiteral("outcome"),
        QStringLiteral("message"),
        QStringLiteral("tool_version"),
    };
}

QString FlashRecord::timeText(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    // The C locale: digits are ASCII whatever the station's language.
    return QLocale::c().toString(time.toUTC(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

QDateTime FlashRecord::parseTime(const QString &text)
{
    // [0-9], not \d: the latter takes every script's digits.
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})"
                       "(?:T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]{3}))?Z)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return QDateTime();
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    QTime time(0, 0);
    if (match.lastCapturedIndex() >= 6) {
        const int ms = match.captured(7).isEmpty() ? 0 : match.captured(7).toInt();
        time = QTime(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.captured(6).toInt(), ms);
    }
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

QVariant FlashRecord::timeColumn(const QDateTime &time)
{
    return time.isValid() ? QVariant(timeText(time)) : QVariant(QVariant::String);
}

QVariantList FlashRecord::columnValues() const
{
    return {
        textColumn(recordUuid),    timeColumn(startedAt),     timeColumn(finishedAt),
        textColumn(station),       textColumn(userName),      textColumn(operation),
        textColumn(transport),     textColumn(product),       textColumn(serial),
        textColumn(port),          numberColumn(address),     numberColumn(hardwareId),
        textColumn(packagePath),   numberColumn(packageSize), numberColumn(imageSize),
        textColumn(packageSha256), textColumn(mode),          QVariant(status),
        textColumn(outcome),       textColumn(message),       textColumn(toolVersion),
    };
}

QJsonObject FlashRecord::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("event"), QStringLiteral("record"));
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("record_uuid"), textValue(recordUuid));
    o.insert(QStringLiteral("started_at"), timeValue(startedAt));
    o.insert(QStringLiteral("finished_at"), timeValue(finishedAt));
    o.insert(QStringLiteral("station"), textValue(station));
    o.insert(QStringLiteral("user_name"), textValue(userName));
    o.insert(QStringLiteral("operation"), textValue(operation));
    o.insert(QStringLiteral("transport"), textValue(transport));
    o.insert(QStringLiteral("product"), textValue(product));
    o.insert(QStringLiteral("serial"), textValue(serial));
    o.insert(QStringLiteral("port"), textValue(port));
    o.insert(QStringLiteral("address"), numberValue(address));
    o.insert(QStringLiteral("hardware_id"), numberValue(hardwareId));
    o.insert(QStringLiteral("package_path"), textValue(packagePath));
    o.insert(QStringLiteral("package_size"), numberValue(packageSize));
    o.insert(QStringLiteral("image_size"), numberValue(imageSize));
    o.insert(QStringLiteral("package_sha256"), textValue(packageSha256));
    o.insert(QStringLiteral("mode"), textValue(mode));
    o.insert(QStringLiteral("status"), status);
    o.insert(QStringLiteral("outcome"), textValue(outcome));
    o.insert(QStringLiteral("message"), textValue(message));
    o.insert(QStringLiteral("tool_version"), textValue(toolVersion));
    return o;
}

QString FlashRecord::textLine() const
{
    const QString none = QStringLiteral("-");
    const auto field = [&none](const QString &text) { return text.isEmpty() ? none : text; };
    QStringList parts {
        field(timeText(finishedAt)),
        field(serial),
        field(product),
        field(operation),
        field(outcome),
        field(QFileInfo(packagePath).fileName()),
    };
    // One line, whatever the device's final line carried.
    QString last = message;
    last.replace(QLatin1Char('\r'), QLatin1Char(' '));
    last.replace(QLatin1Char('\n'), QLatin1Char(' '));
    last = last.trimmed();
    if (!last.isEmpty())
        parts << last;
    return parts.join(QLatin1String("  "));
}

void FlashRecord::fillStation()
{
    station = QSysInfo::machineHostName();
    userName = stationUser();
    toolVersion = QStringLiteral(YR_VERSION_STRING);
}
