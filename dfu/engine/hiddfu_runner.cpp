// The operation runner: one worker thread per job, one operation at a time.
#include "dfu/engine/hiddfu_runner.h"

#include <QFile>
#include <QMetaObject>

#include "dfu/engine/dfuprotocol.h"
#include "dfu/engine/hiddfu_uart_worker.h"
#include "dfu/engine/hiddfu_usb_worker.h"
#include "hid/hidproxy.h"
#include "serial/uartcommunicator.h"

hiddfu_runner::hiddfu_runner(Mode mode, QObject *parent)
    : QObject(parent)
    , m_mode(mode)
{
    // Reports cross from the worker thread in queued signals.
    qRegisterMetaType<WorkerReport>();

    if (mode == Uart)
        worker = new hiddfu_uart_worker;
    else
        worker = new hiddfu_usb_worker;
    worker->moveToThread(&workerThread);

    connect(worker, &hiddfu_worker::finished, this, &hiddfu_runner::done, Qt::QueuedConnection);
    // Direct: runs on the worker's thread while it finishes, so that a
    // stopping runner's thread quits without a trip through this thread.
    connect(
        worker, &hiddfu_worker::finished, this, [this] { workerStopped(); }, Qt::DirectConnection);
    connect(worker, &hiddfu_worker::reported, this, &hiddfu_runner::reported, Qt::QueuedConnection);
    connect(worker, &hiddfu_worker::progress, this, &hiddfu_runner::progress, Qt::QueuedConnection);
    connect(&workerThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(&workerThread, &QThread::finished, this, &hiddfu_runner::threadFinished);
    workerThread.start(QThread::InheritPriority);
}

hiddfu_runner::~hiddfu_runner()
{
    // An idle thread leaves its event loop at once when asked; terminating it
    // is only the last resort for a run that does not come back.
    if (workerThread.isRunning()) {
        workerThread.quit();
        if (!workerThread.wait(dfu::timing::AbortQuitWait)) {
            workerThread.terminate();
            workerThread.wait();
        }
    }
}

void hiddfu_runner::setFastMode(bool fast)
{
    m_fast = fast;
}

void hiddfu_runner::start(Operation op, HIDProxy *proxy, QFile *file)
{
    if (accepts(op, Usb))
        launch(op, proxy, file);
}

void hiddfu_runner::start(Operation op, UARTCommunicator *channel, QFile *file)
{
    if (!accepts(op, Uart))
        return;
    if (channel)
        channel->moveToThread(&workerThread);
    launch(op, channel, file);
}

bool hiddfu_runner::accepts(Operation op, Mode transport)
{
    if (busy) {
        emit reported({ WorkerError::CommFailed, tr("Busy") });
        return false;
    }
    // After an abort the thread stops and the worker goes.
    bool stopping = false;
    {
        const std::lock_guard<std::mutex> lock(m_stopLock);
        stopping = m_stopAsked;
    }
    if ((op != Flash && op != StorageErase) || transport != m_mode || stopping
        || workerThread.isFinished()) {
        emit reported({ WorkerError::CommFailed, QStringLiteral("Unsupported operation") });
        return false;
    }
    return true;
}

void hiddfu_runner::launch(Operation op, QObject *transport, QFile *file)
{
    // The worker is idle (not busy): its flag is read by the queued call.
    worker->setFastMode(m_fast);
    {
        const std::lock_guard<std::mutex> lock(m_stopLock);
        m_workerRunning = true;
    }
    hiddfu_worker *w = worker;
    if (op == Flash)
        QMetaObject::invokeMethod(
            w, [w, transport, file] { w->flash(transport, file); }, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(
            w, [w, transport] { w->eeprom_erase(transport); }, Qt::QueuedConnection);
    busy = true;
}

void hiddfu_runner::requestAbort()
{
    const std::lock_guard<std::mutex> lock(m_stopLock);
    if (m_stopAsked)
        return;
    m_stopAsked = true;
    m_abortDeadline = QDeadlineTimer(dfu::timing::AbortWait);
    // Not the queued abort(): a worker that writes blocks without sleeping
    // would only run that call at its next wait, and the thread would keep
    // sending meanwhile. The worker lives until its thread has ended, which
    // no one asked for before this.
    worker->requestStop();
    // Told to quit while an operation runs, the thread would cut the
    // routine's sleeps short: it quits once the worker has finished.
    if (!m_workerRunning)
        workerThread.quit();
}

void hiddfu_runner::abort()
{
    requestAbort();
    if (workerThread.wait(m_abortDeadline))
        return;
    // The worker did not stop in time: its sleeps end now, and each ends the
    // routine with the stop request.
    workerThread.quit();
    workerThread.wait(dfu::timing::AbortQuitWait);
}

void hiddfu_runner::workerStopped()
{
    const std::lock_guard<std::mutex> lock(m_stopLock);
    m_workerRunning = false;
    if (m_stopAsked)
        workerThread.quit();
}

void hiddfu_runner::done(bool status)
{
    Q_UNUSED(status);
    busy = false;
    emit idle();
}

void hiddfu_runner::threadFinished() { }
