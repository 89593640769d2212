// The bootloader of one simulated device: its memory, its status record, its
// timing and its scripted faults, with no transport inside.
//
// The adapters (hidraw, usbdevfs, tty) turn what the host sends into calls of
// the message functions below and send back what they return. Tests may also
// call them directly to exercise the model alone. Every public function is
// thread-safe: umockdev handlers and the serial bus call in from their own
// threads while a test inspects the model from its main thread.
#pragma once

#include "sim/simdeviceconfig.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <mutex>

// Which road a message came by.
enum class SimTransport { Hid, Uart, Bulk };

// One message as the device received it, for assertions on order and content.
struct SimMessage
{
    enum Kind {
        Command, // command message (kind 0x01); command and param are set
        Data, // data block; length = image bytes carried, offset = where it went
        StatusQuery, // kind 0x03
        InfoQuery, // kind 0x04
        Identify, // UART kind 0x06
        Unknown // anything else (unknown kind, malformed command); command = kind byte
    };
    Kind kind = Unknown;
    SimTransport transport = SimTransport::Hid;
    quint8 command = 0; // DfuCommand code for Command
    quint32 param = 0; // command parameter (0 when none was sent)
    bool hasParam = false;
    int length = 0; // Data: image bytes in the block (HID: always 56)
    quint32 offset = 0; // Data: write offset at which the block was taken
    quint8 errorAfter = 0; // the device's errorCode once the message was handled
    qint64 atMs = 0; // milliseconds since the model was created

    // Short text for failure messages and dumps, e.g. "Command 0x01 56",
    // "Data@56+56", "Status".
    QString toString() const;
};

class BootloaderModel
{
public:
    // Command codes (the device side of DfuCommand).
    enum Command : quint8 {
        SetAddress = 0x01,
        Erase = 0x02,
        SwitchToSystemDfu = 0x03,
        RestartBootloader = 0x04,
        LaunchFirmware = 0x05,
        EraseStorage = 0x10
    };
    // Device error codes.
    enum Error : quint8 {
        NoError = 0,
        FlashError = 1,
        Busy = 2,
        InvalidAddress = 3,
        AlignmentError = 4,
        NotErased = 5,
        Protected = 6,
        CrcError = 7,
        Overrun = 8
    };
    // State bits of the status record.
    enum StateBit : quint8 { EraseRunning = 0x01, BlockWriting = 0x02, BusyState = 0x10 };

    static constexpr int HidBlockSize = 56; // image bytes in a HID data report
    static constexpr int UartBlockMax = 248; // image bytes in a UART data message
    static constexpr int BulkBlockMax = 512; // image bytes in one bulk transfer
    static constexpr quint32 FlashBase = 0x08000000; // HID spaceAvailable base

    explicit BootloaderModel(const SimDeviceConfig &config);

    const SimDeviceConfig &config() const { return m_config; }

    // --- Messages, as the adapters deliver them -------------------------
    // A command. param/hasParam as sent (HID always has a parameter, UART
    // only for SetAddress).
    void command(SimTransport t, quint8 code, quint32 param, bool hasParam);
    // A data block written at the current write offset, which then advances
    // by its length. Over HID, bytes is the 56-byte data field. The device
    // takes the block from its buffer SimTiming::pickupMs after it arrived;
    // only then do memory, write offset and the busy bit change.
    void data(SimTransport t, const QByteArray &bytes);

    // HID output report as written by hid_write: report id first (1 = command,
    // 2 = data; the body is the 63 bytes after it). Shorter reports are logged
    // as Unknown and change nothing.
    void hidOutputReport(const QByteArray &report);
    // HID feature report read (HIDIOCGFEATURE). Fills *reply with the report
    // id followed by the data (status: 14 bytes, info: 32 bytes). Returns
    // false for an unknown id or a scripted failure (a stall: the hidraw adapter answers EPIPE).
    bool hidGetFeature(quint8 reportId, QByteArray *reply);

    // A UART payload addressed to this device. Returns true and sets *reply to
    // the reply payload when the device answers (status, info, identify).
    bool uartRequest(const QByteArray &payload, QByteArray *reply);
    // The address the device's replies carry (its own, or the scripted one).
    quint8 replyAddress() const;

    // The 14 status bytes as the device would report them now; spaceAvailable
    // raw (0x08000000 + space) for Hid/Bulk, plain for Uart. Not logged.
    QByteArray statusBytes(SimTransport t) const;

