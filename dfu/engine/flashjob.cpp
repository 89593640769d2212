// The flash job: the search, the choice among devices, the steps, the
// reboot-type commands and the outcome, over its connection and operation.
// See flashjob.h.
#include "dfu/engine/flashjob.h"

#include <QMetaMethod>

#include "dfu/engine/deviceconnection.h"
#include "dfu/engine/devicefinder.h"
#include "dfu/engine/flashoperation.h"
#include "dfu/engine/hiddfu_runner.h"
#include "hid/hidproxydesktop.h"
#include "serial/uartcommunicator.h"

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
    m_searchTimer.setInterval(dfu::timing::SearchInterval);
    m_searchTimer.setSingleShot(false);
    connect(&m_searchTimer, &QTimer::timeout, this, &FlashJob::searchAttempt);
}

FlashJob::~FlashJob()
{
    m_searchTimer.stop();
    // The run ends before its transport goes.
    delete m_operation;
    m_operation = nullptr;
    m_connection->release();
}

void FlashJob::setFastMode(bool fast)
{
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
    if (m_connection->mode() == hiddfu_runner::Uart)
        return m_medium;
    return m_connection->nodePath();
}

bool FlashJob::offersBulk() const
{
    return m_connection->offersBulk();
}

void FlashJob::packageReleased()
{
    // The check or the operation is over; its end has its own report.
    if (m_step == Step::CheckingPackage || m_step == Step::Flashing
        || m_step == Step::ErasingStorage)
        m_step = Step::Connected;
}

bool FlashJob::init()
{
    m_connection->release();
    m_operation->deleteRunner();
    m_choosing = false;
    m_candidates.clear();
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
        if (m_baudrate == 0)
            m_baudrate = SerialDefaults::Baud;
    } else {
        return false;
    }

    m_operation->createRunner(m_fast);
    return true;
}

void FlashJob::startSearch()
{
    m_searchTimer.stop();
    m_searchCancelled = false;
    m_searchEnd = SearchEnd::NoDevice;
    m_searchEndDetail.clear();
    QTimer::singleShot(dfu::timing::SearchDelay, &m_searchTimer, qOverload<>(&QTimer::start));
    announce(Step::Searching);
}

void FlashJob::searchAttempt()
{
    // The serial waits run local event loops, in which a timer tick may fall
    // due. A running operation owns the transport: no attempt may touch it.
    // While a choice is open the client decides; no attempt may replace it.
    if (m_searching || m_ended || m_choosing || (runner() && runner()->isBusy()))
        return;
    m_searching = true;
    ReentryGuard guard(this, m_calls);
    const Attempt result = mode() == hiddfu_runner::Uart ? attemptUart() : attemptUsb();
    if (guard.gone())
        return;
    m_searching = false;
    if (result == Attempt::Failed)
        countFailedAttempt();
}

bool FlashJob::offersChoice() const
{
    // Nobody is there to choose, or the choice was made beforehand; a client
    // that does not listen for the offer (a command-line check, say) would
    // leave the search waiting for ever.
    if (m_unattended || !isSignalConnected(QMetaMethod::fromSignal(&FlashJob::deviceChoiceOffered)))
        return false;
    return mode() == hiddfu_runner::Uart ? true : m_serial.isEmpty();
}

QList<DeviceCandidate> FlashJob::describeUsb(HIDProxyDesktop &proxy,
                                             const QList<DeviceCandidate> &found)
{
    QList<DeviceCandidate> described;
    QStringList names;
    for (DeviceCandidate candidate : found) {
        // A device that matches two product patterns is one device.
        if (names.contains(candidate.name))
            continue;
        names << candidate.name;
        if (!proxy.setDevice(candidate.name)) {
            if (!proxy.permissionDenied().isEmpty()) {
                m_searchEnd = SearchEnd::PermissionDenied;
                m_searchEndDetail = proxy.permissionDenied();
            }
            continue;
        }
        if (DeviceConnection::readUsbInfo(proxy, candidate.info)) {
            if (candidate.info.endsWith(QLatin1String(" E"))
                || candidate.info.endsWith(QLatin1String(" S")))
                candidate.info.chop(2);
        }
        proxy.close();
        described << candidate;
    }
    return described;
}

bool FlashJob::offerChoice(const QList<DeviceCandidate> &candidates)
{
    ReentryGuard guard(this, m_calls);
    m_candidates = candidates;
    m_choosing = true;
    m_searchTimer.stop();
    emit deviceChoiceOffered(candidates);
    return !guard.gone();
}

