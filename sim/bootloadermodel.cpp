// The simulated bootloader's behaviour. Every public entry takes the mutex;
// the *Locked helpers expect it held.
#include "sim/bootloadermodel.h"

#include <algorithm>
#include <cmath>

namespace {

// Stores v least significant byte first: 0x08000000 becomes 00 00 00 08. The array must already
// hold the bytes from at to at + 3.
void putLe32(QByteArray *b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        (*b)[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Reverse of putLe32. Callers check the length first. The cast to quint8 keeps a byte such as 0xFF
// from being sign-extended into the higher bytes.
quint32 le32(const QByteArray &b, int at)
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= quint32(quint8(b.at(at + i))) << (8 * i);
    return v;
}

// Returns exactly size bytes: longer text is cut, shorter text is filled up with zero bytes.
QByteArray padded(const QByteArray &text, int size)
{
    QByteArray b = text.left(size);
    b.append(QByteArray(size - b.size(), '\0'));
    return b;
}

const char *kindName(SimMessage::Kind k)
{
    switch (k) {
    case SimMessage::Command:
        return "Command";
    case SimMessage::Data:
        return "Data";
    case SimMessage::StatusQuery:
        return "Status";
    case SimMessage::InfoQuery:
        return "Info";
    case SimMessage::Identify:
        return "Identify";
    case SimMessage::Unknown:
        break;
    }
    return "Unknown";
}

} // namespace

// A command sent without a parameter shows "-" in its place, which tells it apart from one that
// carried 0.
QString SimMessage::toString() const
{
    switch (kind) {
    case Command:
        return QStringLiteral("Command 0x%1 %2")
            .arg(command, 2, 16, QLatin1Char('0'))
            .arg(hasParam ? QString::number(param) : QStringLiteral("-"));
    case Data:
        return QStringLiteral("Data@%1+%2").arg(offset).arg(length);
    case Unknown:
        return QStringLiteral("Unknown 0x%1 len %2")
            .arg(command, 2, 16, QLatin1Char('0'))
            .arg(length);
    default:
        return QString::fromLatin1(kindName(kind));
    }
}

// With m_busyUntil equal to the start time the device begins idle. The initialisation relies on
// m_start being declared before m_busyUntil.
BootloaderModel::BootloaderModel(const SimDeviceConfig &config)
    : m_config(config)
    , m_start(Clock::now())
    , m_busyUntil(m_start)
{
    // A scale of 0 removes every timed delay, so a negative one is treated the same way.
    if (m_config.timing.scale < 0)
        m_config.timing.scale = 0;
    // Erase divides by the page size, so it must be at least 1.
    if (m_config.timing.pageSize < 1)
        m_config.timing.pageSize = 1024;
    // Starts fully erased, then the initial image is laid over the front. The image is clipped to
    // the space first, so the memory keeps its size.
    m_memory = QByteArray(int(m_config.space), char(0xFF));
    const QByteArray init = m_config.initialMemory.left(int(m_config.space));
    m_memory.replace(0, init.size(), init);
}

qint64 BootloaderModel::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
}

// Stamps the error as it stands at this call, so a handler must settle m_error before it logs.
void BootloaderModel::logMessage(SimMessage m)
{
    m.atMs = nowMs();
    m.errorAfter = m_error;
    m_log.append(m);
}

namespace {

// Rounds to whole microseconds, so fractions of a millisecond survive a small scale: 0.5 ms at
// scale 0.01 is 5 microseconds.
std::chrono::microseconds scaledMs(double ms, double scale)
{
    return std::chrono::microseconds(qint64(std::llround(ms * scale * 1000.0)));
}

} // namespace

// Replaces the busy bit and the end time of the previous operation. The from time may lie in the
// past, in which case part or all of the busy period is already over.
void BootloaderModel::startBusy(quint8 bit, double ms, Clock::time_point from) const
{
    m_busyBit = bit;
    // This latch is not reset anywhere in the model: from here on the device reports busy for
    // good.
    if (m_config.faults.stayBusy) {
        m_busyForever = true;
        return;
    }
    m_busyUntil = from + scaledMs(ms, m_config.timing.scale);
}

bool BootloaderModel::busyLocked() const
{
    return m_busyForever || Clock::now() < m_busyUntil;
}

