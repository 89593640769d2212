// The flashing routine shared by every path (see flashrun.h).
#include "dfu/engine/flashrun.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <algorithm>

#include "dfu/engine/dfulink.h"

namespace {

// The run's texts for the panel's log and its warnings are translated where
// they are made, in the worker's thread (translation is thread-safe); the
// step names that go with them stay as the protocol calls them.
QString runText(const char *source)
{
    // The lookup finds a translation only when the source was marked with QT_TRANSLATE_NOOP under
    // this same "FlashRun" context; otherwise translate() hands back the source text itself.
    return QCoreApplication::translate("FlashRun", source);
}

// The percentage covers only the bytes confirmed before the block that failed, since written is
// raised after a block's wait has succeeded.
QString writeFailureText(uint64_t written, uint32_t length, uint8_t errorCode)
{
    return runText(QT_TRANSLATE_NOOP("FlashRun", "flashing at %1. internal error %2"))
        .arg(dfu::percent(written, length))
        .arg(dfu_error_string(errorCode));
}

} // namespace

// Fields not set here keep their defaults: an abort ends a wait silently, and the status is read
// after every SetAddress without comparing the offset.
FlashProfile FlashProfile::hidReports()
{
    FlashProfile p;
    p.dataStep = dfu::step::DataTransfer;
    p.storageStep = dfu::step::EraseStorage;
    p.storageLog = runText(QT_TRANSLATE_NOOP("FlashRun", "Erasing..."));
    p.storageDone = QStringLiteral("SPI flash erased");
    p.storageErrorText = true;
    return p;
}

// Builds on the HID profile, so a change there carries over to this path too, including the
// storage texts; only the fields below differ.
FlashProfile FlashProfile::usbBulk()
{
    FlashProfile p = hidReports();
    p.abortInWaitFails = true;
    p.statusAfterFirstAddress = false;
    p.idleWaitBeforeFirst = true;
    p.declineOnFirstBlockFailure = true;
    p.dataStep = dfu::step::BulkTransfer;
    return p;
}

// Starts from the plain defaults, not from the HID profile: storageDone stays empty, so a
// successful storage erase carries no text, and a device error during it is reported without its
// text.
FlashProfile FlashProfile::uart()
{
    FlashProfile p;
    p.erasePause = dfu::timing::EraseFirstPause;
    p.abortInWaitFails = true;
    p.checkOffset = true;
    p.dataStep = dfu::step::BulkTransfer;
    p.storageStep = dfu::step::EepromErase;
    p.storageLog = runText(QT_TRANSLATE_NOOP("FlashRun", "Erasing eeprom..."));
    return p;
}

RunEnd RunEnd::success(const QVariant &param)
{
    return { Succeeded, WorkerError::Done, param };
}

RunEnd RunEnd::failure(WorkerError code, const QVariant &param)
{
    return { Failed, code, param };
}

RunEnd FlashRun::commFailure(const QString &step) const
{
    // A failed exchange with a device that is gone is not a protocol error.
    if (m_link.lost())
        return RunEnd::failure(WorkerError::Disconnected, step);
    return RunEnd::failure(WorkerError::CommFailed, step);
}

// Aborted and declined runs carry code Done as well, so a caller has to look at kind before code
// to tell them from a success.
RunEnd RunEnd::aborted()
{
    return { Aborted, WorkerError::Done, QVariant() };
}

RunEnd RunEnd::declined()
{
    return { Declined, WorkerError::Done, QVariant() };
}

FlashRun::FlashRun(DfuLink &link, const FlashProfile &profile, Hooks h)
    : m_link(link)
    , m_profile(profile)
    , m_hooks(std::move(h))
{
    // The fallback clock must be running before the first wait asks it for the time.
    m_clock.start();
}

// Callers only subtract two readings, so the clock's origin does not matter, but it must not jump
// back.
qint64 FlashRun::now() const
{
    return m_hooks.now ? m_hooks.now() : m_clock.elapsed();
}

void FlashRun::progress(int value) const
{
    if (m_hooks.progress)
        m_hooks.progress(value);
}

void FlashRun::log(const QString &line) const
{
    if (m_hooks.log)
        m_hooks.log(line);
}

