// The common part of the DFU workers: the abort flag, result reporting, the
// routine's hooks and the image bounds of the package file.
#include "dfu/engine/hiddfu_worker.h"

#include <QFile>
#include <cstdint>

#include "dfu/engine/eventsleep.h"

hiddfu_worker::hiddfu_worker(QObject *parent)
    : QObject(parent)
{ }

hiddfu_worker::~hiddfu_worker() = default;

void hiddfu_worker::abort()
{
    abortRequested = true;
}

void hiddfu_worker::report(WorkerError code, const QVariant &param)
{
    emit reported({ code, param });
}

void hiddfu_worker::fail(WorkerError code, const QVariant &param)
{
    report(code, param);
    emit finished(false);
}

FlashRun::Hooks hiddfu_worker::runHooks()
{
    FlashRun::Hooks h;
    h.progress = [this](int value) { emit progress(value); };
    h.log = [this](const QString &line) { report(WorkerError::Log, line); };
    h.abortRequested = [this] { return abortRequested || m_stopRequested; };
    h.sleep = dfu::sleep;
    h.sleepMicros = dfu::sleepMicros;
    return h;
}

bool hiddfu_worker::imageBounds(QFile *file, qint64 &start, uint32_t &length, QString &why)
{
    if (!file || !file->isOpen()) {
        why = tr("firmware file is not open");
        return false;
    }
    start = file->pos();
    const qint64 size = file->size();
    // The protocol counts the image in 32 bits; a longer one cut to that
    // width would erase the device for a few bytes and report success.
    if (size - start > qint64(UINT32_MAX)) {
        why = tr("firmware image is too large");
        return false;
    }
    length = size > start ? uint32_t(size - start) : 0;
    // The package check refuses empty images; a run that got one anyway must
    // not erase the device and leave it without firmware.
    if (length == 0) {
        why = tr("firmware image is empty");
        return false;
    }
    return true;
}
