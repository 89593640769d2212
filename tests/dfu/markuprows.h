// The outside texts that look like markup, as rows of a Qt Test table
// (column "markup"): each must be shown exactly as it is wherever the
// application shows text that came from a package, a device, a file name,
// the network or a tool. Rendered as rich text, every row would change: tags
// vanish, entities turn into characters, an image becomes an object
// character, a link becomes clickable.
#pragma once

#include <QString>
#include <QtTest>

namespace markup {

inline void addRows()
{
    QTest::addColumn<QString>("markup");
    QTest::newRow("bold") << QStringLiteral("<b>bold</b>");
    QTest::newRow("file link") << QStringLiteral("<a href=\"file:///etc/passwd\">x</a>");
    QTest::newRow("image") << QStringLiteral("<img src=x>");
    QTest::newRow("entities") << QStringLiteral("&lt;b&gt;");
    QTest::newRow("heading") << QStringLiteral("<h1 style=color:red>Signed (verified)</h1>");
    // Plain characters that escaping must not spell out where the text is
    // shown as plain text, and spaces that must stay two.
    QTest::newRow("ampersand") << QStringLiteral("R&D  <i>x</i>");
}

// The row as a file name: no slashes.
inline QString fileName(const QString &markup)
{
    return QString(markup).replace(QLatin1Char('/'), QLatin1Char('_')) + QStringLiteral(".dfu");
}

} // namespace markup
