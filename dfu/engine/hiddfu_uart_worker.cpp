// UART flashing and EEPROM erase, on the worker thread that owns the channel
// for the run.
#include "dfu/engine/hiddfu_uart_worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include "hid/hidproxy.h"
#include "serial/uartcommunicator.h"

using dfu::timing::EraseFirstPause;
using dfu::timing::ErasePoll;
using dfu::timing::WritePoll;

hiddfu_uart_worker::hiddfu_uart_worker(QObject *parent)
    : hiddfu_worker(parent)
{ }

void hiddfu_uart_worker::sendHome(UARTCommunicator *ch)
{
    if (ch && ch->thread() == QThread::currentThread())
        ch->moveToThread(QCoreApplication::instance()->thread());
}

void hiddfu_uart_worker::failRun(UARTCommunicator *ch, WorkerError code, const QVariant &param)
{
    sendHome(ch);
    report(code, param);
    emit finished(false);
}

void hiddfu_uart_worker::abortRun(UARTCommunicator *ch)
{
    sendHome(ch);
    emit finished(false);
}

void hiddfu_uart_worker::succeed(UARTCommunicator *ch)
{
    emit finished(true);
    sendHome(ch);
    report(WorkerError::Done);
}

bool hiddfu_uart_worker::eraseWait(UARTCommunicator *ch)
{
    DFUStatus st;
    for (;;) {
        HIDProxy::qSleep(ErasePoll);
        emit progress(-1);
        if (abortRequested || !getUStatus(ch, st)) {
            failRun(ch, WorkerError::CommFailed, dfu::step::GetStatus);
            return false;
        }
        if (st.errorCode != 0) {
            failRun(ch, WorkerError::EraseFailed);
            return false;
        }
        if (!(st.stateFlags & dfu::StateErasing))
            return true;
    }
}

bool hiddfu_uart_worker::writeWait(UARTCommunicator *ch, uint64_t written, uint32_t length)
{
    DFUStatus st;
    for (;;) {
        HIDProxy::qSleep(WritePoll);
        if (abortRequested || !getUStatus(ch, st)) {
            failRun(ch, WorkerError::CommFailed, dfu::step::GetStatus);
            return false;
        }
        if (st.errorCode != 0) {
            failRun(ch, WorkerError::WriteFailed, writeFailureText(written, length, st.errorCode));
            return false;
        }
        if (!(st.stateFlags & dfu::StateWriting))
            return true;
    }
}

bool hiddfu_uart_worker::setAddress(UARTCommunicator *ch, uint32_t offset)
{
    if (!ch->sendto(ch->target(), dfu::uart_command(DfuCommand::SetAddress, offset))) {
        failRun(ch, WorkerError::CommFailed, dfu::step::SetAddress);
        return false;
    }
    DFUStatus st;
    if (!getUStatus(ch, st) || st.writeOffset != offset) {
        failRun(ch, WorkerError::CommFailed, dfu::step::CheckAddress);
        return false;
    }
    return true;
}

void hiddfu_uart_worker::flash(void *vhandle, QFile *iofile)
{
    abortRequested = false;
    auto *ch = static_cast<UARTCommunicator *>(vhandle);
    qint64 start = 0;
    uint32_t length = 0;
    QString why;
    if (!imageBounds(iofile, start, length, why)) {
        failRun(ch, WorkerError::FileReadFailed, why);
        return;
    }
    if (!ch || !ch->sendto(ch->target(), dfu::uart_command(DfuCommand::Erase))) {
        failRun(ch, WorkerError::CommFailed, dfu::step::Erase);
        return;
    }
    report(WorkerError::Log, QStringLiteral("Erasing..."));
    HIDProxy::qSleep(EraseFirstPause);
    if (!eraseWait(ch))
        return;

    report(WorkerError::Log, QStringLiteral("flashing"));
    emit progress(0);
    char block[dfu::UartBlockSize];
    QByteArray payload;
    payload.reserve(1 + dfu::UartBlockSize);
    uint64_t written = 0;

    if (length > uint32_t(dfu::UartBlockSize)) {
        if (!setAddress(ch, dfu::UartBlockSize))
            return;
        if (!iofile->seek(start + dfu::UartBlockSize)) {
            failRun(ch, WorkerError::FileReadFailed, iofile->errorString());
            return;
        }
        while (!iofile->atEnd()) {
            if (abortRequested) {
                abortRun(ch);
                return;
            }
            const qint64 n = iofile->read(block, dfu::UartBlockSize);
            if (n < 0) {
                failRun(ch, WorkerError::FileReadFailed, iofile->errorString());
                return;
            }
            if (n == 0)
                break;
            dfu::uart_fill_data(payload, block, int(n));
            if (!ch->sendto(ch->target(), payload)) {
                failRun(ch, WorkerError::CommFailed, dfu::step::BulkTransfer);
                return;
            }
            if (!writeWait(ch, written, length))
                return;
            written += uint64_t(n);
            emit progress(dfu::percent(written, length));
        }
    }

    // The first block goes last, so that an interrupted run leaves nothing
    // the bootloader would start.
    if (!setAddress(ch, 0))
        return;
    qint64 n = -1;
    if (iofile->seek(start))
        n = iofile->read(block, dfu::UartBlockSize);
    if (n < 0) {
        failRun(ch, WorkerError::FileReadFailed, iofile->errorString());
        return;
    }
    dfu::uart_fill_data(payload, block, int(n));
    if (!ch->sendto(ch->target(), payload)) {
        failRun(ch, WorkerError::CommFailed, dfu::step::BulkTransfer);
        return;
    }
    if (!writeWait(ch, written, length))
        return;
    emit progress(100);
    succeed(ch);
}

void hiddfu_uart_worker::eeprom_erase(void *handle)
{
    // A request left over from an earlier run must not end this one.
    abortRequested = false;
    auto *ch = static_cast<UARTCommunicator *>(handle);
    if (!ch || !ch->sendto(ch->target(), dfu::uart_command(DfuCommand::EraseStorage))) {
        failRun(ch, WorkerError::CommFailed, dfu::step::EepromErase);
        return;
    }
    report(WorkerError::Log, QStringLiteral("Erasing eeprom..."));
    HIDProxy::qSleep(EraseFirstPause);
    if (!eraseWait(ch))
        return;
    succeed(ch);
}
