// Builds firmware package bytes for the engine tests, well-formed or broken on
// purpose: the header fields, the info text and the padding are all given
// explicitly so that a test can lie in any one of them.
#pragma once

#include <QByteArray>
#include <QtEndian>

namespace testpkg {

constexpr quint32 Magic = 0x424210F0;

inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Header with the given fields, then info, then pad bytes, then image.
inline QByteArray raw(quint32 magic, quint32 hwid, quint32 infoLength, const QByteArray &info,
                      int pad, const QByteArray &image)
{
    return le32(magic) + le32(hwid) + le32(infoLength) + info + QByteArray(pad, '\xAA') + image;
}

// A well-formed package: info is base64-encoded, padding follows the rule.
inline QByteArray build(quint32 hwid, const QByteArray &description, const QByteArray &image)
{
    const QByteArray info = description.isEmpty() ? QByteArray() : description.toBase64();
    const int pad = int((4 - info.size() % 4) % 4);
    return raw(Magic, hwid, quint32(info.size()), info, pad, image);
}

// A deterministic image of n bytes that no two offsets mistake for each other.
inline QByteArray image(int n, quint32 seed = 1)
{
    QByteArray b(n, '\0');
    quint32 x = seed * 2654435761u + 12345u;
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = char(x >> 16);
    }
    return b;
}

} // namespace testpkg
