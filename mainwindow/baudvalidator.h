// The validator of a typed serial line speed: a whole decimal number of bits
// per second within the range this program runs a line at
// (SerialDefaults::MinBaud..MaxBaud). Anything else is never acceptable, so
// an editor using it can only hand on a speed the port can be set to.
#pragma once

#include <QValidator>

class BaudValidator : public QValidator
{
    Q_OBJECT
public:
    explicit BaudValidator(QObject *parent = nullptr);

    // Acceptable: digits only, within the range. Intermediate: empty, or
    // digits that are out of range but no longer than the largest speed
    // (typing may still make them valid, "96" on the way to "9600").
    // Invalid: signs, spaces, separators, letters, or too many digits.
    State validate(QString &input, int &pos) const override;

    // The speed of an acceptable text; 0 for any other.
    static quint32 baudOf(const QString &text);
};
