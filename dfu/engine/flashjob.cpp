// The flash job: the steps, the reboot-type commands and the outcome, over
// its search, connection and operation. See flashjob.h.
#include "dfu/engine/flashjob.h"

#include <QMetaMethod>
#include <QTimer>

#include "dfu/engine/deviceconnection.h"
#include "dfu/engine/devicesearch.h"
#include "dfu/engine/flashoperation.h"
#include "dfu/engine/hiddfu_runner.h"
#include "serial/uartcommunicator.h"

// Builds the connection, the operation and the search, and routes their signals either straight to
// the job's clients or into the handlers that decide how the job goes on. The connection comes
// first because the other two are given a reference to it.
FlashJob::FlashJob(QObject *parent)
    : QObject(parent)
{
    // For queued connections and signal spies of clients.
    qRegisterMetaType<FlashJob::Step>();
    qRegisterMetaType<FlashJob::Operation>();
    qRegisterMetaType<FlashJob::Refusal>();
    qRegisterMetaType<FlashJob::Failure>();
    qRegisterMetaType<dfu::Outcome>();
    qRegisterMetaType<DeviceCandidate>();
    qRegisterMetaType<QList<DeviceCandidate>>();
    m_connection = std::make_unique<DeviceConnection>(this, m_calls);
    m_operation = new FlashOperation(*m_connection, this);
    // Goes through refuse() instead of signal to signal, so that m_lastRefusal is recorded;
    // runPackage() derives the outcome from it.
    connect(m_operation, &FlashOperation::refused, this,
            [this](Operation operation, Refusal reason, const QStringList &args) {
                refuse(operation, reason, args);
            });
    connect(m_operation, &FlashOperation::packageOpened, this, &FlashJob::packageOpened);
    connect(m_operation, &FlashOperation::packageReleased, this, &FlashJob::packageReleased);
    connect(m_operation, &FlashOperation::progress, this, &FlashJob::progress);
    connect(m_operation, &FlashOperation::logLine, this, &FlashJob::logLine);
    connect(m_operation, &FlashOperation::succeeded, this, &FlashJob::operationSucceededByRunner);
    connect(m_operation, &FlashOperation::failed, this, &FlashJob::operationFailedByRunner);
    m_search = new DeviceSearch(
        *this, *m_connection, m_calls,
        [this](const DeviceCandidate &candidate) { return connectCandidate(candidate); },
        [this] {
            // Asked anew at each call, since clients may connect or disconnect during the search.
            // isSignalConnected() is protected, so the job has to ask on the search's behalf.
            return isSignalConnected(QMetaMethod::fromSignal(&FlashJob::deviceChoiceOffered));
        });
    m_search->setParent(this);
    connect(m_search, &DeviceSearch::attemptFailed, this, &FlashJob::attemptFailed);
    connect(m_search, &DeviceSearch::cancelled, this, &FlashJob::searchCancelled);
    connect(m_search, &DeviceSearch::choiceOffered, this, &FlashJob::deviceChoiceOffered);
    connect(m_search, &DeviceSearch::gaveUp, this, &FlashJob::searchFailed);
}

// The search and the operation are deleted by hand because QObject would delete its children only
// after the job's members, the connection among them, are gone.
FlashJob::~FlashJob()
{
    // The search and the run end before the transport goes.
    delete m_search;
    m_search = nullptr;
    delete m_operation;
    m_operation = nullptr;
    m_connection->release();
}

void FlashJob::setFastMode(bool fast)
{
    // Kept as well as passed on, because init() creates each new runner with this value.
    m_fast = fast;
    m_operation->setFastMode(fast);
}

bool FlashJob::isDeviceOpen() const
{
    return m_connection->isOpen();
}

int FlashJob::mode() const
{
    return m_connection->mode();
}

hiddfu_runner *FlashJob::runner() const
{
    return m_operation->runner();
}

QString FlashJob::packageInfo() const
{
    return m_operation->packageInfo();
}

quint32 FlashJob::packageHardwareId() const
{
    return m_operation->packageHardwareId();
}

qint64 FlashJob::imageLength() const
{
    return m_operation->imageLength();
}

uint8_t FlashJob::target() const
{
    return m_connection->target();
}

QString FlashJob::devicePath() const
{
    if (!isDeviceOpen())
        return QString();
    // A UART device has no node of its own, so its path is the configured port.
    if (m_connection->mode() == hiddfu_runner::Uart)
        return m_medium;
    return m_connection->nodePath();
}

bool FlashJob::offersBulk() const
{
    return m_connection->offersBulk();
}

