// The operation runner: one worker thread per panel, one operation at a time.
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
    // The package file travels to the worker in a queued call by name.
    qRegisterMetaType<QFile *>("QFile*");

    if (mode == Uart)
        worker = new hiddfu_uart_worker;
    else
        worker = new hiddfu_usb_worker;
    worker->moveToThread(&workerThread);

    connect(worker, &hiddfu_worker::finished, this, &hiddfu_runner::done, Qt::QueuedConnection);
    connect(worker, &hiddfu_worker::error, this, &hiddfu_runner::error, Qt::QueuedConnection);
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

void hiddfu_runner::start(const QString &op, void *handle, QFile *file, const QVariantList &params)
{
    Q_UNUSED(params);
    if (busy) {
        emit error(int(WorkerError::CommFailed), tr("Busy"));
        return;
    }
    const bool isFlash = op == QLatin1String("flash");
    const bool isErase = op == QLatin1String("eerase");
    // After abort() the thread has stopped and the worker is gone.
    if ((!isFlash && !isErase) || workerThread.isFinished()) {
        emit error(int(WorkerError::CommFailed), QStringLiteral("Unsupported operation"));
        return;
    }
    // The untyped handle ends here: the worker gets the transport as the
    // object it is, and refuses anything else.
    QObject *transport = nullptr;
    if (m_mode == Uart) {
        auto *channel = static_cast<UARTCommunicator *>(handle);
        if (channel)
            channel->moveToThread(&workerThread);
        transport = channel;
    } else {
        transport = static_cast<HIDProxy *>(handle);
    }
    // The worker is idle (not busy): its flag is read by the queued call.
    worker->setFastMode(m_fast);
    if (isFlash)
        QMetaObject::invokeMethod(worker, "flash", Qt::QueuedConnection,
                                  Q_ARG(QObject *, transport), Q_ARG(QFile *, file));
    else
        QMetaObject::invokeMethod(worker, "eeprom_erase", Qt::QueuedConnection,
                                  Q_ARG(QObject *, transport));
    busy = true;
}

void hiddfu_runner::abort()
{
    if (busy) {
        QMetaObject::invokeMethod(worker, "abort", Qt::QueuedConnection);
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
