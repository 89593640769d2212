// Draws a row of the long catalogue list like a small command link: the
// title in bold on the first line, the description under it. Both are drawn
// as plain text, elided to the row's width; every row has the same height,
// so the view can lay out thousands of them without measuring each.
#pragma once

#include <QStyledItemDelegate>

class CatalogueEntryDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
