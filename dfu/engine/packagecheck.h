// The firmware package (.dfu) check: validates the 12-byte header against the
// connected device's hardware id, extracts the base64 description and leaves
// the file positioned at the first image byte. The panel shows the messages;
// this code only decides.
//
// Layout (little-endian): magic 0x424210F0, hardware id, info length N, N bytes
// of base64 info text, padding to a multiple of 4, then the image to the end.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

#include "dfu/engine/dfuprotocol.h"

class QIODevice;

namespace dfu {

constexpr uint32_t PackageMagic = 0x424210F0;
constexpr int PackageHeaderSize = 12;
constexpr int PackageMinSize = 16;

enum class PackageResult {
    Ok, // acceptable; the file is positioned at the image
    Invalid, // "Firmware package is invalid": too short, unreadable, or no image
    NotAPackage, // "%1 is not a firmware package"
    IncompatibleHardware, // "Incompatible hardware detected.\n%1 firmware package is designed for a
                          // different board"
};

struct PackageHeader
{
    uint32_t magic = 0;
    uint32_t hardwareId = 0;
    uint32_t infoLength = 0;
};

struct PackageCheck
{
    PackageResult result = PackageResult::Invalid;
    // The decoded description up to its first zero byte (Latin-1); a null
    // string when the info length is 0.
    QString description;
    // File offset of the first image byte, and the image length (Ok only).
    qint64 imageOffset = 0;
    qint64 imageLength = 0;
    PackageHeader header;
};

// Reads the device status for the check; true when st was filled.
using StatusReader = std::function<bool(DFUStatus &st)>;

// Decodes the first 12 bytes; false when fewer are given.
bool parse_package_header(const QByteArray &bytes, PackageHeader &header);
// N bytes of info text -> the description: base64 (standard alphabet, other
// characters skipped), up to the first zero byte, Latin-1.
QString decode_description(const QByteArray &info);
// Padding after an info text of length n: (4 - n mod 4) mod 4.
inline int info_padding(uint32_t n)
{
    return int((4 - n % 4) % 4);
}

// Checks the package in file, which is open for reading and positioned at its
// start. readStatus is asked once, after the header and magic are good. On Ok
// the file stays open at check.imageOffset; on any other result it has been
// closed. At most the bytes the file holds are read, whatever N says, and a
// package without image bytes is Invalid.
PackageCheck check_package(QIODevice &file, const StatusReader &readStatus);

} // namespace dfu