bool FlashRun::abortRequested() const
{
    return m_hooks.abortRequested && m_hooks.abortRequested();
}

// Without the hook there is no pause at all, and the standard waits would poll back to back.
void FlashRun::sleep(int ms) const
{
    if (m_hooks.sleep)
        m_hooks.sleep(ms);
}

void FlashRun::sleepMicros(qint64 us) const
{
    if (us <= 0)
        return;
    if (m_hooks.sleepMicros) {
        m_hooks.sleepMicros(us);
        return;
    }
    if (us >= 2000) {
        // Rounds to the nearest millisecond: 2499 µs sleeps 2 ms, 2500 µs sleeps 3 ms.
        sleep(int((us + 500) / 1000));
        return;
    }
    QThread::usleep(static_cast<unsigned long>(us));
}

qint64 FlashRun::nowMicros() const
{
    if (m_hooks.nowMicros)
        return m_hooks.nowMicros();
    // A caller that supplies only the millisecond clock still drives the fast waits with it, at a
    // resolution of 1 ms.
    if (m_hooks.now)
        return m_hooks.now() * 1000;
    return m_clock.nsecsElapsed() / 1000;
}

// The fast waits call this on both sides of each sleep, and the profile makes exactly one of the
// two calls count. With abortInWaitFails false, the call before the sleep asks the hook and the
// one after it returns false without asking.
bool FlashRun::abortInWait(RunEnd &end, bool afterSleep) const
{
    if (afterSleep != m_profile.abortInWaitFails || !abortRequested())
        return false;
    end = afterSleep ? RunEnd::failure(WorkerError::CommFailed, dfu::step::GetStatus)
                     : RunEnd::aborted();
    return true;
}

// Leaves the caller's end untouched, because the run goes on. Nothing here sets m_fastOff back, so
// fastOn() stays false for this object and the message is logged once at most.
FlashRun::Fast FlashRun::fallBack(const QString &why)
{
    m_fastOff = true;
    log(runText(QT_TRANSLATE_NOOP("FlashRun", "Fast mode off for this device: %1")).arg(why));
    return Fast::Fallback;
}

FlashRun::IdlePoll FlashRun::judgeIdlePoll(const DFUStatus &st, uint8_t bit, bool tookCommand,
                                           qint64 sinceUs, qint64 standardUs)
{
    // Before the device has shown any sign of the command, its status may be
    // the one from before it: idle, or an error a previous run left.
    const bool took = tookCommand || (st.stateFlags & dfu::StateBusyMask) != 0;
    if (!took && sinceUs < standardUs)
        return IdlePoll::Unconfirmed;
    if (st.errorCode != 0)
        return IdlePoll::DeviceError;
    if (st.stateFlags & bit)
        return IdlePoll::Busy;
    return IdlePoll::Done;
}

FlashRun::Fast FlashRun::fastIdle(Bit bit, RunEnd &end, const QString &step,
                                  const std::function<qint64(const DFUStatus &)> &bound,
                                  const std::function<RunEnd(uint8_t)> &onDeviceError,
                                  qint64 sentUs)
{
    const bool erasing = bit == Bit::Erasing;
    const uint8_t mask = erasing ? dfu::StateErasing : dfu::StateWriting;
    const qint64 standardUs = qint64(erasing ? m_profile.erasePoll : m_profile.writePoll) * 1000;
    // The standard timing's first status read after the command.
    const qint64 confirmUs = qint64(m_profile.erasePause + m_profile.erasePoll) * 1000;
    const qint64 started = nowMicros();
    qint64 interval = std::min<qint64>(m_profile.fastFirstPollUs, standardUs);
    qint64 limitUs = -1;
    bool tookCommand = sentUs < 0;
    for (;;) {
        if (abortInWait(end, false))
            return Fast::Failed;
        qint64 delay = interval;
        // Not past the moment at which the standard timing would believe an
        // idle status, so that a device that never shows busy loses no time.
        if (!tookCommand) {
            const qint64 left = confirmUs - (nowMicros() - sentUs);
            if (left > 0)
                delay = std::min(delay, left);
        }
        sleepMicros(delay);
        if (erasing)
            progress(-1);
        if (abortInWait(end, true))
            return Fast::Failed;
        DFUStatus st;
        if (!m_link.readStatus(st)) {
            if (m_link.lost()) {
                end = commFailure(dfu::step::GetStatus);
                return Fast::Failed;
            }
            return fallBack(runText(QT_TRANSLATE_NOOP("FlashRun", "a status read failed")));
        }
        const qint64 now = nowMicros();
        const IdlePoll verdict
            = judgeIdlePoll(st, mask, tookCommand, sentUs < 0 ? 0 : now - sentUs, confirmUs);
        tookCommand = tookCommand || (st.stateFlags & dfu::StateBusyMask) != 0;
        switch (verdict) {
        case IdlePoll::DeviceError:
            end = onDeviceError(st.errorCode);
            return Fast::Failed;
        case IdlePoll::Done:
            return Fast::Done;
        case IdlePoll::Unconfirmed:
        case IdlePoll::Busy:
            break;
        }
        if (limitUs < 0)
            limitUs = bound(st) * 1000;
        if (now - started > limitUs) {
            end = RunEnd::failure(WorkerError::StaysBusy,
                                  QVariantList { step, int((limitUs + 999999) / 1000000) });
            return Fast::Failed;
        }
        interval = std::min(interval * 2, standardUs);
    }
}

