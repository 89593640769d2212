// Identity, timing and scripted faults of one simulated DFU bootloader.
//
// A SimDeviceConfig is plain data: tests and the device runner fill one in
// (directly or from JSON, see simtestbed.h) and hand it to a BootloaderModel.
// Nothing here knows about a transport; the adapters read the USB and serial
// fields when they publish the device through umockdev.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// How long the device is busy after a command, before scaling. The defaults
// are those of a small microcontroller: 1 KiB flash pages erased in about 20 ms each,
// a 56-byte HID block programmed in about 1.5 ms, and a data block left in the
// receive buffer for about 0.3 ms until the main loop takes it.
struct SimTiming
{
    // Multiplies every duration below. 0 makes every operation instant (the
    // busy bits are never seen set); 0.1 runs ten times faster than a device.
    double scale = 1.0;
    int pageSize = 1024; // erase granularity in bytes
    double erasePageMs = 20.0; // per page
    double hidBlockMs = 1.5; // one 56-byte HID data report
    double uartBlockMs = 2.0; // one UART data message (up to 248 bytes)
    double bulkBlockMs = 5.0; // one bulk OUT transfer (up to 512 bytes)
    double storageEraseMs = 300.0; // EraseStorage (SPI flash / EEPROM)
    // Data blocks only: the time from a block's arrival until the device takes
    // it from its receive buffer and starts programming it. Meanwhile the
    // status still shows the old write offset and no busy bit, so "not busy"
    // alone does not say that a block is done; commands act at once.
    double pickupMs = 0.3;
    // Erase and EraseStorage: the time from the command until the device
    // acts on it, as a device does that answers status reads on one endpoint
    // before it has taken a command that came on another. Meanwhile the
    // status shows the state from before the command (no busy bit) and any
    // message that needs an idle device counts as a busy violation.
    double eraseLagMs = 0;

    QJsonObject toJson() const;
    // Fields missing from the object keep their defaults.
    static SimTiming fromJson(const QJsonObject &o);
};

// Faults a test scripts into one device. Indices count from 0 over the whole
// life of the model; -1 disables a fault.
struct SimFaults
{
    // Erase commands (Erase and EraseStorage together): the erase with this
    // index ends with eraseErrorCode instead of success.
    int eraseErrorAt = -1;
    quint8 eraseErrorCode = 1;

    // Data blocks of any transport: the block with this index is not
    // programmed and sets blockErrorCode.
    int blockErrorAt = -1;
    quint8 blockErrorCode = 7;

    // Status queries: from query number statusFailAt on, statusFailCount
    // queries in a row get no answer (UART) or a failed feature read (HID,
    // EPIPE, a stall); a count of -1 means all of them.
    int statusFailAt = -1;
    int statusFailCount = 1;
    // Length of the status answer in bytes after the report id / kind byte:
    // -1 = the correct 14; e.g. 13 (short) or 20 (long). Over UART the reply
    // payload is this + 1 bytes.
    int statusLength = -1;
    // Status queries that arrive while the device is busy (an erase or a
    // block write running) or still has a block to take fail like statusFailAt
    // ones: a device whose firmware cannot answer while it works.
    bool statusFailsWhileBusy = false;

    // Info query: no answer (UART) / failed feature read (HID).
    bool infoFails = false;
    // Identify (UART 0x06): no answer at all.
    bool identifyFails = false;
    // Identify reply payload, exactly as given, instead of the name padded
    // with zeros to 24 bytes (e.g. 23 or 25 bytes to test the scan filter).
    QByteArray identifyReply;
    bool identifyReplySet = false;

    // UART replies carry this address instead of the device's own.
    int replyFromAddress = -1;

    // Bulk OUT transfers: the transfer with this index fails (the URB ends
    // with -EPIPE, libusb reports LIBUSB_ERROR_PIPE) and nothing reaches the
    // model. bulkFailTimeout makes it never complete instead, so libusb runs
    // into its time-out.
    int bulkFailAt = -1;
    bool bulkFailTimeout = false;

    // After this many data blocks (any transport) the device is gone: HID and
    // USB calls fail with ENODEV, the serial device stops answering.
    int disappearAfterBlocks = -1;

    // Once an erase or a block write has started it never completes: its busy
    // bit (and bit 4) stays set for ever.
    bool stayBusy = false;
    // The same from the data block with this index on (any transport): the
    // erase completes, that block is programmed and its write never does.
    int stayBusyAtBlock = -1;

