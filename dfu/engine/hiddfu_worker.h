// The base of the objects that run one DFU operation on the runner's thread:
// a flash of the image of a checked firmware package, or a storage erase. A run
// is one long call of the flashing routine over the path's link; it reports
// through progress(), reported() and finished(), and notices an abort request
// at the routine's checks: before each block and in its waits. The runner asks
// with requestStop(), which any thread may call, so that a worker busy writing
// sees it at the next check rather than at its next sleep; the queued abort()
// slot is the same request by call.
#pragma once

#include <QObject>
#include <QVariant>
#include <atomic>

#include "dfu/engine/flashrun.h"
#include "dfu/engine/workerreport.h"

class QFile;

class hiddfu_worker : public QObject
{
    Q_OBJECT

public:
    explicit hiddfu_worker(QObject *parent = nullptr);
    ~hiddfu_worker() override;

public slots:
    // handle: the transport (a HIDProxy for the USB worker, a
    // UARTCommunicator for the UART worker; anything else is refused);
    // iofile: the package, open and positioned at the image. Both stay the
    // caller's.
    virtual void flash(QObject *handle, QFile *iofile) = 0;
    virtual void eeprom_erase(QObject *handle) = 0;
    virtual void abort();

public:
    // The runner's request to stop for good, from any thread: the running
    // operation ends at its next check and any later one at its first. It is
    // never taken back (abort(), reset by each new operation, is).
    void requestStop() { m_stopRequested = true; }

    // Fast mode for the next operations (see FlashProfile::fast). Set from
    // the runner's thread while no operation runs.
    void setFastMode(bool fast) { m_fast = fast; }
    bool fastMode() const { return m_fast; }

signals:
    void progress(int val);
    void reported(const WorkerReport &report);
    void finished(bool status);

protected:
    void report(WorkerError code, const QVariant &param = QVariant());
    // report(code, param), then finished(false).
    void fail(WorkerError code, const QVariant &param = QVariant());
    // The routine's hooks: progress and log lines as signals, this worker's
    // abort flag, and the engine's event-running sleep.
    FlashRun::Hooks runHooks();
    // The file position and length of the image; false, with the reason in
    // why, when there is no open file or the image is empty or longer than
    // 32 bits can count.
    static bool imageBounds(QFile *file, qint64 &start, uint32_t &length, QString &why);

    // A path's profile with this worker's fast mode applied.
    FlashProfile profile(FlashProfile p) const
    {
        p.fast = m_fast;
        return p;
    }

    bool abortRequested = false;

private:
    std::atomic<bool> m_fast { false };
    std::atomic<bool> m_stopRequested { false };
};
