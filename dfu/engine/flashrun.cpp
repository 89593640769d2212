// The flashing routine shared by every path (see flashrun.h).
#include "dfu/engine/flashrun.h"

#include <QFile>
#include <algorithm>

#include "dfu/engine/dfulink.h"

namespace {

QString writeFailureText(uint64_t written, uint32_t length, uint8_t errorCode)
{
    return QStringLiteral("flashing at %1. internal error %2")
        .arg(dfu::percent(written, length))
        .arg(dfu_error_string(errorCode));
}

} // namespace

flash_profile flash_profile::hidReports()
{
    flash_profile p;
    p.dataStep = dfu::step::DataTransfer;
    p.storageStep = dfu::step::EraseStorage;
    p.storageLog = QStringLiteral("Erasing...");
    p.storageDone = QStringLiteral("SPI flash erased");
    p.storageErrorText = true;
    return p;
}

flash_profile flash_profile::usbBulk()
{
    flash_profile p = hidReports();
    p.abortInWaitFails = true;
    p.statusAfterFirstAddress = false;
    p.idleWaitBeforeFirst = true;
    p.declineOnFirstBlockFailure = true;
    p.dataStep = dfu::step::BulkTransfer;
    return p;
}

flash_profile flash_profile::uart()
{
    flash_profile p;
    p.erasePause = dfu::timing::EraseFirstPause;
    p.abortInWaitFails = true;
    p.checkOffset = true;
    p.dataStep = dfu::step::BulkTransfer;
    p.storageStep = dfu::step::EepromErase;
    p.storageLog = QStringLiteral("Erasing eeprom...");
    return p;
}

run_end run_end::success(const QVariant &param)
{
    return { Succeeded, WorkerError::Done, param };
}

run_end run_end::failure(WorkerError code, const QVariant &param)
{
    return { Failed, code, param };
}

run_end flash_run::commFailure(const QString &step) const
{
    // A failed exchange with a device that is gone is not a protocol error.
    if (m_link.lost())
        return run_end::failure(WorkerError::Disconnected, step);
    return run_end::failure(WorkerError::CommFailed, step);
}

run_end run_end::aborted()
{
    return { Aborted, WorkerError::Done, QVariant() };
}

run_end run_end::declined()
{
    return { Declined, WorkerError::Done, QVariant() };
}

flash_run::flash_run(dfu_link &link, const flash_profile &profile, hooks h)
    : m_link(link)
    , m_profile(profile)
    , m_hooks(std::move(h))
{
    m_clock.start();
}

qint64 flash_run::now() const
{
    return m_hooks.now ? m_hooks.now() : m_clock.elapsed();
}

void flash_run::progress(int value) const
{
    if (m_hooks.progress)
        m_hooks.progress(value);
}

void flash_run::log(const QString &line) const
{
    if (m_hooks.log)
        m_hooks.log(line);
}

bool flash_run::abortRequested() const
{
    return m_hooks.abortRequested && m_hooks.abortRequested();
}

void flash_run::sleep(int ms) const
{
    if (m_hooks.sleep)
        m_hooks.sleep(ms);
}

bool flash_run::waitIdle(Bit bit, run_end &end, const QString &step,
                         const std::function<qint64(const DFUStatus &)> &bound,
                         const std::function<run_end(uint8_t)> &onDeviceError)
{
    const bool erasing = bit == Bit::Erasing;
    const uint8_t mask = erasing ? dfu::StateErasing : dfu::StateWriting;
    const int poll = erasing ? m_profile.erasePoll : m_profile.writePoll;
    const qint64 started = now();
    qint64 limit = -1;
    DFUStatus st;
    for (;;) {
        if (!m_profile.abortInWaitFails && abortRequested()) {
            end = run_end::aborted();
            return false;
        }
        sleep(poll);
        if (erasing)
            progress(-1);
        if (m_profile.abortInWaitFails && abortRequested()) {
            end = run_end::failure(WorkerError::CommFailed, dfu::step::GetStatus);
            return false;
        }
        if (!m_link.readStatus(st)) {
            end = commFailure(dfu::step::GetStatus);
            return false;
        }
        if (st.errorCode != 0) {
            end = onDeviceError(st.errorCode);
            return false;
        }
        if (!(st.stateFlags & mask))
            return true;
        // A device that never clears its busy bit must not hold the run for
        // ever; the first status tells how long it may take.
        if (limit < 0)
            limit = bound(st);
        if (now() - started > limit) {
            end = run_end::failure(WorkerError::StaysBusy,
                                   QVariantList { step, int((limit + 999) / 1000) });
            return false;
        }
    }
}

