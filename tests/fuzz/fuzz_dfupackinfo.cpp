// libFuzzer target for `dfupack info`, which reads any file it is given. The
// package builder and the application read packages with separate code on
// purpose; here each checks the other: on any bytes, dfupack shows a package
// with an image exactly when the application accepts it (from a device of the
// same board; the application also wants 16 bytes at least), and both then
// agree on the board, the description and where the image lies. A package
// laid out from parts of the input reads back as those parts.
#include "packageinfo.h"

#include "dfu/engine/packagecheck.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzcheck.h"

namespace {

void putLe32(QByteArray &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<unsigned char> pkg(data, data + size);
    dfupack::PackageInfo info;
    std::string error;
    const bool shown = dfupack::readPackageInfo(pkg, &info, &error);
    check(shown == error.empty());
    if (shown) {
        check(info.magic == dfupack::Magic);
        check(info.imageOffset % 4 == 0);
        check(info.imageOffset + info.imageLength == size);
        check(info.description.find('\0') == std::string::npos);
    }

    // The application, with a device of the board the header names.
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    const dfu::PackageCheck app = dfu::check_package(file, [&](DFUStatus &st) {
        dfu::PackageHeader h;
        if (!dfu::parse_package_header(bytes, h))
            return false;
        st.hardwareId = h.hardwareId;
        return true;
    });
    const bool accepted = app.result == dfu::PackageResult::Ok;
    // The application also refuses any file under 16 bytes, which dfupack
    // shows when it holds a header and a few image bytes.
    check(accepted == (shown && info.imageLength > 0 && size >= size_t(dfu::PackageMinSize)));
    if (accepted) {
        check(app.header.hardwareId == info.hardwareId);
        check(uint64_t(app.imageOffset) == info.imageOffset);
        check(uint64_t(app.imageLength) == info.imageLength);
        check(app.description
              == QString::fromLatin1(info.description.data(), int(info.description.size())));
    }

    // Round trip: the first 4 bytes as board id, the next one as the
    // description length, then the description and the image.
    if (size < 5)
        return 0;
    const uint32_t board = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16
        | uint32_t(data[3]) << 24;
    const int textLength = qMin(int(data[4]), int(size) - 5);
    QByteArray description(reinterpret_cast<const char *>(data + 5), textLength);
    const QByteArray image(reinterpret_cast<const char *>(data + 5 + textLength),
                           int(size) - 5 - textLength);
    const QByteArray text = description.toBase64();
    QByteArray built;
    putLe32(built, dfupack::Magic);
    putLe32(built, board);
    putLe32(built, uint32_t(text.size()));
    built += text;
    built.append((4 - text.size() % 4) % 4, '\0');
    const qint64 offset = built.size();
    built += image;

    dfupack::PackageInfo back;
    check(dfupack::readPackageInfo(std::vector<unsigned char>(built.cbegin(), built.cend()), &back,
                                   &error));
    check(back.hardwareId == board);
    check(back.imageOffset == uint64_t(offset) && back.imageLength == uint64_t(image.size()));
    const int zero = description.indexOf('\0');
    if (zero >= 0)
        description.truncate(zero);
    check(back.description == description.toStdString());
    return 0;
}