// Other steps, such as Rebooting, stay as they are. The step is set without stepChanged, and a
// following flash() can announce CheckingPackage again because the step now differs.
void FlashJob::packageReleased()
{
    // The check or the operation is over; its end has its own report.
    if (m_step == Step::CheckingPackage || m_step == Step::Flashing
        || m_step == Step::ErasingStorage)
        m_step = Step::Connected;
}

// Starts over from any earlier state: transport, runner, open choice and device are dropped before
// the new transport is set up. An unknown transport name, or rs485 without a port, returns false
// and leaves no runner.
bool FlashJob::init()
{
    m_connection->release();
    m_operation->deleteRunner();
    m_search->reset();
    m_device = DeviceCandidate();

    const QString &kind = m_transport; // exactly as the catalogue names it
    if (kind == QLatin1String("usb")) {
        m_connection->setUp(hiddfu_runner::Usb);
    } else if (kind == QLatin1String("rs485")) {
        m_connection->setUp(hiddfu_runner::Uart);
        // Without a port there is no line to open.
        if (m_medium.isEmpty()) {
            m_connection->release();
            return false;
        }
        // The default is written back, so that later users of m_baudrate, such as readInfo(), get
        // the real speed.
        if (m_baudrate == 0)
            m_baudrate = SerialDefaults::Baud;
    } else {
        return false;
    }

    m_operation->createRunner(m_fast);
    return true;
}

void FlashJob::startSearch(SearchStart start)
{
    ReentryGuard guard(this, m_calls);
    m_search->start(start == SearchStart::AtOnce ? 0 : dfu::timing::SearchDelay);
    if (!announce(Step::Searching) || start != SearchStart::AtOnce)
        return;
    m_search->attempt();
}

void FlashJob::cancelSearch()
{
    m_search->cancel();
}

void FlashJob::searchAttempt()
{
    m_search->attempt();
}

bool FlashJob::isChoosing() const
{
    return m_search->isChoosing();
}

QList<DeviceCandidate> FlashJob::candidates() const
{
    return m_search->candidates();
}

bool FlashJob::chooseDevice(int index)
{
    return m_search->choose(index);
}

void FlashJob::cancelChoice()
{
    m_search->cancelChoice();
}

FlashJob::SearchEnd FlashJob::searchEnd() const
{
    return m_search->end();
}

QString FlashJob::searchEndDetail() const
{
    return m_search->endDetail();
}

int FlashJob::attempts() const
{
    return m_search->attempts();
}

void FlashJob::searchFailed()
{
    ReentryGuard guard(this, m_calls);
    emit searchGaveUp();
    if (!guard.gone())
        finish(dfu::NotStarted);
}

bool FlashJob::connectCandidate(const DeviceCandidate &candidate)
{
    ReentryGuard guard(this, m_calls);
    // Set before connectDevice(), which then finds the same name and keeps the candidate's address
    // and product instead of building a bare entry.
    m_device = candidate;
    if (mode() == hiddfu_runner::Usb)
        m_connectedProduct = candidate.pattern;
    const bool connected = connectDevice(candidate.name);
    if (guard.gone())
        return false;
    // A candidate that did not answer must not stay behind as the job's device.
    if (!connected) {
        m_connectedProduct.clear();
        m_device = DeviceCandidate();
    }
    return connected;
}

bool FlashJob::connectDevice(const QString &name)
{
    ReentryGuard guard(this, m_calls);
    // Called by a client for a device it opened itself: only the name is known.
    if (m_device.name != name) {
        m_device = DeviceCandidate();
        m_device.name = name;
        m_device.product = name;
        // Only a UART device has an address, and it can be taken from the connection only while
        // there is a channel.
        if (mode() == hiddfu_runner::Uart && m_connection->channel())
            m_device.address = m_connection->target();
    }
    // Sent before the device has proved to answer, so a client can see deviceFound without a
    // connected after it.
    emit deviceFound(name);
    if (guard.gone())
        return false;
    DFUStatus status;
    // The status values are not used here; a valid reply is the proof that the device answers. The
    // read can run events, so the guard is asked before anything else of the job is touched.
    if (!m_connection->readStatus(status) || guard.gone())
        return false;
    const QString info = readInfo();
    if (guard.gone())
        return false;
    m_device.info = info;

    m_search->stop();
    // Queued, so that the package starts from the event loop after the slots of stepChanged and
    // connected have run. The call is dropped if the job is deleted first.
    if (!m_package.isEmpty())
        QMetaObject::invokeMethod(this, &FlashJob::runPackage, Qt::QueuedConnection);
    if (!announce(Step::Connected))
        return false;
    emit connected(name, info);
    return true;
}

