#pragma once

#include <QObject>
#include <QString>
#include <QUdpSocket>

// Text datagrams for scripts (the global object "udpSocket"). Nothing is reported back: a bind
// or a write that fails is silently without effect.
class UdpSocket : public QObject
{
    Q_OBJECT

public:
    explicit UdpSocket(QObject *parent = nullptr);
    ~UdpSocket() override;

signals:
    void readDatagram(QString datagram, QString host);

public slots:
    void bind(ushort port);
    void writeDatagram(QString datagram, QString host, ushort port);

private:
    void receive();

    QUdpSocket socket;
};
