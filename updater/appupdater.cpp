// The application updater: a background check of the maker's update feed
// (download on a pool thread, evaluation back on the updater's thread) and the
// AppImage self-update driven through the AppImage update tool.
#include "updater/appupdater.h"

#include "updater/selfupdateoutput.h"
#include "updater/updatefeed.h"
#include "updater/updateschedule.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProgressDialog>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>
#include <QtConcurrent>

namespace {

const char settingAuto[] = "Updates/Auto";
const char settingInterval[] = "Updates/Interval";
const char settingLastCheck[] = "Updates/LastCheck";

// Delay of the automatic check after start-up, so that the window is up first.
constexpr int autoCheckDelayMs = 1000;
// Polling step of the self-update while the update tool runs.
constexpr int toolPollMs = 250;
constexpr int toolStartTimeoutMs = 30000;

void selfUpdateMessage(const QString &text)
{
    QMessageBox::warning(nullptr,
                         AppUpdater::tr("%1 Update").arg(QCoreApplication::applicationName()), text,
                         QMessageBox::Ok);
}

// Whether `which` finds the tool on the search path.
bool toolOnPath(const QString &tool)
{
    QProcess which;
    which.start(QStringLiteral("which"), QStringList { tool });
    if (!which.waitForStarted() || !which.waitForFinished()) {
        which.kill();
        which.waitForFinished();
        return false;
    }
    return which.exitStatus() == QProcess::NormalExit && which.exitCode() == 0;
}

} // namespace

QJsonDocument downloadJSon(const QString &url)
{
    QJsonDocument result;
    const QUrl address(url, QUrl::TolerantMode);
    if (!address.isValid())
        return result;

    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    // A redirection is reported as the reply it is, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = manager.get(request);

    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::errorOccurred, &loop, &QEventLoop::quit);
    timeout.start(AppUpdater::DownloadTimeoutMs);
    if (!reply->isFinished())
        loop.exec();
    timeout.stop();

    if (reply->error() == QNetworkReply::NoError && reply->isFinished())
        result = QJsonDocument::fromJson(reply->readAll());
    delete reply;
    return result;
}

AppUpdater::AppUpdater(const QString &url, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_watcher(new QFutureWatcher<QJsonDocument>(this))
{
    connect(m_watcher, &QFutureWatcherBase::finished, this, &AppUpdater::asyncFinished);

    const QSettings settings;
    const bool autoCheck = settings.value(QLatin1String(settingAuto), true).toBool();
    const uint intervalDays = settings.value(QLatin1String(settingInterval), 7u).toUInt();
    const QDateTime last = QDateTime::fromString(
        settings.value(QLatin1String(settingLastCheck)).toString(), updateCheckTimeFormat);
    if (autoCheckDue(autoCheck, intervalDays, last, QDateTime::currentDateTime()))
        QTimer::singleShot(autoCheckDelayMs, this, &AppUpdater::checkUpdatesInt);
}

AppUpdater::~AppUpdater()
{
    // The download holds nothing of ours, but it must end before the program
    // can. Its report is dropped first: our receivers (the parent window) may
    // already be half torn down, so no event is processed here either; the
    // wait is bounded by the download time-out.
    m_watcher->disconnect(this);
    m_watcher->waitForFinished();
}

void AppUpdater::checkForUpdates()
{
    checkUpdatesInt();
}

void AppUpdater::checkUpdatesInt()
{
    // One check at a time: a check lasts until its report has been sent, so a
    // second request cannot replace the watcher's future under a pending
    // report.
    if (m_checking)
        return;
    m_checking = true;

    QSettings settings;
    settings.setValue(QLatin1String(settingLastCheck),
                      QDateTime::currentDateTime().toString(updateCheckTimeFormat));
    m_watcher->setFuture(QtConcurrent::run(downloadJSon, m_url));
}

void AppUpdater::asyncFinished()
{
    const QFuture<QJsonDocument> future = m_watcher->future();
    const QJsonDocument feed = future.resultCount() > 0 ? future.result() : QJsonDocument();
    const UpdateInfo info
        = evaluateFeed(feed, QVersionNumber::fromString(QCoreApplication::applicationVersion()));
    m_checking = false;
    emit updateInfoAvailable(info.canUpdate, info.version, info.changelog, info.url);
}

bool AppUpdater::canSelfUpdate()
{
    return !qEnvironmentVariableIsEmpty("APPIMAGE");
}

bool AppUpdater::doSelfUpdate()
{
    if (!toolOnPath(QStringLiteral("zsync_curl"))) {
        selfUpdateMessage(tr("AppImage is corrupted - zsync_curl is missing.\nAboriting update"));
        return false;
    }
    if (!toolOnPath(QStringLiteral("appimageupdate"))) {
        selfUpdateMessage(
            tr("AppImage is corrupted - updater script is missing.\nAboriting update"));
        return false;
    }
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    if (appImage.isEmpty()) {
        selfUpdateMessage(tr("AppImage is corrupted - root directory variable is not "
                             "set.\nAboriting update"));
        return false;
    }

    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("appimageupdate"), { appImage }, QIODevice::ReadWrite);
    if (!tool.waitForStarted(toolStartTimeoutMs)) {
        selfUpdateMessage(tr("appupdateimage process failed to start"));
        return false;
    }

    QProgressDialog progress(tr("Update progress"), QString(), 0, 100);
    progress.setWindowModality(Qt::WindowModal);
    progress.setCancelButton(nullptr);
    progress.setMinimumDuration(0);
    progress.setValue(0);
    progress.show();

    QString error;
    while (tool.state() != QProcess::NotRunning) {
        // Waits at most one polling step, returning early when the tool ends;
        // the window is redrawn between steps.
        tool.waitForFinished(toolPollMs);
        QCoreApplication::processEvents();
        const QString text = selfUpdateText(tool.readAll());
        if (text.isEmpty())
            continue;
        const int percent = selfUpdateProgress(text);
        if (percent >= 0)
            progress.setValue(percent);
        QString chunkError;
        if (selfUpdateError(text, &chunkError))
            error = chunkError;
    }
    progress.setValue(100);
    progress.close();

    // A crashed tool has no meaningful exit code: it never counts as success.
    if (tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0) {
        selfUpdateMessage(tr("Application has been updated and will now be closed."));
        return true;
    }
    if (!error.isEmpty())
        selfUpdateMessage(tr("Error: ") + error);
    return false;
}
