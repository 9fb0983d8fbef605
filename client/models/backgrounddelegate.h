#pragma once

#include <QStyledItemDelegate>

// Keeps a selected cell in its own state colour and marks the selection with an underlined
// font and a black frame, so the operator sees both the state and the selection.
class BackgroundDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit BackgroundDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
