// The DFU bootloader's message set as the host sees it: the status record and
// its decoding, the command codes, the worker result codes, the device error
// texts, the command and data message builders, the status readers over HID
// and UART, and every sleep and time-out of the protocol in one place.
//
// Everything here except the two status readers is pure: no I/O, no state.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

class HIDProxy;
class UARTCommunicator;

// The device status, as both transports deliver it (14 bytes on the wire).
struct DFUStatus
{
    uint8_t stateFlags = 0;
    uint8_t errorCode = 0;
    uint32_t writeOffset = 0;
    uint32_t spaceAvailable = 0;
    uint32_t hardwareId = 0;
};

// Command codes carried by a command message.
enum class DfuCommand : uint8_t {
    SetAddress = 0x01,
    Erase = 0x02,
    SwitchToSystemDfu = 0x03,
    RestartBootloader = 0x04,
    LaunchFirmware = 0x05,
    EraseStorage = 0x10,
};

// What a worker reports (WorkerReport::code): a log line, the success or how
// the operation failed.
enum class WorkerError : int {
    Done = 0,
    EraseFailed = 1,
    CommFailed = 2,
    FileReadFailed = 3,
    WriteFailed = 4,
    Log = 5,
    // The device kept a busy bit set for longer than the step's bound; the
    // param is the step ("erase", "write", "erase storage") and the bound in
    // seconds, as a QVariantList.
    StaysBusy = 6,
    // The device went away during a step; the param is the step's name.
    Disconnected = 7,
};

// Reads the status over HID (feature report 3). False, with st untouched, when
// the proxy is null or closed, the read fails or the reply is short.
bool getStatus(HIDProxy *proxy, DFUStatus &st);
// Reads the status over UART from the channel's target. False, with st
// untouched, when the channel is null, the request cannot be sent, no reply
// comes in time, or the reply is from another address or not 15 bytes long.
// The reply taken from the queue is consumed whatever it holds.
bool getUStatus(UARTCommunicator *channel, DFUStatus &st);
// The text of a device error code ("no error", "crc error", ... "unknown error").
QString dfu_error_string(uint8_t code);

