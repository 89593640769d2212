// Device tests run the real hidapi, libusb and QSerialPort against nodes that
// only exist for a process with libumockdev-preload loaded. Without it they
// would talk to the machine's real /dev and /sys and find nothing, so a
// device test checks for the preload first and fails at once, with a message
// saying how to run it, instead of skipping its functions and passing.
//
// The library must really be loaded: the dynamic loader only warns about an
// LD_PRELOAD entry it cannot find and starts the program anyway.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>

#include <cstring>
#include <link.h>

namespace devicetest {

// Whether an object whose file name contains "libumockdev-preload" is loaded.
inline bool umockdevPreloadLoaded()
{
    auto visit = [](dl_phdr_info *info, size_t, void *) -> int {
        return info->dlpi_name && std::strstr(info->dlpi_name, "libumockdev-preload") ? 1 : 0;
    };
    return dl_iterate_phdr(visit, nullptr) != 0;
}

// Empty when the preload is loaded; otherwise what is wrong and what to do.
inline QString preloadProblem()
{
    if (umockdevPreloadLoaded())
        return QString();
    if (qgetenv("LD_PRELOAD").contains("libumockdev-preload"))
        return QStringLiteral("LD_PRELOAD names libumockdev-preload but the library could not "
                              "be loaded: install umockdev (scripts/deps.sh test)");
    return QStringLiteral("not running under the umockdev preload: run this device test "
                          "through ctest (tests/run-test.sh device ...)");
}

} // namespace devicetest

// For initTestCase(): fails the whole test program when the preload is
// missing, so that no test function runs and the program exits non-zero.
#define YR_REQUIRE_DEVICE_PRELOAD()                                                                \
    do {                                                                                           \
        const QString problem_ = devicetest::preloadProblem();                                     \
        QVERIFY2(problem_.isEmpty(), qPrintable(problem_));                                        \
    } while (false)
