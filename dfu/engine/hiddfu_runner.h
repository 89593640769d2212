// Runs one DFU operation at a time on a dedicated worker thread for the job:
// owns the thread and the worker that lives on it, hands the operation over as
// a queued call, relays the worker's progress and reports, and keeps the busy
// flag that stops a second operation from starting inside the first.
//
// The transport is typed: a USB runner takes the HID proxy, a serial one the
// UART channel; the other kind, an operation it does not know, a request while
// busy and one after abort() are refused with a report of their own.
//
// Uart mode: the UART channel handed to start() must have no QObject parent,
// because it is moved to the worker thread for the run (and back after it).
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <mutex>

#include "dfu/engine/workerreport.h"

class QFile;
class HIDProxy;
class UARTCommunicator;
class hiddfu_worker;

class hiddfu_runner : public QObject
{
    Q_OBJECT

public:
    enum Mode { Usb = 0, Uart = 1 };
    Q_ENUM(Mode)

    // What start() runs: a flash of the package's image, or an erase of the
    // device's storage (SPI flash over USB, EEPROM on a serial line).
    enum Operation { Flash, StorageErase };
    Q_ENUM(Operation)

    explicit hiddfu_runner(Mode mode, QObject *parent = nullptr);
    ~hiddfu_runner() override;

    Mode mode() const { return m_mode; }
    bool isBusy() const { return busy; }
    // Fast mode (adaptive status polling, see FlashProfile::fast) for the
    // operations started from now on; off by default.
    void setFastMode(bool fast);
    bool fastMode() const { return m_fast; }
    // The worker thread (the UART channel lives there during a run).
    QThread *runnerThread() { return &workerThread; }

    // Starts op on the device behind the transport; file is the checked
    // package for a flash (open, positioned at the image) and unused for a
    // storage erase. Returns at once; the outcome arrives through reported()
    // and progress(). Both objects stay the caller's and must outlive the run.
    void start(Operation op, HIDProxy *proxy, QFile *file = nullptr);
    void start(Operation op, UARTCommunicator *channel, QFile *file = nullptr);

    // Asks a running operation to stop and returns at once: the worker stops
    // at its next check (before the next block, or in a wait; nothing is
    // launched and the first block, written last, is never written) and the
    // thread ends as soon as it has. Runners asked together stop side by
    // side, and abort()'s bound counts from this request. The runner takes
    // no operation afterwards.
    void requestAbort();

public slots:
    // For the owner's destruction: requestAbort(), then waits until the
    // thread has ended. Returns as soon as it has; a worker that does not
    // stop is waited for AbortWait from the request, then the thread is told
    // to quit and waited for AbortQuitWait more.
    void abort();

signals:
    void progress(int val);
    void reported(const WorkerReport &report);
    // The worker's finished() has arrived: a new start() is accepted now. A
    // result may come before it (the USB worker reports, then finishes).
    void idle();

private slots:
    void done(bool status);
    void threadFinished();

private:
    // Whether a request of op over a transport of this kind may start;
    // reports the refusal otherwise.
    bool accepts(Operation op, Mode transport);
    void launch(Operation op, QObject *transport, QFile *file);
    // On the worker's thread, as its finished() is emitted.
    void workerStopped();

    QThread workerThread;
    Mode m_mode;
    bool busy = false;
    bool m_fast = false;
    hiddfu_worker *worker = nullptr;
    // The handshake with the worker's thread: whether an operation is under
    // way there (set by launch(), cleared as the worker finishes) and whether
    // a stop was asked. Whichever of the two comes last tells the thread to
    // quit, so that it ends as soon as both are true, and no sooner. A
    // std::mutex, which the thread sanitizer sees (QMutex it does not).
    std::mutex m_stopLock;
    bool m_workerRunning = false;
    bool m_stopAsked = false;
    QDeadlineTimer m_abortDeadline;
};