    // --- Device presence ------------------------------------------------
    // False once the device has disappeared (scripted fault or vanish()).
    bool present() const;
    void vanish();
    // Back after vanishing, as a device plugged in again: messages are taken
    // again; memory, counters and faults stay as they were (so a
    // disappearAfterBlocks device vanishes again at its next block).
    void reappear();

    // --- Inspection -----------------------------------------------------
    QByteArray memory() const;
    // The first n bytes of memory.
    QByteArray memory(int n) const;
    QList<SimMessage> log() const;
    // The log without status, info and identify queries.
    QList<SimMessage> writes() const;

    quint8 errorCode() const;
    quint32 writeOffset() const;
    quint8 stateFlags() const;
    int eraseCount() const; // Erase commands accepted
    int storageEraseCount() const; // EraseStorage commands accepted
    int blockCount() const; // data blocks received (any outcome)
    // Messages refused with Busy because the device was busy or had a block
    // still waiting to be taken: a host that did not wait long enough.
    int busyViolationCount() const;
    quint32 lastEraseLength() const; // HID Erase parameter (UART: space)
    bool launched() const; // LaunchFirmware received
    bool restarted() const; // RestartBootloader received
    bool switchedToSystemDfu() const; // SwitchToSystemDfu received
    // True when the last data block that was programmed was at offset 0 and
    // no block came after it (the image's first block written last).
    bool firstBlockWrittenLast() const;
    // Offsets of programmed blocks, in order.
    QList<quint32> programmedOffsets() const;
    // Milliseconds since the model was made: the clock of its log.
    qint64 nowMs() const;

private:
    using Clock = std::chrono::steady_clock;
    void logMessage(SimMessage m);
    struct PendingBlock
    {
        bool waiting = false;
        Clock::time_point takenAt; // when the device takes it from its buffer
        SimTransport transport = SimTransport::Hid;
        QByteArray bytes; // what lands in memory (a HID block clipped at the end)
        quint32 advance = 0; // how far the write offset moves
        int index = 0; // the block's index among all data blocks
    };

    // An Erase or EraseStorage the device has taken but not yet acted on
    // (SimTiming::eraseLagMs).
    struct PendingErase
    {
        bool waiting = false;
        Clock::time_point startsAt;
        bool storage = false;
        quint32 length = 0; // Erase: the length asked for
        // A message was refused as busy while the erase waited: its error
        // outlives the erase's start.
        bool refusedMeanwhile = false;
    };

    void startBusy(quint8 bit, double ms, Clock::time_point from) const;
    // Carries out an erase command from the given moment on.
    void eraseLocked(const PendingErase &e, Clock::time_point from) const;
    quint8 flagsLocked() const;
    bool busyLocked() const;
    // Starts a late erase and programs a waiting block once their time has
    // come. Called before every look at or change of the state they affect.
    void pickUpLocked() const;
    void programLocked(const PendingBlock &b) const;
    // True, counting a violation, when a message that needs an idle device
    // arrives while it is busy or a block still waits to be taken.
    bool busyViolationLocked();
    void commandLocked(SimTransport t, quint8 code, quint32 param, bool hasParam);
    void dataLocked(SimTransport t, const QByteArray &bytes);
    QByteArray statusLocked(SimTransport t) const;
    bool statusFailsLocked();

    mutable std::mutex m_mutex;
    SimDeviceConfig m_config;
    QList<SimMessage> m_log;
    Clock::time_point m_start;
    // What the device does on its own clock once a block has been taken:
    // programming it, moving the write offset, the busy bit. The model
    // catches up lazily whenever someone looks, the status readers and the
    // const inspection functions included, hence mutable.
    mutable QByteArray m_memory;
    mutable QList<quint32> m_programmed;
    mutable PendingBlock m_pending;
    mutable PendingErase m_lateErase;
    mutable Clock::time_point m_busyUntil;
    mutable quint8 m_busyBit = 0;
    mutable bool m_busyForever = false;
    mutable quint32 m_writeOffset = 0;
    mutable bool m_lastWasFirst = false;
    // A late erase changes these when it starts, also under a look.
    mutable quint8 m_error = 0;
    mutable bool m_addressSet = false;
    bool m_present = true;
    mutable int m_eraseCount = 0;
    mutable int m_eraseIndex = 0;
    mutable int m_storageEraseCount = 0;
    int m_blockIndex = 0;
    int m_statusIndex = 0;
    int m_busyViolations = 0;
    mutable quint32 m_lastEraseLength = 0;
    bool m_launched = false;
    bool m_restarted = false;
    bool m_switched = false;
};
