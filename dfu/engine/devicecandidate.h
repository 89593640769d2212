// One device a search found, as a client is shown it when several match and
// the user picks the one to work with (FlashJob::deviceChoiceOffered), and as
// the job describes the device it connected to (FlashJob::device()).
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

struct DeviceCandidate
{
    // What the job connects by: VVVV:PPPP:serial on USB, the name from the
    // identify reply on a serial line.
    QString name;
    // USB: the device's product string; serial line: the name from its reply.
    QString product;
    // USB: the serial number string (empty when the device has none).
    QString serial;
    // Serial line: the bus address; -1 on USB.
    int address = -1;
    // The information text, " E" and " S" removed; empty when it was not read.
    QString info;
    // USB: the product pattern the device matched.
    QString pattern;
};

Q_DECLARE_METATYPE(DeviceCandidate)
Q_DECLARE_METATYPE(QList<DeviceCandidate>)
