// The RS485 frame as the simulated devices see it, written independently of
// the application's serial code so the two check each other.
//
// Frame: 0x7E, payload length n, device address, n payload bytes, then the
// 8-bit sum of the n + 3 bytes before it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace simframe {

struct Frame
{
    quint8 address = 0;
    QByteArray payload;
};

// The frame bytes for a payload of at most 255 bytes (longer payloads are
// cut to 255: the length byte cannot say more).
QByteArray encode(quint8 address, const QByteArray &payload);

// Incremental receiver: feed bytes, take complete frames. Bytes before a
// start byte are skipped; a frame with a wrong checksum is dropped whole
// (its declared length) and counted.
class Parser
{
public:
    void feed(const QByteArray &bytes);
    // The next complete, verified frame; false when none is buffered.
    bool next(Frame *out);
    int badFrames() const { return m_bad; }
    int buffered() const { return int(m_buffer.size()); }

private:
    QByteArray m_buffer;
    int m_bad = 0;
};

} // namespace simframe
