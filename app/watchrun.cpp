// --watch, station mode. See watchrun.h.
#include "app/watchrun.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <unistd.h>

#include "app/boardruns.h"
#include "dfu/engine/outcome.h"
#include "dfu/engine/packagecopy.h"
#include "dfu/engine/paneltexts.h"
#include "hid/hidrawmonitor.h"
#include "runplan/headlessrun.h"
#include "runplan/runplan.h"

namespace {

// Whether this process may open the node for reading and writing now; why
// not (errno) when it may not.
bool usable(const QString &node, int *why)
{
    if (::access(QFile::encodeName(node).constData(), R_OK | W_OK) == 0)
        return true;
    *why = errno;
    return false;
}

} // namespace

void WatchRun::Tally::add(int status)
{
    if (status == dfu::Succeeded)
        ++succeeded;
    else
        ++failed;
    worst = qMax(worst, status);
}

QString WatchRun::summary(const Tally &tally)
{
    if (tally.succeeded == 1)
        return tr("Flashed 1 board; %1 failed").arg(tally.failed);
    return tr("Flashed %1 boards; %2 failed").arg(tally.succeeded).arg(tally.failed);
}

WatchRun::WatchRun(const HidDFUParams &params, EventWriter &writer, QObject *parent)
    : QObject(parent)
    , m_params(params)
    , m_writer(writer)
{
    // Station mode never asks: --accept is implied.
    m_params.accept = true;
    m_scanTimer.setSingleShot(true);
    m_scanTimer.setInterval(0);
    connect(&m_scanTimer, &QTimer::timeout, this, &WatchRun::scan);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(NodeRetry);
    connect(&m_retryTimer, &QTimer::timeout, this, &WatchRun::scan);
}

WatchRun::~WatchRun() = default;

void WatchRun::start()
{
    QMetaObject::invokeMethod(this, &WatchRun::begin, Qt::QueuedConnection);
}

void WatchRun::begin()
{
    const QString title = RunPlan::deviceTitle();
    if (!m_params.refusal.isEmpty()) {
        fail(title, m_params.refusal, dfu::NotStarted);
        return;
    }
    if (m_params.all) {
        fail(title,
             tr("--watch flashes boards as they are plugged in and --all those attached now: "
                "give one of them"),
             dfu::NotStarted);
        return;
    }
    if (m_params.list) {
        fail(title, tr("--list only lists the devices: it cannot be given with --watch"),
             dfu::NotStarted);
        return;
    }
    if (m_params.dryRun) {
        fail(title,
             tr("--watch flashes every board it sees; --dry-run checks a package against one "
                "board: give one of them"),
             dfu::NotStarted);
        return;
    }
    m_boards = new BoardRuns(m_params, m_writer, this);
    m_boards->setJournal(m_journal);
    QString refusal;
    int status = dfu::NotStarted;
    if (!m_boards->check(QStringLiteral("--watch"), &refusal, &status)) {
        fail(title, refusal, status);
        return;
    }
    if (!loadPackage())
        return;
    connect(m_boards, &BoardRuns::boardEnded, this, &WatchRun::boardEnded);

    m_monitor = new HidrawMonitor(this);
    QString why;
    if (!m_monitor->start(&why)) {
        fail(title, tr("Cannot watch for boards being plugged in: %1").arg(why), dfu::NotStarted);
        return;
    }
    connect(m_monitor, &HidrawMonitor::added, this, &WatchRun::nodeAdded);
    connect(m_monitor, &HidrawMonitor::removed, this, &WatchRun::nodeRemoved);
    // --timeout is each board's (see launch()); a signal ends the whole run.
    RunPlan::watchSignals(this, [this](const QString &text) { stop(text); });

    const PackageCopy &package = *m_package;
    m_writer.package(package.path(), package.hardwareId(), package.size(), package.description(),
                     package.sha256());
    m_writer.line(tr("Waiting for boards: %1, %2 bytes, SHA-256 %3")
                      .arg(package.fileName())
                      .arg(package.size())
                      .arg(package.sha256()));
    // The boards attached already are the first ones.
    scan();
}

bool WatchRun::loadPackage()
{
    auto package = std::make_shared<PackageCopy>();
    FlashJob::Refusal reason = FlashJob::Refusal::None;
    QStringList args;
    if (!package->load(m_boards->plan().file(), &reason, &args)) {
        fail(RunPlan::updateTitle(), PanelTexts::refusal(reason, args), dfu::PackageRefused);
        return false;
    }
    m_package = package;
    return true;
}

void WatchRun::scheduleScan()
{
    if (!m_stopping && !m_ended)
        m_scanTimer.start();
}

void WatchRun::nodeAdded(const QString &node)
{
    // Whatever was there before is gone: this is a board plugged in anew.
    m_nodes.remove(node);
    scheduleScan();
}

void WatchRun::nodeRemoved(const QString &node)
{
    // A board running there fails on its own; the run goes on.
    m_nodes.remove(node);
    scheduleScan();
}

