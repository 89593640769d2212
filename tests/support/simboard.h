// Simulated boards for in-process tests, described in the same short form
// that end-to-end tests hand to yrdfu-sim ("hid:product=WDG DFU,serial=A1").
#pragma once

#include "sim/simdeviceconfig.h"

#include <QTest>

namespace yrtest {

// The board a short form describes; a malformed form fails the running test
// with the parser's message and gives a default board.
inline SimDeviceConfig simBoard(const QString &form)
{
    SimDeviceConfig cfg;
    QString error;
    if (!SimDeviceConfig::fromShortForm(form, &cfg, &error))
        QTest::qFail(qPrintable(QStringLiteral("board %1: %2").arg(form, error)), __FILE__,
                     __LINE__);
    return cfg;
}

} // namespace yrtest
