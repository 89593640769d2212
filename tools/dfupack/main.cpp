// dfupack: builds and inspects firmware packages (.dfu) for tests, demos and
// the production line. Deliberately small and independent of the
// application's package reader, so that each checks the other.
//
// Package: magic F0 10 42 42, hardware id (u32 LE), description length N
// (u32 LE), N bytes of base64 text, zero padding to a multiple of 4, image.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packageinfo.h"

namespace {

using dfupack::Magic;
// Counts the bytes of the plain text, before encoding. A description of the full 65536 bytes takes
// 87384 characters in the package.
constexpr size_t MaxDescription = 64 * 1024;
// These two codes are promised in the usage text below, so change both together.
constexpr int ExitBadInput = 1;
constexpr int ExitUsage = 2;

const char *const Usage
    = "Usage:\n"
      "  dfupack create IMAGE OUTPUT --hardware-id N [--description TEXT]\n"
      "  dfupack info PACKAGE\n"
      "  dfupack --help\n"
      "\n"
      "create  writes OUTPUT: a firmware package holding the raw IMAGE for the\n"
      "        board with hardware id N (decimal or 0x-hex, 32 bits) and the\n"
      "        description TEXT (at most 64 KiB, stored base64-encoded); an\n"
      "        empty IMAGE is refused.\n"
      "info    prints the header of PACKAGE: magic, hardware id, description,\n"
      "        image offset and length.\n"
      "\n"
      "Exit status: 0 on success, 1 on bad input (missing or malformed file,\n"
      "bad value), 2 on a usage error.\n";

// Hands the code back so that a caller can report and leave in one return statement. Only usage
// errors get the hint about --help.
int fail(int code, const std::string &message)
{
    std::fprintf(stderr, "dfupack: %s\n", message.c_str());
    if (code == ExitUsage)
        std::fprintf(stderr, "Try 'dfupack --help'.\n");
    return code;
}

// Loads the whole file into memory, replacing what out held. An empty file is a success with an
// empty out, which is why create tests for that itself.
bool readFile(const std::string &path, std::vector<unsigned char> *out, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Stream buffer iterators take the bytes as they are; formatted reading would skip whitespace
    // bytes in the image.
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

// Encodes three bytes at a time into four characters, "Man" becoming "TWFu". The uint8_t casts
// matter because a plain char may be signed, and a byte from 0x80 up would otherwise spread its
// sign over the other bits. Empty input gives an empty string.
std::string base64(const std::string &in)
{
    static const char *abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += abc[v & 63];
    }
    // One or two bytes may be left over. They are padded with zero bits and the group is filled up
    // with equals signs: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (i + 1 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Appends the lowest byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void putLe32(std::vector<unsigned char> *b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b->push_back((v >> (8 * i)) & 0xFF);
}

bool parseId(const std::string &text, uint32_t *out)
{
    // strtoull accepts a sign itself and would wrap a negative number into a large positive one.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // look like a bad number.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // The end pointer must have moved and reached the terminator, which refuses "12abc". The last
    // test refuses values that fit 64 bits but not 32, such as 0x100000000.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    *out = uint32_t(v);
    return true;
}

// Checks the arguments, then reads the image, and opens OUTPUT only once the package is complete
// in memory, so bad input leaves an existing output file untouched. The arguments start after the
// command word.
int create(int argc, char **argv)
{
    std::vector<std::string> positional;
    std::string id;
    std::string description;
    bool haveId = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hardware-id" || a == "--description") {
            // The next argument is taken as the value even if it starts with a dash. When an
            // option is repeated, the last value wins.
            if (i + 1 >= argc)
                return fail(ExitUsage, a + " needs a value");
            (a == "--hardware-id" ? id : description) = argv[++i];
            haveId = haveId || a == "--hardware-id";
        } else if (a.rfind("--hardware-id=", 0) == 0) {
            // Both option names are 14 characters long including the equals sign, so the same
            // offset serves the description below.
            id = a.substr(14);
            haveId = true;
        } else if (a.rfind("--description=", 0) == 0) {
            description = a.substr(14);
        } else if (a.size() > 1 && a[0] == '-') {
            return fail(ExitUsage, "unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2)
        return fail(ExitUsage, "create needs IMAGE and OUTPUT");
    // A separate flag, not an empty id, marks a missing option: "--hardware-id=" goes on to
    // parseId and fails as a bad value with status 1 instead of 2.
    if (!haveId)
        return fail(ExitUsage, "create needs --hardware-id");
    uint32_t hardwareId = 0;
    if (!parseId(id, &hardwareId))
        return fail(ExitBadInput,
                    "hardware id \"" + id + "\" is not a 32-bit number (decimal or 0x-hex)");
    if (description.size() > MaxDescription)
        return fail(ExitBadInput, "description is longer than 64 KiB");

    std::vector<unsigned char> image;
    std::string error;
    if (!readFile(positional[0], &image, &error))
        return fail(ExitBadInput, error);
    // The application refuses a package without image data, so none is made.
    if (image.empty())
        return fail(ExitBadInput, "image " + positional[0] + " is empty: nothing to package");

    const std::string text = base64(description);
    std::vector<unsigned char> pkg;
    putLe32(&pkg, Magic);
    putLe32(&pkg, hardwareId);
    // The length field counts the encoded text without the padding; readPackageInfo works out the
    // padding again from it.
    putLe32(&pkg, uint32_t(text.size()));
    pkg.insert(pkg.end(), text.begin(), text.end());
    // The header is 12 bytes and base64 output comes in groups of four, so this adds nothing with
    // the present encoder. It keeps the image aligned should the text's length ever change.
    while (pkg.size() % 4 != 0)
        pkg.push_back(0);
    pkg.insert(pkg.end(), image.begin(), image.end());

    std::ofstream out(positional[1], std::ios::binary | std::ios::trunc);
    if (!out)
        return fail(ExitBadInput, "cannot write " + positional[1] + ": " + std::strerror(errno));
    out.write(reinterpret_cast<const char *>(pkg.data()), std::streamsize(pkg.size()));
    // Closing flushes the buffered bytes, so a full disk may show only now; the stream is tested
    // after this and not before.
    out.close();
    if (!out)
        return fail(ExitBadInput, "cannot write " + positional[1]);
    return 0;
}

int info(int argc, char **argv)
{
    if (argc != 1)
        return fail(ExitUsage, "info needs exactly one PACKAGE");
    std::vector<unsigned char> pkg;
    std::string error;
    if (!readFile(argv[0], &pkg, &error))
        return fail(ExitBadInput, error);
    dfupack::PackageInfo header;
    // The header is filled only on success, so nothing may be printed from it before this check.
    if (!dfupack::readPackageInfo(pkg, &header, &error))
        return fail(ExitBadInput, std::string(argv[0]) + ": " + error);

    std::printf("magic: 0x%08X\n", header.magic);
    std::printf("hardware id: 0x%08X (%u)\n", header.hardwareId, header.hardwareId);
    std::printf("description: %s\n", header.description.c_str());
    std::printf("image offset: %llu\n", static_cast<unsigned long long>(header.imageOffset));
    std::printf("image length: %llu\n", static_cast<unsigned long long>(header.imageLength));
    return 0;
}

} // namespace

// Passes each command the arguments after its own name. Requested help goes to stdout with status
// 0, while usage errors go to stderr through fail.
int main(int argc, char **argv)
{
    if (argc < 2)
        return fail(ExitUsage, "no command given");
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (cmd == "create")
        return create(argc - 2, argv + 2);
    if (cmd == "info")
        return info(argc - 2, argv + 2);
    return fail(ExitUsage, "unknown command " + cmd);
}
