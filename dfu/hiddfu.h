// The DFU panel: the window onto one flash job (dfu/engine/flashjob.h), the
// conversation with one device running its DFU bootloader. The owner
// configures the transport and its parameters, calls init(), and the job then
// searches for a matching device (the user picks one when several match) and
// connects; the panel shows the search, the device's identity (a line that
// elides at narrow widths), the log, the progress (with the bytes written, the
// speed and the time left) and the job's refusals and failures in its own words,
// asks the user's questions, and offers the operations (flash a package, chosen
// by a drop or in a file dialog; erase storage; restart, switch to the chip
// vendor's loader, launch the firmware) and a Stop for the running flash or
// storage erase. Its log can be copied and saved to a file. It emits
// finished() when its work is over; an owner may then keep it on view with
// a "Try again" (offerRetry).
//
// A panel may also show a job somebody else drives (the run of --accept with
// a window): it then only watches. It starts nothing, offers no device
// controls and no drop, shows no boxes (the driver reports), and lets go of
// the job when the driver deletes it; a Stop of the running flash stays.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "dfu/engine/flashjob.h"
#include "dfu/engine/outcome.h"
#include "records/recordkeeper.h"

class DeviceSearchView;
class PanelLog;
class PanelWarnings;
class ProgressLine;
class QMenu;
class QPoint;
class RecordJournal;
class Ui_HIDDfu;

class HIDDfu : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString transport READ transport WRITE setTransport)
    Q_PROPERTY(QString medium READ medium WRITE setMedium)
    Q_PROPERTY(unsigned int baudrate READ baudrate WRITE setBaudrate)
    Q_PROPERTY(int address READ address WRITE setAddress)
    Q_PROPERTY(QString file READ file WRITE setFile)

