// Frame encoding and the incremental frame receiver of the simulated devices.
#include "sim/simframe.h"

namespace simframe {

namespace {
constexpr char Start = char(0x7E);

// The sum wraps modulo 256: the bytes 7E 01 05 FF add up to 0x183 and give 0x83.
quint8 sum(const char *data, int n)
{
    quint8 s = 0;
    for (int i = 0; i < n; ++i)
        s = quint8(s + quint8(data[i]));
    return s;
}
} // namespace

QByteArray encode(quint8 address, const QByteArray &payload)
{
    const QByteArray body = payload.left(255);
    QByteArray f;
    // Start, length, address and checksum are the four bytes around the body.
    f.reserve(body.size() + 4);
    f.append(Start);
    f.append(char(body.size()));
    f.append(char(address));
    f.append(body);
    f.append(char(sum(f.constData(), f.size())));
    return f;
}

void Parser::feed(const QByteArray &bytes)
{
    m_buffer.append(bytes);
}

bool Parser::next(Frame *out)
{
    for (;;) {
        const int start = m_buffer.indexOf(Start);
        if (start < 0) {
            m_buffer.clear();
            return false;
        }
        if (start > 0)
            m_buffer.remove(0, start);
        // A frame with an empty payload is the shortest, at 4 bytes.
        if (m_buffer.size() < 4)
            return false;
        const int n = quint8(m_buffer.at(1));
        // The incomplete frame stays buffered until feed() brings the rest.
        if (m_buffer.size() < n + 4)
            return false;
        const bool good = sum(m_buffer.constData(), n + 3) == quint8(m_buffer.at(n + 3));
        if (good) {
            out->address = quint8(m_buffer.at(2));
            out->payload = m_buffer.mid(3, n);
        } else {
            ++m_bad;
        }
        // A bad frame goes too, with any start byte inside it: for n = 2 that is 6 bytes. The
        // search then continues behind it.
        m_buffer.remove(0, n + 4);
        if (good)
            return true;
    }
}

} // namespace simframe
