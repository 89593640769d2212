// The application's main window, the frame of its pages: the selector page
// (TypeSelector: one button per bootloader type of the device-type
// catalogue, the prompts a type needs), the panel page (PanelHost: the DFU
// panel, File > Disconnect, Open firmware… (Ctrl+O) and Save log…, "Try
// again"), File > History… (Ctrl+H: HistoryDialog, the station's journal),
// the update prompt (UpdatePrompt: asked on the first interactive start,
// Help > Check for updates) and the About box. It keeps its size and place
// for the next start.
//
// It checks the command line once (a RunPlan) before anything touches a
// device. An unattended run (--accept) is not the window's to drive: the
// driver of every run nobody answers (HeadlessRun) runs it, with its
// progress and final line on standard output and its messages on standard
// error, and the window is its view: the panel shows the run's job, its
// error messages are shown in boxes that close by themselves, and the
// application ends with the run's status. Closing the window, File > Exit
// and File > Disconnect end the run with the status of how it stood.
#pragma once

#include "mainwindow/updateprompt.h"
#include "shell/hiddfuparams.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

class EventWriter;
class HeadlessRun;
class RecordJournal;
class HistoryDialog;
class PanelHost;
class QCloseEvent;
class QFile;
class TypeSelector;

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
    static QString updatePromptText(const QString &latest, const QString &url, bool askToUpdate)
    {
        return UpdatePrompt::promptText(latest, url, askToUpdate);
    }
    // The address the update feed is fetched from when "Update/URL" is not set.
    static QString defaultUpdateUrl() { return UpdatePrompt::defaultUpdateUrl(); }

public slots:
    // A panel for the type chosen (or the product given), searching for
    // its device.
    void execute(QStringList products = QStringList());

private slots:
    void on_actionDisconnect_triggered();
    // The panel's file dialog; only while a panel is connected and idle.
    void on_actionOpen_triggered();
    // The shown panel's log, to a file.
    void on_actionSaveLog_triggered();
    // The station's journal beside the window; a second call brings the
    // open one to the front, read again.
    void on_actionHistory_triggered();
    void on_actionAbout_triggered();
    void exitRequested();

protected:
    // Asks first while an operation runs; an unattended run then ends with
    // the status of how it stood.
    void closeEvent(QCloseEvent *event) override;

private:
    // The command line's refusals (a RunPlan's) and the catalogue, before
    // anything else happens; then the selector page. Interactively a
    // refusal is shown and nothing given on the command line starts by
    // itself; unattended the plan goes to the run, which ends at a refusal.
    void start();
    // The unattended run's driver and the window as its view.
    void createRun();
    // An error message of the unattended run, in a box that closes by
    // itself (the run has already written it to standard error).
    void showRunMessage(const QString &title, const QString &text);
    // Ends the unattended run now with status (a person ended it).
    void endRun(int status);
    // The window's size and place, for the next start ("UI/Geometry").
    void saveGeometrySetting() const;
    // The journal for this window's runs; an unusable records server is
    // refused for an unattended run and only warned about otherwise.
    void createJournal();
    // Something about the records a person should know.
    void showRecordsNotice(const QString &text);
    // The status an unattended run ends with when it is closed now.
    int closingStatus() const;

    Ui::YRHidDFUMain *ui;
    HidDFUParams params;
    TypeSelector *selector = nullptr;
    PanelHost *panels = nullptr;
    UpdatePrompt *updates = nullptr;
    QPointer<HistoryDialog> history;
    // Where the records of this window's flashes and storage erases go; it
    // outlives the panels (see the destructor).
    std::unique_ptr<RecordJournal> journal;
    // Unattended runs only: the streams and the writer of the run's report,
    // and the run.
    std::unique_ptr<QFile> out;
    std::unique_ptr<QFile> err;
    std::unique_ptr<EventWriter> writer;
    HeadlessRun *run = nullptr;
    bool runEnded = false;
};
