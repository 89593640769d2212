// Icons drawn from the Material Icons font: the one instance loads the font and
// its glyph-name table from the application's resources on first use and hands
// out QIcons by glyph name, each painted by a QFontIconEngine.
#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QStringList>

class QIODevice;

class QMaterialIcon : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QColor base READ base WRITE setBase)

public:
    static QMaterialIcon *instance();

    // Loads the font and the glyph-name table; deinit() unloads the font only.
    // Also lets icons be drawn at the screen's device pixel ratio.
    void init();
    void deinit();

    // The glyph of a name; QChar 0 and *ok false when the name is unknown.
    static QChar codepoint(const QString &name, bool *ok = nullptr);
    // An icon for a glyph name. An invalid colour means the instance's base
    // colour (when that is invalid too, the glyph follows the palette's button
    // text), an empty family the loaded font's first family. A null icon when
    // no font is loaded.
    static QIcon icon(const QString &name, const QColor &color = QColor(),
                      const QString &family = QString());

    // Reads a glyph-name table: lines of "name hex"; other lines are skipped,
    // a later entry replaces an earlier one of the same name.
    static QHash<QString, quint32> parseCodepoints(QIODevice &device);

    // Glyph colour of icons made without a colour; invalid (the default) for
    // the palette's button text at the time the icon is drawn.
    QColor base() const { return m_base; }
    void setBase(const QColor &color) { m_base = color; }
    // Glyph colour of icons in the checked state; invalid for none.
    QColor checkColor() const { return m_checkColor; }
    void setCheckColor(const QColor &color) { m_checkColor = color; }

    bool isLoaded() const { return m_fontId >= 0; }
    QStringList families() const { return m_families; }

private:
    QMaterialIcon();

    int m_fontId = -1;
    QStringList m_families;
    QHash<QString, quint32> m_codepoints;
    QColor m_base;
    QColor m_checkColor;
};