namespace dfu {

// Message kinds: the HID report id, or the first byte of a UART payload.
enum MessageKind : uint8_t {
    KindCommand = 0x01,
    KindData = 0x02,
    KindStatus = 0x03,
    KindInfo = 0x04,
    KindIdentify = 0x06,
};

// State bits of DFUStatus::stateFlags.
constexpr uint8_t StateErasing = 0x01;
constexpr uint8_t StateWriting = 0x02;
constexpr uint8_t StateBusyOther = 0x10;
// Any of these set: the device is busy (no storage erase may start).
constexpr uint8_t StateBusyMask = 0x13;

constexpr int StatusSize = 14; // status bytes
constexpr int UartStatusReplySize = 15; // UART reply payload: one ignored byte, then the status
constexpr int HidInfoSize = 32; // feature report 4 length
constexpr int HidCommandSize = 5; // command code and a 32-bit parameter
constexpr int HidDataBodySize = 63; // report 2 body
constexpr int HidDataOffset = 7; // first image byte in the report 2 body
constexpr int HidBlockSize = 56; // image bytes per report 2
constexpr int BulkBlockSize = 512; // image bytes per bulk transfer
constexpr int BulkInterface = 1; // USB interface of the bulk endpoint
constexpr int BulkInterfaceCount = 2;
constexpr uint8_t BulkInterfaceClass = 0xFF; // vendor specific
constexpr int UartBlockSize = 248; // image bytes per UART data payload
constexpr uint32_t FlashWindowBase = 0x08000000; // HID spaceAvailable is an address above this
constexpr uint8_t BroadcastAddress = 255; // UART: every device on the line
constexpr int IdentifyReplySize = 24; // identify reply payload bytes that count in a scan
constexpr int ScanSlots = 256; // reply times in the window of a broadcast scan

// Sleeps and time-outs of the protocol, in milliseconds.
namespace timing {
constexpr int EraseFirstPause = 500; // UART only: once, after the erase command
constexpr int ErasePoll = 100; // before each status query of an erase wait
constexpr int WritePoll = 50; // before each status query of a write wait
constexpr int BulkTransferTimeout = 5000; // per bulk OUT transfer
// How long a device may stay busy before the run gives up on it: a block,
// an erase (per KiB of the space it reports, never less than a minute) and a
// storage erase (SPI flash chips take up to minutes for a full erase).
constexpr int WriteBusyBound = 5000;
constexpr int EraseBusyPerKiB = 100;
constexpr int EraseBusyMinimum = 60000;
constexpr int StorageBusyBound = 300000;
constexpr int AbortWait = 1000; // runner: wait for the worker thread after an abort
constexpr int AbortQuitWait = 100; // runner: wait after asking the thread to quit
// The UART status reply wait for a line speed: 4000000 / baud (34 ms at 115200);
// the channel adds its own margin. 0 or negative speeds give 0 (no wait).
constexpr int uartStatusWait(int baud)
{
    return baud > 0 ? int(4000000u / unsigned(baud)) : 0;
}
// Device search: the first attempt starts SearchDelay after the search does,
// the next ones every SearchInterval, and the search gives up after
// SearchAttempts failed ones.
constexpr int SearchDelay = 1000;
constexpr int SearchInterval = 500;
constexpr int SearchAttempts = 10;
// A node that refuses to be opened (EACCES, EPERM) is tried again only this
// long after it appeared: udev sets a new node's owner, mode and ACL a moment
// after the kernel made it (well under a second, longer on a busy system).
constexpr int PermissionSettle = 2000;
// From a reboot-type command (restart, switch loader, launch) to the end of
// the job: time for the command to leave before the device goes away.
constexpr int RebootGrace = 2000;
// The time one UART device needs to answer a short request at a line speed:
// floor(5000000 / baud + 0.5) ms (43 at 115200, 521 at 9600); 0 for no speed.
constexpr int uartReplyTime(uint32_t baud)
{
    return baud > 0 ? int((10000000ull + baud) / (2ull * baud)) : 0;
}
// A broadcast scan waits one reply time per possible address (11008 ms at 115200).
constexpr int uartScanWindow(uint32_t baud)
{
    return ScanSlots * uartReplyTime(baud);
}
} // namespace timing

// Names of the protocol steps reported with a communication failure. They
// reach the user inside a translated message but are not translated themselves.
namespace step {
inline const QString Erase = QStringLiteral("erase");
inline const QString GetStatus = QStringLiteral("get status");
inline const QString SetAddress = QStringLiteral("set address");
inline const QString CheckAddress = QStringLiteral("get status / set address");
inline const QString DataTransfer = QStringLiteral("data transfer");
inline const QString BulkTransfer = QStringLiteral("data bulk transfer");
inline const QString EraseStorage = QStringLiteral("erase storage");
inline const QString EepromErase = QStringLiteral("eeprom_erase");
} // namespace step

// Decodes 14 status bytes (at least 14 must be given; later bytes are ignored).
// No reduction of spaceAvailable is applied.
bool decode_status(const QByteArray &bytes, DFUStatus &st);
// A UART status reply payload: exactly 15 bytes, one ignored byte and then the
// status. False, with st untouched, for any other length.
bool decode_uart_status(const QByteArray &payload, DFUStatus &st);
// The HID spaceAvailable word: values above 0x08000000 lose that base.
uint32_t reduce_space(uint32_t raw);

// done * 100 / total to the nearest integer, halves up; 100 when total is 0.
int percent(uint64_t done, uint64_t total);

// The 5-byte HID command body: code, then the 32-bit little-endian parameter.
QByteArray hid_command(DfuCommand cmd, uint32_t param = 0);
// The UART command payload: 0x01, code, and for SetAddress alone the 4-byte
// little-endian parameter.
QByteArray uart_command(DfuCommand cmd, uint32_t param = 0);
// A zeroed 63-byte HID data body (report 2).
QByteArray hid_data_body();
// Places n (<= 56) image bytes at body bytes 7..; the rest of the body is kept.
void hid_fill_data(QByteArray &body, const char *data, int n);
// The UART data payload: 0x02 followed by n (<= 248) image bytes, written into
// payload (reusing its storage).
void uart_fill_data(QByteArray &payload, const char *data, int n);
// The single-byte UART requests.
QByteArray uart_request(MessageKind kind);

// The info text of a HID feature report 4 reply: up to the first zero byte
// (at most 32 bytes), Latin-1.
QString hid_info_text(const QByteArray &reply);
// The info text of a UART info reply payload: from byte 1 to the first zero
// byte or the end, Latin-1.
QString uart_info_text(const QByteArray &payload);
// The device name of a UART identify reply payload: from byte 0 to the first
// zero byte, Latin-1.
QString identify_name(const QByteArray &payload);

} // namespace dfu
