#include "client/models/mqcombobox.h"

#include <QAbstractItemView>
#include <QMouseEvent>

MQComBobox::MQComBobox(QWidget *parent)
    : QComboBox(parent)
    , m_popup(view()->parentWidget())
{
    // While the list is open it takes every press, also one on the box itself, and closes
    // without passing it on: that press is announced here.
    if (m_popup)
        m_popup->installEventFilter(this);
}

void MQComBobox::mousePressEvent(QMouseEvent *event)
{
    emit signalMousePressEvent();
    QComboBox::mousePressEvent(event);
}

bool MQComBobox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_popup && event->type() == QEvent::MouseButtonPress) {
        const auto *press = static_cast<QMouseEvent *>(event);
        if (rect().contains(mapFromGlobal(press->globalPosition().toPoint())))
            emit signalMousePressEvent();
    }
    return QComboBox::eventFilter(watched, event);
}
