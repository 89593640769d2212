// How a flash job (and with it an unattended run) ended: the values are the
// exit statuses of the program, so that a production line can tell a device
// that was never found from a package that was refused from an operation that
// failed on the device. Defined once here; the panel and the main window take
// their names from it.
#pragma once

#include <QObject>
#include <QString>

namespace dfu {
Q_NAMESPACE

enum Outcome {
    // The requested work was done: flashed and launched, or a reboot-type
    // command sent.
    Succeeded = 0,
    // The built-in device-type catalogue cannot be read (the main window's).
    CatalogueBroken = 1,
    // Nothing was done: no device found, no usable transport, port or type.
    NotStarted = 2,
    // The firmware package was refused before anything was written.
    PackageRefused = 3,
    // An operation failed on the device or the line.
    OperationFailed = 4,
};
Q_ENUM_NS(Outcome)

// The name of the outcome a status stands for, as the JSON events and the
// flash records write it: "succeeded", "not-started", ...; any status the
// enumeration does not name is a failed operation.
inline QString outcomeName(int status)
{
    switch (status) {
    case Succeeded:
        return QStringLiteral("succeeded");
    case CatalogueBroken:
        return QStringLiteral("catalogue-broken");
    case NotStarted:
        return QStringLiteral("not-started");
    case PackageRefused:
        return QStringLiteral("package-refused");
    default:
        break;
    }
    return QStringLiteral("operation-failed");
}

} // namespace dfu
