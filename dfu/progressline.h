// The panel's progress line: the bar, and the label under it that says what
// an operation does. Both a flash and a storage erase begin with an erase
// ("Erasing…"); a flash's write then shows the bytes written of the image,
// and once there is a speed, the speed in KiB/s and the time left (the same
// arithmetic as the command line's progress lines, TransferRate). The write's
// clock starts with its first percent, when the erase is over.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include "dfu/engine/flashjob.h"

class QLabel;
class QProgressBar;

class ProgressLine : public QObject
{
    Q_OBJECT

public:
    ProgressLine(QProgressBar *bar, QLabel *label, QObject *parent);

    // A step of the job begins: the bar shows for a package check and a
    // flash, the label for an operation.
    void stepBegins(FlashJob::Step step);
    // The operation's progress, 0..100; total is the image's length in bytes
    // during a flash.
    void setPercent(int percent, qint64 total);
    // The bar back at 0, e.g. before a new flash.
    void restart();
    // The operation ended: later progress no longer changes the label, which
    // stays at where the operation was.
    void operationEnded();
    // Bar and label gone, after a success.
    void hide();

    // The label's text for bytes of total written in ms.
    static QString transferText(qint64 bytes, qint64 total, qint64 ms);

private:
    QProgressBar *m_bar;
    QLabel *m_label;
    // A flash's write is running (or its erase before it).
    bool m_writing = false;
    QElapsedTimer m_writeClock;
};
