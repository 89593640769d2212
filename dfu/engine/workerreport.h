// One report of a running DFU operation, as it travels from the worker on the
// runner's thread to the job on the GUI thread: a log line, the success with
// its completion text, or a failure with what it names. A value type, queued
// between the threads (the runner registers it).
#pragma once

#include <QMetaType>
#include <QVariant>

#include "dfu/engine/dfuprotocol.h"

struct WorkerReport
{
    WorkerError code = WorkerError::CommFailed;
    // Log: the line. Done: the completion text, may be empty. A failure: the
    // step, the file's error text, the device error and where, or for
    // StaysBusy the step and the bound in seconds as a QVariantList.
    QVariant detail;

    // Anything but a log line ends the operation.
    bool endsOperation() const { return code != WorkerError::Log; }
};

Q_DECLARE_METATYPE(WorkerError)
Q_DECLARE_METATYPE(WorkerReport)
