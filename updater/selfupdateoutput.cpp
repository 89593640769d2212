// Parsing of the AppImage update tool's output (see selfupdateoutput.h).
#include "updater/selfupdateoutput.h"

#include <QRegularExpression>

#include <cmath>

QString selfUpdateText(const QByteArray &output)
{
    const int zero = output.indexOf('\0');
    return QString::fromLocal8Bit(zero < 0 ? output : output.left(zero));
}

int selfUpdateProgress(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\#(?:\\-+)(?:\\s*)(\\d+(?:\\.\\d+)?)\\%"));
    QString figure;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext())
        figure = it.next().captured(1);
    if (figure.isEmpty())
        return -1;

    // The tool's figure is outside input: an absurdly long number must not
    // overflow the conversion to int.
    const double value = figure.toDouble();
    if (!(value >= 0.0))
        return 0;
    if (value >= 100.0)
        return 100;
    return static_cast<int>(std::floor(value));
}

bool selfUpdateError(const QString &text, QString *error)
{
    static const QString marker = QStringLiteral("ERROR: ");
    const int at = text.indexOf(marker);
    if (at < 0)
        return false;
    const int from = at + marker.size();
    const int end = text.indexOf(QLatin1Char('\n'), from);
    *error = end < 0 ? text.mid(from) : text.mid(from, end - from);
    return true;
}
