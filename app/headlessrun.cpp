// A run without a window around one flash job. See headlessrun.h.
#include "app/headlessrun.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "shell/interruptwatcher.h"
#include "app/jobreporter.h"
#include "catalogue/qpathparser.h"
#include "dfu/engine/devicefinder.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/engine/paneltexts.h"
#include "hid/hiddevicename.h"
#include "catalogue/catalogue.h"
#include "catalogue/yrhiddbupdater.h"
#include "serial/serialdefaults.h"

namespace {
// The texts of the window's unattended run are the same words here, in the
// window's translation context, so that both runs read alike in a log.
QString windowText(const char *text)
{
    return QCoreApplication::translate("YRHidDFUMain", text);
}

QString deviceTitle()
{
    return windowText("DFU Device");
}

QString updateTitle()
{
    return windowText("Firmware Update");
}

// Only a regular file is a package: a FIFO would block the thread opening it.
bool isRegularFile(const QString &path)
{
    const QString canonical = QPathParser::canonicalFilePath(path);
    return !canonical.isEmpty() && QFileInfo(canonical).isFile();
}

bool isUsb(const QString &transport)
{
    return transport.compare(QLatin1String("usb"), Qt::CaseInsensitive) == 0;
}

bool isSerialLine(const QString &transport)
{
    return transport.compare(QLatin1String("rs485"), Qt::CaseInsensitive) == 0;
}
} // namespace

HeadlessRun::HeadlessRun(const HidDFUParams &params, EventWriter &writer, QObject *parent)
    : QObject(parent)
    , m_params(params)
    , m_writer(writer)
{ }

HeadlessRun::~HeadlessRun()
{
    dropJob();
}

void HeadlessRun::start()
{
    QMetaObject::invokeMethod(this, &HeadlessRun::begin, Qt::QueuedConnection);
}

void HeadlessRun::begin()
{
    const Check checked = check(m_params);
    if (!checked.ok()) {
        fail(checked.title, checked.text, checked.status);
        return;
    }
    const Target &target = checked.target;
    m_file = checked.file;
    if (!m_supervised)
        m_runTimer = watchEnds(this, m_params.timeout, [this](const QString &text) { stop(text); });
    m_job = new FlashJob(this);
    m_job->setTransport(target.transport);
    m_job->setProducts(target.products);
    m_job->setMedium(m_params.device);
    m_job->setBaudrate(m_params.baud != 0 ? m_params.baud : SerialDefaults::Baud);
    m_job->setAddress(m_params.address < 0 ? -1 : m_params.address);
    m_job->setSerial(m_params.serial);
    m_job->setFastMode(m_params.fast);
    // A flash that succeeded launches the firmware: nobody is there to press
    // the button. A check writes nothing and launches nothing.
    m_job->setUnattended(!m_params.dryRun);
    connectJob();
    if (!m_job->init()) {
        fail(deviceTitle(),
             windowText("The device is not connected or is not in DFU mode. ").trimmed(),
             dfu::NotStarted);
        return;
    }
    m_job->startSearch();
}

QTimer *HeadlessRun::watchEnds(QObject *owner, int timeout,
                               const std::function<void(const QString &)> &stop)
{
    // A script or a person stopping the run gets the operation aborted and a
    // status; a second signal does not wait for that.
    auto *interrupts = new InterruptWatcher(owner);
    const QString again
        = EventWriter::messageLine(updateTitle(), windowText("Interrupted again, ending at once"));
    interrupts->install(dfu::OperationFailed, (again + QLatin1Char('\n')).toLocal8Bit());
    QObject::connect(interrupts, &InterruptWatcher::interrupted, owner, [stop] {
        stop(windowText("Interrupted by signal, the device stays in its bootloader"));
    });
    if (timeout <= 0)
        return nullptr;
    auto *timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setInterval(timeout * 1000);
    QObject::connect(timer, &QTimer::timeout, owner,
                     [stop, timeout] { stop(windowText("Timed out after %1 s").arg(timeout)); });
    timer->start();
    return timer;
}

