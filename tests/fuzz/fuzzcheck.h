// The property check of the fuzz targets: a broken property aborts, which
// libFuzzer reports as a finding with the input that caused it.
#pragma once

#include <cstdlib>

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}
