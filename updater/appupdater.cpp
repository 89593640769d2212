// The application updater: a background check of the maker's update feed
// (download on a pool thread, evaluation back on the updater's thread) and the
// AppImage self-update driven through the AppImage update tool.
#include "updater/appupdater.h"

#include "updater/selfupdateoutput.h"
#include "updater/updateaddress.h"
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

// The texts may hold the update tool's own error line: shown as plain text.
void selfUpdateMessage(const QString &text)
{
    QMessageBox box(QMessageBox::Warning,
                    AppUpdater::tr("%1 Update").arg(QCoreApplication::applicationName()), text,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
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

// The answer is taken from the reply in pieces of this size, so that what is
// held stays near what has been counted.
constexpr qint64 readChunkBytes = 64 * 1024;
// An HTTP reason phrase comes from the server: only its start is shown.
constexpr int maxReasonPhrase = 80;

QJsonDocument fetchFeed(const QString &url, QString *error)
{
    const QUrl address(url, QUrl::TolerantMode);
    if (!address.isValid() || address.isEmpty()) {
        *error = AppUpdater::tr("the update address is not valid");
        return {};
    }
    // The network manager would follow any scheme it knows (ftp, file,
    // data) and plain http anywhere: the feed decides what the person is
    // offered to install.
    if (!updateAddressAllowed(url, error))
        return {};

    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    // A redirection is reported as the reply it is, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = manager.get(request);
    // The reply stops reading from the network while its buffer is full, so
    // a server sending faster than we count cannot fill the memory.
    reply->setReadBufferSize(readChunkBytes);

    QByteArray body;
    QString failure;
    // The reply is aborted after the signal that found the reason: aborted
    // from inside its own signal, it would report an error twice.
    const auto stop = [reply, &failure](const QString &why) {
        if (!failure.isEmpty())
            return;
        failure = why;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    const QString overCap = AppUpdater::tr("the update information is larger than %1 MiB")
                                .arg(AppUpdater::MaxFeedBytes / (1024 * 1024));

    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, reply, [&stop] {
        stop(AppUpdater::tr("no answer from the update server within %1 s")
                 .arg(AppUpdater::DownloadTimeoutMs / 1000));
    });
    // An answer other than success is never read: its status is the reason.
    // A length announced over the cap ends the download before any of it.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, &stop, &overCap] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300)) {
            const QString phrase
                = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            stop(AppUpdater::tr("the update server answered %1 %2")
                     .arg(status.toInt())
                     .arg(phrase.left(maxReasonPhrase))
                     .trimmed());
            return;
        }
        bool known = false;
        const qint64 length
            = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > AppUpdater::MaxFeedBytes)
            stop(overCap);
    });
    // Once stopped, nothing more is read: the reply's buffer fills up and it
    // stops reading from the network until the abort.
    const auto take = [reply, &body, &failure, &stop, &overCap] {
        if (!failure.isEmpty())
            return;
        body += reply->read(AppUpdater::MaxFeedBytes + 1 - body.size());
        if (body.size() > AppUpdater::MaxFeedBytes)
            stop(overCap);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::errorOccurred, &loop, &QEventLoop::quit);
    timeout.start(AppUpdater::DownloadTimeoutMs);
    if (!reply->isFinished())
        loop.exec();
    timeout.stop();

    QJsonDocument result;
    if (failure.isEmpty() && reply->error() != QNetworkReply::NoError)
        failure = reply->errorString();
    if (failure.isEmpty() && !reply->isFinished())
        failure = AppUpdater::tr("the download ended early");
    if (failure.isEmpty()) {
        body += reply->read(AppUpdater::MaxFeedBytes + 1 - body.size());
        if (body.size() > AppUpdater::MaxFeedBytes)
            failure = overCap;
    }
    if (failure.isEmpty()) {
        QJsonParseError parseError;
        result = QJsonDocument::fromJson(body, &parseError);
        if (result.isNull())
            failure = AppUpdater::tr("the update information is not valid JSON (%1)")
                          .arg(parseError.errorString());
    }
    delete reply;
    *error = failure;
    return failure.isEmpty() ? result : QJsonDocument();
}

} // namespace

QJsonDocument downloadJSon(const QString &url, QString *error)
{
    QString reason;
    const QJsonDocument result = fetchFeed(url, &reason);
    if (error)
        *error = reason;
    return result;
}

AppUpdater::AppUpdater(const QString &url, QObject *parent, const QString &builtInUrl)
    : QObject(parent)
    , m_url(url)
    , m_watcher(new QFutureWatcher<FeedDownload>(this))
{
    QString why;
    if (!updateAddressAllowed(url, &why)) {
        // Without a built-in address every check fails with the same reason.
        m_refusal = why;
        if (!builtInUrl.isEmpty())
            m_url = builtInUrl;
    }
    connect(m_watcher, &QFutureWatcherBase::finished, this, &AppUpdater::asyncFinished);
    startAutoCheck();
}

bool AppUpdater::autoCheckAnswered()
{
    return QSettings().contains(QLatin1String(settingAuto));
}

void AppUpdater::setAutoCheck(bool on)
{
    QSettings().setValue(QLatin1String(settingAuto), on);
}

void AppUpdater::startAutoCheck()
{
    // Nothing goes to the network by itself before the person said yes: an
    // unanswered question counts as no.
    const QSettings settings;
    const bool autoCheck = settings.value(QLatin1String(settingAuto), false).toBool();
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
    const QString url = m_url;
    m_watcher->setFuture(QtConcurrent::run([url] {
        FeedDownload download;
        download.feed = downloadJSon(url, &download.error);
        return download;
    }));
}

void AppUpdater::asyncFinished()
{
    const QFuture<FeedDownload> future = m_watcher->future();
    m_checking = false;
    if (future.resultCount() == 0) {
        emit checkFailed(tr("the check ended without a result"));
        return;
    }
    // Only a feed that is a list of releases is an answer: anything else says
    // nothing about whether a newer version exists.
    const FeedDownload download = future.result();
    if (!download.error.isEmpty()) {
        emit checkFailed(download.error);
        return;
    }
    if (!download.feed.isArray()) {
        emit checkFailed(tr("the update information is not a list of releases"));
        return;
    }
    const UpdateInfo info = evaluateFeed(
        download.feed, QVersionNumber::fromString(QCoreApplication::applicationVersion()));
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
