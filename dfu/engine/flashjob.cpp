// The flash job: search, connection, package and space checks, operations on
// the runner, reboot-type commands. See flashjob.h.
#include "dfu/engine/flashjob.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>

#include "dfu/engine/bulklink.h"
#include "dfu/engine/devicefinder.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/engine/packagecheck.h"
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
    m_searchTimer.setInterval(dfu::timing::SearchInterval);
    m_searchTimer.setSingleShot(false);
    connect(&m_searchTimer, &QTimer::timeout, this, &FlashJob::searchAttempt);
}

FlashJob::~FlashJob()
{
    m_searchTimer.stop();
    if (m_runner) {
        disconnect(m_runner, nullptr, this, nullptr);
        m_runner->abort();
        delete m_runner;
        m_runner = nullptr;
    }
    // Closing ends any wait on the line; a call still inside one gets the
    // objects to delete once it has unwound.
    if (m_proxy)
        m_proxy->close();
    if (m_uart)
        m_uart->close();
    ReentryGuard::release(m_calls, m_proxy);
    ReentryGuard::release(m_calls, m_uart);
    ReentryGuard::release(m_calls, m_firmware);
}

void FlashJob::setFastMode(bool fast)
{
    m_fast = fast;
    if (m_runner)
        m_runner->setFastMode(fast);
}

bool FlashJob::isDeviceOpen() const
{
    if (m_mode == hiddfu_runner::Uart)
        return m_uart && m_uart->isOpen();
    return m_proxy && m_proxy->isOpen();
}

uint8_t FlashJob::target() const
{
    return m_uart ? m_uart->target() : 0;
}

QString FlashJob::devicePath() const
{
    if (!isDeviceOpen())
        return QString();
    if (m_mode == hiddfu_runner::Uart)
        return m_medium;
    return m_proxy ? m_proxy->nodePath() : QString();
}

bool FlashJob::offersBulk() const
{
    return m_mode == hiddfu_runner::Usb && m_proxy && m_proxy->isOpen()
        && BulkLink::available(m_proxy);
}

bool FlashJob::readStatus(DFUStatus &status)
{
    if (m_mode == hiddfu_runner::Uart)
        return getUStatus(m_uart, status);
    return getStatus(m_proxy, status);
}

void FlashJob::startOnRunner(int op, QFile *file)
{
    const auto operation = hiddfu_runner::Operation(op);
    if (m_mode == hiddfu_runner::Uart)
        m_runner->start(operation, m_uart, file);
    else
        m_runner->start(operation, m_proxy, file);
}

void FlashJob::releaseTransports()
{
    if (m_proxy) {
        m_proxy->close();
        ReentryGuard::release(m_calls, m_proxy);
        m_proxy = nullptr;
    }
    if (m_uart) {
        m_uart->close();
        ReentryGuard::release(m_calls, m_uart);
        m_uart = nullptr;
    }
    if (m_runner) {
        disconnect(m_runner, nullptr, this, nullptr);
        delete m_runner;
        m_runner = nullptr;
    }
}

void FlashJob::releaseFirmware()
{
    m_prepared = false;
    m_packageInfo.clear();
    if (m_firmware) {
        m_firmware->close();
        ReentryGuard::release(m_calls, m_firmware);
        m_firmware = nullptr;
    }
    // The check or the operation is over; its end has its own report.
    if (m_step == Step::CheckingPackage || m_step == Step::Flashing
        || m_step == Step::ErasingStorage)
        m_step = Step::Connected;
}

bool FlashJob::init()
{
    releaseTransports();
    m_choosing = false;
    m_candidates.clear();
    m_device = DeviceCandidate();

    const QString kind = m_transport.toLower();
    if (kind == QLatin1String("usb")) {
        m_mode = hiddfu_runner::Usb;
    } else if (kind == QLatin1String("rs485")) {
        m_mode = hiddfu_runner::Uart;
        if (m_medium.isEmpty())
            return false;
        // No parent: the runner moves the channel to its worker thread for a run.
        m_uart = new UARTCommunicator();
        if (m_baudrate == 0)
            m_baudrate = SerialDefaults::Baud;
    } else {
        return false;
    }

    createRunner();
    return true;
}

