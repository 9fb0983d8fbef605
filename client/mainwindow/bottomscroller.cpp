#include "client/mainwindow/bottomscroller.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QTimer>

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

bool BottomScroller::isWaiting(const QAbstractItemView *view) const
{
    return waiting.contains(view);
}

bool BottomScroller::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && waiting.remove(watched)) {
        watched->removeEventFilter(this);
        auto *view = static_cast<QAbstractItemView *>(watched);
        view->scrollToBottom();
        // The page's layouts may still change the view's height in this turn.
        QTimer::singleShot(0, view, [view] { view->scrollToBottom(); });
    }
    return QObject::eventFilter(watched, event);
}