void HeadlessRun::connectJob()
{
    m_reporter = new JobReporter(m_job, m_writer, this);
    m_reporter->setPackageFile(m_file);
    connect(m_job, &FlashJob::connected, this, &HeadlessRun::connected);
    connect(m_job, &FlashJob::searchGaveUp, this, [this] {
        QString text;
        if (m_job->searchEnd() == FlashJob::SearchEnd::NoDevice && !m_params.serial.isEmpty())
            text = tr("No DFU capable USB device with serial %1").arg(m_params.serial);
        else
            text = PanelTexts::searchEnd(m_job->searchEnd(), m_job->searchEndDetail(),
                                         m_job->mode() == hiddfu_runner::Uart);
        m_writer.message(EventWriter::Level::Error, updateTitle(), text);
    });
    connect(m_job, &FlashJob::refused, this,
            [this](FlashJob::Operation, FlashJob::Refusal reason, const QStringList &args) {
                m_writer.message(EventWriter::Level::Error, updateTitle(),
                                 PanelTexts::refusal(reason, args));
            });
    connect(m_job, &FlashJob::operationFailed, this,
            [this](FlashJob::Failure failure, const QString &detail) {
                m_writer.message(EventWriter::Level::Error, updateTitle(),
                                 PanelTexts::failure(failure, detail));
            });
    connect(m_job, &FlashJob::finished, this, &HeadlessRun::jobFinished);
}

HeadlessRun::Target HeadlessRun::resolve(const QByteArray &catalogue, const HidDFUParams &params)
{
    Target t;
    t.status = dfu::NotStarted;
    QList<CatalogueEntry> entries;
    Catalogue::parse(catalogue, &entries);
    if (!params.product.isEmpty()) {
        t.products = QStringList { params.product };
        t.transport = Catalogue::transportForProduct(entries, params.product);
        if (t.transport.isEmpty())
            t.refusal = windowText("Specify a transport for this product type");
    } else {
        bool found = false;
        for (const CatalogueEntry &entry : qAsConst(entries)) {
            if (entry.key != params.type)
                continue;
            found = true;
            t.transport = Catalogue::transport(entry);
            t.products = Catalogue::typeIds(entry);
            t.products.removeDuplicates();
            if (t.products.isEmpty())
                t.refusal = windowText("No known devices for this type");
            else if (!isUsb(t.transport) && !isSerialLine(t.transport))
                t.refusal = windowText("The %1 transport is not supported by this version. "
                                       "Please upgrade.")
                                .arg(t.transport);
            break;
        }
        if (!found)
            t.refusal = windowText("Unknown bootloader type %1").arg(params.type);
    }
    if (!t.refusal.isEmpty())
        return t;
    if (isSerialLine(t.transport) && params.device.isEmpty())
        t.refusal = windowText("An unattended run needs the serial port given with --device");
    else if (isSerialLine(t.transport) && !params.serial.isEmpty())
        t.refusal = tr("--serial selects a USB device by its serial number; devices on the "
                       "serial line %1 are chosen with --address")
                        .arg(params.device);
    if (t.refusal.isEmpty())
        t.status = dfu::Succeeded;
    return t;
}

QByteArray HeadlessRun::readCatalogue(bool *ok)
{
    // The local copy wins when it is a regular file within the size cap that
    // parses, as in the window; a broken one is left where it is (the window
    // deals with it) and the built-in catalogue is used.
    const QString localPath = YRHidDBUpdater::localStorage() + QStringLiteral("/variables.json");
    if (QFileInfo(localPath).isFile()) {
        QFile local(localPath);
        if (local.open(QIODevice::ReadOnly)) {
            const QByteArray data = local.read(Catalogue::MaxFileBytes + 1);
            QList<CatalogueEntry> entries;
            if (data.size() <= Catalogue::MaxFileBytes && Catalogue::parse(data, &entries)) {
                *ok = true;
                return data;
            }
        }
    }
    QFile builtIn(QStringLiteral(":/dfu/data/variables.json"));
    *ok = builtIn.open(QIODevice::ReadOnly);
    return *ok ? builtIn.readAll() : QByteArray();
}

