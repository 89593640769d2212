// The package checks and the run of a flash job's operation. See
// flashoperation.h.
#include "dfu/engine/flashoperation.h"

#include <QFile>
#include <QFileInfo>

#include "dfu/engine/deviceconnection.h"
#include "dfu/engine/packagecheck.h"
#include "dfu/engine/packagecopy.h"

namespace {

// The failure a worker's code stands for; Unknown for any value the worker
// does not define.
FlashJob::Failure failureOf(WorkerError code)
{
    switch (code) {
    case WorkerError::EraseFailed:
        return FlashJob::Failure::EraseFailed;
    case WorkerError::CommFailed:
        return FlashJob::Failure::CommFailed;
    case WorkerError::FileReadFailed:
        return FlashJob::Failure::FileReadFailed;
    case WorkerError::WriteFailed:
        return FlashJob::Failure::WriteFailed;
    case WorkerError::StaysBusy:
        return FlashJob::Failure::StaysBusy;
    case WorkerError::Disconnected:
        return FlashJob::Failure::Disconnected;
    case WorkerError::Done:
    case WorkerError::Log:
        break;
    }
    return FlashJob::Failure::Unknown;
}

} // namespace

FlashOperation::FlashOperation(DeviceConnection &connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
{ }

FlashOperation::~FlashOperation()
{
    if (m_runner) {
        disconnect(m_runner, nullptr, this, nullptr);
        m_runner->abort();
        delete m_runner;
        m_runner = nullptr;
    }
    ReentryGuard::release(m_calls, m_firmware);
}

void FlashOperation::createRunner(bool fast)
{
    deleteRunner();
    m_fast = fast;
    m_runner = new hiddfu_runner(m_connection.mode(), this);
    m_runner->setFastMode(fast);
    connect(m_runner, &hiddfu_runner::reported, this,
            [this](const WorkerReport &report) { handleReport(report, true); });
    connect(m_runner, &hiddfu_runner::progress, this, &FlashOperation::progress);
    m_resultPending = false;
    connect(m_runner, &hiddfu_runner::idle, this, [this] {
        if (!m_resultPending)
            return;
        m_resultPending = false;
        handleReport(m_pendingReport, false);
    });
}

void FlashOperation::deleteRunner()
{
    if (!m_runner)
        return;
    disconnect(m_runner, nullptr, this, nullptr);
    delete m_runner;
    m_runner = nullptr;
}

void FlashOperation::setFastMode(bool fast)
{
    m_fast = fast;
    if (m_runner)
        m_runner->setFastMode(fast);
}

bool FlashOperation::isBusy() const
{
    return m_firmware || (m_runner && m_runner->isBusy());
}

bool FlashOperation::refuse(FlashJob::Refusal reason, const QStringList &args)
{
    emit refused(FlashJob::Operation::Flash, reason, args);
    return false;
}

void FlashOperation::releasePackage()
{
    m_prepared = false;
    m_packageInfo.clear();
    if (m_firmware) {
        m_firmware->close();
        ReentryGuard::release(m_calls, m_firmware);
        m_firmware = nullptr;
    }
    emit packageReleased();
}

bool FlashOperation::checkPackage(QFile &file, QString &info, const QString &shownName)
{
    ReentryGuard guard(this, m_calls);
    // The status read may wait on the line, where this object may be
    // deleted: the reader holds the transports, not the connection.
    const dfu::PackageCheck check = dfu::check_package(file, m_connection.statusReader());
    if (guard.gone())
        return false;
    if (check.result == dfu::PackageResult::Ok) {
        info = check.description;
        m_packageHardwareId = check.header.hardwareId;
        m_imageLength = check.imageLength;
        return true;
    }
    file.close();
    const QString name = shownName.isEmpty() ? QFileInfo(file.fileName()).fileName() : shownName;
    switch (check.result) {
    case dfu::PackageResult::NotAPackage:
        return refuse(FlashJob::Refusal::NotAPackage, { name });
    case dfu::PackageResult::IncompatibleHardware:
        return refuse(FlashJob::Refusal::IncompatibleHardware, { name });
    case dfu::PackageResult::Invalid:
    case dfu::PackageResult::Ok:
        break;
    }
    return refuse(FlashJob::Refusal::PackageInvalid);
}

bool FlashOperation::prepare(const QString &path)
{
    ReentryGuard guard(this, m_calls);
    // Opening a FIFO blocks until someone writes to it, and a device node or
    // a directory is no package: only a regular file is opened at all.
    const QFileInfo entry(path);
    if (entry.exists() && !entry.isFile()) {
        releasePackage();
        return refuse(FlashJob::Refusal::CannotOpenFile, { path, tr("not a regular file") });
    }
    m_firmware = new QFile(path);
    if (!m_firmware->open(QIODevice::ReadOnly)) {
        const QString error = m_firmware->errorString();
        releasePackage();
        return refuse(FlashJob::Refusal::CannotOpenFile, { path, error });
    }
    const bool prepared = prepareOpened(QString());
    return prepared && !guard.gone();
}

bool FlashOperation::prepare(const PackageCopy &copy)
{
    ReentryGuard guard(this, m_calls);
    m_firmware = new QFile();
    if (!copy.open(*m_firmware)) {
        const QString error = m_firmware->errorString();
        releasePackage();
        return refuse(FlashJob::Refusal::CannotOpenFile, { copy.path(), error });
    }
    const bool prepared = prepareOpened(copy.fileName());
    return prepared && !guard.gone();
}

bool FlashOperation::prepareOpened(const QString &shownName)
{
    ReentryGuard guard(this, m_calls);
    QString info;
    const bool checked = checkPackage(*m_firmware, info, shownName);
    if (guard.gone())
        return false;
    if (!checked) {
        releasePackage();
        return false;
    }
    emit packageOpened(info);
    if (guard.gone())
        return false;

    // Counted in 64 bits: an image of 4 GiB or more cut to 32 bits would pass
    // for a small one.
    const qint64 length = m_firmware->size() - m_firmware->pos();
    DFUStatus status;
    const bool ok = m_connection.statusReader()(status);
    if (guard.gone())
        return false;
    if (!ok) {
        releasePackage();
        return refuse(FlashJob::Refusal::NoStatus, { dfu::step::GetStatus });
    }
    // A device still busy (with the erase of a stopped run) would fail the
    // flash's own erase: refused, so that a moment later the same file works.
    if (status.stateFlags & dfu::StateBusyMask) {
        releasePackage();
        return refuse(FlashJob::Refusal::DeviceBusy);
    }
    const qint64 space = qint64(status.spaceAvailable);
    if (length > space) {
        releasePackage();
        return refuse(FlashJob::Refusal::TooBig, { QString::number(length - space) });
    }
    m_packageInfo = info;
    m_prepared = true;
    return true;
}

bool FlashOperation::isPrepared() const
{
    return m_prepared && m_firmware && m_runner;
}

bool FlashOperation::takePrepared()
{
    if (!isPrepared())
        return false;
    m_prepared = false;
    return true;
}

void FlashOperation::startFlash()
{
    if (m_runner && m_firmware)
        m_connection.start(*m_runner, hiddfu_runner::Flash, m_firmware);
}

void FlashOperation::startStorageErase()
{
    if (m_runner)
        m_connection.start(*m_runner, hiddfu_runner::StorageErase, nullptr);
}

void FlashOperation::abandon()
{
    // A started flash keeps its file: the worker reads it until the end.
    if (m_prepared)
        releasePackage();
}

void FlashOperation::stop()
{
    // The abort waits for the worker without running events here; whatever
    // the worker reported on its way out (an aborted status wait reads as a
    // failure) goes with the old runner, unseen.
    if (m_runner) {
        disconnect(m_runner, nullptr, this, nullptr);
        m_runner->abort();
    }
    createRunner(m_fast);
    releasePackage();
}

void FlashOperation::requestStop()
{
    if (m_runner)
        m_runner->requestAbort();
}

void FlashOperation::handleReport(const WorkerReport &report, bool fromRunner)
{
    ReentryGuard guard(this, m_calls);
    if (!report.endsOperation()) {
        emit logLine(report.detail.toString());
        return;
    }
    // The operation is over for the job's clients only once the runner takes
    // a new one: a client that starts the next operation from its slot would
    // otherwise be refused as busy.
    if (fromRunner && m_runner && m_runner->isBusy() && !m_resultPending) {
        m_resultPending = true;
        m_pendingReport = report;
        return;
    }
    if (report.code == WorkerError::Done) {
        QString what = report.detail.canConvert<QString>() ? report.detail.toString() : QString();
        if (what.isEmpty())
            what = tr("Flashed");
        emit succeeded(what);
        return;
    }
    const FlashJob::Failure failure = failureOf(report.code);
    QString detail = report.detail.toString();
    if (failure == FlashJob::Failure::StaysBusy) {
        const QVariantList what = report.detail.toList();
        detail = tr("%1, more than %2 s").arg(what.value(0).toString()).arg(what.value(1).toInt());
    }
    emit failed(failure, detail);
}