// A due block is programmed first because that may be what makes the device busy. The result is
// 0x11 while erasing, 0x12 while writing a block and 0 when idle.
quint8 BootloaderModel::flagsLocked() const
{
    pickUpLocked();
    return busyLocked() ? quint8(m_busyBit | BusyState) : quint8(0);
}

void BootloaderModel::pickUpLocked() const
{
    if (m_lateErase.waiting && Clock::now() >= m_lateErase.startsAt) {
        const PendingErase e = m_lateErase;
        m_lateErase = PendingErase();
        eraseLocked(e, e.startsAt);
    }
    if (!m_pending.waiting || Clock::now() < m_pending.takenAt)
        return;
    const PendingBlock b = m_pending;
    m_pending = PendingBlock();
    programLocked(b);
}

// Writes at the current offset, which is still the one dataLocked checked: while a block waits,
// address changes, erases and further blocks are refused.
void BootloaderModel::programLocked(const PendingBlock &b) const
{
    m_memory.replace(int(m_writeOffset), b.bytes.size(), b.bytes);
    m_programmed.append(m_writeOffset);
    // Must be evaluated before the offset moves on.
    m_lastWasFirst = m_writeOffset == 0;
    // Moves by the full length sent, even when fewer bytes were stored. A HID block at 1000 in a
    // space of 1024 stores 24 bytes and moves the offset to 1056, so a following block is refused
    // with InvalidAddress.
    m_writeOffset += b.advance;
    const double ms = b.transport == SimTransport::Hid
        ? m_config.timing.hidBlockMs
        : (b.transport == SimTransport::Uart ? m_config.timing.uartBlockMs
                                             : m_config.timing.bulkBlockMs);
    // The write runs from the moment the block was taken, however late
    // somebody looks.
    startBusy(BlockWriting, ms, b.takenAt);
    // From this block index on the device never becomes idle again; the block itself is still
    // written.
    const int stuckFrom = m_config.faults.stayBusyAtBlock;
    if (stuckFrom >= 0 && b.index >= stuckFrom)
        m_busyForever = true;
}

bool BootloaderModel::busyViolationLocked()
{
    if (!busyLocked() && !m_pending.waiting && !m_lateErase.waiting)
        return false;
    ++m_busyViolations;
    if (m_lateErase.waiting)
        m_lateErase.refusedMeanwhile = true;
    return true;
}

void BootloaderModel::eraseLocked(const PendingErase &e, Clock::time_point from) const
{
    if (!e.storage && e.length > m_config.space) {
        m_error = InvalidAddress;
    } else if (m_eraseIndex++ == m_config.faults.eraseErrorAt) {
        m_error = m_config.faults.eraseErrorCode;
    } else if (e.storage) {
        m_error = NoError;
        ++m_storageEraseCount;
        startBusy(EraseRunning, m_config.timing.storageEraseMs, from);
    } else {
        m_error = NoError;
        m_memory.fill(char(0xFF));
        m_addressSet = false;
        m_writeOffset = 0;
        m_lastEraseLength = e.length;
        ++m_eraseCount;
        const quint32 page = quint32(m_config.timing.pageSize);
        const quint32 pages = std::max<quint32>(1, (e.length + page - 1) / page);
        startBusy(EraseRunning, pages * m_config.timing.erasePageMs, from);
    }
    if (e.refusedMeanwhile)
        m_error = Busy;
}

// Layout: flags at 0, error at 1, write offset at 2, available space at 6, hardware id at 10, the
// last three as 32-bit little-endian values.
QByteArray BootloaderModel::statusLocked(SimTransport t) const
{
    pickUpLocked();
    QByteArray s(14, '\0');
    s[0] = char(flagsLocked());
    s[1] = char(m_error);
    // The sum is made in 64 bits so that a negative skew works: offset 112 with skew -56 reports
    // 56. Only the report is skewed, not the real offset.
    putLe32(&s, 2, quint32(qint64(m_writeOffset) + m_config.faults.writeOffsetSkew));
    putLe32(&s, 6, t == SimTransport::Uart ? m_config.space : FlashBase + m_config.space);
    putLe32(&s, 10, m_config.hardwareId);
    return s;
}

