// The flash job: one conversation with one device running its DFU bootloader,
// without a window. It searches for the device (DeviceFinder) in timed
// attempts, connects to the first one that answers a status query and reads
// its information text, checks a firmware package against it and against the
// space it reports, runs a flash or a storage erase on the runner's worker
// thread, sends the reboot-type commands, and reports every step, the progress
// and the outcome through signals. The DFU panel is a view of a job; a command
// line or a program that flashes several devices at once runs jobs of its own.
//
// Asking the user is the client's: a flash is prepared (prepareFlash), the
// client asks if it wants to, then starts it (startFlash) or abandons it. The
// same goes for the device: when several match and neither the client nor
// its settings (unattended, a serial number, one bus address) name one, the
// search pauses on deviceChoiceOffered() until the client calls
// chooseDevice() or cancelChoice(), from the slot or later.
// Refusals and failures are reported as reasons with their parameters; the
// client turns them into its own texts.
//
// A job may be deleted at any time by its owner, also inside one of its waits
// on the line and from a slot connected to one of its signals: every call
// that can run events or slots holds a ReentryGuard.
//
// The job is a façade over three parts of its own: the DeviceSearch runs the
// attempts and the choice among devices, the DeviceConnection holds the
// transport and talks to the device outside a run, the FlashOperation checks
// a package and runs the operation on its runner. The steps, the reboot-type
// commands and the outcome are the job's.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "dfu/engine/devicecandidate.h"
#include "dfu/engine/dfuprotocol.h"
#include "dfu/engine/outcome.h"
#include "dfu/engine/reentryguard.h"
#include "dfu/engine/workerreport.h"
#include "serial/serialdefaults.h"

class QFile;
class DeviceConnection;
class DeviceSearch;
class FlashOperation;
class PackageCopy;
class hiddfu_runner;

class FlashJob : public QObject
{
    Q_OBJECT

public:
    // What the job is doing, as stepChanged() reports it.
    enum class Step {
        Idle, // configured, or init() done
        Searching, // search attempts are running
        Connected, // a device is open and answered; no operation runs
        CheckingPackage, // a package is being opened and checked (prepareFlash)
        Flashing, // the runner flashes the prepared package
        ErasingStorage, // the runner erases the device's storage
        Rebooting, // a reboot-type command went out; the job ends after the grace time
    };
    Q_ENUM(Step)

    // The operation a refusal belongs to.
    enum class Operation { Flash, StorageErase, Command };
    Q_ENUM(Operation)

    // Why an operation was not started. refused() gives the values the
    // reason names, in this order.
    enum class Refusal {
        None,
        NotConnected, // the device is not open
        Busy, // a flash is being prepared or running
        CannotOpenFile, // the path, the file's error text
        PackageInvalid, // too short, unreadable, or no image
        NotAPackage, // the file name
        IncompatibleHardware, // the file name (or no status for the check)
        NoStatus, // the protocol step ("get status")
        TooBig, // the bytes the image is longer than the space, in decimal
        DeviceBusy, // a busy bit is set in the device status
        CannotSend, // the command could not be sent
    };
    Q_ENUM(Refusal)

    // How a started operation failed, from the worker's result code.
    enum class Failure {
        EraseFailed, // 1
        CommFailed, // 2: the protocol step or reason
        FileReadFailed, // 3: the file's error text
        WriteFailed, // 4: the device error and where
        StaysBusy, // 6: the step and how long it may take ("erase, more than 60 s")
        Disconnected, // 7: the step during which the device went away
        Unknown, // any code the worker does not define
    };
    Q_ENUM(Failure)

    // Why a search ended without a device, with searchEndDetail():
    enum class SearchEnd {
        NoDevice, // nothing answered; the detail is the serial port (empty on USB)
        PermissionDenied, // a matching node exists but may not be opened: its path
        PortUnavailable, // the serial port does not open: "port: error text"
        NotChosen, // several devices matched and the client chose none
    };
    Q_ENUM(SearchEnd)

    explicit FlashJob(QObject *parent = nullptr);
    ~FlashJob() override;

    // Configuration, before init(). transport is "usb" or "rs485" in any
    // case; address 0..254 probes that device, anything else scans.
    QString transport() const { return m_transport; }
    void setTransport(const QString &transport) { m_transport = transport; }
    QStringList products() const { return m_products; }
    void setProducts(const QStringList &products) { m_products = products; }
    QString medium() const { return m_medium; }
    void setMedium(const QString &medium) { m_medium = medium; }
    uint32_t baudrate() const { return m_baudrate; }
    void setBaudrate(uint32_t baudrate) { m_baudrate = baudrate; }
    int address() const { return m_address; }
    void setAddress(int address) { m_address = address; }
    // USB: only the device with this serial number string is searched for;
    // empty searches every matching device.
    QString serial() const { return m_serial; }
    void setSerial(const QString &serial) { m_serial = serial; }
    // Nobody is there: the firmware is launched after a successful operation,
    // and a command that cannot be sent ends the job as failed.
    bool unattended() const { return m_unattended; }
    void setUnattended(bool unattended) { m_unattended = unattended; }
    // Fast mode (adaptive status polling confirmed by the write offset) for
    // the flashes and storage erases started from now on; off by default.
    bool fastMode() const { return m_fast; }
    void setFastMode(bool fast);
    // A package to flash, without a question, as soon as the device is
    // connected; a refusal of it ends the job with the refusal's outcome.
    QString package() const { return m_package; }
    void setPackage(const QString &path) { m_package = path; }

