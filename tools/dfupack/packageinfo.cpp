// Package header reading for `dfupack info` (see packageinfo.h).
#include "packageinfo.h"

#include <cstdio>

namespace dfupack {

namespace {

// The caller must make sure that four bytes exist at this offset. The casts come before the shifts
// so that a top byte from 0x80 up does not shift into the sign of an int.
uint32_t le32(const std::vector<unsigned char> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16
        | uint32_t(b[at + 3]) << 24;
}

} // namespace

// Skips characters outside the alphabet, equals signs included, and drops leftover bits: "TQ=="
// collects 12 bits, emits "M" and discards four.
std::string unbase64(const std::string &in)
{
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

bool readPackageInfo(const std::vector<unsigned char> &pkg, PackageInfo *info, std::string *error)
{
    // Covers the three le32 reads below.
    if (pkg.size() < 12) {
        *error = "truncated header (" + std::to_string(pkg.size()) + " bytes, 12 needed)";
        return false;
    }
    const uint32_t magic = le32(pkg, 0);
    if (magic != Magic) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "bad magic 0x%08X (expected 0x%08X)", magic, Magic);
        *error = buf;
        return false;
    }
    const uint32_t length = le32(pkg, 8);
    // The outer remainder turns a padding of 4 into 0: lengths 5 and 8 both give offset 20. The
    // sum is 64-bit so that a huge length cannot wrap past the checks.
    const uint64_t offset = 12 + uint64_t(length) + (4 - length % 4) % 4;
    if (12 + uint64_t(length) > pkg.size()) {
        *error = "description length " + std::to_string(length) + " runs past the end of the file";
        return false;
    }
    // Reached when the text fits but its padding does not, as with length 5 in an 18-byte file.
    if (offset > pkg.size()) {
        *error = "truncated padding";
        return false;
    }
    const std::string text(pkg.begin() + 12, pkg.begin() + 12 + length);
    const std::string description = unbase64(text);
    info->magic = magic;
    info->hardwareId = le32(pkg, 4);
    // Without a NUL, find returns npos and the whole text is kept.
    info->description = description.substr(0, description.find('\0'));
    info->imageOffset = offset;
    // May be 0: unlike create, this accepts a package without an image.
    info->imageLength = pkg.size() - offset;
    return true;
}

} // namespace dfupack