HeadlessRun::Check HeadlessRun::check(const HidDFUParams &p)
{
    Check c;
    c.title = deviceTitle();
    auto refuse = [&c](const QString &text, int status) {
        c.text = text;
        c.status = status;
        return c;
    };
    if (!p.refusal.isEmpty())
        return refuse(p.refusal, dfu::NotStarted);
    if (!p.accept && !p.dryRun)
        return refuse(tr("A run without a window flashes only with --accept (no question is "
                         "asked), or checks the package with --dry-run"),
                      dfu::NotStarted);
    // Nobody would ever choose a type or give a file: the run would wait for ever.
    if (p.type.isEmpty() && p.product.isEmpty())
        return refuse(windowText("An unattended run needs the device type given with --type or "
                                 "the product given with --product"),
                      dfu::NotStarted);
    if (p.file.isEmpty())
        return refuse(windowText("An unattended run needs the firmware package given with --file"),
                      dfu::NotStarted);
    if (!isRegularFile(p.file)) {
        const QString text = QPathParser::canonicalFilePath(p.file).isEmpty()
            ? windowText("Cannot read firmware file %1").arg(p.file)
            : windowText("Cannot read firmware file %1: not a regular file").arg(p.file);
        return refuse(text, dfu::PackageRefused);
    }
    c.file = QPathParser::canonicalFilePath(p.file);

    bool ok = false;
    const QByteArray catalogue = readCatalogue(&ok);
    if (!ok)
        return refuse(QStringLiteral("Binary is corrupt - cannot parse dfu data"),
                      dfu::CatalogueBroken);
    c.target = resolve(catalogue, p);
    if (!c.target.refusal.isEmpty())
        return refuse(c.target.refusal, c.target.status);
    return c;
}

void HeadlessRun::connected()
{
    // The check waits on the line: not inside the job's connection step.
    QMetaObject::invokeMethod(this, &HeadlessRun::checkOrFlash, Qt::QueuedConnection);
}

void HeadlessRun::checkOrFlash()
{
    if (!m_job || m_ended)
        return;
    QPointer<FlashJob> job(m_job);
    if (!m_job->prepareFlash(m_file)) {
        if (!job || m_ended)
            return;
        const dfu::Outcome outcome = FlashJob::outcomeOf(m_job->lastRefusal());
        m_job->finish(outcome == dfu::Succeeded ? dfu::OperationFailed : outcome);
        return;
    }
    if (!job || m_ended)
        return;
    if (m_params.dryRun) {
        // The verdict is in: the package fits. Nothing more reaches the device.
        m_verdictGiven = true;
        m_job->abandonFlash();
        m_job->finish(dfu::Succeeded);
        return;
    }
    m_job->startFlash();
}

void HeadlessRun::jobFinished(dfu::Outcome outcome)
{
    if (m_ended)
        return;
    QJsonObject extra;
    QString summary;
    if (outcome == dfu::Succeeded && m_params.dryRun && m_verdictGiven) {
        const QString file = QFileInfo(m_file).fileName();
        summary = tr("%1 fits %2: %3 bytes, nothing was written")
                      .arg(file, m_reporter->deviceText())
                      .arg(m_job->imageLength());
        extra.insert(QStringLiteral("dry_run"), true);
    } else if (outcome == dfu::Succeeded) {
        summary = m_reporter->flashSummary(&extra);
    }
    end(int(outcome), summary, extra);
}

void HeadlessRun::stop(const QString &text)
{
    if (m_ended)
        return;
    // The work is done and the firmware launched; only the job's grace time
    // was left.
    if (m_job && m_job->outcome() == dfu::Succeeded && m_job->step() == FlashJob::Step::Rebooting) {
        jobFinished(dfu::Succeeded);
        return;
    }
    m_writer.message(EventWriter::Level::Error, updateTitle(), text);
    // Deleting the job aborts a running operation (the worker stops between
    // two blocks, nothing is launched) and closes the device.
    dropJob();
    end(dfu::OperationFailed);
}

void HeadlessRun::fail(const QString &title, const QString &text, int status)
{
    m_writer.message(EventWriter::Level::Error, title, text);
    end(status);
}

void HeadlessRun::end(int status, const QString &summary, const QJsonObject &extra)
{
    if (m_ended)
        return;
    m_ended = true;
    m_status = status;
    if (m_runTimer)
        m_runTimer->stop();
    QJsonObject members = extra;
    if (m_reporter && !m_reporter->deviceSerial().isEmpty())
        members.insert(QStringLiteral("serial"), m_reporter->deviceSerial());
    m_writer.result(status, summary, members);
    // The device is closed before the process ends.
    if (m_job) {
        FlashJob *job = m_job;
        m_job = nullptr;
        disconnect(job, nullptr, this, nullptr);
        job->deleteLater();
    }
    emit finished(status);
}

void HeadlessRun::dropJob()
{
    FlashJob *job = m_job;
    if (!job)
        return;
    m_job = nullptr;
    disconnect(job, nullptr, this, nullptr);
    delete job;
}
