#pragma once

#include <QByteArray>
#include <QObject>

// One canal endpoint: the canal server emits the first three signals, the service that owns
// the endpoint emits sendData. No logic of its own.
class ServerLink : public QObject
{
    Q_OBJECT

public:
    explicit ServerLink(QObject *parent = nullptr);
    ~ServerLink() override;

signals:
    void newConnection(qintptr socketDescriptor);
    void delConnection(qintptr socketDescriptor);
    void readyRead(qintptr socketDescriptor, QByteArray data);
    void sendData(qintptr socketDescriptor, QByteArray data);
};
