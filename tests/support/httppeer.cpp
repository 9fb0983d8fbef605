/*
 * Answers HTTP requests with one fixed status and body, over plain TCP or TLS. start builds the
 * matching server and listens; from then on the event loop drives serve, which gives an incoming
 * socket its own buffer and a handler that waits for the end of the request head, notes the
 * request line, replies and closes. The TLS server is used through its QTcpServer base, so both
 * kinds share this path.
 */
#include "tests/support/httppeer.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

HttpPeer::HttpPeer(QObject *parent) : QObject(parent) {}

HttpPeer::~HttpPeer() = default;

bool HttpPeer::start(int answerStatus, const QByteArray &answerBody, const QString &certificate,
                     const QString &key)
{
    status = answerStatus;
    body = answerBody;
    if (certificate.isEmpty()) {
        server = new QTcpServer(this);
    } else {
        QFile certFile(certificate);
        QFile keyFile(key);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return false;
        const QSslCertificate cert(certFile.readAll(), QSsl::Pem);
        const QByteArray keyPem = keyFile.readAll();
        // The constructor must be told the algorithm, so a key that does not parse as EC is tried
        // again as RSA from the same bytes.
        QSslKey sslKey(keyPem, QSsl::Ec, QSsl::Pem);
        if (sslKey.isNull())
            sslKey = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
        if (cert.isNull() || sslKey.isNull())
            return false;
        auto *ssl = new QSslServer(this);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(cert);
        config.setPrivateKey(sslKey);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->setSslConfiguration(config);
        server = ssl;
    }
    // TLS connections are announced once encrypted, plain ones at once.
    connect(server, &QTcpServer::pendingConnectionAvailable, this, &HttpPeer::serve);
    // Port 0 lets the system choose; port() gives the number once this has succeeded.
    return server->listen(QHostAddress::LocalHost, 0);
}

quint16 HttpPeer::port() const
{
    return server ? server->serverPort() : 0;
}

void HttpPeer::serve()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // Held by the connection below, so it goes with the socket or the peer, whichever
        // goes first.
        const auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto answer = [this, socket, buffer] {
            buffer->append(socket->readAll());
            // A head may come in several reads; until its blank line is there, the handler keeps
            // what it has and returns.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            received.append(buffer->left(buffer->indexOf("\r\n")));
            buffer->clear();
            const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Status";
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                               "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                               body;
            socket->write(reply);
            // Closes after the written reply has gone out, not at once.
            socket->disconnectFromHost();
        };
        connect(socket, &QTcpSocket::readyRead, this, answer);
        // Bytes that came before the connect may have had their readyRead already, so a complete
        // request among them would wait for ever.
        if (socket->bytesAvailable() > 0)
            answer();
    }
}
