// The protocol and device floors of a run. See floors.h.
#include "tools/bench/floors.h"

#include <algorithm>
#include <cmath>

#include "dfu/engine/dfuprotocol.h"
#include "sim/simdeviceconfig.h"

namespace {

// The protocol on a virtual clock, in milliseconds.
class Floor
{
public:
    Floor(double msPerByte)
        : m_byte(msPerByte)
    { }

    // A host-to-device frame: written at once, arriving when the line has
    // carried it. Returns its arrival time.
    double send(int bytes)
    {
        m_lineFree = std::max(m_t, m_lineFree) + bytes * m_byte;
        return m_lineFree;
    }
    void sleep(double ms) { m_t += ms; }
    // A status query: the device looks at its state when the request has
    // arrived; the host goes on when the reply has arrived.
    double status(int requestBytes, int replyBytes)
    {
        const double seen = send(requestBytes);
        m_t = seen + replyBytes * m_byte;
        return seen;
    }
    // Polls after pollMs sleeps until a status taken after busyUntil.
    void wait(double pollMs, double busyUntil, int req, int rep)
    {
        do
            sleep(pollMs);
        while (status(req, rep) < busyUntil);
    }
    double now() const { return m_t; }

private:
    double m_byte;
    double m_t = 0;
    double m_lineFree = 0;
};

// UART frames carry 4 bytes around their payload: start, length, address,
// checksum.
constexpr int FrameBytes = 4;
constexpr int StatusRequestBytes = FrameBytes + 1;
constexpr int StatusReplyBytes = FrameBytes + dfu::UartStatusReplySize;

} // namespace

double protocolFloorMs(Path path, int length, int baud, const SimTiming &timing)
{
    using namespace dfu;
    const double page = timing.pageSize;
    const double pickup = timing.pickupMs * timing.scale;
    if (path == Path::Uart) {
        Floor f(10.0 * 1000.0 / baud);
        const int req = StatusRequestBytes, rep = StatusReplyBytes;
        const double eraseMs = std::ceil(Space / page) * timing.erasePageMs * timing.scale;
        const double erased = f.send(FrameBytes + 2) + eraseMs;
        f.sleep(timing::EraseFirstPause);
        f.wait(timing::ErasePoll, erased, req, rep);
        auto block = [&](int n) {
            const double written
                = f.send(FrameBytes + 1 + n) + pickup + timing.uartBlockMs * timing.scale;
            f.wait(timing::WritePoll, written, req, rep);
        };
        if (length > UartBlockSize) {
            f.send(FrameBytes + 6);
            f.status(req, rep);
            for (int off = UartBlockSize; off < length; off += UartBlockSize)
                block(std::min(UartBlockSize, length - off));
        }
        f.send(FrameBytes + 6);
        f.status(req, rep);
        block(std::min(UartBlockSize, length));
        return f.now();
    }
    Floor f(0);
    const double erased = f.send(0) + std::ceil(length / page) * timing.erasePageMs * timing.scale;
    f.wait(timing::ErasePoll, erased, 0, 0);
    const int blockSize = path == Path::Bulk ? BulkBlockSize : HidBlockSize;
    const double blockMs
        = pickup + (path == Path::Bulk ? timing.bulkBlockMs : timing.hidBlockMs) * timing.scale;
    auto block = [&] { f.wait(timing::WritePoll, f.send(0) + blockMs, 0, 0); };
    if (length > blockSize) {
        f.status(0, 0);
        for (int off = blockSize; off < length; off += blockSize)
            block();
    }
    if (path == Path::Bulk)
        f.wait(timing::WritePoll, 0, 0, 0); // the idle wait before the last block
    else
        f.status(0, 0);
    block();
    return f.now();
}

double deviceFloorMs(Path path, int length, int baud, const SimTiming &timing)
{
    using namespace dfu;
    const double page = timing.pageSize;
    const double pickup = timing.pickupMs * timing.scale;
    if (path != Path::Uart) {
        const int blockSize = path == Path::Bulk ? BulkBlockSize : HidBlockSize;
        const double blockMs = (path == Path::Bulk ? timing.bulkBlockMs : timing.hidBlockMs);
        const int blocks = (length + blockSize - 1) / blockSize;
        return std::ceil(length / page) * timing.erasePageMs * timing.scale
            + blocks * (pickup + blockMs * timing.scale);
    }
    const double byte = 10.0 * 1000.0 / baud;
    const double req = StatusRequestBytes * byte, rep = StatusReplyBytes * byte;
    // A UART erase always erases the whole space.
    double t = (FrameBytes + 2) * byte + std::ceil(Space / page) * timing.erasePageMs * timing.scale
        + rep;
    const int addresses = length > UartBlockSize ? 2 : 1;
    t += addresses * ((FrameBytes + 6) * byte + req + rep);
    for (int off = 0; off < length; off += UartBlockSize) {
        const int n = std::min(UartBlockSize, length - off);
        t += (FrameBytes + 1 + n) * byte + std::max(pickup + timing.uartBlockMs * timing.scale, req)
            + rep;
    }
    return t;
}
