// The words for what a flash job reports: every refusal and failure reason
// of FlashJob, with the values it gives, as the text the user reads, and the
// names of the devices it finds. The panel and the runs without a window say
// the same things, so the texts live beside the job, without Widgets; they
// keep the panel's translation context (HIDDfu), where the translations have
// always been.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "dfu/engine/flashjob.h"

class PanelTexts
{
public:
    // Empty for Refusal::None.
    static QString refusal(FlashJob::Refusal reason, const QStringList &args);
    static QString failure(FlashJob::Failure failure, const QString &detail);
    // Why the search found no device, and what to do about it.
    static QString searchEnd(FlashJob::SearchEnd end, const QString &detail, bool serial);

    // How a person recognises a device: the product and the serial number
    // over USB, the name and the bus address on a serial line. Plain text
    // (the strings are the device's).
    static QString device(const DeviceCandidate &device);
    // A device as the choice among several lists it: device() and its
    // information text when there is one.
    static QString candidate(const DeviceCandidate &device);
    // The question before a flash: the device, the package's description
    // ("<no info>" when it has none) and its file name.
    static QString updateQuestion(const DeviceCandidate &device, const QString &description,
                                  const QString &fileName);
};
