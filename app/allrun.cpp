// --all. See allrun.h.
#include "app/allrun.h"

#include <QCoreApplication>
#include <QTimer>

#include "runplan/headlessrun.h"
#include "dfu/engine/devicefinder.h"
#include "dfu/engine/dfuprotocol.h"
#include "dfu/engine/outcome.h"
#include "dfu/engine/paneltexts.h"
#include "hid/hiddevicename.h"
#include "hid/hidproxydesktop.h"
#include "runplan/runplan.h"

AllRun::AllRun(const HidDFUParams &params, EventWriter &writer, QObject *parent)
    : QObject(parent)
    , m_params(params)
    , m_writer(writer)
{ }

AllRun::~AllRun()
{
    // The runs write through the writers: they go first.
    for (Device &d : m_devices) {
        delete d.run;
        d.run = nullptr;
    }
    for (Device &d : m_devices)
        delete d.writer;
}

void AllRun::start()
{
    QMetaObject::invokeMethod(this, &AllRun::begin, Qt::QueuedConnection);
}

int AllRun::worstStatus(const QList<int> &statuses)
{
    if (statuses.isEmpty())
        return dfu::NotStarted;
    int worst = dfu::Succeeded;
    for (int status : statuses)
        worst = qMax(worst, status);
    return worst;
}

void AllRun::begin()
{
    if (!m_params.refusal.isEmpty()) {
        fail(RunPlan::deviceTitle(), m_params.refusal, dfu::NotStarted);
        return;
    }
    if (!m_params.serial.isEmpty()) {
        fail(RunPlan::deviceTitle(),
             tr("--all uses every matching device and --serial only one: give one of them"),
             dfu::NotStarted);
        return;
    }
    const RunPlan checked = HeadlessRun::plan(m_params);
    if (!checked.refusal().isEmpty()) {
        fail(RunPlan::deviceTitle(), checked.refusal(), checked.status());
        return;
    }
    if (!checked.catalogueNotice().isEmpty())
        m_writer.message(EventWriter::Level::Warning, RunPlan::deviceTitle(),
                         checked.catalogueNotice());
    if (!checked.target().usb()) {
        fail(RunPlan::deviceTitle(),
             tr("--all flashes USB devices; devices on a serial line are flashed one at a "
                "time with --address"),
             dfu::NotStarted);
        return;
    }
    m_plan.reset(new RunPlan(checked));
    m_runTimer = RunPlan::watchEnds(this, m_params.timeout,
                                    [this](const QString &text) { stopAll(text); });
    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(dfu::timing::SearchInterval);
    connect(m_searchTimer, &QTimer::timeout, this, &AllRun::searchAttempt);
    // The boards are normally attached already: the first look is at once.
    searchAttempt();
}

QStringList AllRun::findDevices(QStringList *ambiguous) const
{
    HIDProxyDesktop proxy;
    const DeviceFinder finder(m_plan->target().products, QString(), 0, -1);
    QStringList names; // one per device node
    for (const HidDeviceEntry &d : finder.uniqueUsbDevices(proxy))
        names << d.name;
    QStringList serials;
    QStringList seen;
    for (const QString &name : qAsConst(names)) {
        HidDeviceName parsed;
        if (!HidDeviceName::parse(name, &parsed) || seen.contains(name))
            continue;
        seen << name;
        // Two nodes under one name: a run by serial number would reach
        // whichever comes first.
        if (names.count(name) > 1)
            *ambiguous << parsed.serial;
        else
            serials << parsed.serial;
    }
    return serials;
}

void AllRun::searchAttempt()
{
    if (m_ended)
        return;
    QStringList ambiguous;
    const QStringList serials = findDevices(&ambiguous);
    if (!serials.isEmpty() || !ambiguous.isEmpty()) {
        launch(serials, ambiguous);
        return;
    }
    if (++m_attempts >= dfu::timing::SearchAttempts) {
        fail(RunPlan::updateTitle(),
             PanelTexts::searchEnd(FlashJob::SearchEnd::NoDevice, QString(), false),
             dfu::NotStarted);
        return;
    }
    m_searchTimer->start();
}

void AllRun::launch(const QStringList &serials, const QStringList &ambiguous)
{
    m_ambiguous = ambiguous;
    for (const QString &serial : ambiguous)
        m_writer.message(EventWriter::Level::Error, RunPlan::updateTitle(),
                         tr("Several devices have the serial number %1 and cannot be told apart: "
                            "none of them is used; flash them one at a time")
                             .arg(serial));
    for (const QString &serial : serials) {
        Device d;
        d.serial = serial;
        d.writer = new EventWriter(m_writer.tagged(serial));
        HidDFUParams params = m_params;
        params.serial = serial;
        d.run = new HeadlessRun(params, *d.writer, this);
        d.run->setPlan(*m_plan);
        d.run->setSupervised(true);
        connect(d.run, &HeadlessRun::finished, this, &AllRun::deviceEnded);
        m_devices << d;
    }
    if (m_devices.isEmpty()) {
        end();
        return;
    }
    for (const Device &d : qAsConst(m_devices))
        d.run->start();
}

void AllRun::deviceEnded()
{
    for (Device &d : m_devices) {
        if (d.run && d.run->isEnded())
            d.status = d.run->status();
        if (d.status < 0)
            return;
    }
    end();
}

void AllRun::stopAll(const QString &text)
{
    if (m_ended)
        return;
    if (m_devices.isEmpty()) {
        // Still searching: no device was touched.
        fail(RunPlan::updateTitle(), text, dfu::OperationFailed);
        return;
    }
    for (int i = 0; i < m_devices.size(); ++i) {
        HeadlessRun *run = m_devices.at(i).run;
        if (run && !run->isEnded())
            run->stop(text);
    }
}

void AllRun::fail(const QString &title, const QString &text, int status)
{
    if (m_ended)
        return;
    m_writer.message(EventWriter::Level::Error, title, text);
    m_ended = true;
    m_status = status;
    m_writer.result(status, QString());
    emit finished(status);
}

void AllRun::end()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_runTimer)
        m_runTimer->stop();
    QList<int> statuses;
    QStringList failed;
    int succeeded = 0;
    for (const Device &d : qAsConst(m_devices)) {
        statuses << d.status;
        if (d.status == dfu::Succeeded)
            ++succeeded;
        else
            failed << tr("%1 (%2)").arg(d.serial, EventWriter::outcomeName(d.status));
    }
    for (const QString &serial : qAsConst(m_ambiguous)) {
        statuses << dfu::NotStarted;
        failed << tr("%1 (%2)").arg(serial, EventWriter::outcomeName(dfu::NotStarted));
    }
    m_status = worstStatus(statuses);
    const int total = statuses.size();
    QString summary = m_params.dryRun
        ? tr("The package fits %1 of %2 devices").arg(succeeded).arg(total)
        : tr("Flashed %1 of %2 devices").arg(succeeded).arg(total);
    if (!failed.isEmpty())
        summary += tr("; %1 failed: %2").arg(failed.size()).arg(failed.join(QLatin1String(", ")));
    QJsonObject extra { { QStringLiteral("devices"), total },
                        { QStringLiteral("succeeded"), succeeded },
                        { QStringLiteral("failed"), int(failed.size()) } };
    m_writer.result(m_status, summary, extra);
    emit finished(m_status);
}
