/*
 * Commits an edited cell in two steps: the value is read from the editor's user property at once,
 * and a queued call writes it to the model. An editor without such a property takes the base
 * class's path.
 */
#include "keytool/app/keytabledelegate.h"

#include <QMetaObject>
#include <QMetaProperty>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

void KeyTableDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                    const QModelIndex &index) const
{
    if (!editor || !model || !index.isValid())
        return;
    const QByteArray property = editor->metaObject()->userProperty().name();
    if (property.isEmpty()) {
        BackgroundDelegate::setModelData(editor, model, index);
        return;
    }
    const QVariant value = editor->property(property.constData());
    // Follows the cell if rows move before the call runs; if its row is removed, the index turns
    // invalid and the value is dropped.
    const QPersistentModelIndex target(index);
    const QPointer<QAbstractItemModel> receiver(model);
    QMetaObject::invokeMethod(
        model,
        [receiver, target, value] {
            if (receiver && target.isValid())
                receiver->setData(target, value, Qt::EditRole);
        },
        Qt::QueuedConnection);
}
