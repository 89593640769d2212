// --all. See allrun.h.
#include "app/allrun.h"

#include <QCoreApplication>
#include <QTimer>

#include "dfu/engine/dfuprotocol.h"
#include "dfu/engine/outcome.h"
#include "dfu/engine/paneltexts.h"
#include "runplan/runplan.h"

AllRun::AllRun(const HidDFUParams &params, EventWriter &writer, QObject *parent)
    : QObject(parent)
    , m_params(params)
    , m_writer(writer)
{ }

AllRun::~AllRun() = default;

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
    m_boards = new BoardRuns(m_params, m_writer, this);
    m_boards->setJournal(m_journal);
    QString refusal;
    int status = dfu::NotStarted;
    if (!m_boards->check(QStringLiteral("--all"), &refusal, &status)) {
        fail(RunPlan::deviceTitle(), refusal, status);
        return;
    }
    connect(m_boards, &BoardRuns::boardEnded, this, &AllRun::deviceEnded);
    m_runTimer = RunPlan::watchEnds(this, m_params.timeout,
                                    [this](const QString &text) { stopAll(text); });
    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(dfu::timing::SearchInterval);
    connect(m_searchTimer, &QTimer::timeout, this, &AllRun::searchAttempt);
    // The boards are normally attached already: the first look is at once.
    searchAttempt();
}

void AllRun::searchAttempt()
{
    if (m_ended)
        return;
    const QList<BoardRuns::Board> boards = m_boards->attached();
    if (!boards.isEmpty()) {
        launch(boards);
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

void AllRun::launch(const QList<BoardRuns::Board> &boards)
{
    m_ambiguous = BoardRuns::sharedSerials(boards);
    for (const QString &serial : qAsConst(m_ambiguous))
        m_writer.message(EventWriter::Level::Error, RunPlan::updateTitle(),
                         BoardRuns::sharedSerialText(serial));
    for (const BoardRuns::Board &board : boards) {
        if (!m_ambiguous.contains(board.serial))
            m_devices << Device { board.serial, -1 };
    }
    if (m_devices.isEmpty()) {
        end();
        return;
    }
    // All are listed before the first starts: a run may end at once.
    for (const Device &d : qAsConst(m_devices))
        m_boards->launch(d.serial);
}

void AllRun::deviceEnded(const QString &serial, int status)
{
    bool allEnded = true;
    for (Device &d : m_devices) {
        if (d.serial == serial)
            d.status = status;
        allEnded = allEnded && d.status >= 0;
    }
    if (allEnded)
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
    m_boards->stopAll(text);
}

void AllRun::fail(const QString &title, const QString &text, int status)
{
    if (m_ended)
        return;
    m_ended = true;
    m_status = status;
    BoardRuns::writeRefusal(m_writer, title, text, status);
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
