// The patterns that select HID devices by their manufacturer and product
// strings. They come from the device-type catalogue, which the user may
// replace, so they are outside input: a pattern that does not compile selects
// nothing.
#pragma once

#include <QRegularExpression>
#include <QString>

namespace StringPattern {

// A regular expression that matches a whole string, case-sensitive; an empty
// pattern is ".*", which accepts every string without a line feed. The
// result is invalid (isValid() false) when the pattern does not compile, and
// an invalid expression matches nothing. No expression matches a string that
// is not valid UTF-16 (a lone surrogate).
QRegularExpression wholeMatch(const QString &pattern);

} // namespace StringPattern