void WatchRun::scan()
{
    if (m_stopping || m_ended)
        return;
    const QList<BoardRuns::Board> boards = m_boards->attached();
    const QStringList shared = BoardRuns::sharedSerials(boards);

    // What was done at a node holds while the same board stays there.
    QHash<QString, QString> present; // node -> serial
    for (const BoardRuns::Board &board : boards)
        present.insert(board.entry.path, board.serial);
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        if (present.value(it.key()) != it->serial)
            it = m_nodes.erase(it);
        else
            ++it;
    }
    for (auto it = m_sharedSaid.begin(); it != m_sharedSaid.end();) {
        if (!shared.contains(*it))
            it = m_sharedSaid.erase(it);
        else
            ++it;
    }

    bool waiting = false;
    for (const BoardRuns::Board &board : boards) {
        // A board refused just now may have been the last one --count allowed.
        if (m_stopping)
            return;
        const QString &node = board.entry.path;
        const QString &serial = board.serial;
        auto it = m_nodes.find(node);
        if (it != m_nodes.end() && it->state != State::Waiting)
            continue;
        if (shared.contains(serial)) {
            if (!m_sharedSaid.contains(serial)) {
                m_sharedSaid.insert(serial);
                m_writer.message(EventWriter::Level::Error, RunPlan::updateTitle(),
                                 BoardRuns::sharedSerialText(serial));
            }
            m_nodes.remove(node);
            continue;
        }
        // Plugged in again while its run still goes on: that run decides.
        if (m_boards->isRunning(serial))
            continue;
        if (board.entry.serial.isEmpty()) {
            refuseBoard(serial, node,
                        tr("The board at %1 has no serial number: a station run tells boards "
                           "apart by it; flash this one on its own")
                            .arg(node));
            continue;
        }
        if (m_flashed.contains(serial)) {
            m_nodes.insert(node, Node { serial, State::Skipped, QElapsedTimer() });
            skipFlashed(serial);
            continue;
        }
        int why = 0;
        if (usable(node, &why)) {
            launch(serial, node);
            continue;
        }
        if (it == m_nodes.end()) {
            Node waitingNode { serial, State::Waiting, QElapsedTimer() };
            waitingNode.since.start();
            it = m_nodes.insert(node, waitingNode);
        }
        if (it->since.elapsed() < NodeWait) {
            waiting = true;
            continue;
        }
        const QString text = why == EACCES || why == EPERM
            ? PanelTexts::searchEnd(FlashJob::SearchEnd::PermissionDenied, node, false)
            : tr("The board's node %1 did not appear within %2 s of its device event")
                  .arg(node)
                  .arg(NodeWait / 1000);
        refuseBoard(serial, node, text);
    }
    if (waiting)
        m_retryTimer.start();
}

void WatchRun::launch(const QString &serial, const QString &node)
{
    m_nodes.insert(node, Node { serial, State::Running, QElapsedTimer() });
    m_runningAt.insert(serial, node);
    const int timeout = m_params.timeout;
    const std::shared_ptr<const PackageCopy> package = m_package;
    m_boards->launch(serial, [timeout, package](HeadlessRun &run) {
        run.setPackageCopy(package);
        // Its event says it is there: no reason to wait before the search.
        run.setSearchAtOnce(true);
        HeadlessRun *r = &run;
        RunPlan::startTimeout(r, timeout, [r](const QString &text) { r->stop(text); });
    });
}

void WatchRun::boardEnded(const QString &serial, int status)
{
    const QString node = m_runningAt.take(serial);
    auto it = m_nodes.find(node);
    if (it != m_nodes.end() && it->serial == serial && it->state == State::Running)
        it->state = State::Ended;
    if (status == dfu::Succeeded)
        m_flashed.insert(serial);
    m_tally.add(status);
    if (m_params.count > 0 && m_tally.boards() >= m_params.count)
        stop(QString());
    endWhenIdle();
    // A board plugged in again while its run was still ending waits for
    // this look.
    scheduleScan();
}

void WatchRun::refuseBoard(const QString &serial, const QString &node, const QString &text)
{
    m_nodes.insert(node, Node { serial, State::Refused, QElapsedTimer() });
    EventWriter writer = m_writer.tagged(serial);
    writer.message(EventWriter::Level::Error, RunPlan::updateTitle(), text);
    writer.result(dfu::NotStarted,
                  HeadlessRun::packageLine(QString(), dfu::NotStarted, m_package->sha256()),
                  { { QStringLiteral("sha256"), m_package->sha256() } });
    m_tally.add(dfu::NotStarted);
    if (m_params.count > 0 && m_tally.boards() >= m_params.count)
        stop(QString());
    endWhenIdle();
}

void WatchRun::skipFlashed(const QString &serial)
{
    const QString text = tr("%1: already flashed in this run; unplug it").arg(serial);
    if (m_writer.format() == EventWriter::Format::Json)
        m_writer.tagged(serial).message(EventWriter::Level::Info, RunPlan::updateTitle(), text);
    else
        m_writer.line(text);
}

void WatchRun::stop(const QString &text)
{
    if (m_ended)
        return;
    m_stopping = true;
    m_scanTimer.stop();
    m_retryTimer.stop();
    // A signal aborts the running flashes; --count lets them finish.
    if (!text.isEmpty() && m_boards)
        m_boards->stopAll(text);
    endWhenIdle();
}

void WatchRun::endWhenIdle()
{
    if (m_stopping && m_boards && m_boards->running() == 0)
        end();
}

void WatchRun::fail(const QString &title, const QString &text, int status)
{
    if (m_ended)
        return;
    m_ended = true;
    m_status = status;
    BoardRuns::writeRefusal(m_writer, title, text, status);
    emit finished(status);
}

void WatchRun::end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_scanTimer.stop();
    m_retryTimer.stop();
    delete m_monitor;
    m_monitor = nullptr;
    // Boards left alone for a shared serial number were never flashed.
    for (int i = 0; i < m_sharedSaid.size(); ++i)
        m_tally.add(dfu::NotStarted);
    m_status = m_tally.worst;
    const QJsonObject extra { { QStringLiteral("devices"), m_tally.boards() },
                              { QStringLiteral("succeeded"), m_tally.succeeded },
                              { QStringLiteral("failed"), m_tally.failed } };
    m_writer.result(m_status, summary(m_tally), extra);
    emit finished(m_status);
}