// Call once per status query, since each call uses up an index shared by HID and UART. With
// statusFailAt 2 and statusFailCount 3, queries 2, 3 and 4 fail, counted from 0; a negative count
// fails every query from 2 on.
bool BootloaderModel::statusFailsLocked()
{
    const int index = m_statusIndex++;
    const SimFaults &f = m_config.faults;
    if (f.statusFailAt < 0 || index < f.statusFailAt)
        return false;
    return f.statusFailCount < 0 || index < f.statusFailAt + f.statusFailCount;
}

void BootloaderModel::command(SimTransport t, quint8 code, quint32 param, bool hasParam)
{
    // The mutex is not recursive, so entries that already hold it must call commandLocked instead
    // of this function.
    std::lock_guard<std::mutex> lock(m_mutex);
    commandLocked(t, code, param, hasParam);
}

void BootloaderModel::commandLocked(SimTransport t, quint8 code, quint32 param, bool hasParam)
{
    SimMessage m;
    m.kind = SimMessage::Command;
    m.transport = t;
    m.command = code;
    m.param = param;
    m.hasParam = hasParam;
    if (!m_present)
        return;
    pickUpLocked();

    switch (code) {
    case SetAddress:
        if (busyViolationLocked())
            m_error = Busy;
        else if (!hasParam || param >= m_config.space)
            m_error = InvalidAddress;
        else if (param % 4 != 0)
            m_error = AlignmentError;
        else {
            m_error = NoError;
            m_writeOffset = param;
            m_addressSet = true;
        }
        break;
    case Erase:
    case EraseStorage: {
        if (busyViolationLocked()) {
            m_error = Busy;
            break;
        }
        PendingErase e;
        e.storage = code == EraseStorage;
        // Over HID the parameter is the image length; UART sends none.
        e.length = (t == SimTransport::Uart || !hasParam) ? m_config.space : param;
        const auto lag = scaledMs(m_config.timing.eraseLagMs, m_config.timing.scale);
        if (lag.count() > 0) {
            e.waiting = true;
            e.startsAt = Clock::now() + lag;
            m_lateErase = e;
        } else {
            eraseLocked(e, Clock::now());
        }
        break;
    }
    case SwitchToSystemDfu:
        m_switched = true;
        break;
    case RestartBootloader:
        m_restarted = true;
        break;
    case LaunchFirmware:
        m_launched = true;
        break;
    default:
        m.kind = SimMessage::Unknown;
        break;
    }
    logMessage(m);
}

void BootloaderModel::data(SimTransport t, const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    dataLocked(t, bytes);
}

void BootloaderModel::dataLocked(SimTransport t, const QByteArray &bytes)
{
    if (!m_present)
        return;
    // Must come before the offset is read below; otherwise the log would show this block at the
    // place of the one before it.
    pickUpLocked();
    SimMessage m;
    m.kind = SimMessage::Data;
    m.transport = t;
    m.length = bytes.size();
    m.offset = m_writeOffset;

    // Counted before any check, so refused blocks use up an index as well and the fault settings
    // refer to blocks received, not blocks programmed.
    const int index = m_blockIndex++;
    const SimFaults &f = m_config.faults;
    // With a value of 3, blocks 0 to 2 are handled and the fourth makes the device vanish. That
    // block is counted but not logged.
    if (f.disappearAfterBlocks >= 0 && index >= f.disappearAfterBlocks) {
        m_present = false;
        return;
    }

    const quint32 space = m_config.space;
    const quint32 len = quint32(bytes.size());
    const int maxBlock = t == SimTransport::Hid
        ? HidBlockSize
        : (t == SimTransport::Uart ? UartBlockMax : BulkBlockMax);
    // Counted even when an earlier error makes the device ignore the block:
    // the host still sent it too early.
    const bool violation = busyViolationLocked();
    if (m_error != NoError) {
        // A failed block stays failed: nothing more is programmed until an
        // erase or a new address clears the error.
    } else if (violation)
        m_error = Busy;
    else if (!m_addressSet || m_writeOffset >= space)
        m_error = InvalidAddress;
    else if (bytes.size() > maxBlock || (t != SimTransport::Hid && m_writeOffset + len > space))
        m_error = Overrun;
    else if (index == f.blockErrorAt)
        m_error = f.blockErrorCode;
    else {
        // A HID block always carries 56 bytes; the tail beyond the space can
        // only be the host's padding of a short last block, so it is clipped.
        const quint32 n = std::min(len, space - m_writeOffset);
        // Only the bytes that will be stored are checked. A block of nothing but 0xFF leaves its
        // range erased, so the same range can be written again.
        const char *target = m_memory.constData() + m_writeOffset;
        const bool erased
            = std::all_of(target, target + n, [](char c) { return quint8(c) == 0xFF; });
        if (!erased) {
            m_error = NotErased;
        } else {
            // The block is checked on arrival (the receive handler refuses
            // what cannot be written) but sits in the buffer until the main
            // loop takes it.
            PendingBlock b;
            b.waiting = true;
            // Programming starts from this time, not from when someone next looks.
            b.takenAt = Clock::now() + scaledMs(m_config.timing.pickupMs, m_config.timing.scale);
            b.transport = t;
            b.bytes = bytes.left(int(n));
            b.advance = len;
            b.index = index;
            // With a zero scale or pick-up time the block is due at once and is programmed within
            // this call. The logged offset was taken earlier and is not affected.
            if (b.takenAt <= Clock::now())
                programLocked(b);
            else
                m_pending = b;
        }
    }
    logMessage(m);
}

