// How much longer than in the plain build a test may allow a timed step to
// take. Sanitizer builds run the same code several times slower (every
// allocation records its full stack there), so tests that bound how fast a
// run ends multiply their upper bounds by this; lower bounds stay as they are.
// The build sets YR_TEST_SLOW_FACTOR; without it the factor is 1.
#pragma once

#include <QtGlobal>

namespace yrtest {

inline int slowFactor()
{
    bool ok = false;
    const int factor = qEnvironmentVariableIntValue("YR_TEST_SLOW_FACTOR", &ok);
    return ok && factor > 1 ? factor : 1;
}

} // namespace yrtest
