// libFuzzer target for the firmware package check. Besides not crashing (or
// allocating what a lying info length asks for), it checks that an accepted
// package leaves the device at an aligned, non-empty image that runs to the
// end of the file, and that a refused one has been closed.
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
    // The device answers with the package's own board id when the first byte
    // is even, so both the accepting and the refusing roads are explored.
    const bool answers = size > 0 && (data[0] & 1) == 0;
    const auto result = dfu::check_package(buffer, [&](DFUStatus &st) {
        if (!answers || size < 8)
            return false;
        dfu::PackageHeader h;
        dfu::parse_package_header(bytes.left(12), h);
        st.hardwareId = h.hardwareId;
        return true;
    });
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
