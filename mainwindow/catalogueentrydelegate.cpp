// Two-line rows for the catalogue list: the style draws the row's
// background, selection and focus; the texts are drawn here so that neither
// is ever taken as markup.
#include "mainwindow/catalogueentrydelegate.h"

#include "mainwindow/catalogueentrymodel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

namespace {
constexpr int Margin = 6;
constexpr int LineGap = 2;

QFont titleFont(const QFont &base)
{
    QFont font = base;
    font.setBold(true);
    return font;
}
} // namespace

void CatalogueEntryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString title = opt.text;
    opt.text.clear();
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QString descr = index.data(CatalogueEntryModel::DescriptionRole).toString();
    const QFont bold = titleFont(opt.font);
    const QFontMetrics boldMetrics(bold);
    const QFontMetrics metrics(opt.font);
    const QRect area = opt.rect.adjusted(Margin, Margin, -Margin, -Margin);
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = opt.state & QStyle::State_Enabled
        ? (opt.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive)
        : QPalette::Disabled;

    painter->save();
    painter->setPen(
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(bold);
    const QRect titleRect(area.left(), area.top(), area.width(), boldMetrics.height());
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      boldMetrics.elidedText(title, Qt::ElideRight, area.width()));
    painter->setFont(opt.font);
    const QRect descrRect(area.left(), titleRect.bottom() + 1 + LineGap, area.width(),
                          metrics.height());
    painter->drawText(descrRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.elidedText(descr, Qt::ElideRight, area.width()));
    painter->restore();
}

QSize CatalogueEntryDelegate::sizeHint(const QStyleOptionViewItem &option,
                                       const QModelIndex &index) const
{
    // The same for every row whatever its texts: the view takes the first
    // row's size for all of them, and the width follows the view's.
    Q_UNUSED(index)
    const QFontMetrics boldMetrics(titleFont(option.font));
    const QFontMetrics metrics(option.font);
    return QSize(boldMetrics.averageCharWidth() * 40 + 2 * Margin,
                 2 * Margin + boldMetrics.height() + LineGap + metrics.height());
}