QString FlashJob::readInfo()
{
    ReentryGuard guard(this, m_calls);
    QString text = m_connection->readInfo(m_baudrate);
    if (guard.gone())
        return QString();
    // An ending " E" is cut off, so "Loader 1 E" is shown as "Loader 1". An ending " S" stays in
    // the text and offers the storage erase. After that signal only the local text is used, so the
    // return holds even if a slot deleted the job.
    if (text.endsWith(QLatin1String(" E")))
        text.chop(2);
    else if (text.endsWith(QLatin1String(" S")))
        emit storageEraseOffered();
    return text;
}

bool FlashJob::checkPackage(QFile &file, QString &info)
{
    return m_operation->checkPackage(file, info);
}

bool FlashJob::prepareFlash(const QString &path)
{
    return prepareWith([this, &path] { return m_operation->prepare(path); });
}

bool FlashJob::prepareFlash(const PackageCopy &copy)
{
    return prepareWith([this, &copy] { return m_operation->prepare(copy); });
}

bool FlashJob::prepareWith(const std::function<bool()> &prepare)
{
    m_lastRefusal = Refusal::None;
    if (!isDeviceOpen())
        return refuse(Operation::Flash, Refusal::NotConnected);
    // Not a refusal of this package: the running operation goes on.
    if (m_operation->isBusy())
        return refuse(Operation::Flash, Refusal::Busy);

    ReentryGuard guard(this, m_calls);
    if (!announce(Step::CheckingPackage))
        return false;
    const bool prepared = prepare();
    return prepared && !guard.gone();
}

bool FlashJob::startFlash()
{
    // Nothing is announced or started unless a prepared package is there to take.
    if (!m_operation->takePrepared())
        return false;
    ReentryGuard guard(this, m_calls);
    if (!announce(Step::Flashing))
        return false;
    m_operation->startFlash();
    return true;
}

void FlashJob::abandonFlash()
{
    m_operation->abandon();
}

bool FlashJob::flash(const QString &path)
{
    // prepareFlash() also returns false when the job was deleted inside it, and the && then keeps
    // startFlash() from running on a dead object.
    return prepareFlash(path) && startFlash();
}

bool FlashJob::eraseStorage()
{
    m_lastRefusal = Refusal::None;
    if (!isDeviceOpen())
        return refuse(Operation::StorageErase, Refusal::NotConnected);
    if (m_operation->isBusy())
        return refuse(Operation::StorageErase, Refusal::Busy);

    ReentryGuard guard(this, m_calls);
    DFUStatus status;
    const bool ok = m_connection->readStatus(status);
    // Comes before the look at ok, because refuse() writes to the job and emits from it.
    if (guard.gone())
        return false;
    if (!ok)
        return refuse(Operation::StorageErase, Refusal::NoStatus, { dfu::step::GetStatus });
    // The mask 0x13 covers erasing (0x01), writing (0x02) and other work (0x10): flags of 0x12
    // refuse the erase, flags of 0x04 do not.
    if (status.stateFlags & dfu::StateBusyMask)
        return refuse(Operation::StorageErase, Refusal::DeviceBusy);
    // The runner is checked first, so that the step does not change when there is nothing to carry
    // out the erase.
    if (!runner() || !announce(Step::ErasingStorage))
        return false;
    m_operation->startStorageErase();
    return true;
}

bool FlashJob::sendCommand(DfuCommand command)
{
    ReentryGuard guard(this, m_calls);
    m_lastRefusal = Refusal::None;
    if (!m_connection->send(command)) {
        // A slot on refused may delete the job, hence the guard before m_unattended is read.
        refuse(Operation::Command, isDeviceOpen() ? Refusal::CannotSend : Refusal::NotConnected);
        // Interactive use may try again; an unattended run would wait for ever.
        if (!guard.gone() && m_unattended)
            finish(dfu::OperationFailed);
        return false;
    }

    m_outcome = dfu::Succeeded;
    // Armed before the announcement, which may delete the job; with the job as its context the
    // timer then goes too. If something else ended the job within the 2000 ms, the callback does
    // nothing.
    QTimer::singleShot(dfu::timing::RebootGrace, this, [this] {
        if (m_ended)
            return;
        // Set before finish(), so that a slot on finished already sees it.
        m_endedByCommand = true;
        finish(dfu::Succeeded);
    });
    announce(Step::Rebooting);
    return true;
}

