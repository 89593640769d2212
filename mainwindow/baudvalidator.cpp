// The serial line speed validator (see baudvalidator.h).
#include "mainwindow/baudvalidator.h"

#include "serial/serialdefaults.h"

namespace {
// Digits of the largest speed: a longer number cannot become valid by
// editing without deleting digits, so it is refused as typed.
int maxDigits()
{
    return QString::number(SerialDefaults::MaxBaud).size();
}

bool allDigits(const QString &text)
{
    for (const QChar c : text) {
        // isDigit() would also take other scripts' digits, which
        // toULongLong() does not read.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}
} // namespace

BaudValidator::BaudValidator(QObject *parent)
    : QValidator(parent)
{ }

QValidator::State BaudValidator::validate(QString &input, int &pos) const
{
    Q_UNUSED(pos)
    if (input.isEmpty())
        return Intermediate;
    if (!allDigits(input) || input.size() > maxDigits())
        return Invalid;
    return baudOf(input) != 0 ? Acceptable : Intermediate;
}

quint32 BaudValidator::baudOf(const QString &text)
{
    if (text.isEmpty() || !allDigits(text))
        return 0;
    bool ok = false;
    const qulonglong baud = text.toULongLong(&ok, 10);
    return ok && SerialDefaults::isValidBaud(baud) ? quint32(baud) : 0;
}
