// How the panel warns: a modal box under the title "Firmware Update", with
// the text as plain text (it carries file names, paths and the device's and
// the system's error texts). An unattended panel's boxes close themselves
// after a few seconds and their texts also go to standard error, on one line,
// for whoever reads the run's output. A panel that only watches a job shows
// no warnings: the job's driver reports.
#pragma once

#include <QObject>
#include <QString>

class QWidget;

class PanelWarnings : public QObject
{
    Q_OBJECT

public:
    // How long an auto-closing box stays, in seconds.
    static constexpr int AutoCloseSeconds = 5;

    // panel owns this object and parents the boxes.
    explicit PanelWarnings(QWidget *panel);

    void setUnattended(bool unattended) { m_unattended = unattended; }
    void setWatching(bool watching) { m_watching = watching; }

    // A warning; auto-closing and on standard error when unattended. False
    // when this object (with the panel) was deleted while the box was up.
    bool warn(const QString &text);
    // A warning that always closes itself (also for a watching panel);
    // on standard error when unattended. False as for warn().
    bool warnAutoClose(const QString &text);
    // title: text as one line on standard error.
    static void toStderr(const QString &title, const QString &text);

private:
    bool show(const QString &text, int timeout);

    QWidget *m_panel;
    bool m_unattended = false;
    bool m_watching = false;
};
