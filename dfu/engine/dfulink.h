// The typed seam between the flashing routine and a transport: the handful of
// exchanges a DFU run needs (a command, a block of image data, the status, the
// info text), the block size of the path and its name. One implementation per
// path (HID reports, USB bulk, UART at an address); tests use an in-memory one.
#pragma once

#include <QString>
#include <cstdint>

#include "dfu/engine/dfuprotocol.h"

class DfuLink
{
public:
    virtual ~DfuLink() = default;

    // What the path is called in logs and diagnostics ("HID reports", ...).
    virtual QString name() const = 0;
    // Image bytes per data block on this path.
    virtual int blockSize() const = 0;
    // Sends one command. A path that carries no parameter for a command
    // (UART Erase) drops it.
    virtual bool sendCommand(DfuCommand cmd, uint32_t param) = 0;
    // Sends one block of n (1..blockSize()) image bytes.
    virtual bool sendBlock(const char *data, int n) = 0;
    // Reads the device status; false (st untouched) when no valid reply came.
    virtual bool readStatus(DFUStatus &st) = 0;
    // Reads the device's information text; false when it cannot be read.
    virtual bool readInfo(QString &text) = 0;
    // Whether the device has gone away (unplugged, node removed): after a
    // failed exchange this tells a lost device from a refused message.
    virtual bool lost() const = 0;
    // Where the device's write offset stands once it has taken a block of n
    // image bytes written at offset: right after the bytes, unless the path's
    // data field has a fixed size that the device always counts.
    virtual uint32_t blockEnd(uint32_t offset, int n) const { return offset + uint32_t(n); }
    // How long a block of n image bytes is still on its way to the device
    // after sendBlock() returned, in microseconds: the wire time of a slow
    // line, 0 on paths that hand the data over when the call returns.
    virtual qint64 wireMicros(int n) const
    {
        Q_UNUSED(n);
        return 0;
    }

protected:
    DfuLink() = default;
    DfuLink(const DfuLink &) = delete;
    DfuLink &operator=(const DfuLink &) = delete;
};