FlashRun::Fast FlashRun::fastBlock(RunEnd &end, uint64_t written, uint32_t blockStart,
                                   uint32_t blockEnd, qint64 wireUs)
{
    const qint64 standardUs = qint64(m_profile.writePoll) * 1000;
    const qint64 boundUs = qint64(m_profile.writeBound) * 1000;
    // Until a block has been measured, m_blockUs is -1 and the profile's first poll time stands in
    // for it.
    const qint64 expected = m_blockUs >= 0 ? m_blockUs : qint64(m_profile.fastFirstPollUs);
    // The first poll when the block should be done, then short intervals
    // that double up to the standard one.
    qint64 delay = wireUs + std::min(expected, standardUs);
    // Later polls are a quarter of the expected time apart, but not below the minimum: an expected
    // 8000 µs with a minimum of 250 starts at 2000 µs.
    qint64 interval = std::max<qint64>(m_profile.fastMinIntervalUs, expected / 4);
    const qint64 started = nowMicros();
    qint64 lastOpen = -1; // when a poll last found the block not done
    for (;;) {
        if (abortInWait(end, false))
            return Fast::Failed;
        sleepMicros(delay);
        if (abortInWait(end, true))
            return Fast::Failed;
        DFUStatus st;
        if (!m_link.readStatus(st)) {
            if (m_link.lost()) {
                end = commFailure(dfu::step::GetStatus);
                return Fast::Failed;
            }
            return fallBack(runText(QT_TRANSLATE_NOOP("FlashRun", "a status read failed")));
        }
        // Taken after the status read, so the time of the exchange itself counts too.
        const qint64 elapsed = nowMicros() - started;
        if (st.errorCode != 0) {
            end = RunEnd::failure(WorkerError::WriteFailed,
                                  writeFailureText(written, m_length, st.errorCode));
            return Fast::Failed;
        }
        // Only the two ends of the block make sense as an offset, even while the busy bit is set.
        // Anything else means the offset cannot be used to confirm blocks on this device.
        if (st.writeOffset != blockStart && st.writeOffset != blockEnd)
            return fallBack(runText(QT_TRANSLATE_NOOP(
                                        "FlashRun", "write offset %1 after a block from %2 to %3"))
                                .arg(st.writeOffset)
                                .arg(blockStart)
                                .arg(blockEnd));
        const bool busy = st.stateFlags & dfu::StateWriting;
        // A clear busy bit alone is not enough: with the old offset it may just mean the block has
        // not been taken yet.
        if (!busy && st.writeOffset == blockEnd) {
            // The device finished between the last open poll and this one;
            // at the first poll, some time before it.
            const qint64 doneAt = lastOpen >= 0 ? (lastOpen + elapsed) / 2 : elapsed * 3 / 4;
            // Example: last open poll at 3000 µs, this one at 5000, wire time 1000. Done is put at
            // 4000, the sample is 3000, and an earlier average of 2000 becomes (6000 + 3000) / 4 =
            // 2250. The floor of 0 covers a block that finished sooner than its computed wire
            // time.
            const qint64 sample = std::max<qint64>(0, doneAt - wireUs);
            m_blockUs = m_blockUs < 0 ? sample : (m_blockUs * 3 + sample) / 4;
            return Fast::Done;
        }
        if (busy && elapsed > boundUs) {
            end = RunEnd::failure(
                WorkerError::StaysBusy,
                QVariantList { QStringLiteral("write"), int((boundUs + 999999) / 1000000) });
            return Fast::Failed;
        }
        // Not busy with the old offset: the device has not taken the block
        // yet. One that never moves its offset is judged the standard way.
        if (!busy && elapsed >= wireUs + standardUs)
            return fallBack(
                runText(QT_TRANSLATE_NOOP("FlashRun", "the write offset does not advance")));
        lastOpen = elapsed;
        // Only the first delay holds the wire time; from here on the polls follow the short
        // intervals.
        delay = interval;
        interval = std::min(interval * 2, standardUs);
    }
}

