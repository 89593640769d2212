// An in-memory device behind the link seam, for testing the flashing routine
// without transports: it keeps the device's memory, write offset and busy
// state, records every exchange in order, and can fail any of them on cue.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <functional>

#include "dfu/engine/dfulink.h"

class FakeLink : public dfu_link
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
        const int n = commandCount[int(cmd)]++;
        if (unplugged)
            return false;
        if (failCommand == int(cmd) && (failCommandAt < 0 || failCommandAt == n))
            return false;
        switch (cmd) {
        case DfuCommand::Erase:
        case DfuCommand::EraseStorage:
            if (cmd == DfuCommand::Erase)
                memory.fill(char(0xFF));
            busyBit = dfu::StateErasing;
            busyLeft = erasePolls;
            errorCode = eraseError;
            break;
        case DfuCommand::SetAddress:
            offset = wrongOffset >= 0 ? uint32_t(wrongOffset) : param;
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
        if (int(offset) + n <= memory.size())
            memory.replace(int(offset), n, QByteArray(data, n));
        offsets << offset;
        offset += uint32_t(n);
        busyBit = dfu::StateWriting;
        busyLeft = writePolls;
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
        st = DFUStatus();
        st.errorCode = errorCode;
        st.writeOffset = offset;
        st.spaceAvailable = uint32_t(memory.size());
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
    int writePolls = 1; // status polls that still show a block being written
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

private:
    QString m_name;
    int m_blockSize;
    uint32_t offset = 0;
    uint8_t busyBit = 0;
    int busyLeft = 0;
    uint8_t errorCode = 0;
};
