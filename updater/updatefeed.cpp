// Evaluation of the update feed: every release newer than the running one
// contributes its changelog; the newest of them names the version and the
// download address offered to the user.
#include "updater/updatefeed.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

UpdateInfo evaluateFeed(const QJsonDocument &feed, const QVersionNumber &running)
{
    UpdateInfo info;
    if (feed.isNull() || !feed.isArray())
        return info;

    QVersionNumber best;
    const QJsonArray releases = feed.array();
    for (const QJsonValue &element : releases) {
        const QJsonObject release = element.toObject();
        const QString v = release.value(QLatin1String("version")).toString();
        if (v.isEmpty())
            continue;
        const QVersionNumber number = QVersionNumber::fromString(v);
        if (QVersionNumber::compare(number, running) <= 0)
            continue;

        // Lines of later feed entries go first, whatever order the server
        // lists its releases in.
        QString lines;
        const QJsonArray changelog = release.value(QLatin1String("changelog")).toArray();
        for (const QJsonValue &line : changelog)
            lines += QLatin1Char('\n') + line.toString();
        info.changelog.prepend(lines);

        if (QVersionNumber::compare(number, best) > 0) {
            best = number;
            info.version = v;
            info.url = release.value(QLatin1String("url86")).toString();
        }
    }

    if (info.version.isEmpty())
        return UpdateInfo();
    info.canUpdate = true;
    return info;
}