    // Releases what a previous init() created, validates the transport and
    // creates the transport objects and the runner. False for a transport
    // other than "usb" or "rs485", or "rs485" without a port. A serial speed
    // of 0 becomes the default speed.
    bool init();
    // When the first search attempt runs.
    enum class SearchStart {
        Delayed, // SearchDelay + SearchInterval ms after the start
        AtOnce, // now: the device is known to be there
    };
    Q_ENUM(SearchStart)

    // Starts the search: the first attempt as start says, the next ones every
    // SearchInterval ms.
    void startSearch(SearchStart start = SearchStart::Delayed);
    // Ends the search after the attempt that runs or comes next, if it fails.
    void cancelSearch();

    // Whether a choice among several devices is waiting for the client.
    bool isChoosing() const;
    // The devices of the open choice, as deviceChoiceOffered() gave them.
    QList<DeviceCandidate> candidates() const;
    // Connects to the candidate at this index of the open choice. False when
    // no choice is open or the index is out of range (the choice stays
    // open), and when the device does not answer: that counts as a failed
    // attempt, and the search goes on as after any other one.
    bool chooseDevice(int index);
    // Ends the search without a device (SearchEnd::NotChosen); nothing when
    // no choice is open.
    void cancelChoice();

    // Completes a connection to the device just opened under this name: false
    // when it does not answer a status query.
    bool connectDevice(const QString &name);
    // The device's information text, empty when it cannot be read; a trailing
    // " E" is removed, a trailing " S" offers the storage erase.
    QString readInfo();
    // The package check against the connected device (the file open at its
    // start); on success info holds the description and the file is at the
    // image, otherwise the file is closed and the refusal reported.
    bool checkPackage(QFile &file, QString &info);

    // Opens and checks the package and the space on the device; true when it
    // is ready to be flashed. The job keeps the file until the flash ends or
    // abandonFlash().
    bool prepareFlash(const QString &path);
    // The same for a package read into memory once (a run over many boards):
    // the flash reads the copy, never the file on disk.
    bool prepareFlash(const PackageCopy &copy);
    // The description of the prepared (or flashing) package; may be empty.
    QString packageInfo() const;
    // The board id in the header and the image length, in bytes, of the last
    // package that passed its check (0 before one did).
    quint32 packageHardwareId() const;
    qint64 imageLength() const;
    // Starts the prepared flash on the runner; false when none is prepared.
    bool startFlash();
    // Lets go of a prepared package (not of one that is being flashed).
    void abandonFlash();
    // prepareFlash() and startFlash() without a question in between.
    bool flash(const QString &path);
    // Checks the device and starts a storage erase on the runner.
    bool eraseStorage();
    // Sends a reboot-type command; the job ends RebootGrace ms later. One that
    // cannot be sent is refused (an unattended job then ends as failed).
    bool sendCommand(DfuCommand command);

    // Stops the running flash or storage erase at once: the worker stops
    // between two blocks (the first block, written last, is never written),
    // nothing is launched, the device stays in its bootloader. The runner's
    // thread ends with the abort; a new runner takes the next operation, so
    // the job stays connected. The outcome is OperationFailed, and an
    // unattended job ends with it. False when no operation runs.
    bool stopOperation();
    // The first half of a stop, for several jobs stopped together: asks the
    // running flash or storage erase to stop and returns at once, so that
    // the workers of all of them stop side by side; the stopOperation() or
    // the deletion that follows waits only for this worker's end. Nothing
    // else changes until then. False when no operation runs.
    bool requestStop();
    // The end of an operation: releases the package; on success the outcome is
    // Succeeded (and an unattended job launches the firmware), on failure the
    // job ends with OperationFailed.
    void endOperation(bool ok);
    // Ends the job once: finished(outcome). Later calls change nothing.
    void finish(dfu::Outcome outcome);

    SearchEnd searchEnd() const;
    QString searchEndDetail() const;

