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
// calling thread (a pool thread) for at most the download time-out; any
// failure gives a null document.
QJsonDocument downloadJSon(const QString &url);

class AppUpdater : public QObject, public YRUpdater
{
    Q_OBJECT
public:
    AppUpdater(const QString &url, QObject *parent);
    ~AppUpdater() override;

    void checkForUpdates() override;

    // Runs the AppImage update tool on the running image, showing its
    // progress; true when the tool finished successfully and the application
    // should now end so that the new image takes over.
    static bool doSelfUpdate();
    // Whether the application runs as an AppImage (the runtime sets APPIMAGE).
    static bool canSelfUpdate();

    // Longest wait for the feed download.
    static constexpr int DownloadTimeoutMs = 10000;

signals:
    void updateInfoAvailable(bool can_update, QString version, QString changelog, QString url);

private slots:
    void checkUpdatesInt();
    void asyncFinished();

private:
    QString m_url;
    QFutureWatcher<QJsonDocument> *m_watcher;
    bool m_checking = false;
};
