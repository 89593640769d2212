// The panel's texts for the job's reasons. See paneltexts.h.
#include "dfu/paneltexts.h"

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
    return QString();
}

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
