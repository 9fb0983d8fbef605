#pragma once

#include <QByteArray>
#include <QObject>

// The endpoint of one canal of the canal link. The link socket emits the first three signals;
// the consumer emits sendData with each payload to send on the link's canal.
class SocketLink : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void connected();
    void disconnected();
    void readyRead(QByteArray data);
    void sendData(QByteArray data);
};
