// USB flashing: the bulk path first, the HID report path when the device has
// no bulk interface or its first bulk transfer fails; and the SPI flash erase.
#include "dfu/engine/hiddfu_usb_worker.h"

#include <QFile>

#include "hid/hidproxy.h"

using dfu::timing::ErasePoll;
using dfu::timing::WritePoll;

hiddfu_usb_worker::hiddfu_usb_worker(QObject *parent)
    : hiddfu_worker(parent)
{ }

bool hiddfu_usb_worker::sendCommand(HIDProxy *proxy, DfuCommand cmd, uint32_t param)
{
    const QByteArray body = dfu::hid_command(cmd, param);
    return proxy->sendPacket(body.constData(), unsigned(body.size()), dfu::KindCommand);
}

bool hiddfu_usb_worker::hidEraseWait(HIDProxy *proxy, WorkerError onDeviceError, bool errorText)
{
    DFUStatus st;
    for (;;) {
        if (abortRequested) {
            emit finished(false);
            return false;
        }
        HIDProxy::qSleep(ErasePoll);
        emit progress(-1);
        if (!getStatus(proxy, st)) {
            fail(WorkerError::CommFailed, dfu::step::GetStatus);
            return false;
        }
        if (st.errorCode != 0) {
            if (errorText)
                fail(onDeviceError,
                     QStringLiteral("internal error %1").arg(dfu_error_string(st.errorCode)));
            else
                fail(onDeviceError);
            return false;
        }
        if (!(st.stateFlags & dfu::StateErasing))
            return true;
    }
}

bool hiddfu_usb_worker::hidWriteWait(HIDProxy *proxy, uint64_t written, uint32_t length)
{
    DFUStatus st;
    for (;;) {
        if (abortRequested) {
            emit finished(false);
            return false;
        }
        HIDProxy::qSleep(WritePoll);
        if (!getStatus(proxy, st)) {
            fail(WorkerError::CommFailed, dfu::step::GetStatus);
            return false;
        }
        if (st.errorCode != 0) {
            fail(WorkerError::WriteFailed, writeFailureText(written, length, st.errorCode));
            return false;
        }
        if (!(st.stateFlags & dfu::StateWriting))
            return true;
    }
}

bool hiddfu_usb_worker::bulkEraseWait(HIDProxy *proxy)
{
    DFUStatus st;
    for (;;) {
        HIDProxy::qSleep(ErasePoll);
        emit progress(-1);
        if (abortRequested || !getStatus(proxy, st)) {
            fail(WorkerError::CommFailed, dfu::step::GetStatus);
            return false;
        }
        if (st.errorCode != 0) {
            fail(WorkerError::EraseFailed);
            return false;
        }
        if (!(st.stateFlags & dfu::StateErasing))
            return true;
    }
}

bool hiddfu_usb_worker::bulkWriteWait(HIDProxy *proxy, uint64_t sent, uint32_t length)
{
    DFUStatus st;
    for (;;) {
        HIDProxy::qSleep(WritePoll);
        if (abortRequested || !getStatus(proxy, st)) {
            fail(WorkerError::CommFailed, dfu::step::GetStatus);
            return false;
        }
        if (st.errorCode != 0) {
            fail(WorkerError::WriteFailed, writeFailureText(sent, length, st.errorCode));
            return false;
        }
        if (!(st.stateFlags & dfu::StateWriting))
            return true;
    }
}

void hiddfu_usb_worker::flash(void *vhandle, QFile *iofile)
{
    abortRequested = false;
    auto *proxy = static_cast<HIDProxy *>(vhandle);
    qint64 start = 0;
    uint32_t length = 0;
    QString why;
    if (!imageBounds(iofile, start, length, why)) {
        fail(WorkerError::FileReadFailed, why);
        return;
    }
    if (!proxy) {
        fail(WorkerError::CommFailed, dfu::step::Erase);
        return;
    }
    if (flash_bulk(proxy, iofile, uint32_t(start), length))
        return;

    if (!sendCommand(proxy, DfuCommand::Erase, length)) {
        fail(WorkerError::CommFailed, dfu::step::Erase);
        return;
    }
    report(WorkerError::Log, QStringLiteral("Erasing..."));
    if (!hidEraseWait(proxy, WorkerError::EraseFailed, false))
        return;

    report(WorkerError::Log, QStringLiteral("flashing"));
    emit progress(0);
    // One body for every block: a short block leaves the tail of the
    // previous one in place, as the bootloader expects full reports.
    QByteArray body = dfu::hid_data_body();
    char block[dfu::HidBlockSize];
    uint64_t written = 0;

    if (length > uint32_t(dfu::HidBlockSize)) {
        DFUStatus st;
        if (!sendCommand(proxy, DfuCommand::SetAddress, dfu::HidBlockSize)) {
            fail(WorkerError::CommFailed, dfu::step::SetAddress);
            return;
        }
        if (!getStatus(proxy, st)) {
            fail(WorkerError::CommFailed, dfu::step::GetStatus);
            return;
        }
        if (!iofile->seek(start + dfu::HidBlockSize)) {
            fail(WorkerError::FileReadFailed, iofile->errorString());
            return;
        }
        while (!iofile->atEnd()) {
            if (abortRequested) {
                emit finished(false);
                return;
            }
            const qint64 n = iofile->read(block, dfu::HidBlockSize);
            if (n < 0) {
                fail(WorkerError::FileReadFailed, iofile->errorString());
                return;
            }
            if (n > 0) {
                dfu::hid_fill_data(body, block, int(n));
                if (!proxy->sendPacket(body, dfu::KindData)) {
                    fail(WorkerError::CommFailed, dfu::step::DataTransfer);
                    return;
                }
                if (!hidWriteWait(proxy, written, length))
                    return;
            }
            written += uint64_t(n);
            emit progress(dfu::percent(written, length));
        }
    }

    // The first block goes last: until it is in place the device has no
    // valid firmware to start, so an interrupted run never boots half an image.
    DFUStatus st;
    if (!sendCommand(proxy, DfuCommand::SetAddress, 0)) {
        fail(WorkerError::CommFailed, dfu::step::SetAddress);
        return;
    }
    if (!getStatus(proxy, st)) {
        fail(WorkerError::CommFailed, dfu::step::GetStatus);
        return;
    }
    qint64 n = -1;
    if (iofile->seek(start))
        n = iofile->read(block, dfu::HidBlockSize);
    if (n < 0) {
        fail(WorkerError::FileReadFailed, iofile->errorString());
        return;
    }
    dfu::hid_fill_data(body, block, int(n));
    if (!proxy->sendPacket(body, dfu::KindData)) {
        fail(WorkerError::CommFailed, dfu::step::DataTransfer);
        return;
    }
    if (!hidWriteWait(proxy, written, length))
        return;
    emit progress(100);
    report(WorkerError::Done);
    emit finished(true);
}

