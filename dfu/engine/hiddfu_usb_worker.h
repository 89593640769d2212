// Flashing and SPI flash storage erase of a device on USB: image data through
// the vendor bulk interface when the device offers it, else through HID output
// reports; commands and status always through HID reports. The handle is the
// panel's HIDProxy, which stays on the GUI thread and is called from here (it
// runs no timers of its own while the panel keeps polling and the watchdog off).
#pragma once

#include "dfu/engine/hiddfu_worker.h"

class HIDProxy;

class hiddfu_usb_worker : public hiddfu_worker
{
    Q_OBJECT

public:
    explicit hiddfu_usb_worker(QObject *parent = nullptr);

public slots:
    void flash(QObject *vhandle, QFile *iofile) override;
    void eeprom_erase(QObject *handle) override;

public:
    // The bulk path. False when it declines (no bulk interface, or the first
    // bulk transfer failed) and the report path must run; true when the run
    // was carried out and its outcome reported.
    bool flash_bulk(HIDProxy *proxy, QFile *file, uint32_t start, uint32_t length);

private:
    // Reports how a run ended: the result code, then finished().
    void end(const RunEnd &e);
    // The log line saying why a device without a usable bulk interface is
    // flashed through HID reports although the bulk interface is there (or
    // may be): its USB node may not be opened, or it cannot be told from
    // its twins. Empty when there is nothing to say.
    QString bulkRefusal(HIDProxy *proxy) const;
};
