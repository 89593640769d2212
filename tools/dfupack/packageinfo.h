// What `dfupack info` reads from a package: the header fields, the decoded
// description and where the image lies. Kept apart from the program so that
// the fuzzer can feed it any bytes and compare it with the application's own
// package reader, which it deliberately shares no code with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dfupack {

constexpr uint32_t Magic = 0x424210F0;

struct PackageInfo
{
    uint32_t magic = 0;
    uint32_t hardwareId = 0;
    std::string description; // decoded, up to its first zero byte
    uint64_t imageOffset = 0;
    uint64_t imageLength = 0; // may be 0: info reports, it does not judge
};

// Reads the header of a package held in pkg. False when the bytes are not a
// package (too short for the header, another magic, a description or its
// padding running past the end); *error then says which, without a file name.
bool readPackageInfo(const std::vector<unsigned char> &pkg, PackageInfo *info, std::string *error);

// Decodes standard base64, skipping characters outside the alphabet.
std::string unbase64(const std::string &in);

} // namespace dfupack
