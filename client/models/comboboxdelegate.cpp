/*
 * Carries a cell's value into a combo box and back: the editor starts empty, is filled from the
 * model when editing begins, and its text is written back when the edit is committed.
 */
#include "client/models/comboboxdelegate.h"

#include <QComboBox>

ComboBoxDelegate::ComboBoxDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QWidget *ComboBoxDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                        const QModelIndex &) const
{
    return new QComboBox(parent);
}

void ComboBoxDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *box = qobject_cast<QComboBox *>(editor);
    if (!box)
        return;
    const QStringList choices = index.data(Qt::EditRole).toStringList();
    box->addItems(choices);
    // A display text missing from the choices gives -1, which leaves no entry selected.
    box->setCurrentIndex(choices.indexOf(index.data(Qt::DisplayRole).toString()));
}

void ComboBoxDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                    const QModelIndex &index) const
{
    auto *box = qobject_cast<QComboBox *>(editor);
    if (!box || !model)
        return;
    model->setData(index, box->currentText(), Qt::EditRole);
}
