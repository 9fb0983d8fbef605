/*
 * Scrolls a visible view to its end at once; a hidden one goes into the waiting set with this
 * object as its event filter, and its next Show event takes it out again and makes the scroll.
 * follow drives scroll from a model's row signals. atBottom counts a waiting view as being at its
 * end, so rows that come in while it is hidden do not cancel the request.
 */
#include "client/mainwindow/bottomscroller.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>

#include <memory>

void BottomScroller::scroll(QAbstractItemView *view)
{
    if (!view)
        return;
    if (view->isVisible()) {
        view->scrollToBottom();
        return;
    }
    if (waiting.contains(view))
        return;
    waiting.insert(view);
    view->installEventFilter(this);
}

QList<QMetaObject::Connection> BottomScroller::follow(QAbstractItemView *view,
                                                     QAbstractItemModel *model)
{
    if (!view || !model)
        return {};
    // Where the view stood before the rows came: once they are in, the last row has moved.
    const auto wasAtBottom = std::make_shared<bool>(true);
    return {connect(model, &QAbstractItemModel::rowsAboutToBeInserted, view,
                    [this, view, wasAtBottom] { *wasAtBottom = atBottom(view); }),
            connect(model, &QAbstractItemModel::rowsInserted, view, [this, view, wasAtBottom] {
                if (*wasAtBottom)
                    scroll(view);
            })};
}

bool BottomScroller::atBottom(const QAbstractItemView *view) const
{
    if (waiting.contains(view))
        return true;
    const QScrollBar *bar = view->verticalScrollBar();
    // When all rows fit, value and maximum are equal, so such a view counts as being at the
    // bottom.
    return bar->value() >= bar->maximum();
}

bool BottomScroller::isWaiting(const QAbstractItemView *view) const
{
    return waiting.contains(view);
}

bool BottomScroller::eventFilter(QObject *watched, QEvent *event)
{
    // The type is tested first, since remove also drops the entry: another event must not use up
    // the request.
    if (event->type() == QEvent::Show && waiting.remove(watched)) {
        watched->removeEventFilter(this);
        auto *view = static_cast<QAbstractItemView *>(watched);
        view->scrollToBottom();
        // The page's layouts may still change the view's height in this turn.
        QTimer::singleShot(0, view, [view] { view->scrollToBottom(); });
    }
    return QObject::eventFilter(watched, event);
}
