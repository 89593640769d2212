// The DFU panel's words for what its flash job reports: every refusal and
// failure reason of FlashJob, with the values it gives, as the text the user
// reads. The texts belong to the panel and are translated in its context
// (HIDDfu), where the translations have always been.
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
};
