// The runs of several boards under one plan. See boardruns.h.
#include "app/boardruns.h"

#include <QPointer>

#include "dfu/engine/devicefinder.h"
#include "dfu/engine/outcome.h"
#include "hid/hiddevicename.h"
#include "hid/hidproxydesktop.h"
#include "runplan/headlessrun.h"
#include "runplan/runplan.h"

BoardRuns::BoardRuns(const HidDFUParams &params, EventWriter &writer, QObject *parent)
    : QObject(parent)
    , m_params(params)
    , m_writer(writer)
{ }

BoardRuns::~BoardRuns()
{
    // The runs write through their writers, which go with them (see launch()).
    const QList<HeadlessRun *> runs = m_runs.values();
    m_runs.clear();
    qDeleteAll(runs);
}

bool BoardRuns::check(const QString &option, QString *refusal, int *status)
{
    auto refuse = [refusal, status](const QString &text, int code) {
        *refusal = text;
        *status = code;
        return false;
    };
    if (!m_params.refusal.isEmpty())
        return refuse(m_params.refusal, dfu::NotStarted);
    if (!m_params.serial.isEmpty())
        return refuse(
            tr("%1 uses every matching device and --serial only one: give one of them").arg(option),
            dfu::NotStarted);
    const RunPlan checked = HeadlessRun::plan(m_params);
    if (!checked.refusal().isEmpty())
        return refuse(checked.refusal(), checked.status());
    if (!checked.catalogueNotice().isEmpty())
        m_writer.message(EventWriter::Level::Warning, RunPlan::deviceTitle(),
                         checked.catalogueNotice());
    if (!checked.target().usb())
        return refuse(tr("%1 flashes USB devices; devices on a serial line are flashed one at a "
                         "time with --address")
                          .arg(option),
                      dfu::NotStarted);
    m_plan.reset(new RunPlan(checked));
    return true;
}

QList<BoardRuns::Board> BoardRuns::attached() const
{
    QList<Board> boards;
    if (!m_plan)
        return boards;
    HIDProxyDesktop proxy;
    const DeviceFinder finder(m_plan->target().products, QString(), 0, -1);
    for (const HidDeviceEntry &entry : finder.uniqueUsbDevices(proxy)) {
        HidDeviceName parsed;
        if (HidDeviceName::parse(entry.name, &parsed))
            boards << Board { parsed.serial, entry };
    }
    return boards;
}

QStringList BoardRuns::sharedSerials(const QList<Board> &boards)
{
    QStringList seen;
    QStringList shared;
    for (const Board &board : boards) {
        if (seen.contains(board.serial) && !shared.contains(board.serial))
            shared << board.serial;
        seen << board.serial;
    }
    return shared;
}

QString BoardRuns::sharedSerialText(const QString &serial)
{
    return tr("Several devices have the serial number %1 and cannot be told apart: none of them "
              "is used; flash them one at a time")
        .arg(serial);
}

void BoardRuns::launch(const QString &serial, const std::function<void(HeadlessRun &)> &configure)
{
    if (!m_plan || m_runs.contains(serial))
        return;
    auto *writer = new EventWriter(m_writer.tagged(serial));
    HidDFUParams params = m_params;
    params.serial = serial;
    auto *run = new HeadlessRun(params, *writer, this);
    // The writer lives exactly as long as the run that writes through it.
    connect(run, &QObject::destroyed, [writer] { delete writer; });
    run->setPlan(*m_plan);
    run->setSupervised(true);
    run->setJournal(m_journal);
    if (configure)
        configure(*run);
    connect(run, &HeadlessRun::finished, this, [this, serial] { ended(serial); });
    m_runs.insert(serial, run);
    run->start();
}

void BoardRuns::stopAll(const QString &text)
{
    // A run ends inside stop(), which takes it out of m_runs; it is deleted
    // later, from the event loop.
    QList<QPointer<HeadlessRun>> runs;
    for (HeadlessRun *run : qAsConst(m_runs))
        runs << run;
    // Every board's worker is asked first: stopped one after the other, each
    // board would go on writing while the ones before it wind down. The
    // stops then wait for the workers that are already stopping, within one
    // bound counted from here.
    for (const QPointer<HeadlessRun> &run : qAsConst(runs)) {
        if (run && !run->isEnded() && run->job())
            run->job()->requestStop();
    }
    for (const QPointer<HeadlessRun> &run : qAsConst(runs)) {
        if (run && !run->isEnded())
            run->stop(text);
    }
}

void BoardRuns::writeRefusal(EventWriter &writer, const QString &title, const QString &text,
                             int status)
{
    writer.message(EventWriter::Level::Error, title, text);
    writer.result(status, QString());
}

void BoardRuns::ended(const QString &serial)
{
    HeadlessRun *run = m_runs.take(serial);
    if (!run)
        return;
    // Deleted from the event loop: this is its finished() signal.
    run->deleteLater();
    emit boardEnded(serial, run->status());
}
