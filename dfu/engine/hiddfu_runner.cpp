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
    // After abort() the thread has stopped and the worker is gone.
    if ((op != Flash && op != StorageErase) || transport != m_mode || workerThread.isFinished()) {
        emit reported({ WorkerError::CommFailed, QStringLiteral("Unsupported operation") });
        return false;
    }
    return true;
}

void hiddfu_runner::launch(Operation op, QObject *transport, QFile *file)
{
    // The worker is idle (not busy): its flag is read by the queued call.
    worker->setFastMode(m_fast);
    hiddfu_worker *w = worker;
    if (op == Flash)
        QMetaObject::invokeMethod(
            w, [w, transport, file] { w->flash(transport, file); }, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(
            w, [w, transport] { w->eeprom_erase(transport); }, Qt::QueuedConnection);
    busy = true;
}

void hiddfu_runner::abort()
{
    if (busy) {
        QMetaObject::invokeMethod(worker, &hiddfu_worker::abort, Qt::QueuedConnection);
        workerThread.wait(dfu::timing::AbortWait);
    }
    if (workerThread.isRunning()) {
        workerThread.quit();
        workerThread.wait(dfu::timing::AbortQuitWait);
    }
}

void hiddfu_runner::done(bool status)
{
    Q_UNUSED(status);
    busy = false;
    emit idle();
}

void hiddfu_runner::threadFinished() { }
