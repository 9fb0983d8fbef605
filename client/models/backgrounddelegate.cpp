/*
 * Draws table cells so that a selected cell keeps its own background. Unselected cells go straight
 * to the base class; a selected one is drawn as if unselected, then framed.
 */
#include "client/models/backgrounddelegate.h"

#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QStyle>

BackgroundDelegate::BackgroundDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void BackgroundDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    if (!(option.state & QStyle::State_Selected)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    // With this flag left set, the style would fill the cell with the highlight colour.
    item.state &= ~QStyle::State_Selected;
    item.font.setUnderline(true);

    const QBrush background = qvariant_cast<QBrush>(index.data(Qt::BackgroundRole));
    if (background.style() == Qt::NoBrush)
        item.backgroundBrush = QBrush(item.palette.brush(QPalette::Base).color());

    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, nullptr);

    painter->save();
    const QPen pen(QBrush(Qt::black), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    painter->setPen(pen);
    // Half the pen width keeps the stroke inside the cell: a 100x20 cell gives a 98x18 rectangle
    // at offset 1.
    const int inset = pen.width() / 2;
    painter->drawRect(option.rect.adjusted(inset, inset, -inset, -inset));
    painter->restore();
}