bool FlashJob::chooseDevice(int index)
{
    if (!m_choosing || index < 0 || index >= m_candidates.size())
        return false;
    const DeviceCandidate chosen = m_candidates.at(index);
    m_choosing = false;
    m_candidates.clear();
    ReentryGuard guard(this, m_calls);
    const bool connected = connectCandidate(chosen);
    if (guard.gone())
        return false;
    if (connected)
        return true;
    // The chosen device did not answer: a failed attempt like any other, and
    // the next one offers the choice again.
    countFailedAttempt();
    if (!guard.gone() && !m_ended)
        m_searchTimer.start();
    return false;
}

void FlashJob::cancelChoice()
{
    if (!m_choosing)
        return;
    m_choosing = false;
    m_candidates.clear();
    m_searchEnd = SearchEnd::NotChosen;
    m_searchEndDetail.clear();
    m_searchCancelled = true;
    countFailedAttempt();
}

bool FlashJob::connectCandidate(const DeviceCandidate &candidate)
{
    ReentryGuard guard(this, m_calls);
    m_device = candidate;
    if (mode() == hiddfu_runner::Uart) {
        UARTCommunicator *uart = m_connection->channel();
        if (!uart)
            return false;
        // A choice was made with the line closed: it opens again for the
        // chosen device.
        const DeviceFinder finder(m_products, m_medium, m_baudrate, m_address);
        if (!uart->isOpen() && !finder.openLine(*uart))
            return false;
        uart->setTarget(uint8_t(candidate.address));
        const bool connected = connectDevice(candidate.name);
        if (guard.gone())
            return false;
        if (!connected) {
            uart->close();
            m_device = DeviceCandidate();
        }
        return connected;
    }

    m_connectedProduct = candidate.pattern;
    if (m_connection->openUsb(candidate.name) && connectDevice(candidate.name))
        return true;
    if (guard.gone())
        return false;
    // A device that is there but may not be opened is not "no device": the
    // search ends with that, however many attempts follow.
    const QString denied = m_connection->permissionDenied();
    if (!denied.isEmpty()) {
        m_searchEnd = SearchEnd::PermissionDenied;
        m_searchEndDetail = denied;
    }
    m_connectedProduct.clear();
    m_device = DeviceCandidate();
    m_connection->closeDevice();
    return false;
}

FlashJob::Attempt FlashJob::attemptUsb()
{
    ReentryGuard guard(this, m_calls);
    DeviceFinder finder(m_products, m_medium, m_baudrate, m_address);
    finder.setSerial(m_serial);
    m_connection->closeDevice();
    QList<DeviceCandidate> found;
    {
        HIDProxyDesktop lister;
        QStringList matched;
        const QList<HidDeviceEntry> entries = finder.usbDevices(lister, &matched);
        for (int i = 0; i < entries.size(); ++i) {
            DeviceCandidate candidate;
            candidate.name = entries.at(i).name;
            candidate.product = entries.at(i).product;
            candidate.serial = entries.at(i).serial;
            candidate.pattern = matched.value(i);
            found << candidate;
        }
        if (found.size() > 1 && offersChoice()) {
            const QList<DeviceCandidate> described = describeUsb(lister, found);
            // Fewer than two that open leave nothing to choose.
            if (described.size() > 1)
                return offerChoice(described) ? Attempt::Offered : Attempt::Failed;
        }
    }
    for (const DeviceCandidate &candidate : qAsConst(found)) {
        if (connectCandidate(candidate))
            return Attempt::Connected;
        if (guard.gone())
            return Attempt::Failed;
    }
    return Attempt::Failed;
}

FlashJob::Attempt FlashJob::attemptUart()
{
    UARTCommunicator *uart = m_connection->channel();
    if (!uart)
        return Attempt::Failed;
    m_searchEnd = SearchEnd::NoDevice;
    m_searchEndDetail = m_medium;
    ReentryGuard guard(this, m_calls);
    const DeviceFinder finder(m_products, m_medium, m_baudrate, m_address);
    if (!finder.openLine(*uart)) {
        // A port that does not open now will not open at the next attempt
        // either: the search ends with this one.
        if (!uart->permissionDenied().isEmpty()) {
            m_searchEnd = SearchEnd::PermissionDenied;
            m_searchEndDetail = uart->permissionDenied();
        } else {
            m_searchEnd = SearchEnd::PortUnavailable;
            m_searchEndDetail = QStringLiteral("%1: %2").arg(m_medium, uart->port()->errorString());
        }
        m_searchCancelled = true;
        emit searchCancelled();
        return Attempt::Failed;
    }
    const QList<UARTMessage> replies = finder.identify(*uart);
    if (guard.gone())
        return Attempt::Failed;
    if (replies.isEmpty()) {
        uart->close();
        return Attempt::Failed;
    }
    QList<DeviceCandidate> answered;
    QList<int> addresses;
    for (const UARTMessage &reply : replies) {
        if (addresses.contains(reply.address))
            continue;
        addresses << reply.address;
        DeviceCandidate candidate;
        candidate.name = DeviceFinder::deviceName(reply);
        candidate.product = candidate.name;
        candidate.address = reply.address;
        answered << candidate;
    }
    if (answered.size() > 1 && offersChoice()) {
        // The line stays closed while the client chooses.
        uart->close();
        return offerChoice(answered) ? Attempt::Offered : Attempt::Failed;
    }
    // Without a choice the first reply is tried, even when others came.
    return connectCandidate(answered.first()) ? Attempt::Connected : Attempt::Failed;
}

