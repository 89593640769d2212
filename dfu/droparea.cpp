// The panel's file drop area; see droparea.h.
#include "dfu/droparea.h"

#include <QColor>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QSettings>
#include <QSvgRenderer>
#include <QUrl>
#include <algorithm>

#include "widgets/themedetector.h"

namespace {
// Written by both the file dialog and a drop, so the dialog next opens at the last file whichever
// way it came.
const char *const SettingsKey = "UI/DropArea_File";
const char *const Picture = ":/dfu/images/firmware.svg";
constexpr int MaxPicture = 128;
// A sunken shadow without a frame shape, shown while a file hovers over the area.
constexpr int HoverFrameStyle = QFrame::Sunken;
} // namespace

// The theme is asked for once, here; paintEvent chooses its colours from the stored answer.
DropArea::DropArea(QWidget *parent)
    : QLabel(parent)
    , m_dark(ThemeDetector::isDarkThemeEnabled())
{
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    setFrameStyle(QFrame::NoFrame);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() + 2);
    setFont(f);
    clear();
}

// Returns the area to its starting state, including the acceptance of drops that openFileDialog
// turns off. QLabel::clear() is not virtual, so a call through a QLabel pointer would only empty
// the label.
void DropArea::clear()
{
    setAcceptDrops(true);
    // Our own prompt is rich text; a file's name below is shown as plain text.
    setTextFormat(Qt::RichText);
    setText(tr("Drop firmware file<br>here"));
}

// The square's side is the smallest of a third of the width, half the height and MaxPicture, and
// it sits near the lower left corner. An area of 300 by 200 gives a side of 100 at (8, 91); one of
// 600 by 400 is capped at 128, at (8, 263).
QRect DropArea::pictureRect(int width, int height)
{
    const int s = std::min(std::min(width / 3, height / 2), MaxPicture);
    return QRect(8, height - s - 9, s, s);
}

QString DropArea::acceptablePath(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return QString();
    const QList<QUrl> urls = data->urls();
    // Several files are refused as a whole rather than the first being taken, and so is a URL that
    // is not a local file.
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return QString();
    return urls.first().toLocalFile();
}

void DropArea::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    openFileDialog();
}

void DropArea::openFileDialog()
{
    // The default constructor finds the store by the application's organisation and name, which
    // must be set before this runs.
    QSettings settings;
    const QString start = settings.value(QLatin1String(SettingsKey), QString()).toString();
    const QString picked
        = QFileDialog::getOpenFileName(this, tr("Select DFU File"), start, tr("DFU Files (*.dfu)"));
    // A cancelled dialog returns an empty path: the stored path stays and nothing is emitted.
    if (picked.isEmpty())
        return;
    settings.setValue(QLatin1String(SettingsKey), picked);
    emit changed(picked);
    setAcceptDrops(false);
}

void DropArea::paintEvent(QPaintEvent *event)
{
    const int w = width();
    const int h = height();
    QColor outline;
    // The first two hex digits are the alpha value: 80 is about half opaque.
    outline.setNamedColor(m_dark ? QStringLiteral("#80ffffff") : QStringLiteral("#80000000"));
    QColor fill;
    fill.setNamedColor(m_dark ? QStringLiteral("#a0303030") : QStringLiteral("#a0d6d6d6"));
    {
        // The inner block destroys this painter before QLabel::paintEvent opens its own on the
        // same widget; two may not be active at once. The label's text is thus drawn over the
        // frame and picture.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(outline, 1);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(QBrush(fill, Qt::SolidPattern));
        p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 5, 5, Qt::AbsoluteSize);

        QPen dashed(outline, 3, Qt::DashLine);
        p.setPen(dashed);
        // Without this the translucent fill would be laid down a second time inside the dashed
        // frame.
        p.setBrush(Qt::NoBrush);
        // The 3-pixel pen is centred on the path, so the dashes cover 4.5 to 7.5 pixels from the
        // edge, clear of the outer line.
        p.drawRoundedRect(QRectF(6, 6, w - 12, h - 12), 5, 5, Qt::AbsoluteSize);

        QSvgRenderer svg(QString::fromLatin1(Picture));
        svg.render(&p, pictureRect(w, h));
    }
    QLabel::paintEvent(event);
}

void DropArea::dragEnterEvent(QDragEnterEvent *event)
{
    // Ignoring the enter event keeps Qt from delivering the moves and the drop of this drag.
    if (acceptablePath(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    setFrameStyle(HoverFrameStyle);
    event->acceptProposedAction();
}

void DropArea::dragMoveEvent(QDragMoveEvent *event)
{
    // No second look at the data is needed, since dragEnterEvent has already turned unsuitable
    // drags away.
    event->acceptProposedAction();
}

void DropArea::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void DropArea::dropEvent(QDropEvent *event)
{
    const QString path = acceptablePath(event->mimeData());
    if (path.isEmpty())
        return;
    QSettings settings;
    settings.setValue(QLatin1String(SettingsKey), path);
    // A file may be named like markup: its name is shown as it is.
    setTextFormat(Qt::PlainText);
    // Only the file name is shown, while the setting and changed() carry the full path.
    setText(QFileInfo(path).fileName());
    emit changed(path);
    event->acceptProposedAction();
}
