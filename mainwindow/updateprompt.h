// The window's side of the application update check: Help > Check for
// updates (answered in a box, or in the status bar when the check ran by
// itself), the prompt that offers a newer version (and the self-update where
// the AppImage runtime allows it), and the question before the first
// automatic check. An unattended run never contacts the update server:
// nobody is there to answer, and a slow server would hold up its end.
#pragma once

#include <QObject>
#include <QString>

class QStatusBar;
class QTimer;
class QWidget;
class YRUpdater;

class UpdatePrompt : public QObject
{
    Q_OBJECT

public:
    // Boxes are shown over window, passing news in statusBar. Without
    // checks (an unattended run) no updater is made.
    UpdatePrompt(QWidget *window, QStatusBar *statusBar, bool checks);

    // Whether a check can be asked for (Help > Check for updates).
    bool canCheck() const { return m_updater != nullptr; }

    // Rich text of the update prompt. The feed supplies latest and url, so the
    // version is escaped and the link is only made from an http(s) address;
    // askToUpdate adds the question whether to update now.
    static QString promptText(const QString &latest, const QString &url, bool askToUpdate);
    // The address the update feed is fetched from when "Update/URL" is not set.
    static QString defaultUpdateUrl();

public slots:
    // A check a person asked for: its answer or failure comes in a box.
    void checkNow();
    // On the first interactive start: whether the updater may check by
    // itself. Asked once; the answer is stored.
    void askAutoCheck();

private:
    void updatesAvailable(bool canUpdate, const QString &latest, const QString &changelog,
                          const QString &url);
    // A check that got no usable answer; reason is plain text.
    void checkFailed(const QString &reason);
    void timedOut();
    // "Could not check for updates: reason", in a box after a manual check,
    // else in the status bar.
    void showFailure(const QString &reason);
    // A background report in the status bar, with the refusal of the stored
    // address after it when there is one.
    void showStatus(const QString &text);

    QWidget *m_window;
    QStatusBar *m_statusBar;
    YRUpdater *m_updater = nullptr;
    QTimer *m_timer = nullptr;
    bool m_manualCheck = false;
    // Why the stored update address is not used; empty when it is.
    QString m_refusal;
};
