#pragma once

#include <QByteArray>
#include <QList>
#include <QSslServer>
#include <QTcpServer>

class QSslSocket;

// A scripted SMTP server for tests: implicit TLS on a free loopback port, one script of
// replies played to every connection, and a record of every byte each connection sent.
//
//   SmtpPeer peer;
//   QVERIFY(peer.start(certs.serverCertificate, certs.serverKey));
//   peer.setReplies(SmtpPeer::accepting());
//   ... peer.sessions().value(0) holds all the client wrote, peer.messages() what came after DATA.
//
// A reply is a list of chunks written apart (a pause between them), so one reply can reach the
// client in several reads. The greeting answers the connection; each later reply answers one
// command line, or the message data once a DATA command got a 354 reply.
class SmtpPeer : public QSslServer
{
    Q_OBJECT

public:
    using Reply = QList<QByteArray>;

    explicit SmtpPeer(QObject *parent = nullptr);
    ~SmtpPeer() override;

    bool start(const QString &certificatePath, const QString &keyPath);

    // Defaults to "220 ..." then accepting(); an empty greeting keeps the server silent.
    void setGreeting(const Reply &greeting);
    void setReplies(const QList<Reply> &replies);
    void setChunkPauseMs(int ms) { chunkPauseMs = ms; }

    // EHLO, AUTH, MAIL, RCPT, DATA and the message all accepted.
    static QList<Reply> accepting();

    int connectionCount() const { return int(sessionList.size()); }
    QList<QByteArray> sessions() const;
    QList<QByteArray> messages() const;

signals:
    void messageReceived(QByteArray message);

private:
    struct Session
    {
        QSslSocket *socket = nullptr;
        QByteArray received;
        QByteArray pending;
        int nextReply = 0;
        bool inData = false;
    };

    void accept();
    void readFrom(int index);
    void play(QSslSocket *socket, const Reply &reply);

    Reply greeting;
    QList<Reply> replies;
    int chunkPauseMs = 40;
    QList<Session> sessionList;
    QList<QByteArray> messageList;
};

// A server that accepts every connection and never answers, not even the TLS handshake: a mute
// SMTP (or HTTP) server, each dialogue with it lasting until its time-out. Counts the
// connections open at once. It can listen on several loopback addresses (127.0.0.1, 127.0.0.2,
// ...) on one port, for clients that limit their connections per host.
class MutePeer : public QObject
{
    Q_OBJECT

public:
    explicit MutePeer(QObject *parent = nullptr);

    bool start(int addresses = 1);
    quint16 serverPort() const { return port; }

    int openCount() const { return int(live.size()); }
    int peakOpen() const { return peak; }
    int acceptedCount() const { return accepted; }

private:
    void accept(QTcpServer *server);
    void closed(QTcpSocket *socket);
    // Connections the client has closed, whether or not their notice has been handled yet.
    void sweep();

    QList<QTcpServer *> servers;
    QList<QTcpSocket *> live;
    quint16 port = 0;
    int peak = 0;
    int accepted = 0;
};
