// UART flashing and EEPROM erase, on the worker thread that owns the channel
// for the run: the one flashing routine over the UART link.
#include "dfu/engine/hiddfu_uart_worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include "dfu/engine/uartlink.h"
#include "serial/uartcommunicator.h"

hiddfu_uart_worker::hiddfu_uart_worker(QObject *parent)
    : hiddfu_worker(parent)
{ }

void hiddfu_uart_worker::sendHome(UARTCommunicator *ch)
{
    if (ch && ch->thread() == QThread::currentThread())
        ch->moveToThread(QCoreApplication::instance()->thread());
}

void hiddfu_uart_worker::end(UARTCommunicator *ch, const RunEnd &e)
{
    switch (e.kind) {
    case RunEnd::Succeeded:
        emit finished(true);
        sendHome(ch);
        report(WorkerError::Done, e.param);
        break;
    case RunEnd::Failed:
        sendHome(ch);
        fail(e.code, e.param);
        break;
    case RunEnd::Aborted:
    case RunEnd::Declined:
        sendHome(ch);
        emit finished(false);
        break;
    }
}

void hiddfu_uart_worker::flash(QObject *vhandle, QFile *iofile)
{
    abortRequested = false;
    auto *ch = qobject_cast<UARTCommunicator *>(vhandle);
    qint64 start = 0;
    uint32_t length = 0;
    QString why;
    if (!imageBounds(iofile, start, length, why)) {
        end(ch, RunEnd::failure(WorkerError::FileReadFailed, why));
        return;
    }
    if (!ch) {
        end(ch, RunEnd::failure(WorkerError::CommFailed, dfu::step::Erase));
        return;
    }
    UartLink link(ch);
    end(ch, FlashRun(link, profile(FlashProfile::uart()), runHooks()).flash(iofile, start, length));
}

void hiddfu_uart_worker::eeprom_erase(QObject *handle)
{
    // A request left over from an earlier run must not end this one.
    abortRequested = false;
    auto *ch = qobject_cast<UARTCommunicator *>(handle);
    if (!ch) {
        end(ch, RunEnd::failure(WorkerError::CommFailed, dfu::step::EepromErase));
        return;
    }
    UartLink link(ch);
    end(ch, FlashRun(link, profile(FlashProfile::uart()), runHooks()).eraseStorage());
}
