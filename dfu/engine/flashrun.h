// The one flashing routine, over any link: erase and its wait, the image body
// block by block with a status wait after each, the first block written last
// (so that an interrupted run never leaves an image the bootloader would
// start), and the storage erase. What differs between the paths is described
// by a FlashProfile; the routine reports log lines and progress through
// hooks and returns how the run ended, so that each worker decides the order
// of its final signals.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>

#include "dfu/engine/dfuprotocol.h"

class QFile;
class DfuLink;

// How one path runs the routine.
struct FlashProfile
{
    // Once after the erase command, before the erase wait starts (UART).
    int erasePause = 0;
    // An abort request found in a status wait: reported as a failed status
    // read (after the wait's sleep), or ending the run silently (checked
    // before the sleep).
    bool abortInWaitFails = false;
    // The status read after each SetAddress must show the new write offset.
    bool checkOffset = false;
    // Whether the status is read after SetAddress 0 (the bulk path goes
    // straight to the held-back block, after an idle wait instead).
    bool statusAfterFirstAddress = true;
    bool idleWaitBeforeFirst = false;
    // A failed transfer before the device took any block declines the run,
    // so that another path can take over (the bulk interface is unusable).
    bool declineOnFirstBlockFailure = false;
    // The step names of a failed data send and of a failed storage erase
    // command, the storage erase's log line and completion text, and whether
    // a device error during it carries the device's error text.
    QString dataStep;
    QString storageStep;
    QString storageLog;
    QString storageDone;
    bool storageErrorText = false;
    // The status poll intervals (ms); tests shorten them, the product never.
    int erasePoll = dfu::timing::ErasePoll;
    int writePoll = dfu::timing::WritePoll;
    // How long a busy bit may stay set (ms) before the run fails with
    // StaysBusy. The erase bound grows with the space the device reports.
    int writeBound = dfu::timing::WriteBusyBound;
    int eraseBoundPerKiB = dfu::timing::EraseBusyPerKiB;
    int eraseBoundMinimum = dfu::timing::EraseBusyMinimum;
    int storageBound = dfu::timing::StorageBusyBound;

    // Fast mode. The status is polled soon after each step, at intervals
    // that start short and double up to the step's standard interval (the
    // poll intervals above); the total time a step may take stays as above.
    // The first poll after a block comes when the device is likely done:
    // after the block's wire time and the time the last blocks took (at
    // first fastFirstPollUs). A block counts as written only when the status
    // shows no busy bit, no error and the write offset at the block's end; a
    // status with no busy bit and the old offset means that the device has
    // not taken the block yet. A failed status read, an offset that makes no
    // sense, or an offset that has not moved when the standard interval has
    // passed turn fast mode off for the rest of the operation (said once in
    // the log), and the step is judged by the standard rule. Off, every byte
    // and every sleep is as without these fields.
    //
    // A status read may be answered before the device has acted on an
    // erase command that went out on another endpoint, so after an erase
    // "not busy" (and an error code) counts only once the device has shown
    // that it took the command, by a busy bit since it, or once the
    // standard wait for the step (erasePause and erasePoll) has passed.
    bool fast = false;
    int fastFirstPollUs = 1000;
    int fastMinIntervalUs = 250;

    static FlashProfile hidReports();
    static FlashProfile usbBulk();
    static FlashProfile uart();
};

// How a run ended.
struct RunEnd
{
    enum Kind {
        Succeeded, // code Done, param the completion text (may be empty)
        Failed, // code 1..4 with its param
        Aborted, // an abort request ended the run without a report
        Declined, // the path cannot be used; nothing was reported
    };
    Kind kind = Failed;
    WorkerError code = WorkerError::CommFailed;
    QVariant param;

    static RunEnd success(const QVariant &param = QVariant());
    static RunEnd failure(WorkerError code, const QVariant &param = QVariant());
    static RunEnd aborted();
    static RunEnd declined();
};

class FlashRun
{
public:
    // What one status polled in fast mode's wait for a state bit to clear
    // says: still busy, not yet to be believed (the device has not shown that
    // it took the command), done, or a device error.
    enum class IdlePoll { Busy, Unconfirmed, Done, DeviceError };
    // st: the status; bit: the state bit waited for; tookCommand: an earlier
    // status of this wait showed a busy bit (true for a wait that follows no
    // command); sinceUs: the time since the command went; standardUs: how
    // long after the command the standard timing reads the status first.
    static IdlePoll judgeIdlePoll(const DFUStatus &st, uint8_t bit, bool tookCommand,
                                  qint64 sinceUs, qint64 standardUs);