void FlashJob::createRunner()
{
    m_runner = new hiddfu_runner(hiddfu_runner::Mode(m_mode), this);
    m_runner->setFastMode(m_fast);
    connect(m_runner, &hiddfu_runner::reported, this, &FlashJob::handleWorkerReport);
    connect(m_runner, &hiddfu_runner::progress, this, &FlashJob::progress);
    m_resultPending = false;
    connect(m_runner, &hiddfu_runner::idle, this, [this] {
        if (!m_resultPending)
            return;
        m_resultPending = false;
        handleWorkerReport(m_pendingReport);
    });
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
    if (m_searching || m_ended || m_choosing || (m_runner && m_runner->isBusy()))
        return;
    m_searching = true;
    ReentryGuard guard(this, m_calls);
    const Attempt result = m_mode == hiddfu_runner::Uart ? attemptUart() : attemptUsb();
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
    return m_mode == hiddfu_runner::Uart ? true : m_serial.isEmpty();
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
        // Reading the text is only a feature report: no event runs meanwhile.
        QByteArray reply;
        if (proxy.getFeature(dfu::HidInfoSize, reply, dfu::KindInfo)) {
            candidate.info = dfu::hid_info_text(reply);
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
    if (m_mode == hiddfu_runner::Uart) {
        UARTCommunicator *uart = m_uart;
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

    if (m_proxy) {
        m_proxy->close();
        ReentryGuard::release(m_calls, m_proxy);
    }
    auto *proxy = new HIDProxyDesktop();
    m_proxy = proxy;
    m_connectedProduct = candidate.pattern;
    if (proxy->setDevice(candidate.name) && connectDevice(candidate.name))
        return true;
    if (guard.gone())
        return false;
    // A device that is there but may not be opened is not "no device": the
    // search ends with that, however many attempts follow.
    if (!proxy->permissionDenied().isEmpty()) {
        m_searchEnd = SearchEnd::PermissionDenied;
        m_searchEndDetail = proxy->permissionDenied();
    }
    m_connectedProduct.clear();
    m_device = DeviceCandidate();
    proxy->close();
    delete proxy;
    m_proxy = nullptr;
    return false;
}

FlashJob::Attempt FlashJob::attemptUsb()
{
    ReentryGuard guard(this, m_calls);
    DeviceFinder finder(m_products, m_medium, m_baudrate, m_address);
    finder.setSerial(m_serial);
    if (m_proxy) {
        m_proxy->close();
        ReentryGuard::release(m_calls, m_proxy);
        m_proxy = nullptr;
    }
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
    UARTCommunicator *uart = m_uart;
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
        if (m_mode == hiddfu_runner::Uart && m_uart)
            m_device.address = m_uart->target();
    }
    emit deviceFound(name);
    if (guard.gone())
        return false;
    DFUStatus status;
    if (!readStatus(status) || guard.gone())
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
    if (!isDeviceOpen())
        return QString();

    QString text;
    if (m_mode == hiddfu_runner::Usb) {
        QByteArray reply;
        if (!m_proxy->getFeature(dfu::HidInfoSize, reply, dfu::KindInfo))
            return QString();
        text = dfu::hid_info_text(reply);
    } else {
        UARTCommunicator *uart = m_uart;
        if (!uart->sendto(uart->target(), dfu::uart_request(dfu::KindInfo)))
            return QString();
        ReentryGuard guard(this, m_calls);
        const uint32_t baud = m_baudrate ? m_baudrate : SerialDefaults::Baud;
        const bool ready = uart->waitMessageReady(dfu::timing::uartStatusWait(int(baud)));
        if (guard.gone() || !ready || !uart->pending())
            return QString();
        text = dfu::uart_info_text(uart->get().payload);
    }

    if (text.endsWith(QLatin1String(" E")))
        text.chop(2);
    else if (text.endsWith(QLatin1String(" S")))
        emit storageEraseOffered();
    return text;
}

bool FlashJob::checkPackage(QFile &file, QString &info)
{
    ReentryGuard guard(this, m_calls);
    // The status read may wait on the line, where the job may be deleted:
    // the reader must not touch it.
    const int mode = m_mode;
    HIDProxy *proxy = m_proxy;
    UARTCommunicator *uart = m_uart;
    const dfu::PackageCheck check = dfu::check_package(file, [mode, proxy, uart](DFUStatus &st) {
        return mode == hiddfu_runner::Uart ? getUStatus(uart, st) : getStatus(proxy, st);
    });
    if (guard.gone())
        return false;
    if (check.result == dfu::PackageResult::Ok) {
        info = check.description;
        m_packageHardwareId = check.header.hardwareId;
        m_imageLength = check.imageLength;
        return true;
    }
    file.close();
    const QString name = QFileInfo(file.fileName()).fileName();
    switch (check.result) {
    case dfu::PackageResult::NotAPackage:
        return refuse(Operation::Flash, Refusal::NotAPackage, { name });
    case dfu::PackageResult::IncompatibleHardware:
        return refuse(Operation::Flash, Refusal::IncompatibleHardware, { name });
    case dfu::PackageResult::Invalid:
    case dfu::PackageResult::Ok:
        break;
    }
    return refuse(Operation::Flash, Refusal::PackageInvalid);
}

bool FlashJob::prepareFlash(const QString &path)
{
    m_lastRefusal = Refusal::None;
    if (!isDeviceOpen())
        return refuse(Operation::Flash, Refusal::NotConnected);
    // Not a refusal of this package: the running operation goes on.
    if (m_firmware || (m_runner && m_runner->isBusy()))
        return refuse(Operation::Flash, Refusal::Busy);

    ReentryGuard guard(this, m_calls);
    if (!announce(Step::CheckingPackage))
        return false;
    // Opening a FIFO blocks until someone writes to it, and a device node or
    // a directory is no package: only a regular file is opened at all.
    const QFileInfo entry(path);
    if (entry.exists() && !entry.isFile()) {
        releaseFirmware();
        return refuse(Operation::Flash, Refusal::CannotOpenFile,
                      { path, tr("not a regular file") });
    }
    m_firmware = new QFile(path);
    if (!m_firmware->open(QIODevice::ReadOnly)) {
        const QString error = m_firmware->errorString();
        releaseFirmware();
        return refuse(Operation::Flash, Refusal::CannotOpenFile, { path, error });
    }

    QString info;
    const bool checked = checkPackage(*m_firmware, info);
    if (guard.gone())
        return false;
    if (!checked) {
        releaseFirmware();
        return false;
    }
    emit packageOpened(info);
    if (guard.gone())
        return false;

    // Counted in 64 bits: an image of 4 GiB or more cut to 32 bits would pass
    // for a small one.
    const qint64 length = m_firmware->size() - m_firmware->pos();
    DFUStatus status;
    const bool ok = readStatus(status);
    if (guard.gone())
        return false;
    if (!ok) {
        releaseFirmware();
        return refuse(Operation::Flash, Refusal::NoStatus, { dfu::step::GetStatus });
    }
    // A device still busy (with the erase of a stopped run) would fail the
    // flash's own erase: refused, so that a moment later the same file works.
    if (status.stateFlags & dfu::StateBusyMask) {
        releaseFirmware();
        return refuse(Operation::Flash, Refusal::DeviceBusy);
    }
    const qint64 space = qint64(status.spaceAvailable);
    if (length > space) {
        releaseFirmware();
        return refuse(Operation::Flash, Refusal::TooBig, { QString::number(length - space) });
    }
    m_packageInfo = info;
    m_prepared = true;
    return true;
}

bool FlashJob::startFlash()
{
    if (!m_prepared || !m_firmware || !m_runner)
        return false;
    m_prepared = false;
    ReentryGuard guard(this, m_calls);
    if (!announce(Step::Flashing))
        return false;
    startOnRunner(hiddfu_runner::Flash, m_firmware);
    return true;
}

void FlashJob::abandonFlash()
{
    // A started flash keeps its file: the worker reads it until the end.
    if (m_prepared)
        releaseFirmware();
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
    if (m_firmware || (m_runner && m_runner->isBusy()))
        return refuse(Operation::StorageErase, Refusal::Busy);

    ReentryGuard guard(this, m_calls);
    DFUStatus status;
    const bool ok = readStatus(status);
    if (guard.gone())
        return false;
    if (!ok)
        return refuse(Operation::StorageErase, Refusal::NoStatus, { dfu::step::GetStatus });
    if (status.stateFlags & dfu::StateBusyMask)
        return refuse(Operation::StorageErase, Refusal::DeviceBusy);
    if (!m_runner || !announce(Step::ErasingStorage))
        return false;
    startOnRunner(hiddfu_runner::StorageErase, nullptr);
    return true;
}

bool FlashJob::sendCommand(DfuCommand command)
{
    ReentryGuard guard(this, m_calls);
    m_lastRefusal = Refusal::None;
    bool sent = false;
    if (isDeviceOpen()) {
        if (m_mode == hiddfu_runner::Usb) {
            const QByteArray body = dfu::hid_command(command, 0);
            sent = m_proxy->sendPacket(body.constData(), unsigned(dfu::HidCommandSize),
                                       dfu::KindCommand);
        } else {
            sent = m_uart->sendto(m_uart->target(), dfu::uart_command(command));
        }
    }
    if (!sent) {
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
    ReentryGuard guard(this, m_calls);
    if (!report.endsOperation()) {
        emit logLine(report.detail.toString());
        return;
    }
    // The operation is over for the job's clients only once the runner takes
    // a new one: a client that starts the next operation from its slot would
    // otherwise be refused as busy.
    if (m_runner && m_runner->isBusy() && !m_resultPending && sender() == m_runner) {
        m_resultPending = true;
        m_pendingReport = report;
        return;
    }
    if (report.code == WorkerError::Done) {
        QString what = report.detail.canConvert<QString>() ? report.detail.toString() : QString();
        if (what.isEmpty())
            what = tr("Flashed");
        emit operationSucceeded(what);
        if (!guard.gone())
            endOperation(true);
        return;
    }

    const Failure failure = failureOf(report.code);
    QString detail = report.detail.toString();
    if (failure == Failure::StaysBusy) {
        const QVariantList what = report.detail.toList();
        detail = tr("%1, more than %2 s").arg(what.value(0).toString()).arg(what.value(1).toInt());
    }
    emit operationFailed(failure, detail);
    if (!guard.gone())
        endOperation(false);
}

FlashJob::Failure FlashJob::failureOf(WorkerError code)
{
    switch (code) {
    case WorkerError::EraseFailed:
        return Failure::EraseFailed;
    case WorkerError::CommFailed:
        return Failure::CommFailed;
    case WorkerError::FileReadFailed:
        return Failure::FileReadFailed;
    case WorkerError::WriteFailed:
        return Failure::WriteFailed;
    case WorkerError::StaysBusy:
        return Failure::StaysBusy;
    case WorkerError::Disconnected:
        return Failure::Disconnected;
    case WorkerError::Done:
    case WorkerError::Log:
        break;
    }
    return Failure::Unknown;
}

bool FlashJob::stopOperation()
{
    if ((m_step != Step::Flashing && m_step != Step::ErasingStorage) || !m_runner)
        return false;
    ReentryGuard guard(this, m_calls);
    // The abort waits for the worker without running events here; whatever
    // the worker reported on its way out (an aborted status wait reads as a
    // failure) goes with the old runner, unseen.
    disconnect(m_runner, nullptr, this, nullptr);
    m_runner->abort();
    delete m_runner;
    m_runner = nullptr;
    createRunner();
    releaseFirmware();
    m_outcome = dfu::OperationFailed;
    // A serial channel comes home when its run ends; one whose run had to be
    // killed is lost with the thread, and nothing more can be done with it.
    const bool usable = m_mode != hiddfu_runner::Uart || (m_uart && m_uart->thread() == thread());
    emit operationStopped();
    if (guard.gone())
        return true;
    if (m_unattended || !usable)
        finish(dfu::OperationFailed);
    return true;
}

void FlashJob::endOperation(bool ok)
{
    releaseFirmware();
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
