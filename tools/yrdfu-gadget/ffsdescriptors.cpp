// FunctionFS descriptor and string blobs (see ffsdescriptors.h).
#include "ffsdescriptors.h"

#include <algorithm>
#include <linux/usb/functionfs.h>

namespace {

void put32(QByteArray *b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b->append(char((v >> (8 * i)) & 0xFF));
}

constexpr quint8 Bulk = 0x02;
constexpr quint8 Interrupt = 0x03;

int descriptorCount(const SimUsbInterface &itf)
{
    return 1 + (itf.cls == 0x03 ? 1 : 0) + int(itf.endpoints.size());
}

} // namespace

SimUsbInterface FfsDescriptors::atSpeed(const SimUsbInterface &itf, bool highSpeed)
{
    SimUsbInterface out = itf;
    for (SimUsbEndpoint &ep : out.endpoints) {
        const quint8 type = ep.attributes & 0x03;
        if (type == Bulk) {
            ep.maxPacket = highSpeed ? 512 : std::min<quint16>(ep.maxPacket, 64);
        } else if (type == Interrupt && highSpeed) {
            // Full speed counts frames of 1 ms, high speed 2^(n-1) microframes.
            int n = 1;
            while (n < 16 && (1 << (n - 1)) < ep.interval * 8)
                ++n;
            ep.interval = quint8(n);
        }
    }
    return out;
}

bool FfsDescriptors::needsFullSpeed(const SimUsbLayout &layout)
{
    for (const SimUsbInterface &itf : layout.interfaces) {
        for (const SimUsbEndpoint &ep : itf.endpoints) {
            if ((ep.attributes & 0x03) == Bulk && ep.maxPacket < 512)
                return true;
        }
    }
    return false;
}

QByteArray FfsDescriptors::descriptors(const SimUsbInterface &itf, int reportDescriptorLength)
{
    const QByteArray fs
        = SimUsbLayout::interfaceDescriptors(0, atSpeed(itf, false), reportDescriptorLength);
    const QByteArray hs
        = SimUsbLayout::interfaceDescriptors(0, atSpeed(itf, true), reportDescriptorLength);
    QByteArray b;
    put32(&b, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    put32(&b, quint32(5 * 4 + fs.size() + hs.size()));
    put32(&b, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    put32(&b, quint32(descriptorCount(itf)));
    put32(&b, quint32(descriptorCount(itf)));
    return b + fs + hs;
}

QByteArray FfsDescriptors::strings()
{
    QByteArray b;
    put32(&b, FUNCTIONFS_STRINGS_MAGIC);
    put32(&b, 16);
    put32(&b, 0); // strings
    put32(&b, 0); // languages
    return b;
}