    bool isDeviceOpen() const;
    // The transport kind fixed by init(): a hiddfu_runner::Mode value.
    int mode() const;
    Step step() const { return m_step; }
    // Failed search attempts so far.
    int attempts() const;
    // The outcome so far; NotStarted until the job has done something.
    dfu::Outcome outcome() const { return m_outcome; }
    bool isEnded() const { return m_ended; }
    // Whether the job ended because a reboot-type command was sent.
    bool endedByCommand() const { return m_endedByCommand; }
    Refusal lastRefusal() const { return m_lastRefusal; }
    // Serial: the address of the connected device.
    uint8_t target() const;
    // USB: the product pattern the connected device matched (empty before a
    // connection, and on a serial line).
    QString connectedProduct() const { return m_connectedProduct; }
    // The device being connected (from deviceFound() on) or connected: its
    // product and serial number or bus address, and its information text
    // once connected() reports it.
    DeviceCandidate device() const { return m_device; }
    // Where the connected device is: its hidraw node on USB, the serial port
    // as configured on a line; empty when nothing is connected.
    QString devicePath() const;
    // USB: whether the open device has the bulk interface a flash uses first.
    bool offersBulk() const;
    hiddfu_runner *runner() const;

    // The outcome an unattended run ends with when an operation is refused
    // for this reason; Succeeded when the refusal is no failure (None, or
    // Busy: the running flash goes on and decides).
    static dfu::Outcome outcomeOf(Refusal reason);

public slots:
    // One search attempt; the search timer's slot.
    void searchAttempt();
    // A report of the runner (hiddfu_runner::reported): a log line, the
    // success, or a failure (any code it does not know included), which ends
    // the operation.
    void handleWorkerReport(const WorkerReport &report);

signals:
    // A step begins. The end of a check or an operation is reported by
    // refused(), operationSucceeded() or operationFailed(), after which the
    // job is Connected again without a further stepChanged().
    void stepChanged(FlashJob::Step step);
    // A search attempt failed; attempts counts them.
    void attemptFailed(int attempts);
    // The search stops after this attempt: the serial port cannot be opened.
    void searchCancelled();
    // No device was found; finished(NotStarted) follows.
    void searchGaveUp();
    // Several devices match: the search waits for chooseDevice() or
    // cancelChoice(). Never for an unattended job, one with a serial number,
    // one that probes one bus address, or one whose clients do not connect
    // to this signal: they take the first match.
    void deviceChoiceOffered(const QList<DeviceCandidate> &candidates);
    // A candidate is being connected (before its status query).
    void deviceFound(const QString &name);
    // The device's information text ends in " S": it has a storage to erase.
    void storageEraseOffered();
    void connected(const QString &name, const QString &info);
    // The package passed its check; info is its description.
    void packageOpened(const QString &info);
    void refused(FlashJob::Operation operation, FlashJob::Refusal reason, const QStringList &args);
    // 0..100, or -1 for one indeterminate step of an erase wait.
    void progress(int percent);
    void logLine(const QString &text);
    // what: the worker's text, "Flashed" when it gave none.
    void operationSucceeded(const QString &what);
    void operationFailed(FlashJob::Failure failure, const QString &detail);
    // stopOperation() ended the operation; no other report of it follows.
    void operationStopped();
    void finished(dfu::Outcome outcome);

private:
    // The operation's end, passed on to the clients, then endOperation().
    void operationSucceededByRunner(const QString &what);
    void operationFailedByRunner(FlashJob::Failure failure, const QString &detail);
    // The search's hook: takes the candidate, whose transport is open, as the
    // job's device and connects it; false (no device) when it does not answer.
    bool connectCandidate(const DeviceCandidate &candidate);
    // The search gave up: searchGaveUp(), then the job ends without a device.
    void searchFailed();
    void runPackage();
    // The checks both prepareFlash() share around the operation's prepare.
    bool prepareWith(const std::function<bool()> &prepare);
    // Emits stepChanged() on a change; false when the job is gone after it.
    bool announce(Step step);
    // Reports a refusal; always false, for the caller to return.
    bool refuse(Operation operation, Refusal reason, const QStringList &args = QStringList());
    // The check or the operation is over: the job is Connected again.
    void packageReleased();

    QString m_transport;
    QStringList m_products;
    QString m_medium;
    uint32_t m_baudrate = SerialDefaults::Baud;
    int m_address = -1;
    bool m_unattended = false;
    bool m_fast = false;
    QString m_package;
    QString m_serial;
    QString m_connectedProduct;
    DeviceCandidate m_device;

    // Declared before the parts: their waits and releases use it.
    ReentryGuard::Calls m_calls;
    std::unique_ptr<DeviceConnection> m_connection;
    FlashOperation *m_operation = nullptr; // a QObject child
    DeviceSearch *m_search = nullptr; // a QObject child

    Step m_step = Step::Idle;
    Refusal m_lastRefusal = Refusal::None;
    dfu::Outcome m_outcome = dfu::NotStarted;
    bool m_ended = false;
    bool m_endedByCommand = false;
};
