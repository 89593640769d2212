// Painting of icon-font glyphs: the font is sized from the target rectangle and
// the colour comes from the icon's own colours or the widget palette.
#include "widgets/qfonticonengine.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <cmath>

int QFontIconEngine::glyphPixelSize(int rectHeight)
{
    return int(std::lround(0.8 * rectHeight));
}

QFont QFontIconEngine::glyphFont(const QRect &rect) const
{
    QFont font(m_family);
    font.setItalic(false);
    const int pixels = glyphPixelSize(rect.height());
    if (pixels > 0)
        font.setPixelSize(pixels);
    return font;
}

QColor QFontIconEngine::glyphColor(QIcon::Mode mode, QIcon::State state) const
{
    const QPalette palette = QApplication::palette("QWidget");
    QColor color = m_baseColor.isValid() ? m_baseColor
                                         : palette.color(QPalette::Active, QPalette::ButtonText);
    switch (mode) {
    case QIcon::Normal:
    case QIcon::Selected:
        if (state == QIcon::On && m_checkColor.isValid())
            color = m_checkColor;
        break;
    case QIcon::Disabled:
        color = palette.color(QPalette::Disabled, QPalette::ButtonText);
        break;
    case QIcon::Active:
        color = palette.color(QPalette::Active, QPalette::ButtonText);
        break;
    }
    return color;
}

void QFontIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode,
                            QIcon::State state)
{
    // Glyph 0 is what a name missing from the table maps to: it draws nothing
    // rather than the font's placeholder box. A rectangle too small for a
    // one-pixel font draws nothing either.
    if (!painter || m_letter.isNull() || glyphPixelSize(rect.height()) <= 0)
        return;
    painter->save();
    painter->setPen(QPen(glyphColor(mode, state)));
    painter->setFont(glyphFont(rect));
    painter->drawText(rect, Qt::AlignCenter, QString(m_letter));
    painter->restore();
}

QPixmap QFontIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    if (size.isEmpty())
        return QPixmap();
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
}

QIconEngine *QFontIconEngine::clone() const
{
    auto *engine = new QFontIconEngine;
    engine->setFontFamily(m_family);
    engine->setBaseColor(m_baseColor);
    return engine;
}