bool hiddfu_usb_worker::flash_bulk(HIDProxy *proxy, QFile *file, uint32_t start, uint32_t length)
{
    if (proxy->interfaceCount() != dfu::BulkInterfaceCount
        || proxy->interfaceClass(dfu::BulkInterface).cls != dfu::BulkInterfaceClass)
        return false;

    if (!sendCommand(proxy, DfuCommand::Erase, length)) {
        fail(WorkerError::CommFailed, dfu::step::Erase);
        return true;
    }
    report(WorkerError::Log, QStringLiteral("Erasing..."));
    if (!bulkEraseWait(proxy))
        return true;

    report(WorkerError::Log, QStringLiteral("flashing"));
    emit progress(0);
    uint64_t sent = 0;
    bool first = true;
    QByteArray block;
    block.reserve(dfu::BulkBlockSize);

    // A failed transfer before the device took any bulk block means the
    // interface is not usable: hand the run back to the report path.
    auto transferFailed = [&]() {
        if (first) {
            report(WorkerError::Log,
                   tr("Bulk interface not supported - fallback to the slower one"));
            return false;
        }
        fail(WorkerError::CommFailed, dfu::step::BulkTransfer);
        return true;
    };

    if (length > uint32_t(dfu::BulkBlockSize)) {
        DFUStatus st;
        if (!sendCommand(proxy, DfuCommand::SetAddress, dfu::BulkBlockSize)) {
            fail(WorkerError::CommFailed, dfu::step::SetAddress);
            return true;
        }
        if (!getStatus(proxy, st)) {
            fail(WorkerError::CommFailed, dfu::step::GetStatus);
            return true;
        }
        if (!file->seek(qint64(start) + dfu::BulkBlockSize)) {
            fail(WorkerError::FileReadFailed, file->errorString());
            return true;
        }
        while (!file->atEnd()) {
            if (abortRequested) {
                emit finished(false);
                return true;
            }
            block.resize(dfu::BulkBlockSize);
            const qint64 n = file->read(block.data(), dfu::BulkBlockSize);
            if (n < 0) {
                fail(WorkerError::FileReadFailed, file->errorString());
                return true;
            }
            if (n == 0)
                break;
            block.resize(int(n));
            if (!proxy->rawSend(dfu::BulkInterface, block, dfu::timing::BulkTransferTimeout))
                return transferFailed();
            if (!bulkWriteWait(proxy, sent, length))
                return true;
            sent += uint64_t(n);
            emit progress(dfu::percent(sent, length));
            first = false;
        }
    }

    if (!bulkWriteWait(proxy, sent, length))
        return true;
    // The held-back first block; no status query between SetAddress and it.
    if (!sendCommand(proxy, DfuCommand::SetAddress, 0)) {
        fail(WorkerError::CommFailed, dfu::step::SetAddress);
        return true;
    }
    block.resize(dfu::BulkBlockSize);
    qint64 n = -1;
    if (file->seek(start))
        n = file->read(block.data(), dfu::BulkBlockSize);
    if (n < 0) {
        fail(WorkerError::FileReadFailed, file->errorString());
        return true;
    }
    block.resize(int(n));
    if (!proxy->rawSend(dfu::BulkInterface, block, dfu::timing::BulkTransferTimeout))
        return transferFailed();
    if (!bulkWriteWait(proxy, sent, length))
        return true;
    emit progress(100);
    report(WorkerError::Done);
    emit finished(true);
    return true;
}

void hiddfu_usb_worker::eeprom_erase(void *handle)
{
    // A request left over from an earlier run must not end this one.
    abortRequested = false;
    auto *proxy = static_cast<HIDProxy *>(handle);
    if (!proxy || !sendCommand(proxy, DfuCommand::EraseStorage, 0)) {
        fail(WorkerError::CommFailed, dfu::step::EraseStorage);
        return;
    }
    report(WorkerError::Log, QStringLiteral("Erasing..."));
    if (!hidEraseWait(proxy, WorkerError::EraseFailed, true))
        return;
    report(WorkerError::Done, QStringLiteral("SPI flash erased"));
    emit finished(true);
}
