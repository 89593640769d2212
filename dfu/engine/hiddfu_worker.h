// The base of the objects that run one DFU operation on the runner's thread:
// a flash of the image of a checked firmware package, or a storage erase. A run
// is one long call; it reports through progress(), error() and finished(), and
// notices an abort request only while it sleeps or waits for a reply (the
// abort() call is queued to the worker's thread).
#pragma once

#include <QObject>
#include <QVariant>

#include "dfu/engine/dfuprotocol.h"

class QFile;

class hiddfu_worker : public QObject
{
    Q_OBJECT

public:
    explicit hiddfu_worker(QObject *parent = nullptr);
    ~hiddfu_worker() override;

public slots:
    // handle: the transport object (HIDProxy* or UARTCommunicator*); iofile:
    // the package, open and positioned at the image. Both stay the caller's.
    virtual void flash(void *handle, QFile *iofile) = 0;
    virtual void eeprom_erase(void *handle) = 0;
    virtual void abort();

signals:
    void progress(int val);
    void error(int code, const QVariant &param);
    void finished(bool status);

protected:
    void report(WorkerError code, const QVariant &param = QVariant());
    // report(code, param), then finished(false).
    void fail(WorkerError code, const QVariant &param = QVariant());
    // The file position and length of the image; false, with the reason in
    // why, when there is no open file or the image is empty or longer than
    // 32 bits can count.
    static bool imageBounds(QFile *file, qint64 &start, uint32_t &length, QString &why);
    // The write failure report: "flashing at %1. internal error %2".
    static QString writeFailureText(uint64_t written, uint32_t length, uint8_t errorCode);

    bool abortRequested = false;
};
