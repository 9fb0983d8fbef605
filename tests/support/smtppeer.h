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

// An SMTP server that accepts every connection and never answers, not even the TLS handshake:
// each dialogue with it lasts until its time-out. Counts the connections open at once.
class MuteSmtpPeer : public QTcpServer
{
    Q_OBJECT

public:
    explicit MuteSmtpPeer(QObject *parent = nullptr);

    bool start();

    int openCount() const { return open; }
    int peakOpen() const { return peak; }
    int acceptedCount() const { return accepted; }

private:
    void accept();

    int open = 0;
    int peak = 0;
    int accepted = 0;
};
