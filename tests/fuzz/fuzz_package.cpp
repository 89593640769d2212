// libFuzzer target for the firmware package check. Besides not crashing (or
// allocating what a lying info length asks for), it checks that an accepted
// package leaves the device at an aligned, non-empty image that runs to the
// end of the file, that a refused one has been closed, that the device is
// asked exactly when the header is good, and that a package for another board
// (or a device that does not answer) is refused as incompatible.
#include <QBuffer>
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dfu/engine/packagecheck.h"

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // The last byte (an image byte in a real package: the header fixes the
    // first ones) picks the stub device's answer: none, the package's own
    // board id, or another board's, so that every road of the check is open.
    const uint8_t last = size > 0 ? data[size - 1] : 0;
    const bool answers = (last & 1) == 0;
    const bool otherBoard = (last & 2) != 0;
    int asked = 0;
    const auto result = dfu::check_package(buffer, [&](DFUStatus &st) {
        ++asked;
        dfu::PackageHeader h;
        if (!answers || !dfu::parse_package_header(bytes.left(dfu::PackageHeaderSize), h))
            return false;
        st.hardwareId = otherBoard ? h.hardwareId + 1u + (last >> 2) : h.hardwareId;
        return true;
    });

    dfu::PackageHeader header;
    const bool headerRead = dfu::parse_package_header(bytes, header);
    const bool goodHeader
        = int(size) >= dfu::PackageMinSize && headerRead && header.magic == dfu::PackageMagic;
    check(asked == (goodHeader ? 1 : 0));
    if (int(size) < dfu::PackageMinSize)
        check(result.result == dfu::PackageResult::Invalid);
    else if (!goodHeader)
        check(result.result == dfu::PackageResult::NotAPackage);
    else if (!answers || otherBoard)
        check(result.result == dfu::PackageResult::IncompatibleHardware);

    if (result.result == dfu::PackageResult::Ok) {
        check(buffer.isOpen());
        check(result.imageLength > 0);
        check(result.imageOffset % 4 == 0);
        check(result.imageOffset + result.imageLength == qint64(size));
        check(buffer.pos() == result.imageOffset);
        check(result.header.magic == dfu::PackageMagic);
    } else {
        check(!buffer.isOpen());
    }
    return 0;
}
