#pragma once

#include "client/models/backgrounddelegate.h"

// The key table's delegate. A committed cell can move rows (a new code renames its row, a
// sorted column sorts again): done inside the view's own step, such as moving its current cell
// after a click elsewhere, it leaves the view holding an index of the old layout, which crashes
// it. The value is taken from the editor at once and handed to the model on the next turn.
class KeyTableDelegate : public BackgroundDelegate
{
    Q_OBJECT

public:
    using BackgroundDelegate::BackgroundDelegate;

    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
};
