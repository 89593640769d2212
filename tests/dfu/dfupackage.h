// Builds firmware packages (.dfu) for the panel tests: the 12-byte header
// (magic, hardware id, info length), the base64 description, its padding to
// a multiple of 4, then the image.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace dfutest {

constexpr quint32 Magic = 0x424210F0;

inline void appendLe32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

inline QByteArray package(quint32 hardwareId, const QByteArray &description,
                          const QByteArray &image, quint32 magic = Magic)
{
    const QByteArray info = description.isEmpty() ? QByteArray() : description.toBase64();
    QByteArray out;
    appendLe32(out, magic);
    appendLe32(out, hardwareId);
    appendLe32(out, quint32(info.size()));
    out += info;
    out += QByteArray((4 - info.size() % 4) % 4, '\0');
    out += image;
    return out;
}

// A recognisable image: no 0xFF bytes, so it differs from erased memory.
inline QByteArray image(int size, int seed = 1)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + seed * 13) % 251);
    return out;
}

inline bool write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

} // namespace dfutest
