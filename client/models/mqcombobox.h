#pragma once

#include <QComboBox>
#include <QPointer>

// Announces every mouse press before handling it, so its owner can refill the list just
// before the pop-up opens.
class MQComBobox : public QComboBox
{
    Q_OBJECT

public:
    explicit MQComBobox(QWidget *parent = nullptr);

signals:
    void signalMousePressEvent();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_popup;
};
