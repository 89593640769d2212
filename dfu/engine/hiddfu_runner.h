// Runs one DFU operation at a time on a dedicated worker thread for the panel:
// owns the thread and the worker that lives on it, hands the operation over as
// a queued call, relays the worker's progress and error codes, and keeps the
// busy flag that stops a second operation from starting inside the first.
//
// Uart mode: the UART channel handed to start() must have no QObject parent,
// because it is moved to the worker thread for the run (and back after it).
#pragma once

#include <QObject>
#include <QThread>
#include <QVariant>
#include <QVariantList>

class QFile;
class hiddfu_worker;

class hiddfu_runner : public QObject
{
    Q_OBJECT

public:
    enum Mode { Usb = 0, Uart = 1 };
    Q_ENUM(Mode)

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

public slots:
    // op "flash" (handle and the checked package file) or "eerase" (handle).
    // Returns at once; the outcome arrives through error() and progress().
    void start(const QString &op, void *handle, QFile *file, const QVariantList &params = {});
    // For the panel's destruction: asks a running operation to stop, then
    // stops the thread (blocks for up to 1100 ms).
    void abort();

signals:
    void progress(int val);
    void error(int code, const QVariant &param);
    // The worker's finished() has arrived: a new start() is accepted now. A
    // result code may come before it (the USB worker reports, then finishes).
    void idle();

private slots:
    void done(bool status);
    void threadFinished();

private:
    QThread workerThread;
    Mode m_mode;
    bool busy = false;
    bool m_fast = false;
    hiddfu_worker *worker = nullptr;
};