    struct Hooks
    {
        std::function<void(int)> progress; // -1 per erase poll, then percent
        std::function<void(const QString &)> log;
        std::function<bool()> abortRequested;
        // Where an abort request can arrive: runs the thread's events.
        std::function<void(int)> sleep;
        // Milliseconds on a monotonic clock; a steady clock of the routine's
        // own when not given.
        std::function<qint64()> now;
        // Fast mode's finer clock and sleep, in microseconds. Without them
        // the routine's own clock is used, a sleep of 2 ms or more goes to
        // sleep() and a shorter one blocks the thread (no events run, but
        // the abort request is checked before each poll).
        std::function<void(qint64)> sleepMicros;
        std::function<qint64()> nowMicros;
    };

    FlashRun(DfuLink &link, const FlashProfile &profile, Hooks h);

    // Writes the length image bytes at start of file (open for reading).
    RunEnd flash(QFile *file, qint64 start, uint32_t length);
    // Erases the device's storage (SPI flash or EEPROM).
    RunEnd eraseStorage();

private:
    enum class Bit { Erasing, Writing };
    // Polls the status until the bit clears. True when it did; otherwise end
    // holds how the run ended. bound(status) is the time the device may stay
    // busy, in ms, from the start of the wait; step names the wait when the
    // bound is exceeded.
    bool waitIdle(Bit bit, RunEnd &end, const QString &step,
                  const std::function<qint64(const DFUStatus &)> &bound,
                  const std::function<RunEnd(uint8_t)> &onDeviceError);
    bool eraseWait(RunEnd &end, bool errorText, bool storage);
    // After a block at blockStart that the device must take up to blockEnd
    // (written: the image bytes before it; wireUs: the block's wire time).
    bool writeWait(RunEnd &end, uint64_t written, uint32_t blockStart, uint32_t blockEnd,
                   qint64 wireUs);
    // Waits until the busy bit is clear, without a block to confirm.
    bool idleWait(RunEnd &end, uint64_t written);

    // Fast mode's waits: Done, Failed (end set), or Fallback (fast mode is
    // off now; the caller runs the standard wait).
    enum class Fast { Done, Failed, Fallback };
    // A wait for the bit to clear (erase, storage erase, idle). sentUs: when
    // the command the wait is for went (nowMicros()), or -1 when it follows
    // none and a status needs no proof that the device took a command.
    Fast fastIdle(Bit bit, RunEnd &end, const QString &step,
                  const std::function<qint64(const DFUStatus &)> &bound,
                  const std::function<RunEnd(uint8_t)> &onDeviceError, qint64 sentUs);
    // A wait for a block to be confirmed.
    Fast fastBlock(RunEnd &end, uint64_t written, uint32_t blockStart, uint32_t blockEnd,
                   qint64 wireUs);
    // Turns fast mode off for the rest of the operation, saying why once.
    Fast fallBack(const QString &why);
    bool fastOn() const { return m_profile.fast && !m_fastOff; }
    // Before a poll: the abort request as waitIdle() treats it; true when
    // the wait must end (end set).
    bool abortInWait(RunEnd &end, bool afterSleep) const;
    void sleepMicros(qint64 us) const;
    qint64 nowMicros() const;
    // SetAddress and the status read (with the offset check) that follows.
    bool setAddress(uint32_t offset, bool readStatus, RunEnd &end);
    // Reads up to one block at pos into m_block; -1 with end set on failure.
    qint64 readBlock(QFile *file, qint64 pos, bool seek, RunEnd &end);
    // A failed exchange: Disconnected when the link lost its device,
    // otherwise CommFailed, with the step's name.
    RunEnd commFailure(const QString &step) const;
    void progress(int value) const;
    void log(const QString &line) const;
    bool abortRequested() const;
    void sleep(int ms) const;
    qint64 now() const;

    DfuLink &m_link;
    FlashProfile m_profile;
    Hooks m_hooks;
    uint32_t m_length = 0;
    bool m_fastOff = false;
    // When the last erase command went (nowMicros()).
    qint64 m_eraseSentUs = 0;
    // Fast mode: how long the device took for a block after it arrived, as
    // learnt from the last blocks (µs).
    qint64 m_blockUs = -1;
    QByteArray m_block;
    QElapsedTimer m_clock;
};
