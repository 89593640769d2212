// Painting of icon-font glyphs: the font is sized from the target rectangle in
// device pixels and the colour comes from the icon's own colours or, when it
// has none, from the palette in effect when the glyph is drawn.
#include "widgets/qfonticonengine.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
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
    return glyphColor(mode, state, QApplication::palette("QWidget"));
}

QColor QFontIconEngine::glyphColor(QIcon::Mode mode, QIcon::State state,
                                   const QPalette &palette) const
{
    // Without a colour of its own the glyph is drawn like the button's text,
    // so that it keeps the same contrast in a light and in a dark palette.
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

void QFontIconEngine::draw(QPainter *painter, const QRect &rect, const QColor &color) const
{
    // Glyph 0 is what a name missing from the table maps to: it draws nothing
    // rather than the font's placeholder box. A rectangle too small for a
    // one-pixel font draws nothing either.
    if (!painter || m_letter.isNull() || glyphPixelSize(rect.height()) <= 0)
        return;
    painter->save();
    painter->setPen(QPen(color));
    painter->setFont(glyphFont(rect));
    painter->drawText(rect, Qt::AlignCenter, QString(m_letter));
    painter->restore();
}

void QFontIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode,
                            QIcon::State state)
{
    if (!painter)
        return;
    // Painting straight onto a widget: that widget's palette, which may differ
    // from the application's. The text is drawn as outlines, so a painter on a
    // high-density device gets a sharp glyph without further work.
    QPaintDevice *device = painter->device();
    const QPalette palette = device && device->devType() == QInternal::Widget
        ? static_cast<QWidget *>(device)->palette()
        : QApplication::palette("QWidget");
    draw(painter, rect, glyphColor(mode, state, palette));
}

QPixmap QFontIconEngine::render(const QSize &size, QIcon::Mode mode, QIcon::State state) const
{
    if (size.isEmpty())
        return QPixmap();
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    draw(&painter, QRect(QPoint(0, 0), size), glyphColor(mode, state));
    return pixmap;
}

QPixmap QFontIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return render(size, mode, state);
}

QIconEngine *QFontIconEngine::clone() const
{
    auto *engine = new QFontIconEngine;
    engine->setFontFamily(m_family);
    engine->setBaseColor(m_baseColor);
    return engine;
}

void QFontIconEngine::virtual_hook(int id, void *data)
{
    if (id != QIconEngine::ScaledPixmapHook || !data) {
        QIconEngine::virtual_hook(id, data);
        return;
    }
    // QIcon hands over the size already multiplied by the scale: the glyph is
    // drawn into all of those device pixels, and the pixmap says which ratio
    // it was made for so that it is shown at its logical size.
    auto *arg = static_cast<QIconEngine::ScaledPixmapArgument *>(data);
    arg->pixmap = render(arg->size, arg->mode, arg->state);
    if (!arg->pixmap.isNull() && arg->scale > 0)
        arg->pixmap.setDevicePixelRatio(arg->scale);
}
