// The firmware package check (see packagecheck.h).
#include "dfu/engine/packagecheck.h"

#include <QIODevice>

namespace dfu {

namespace {

uint32_t le32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

constexpr uint32_t MaxInfoLength = 0x3FFFFFFF;

PackageCheck refuse(QIODevice &file, PackageCheck check, PackageResult result)
{
    file.close();
    check.result = result;
    check.description.clear();
    check.imageOffset = 0;
    check.imageLength = 0;
    return check;
}

} // namespace

bool parse_package_header(const QByteArray &bytes, PackageHeader &header)
{
    if (bytes.size() < PackageHeaderSize)
        return false;
    header.magic = le32(bytes.constData());
    header.hardwareId = le32(bytes.constData() + 4);
    header.infoLength = le32(bytes.constData() + 8);
    return true;
}

QString decode_description(const QByteArray &info)
{
    // Qt's lenient decoder skips every character outside the alphabet,
    // padding included, which is what packages in the field rely on.
    const QByteArray bytes = QByteArray::fromBase64(info);
    const int end = bytes.indexOf('\0');
    return QString::fromLatin1(bytes.constData(), end < 0 ? bytes.size() : end);
}

PackageCheck check_package(QIODevice &file, const StatusReader &readStatus)
{
    PackageCheck check;
    const qint64 size = file.size();
    if (size < PackageMinSize)
        return refuse(file, check, PackageResult::Invalid);

    QByteArray head(PackageHeaderSize, '\0');
    if (file.read(head.data(), PackageHeaderSize) != PackageHeaderSize
        || !parse_package_header(head, check.header))
        return refuse(file, check, PackageResult::Invalid);
    if (check.header.magic != PackageMagic)
        return refuse(file, check, PackageResult::NotAPackage);

    DFUStatus status;
    if (!readStatus || !readStatus(status) || status.hardwareId != check.header.hardwareId)
        return refuse(file, check, PackageResult::IncompatibleHardware);

    const uint32_t n = check.header.infoLength;
    if (n > 0) {
        // Never trust N for an allocation. An info text that reaches the end
        // of the file leaves no image, which is refused below anyway; so is a
        // text too long to be anything but a broken header.
        const qint64 left = qMax<qint64>(0, size - file.pos());
        if (qint64(n) >= left || n > MaxInfoLength)
            return refuse(file, check, PackageResult::Invalid);
        QByteArray info(int(n), '\0');
        const qint64 got = file.read(info.data(), info.size());
        if (got < 0)
            return refuse(file, check, PackageResult::Invalid);
        info.truncate(int(got));
        check.description = decode_description(info);
        const int pad = info_padding(n);
        if (pad > 0 && !file.seek(qMin<qint64>(file.pos() + pad, size)))
            return refuse(file, check, PackageResult::Invalid);
    }

    check.imageOffset = file.pos();
    check.imageLength = size - check.imageOffset;
    // An image with no bytes would leave the device erased with a block of
    // zeros at offset 0, without firmware: refuse it.
    if (check.imageLength <= 0)
        return refuse(file, check, PackageResult::Invalid);
    check.result = PackageResult::Ok;
    return check;
}

} // namespace dfu
