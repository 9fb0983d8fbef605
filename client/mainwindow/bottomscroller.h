#pragma once

#include <QObject>
#include <QSet>

class QAbstractItemView;
class QEvent;

// Brings item views to their last row where the operator sees it. A view that is not shown
// (its page is not the current one, or has never been laid out) has no true height yet: a
// scroll worked out against it leaves the newest rows below the view once it is shown. Such a
// view's request waits and is made when the view is shown.
class BottomScroller : public QObject
{
public:
    explicit BottomScroller(QObject *parent = nullptr) : QObject(parent) {}

    void scroll(QAbstractItemView *view);
    // Whether a request of the view waits for the view to be shown.
    bool isWaiting(const QAbstractItemView *view) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QSet<const QObject *> waiting;
};
