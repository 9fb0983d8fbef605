#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>

class QAbstractItemModel;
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
    // Keeps the view at its last row as rows come into model, but only while the operator is
    // there: one who scrolled away to older rows stays where he is. The connections end with
    // the view, or when the caller disconnects them.
    QList<QMetaObject::Connection> follow(QAbstractItemView *view, QAbstractItemModel *model);
    // Whether the view shows its last row, or will once its waiting request is made.
    bool atBottom(const QAbstractItemView *view) const;
    // Whether a request of the view waits for the view to be shown.
    bool isWaiting(const QAbstractItemView *view) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QSet<const QObject *> waiting;
};
