// The driver of a run nobody answers, around one flash job. See headlessrun.h.
#include "runplan/headlessrun.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "dfu/engine/hiddfu_runner.h"
#include "dfu/engine/packagecopy.h"
#include "dfu/engine/paneltexts.h"
#include "records/recordjournal.h"
#include "records/recordkeeper.h"
#include "runplan/jobreporter.h"
#include "serial/serialdefaults.h"

HeadlessRun::HeadlessRun(const HidDFUParams &params, EventWriter &writer, QObject *parent)
    : QObject(parent)
    , m_params(params)
    , m_writer(writer)
{ }

// Deletes the job while this object is still whole; left to QObject's child cleanup, it would go
// only after the members here are destroyed.
HeadlessRun::~HeadlessRun()
{
    dropJob();
}

// begin() is queued, so it needs a running event loop, and the caller can still connect to
// jobStarted, reported and finished before any of them is emitted.
void HeadlessRun::start()
{
    watchEnds();
    QMetaObject::invokeMethod(this, &HeadlessRun::begin, Qt::QueuedConnection);
}

void HeadlessRun::watchEnds()
{
    if (m_supervised || m_runTimer || m_watchingEnds)
        return;
    m_watchingEnds = true;
    m_runTimer
        = RunPlan::watchEnds(this, m_params.timeout, [this](const QString &text) { stop(text); });
}

void HeadlessRun::begin()
{
    // Ended before it began (the window was closed).
    if (m_ended)
        return;
    const RunPlan checked = m_plan ? *m_plan : plan(m_params);
    if (!checked.refusal().isEmpty()) {
        fail(RunPlan::deviceTitle(), checked.refusal(), checked.status());
        return;
    }
    if (!checked.catalogueNotice().isEmpty())
        report(EventWriter::Level::Warning, RunPlan::deviceTitle(), checked.catalogueNotice());
    const RunPlan::Target &target = checked.target();
    m_file = checked.file();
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
        fail(RunPlan::deviceTitle(), RunPlan::notConnectedText().trimmed(), dfu::NotStarted);
        return;
    }
    emit jobStarted(m_job);
    // The view may have ended the run.
    if (m_job && !m_ended)
        m_job->startSearch(m_searchAtOnce ? FlashJob::SearchStart::AtOnce
                                          : FlashJob::SearchStart::Delayed);
}

void HeadlessRun::connectJob()
{
    m_reporter = new JobReporter(m_job, m_writer, this);
    m_reporter->setPackageFile(m_file);
    // A check writes nothing to the device: nothing to record.
    if (m_journal && !m_params.dryRun) {
        m_keeper.reset(new RecordKeeper(m_job, m_journal));
        connect(m_job, &FlashJob::packageOpened, this, [this] { m_keeper->packageChecked(); });
    }
    connect(m_job, &FlashJob::connected, this, &HeadlessRun::connected);
    connect(m_job, &FlashJob::searchGaveUp, this, [this] {
        QString text;
        if (m_job->searchEnd() == FlashJob::SearchEnd::NoDevice && !m_params.serial.isEmpty())
            text = tr("No DFU capable USB device with serial %1").arg(m_params.serial);
        else
            text = PanelTexts::searchEnd(m_job->searchEnd(), m_job->searchEndDetail(),
                                         m_job->mode() == hiddfu_runner::Uart);
        report(EventWriter::Level::Error, RunPlan::updateTitle(), text);
    });
    connect(m_job, &FlashJob::refused, this,
            [this](FlashJob::Operation, FlashJob::Refusal reason, const QStringList &args) {
                report(EventWriter::Level::Error, RunPlan::updateTitle(),
                       PanelTexts::refusal(reason, args));
            });
    connect(m_job, &FlashJob::operationFailed, this,
            [this](FlashJob::Failure failure, const QString &detail) {
                report(EventWriter::Level::Error, RunPlan::updateTitle(),
                       PanelTexts::failure(failure, detail));
            });
    connect(m_job, &FlashJob::finished, this, &HeadlessRun::jobFinished);
}

// Works on a copy, so the caller's parameters stay unchanged. A refusal already present is kept;
// otherwise a run with neither accept nor dryRun is given one, and begin() then ends before a job
// is made.
RunPlan HeadlessRun::plan(const HidDFUParams &params)
{
    HidDFUParams checked = params;
    if (checked.refusal.isEmpty() && !checked.accept && !checked.dryRun)
        checked.refusal = tr("A run without a window flashes only with --accept (no question is "
                             "asked), or checks the package with --dry-run");
    RunPlan plan(checked);
    plan.check(RunPlan::Use::Unattended);
    return plan;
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
    if (m_keeper) {
        if (m_copy)
            m_keeper->setPackageCopy(m_copy.get());
        else
            m_keeper->setPackage(m_file);
        m_keeper->begin(RecordKeeper::Operation::Flash);
    }
    const bool prepared = m_copy ? m_job->prepareFlash(*m_copy) : m_job->prepareFlash(m_file);
    if (!prepared) {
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

// Only a success gets a summary. Other outcomes pass an empty one, so the text form writes no
// final line after the error already reported.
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

// Ends the run from outside, for instance at the timeout. The message is written before end(), so
// the result stays the last event.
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
    report(EventWriter::Level::Error, RunPlan::updateTitle(), text);
    // Deleting the job aborts a running operation (the worker stops between
    // two blocks, nothing is launched) and closes the device.
    dropJob();
    end(dfu::OperationFailed);
}

QString HeadlessRun::packageLine(const QString &summary, int status, const QString &sha256)
{
    if (summary.isEmpty())
        return tr("Not flashed (%1); SHA-256 %2").arg(EventWriter::outcomeName(status), sha256);
    return tr("%1; SHA-256 %2").arg(summary, sha256);
}

// Unlike stop(), writes no message: the caller chooses the status and only the result is reported.
void HeadlessRun::quit(int status)
{
    if (m_ended)
        return;
    dropJob();
    end(status);
}

void HeadlessRun::report(EventWriter::Level level, const QString &title, const QString &text)
{
    m_writer.message(level, title, text);
    if (level == EventWriter::Level::Error)
        m_lastError = EventWriter::messageLine(title, text);
    emit reported(level, title, text);
}

void HeadlessRun::fail(const QString &title, const QString &text, int status)
{
    report(EventWriter::Level::Error, title, text);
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
    QString line = summary;
    if (m_copy) {
        // Which firmware a board got (or would have got), for the record.
        members.insert(QStringLiteral("sha256"), m_copy->sha256());
        line = packageLine(line, status, m_copy->sha256());
    }
    if (m_keeper && m_keeper->isPending()) {
        // The record never changes how the run ended; a record that cannot
        // be kept is only said.
        QString why;
        if (!m_keeper->commit(status, line.isEmpty() ? m_lastError : line, &why))
            report(EventWriter::Level::Error, RecordJournal::title(), why);
    }
    m_writer.result(status, line, members);
    // The device is closed before the process ends.
    if (m_job) {
        FlashJob *job = m_job;
        m_job = nullptr;
        disconnect(job, nullptr, this, nullptr);
        job->deleteLater();
    }
    emit finished(status);
}

// Deletes at once, unlike end(). The pointer is cleared and the signals are disconnected first, so
// nothing the job emits while it is destroyed comes back into this run. Without a job it does
// nothing.
void HeadlessRun::dropJob()
{
    FlashJob *job = m_job;
    if (!job)
        return;
    m_job = nullptr;
    disconnect(job, nullptr, this, nullptr);
    delete job;
}