void FlashJob::countFailedAttempt()
{
    ReentryGuard guard(this, m_calls);
    ++m_attempts;
    emit attemptFailed(m_attempts);
    if (guard.gone())
        return;
    if (m_attempts < dfu::timing::SearchAttempts && !m_searchCancelled)
        return;
    m_searchTimer.stop();
    emit searchGaveUp();
    if (guard.gone())
        return;
    finish(dfu::NotStarted);
}

bool FlashJob::connectDevice(const QString &name)
{
    ReentryGuard guard(this, m_calls);
    // Called by a client for a device it opened itself: only the name is known.
    if (m_device.name != name) {
        m_device = DeviceCandidate();
        m_device.name = name;
        m_device.product = name;
        if (mode() == hiddfu_runner::Uart && m_connection->channel())
            m_device.address = m_connection->target();
    }
    emit deviceFound(name);
    if (guard.gone())
        return false;
    DFUStatus status;
    if (!m_connection->readStatus(status) || guard.gone())
        return false;
    const QString info = readInfo();
    if (guard.gone())
        return false;
    m_device.info = info;

    m_searchTimer.stop();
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
    m_lastRefusal = Refusal::None;
    if (!isDeviceOpen())
        return refuse(Operation::Flash, Refusal::NotConnected);
    // Not a refusal of this package: the running operation goes on.
    if (m_operation->isBusy())
        return refuse(Operation::Flash, Refusal::Busy);

    ReentryGuard guard(this, m_calls);
    if (!announce(Step::CheckingPackage))
        return false;
    const bool prepared = m_operation->prepare(path);
    return prepared && !guard.gone();
}

bool FlashJob::startFlash()
{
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
    if (guard.gone())
        return false;
    if (!ok)
        return refuse(Operation::StorageErase, Refusal::NoStatus, { dfu::step::GetStatus });
    if (status.stateFlags & dfu::StateBusyMask)
        return refuse(Operation::StorageErase, Refusal::DeviceBusy);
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
        refuse(Operation::Command, isDeviceOpen() ? Refusal::CannotSend : Refusal::NotConnected);
        // Interactive use may try again; an unattended run would wait for ever.
        if (!guard.gone() && m_unattended)
            finish(dfu::OperationFailed);
        return false;
    }

    m_outcome = dfu::Succeeded;
    QTimer::singleShot(dfu::timing::RebootGrace, this, [this] {
        if (m_ended)
            return;
        m_endedByCommand = true;
        finish(dfu::Succeeded);
    });
    announce(Step::Rebooting);
    return true;
}

void FlashJob::runPackage()
{
    const QString path = m_package;
    m_package.clear();
    ReentryGuard guard(this, m_calls);
    if (flash(path) || guard.gone())
        return;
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
    if ((m_step != Step::Flashing && m_step != Step::ErasingStorage) || !runner())
        return false;
    ReentryGuard guard(this, m_calls);
    m_operation->stop();
    m_outcome = dfu::OperationFailed;
    // A serial channel comes home when its run ends; one whose run had to be
    // killed is lost with the thread, and nothing more can be done with it.
    const UARTCommunicator *uart = m_connection->channel();
    const bool usable = mode() != hiddfu_runner::Uart || (uart && uart->thread() == thread());
    emit operationStopped();
    if (guard.gone())
        return true;
    if (m_unattended || !usable)
        finish(dfu::OperationFailed);
    return true;
}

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
    if (m_ended)
        return;
    m_ended = true;
    m_outcome = outcome;
    m_searchTimer.stop();
    emit finished(outcome);
}

bool FlashJob::announce(Step step)
{
    if (m_step == step)
        return true;
    ReentryGuard guard(this, m_calls);
    m_step = step;
    emit stepChanged(step);
    return !guard.gone();
}

bool FlashJob::refuse(Operation operation, Refusal reason, const QStringList &args)
{
    m_lastRefusal = reason;
    emit refused(operation, reason, args);
    return false;
}

dfu::Outcome FlashJob::outcomeOf(Refusal reason)
{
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
