// One operation that wrote to a device (a flash or a storage erase), as the
// station keeps it: which board, which package, how it ended. The members
// are the columns of the "flashes" table, in the local SQLite file and on a
// shared server alike; docs/records.md describes them for other tools.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

struct FlashRecord
{
    qint64 id = 0; // the local row's key, 0 before it was stored
    QString recordUuid; // unique over every station; made by append() when empty
    QDateTime startedAt; // UTC
    QDateTime finishedAt; // UTC
    QString station; // host name
    QString userName;
    QString operation; // "flash" or "storage-erase"
    QString transport; // "hid", "bulk" or "uart"
    QString product;
    QString serial;
    QString port; // hidraw node or serial port
    int address = -1; // bus address on a serial line, -1 for none (NULL)
    qint64 hardwareId = -1; // the board id the device reported, -1 for none (NULL)
    QString packagePath;
    qint64 packageSize = -1; // bytes of the package file, -1 for none (NULL)
    qint64 imageSize = -1; // bytes of the image, -1 for none (NULL)
    QString packageSha256; // lower-case hex of the package file
    QString mode; // "standard" or "fast"
    int status = 0; // 0..4, the exit status the device's run ended with
    QString outcome; // "succeeded", "not-started", "package-refused", ...
    QString message; // the device's final line
    QString toolVersion;
    QDateTime forwardedAt; // local only: when the shared server took it (invalid: not yet)

    // The shared columns in table order, "id" first ("forwarded_at" is not
    // one of them: it is the local file's own).
    static QStringList columns();
    // UTC, ISO 8601 with milliseconds and "Z": "2027-01-04T06:01:02.345Z".
    static QString timeText(const QDateTime &time);
    // The inverse of timeText (also accepts a time without milliseconds);
    // invalid for anything else.
    static QDateTime parseTime(const QString &text);

    // The values of the shared columns after "id", in columns() order, as an
    // INSERT binds them: an empty text, a -1 number and an invalid time are
    // NULL. The local file and the shared server store records alike.
    QVariantList columnValues() const;
    // A time as a column value: its text, NULL when invalid.
    static QVariant timeColumn(const QDateTime &time);

    // The record as a history line for JSON Lines: {"event":"record", ...}
    // with the column names as members, numbers as numbers, NULL as null.
    QJsonObject toJson() const;
    // The record as one line of text for people:
    // "2027-01-04T06:01:02.345Z  WDG0001  WDG DFU  flash  succeeded  fw.dfu  <message>"
    QString textLine() const;
    // The station's own facts: host name, user name and this program's version.
    void fillStation();
};
