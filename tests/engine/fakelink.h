// An in-memory device behind the link seam, for testing the flashing routine
// without transports: it keeps the device's memory, write offset and busy
// state, records every exchange in order, and can fail any of them on cue.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <functional>

#include "dfu/engine/dfulink.h"

class FakeLink : public DfuLink
{
public:
    FakeLink(QString name, int blockSize, uint32_t space = 0x10000)
        : memory(int(space), '\0')
        , m_name(std::move(name))
        , m_blockSize(blockSize)
    { }

    QString name() const override { return m_name; }
    int blockSize() const override { return m_blockSize; }

    bool sendCommand(DfuCommand cmd, uint32_t param) override
    {
        ops << QStringLiteral("cmd %1 %2").arg(int(cmd)).arg(param);
        if (onCommand)
            onCommand(cmd);
        const int n = commandCount[int(cmd)]++;
        if (unplugged)
            return false;
        if (failCommand == int(cmd) && (failCommandAt < 0 || failCommandAt == n))
            return false;
        // Any command but an erase before the device has acted on one.
        if (lagLeft > 0 && cmd != DfuCommand::Erase && cmd != DfuCommand::EraseStorage)
            ++violations;
        switch (cmd) {
        case DfuCommand::Erase:
        case DfuCommand::EraseStorage:
            if (cmd == DfuCommand::Erase)
                memory.fill(char(0xFF));
            busyBit = dfu::StateErasing;
            busyLeft = erasePolls;
            lagLeft = eraseLagPolls;
            errorCode = eraseError;
            break;
        case DfuCommand::SetAddress:
            offset = wrongOffset >= 0 ? uint32_t(wrongOffset) : param;
            addressed = offset;
            break;
        default:
            break;
        }
        return true;
    }

    bool sendBlock(const char *data, int n) override
    {
        const int index = blocks++;
        ops << QStringLiteral("block %1@%2").arg(n).arg(offset);
        if (unplugOnBlock == index)
            unplugged = true;
        if (unplugged || failBlock == index)
            return false;
        // A block while the last one is still on its way in or being
        // programmed: a host that did not wait for the device.
        if (lagLeft > 0 || (timed() ? nowUs() < busyUntil : busyLeft > 0))
            ++violations;
        if (int(offset) + n <= memory.size())
            memory.replace(int(offset), n, QByteArray(data, n));
        offsets << offset;
        if (timed()) {
            pendingAdvance = uint32_t(n);
            takeAt = nowUs() + pickupUs;
            busyUntil = takeAt + programUs;
        } else {
            takeBlock(uint32_t(n));
        }
        if (errorOnBlock == index)
            errorCode = blockError;
        return true;
    }

    bool readStatus(DFUStatus &st) override
    {
        const int n = statusReads++;
        ops << QStringLiteral("status");
        if (onStatus)
            onStatus(n);
        if (unplugged || (failStatusFrom >= 0 && n >= failStatusFrom))
            return false;
        const bool timedBusy = timed() && nowUs() < busyUntil;
        if (timed() && pendingAdvance > 0 && nowUs() >= takeAt) {
            offset += pendingAdvance;
            pendingAdvance = 0;
        }
        if (failStatusWhileBusy && timedBusy)
            return false;
        st = DFUStatus();
        st.errorCode = errorCode;
        if (lagLeft > 0) {
            // The state from before the erase command: idle, and whatever
            // error an earlier run left.
            --lagLeft;
            st.errorCode = staleError;
            st.writeOffset = offset;
            st.spaceAvailable = uint32_t(memory.size());
            return true;
        }
        st.writeOffset = uint32_t(qint64(offsetStays ? addressed : offset) + offsetSkew);
        st.spaceAvailable = uint32_t(memory.size());
        if (timedBusy) {
            // Taken and being programmed; before that, idle at the old offset.
            if (pendingAdvance == 0)
                st.stateFlags = dfu::StateWriting;
            return true;
        }
        if (stayBusy || busyLeft > 0) {
            st.stateFlags = busyBit;
            if (busyLeft > 0)
                --busyLeft;
        }
        return true;
    }

    bool readInfo(QString &text) override
    {
        text = info;
        return true;
    }

    bool lost() const override { return unplugged; }

    // Script.
    int erasePolls = 2; // status polls that still show the erase running
    // Status polls after an erase command before the device acts on it:
    // they show no busy bit and staleError; a command or block meanwhile
    // counts as a violation.
    int eraseLagPolls = 0;
    uint8_t staleError = 0;
    int writePolls = 1; // status polls that still show a block being written
    // A device with timing on a clock (µs) instead of counted polls: after a
    // block arrives it shows no busy bit and the old offset for pickupUs
    // (it has not taken the block yet), then the new offset and the busy bit
    // for programUs. Used when nowUs is set.
    std::function<qint64()> nowUs;
    qint64 pickupUs = 0;
    qint64 programUs = 0;
    bool failStatusWhileBusy = false; // timed: status reads fail while a block is pending
    qint64 offsetSkew = 0; // added to the offset the status reports
    bool offsetStays = false; // the status shows the address set, never moving past a block
    bool stayBusy = false;
    uint8_t eraseError = 0;
    int errorOnBlock = -1; // block index (in sending order) that latches blockError
    uint8_t blockError = 0;
    int failBlock = -1; // block index whose send fails
    int failCommand = -1; // DfuCommand code whose send fails ...
    int failCommandAt = -1; // ... at this occurrence (-1: every time)
    int failStatusFrom = -1; // status reads from this one on fail
    int wrongOffset = -1; // SetAddress leaves this offset instead
    std::function<void(int)> onStatus;
    std::function<void(DfuCommand)> onCommand;
    bool unplugged = false; // every exchange fails and lost() says so
    int unplugOnBlock = -1; // block index whose send finds the device gone
    QString info = QStringLiteral("Fake 1.0");

    // Record.
    QByteArray memory;
    QStringList ops;
    QList<uint32_t> offsets;
    QMap<int, int> commandCount;
    int blocks = 0;
    int statusReads = 0;
    int violations = 0; // blocks sent before the device was done with the last

private:
    QString m_name;
    int m_blockSize;
    uint32_t offset = 0;
    uint8_t busyBit = 0;
    int busyLeft = 0;
    int lagLeft = 0;
    uint32_t addressed = 0; // the offset the last SetAddress set
    uint32_t pendingAdvance = 0; // timed: a block not taken yet
    qint64 takeAt = 0;
    qint64 busyUntil = 0;
    uint8_t errorCode = 0;

    bool timed() const { return bool(nowUs); }
    void takeBlock(uint32_t n)
    {
        offset += n;
        busyBit = dfu::StateWriting;
        busyLeft = writePolls;
    }
};
