// The record of one operation of a flash job. See recordkeeper.h.
#include "records/recordkeeper.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include "dfu/engine/flashjob.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/engine/outcome.h"
#include "dfu/engine/packagecopy.h"
#include "records/recordjournal.h"

RecordKeeper::RecordKeeper(FlashJob *job, RecordJournal *journal)
    : m_job(job)
    , m_journal(journal)
{ }

void RecordKeeper::setPackage(const QString &path)
{
    m_packagePath = path;
    m_copy = nullptr;
}

void RecordKeeper::setPackageCopy(const PackageCopy *copy)
{
    m_copy = copy;
    m_packagePath = copy ? copy->path() : QString();
}

void RecordKeeper::begin(Operation operation)
{
    if (!m_journal || !m_journal->isEnabled() || !m_job)
        return;
    FlashRecord r;
    r.startedAt = QDateTime::currentDateTimeUtc();
    r.fillStation();
    r.operation
        = operation == Operation::Flash ? QStringLiteral("flash") : QStringLiteral("storage-erase");
    r.mode = m_job->fastMode() ? QStringLiteral("fast") : QStringLiteral("standard");
    r.port = m_job->devicePath();
    const DeviceCandidate device = m_job->device();
    r.product = device.product.isEmpty() ? m_job->connectedProduct() : device.product;
    if (m_job->mode() == hiddfu_runner::Uart) {
        r.transport = QStringLiteral("uart");
        if (r.product.isEmpty())
            r.product = device.name;
        r.address = int(m_job->target());
    } else {
        r.transport = m_job->offersBulk() ? QStringLiteral("bulk") : QStringLiteral("hid");
        r.serial = device.serial;
    }
    if (operation == Operation::Flash) {
        if (m_copy) {
            r.packagePath = m_copy->path();
            r.packageSize = m_copy->size();
            r.packageSha256 = m_copy->sha256();
            r.hardwareId = m_copy->hardwareId();
            r.imageSize = m_copy->imageLength();
        } else if (!m_packagePath.isEmpty()) {
            // Hashed as the flash begins: a file replaced afterwards is not
            // what this record names.
            const QFileInfo info(m_packagePath);
            r.packagePath = info.absoluteFilePath();
            QFile file(m_packagePath);
            if (info.isFile() && file.open(QIODevice::ReadOnly)) {
                QCryptographicHash hash(QCryptographicHash::Sha256);
                if (hash.addData(&file)) {
                    r.packageSize = file.size();
                    r.packageSha256 = QString::fromLatin1(hash.result().toHex());
                }
            }
        }
    }
    m_record = r;
    m_pending = true;
}

void RecordKeeper::packageChecked()
{
    if (!m_pending || !m_job)
        return;
    if (m_job->imageLength() > 0)
        m_record.imageSize = m_job->imageLength();
    if (m_job->packageHardwareId() != 0)
        m_record.hardwareId = m_job->packageHardwareId();
}

bool RecordKeeper::commit(int status, const QString &message, QString *error)
{
    if (!m_pending)
        return true;
    m_pending = false;
    if (!m_journal || !m_journal->isEnabled())
        return true;
    m_record.finishedAt = QDateTime::currentDateTimeUtc();
    m_record.status = status;
    m_record.outcome = dfu::outcomeName(status);
    m_record.message = message;
    m_record.recordUuid.clear();
    m_record.id = 0;
    QString why;
    if (m_journal->append(m_record, &why))
        return true;
    if (error)
        *error = failureText(m_journal->path(), why);
    return false;
}

QString RecordKeeper::failureText(const QString &path, const QString &error)
{
    return tr("The record of this operation could not be kept in %1: %2").arg(path, error);
}