    // After SetAddress the status reports writeOffset + this (0 = correct).
    qint32 writeOffsetSkew = 0;

    // Opening a node of the device fails with EACCES, as for a user without
    // rights on it (SimTestbed::refuseOpen): the hidraw node, the usbdevfs
    // node (USB devices), the tty (serial devices; the whole port, whichever
    // device on it asks).
    bool refuseHidrawOpen = false;
    bool refuseUsbOpen = false;
    bool refuseTtyOpen = false;

    QJsonObject toJson() const;
    static SimFaults fromJson(const QJsonObject &o);
};

// Vendor and product ids used by the simulated bootloaders.
namespace simids {
constexpr quint16 Vendor = 0x0483;
constexpr quint16 ProductWdg = 0x5750; // "WDG DFU", "IO DFU"
constexpr quint16 ProductUpy = 0x5751; // "UPY DFU", "UPY WDFU", "DFU HID Interface"
constexpr quint16 ProductSpare = 0x5752;
// The product id that belongs to a product string (ProductSpare for others).
quint16 productIdFor(const QString &product);
} // namespace simids

struct SimDeviceConfig
{
    // Identify reply (UART) and a name for logs and dumps.
    QString name = QStringLiteral("SIM DFU");
    // Information text (info query); may end in " S" or " E".
    QString info = QStringLiteral("Simulated bootloader 1.0");
    quint32 hardwareId = 0x00000001;
    // Bytes available for an image; the memory has this size. HID reports it
    // raw as 0x08000000 + space, UART plain.
    quint32 space = 64 * 1024;
    // USB serial number string; empty = the device has none.
    QString serial = QStringLiteral("SIM0001");
    quint16 vendorId = simids::Vendor;
    // 0 = derived from product with simids::productIdFor.
    quint16 productId = 0;
    QString manufacturer = QStringLiteral("Ferrund");
    QString product = QStringLiteral("WDG DFU");
    // RS485 bus address (0..254) for serial devices.
    quint8 address = 1;
    // USB devices: a second, vendor-specific interface with a bulk OUT
    // endpoint of bulkMaxPacket bytes (64 or 512).
    bool bulk = false;
    quint16 bulkMaxPacket = 512;
    // USB devices: string descriptor 0 lists one language (0x0409), and a
    // request for any other string in another language stalls (the control
    // transfer fails with EPIPE, LIBUSB_ERROR_PIPE), as some devices do.
    // Otherwise every string is answered whatever the language asked.
    bool strictLanguage = false;
    // Memory content before the first erase; empty = erased (0xFF). Shorter
    // content is followed by 0xFF.
    QByteArray initialMemory;

    SimTiming timing;
    SimFaults faults;

    quint16 effectiveProductId() const
    {
        return productId ? productId : simids::productIdFor(product);
    }

    QJsonObject toJson() const;
    // Reads the keys documented in sim/README.md; unknown keys are ignored.
    // Numbers may be JSON numbers or strings in decimal or 0x-hex. Returns
    // false with a message in *error on a malformed value.
    static bool fromJson(const QJsonObject &o, SimDeviceConfig *out, QString *error);

    // The short form of a device, as yrdfu-sim's --device takes it and as
    // tests describe boards: TYPE[:KEY=VALUE,...], e.g.
    //   hid:product=WDG DFU,serial=A1,hardwareId=0x42,timing.scale=0.05
    //   serial:port=ttyUSB0,address=5,name=IO-8 DFU,faults.identifyFails=true
    // TYPE is hid, bulk (hid with the bulk interface), serial or rawserial;
    // KEY a key of the JSON description (port included), timing.KEY or
    // faults.KEY. A value runs to the next comma: the form has no way to
    // write a comma inside one.
    //
    // Into the JSON description of one device (with its "type"). Returns
    // false with a message in *error on a malformed form: an unknown type or
    // key, a pair without '=', a key given twice, or a value that is not of
    // the key's kind (a number, true or false).
    static bool shortFormToJson(const QString &text, QJsonObject *out, QString *error);
    // The same read into *out (on top of its values, like fromJson): type
    // bulk sets bulk; type and port themselves belong to the testbed.
    static bool fromShortForm(const QString &text, SimDeviceConfig *out, QString *error);
    // This device in the short form, naming the values that differ from a
    // default SimDeviceConfig's. type: hid or bulk (from bulk) when empty.
    // Empty when a text value holds a comma.
    QString toShortForm(const QString &type = QString()) const;
};
