// Fuzz target for the update feed evaluation: any bytes the update server
// sends are parsed as JSON and evaluated against a few running versions. Besides
// memory errors, it checks what the user would be shown: an offer only for a
// version newer than the running one, and nothing at all without an offer.
#include "updater/updatefeed.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVersionNumber>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const QJsonDocument feed = QJsonDocument::fromJson(bytes);

    static const QVersionNumber runnings[]
        = { QVersionNumber(0, 3, 0), QVersionNumber(), QVersionNumber(99, 99, 99) };
    for (const QVersionNumber &running : runnings) {
        const UpdateInfo info = evaluateFeed(feed, running);
        if (!info.canUpdate) {
            check(info.version.isEmpty() && info.changelog.isEmpty() && info.url.isEmpty());
            continue;
        }
        check(!info.version.isEmpty());
        check(feed.isArray());
        const QVersionNumber offered = QVersionNumber::fromString(info.version);
        check(QVersionNumber::compare(offered, running) > 0);
        // No release in the feed is newer than the one offered.
        const QJsonArray releases = feed.array();
        for (const QJsonValue &release : releases) {
            const QString v = release.toObject().value(QLatin1String("version")).toString();
            check(v.isEmpty()
                  || QVersionNumber::compare(QVersionNumber::fromString(v), offered) <= 0);
        }
        // Evaluating the same feed again gives the same answer.
        const UpdateInfo again = evaluateFeed(feed, running);
        check(again.version == info.version && again.changelog == info.changelog
              && again.url == info.url);
    }
    return 0;
}
