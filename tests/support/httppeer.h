#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;

// A small HTTP/1.1 server on a free loopback port for tests: every request gets the chosen
// status and body, then the connection closes. With certificate and key it speaks TLS.
class HttpPeer : public QObject
{
    Q_OBJECT

public:
    explicit HttpPeer(QObject *parent = nullptr);
    ~HttpPeer() override;

    // Listens on 127.0.0.1; false when the port or the TLS files could not be had.
    bool start(int status, const QByteArray &body, const QString &certificate = {},
               const QString &key = {});
    quint16 port() const;
    // Request lines received ("GET /path?query HTTP/1.1"), in order.
    QList<QByteArray> requests() const { return received; }

private:
    void serve();

    QTcpServer *server = nullptr;
    int status = 200;
    QByteArray body;
    QList<QByteArray> received;
};