bool FlashRun::waitIdle(Bit bit, RunEnd &end, const QString &step,
                        const std::function<qint64(const DFUStatus &)> &bound,
                        const std::function<RunEnd(uint8_t)> &onDeviceError)
{
    const bool erasing = bit == Bit::Erasing;
    const uint8_t mask = erasing ? dfu::StateErasing : dfu::StateWriting;
    const int poll = erasing ? m_profile.erasePoll : m_profile.writePoll;
    const qint64 started = now();
    qint64 limit = -1;
    DFUStatus st;
    for (;;) {
        if (!m_profile.abortInWaitFails && abortRequested()) {
            end = RunEnd::aborted();
            return false;
        }
        // Sleeping comes first, so the device has one full interval after the command before its
        // first status read. Abort requests can arrive during this sleep.
        sleep(poll);
        if (erasing)
            progress(-1);
        if (m_profile.abortInWaitFails && abortRequested()) {
            end = RunEnd::failure(WorkerError::CommFailed, dfu::step::GetStatus);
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
            end = RunEnd::failure(WorkerError::StaysBusy,
                                  QVariantList { step, int((limit + 999) / 1000) });
            return false;
        }
    }
}

bool FlashRun::eraseWait(RunEnd &end, bool errorText, bool storage)
{
    const FlashProfile &p = m_profile;
    auto bound = [&p, storage](const DFUStatus &st) -> qint64 {
        if (storage)
            return p.storageBound;
        return std::max<qint64>(p.eraseBoundMinimum,
                                qint64(st.spaceAvailable / 1024u) * p.eraseBoundPerKiB);
    };
    const QString step = storage ? QStringLiteral("erase storage") : QStringLiteral("erase");
    auto onError = [errorText](uint8_t code) {
        if (!errorText)
            return RunEnd::failure(WorkerError::EraseFailed);
        return RunEnd::failure(WorkerError::EraseFailed,
                               runText(QT_TRANSLATE_NOOP("FlashRun", "internal error %1"))
                                   .arg(dfu_error_string(code)));
    };
    if (fastOn()) {
        const Fast f = fastIdle(Bit::Erasing, end, step, bound, onError, m_eraseSentUs);
        if (f != Fast::Fallback)
            return f == Fast::Done;
    }
    return waitIdle(Bit::Erasing, end, step, bound, onError);
}

bool FlashRun::writeWait(RunEnd &end, uint64_t written, uint32_t blockStart, uint32_t blockEnd,
                         qint64 wireUs)
{
    if (fastOn()) {
        const Fast f = fastBlock(end, written, blockStart, blockEnd, wireUs);
        if (f != Fast::Fallback)
            return f == Fast::Done;
    }
    // After a fallback fastOn() is false, so idleWait() takes the standard path. That path looks
    // at the error code and the busy bit only and does not compare the write offset.
    return idleWait(end, written);
}

bool FlashRun::idleWait(RunEnd &end, uint64_t written)
{
    const uint32_t length = m_length;
    const qint64 bound = m_profile.writeBound;
    auto boundOf = [bound](const DFUStatus &) { return bound; };
    auto onError = [written, length](uint8_t code) {
        return RunEnd::failure(WorkerError::WriteFailed, writeFailureText(written, length, code));
    };
    const QString step = QStringLiteral("write");
    if (fastOn()) {
        const Fast f = fastIdle(Bit::Writing, end, step, boundOf, onError, -1);
        if (f != Fast::Fallback)
            return f == Fast::Done;
    }
    return waitIdle(Bit::Writing, end, step, boundOf, onError);
}

