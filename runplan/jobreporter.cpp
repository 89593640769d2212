// A flash job told through an EventWriter. See jobreporter.h.
#include "runplan/jobreporter.h"

#include "dfu/engine/devicefinder.h"
#include "dfu/engine/flashjob.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/engine/transferrate.h"
#include "hid/hiddevicename.h"

// Turns the signals of one flash job into writer events and keeps what the final line needs. The
// flash clock is the state the handlers share: entering the flash step starts it, and until then
// percentages and successes are ignored, because they belong to another operation. A success seen
// while it runs fixes the duration, and only then does flashSummary() return text. The package
// path has to be set before the job opens its package, as the package event carries it.
JobReporter::JobReporter(FlashJob *job, EventWriter &writer, QObject *parent)
    : QObject(parent)
    , m_job(job)
    , m_writer(writer)
{
    connect(job, &FlashJob::connected, this, &JobReporter::connected);
    connect(job, &FlashJob::packageOpened, this, [this](const QString &info) {
        m_imageLength = m_job->imageLength();
        m_writer.package(m_file, m_job->packageHardwareId(), m_imageLength, info);
    });
    connect(job, &FlashJob::stepChanged, this, [this](FlashJob::Step step) {
        // A reboot counts as a launch only after a successful flash. It is remembered because the
        // job may be gone when the summary is built.
        if (step == FlashJob::Step::Rebooting && m_flashed)
            m_launched = true;
        if (step != FlashJob::Step::Flashing)
            return;
        m_flashClock.start();
        m_erasing = true;
        m_imageLength = m_job->imageLength();
        m_writer.progress(EventWriter::Operation::Erase, 0, 0, m_imageLength);
    });
    connect(job, &FlashJob::progress, this, &JobReporter::progress);
    connect(job, &FlashJob::operationSucceeded, this, [this] {
        // A storage erase succeeds too; only a flash has a clock running.
        if (!m_flashClock.isValid())
            return;
        m_flashed = true;
        // The duration is fixed here, so time spent on launching the firmware is not counted as
        // flashing.
        m_flashMs = m_flashClock.elapsed();
    });
}

void JobReporter::connected(const QString &name, const QString &info)
{
    m_deviceName = name;
    EventWriter::Device d;
    if (m_job->mode() == hiddfu_runner::Uart) {
        m_uart = true;
        m_medium = m_job->medium();
        m_address = int(m_job->target());
        d.transport = QStringLiteral("uart");
        d.product = name;
        d.path = m_medium;
        d.address = m_address;
    } else {
        // A name that does not parse leaves the serial number as it was.
        HidDeviceName parsed;
        if (HidDeviceName::parse(name, &parsed))
            m_deviceSerial = parsed.serial;
        m_product = m_job->connectedProduct();
        d.transport = m_job->offersBulk() ? QStringLiteral("bulk") : QStringLiteral("hid");
        d.product = m_product;
        d.manufacturer = QLatin1String(DeviceFinder::Manufacturer);
        d.serial = m_deviceSerial;
        d.path = m_job->devicePath();
    }
    d.info = info;
    m_writer.device(d);
}

void JobReporter::progress(int percent)
{
    // -1: one more poll of the erase wait; the first percent ends the erase.
    if (percent < 0 || !m_flashClock.isValid())
        return;
    const qint64 total = m_imageLength;
    // The first percentage closes the erase before the write is reported: for 3000 bytes the
    // writer gets Erase 100 with 3000 of 3000, then the first Write.
    if (m_erasing) {
        m_erasing = false;
        m_writer.progress(EventWriter::Operation::Erase, 100, total, total);
    }
    const qint64 bytes = TransferRate::bytesDone(percent, total);
    m_writer.progress(EventWriter::Operation::Write, percent, bytes, total);
}

QString JobReporter::deviceText() const
{
    if (m_uart)
        return tr("%1 (address %2 on %3)").arg(m_deviceName).arg(m_address).arg(m_medium);
    // Both texts go in with one call, so a %2 inside the product name is not taken for a
    // placeholder.
    return tr("%1 (serial %2)").arg(m_product.isEmpty() ? m_deviceName : m_product, m_deviceSerial);
}

QString JobReporter::flashSummary(QJsonObject *extra) const
{
    if (!m_flashed)
        return QString();
    // Ended by the launch command, or stopped in the grace time after it.
    const bool launched = m_launched
        || (m_job && (m_job->endedByCommand() || m_job->step() == FlashJob::Step::Rebooting));
    // The text is rounded and the JSON member is not: 2840 ms gives "2.8" here and 2.84 in extra.
    const QString seconds = QString::number(double(m_flashMs) / 1000.0, 'f', 1);
    if (extra) {
        extra->insert(QStringLiteral("bytes"), double(m_imageLength));
        extra->insert(QStringLiteral("seconds"), double(m_flashMs) / 1000.0);
        extra->insert(QStringLiteral("launched"), launched);
    }
    return launched ? tr("Flashed %1 bytes into %2 in %3 s; firmware launched")
                          .arg(m_imageLength)
                          .arg(deviceText(), seconds)
                    : tr("Flashed %1 bytes into %2 in %3 s")
                          .arg(m_imageLength)
                          .arg(deviceText(), seconds);
}

void JobReporter::writeSummary()
{
    const QString summary = flashSummary(nullptr);
    if (!summary.isEmpty())
        m_writer.line(summary);
}
