// USB flashing: the bulk path first, the HID report path when the device has
// no bulk interface or its first bulk transfer fails; and the SPI flash erase.
// Both paths are the one flashing routine over their links.
#include "dfu/engine/hiddfu_usb_worker.h"

#include <QFile>

#include "dfu/engine/bulklink.h"
#include "dfu/engine/hidlink.h"
#include "hid/hidproxydesktop.h"

hiddfu_usb_worker::hiddfu_usb_worker(QObject *parent)
    : hiddfu_worker(parent)
{ }

void hiddfu_usb_worker::end(const RunEnd &e)
{
    switch (e.kind) {
    case RunEnd::Succeeded:
        report(WorkerError::Done, e.param);
        emit finished(true);
        break;
    case RunEnd::Failed:
        fail(e.code, e.param);
        break;
    case RunEnd::Aborted:
    case RunEnd::Declined:
        emit finished(false);
        break;
    }
}

void hiddfu_usb_worker::flash(QObject *vhandle, QFile *iofile)
{
    abortRequested = false;
    auto *proxy = qobject_cast<HIDProxy *>(vhandle);
    qint64 start = 0;
    uint32_t length = 0;
    QString why;
    if (!imageBounds(iofile, start, length, why)) {
        fail(WorkerError::FileReadFailed, why);
        return;
    }
    if (!proxy) {
        fail(WorkerError::CommFailed, dfu::step::Erase);
        return;
    }
    if (flash_bulk(proxy, iofile, uint32_t(start), length))
        return;
    HidLink link(proxy);
    end(FlashRun(link, profile(FlashProfile::hidReports()), runHooks())
            .flash(iofile, start, length));
}

bool hiddfu_usb_worker::flash_bulk(HIDProxy *proxy, QFile *file, uint32_t start, uint32_t length)
{
    if (!BulkLink::available(proxy)) {
        // Flashed the slow way; when the bulk interface is there after all,
        // say why, once.
        const QString why = bulkRefusal(proxy);
        if (!why.isEmpty())
            report(WorkerError::Log, why);
        return false;
    }
    BulkLink link(proxy);
    const RunEnd e
        = FlashRun(link, profile(FlashProfile::usbBulk()), runHooks()).flash(file, start, length);
    if (e.kind == RunEnd::Declined) {
        // The device erased for nothing; the report path erases it again.
        report(WorkerError::Log, tr("Bulk interface not supported - fallback to the slower one"));
        return false;
    }
    end(e);
    return true;
}

QString hiddfu_usb_worker::bulkRefusal(HIDProxy *proxy) const
{
    const auto *desktop = qobject_cast<HIDProxyDesktop *>(proxy);
    if (!desktop)
        return QString();
    // A device whose node this user may not open could be the one, bulk
    // interface and all; that cannot be told without opening it.
    if (!desktop->rawPermissionDenied().isEmpty())
        return tr("Fast USB path not available: permission denied on %1; using HID reports")
            .arg(desktop->rawPermissionDenied());

    // Devices with these ids that were opened but not matched. Whether the
    // bulk interface is among them decides whether to say anything; the
    // device behind the HID device is one whose serial number could not be
    // compared, if any was, preferably one with the bulk interface.
    bool offered = false;
    const UsbSerialMatch::Unmatched *unknown = nullptr;
    const QList<UsbSerialMatch::Unmatched> unmatched = desktop->rawUnmatched();
    for (const UsbSerialMatch::Unmatched &u : unmatched) {
        const bool bulk = BulkLink::offeredBy(u.interfaceClasses);
        offered = offered || bulk;
        if (u.why == UsbSerialMatch::Unmatched::OtherSerial)
            continue;
        if (!unknown || (bulk && !BulkLink::offeredBy(unknown->interfaceClasses)))
            unknown = &u;
    }
    if (!offered)
        return QString();
    if (!unknown)
        return tr("Fast USB path not available: no USB device with serial number \"%1\"; using "
                  "HID reports")
            .arg(desktop->serialNumber());
    if (unknown->why == UsbSerialMatch::Unmatched::NoSerial)
        return tr("Fast USB path not available: %1 has no serial number; using HID reports")
            .arg(unknown->node);
    return tr("Fast USB path not available: the serial number of %1 could not be read; using HID "
              "reports")
        .arg(unknown->node);
}

void hiddfu_usb_worker::eeprom_erase(QObject *handle)
{
    // A request left over from an earlier run must not end this one.
    abortRequested = false;
    auto *proxy = qobject_cast<HIDProxy *>(handle);
    if (!proxy) {
        fail(WorkerError::CommFailed, dfu::step::EraseStorage);
        return;
    }
    HidLink link(proxy);
    end(FlashRun(link, profile(FlashProfile::hidReports()), runHooks()).eraseStorage());
}
