// Device string patterns (see stringpattern.h).
#include "hid/stringpattern.h"

namespace StringPattern {

QRegularExpression wholeMatch(const QString &pattern)
{
    return QRegularExpression(
        QRegularExpression::anchoredPattern(pattern.isEmpty() ? QStringLiteral(".*") : pattern));
}

} // namespace StringPattern