public:
    // How the panel's work ended, as an unattended run reports it in its exit
    // status (dfu::Outcome).
    using Outcome = dfu::Outcome;
    static constexpr Outcome Succeeded = dfu::Succeeded;
    static constexpr Outcome NotStarted = dfu::NotStarted;
    static constexpr Outcome PackageRefused = dfu::PackageRefused;
    static constexpr Outcome OperationFailed = dfu::OperationFailed;

    // What happens when the panel's work is over; derived from the window flags.
    enum class Hosting { TopLevel, Dialog, Embedded };

    explicit HIDDfu(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    // A view of job, which stays its driver's; the search is the driver's too.
    explicit HIDDfu(FlashJob *job, QWidget *parent = nullptr);
    ~HIDDfu() override;

    // Whether the panel only watches a job somebody else drives.
    bool watching() const { return m_watching; }

    void setDevMode(bool on);
    bool devMode() const { return m_devMode; }
    Hosting hosting() const { return m_hosting; }

    QString transport() const { return m_job->transport(); }
    void setTransport(const QString &transport) { m_job->setTransport(transport); }
    QStringList products() const { return m_job->products(); }
    void setProducts(const QStringList &products) { m_job->setProducts(products); }
    QString medium() const { return m_job->medium(); }
    void setMedium(const QString &medium) { m_job->setMedium(medium); }
    unsigned int baudrate() const { return m_job->baudrate(); }
    void setBaudrate(quint32 baudrate) { m_job->setBaudrate(baudrate); }
    int address() const { return m_job->address(); }
    void setAddress(int address) { m_job->setAddress(address); }
    QString file() const { return m_file; }
    // Stores the canonical absolute path; empty for a missing file.
    void setFile(const QString &file);
    bool accept() const { return m_accept; }
    // No confirmations, auto-closing message boxes that are also written to
    // standard error, and the firmware launched after a successful operation.
    void setAccept(bool accept);

    // The outcome so far; NotStarted until the panel has done something.
    // A watched job that was deleted counts as not started.
    Outcome outcome() const { return m_job ? m_job->outcome() : NotStarted; }
    // Fast mode for this panel's operations. The check box starts from the
    // setting "DFU/FastMode"; a person ticking it stores the choice, this
    // call (the command line's --fast) does not.
    bool fastMode() const { return m_job->fastMode(); }
    void setFastMode(bool fast);
    // The settings key of the remembered choice.
    static QString fastModeKey() { return QStringLiteral("DFU/FastMode"); }
    // The job the panel shows; its own lives as long as the panel, a watched
    // one until its driver deletes it (then null).
    FlashJob *job() const { return m_job; }
    bool succeeded() const { return outcome() == Succeeded; }
    // Failed search attempts so far.
    int attempts() const { return m_job ? m_job->attempts() : 0; }

    bool init();
    // Where the records of the flashes and storage erases this panel starts
    // go (a watched job's are its driver's). It stays the caller's.
    void setJournal(RecordJournal *journal);

    bool flash(const QString &file);
    bool eeprom_erase();
    void reboot(quint8 code)
    {
        if (drives())
            m_job->sendCommand(static_cast<DfuCommand>(code));
    }
    void file_restart();

    // Whether the device is open on the configured transport.
    bool isDeviceOpen() const { return m_job && m_job->isDeviceOpen(); }
    // What the job is doing now.
    FlashJob::Step step() const { return m_job ? m_job->step() : FlashJob::Step::Idle; }
    // Whether a flash or a storage erase runs on the device: stopping the
    // panel now (deleting it aborts the run) leaves the device in its
    // bootloader without a usable image.
    bool operationRunning() const
    {
        return step() == FlashJob::Step::Flashing || step() == FlashJob::Step::ErasingStorage;
    }
    // The transport kind fixed by init(): a hiddfu_runner::Mode value.
    int mode() const { return m_job ? m_job->mode() : 0; }
    // Whether a firmware file may be chosen now: connected, and nothing
    // runs or is being asked about.
    bool canOpenFile() const { return m_controlsOn; }
    // The storage the device has, by transport: the SPI flash of a USB
    // device, the EEPROM of a serial one.
    QString storageName() const;

    // The log as plain text, as it is shown.
    QString logText() const;
    // Asks for a file and writes the log to it as UTF-8 plain text. A file
    // that cannot be written is named in a message with the reason; the log
    // stays as it is either way. True when the log was written.
    bool saveLog();
    // Writes text to path as UTF-8, replacing the file only once all of it
    // is written; why gets the reason on failure.
    static bool writeLogFile(const QString &path, const QString &text, QString *why);
    // The log's context menu: the standard one of a read-only text (Copy,
    // Select All) and "Save log…". The caller owns it.
    QMenu *createLogMenu(const QPoint &pos);
    // The log of an earlier panel for the same device, kept above this
    // panel's own lines (also when a flash starts a fresh log).
    void keepEarlierLog(const QString &text);
    // The panel's work ended without success: it stays with its log and
    // offers "Try again" (retryRequested) instead of the device controls.
    void offerRetry();
    bool retryOffered() const;
    // The package a new try would flash: the one of the last flash, else
    // the one given to the panel.
    QString retryPackage() const { return m_lastPackage.isEmpty() ? m_file : m_lastPackage; }
    // The person cancelled the search in its progress dialog.
    bool searchCancelledByUser() const;

signals:
    void finished();
    // "Try again" was pressed: the owner starts a new panel for the same
    // device and package.
    void retryRequested();
    // canOpenFile() changed.
    void canOpenFileChanged(bool can);

public slots:
    void connectDfu()
    {
        if (drives())
            m_job->searchAttempt();
    }
    void on_dfuDropArea_changed(const QString &file);
    void on_launchTool_clicked() { reboot(quint8(DfuCommand::LaunchFirmware)); }
    void on_restartTool_clicked() { reboot(quint8(DfuCommand::RestartBootloader)); }
    void on_sdfuTool_clicked() { reboot(quint8(DfuCommand::SwitchToSystemDfu)); }
    void on_eepromTool_clicked();
    // The drop area's file dialog; a chosen file is flashed as a dropped one.
    // Nothing while canOpenFile() is false.
    void openFile();
    // Stops the running flash or storage erase (the Stop button).
    void stopOperation();
    void thread_error(const WorkerReport &report) { m_job->handleWorkerReport(report); }
    void thread_progress(int prog);

protected:
    // Return and Enter on a focused tool button do nothing: a device command
    // goes out only on a deliberate click or Space.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What both constructors set up: the form, and the view of m_job.
    void setupView(Qt::WindowFlags flags);
    // Whether the panel starts work on its job: only on its own one.
    bool drives() const { return m_job && !m_watching; }
    // The watched job was deleted by its driver.
    void jobGone();
    // The job's reports, shown.
    void jobStepChanged(FlashJob::Step step);
    void jobSearchGaveUp();
    void jobDeviceFound(const QString &name);
    void jobConnected(const QString &name, const QString &info);
    void jobRefused(FlashJob::Operation operation, FlashJob::Refusal reason,
                    const QStringList &args);
    void jobSucceeded(const QString &what);
    void jobFailed(FlashJob::Failure failure, const QString &detail);
    void jobFinished();
    void jobStopped();
    // controlWidget on or off, told to the owner through canOpenFileChanged().
    void setControlsEnabled(bool on);
    // No operation runs any more: the Stop button goes.
    void endOperationView();
    // The buttons back and the drop area cleared after an operation.
    void restoreControls();
    // The record of the operation that ended, with its status and line; a
    // record that cannot be kept is said in the log.
    void commitRecord(int status, const QString &message);

    Ui_HIDDfu *ui = nullptr;
    // The parts of the view, children of the panel.
    PanelLog *m_log = nullptr;
    ProgressLine *m_progress = nullptr;
    DeviceSearchView *m_search = nullptr;
    PanelWarnings *m_warnings = nullptr;
    // Null only once a watched job was deleted by its driver.
    QPointer<FlashJob> m_job;
    bool m_watching = false;
    Hosting m_hosting = Hosting::Embedded;
    bool m_devMode = false;
    QString m_file;
    bool m_accept = false;
    bool m_controlsOn = false;
    // The operation that runs (Flashing, ErasingStorage) or Idle.
    FlashJob::Step m_operation = FlashJob::Step::Idle;
    // Why the last flash() did not start; Succeeded when that was no failure
    // (a flash already running, or the question answered No).
    Outcome m_refusal = NotStarted;
    QString m_lastPackage;
    std::unique_ptr<RecordKeeper> m_keeper;
};