void BootloaderModel::hidOutputReport(const QByteArray &report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_present)
        return;
    const quint8 id = report.isEmpty() ? 0 : quint8(report.at(0));
    const QByteArray body = report.mid(1);
    // The body is the command code and a little-endian parameter, so the report 01 01 38 00 00 00
    // sets address 56.
    if (id == 1 && body.size() >= 5) {
        commandLocked(SimTransport::Hid, quint8(body.at(0)), le32(body, 1), true);
    } else if (id == 2 && body.size() >= 63) {
        // The image bytes start after 7 leading bytes of the body: 7 + 56 gives the 63 bytes
        // required above.
        dataLocked(SimTransport::Hid, body.mid(7, HidBlockSize));
    } else {
        // The kind stays Unknown by default. An empty report ends here with id 0.
        SimMessage m;
        m.transport = SimTransport::Hid;
        m.command = id;
        m.length = report.size();
        logMessage(m);
    }
}

// On false, *reply is left untouched.
bool BootloaderModel::hidGetFeature(quint8 reportId, QByteArray *reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_present)
        return false;
    SimMessage m;
    m.transport = SimTransport::Hid;
    if (reportId == 3) {
        m.kind = SimMessage::StatusQuery;
        // Logged before the scripted failures are applied, so failed queries appear in the log
        // too.
        logMessage(m);
        if (statusFailsLocked())
            return false;
        // Building the status first programs a block that is due, so the busy test below sees its
        // write as well as a block still waiting.
        QByteArray s = statusLocked(SimTransport::Hid);
        if (m_config.faults.statusFailsWhileBusy && (busyLocked() || m_pending.waiting))
            return false;
        // Overrides the record's length: 10 cuts off the hardware id, and more than 14 adds zero
        // bytes. The report id comes on top.
        if (m_config.faults.statusLength >= 0)
            s = padded(s, m_config.faults.statusLength);
        *reply = char(reportId) + s;
        return true;
    }
    if (reportId == 4) {
        m.kind = SimMessage::InfoQuery;
        logMessage(m);
        if (m_config.faults.infoFails)
            return false;
        *reply = char(reportId) + padded(m_config.info.toLatin1(), 32);
        return true;
    }
    m.command = reportId;
    logMessage(m);
    return false;
}