void FlashJob::runPackage()
{
    // Taken out of the member, so that the package runs once and a later connection does not queue
    // it again.
    const QString path = m_package;
    m_package.clear();
    ReentryGuard guard(this, m_calls);
    if (flash(path) || guard.gone())
        return;
    // Succeeded here means that no refusal calls for an end, as with None or Busy, and the job
    // stays open. A package that is too big gives PackageRefused and ends it.
    const dfu::Outcome outcome = outcomeOf(m_lastRefusal);
    if (outcome != dfu::Succeeded)
        finish(outcome);
}

void FlashJob::handleWorkerReport(const WorkerReport &report)
{
    m_operation->handleReport(report, false);
}

void FlashJob::operationSucceededByRunner(const QString &what)
{
    // The client hears the result before the job acts on it, and may delete the job in that slot.
    ReentryGuard guard(this, m_calls);
    emit operationSucceeded(what);
    if (!guard.gone())
        endOperation(true);
}

void FlashJob::operationFailedByRunner(Failure failure, const QString &detail)
{
    ReentryGuard guard(this, m_calls);
    emit operationFailed(failure, detail);
    if (!guard.gone())
        endOperation(false);
}

bool FlashJob::stopOperation()
{
    // Only a running flash or storage erase can be stopped here; during the package check this
    // returns false.
    if ((m_step != Step::Flashing && m_step != Step::ErasingStorage) || !runner())
        return false;
    ReentryGuard guard(this, m_calls);
    m_operation->stop();
    m_outcome = dfu::OperationFailed;
    // A serial channel comes home when its run ends; one whose run had to be
    // killed is lost with the thread, and nothing more can be done with it.
    const UARTCommunicator *uart = m_connection->channel();
    // Worked out before operationStopped goes out, because a slot may delete the job and the
    // channel with it. Over USB the connection counts as usable in any case.
    const bool usable = mode() != hiddfu_runner::Uart || (uart && uart->thread() == thread());
    emit operationStopped();
    if (guard.gone())
        return true;
    // An attended job with a usable connection stays open, so the client can start another
    // operation.
    if (m_unattended || !usable)
        finish(dfu::OperationFailed);
    return true;
}

bool FlashJob::requestStop()
{
    if ((m_step != Step::Flashing && m_step != Step::ErasingStorage) || !runner())
        return false;
    m_operation->requestStop();
    return true;
}

// A failure ends the job in both modes. After a success an attended job stays connected, while an
// unattended one launches the firmware, and sendCommand() then ends the job: after the grace time,
// or at once if the command cannot be sent.
void FlashJob::endOperation(bool ok)
{
    m_operation->releasePackage();
    if (!ok) {
        finish(dfu::OperationFailed);
        return;
    }
    m_outcome = dfu::Succeeded;
    if (m_unattended)
        sendCommand(DfuCommand::LaunchFirmware);
}

void FlashJob::finish(dfu::Outcome outcome)
{
    // The first outcome wins, and finished is emitted once. The flag is set before the signal, so
    // a slot that leads back here changes nothing.
    if (m_ended)
        return;
    m_ended = true;
    m_outcome = outcome;
    m_search->stop();
    emit finished(outcome);
}

// False means that the job was deleted in a slot, and the caller must return without touching a
// member. Announcing the current step again emits nothing and returns true.
bool FlashJob::announce(Step step)
{
    if (m_step == step)
        return true;
    ReentryGuard guard(this, m_calls);
    m_step = step;
    emit stepChanged(step);
    return !guard.gone();
}

// Returns false so that callers can refuse and return in one statement. The reason is stored
// before the signal, and no member is used after it, since a slot may delete the job.
bool FlashJob::refuse(Operation operation, Refusal reason, const QStringList &args)
{
    m_lastRefusal = reason;
    emit refused(operation, reason, args);
    return false;
}

dfu::Outcome FlashJob::outcomeOf(Refusal reason)
{
    // There is no default branch, so a compiler can warn when a new refusal is not sorted here.
    // Those that break out concern the device or the line and not the package.
    switch (reason) {
    case Refusal::None:
    case Refusal::Busy:
        return dfu::Succeeded;
    case Refusal::CannotOpenFile:
    case Refusal::PackageInvalid:
    case Refusal::NotAPackage:
    case Refusal::IncompatibleHardware:
    case Refusal::TooBig:
        return dfu::PackageRefused;
    case Refusal::NotConnected:
    case Refusal::NoStatus:
    case Refusal::DeviceBusy:
    case Refusal::CannotSend:
        break;
    }
    return dfu::OperationFailed;
}
