// The panel's texts for the job's reasons. See paneltexts.h.
#include "dfu/engine/paneltexts.h"

#include <QFileInfo>

// The English text is also the key of the translation lookup, together with the context. Changing
// a single letter here makes the translated entry unreachable until the translation files follow.
// Values in args are read with value(), which gives an empty string for a missing entry, so a
// short list leaves a gap in the sentence instead of an out-of-range access.
QString PanelTexts::refusal(FlashJob::Refusal reason, const QStringList &args)
{
    using R = FlashJob::Refusal;
    switch (reason) {
    case R::None:
        break;
    case R::NotConnected:
        return QCoreApplication::translate("HIDDfu", "The device is not connected");
    case R::Busy:
        return QCoreApplication::translate("HIDDfu", "Busy flashing. Please wait");
    case R::CannotOpenFile:
        // Both values go in through one arg() call, which replaces the markers in a single pass.
        // With chained calls, a file name containing "%2" would receive the error text.
        return QCoreApplication::translate("HIDDfu", "Cannot read firmware file %1: %2")
            .arg(args.value(0), args.value(1));
    case R::PackageInvalid:
        return QCoreApplication::translate("HIDDfu", "Firmware package is invalid");
    case R::NotAPackage:
        return QCoreApplication::translate("HIDDfu", "%1 is not a firmware package")
            .arg(args.value(0));
    case R::IncompatibleHardware:
        return QCoreApplication::translate(
                   "HIDDfu",
                   "Incompatible hardware detected.\n%1 firmware package is designed for a "
                   "different board")
            .arg(args.value(0));
    case R::NoStatus:
        return QCoreApplication::translate("HIDDfu", "Communication error: during %1")
            .arg(args.value(0));
    case R::TooBig:
        return QCoreApplication::translate(
                   "HIDDfu",
                   "Cannot flash this firmware - it is %1 bytes bigger than maximum amount of "
                   "space available.")
            .arg(args.value(0));
    case R::DeviceBusy:
        return QCoreApplication::translate("HIDDfu", "The device is busy");
    case R::CannotSend:
        return QCoreApplication::translate("HIDDfu", "Cannot send the command to the device");
    }
    // Reached for None, and for a value outside the enumeration, since the switch has no default.
    return QString();
}

// The detail is used as it comes and is dropped for EraseFailed and Unknown, whose texts have no
// place for it.
QString PanelTexts::failure(FlashJob::Failure failure, const QString &detail)
{
    switch (failure) {
    case FlashJob::Failure::EraseFailed:
        return QCoreApplication::translate("HIDDfu", "Error erasing old firmware");
    case FlashJob::Failure::CommFailed:
        return QCoreApplication::translate("HIDDfu", "Communication error: %1").arg(detail);
    case FlashJob::Failure::FileReadFailed:
        return QCoreApplication::translate("HIDDfu", "Error reading from file (%1)").arg(detail);
    case FlashJob::Failure::WriteFailed:
        // The detail is appended after the translated text, on its own line, so percent signs in
        // it are never taken for markers.
        return QCoreApplication::translate("HIDDfu", "Error flasing new firmware. Internal error:")
            + QLatin1Char('\n') + detail;
    case FlashJob::Failure::StaysBusy:
        return QCoreApplication::translate("HIDDfu", "The device stays busy: %1").arg(detail);
    case FlashJob::Failure::Disconnected:
        return QCoreApplication::translate("HIDDfu", "The device was disconnected during %1")
            .arg(detail);
    case FlashJob::Failure::Unknown:
        break;
    }
    return QCoreApplication::translate("HIDDfu", "Unknown error");
}

// The detail is what the user has to look at: a port or device path, as the texts use it. The
// serial flag chooses between the two kinds of advice for PermissionDenied and between the two
// closing texts for NoDevice.
QString PanelTexts::searchEnd(FlashJob::SearchEnd end, const QString &detail, bool serial)
{
    switch (end) {
    case FlashJob::SearchEnd::PermissionDenied:
        if (serial) {
            // The group that may open the port is the one to join (dialout
            // on most systems).
            const QString group = QFileInfo(detail).group();
            // QFileInfo gives an empty group when it cannot be determined, for example when the
            // port has vanished since the search; the usual name then stands in, so the advice
            // never shows empty brackets.
            return QCoreApplication::translate(
                       "HIDDfu",
                       "Permission denied on %1: this user may not open the serial port. Add "
                       "the user to the port's group (%2) and log in again; see "
                       "docs/device-permissions.md.")
                .arg(detail, group.isEmpty() ? QStringLiteral("dialout") : group);
        }
        return QCoreApplication::translate(
                   "HIDDfu",
                   "Permission denied on %1: the device is connected but this user may not "
                   "open it. Install the udev rules as /etc/udev/rules.d/70-yrhiddfu.rules (a "
                   "package installs them for you) and plug the device in again; see "
                   "docs/device-permissions.md.")
            .arg(detail);
    case FlashJob::SearchEnd::PortUnavailable:
        return QCoreApplication::translate("HIDDfu", "Cannot open the serial port %1").arg(detail);
    case FlashJob::SearchEnd::NotChosen:
        return QCoreApplication::translate("HIDDfu", "No device was chosen");
    case FlashJob::SearchEnd::NoDevice:
        break;
    }
    // NoDevice ends up here. Only the serial text names the detail, so for USB it is ignored.
    if (serial)
        return QCoreApplication::translate("HIDDfu", "No DFU capable device answered on %1")
            .arg(detail);
    return QCoreApplication::translate("HIDDfu", "No DFU capable USB device available");
}

QString PanelTexts::device(const DeviceCandidate &device)
{
    // The name stands in only when the product string is empty.
    const QString product = device.product.isEmpty() ? device.name : device.product;
    // Zero counts as a real address; a negative one means the device has none. This test comes
    // before the serial number, so a device with both is shown by its address: product "Meter" at
    // address 0 reads "Meter at address 0". The number is turned into a string so that both values
    // fit the single-pass arg().
    if (device.address >= 0)
        return QCoreApplication::translate("HIDDfu", "%1 at address %2")
            .arg(product, QString::number(device.address));
    if (device.serial.isEmpty())
        return product;
    return QCoreApplication::translate("HIDDfu", "%1 (serial %2)").arg(product, device.serial);
}

QString PanelTexts::candidate(const DeviceCandidate &device)
{
    // The parameter hides the function of the same name, so the class name in front of the call is
    // required.
    if (device.info.isEmpty())
        return PanelTexts::device(device);
    return QCoreApplication::translate("HIDDfu", "%1: %2")
        .arg(PanelTexts::device(device), device.info);
}

QString PanelTexts::updateQuestion(const DeviceCandidate &device, const QString &description,
                                   const QString &fileName)
{
    // The angle brackets need a plain text display: shown as rich text, the placeholder would be
    // read as a tag and disappear.
    const QString what = description.isEmpty() ? QStringLiteral("<no info>") : description;
    // All three strings are replaced in one pass, because the description and the file name come
    // from outside and may contain percent markers themselves.
    return QCoreApplication::translate("HIDDfu", "Update %1 with %2 (%3)?")
        .arg(PanelTexts::device(device), what, fileName);
}
