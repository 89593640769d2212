// The application's main window: a selector page with one button per
// bootloader type of the device-type catalogue, the prompts for the
// connection parameters a type needs, and the hand-over to a DFU panel shown
// as the second page, whose file dialog File > Open firmware… (Ctrl+O) also
// shows and whose log File > Save log… writes. A panel whose work failed
// (a flash, a search that found nothing) stays with its log and a "Try
// again" that searches for the same device with the same package; one that
// succeeded goes. On the first interactive start it asks whether the
// application may check for updates by itself. It also hosts the About box
// and the user-facing side of the application update check, and keeps its
// size and place for the next start.
//
// It refuses a command line that cannot be carried out safely before anything
// touches a device, and it ends every unattended run (--accept): with the
// panel's outcome, at a refusal, at --timeout, or at SIGINT/SIGTERM. Stopping
// a running flash, by a person or by those ends, deletes the panel, which
// aborts the run and leaves the device in its bootloader.
#pragma once

#include "shell/hiddfuparams.h"
#include "catalogue/catalogue.h"
#include "mainwindow/updateprompt.h"

#include <QHash>
#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class CatalogueEntryModel;
class FlashJob;
class HIDDfu;
class QCloseEvent;
class QModelIndex;
class QTimer;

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

signals:
    // An unattended run's panel is about to search for its device with this
    // job, so that the caller can follow it (progress on standard output).
    void unattendedJobStarted(FlashJob *job);

public slots:
    void execute(QStringList products = QStringList());

private slots:
    // The selector page from the catalogue read by checkCommandLine().
    void setup();
    void dfuSelected();
    void dfuFinished();
    void on_actionDisconnect_triggered();
    // The panel's file dialog; only while a panel is connected and idle.
    void on_actionOpen_triggered();
    // The shown panel's log, to a file.
    void on_actionSaveLog_triggered();
    // "Try again" on a panel whose work failed: a new panel searches for the
    // same device with the same connection parameters and package.
    void retryPanel();
    void on_actionAbout_triggered();
    void exitRequested();

protected:
    // Asks first while an operation runs; an unattended run then ends with
    // the status of how it stood.
    void closeEvent(QCloseEvent *event) override;

private:
    // The command line's refusals (a RunPlan's) and the catalogue, before
    // anything else happens. False when the run ends here (unattended);
    // interactively the refusal is shown and nothing given on the command
    // line starts by itself.
    bool checkCommandLine();
    // Ends an unattended run at once because of text (a time-out, a signal):
    // the running operation is aborted and the status is OperationFailed,
    // unless the work was already done.
    void endInterrupted(const QString &text);
    // While an operation runs: asks whether to stop it (No is the default).
    // True when there is nothing to stop or the answer was Yes.
    bool confirmStop();
    // Takes the panel off its page and deletes it now; a running operation
    // is aborted on the way.
    void dropPanel();
    // File > Open firmware… is usable while there is a panel that can take a
    // file, File > Save log… while a panel is shown.
    void updateOpenAction();
    // Takes the panel off its page (later deleted) and shows the selector.
    void closePanel();
    // The window's size and place, for the next start ("UI/Geometry").
    void saveGeometrySetting() const;
    // The status an unattended run ends with when it is closed now.
    int closingStatus() const;
    // The serial port, bus address and line speed a type's prompts
    // ("serial", "address", "speed") ask for, in one dialog; values from the
    // command line are shown fixed, and unattended runs take the defaults.
    // False when the choice ends here (cancelled, no port).
    bool selectSerialParameters(const QStringList &select);
    void discardFailedPanel();
    // Carries out the choice of a type, from a button or a list row. A copy:
    // the prompts it shows run event loops.
    void selectEntry(CatalogueEntry entry);
    // A row of the long catalogue list was clicked or activated.
    void typeRowActivated(const QModelIndex &index);
    // A message under the window's title; in an unattended run (--accept) it
    // closes by itself and is also written to standard error.
    void showMessage(QMessageBox::Icon icon, const QString &text);
    // In an unattended run: ends the application with status (by default
    // that of a run that could not start) and shows text when given. The end
    // is queued before the text is shown, so the box does not hold it up.
    // Otherwise nothing.
    void endUnattended(QMessageBox::Icon icon = QMessageBox::NoIcon,
                       const QString &text = QString(), int status = -1);

    Ui::YRHidDFUMain *ui;
    HIDDfu *panel = nullptr;
    HidDFUParams params;
    // The connection parameters and products the shown panel was made with
    // (params gives them up once it is); "Try again" makes the next one
    // from them.
    HidDFUParams panelParams;
    QStringList panelProducts;
    // The catalogue entry of each type button: the file's members stay data.
    // The buttons live as long as the window.
    QHash<const QObject *, CatalogueEntry> typeEntries;
    // A long catalogue's entries, shown in a list instead of buttons.
    CatalogueEntryModel *typeModel = nullptr;
    // A choice from the list is being carried out (its prompts run event
    // loops): a second activation of the list waits for it to end.
    bool selectingEntry = false;
    UpdatePrompt *updates = nullptr;
    // The catalogue in use, read once by checkCommandLine().
    QList<CatalogueEntry> catalogue;
    // Unattended runs only: --timeout (SIGINT/SIGTERM are watched too).
    QTimer *runTimer = nullptr;
    // A person stopped a running operation of an unattended run.
    bool stoppedByUser = false;
    bool ending = false;
};
