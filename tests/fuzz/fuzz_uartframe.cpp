// libFuzzer target for the UART receive parser. Besides not crashing, it
// checks that every message re-encodes to a frame that parses back to itself,
// that the parser keeps nothing but an unfinished frame, and that the messages
// do not depend on how the stream is cut into reads.
#include <QByteArray>
#include <QList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "serial/uartframe.h"

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

bool bufferIsSound(const QByteArray &buffer)
{
    if (buffer.isEmpty())
        return true;
    if (static_cast<uint8_t>(buffer[0]) != uartframe::StartByte)
        return false;
    // What stays behind must be a frame still waiting for its bytes.
    return buffer.size() < 4 || buffer.size() < static_cast<uint8_t>(buffer[1]) + 4;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte seeds the chunking; the rest is the byte stream.
    const unsigned seed = data[0];
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));

    UARTFrameParser whole;
    const QList<UARTMessage> all = whole.feed(stream);
    check(bufferIsSound(whole.buffer()));

    for (const UARTMessage &m : all) {
        check(m.payload.size() <= uartframe::MaxPayload);
        const QByteArray frame = uartframe::encode(m.address, m.payload);
        check(frame.size() == m.payload.size() + 4);
        UARTFrameParser again;
        const QList<UARTMessage> back = again.feed(frame);
        check(back.size() == 1 && back.first() == m);
        check(again.buffer().isEmpty());
    }

    // The same stream in chunks whose sizes follow the seed.
    UARTFrameParser chunked;
    QList<UARTMessage> pieces;
    unsigned state = seed * 2654435761u + 1;
    int pos = 0;
    while (pos < stream.size()) {
        state = state * 1103515245u + 12345u;
        const int len = 1 + static_cast<int>((state >> 16) % 300);
        pieces += chunked.feed(stream.mid(pos, len));
        check(bufferIsSound(chunked.buffer()));
        pos += len;
    }
    check(pieces == all);
    check(chunked.buffer() == whole.buffer());
    return 0;
}
