// The window's side of the application update check. See updateprompt.h.
#include "mainwindow/updateprompt.h"

#include "updater/appupdater.h"
#include "widgets/plaintext.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

namespace {
constexpr int ManualCheckTimeoutMs = 3000;
constexpr int StatusMessageMs = 5000;
} // namespace

UpdatePrompt::UpdatePrompt(QWidget *window, QStatusBar *statusBar, bool checks)
    : QObject(window)
    , m_window(window)
    , m_statusBar(statusBar)
{
    if (checks) {
        const QString url
            = QSettings().value(QStringLiteral("Update/URL"), defaultUpdateUrl()).toString();
        auto *appUpdater = new AppUpdater(url, this, defaultUpdateUrl());
        m_updater = appUpdater;
        if (!appUpdater->addressRefusal().isEmpty()) {
            m_refusal = tr("The update address in the settings (Update/URL) is refused: %1. "
                           "The built-in address is used instead.")
                            .arg(appUpdater->addressRefusal());
            qWarning("%s", qUtf8Printable(m_refusal));
            m_statusBar->showMessage(m_refusal, StatusMessageMs);
        }
        connect(appUpdater, &AppUpdater::updateInfoAvailable, this,
                &UpdatePrompt::updatesAvailable);
        connect(appUpdater, &AppUpdater::checkFailed, this, &UpdatePrompt::checkFailed);
    }
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(ManualCheckTimeoutMs);
    connect(m_timer, &QTimer::timeout, this, &UpdatePrompt::timedOut);
}

QString UpdatePrompt::defaultUpdateUrl()
{
    return QStringLiteral("https://updates.example.com/software/yrhiddfu/updates/lin/appcast.json");
}

void UpdatePrompt::checkNow()
{
    if (!m_updater)
        return;
    m_timer->stop();
    if (!m_refusal.isEmpty()) {
        // Said before every check a person asks for: the answer that follows
        // comes from the built-in address, not from the one they set.
        QPointer<UpdatePrompt> self(this);
        QMessageBox box(QMessageBox::Warning, tr("Check for Updates"), m_refusal, QMessageBox::Ok,
                        m_window);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        if (!self)
            return;
    }
    m_manualCheck = true;
    m_updater->checkForUpdates();
    m_timer->start();
}

void UpdatePrompt::askAutoCheck()
{
    // An unattended run (no updater) never asks and never checks by itself.
    auto *appUpdater = dynamic_cast<AppUpdater *>(m_updater);
    if (!appUpdater || AppUpdater::autoCheckAnswered())
        return;
    QPointer<UpdatePrompt> self(this);
    // No is the default: Enter or Escape on a question nobody read must not
    // let the application contact the network by itself.
    const QMessageBox::StandardButton answer = QMessageBox::question(
        m_window, tr("Check for Updates"), tr("Check for updates automatically?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (!self)
        return;
    AppUpdater::setAutoCheck(answer == QMessageBox::Yes);
    if (answer == QMessageBox::Yes)
        appUpdater->startAutoCheck();
}

void UpdatePrompt::timedOut()
{
    // No answer yet says nothing about whether there is an update. A late
    // answer still arrives and is shown in the status bar.
    showFailure(tr("no answer within %1 s").arg(ManualCheckTimeoutMs / 1000));
}

void UpdatePrompt::checkFailed(const QString &reason)
{
    m_timer->stop();
    showFailure(reason);
}

void UpdatePrompt::showFailure(const QString &reason)
{
    // The reason may come from the server or the network: plain text only.
    const QString text = tr("Could not check for updates: %1").arg(reason);
    if (m_manualCheck) {
        m_manualCheck = false;
        QMessageBox box(QMessageBox::Warning, tr("Check for Updates"), text, QMessageBox::Ok,
                        m_window);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    } else {
        showStatus(text);
    }
}

void UpdatePrompt::showStatus(const QString &text)
{
    // A check by itself shows no box: the refusal of the stored address
    // rides along with its report.
    m_statusBar->showMessage(m_refusal.isEmpty() ? text : text + QStringLiteral("  ") + m_refusal,
                             StatusMessageMs);
}

QString UpdatePrompt::promptText(const QString &latest, const QString &url, bool askToUpdate)
{
    QString text = tr("An update to version <b>%1</b> is availale").arg(PlainText::toHtml(latest));
    if (askToUpdate)
        text += QStringLiteral("<br>") + tr("Update now?");
    const QUrl link(url, QUrl::TolerantMode);
    const QString scheme = link.scheme().toLower();
    if (link.isValid() && !link.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        text += QStringLiteral("<br>")
            + tr("You can download the latest version <a href=\"%1\">here</a>")
                  .arg(url.toHtmlEscaped());
    return text;
}

void UpdatePrompt::updatesAvailable(bool canUpdate, const QString &latest, const QString &changelog,
                                    const QString &url)
{
    m_timer->stop();
    if (!canUpdate) {
        if (m_manualCheck) {
            m_manualCheck = false;
            QMessageBox::information(m_window, tr("Check for Updates"),
                                     tr("You have the latest version."));
        } else {
            showStatus(tr("The latest app version is installed."));
        }
        return;
    }

    // Self-update needs the AppImage runtime; otherwise the prompt only
    // informs and offers the download link.
    const bool canSelfUpdate = AppUpdater::canSelfUpdate();
    QMessageBox box;
    box.setIconPixmap(QPixmap(QStringLiteral(":/images/images/software-update-available.ico")));
    box.setWindowTitle(tr("Check for Updates"));
    box.setTextFormat(Qt::RichText);
    box.setText(promptText(latest, url, canSelfUpdate));
    box.setDetailedText(tr("Changelog:") + QLatin1Char('\n') + changelog);
    if (canSelfUpdate) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int answer = box.exec();
    if (canSelfUpdate && answer == QMessageBox::Yes && AppUpdater::doSelfUpdate())
        QCoreApplication::exit(0);
}