bool FlashRun::setAddress(uint32_t offset, bool readStatus, RunEnd &end)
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
        // A failed read and a wrong offset share one step name here. The read result is tested
        // first, so st is not looked at after a failure.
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

// Without seek, pos is ignored and reading goes on where the file stands. The count may be shorter
// than a block near the end of the file, and 0 at its end. flash() must have sized m_block before.
qint64 FlashRun::readBlock(QFile *file, qint64 pos, bool seek, RunEnd &end)
{
    if (seek && !file->seek(pos)) {
        end = RunEnd::failure(WorkerError::FileReadFailed, file->errorString());
        return -1;
    }
    const qint64 n = file->read(m_block.data(), m_block.size());
    if (n < 0)
        end = RunEnd::failure(WorkerError::FileReadFailed, file->errorString());
    return n;
}

RunEnd FlashRun::flash(QFile *file, qint64 start, uint32_t length)
{
    m_length = length;
    const int bs = m_link.blockSize();
    m_block.resize(bs);
    RunEnd end;

    if (!m_link.sendCommand(DfuCommand::Erase, length))
        return commFailure(dfu::step::Erase);
    m_eraseSentUs = nowMicros();
    log(runText(QT_TRANSLATE_NOOP("FlashRun", "Erasing...")));
    if (m_profile.erasePause > 0)
        sleep(m_profile.erasePause);
    if (!eraseWait(end, false, false))
        return end;

    log(runText(QT_TRANSLATE_NOOP("FlashRun", "flashing")));
    progress(0);
    uint64_t written = 0;
    // Until the device has taken a block, a failed transfer may mean that the
    // path itself is unusable.
    bool first = true;
    auto sendFailed = [&]() {
        if (first && m_profile.declineOnFirstBlockFailure && !m_link.lost())
            return RunEnd::declined();
        return commFailure(m_profile.dataStep);
    };

    if (length > uint32_t(bs)) {
        if (!setAddress(uint32_t(bs), true, end))
            return end;
        if (!file->seek(start + bs))
            return RunEnd::failure(WorkerError::FileReadFailed, file->errorString());
        // Where the device writes the next block.
        uint32_t offset = uint32_t(bs);
        while (!file->atEnd()) {
            if (abortRequested())
                return RunEnd::aborted();
            const qint64 n = readBlock(file, 0, false, end);
            if (n < 0)
                return end;
            if (n == 0)
                break;
            if (!m_link.sendBlock(m_block.constData(), int(n)))
                return sendFailed();
            const uint32_t blockEnd = m_link.blockEnd(offset, int(n));
            if (!writeWait(end, written, offset, blockEnd, m_link.wireMicros(int(n))))
                return end;
            offset = blockEnd;
            written += uint64_t(n);
            progress(dfu::percent(written, length));
            first = false;
        }
    }

    if (m_profile.idleWaitBeforeFirst && !idleWait(end, written))
        return end;
    if (!setAddress(0, m_profile.statusAfterFirstAddress, end))
        return end;
    const qint64 n = readBlock(file, start, true, end);
    if (n < 0)
        return end;
    if (!m_link.sendBlock(m_block.constData(), int(n)))
        return sendFailed();
    if (!writeWait(end, written, 0, m_link.blockEnd(0, int(n)), m_link.wireMicros(int(n))))
        return end;
    progress(100);
    return RunEnd::success();
}

RunEnd FlashRun::eraseStorage()
{
    if (!m_link.sendCommand(DfuCommand::EraseStorage, 0))
        return commFailure(m_profile.storageStep);
    m_eraseSentUs = nowMicros();
    log(m_profile.storageLog);
    if (m_profile.erasePause > 0)
        sleep(m_profile.erasePause);
    RunEnd end;
    if (!eraseWait(end, m_profile.storageErrorText, true))
        return end;
    return RunEnd::success(m_profile.storageDone.isEmpty() ? QVariant()
                                                           : QVariant(m_profile.storageDone));
}
