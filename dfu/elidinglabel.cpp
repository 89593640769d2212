// The eliding status label. See elidinglabel.h.
#include "dfu/elidinglabel.h"

#include <QPainter>
#include <QStyle>

// Shortening happens at paint time: text() keeps the full string and the cut is worked out again
// from the current contents width, so a resize leaves no stale state behind.
ElidingLabel::ElidingLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QString ElidingLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidingLabel::minimumSizeHint() const
{
    // Room for the ellipsis alone; the height of a line.
    const QSize full = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("…"));
    // The minimum of the two widths keeps a label whose full text is narrower than an ellipsis
    // from asking for more room than it needs.
    return QSize(qMin(full.width(), ellipsis + m.left() + m.right()), full.height());
}

void ElidingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(),
                          shownText(), foregroundRole());
}
