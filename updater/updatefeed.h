// The update feed evaluation, kept free of networking and event loops so that
// the tests and the fuzzer call it directly: given the downloaded feed (a JSON
// array of releases) and the running version, it decides whether a newer
// release exists and collects what the user is shown about it.
#pragma once

#include <QJsonDocument>
#include <QString>
#include <QVersionNumber>

struct UpdateInfo
{
    bool canUpdate = false;
    QString version; // newest offered version, as written in the feed
    QString changelog; // lines of every newer release, each preceded by "\n"
    QString url; // the newest release's download address
};

UpdateInfo evaluateFeed(const QJsonDocument &feed, const QVersionNumber &running);
