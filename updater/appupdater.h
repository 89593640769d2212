// Checks the maker's update feed for a newer version of the application in
// the background and reports the result with one signal; when the
// application runs as an AppImage it can also replace itself through the
// AppImage update tool (doSelfUpdate).
#pragma once

#include "updater/yrupdater.h"

#include <QFutureWatcher>
#include <QJsonDocument>
#include <QObject>
#include <QString>

// Downloads the feed with a GET request and parses it as JSON. Blocks the
// calling thread (a pool thread) for at most the download time-out, and holds
// at most AppUpdater::MaxFeedBytes of the answer. Any failure gives a null
// document and, when error is given, a plain-text reason for the user (an
// invalid address, an HTTP status other than success, a network error, the
// time-out, an answer over the cap, a body that is no JSON).
QJsonDocument downloadJSon(const QString &url, QString *error = nullptr);

// One finished download: the feed, or the reason it could not be had.
struct FeedDownload
{
    QJsonDocument feed;
    QString error; // empty when the feed arrived and is JSON
};

class AppUpdater : public QObject, public YRUpdater
{
    Q_OBJECT
public:
    // The feed is fetched from url when the address rule allows it
    // (updateaddress.h), else from builtInUrl; addressRefusal() then says why.
    AppUpdater(const QString &url, QObject *parent, const QString &builtInUrl = QString());
    ~AppUpdater() override;

    // Why the address given to the constructor is not used, as plain text;
    // empty when it is.
    QString addressRefusal() const { return m_refusal; }

    void checkForUpdates() override;

    // Whether the person has been asked about automatic checks: until then
    // ("Updates/Auto" not stored) the updater never checks by itself.
    static bool autoCheckAnswered();
    // Stores the answer ("Updates/Auto").
    static void setAutoCheck(bool on);
    // Schedules the automatic check shortly from now when the settings allow
    // one and it is due; the constructor does this once.
    void startAutoCheck();

    // Runs the AppImage update tool on the running image, showing its
    // progress; true when the tool finished successfully and the application
    // should now end so that the new image takes over.
    static bool doSelfUpdate();
    // Whether the application runs as an AppImage (the runtime sets APPIMAGE).
    static bool canSelfUpdate();

    // Longest wait for the feed download.
    static constexpr int DownloadTimeoutMs = 10000;
    // Largest feed accepted: a real feed is a few KiB, and an answer that
    // does not end would otherwise be held in memory until the time-out.
    static constexpr qint64 MaxFeedBytes = 1024 * 1024;

signals:
    // A check that got a usable feed: whether it offers a newer version.
    void updateInfoAvailable(bool can_update, QString version, QString changelog, QString url);
    // A check that got no usable feed; reason is plain text, never markup.
    // Each check ends with exactly one of the two signals.
    void checkFailed(QString reason);

private slots:
    void checkUpdatesInt();
    void asyncFinished();

private:
    QString m_url;
    QString m_refusal;
    QFutureWatcher<FeedDownload> *m_watcher;
    bool m_checking = false;
};
