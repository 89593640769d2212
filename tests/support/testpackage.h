// Builds firmware packages (.dfu) for tests, well-formed or broken on purpose:
// the 12-byte header (magic, hardware id, info length), the base64
// description, its padding to a multiple of 4, then the image. raw() takes
// every field as given, so that a test can lie in any one of them.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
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

// A well-formed package (but for a magic given otherwise): info is the
// base64 of description, padded with zeros.
inline QByteArray build(quint32 hwid, const QByteArray &description, const QByteArray &image,
                        quint32 magic = Magic)
{
    const QByteArray info = description.isEmpty() ? QByteArray() : description.toBase64();
    const int pad = int((4 - info.size() % 4) % 4);
    return le32(magic) + le32(hwid) + le32(quint32(info.size())) + info + QByteArray(pad, '\0')
        + image;
}

// A deterministic image of n bytes that no two offsets mistake for each
// other, and without 0xFF bytes, so that every byte differs from erased
// memory.
inline QByteArray image(int n, quint32 seed = 1)
{
    QByteArray b(n, '\0');
    quint32 x = seed * 2654435761u + 12345u;
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        const quint8 byte = quint8(x >> 16);
        b[i] = char(byte == 0xFF ? 0x7F : byte);
    }
    return b;
}

inline bool write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

} // namespace testpkg
