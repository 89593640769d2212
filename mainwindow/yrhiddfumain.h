// The application's main window: a selector page with one button per
// bootloader type of the device-type catalogue, the prompts for the
// connection parameters a type needs, and the hand-over to a DFU panel shown
// as the second page. It also hosts the About box and the user-facing side of
// the application update check.
#pragma once

#include "app/hiddfuparams.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class HIDDfu;
class QTimer;
class YRUpdater;

namespace Ui {
class YRHidDFUMain;
}

class YRHidDFUMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit YRHidDFUMain(const HidDFUParams &params, QWidget *parent = nullptr);
    ~YRHidDFUMain() override;

    // Rich text of the update prompt. The feed supplies latest and url, so the
    // version is escaped and the link is only made from an http(s) address;
    // askToUpdate adds the question whether to update now.
    static QString updatePromptText(const QString &latest, const QString &url, bool askToUpdate);
    // The address the update feed is fetched from when "Update/URL" is not set.
    static QString defaultUpdateUrl();

public slots:
    void execute(QStringList products = QStringList());

private slots:
    void setup(bool force_int = false);
    void dfuSelected();
    void dfuFinished();
    void on_actionDisconnect_triggered();
    void on_actionAbout_triggered();
    void checkUpdate();
    void updater_updatesAvailable(bool can_update, QString latest, QString changelog, QString url);
    void updateCheckTimedOut();

private:
    bool selectSerialPort();
    bool selectDeviceAddress();
    bool selectBaudRate();
    void discardFailedPanel();
    // A message under the window's title; in an unattended run (--accept) it
    // closes by itself and is also written to standard error.
    void showMessage(QMessageBox::Icon icon, const QString &text);
    // In an unattended run: shows text (when given) and ends the application
    // with the status of a run that could not start. Otherwise nothing.
    void endUnattended(QMessageBox::Icon icon = QMessageBox::NoIcon,
                       const QString &text = QString());

    Ui::YRHidDFUMain *ui;
    HIDDfu *panel = nullptr;
    HidDFUParams params;
    YRUpdater *updater = nullptr;
    QTimer *updateTimer = nullptr;
    bool manualCheck = false;
};