// False covers both a message that gets no answer by design, such as a command or data, and a
// query that fails.
bool BootloaderModel::uartRequest(const QByteArray &payload, QByteArray *reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_present)
        return false;
    SimMessage m;
    m.transport = SimTransport::Uart;
    m.length = payload.size();
    const quint8 kind = payload.isEmpty() ? 0 : quint8(payload.at(0));
    switch (kind) {
    case 0x01:
        // Six bytes are kind, code and parameter. With 2 to 5 bytes the code counts as sent
        // without a parameter and the rest is ignored; a lone kind byte is logged as Unknown.
        if (payload.size() >= 6)
            commandLocked(SimTransport::Uart, quint8(payload.at(1)), le32(payload, 2), true);
        else if (payload.size() >= 2)
            commandLocked(SimTransport::Uart, quint8(payload.at(1)), 0, false);
        else
            break;
        return false;
    case 0x02:
        // A payload with only the kind byte still counts as a data block, of length 0.
        dataLocked(SimTransport::Uart, payload.mid(1));
        return false;
    case 0x03: {
        m.kind = SimMessage::StatusQuery;
        logMessage(m);
        if (statusFailsLocked())
            return false;
        QByteArray s = statusLocked(SimTransport::Uart);
        if (m_config.faults.statusFailsWhileBusy && (busyLocked() || m_pending.waiting))
            return false;
        if (m_config.faults.statusLength >= 0)
            s = padded(s, m_config.faults.statusLength);
        *reply = char(0x03) + s;
        return true;
    }
    // Unlike the HID reply, the text is sent at its own length without padding.
    case 0x04:
        m.kind = SimMessage::InfoQuery;
        logMessage(m);
        if (m_config.faults.infoFails)
            return false;
        *reply = char(0x04) + m_config.info.toLatin1();
        return true;
    case 0x06:
        m.kind = SimMessage::Identify;
        logMessage(m);
        if (m_config.faults.identifyFails)
            return false;
        *reply = m_config.faults.identifyReplySet ? m_config.faults.identifyReply
                                                  : padded(m_config.name.toLatin1(), 24);
        return true;
    default:
        break;
    }
    m.command = kind;
    logMessage(m);
    return false;
}

// Needs no lock because m_config is not changed after construction. A negative setting means the
// device's own address.
quint8 BootloaderModel::replyAddress() const
{
    const int other = m_config.faults.replyFromAddress;
    return other >= 0 ? quint8(other) : m_config.address;
}

// Leaves the query index alone and skips the scripted failures and length override, so a test can
// look without disturbing them. The offset skew still applies.
QByteArray BootloaderModel::statusBytes(SimTransport t) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return statusLocked(t);
}

bool BootloaderModel::present() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_present;
}

// Later messages are ignored, but the state stays readable, and a block already waiting is still
// programmed when its time has come.
void BootloaderModel::vanish()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_present = false;
}

void BootloaderModel::reappear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_present = true;
}

// A copy of its own, not a shared one (see SimSerialBus::allWritten()).
QByteArray BootloaderModel::memory() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    pickUpLocked();
    return QByteArray(m_memory.constData(), m_memory.size());
}

QByteArray BootloaderModel::memory(int n) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    pickUpLocked();
    return m_memory.left(n);
}

// No catching up is needed: an entry is complete when its message is handled, and programming a
// block later does not alter it.
QList<SimMessage> BootloaderModel::log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

QList<SimMessage> BootloaderModel::writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<SimMessage> out;
    for (const SimMessage &m : m_log) {
        // Unknown entries are kept so that malformed messages and unsupported report ids show up
        // in assertions.
        if (m.kind == SimMessage::Command || m.kind == SimMessage::Data
            || m.kind == SimMessage::Unknown)
            out.append(m);
    }
    return out;
}

// No pick-up here, since programming a waiting block never changes the error; it was decided on
// arrival.
quint8 BootloaderModel::errorCode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

quint32 BootloaderModel::writeOffset() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    pickUpLocked();
    return m_writeOffset;
}

quint8 BootloaderModel::stateFlags() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return flagsLocked();
}

int BootloaderModel::eraseCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eraseCount;
}

int BootloaderModel::storageEraseCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_storageEraseCount;
}

int BootloaderModel::blockCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blockIndex;
}

int BootloaderModel::busyViolationCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_busyViolations;
}

quint32 BootloaderModel::lastEraseLength() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastEraseLength;
}

bool BootloaderModel::launched() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_launched;
}

bool BootloaderModel::restarted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_restarted;
}

bool BootloaderModel::switchedToSystemDfu() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_switched;
}

bool BootloaderModel::firstBlockWrittenLast() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    pickUpLocked();
    // Offsets 56, 112, 0 give true. A block that is still waiting does not count yet.
    return m_lastWasFirst && !m_programmed.isEmpty();
}

// An erase does not clear this list, so it covers every flash since the model was created.
QList<quint32> BootloaderModel::programmedOffsets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    pickUpLocked();
    return m_programmed;
}