bool flash_run::eraseWait(run_end &end, bool errorText, bool storage)
{
    const flash_profile &p = m_profile;
    auto bound = [&p, storage](const DFUStatus &st) -> qint64 {
        if (storage)
            return p.storageBound;
        return std::max<qint64>(p.eraseBoundMinimum,
                                qint64(st.spaceAvailable / 1024u) * p.eraseBoundPerKiB);
    };
    const QString step = storage ? QStringLiteral("erase storage") : QStringLiteral("erase");
    return waitIdle(Bit::Erasing, end, step, bound, [errorText](uint8_t code) {
        if (!errorText)
            return run_end::failure(WorkerError::EraseFailed);
        return run_end::failure(WorkerError::EraseFailed,
                                QStringLiteral("internal error %1").arg(dfu_error_string(code)));
    });
}

bool flash_run::writeWait(run_end &end, uint64_t written)
{
    const uint32_t length = m_length;
    const qint64 bound = m_profile.writeBound;
    return waitIdle(Bit::Writing, end, QStringLiteral("write"),
                    [bound](const DFUStatus &) { return bound; }, [written, length](uint8_t code) {
        return run_end::failure(WorkerError::WriteFailed,
                                writeFailureText(written, length, code));
    });
}

bool flash_run::setAddress(uint32_t offset, bool readStatus, run_end &end)
{
    if (!m_link.sendCommand(DfuCommand::SetAddress, offset)) {
        end = commFailure(dfu::step::SetAddress);
        return false;
    }
    if (!readStatus)
        return true;
    DFUStatus st;
    const bool read = m_link.readStatus(st);
    if (m_profile.checkOffset) {
        if (!read || st.writeOffset != offset) {
            end = commFailure(dfu::step::CheckAddress);
            return false;
        }
    } else if (!read) {
        end = commFailure(dfu::step::GetStatus);
        return false;
    }
    return true;
}

qint64 flash_run::readBlock(QFile *file, qint64 pos, bool seek, run_end &end)
{
    if (seek && !file->seek(pos)) {
        end = run_end::failure(WorkerError::FileReadFailed, file->errorString());
        return -1;
    }
    const qint64 n = file->read(m_block.data(), m_block.size());
    if (n < 0)
        end = run_end::failure(WorkerError::FileReadFailed, file->errorString());
    return n;
}

run_end flash_run::flash(QFile *file, qint64 start, uint32_t length)
{
    m_length = length;
    const int bs = m_link.blockSize();
    m_block.resize(bs);
    run_end end;

    if (!m_link.sendCommand(DfuCommand::Erase, length))
        return commFailure(dfu::step::Erase);
    log(QStringLiteral("Erasing..."));
    if (m_profile.erasePause > 0)
        sleep(m_profile.erasePause);
    if (!eraseWait(end, false, false))
        return end;

    log(QStringLiteral("flashing"));
    progress(0);
    uint64_t written = 0;
    // Until the device has taken a block, a failed transfer may mean that the
    // path itself is unusable.
    bool first = true;
    auto sendFailed = [&]() {
        if (first && m_profile.declineOnFirstBlockFailure && !m_link.lost())
            return run_end::declined();
        return commFailure(m_profile.dataStep);
    };

    if (length > uint32_t(bs)) {
        if (!setAddress(uint32_t(bs), true, end))
            return end;
        if (!file->seek(start + bs))
            return run_end::failure(WorkerError::FileReadFailed, file->errorString());
        while (!file->atEnd()) {
            if (abortRequested())
                return run_end::aborted();
            const qint64 n = readBlock(file, 0, false, end);
            if (n < 0)
                return end;
            if (n == 0)
                break;
            if (!m_link.sendBlock(m_block.constData(), int(n)))
                return sendFailed();
            if (!writeWait(end, written))
                return end;
            written += uint64_t(n);
            progress(dfu::percent(written, length));
            first = false;
        }
    }

    if (m_profile.idleWaitBeforeFirst && !writeWait(end, written))
        return end;
    if (!setAddress(0, m_profile.statusAfterFirstAddress, end))
        return end;
    const qint64 n = readBlock(file, start, true, end);
    if (n < 0)
        return end;
    if (!m_link.sendBlock(m_block.constData(), int(n)))
        return sendFailed();
    if (!writeWait(end, written))
        return end;
    progress(100);
    return run_end::success();
}

run_end flash_run::eraseStorage()
{
    if (!m_link.sendCommand(DfuCommand::EraseStorage, 0))
        return commFailure(m_profile.storageStep);
    log(m_profile.storageLog);
    if (m_profile.erasePause > 0)
        sleep(m_profile.erasePause);
    run_end end;
    if (!eraseWait(end, m_profile.storageErrorText, true))
        return end;
    return run_end::success(m_profile.storageDone.isEmpty() ? QVariant()
                                                            : QVariant(m_profile.storageDone));
}
