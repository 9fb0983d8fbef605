/*
 * Exchanges UTF-8 text over UDP: bind() opens an IPv4 port, and each datagram that arrives becomes
 * one readDatagram() signal.
 */
#include "udpsocket.h"

#include <QHostAddress>

UdpSocket::UdpSocket(QObject *parent) : QObject(parent)
{
    connect(&socket, &QUdpSocket::readyRead, this, &UdpSocket::receive, Qt::DirectConnection);
}

UdpSocket::~UdpSocket() = default;

void UdpSocket::bind(ushort port)
{
    socket.bind(QHostAddress::AnyIPv4, port);
}

void UdpSocket::writeDatagram(QString datagram, QString host, ushort port)
{
    QHostAddress address;
    if (!address.setAddress(host)) // numeric only: no name look-up
        return;
    socket.writeDatagram(datagram.toUtf8(), address, port);
}

void UdpSocket::receive()
{
    // Qt gives no new readyRead while a datagram waits unread, so all are taken here. An empty one
    // is passed on as an empty string.
    while (socket.hasPendingDatagrams()) {
        QByteArray data(qMax<qint64>(socket.pendingDatagramSize(), 0), Qt::Uninitialized);
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 read = socket.readDatagram(data.data(), data.size(), &sender, &senderPort);
        if (read < 0)
            break;
        data.truncate(read);
        emit readDatagram(QString::fromUtf8(data), sender.toString());
    }
}
