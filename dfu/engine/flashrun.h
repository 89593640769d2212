// The one flashing routine, over any link: erase and its wait, the image body
// block by block with a status wait after each, the first block written last
// (so that an interrupted run never leaves an image the bootloader would
// start), and the storage erase. What differs between the paths is described
// by a flash_profile; the routine reports log lines and progress through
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
class dfu_link;

// How one path runs the routine.
struct flash_profile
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

    static flash_profile hidReports();
    static flash_profile usbBulk();
    static flash_profile uart();
};

// How a run ended.
struct run_end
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

    static run_end success(const QVariant &param = QVariant());
    static run_end failure(WorkerError code, const QVariant &param = QVariant());
    static run_end aborted();
    static run_end declined();
};

class flash_run
{
public:
    struct hooks
    {
        std::function<void(int)> progress; // -1 per erase poll, then percent
        std::function<void(const QString &)> log;
        std::function<bool()> abortRequested;
        // Where an abort request can arrive: runs the thread's events.
        std::function<void(int)> sleep;
        // Milliseconds on a monotonic clock; a steady clock of the routine's
        // own when not given.
        std::function<qint64()> now;
    };

    flash_run(dfu_link &link, const flash_profile &profile, hooks h);

    // Writes the length image bytes at start of file (open for reading).
    run_end flash(QFile *file, qint64 start, uint32_t length);
    // Erases the device's storage (SPI flash or EEPROM).
    run_end eraseStorage();

private:
    enum class Bit { Erasing, Writing };
    // Polls the status until the bit clears. True when it did; otherwise end
    // holds how the run ended. bound(status) is the time the device may stay
    // busy, in ms, from the start of the wait; step names the wait when the
    // bound is exceeded.
    bool waitIdle(Bit bit, run_end &end, const QString &step,
                  const std::function<qint64(const DFUStatus &)> &bound,
                  const std::function<run_end(uint8_t)> &onDeviceError);
    bool eraseWait(run_end &end, bool errorText, bool storage);
    bool writeWait(run_end &end, uint64_t written);
    // SetAddress and the status read (with the offset check) that follows.
    bool setAddress(uint32_t offset, bool readStatus, run_end &end);
    // Reads up to one block at pos into m_block; -1 with end set on failure.
    qint64 readBlock(QFile *file, qint64 pos, bool seek, run_end &end);
    // A failed exchange: Disconnected when the link lost its device,
    // otherwise CommFailed, with the step's name.
    run_end commFailure(const QString &step) const;
    void progress(int value) const;
    void log(const QString &line) const;
    bool abortRequested() const;
    void sleep(int ms) const;
    qint64 now() const;

    dfu_link &m_link;
    flash_profile m_profile;
    hooks m_hooks;
    uint32_t m_length = 0;
    QByteArray m_block;
    QElapsedTimer m_clock;
};
