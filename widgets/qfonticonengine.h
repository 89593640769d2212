// An icon engine that paints one glyph of an icon font, sized to the requested
// rectangle and coloured for the icon's mode and state, so that tool-button
// icons stay sharp at any size and device pixel ratio and follow the palette.
#pragma once

#include <QColor>
#include <QFont>
#include <QIconEngine>
#include <QPalette>

class QFontIconEngine : public QIconEngine
{
public:
    QFontIconEngine() = default;

    void setFontFamily(const QString &family) { m_family = family; }
    void setLetter(const QChar &letter) { m_letter = letter; }
    // An invalid base colour (the default) means the palette's button text,
    // looked up each time the glyph is drawn.
    void setBaseColor(const QColor &color) { m_baseColor = color; }
    void setCheckColor(const QColor &color) { m_checkColor = color; }

    QString fontFamily() const { return m_family; }
    QChar letter() const { return m_letter; }
    QColor baseColor() const { return m_baseColor; }
    QColor checkColor() const { return m_checkColor; }

    // The glyph's pixel size for a rectangle of this height: 0.8 of it, rounded.
    static int glyphPixelSize(int rectHeight);
    // The font the glyph is drawn with in this rectangle.
    QFont glyphFont(const QRect &rect) const;
    // The colour the glyph is drawn in for this mode and state, taking what
    // the icon leaves open from palette (the first form: the application's
    // palette for plain widgets, as it is now).
    QColor glyphColor(QIcon::Mode mode, QIcon::State state) const;
    QColor glyphColor(QIcon::Mode mode, QIcon::State state, const QPalette &palette) const;

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine *clone() const override;
    // Answers scaledPixmap() (ScaledPixmapHook), which QIcon uses on screens
    // with a device pixel ratio above 1: the glyph is drawn from the font at
    // the device resolution instead of a 1x pixmap being stretched.
    void virtual_hook(int id, void *data) override;

private:
    QPixmap render(const QSize &size, QIcon::Mode mode, QIcon::State state) const;
    void draw(QPainter *painter, const QRect &rect, const QColor &color) const;

    QString m_family;
    QChar m_letter { 0 };
    QColor m_baseColor;
    QColor m_checkColor;
};
