// The window's panel page: makes the DFU panel for a chosen type (or, in an
// unattended run, the panel that watches the driver's job), holds it on the
// page, and carries out File > Disconnect, File > Open firmware… and File >
// Save log… for it. A panel whose work failed (a flash, a search that found
// nothing) stays with its log and a "Try again" that searches for the same
// device with the same package; one that succeeded goes, and the selector
// page is shown again.
//
// Stopping a running flash deletes the panel, which aborts the run and
// leaves the device in its bootloader; a watched job is stopped by its
// driver, which the window tells (runEndRequested).
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>

#include "shell/hiddfuparams.h"

class FlashJob;
class HIDDfu;
class QAction;
class QStackedWidget;
class QWidget;
class RecordJournal;

class PanelHost : public QObject
{
    Q_OBJECT

public:
    // The File menu's actions for the panel on stack; boxes are shown over
    // window. params are the window's: a panel is made from them, and the
    // connection parameters are used up by it.
    struct Actions
    {
        QAction *disconnect;
        QAction *open;
        QAction *saveLog;
    };
    PanelHost(QStackedWidget *stack, const Actions &actions, HidDFUParams *params, QWidget *window);

    HIDDfu *panel() const { return m_panel; }
    // Where the records of the panels' flashes and storage erases go; it
    // stays the caller's.
    void setJournal(RecordJournal *journal) { m_journal = journal; }
    // A panel for the chosen type (transport in params, or the product given
    // on the command line), searching for its device with the package of
    // params.
    void execute(const QStringList &products);
    // A panel that watches job, driven by the run that owns it.
    void watch(FlashJob *job);

    // While an operation runs: asks whether to stop it (No is the default;
    // an unattended run's question closes by itself after a while). True
    // when there is nothing to stop or the answer was Yes.
    bool confirmStop();
    // Whether a flash or a storage erase runs now.
    bool operationRunning() const;
    // Whether the shown panel's work succeeded.
    bool succeeded() const;
    // A person stopped a running operation.
    bool stoppedByUser() const { return m_stoppedByUser; }
    // Stops a running operation now (deleting its panel), before the
    // worker's next report could lead to a launch.
    void stopRunning();

    // File > Disconnect, File > Open firmware…, File > Save log….
    void disconnectPanel();
    void openFile();
    void saveLog();

signals:
    // A person ended a watched run (File > Disconnect): its driver ends it.
    void runEndRequested();

private:
    // The panel's work is over.
    void panelFinished();
    // "Try again" on a panel whose work failed: a new panel searches for the
    // same device with the same connection parameters and package.
    void retryPanel();
    // Shows the new panel on the page.
    void showPanel();
    // Takes the panel off its page and deletes it now; a running operation
    // is aborted on the way.
    void dropPanel();
    // Takes the panel off its page (later deleted) and shows the selector.
    void closePanel();
    void discardFailedPanel();
    // File > Open firmware… is usable while there is a panel that can take a
    // file, File > Save log… while a panel is shown.
    void updateActions();
    void showMessage(QMessageBox::Icon icon, const QString &text);

    QStackedWidget *m_stack;
    Actions m_actions;
    HidDFUParams *m_params;
    QWidget *m_window;
    HIDDfu *m_panel = nullptr;
    RecordJournal *m_journal = nullptr;
    // The connection parameters and products the shown panel was made with
    // (params gives them up once it is); "Try again" makes the next one
    // from them.
    HidDFUParams m_panelParams;
    QStringList m_panelProducts;
    bool m_stoppedByUser = false;
};
