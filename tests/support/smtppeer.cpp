/*
 * Runs two test servers on Qt signals. SmtpPeer greets each pending TLS connection, cuts its
 * incoming bytes into command lines or message bodies and plays the next scripted reply for each.
 * Replies are taken by position, not by what a command says, so the script must follow the
 * client's order. MutePeer accepts, drains and counts plain TCP connections, dropping ended ones
 * from its live list before it raises the peak.
 */
#include "smtppeer.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <sys/socket.h>

SmtpPeer::SmtpPeer(QObject *parent)
    : QSslServer(parent), greeting{"220 peer.test ESMTP ready\r\n"}, replies(accepting())
{
    connect(this, &QSslServer::pendingConnectionAvailable, this, &SmtpPeer::accept);
}

SmtpPeer::~SmtpPeer() = default;

bool SmtpPeer::start(const QString &certificatePath, const QString &keyPath)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificatePath, QSsl::Pem);
    QFile keyFile(keyPath);
    if (chain.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
        return false;
    // The PEM key must be an elliptic-curve one: another kind loads as null and makes start fail.
    const QSslKey key(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    setSslConfiguration(configuration);
    return listen(QHostAddress::LocalHost, 0);
}

void SmtpPeer::setGreeting(const Reply &greeting)
{
    this->greeting = greeting;
}

void SmtpPeer::setReplies(const QList<Reply> &replies)
{
    this->replies = replies;
}

QList<SmtpPeer::Reply> SmtpPeer::accepting()
{
    return {{"250-peer.test\r\n250-AUTH PLAIN\r\n250 8BITMIME\r\n"},
            {"235 2.7.0 Authentication successful\r\n"},
            {"250 2.1.0 Ok\r\n"},
            {"250 2.1.5 Ok\r\n"},
            {"354 End data with <CR><LF>.<CR><LF>\r\n"},
            {"250 2.0.0 Ok: queued\r\n"}};
}

QList<QByteArray> SmtpPeer::sessions() const
{
    QList<QByteArray> result;
    for (const Session &session : sessionList)
        result.append(session.received);
    return result;
}

QList<QByteArray> SmtpPeer::messages() const
{
    return messageList;
}

void SmtpPeer::accept()
{
    while (hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(nextPendingConnection());
        if (!socket)
            continue;
        // The handler keeps an index, not a reference, since appending a session can move the
        // others. Sessions are never removed, so the index stays right and the record outlives its
        // socket.
        const int index = int(sessionList.size());
        sessionList.append(Session{socket, {}, {}, 0, false});
        connect(socket, &QSslSocket::readyRead, this, [this, index] { readFrom(index); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        play(socket, greeting);
    }
}

void SmtpPeer::readFrom(int index)
{
    Session &session = sessionList[index];
    const QByteArray bytes = session.socket->readAll();
    session.received += bytes;
    session.pending += bytes;
    for (;;) {
        QByteArray command;
        if (session.inData) {
            // The end mark may arrive split over several reads, so an unfinished body waits in
            // pending. The stored message lacks these five bytes, and dots doubled by the client
            // stay doubled.
            const qsizetype end = session.pending.indexOf("\r\n.\r\n");
            if (end < 0)
                return;
            messageList.append(session.pending.left(end));
            emit messageReceived(messageList.constLast());
            session.pending.remove(0, end + 5);
            session.inData = false;
        } else {
            const qsizetype end = session.pending.indexOf("\r\n");
            if (end < 0)
                return;
            command = session.pending.left(end);
            session.pending.remove(0, end + 2);
        }
        // Past the end of the script, input is still consumed and recorded but gets no answer.
        if (session.nextReply >= replies.size())
            continue;
        const Reply reply = replies.at(session.nextReply++);
        // If the script refuses DATA with another code, the next line is read as a command again.
        if (command == "DATA" && !reply.isEmpty() && reply.first().startsWith("354"))
            session.inData = true;
        play(session.socket, reply);
    }
}

// The first chunk goes out at once and the rest by timer: three chunks with a 40 ms pause leave at
// 0, 40 and 80 ms. The guarded pointer drops chunks whose socket was deleted meanwhile.
void SmtpPeer::play(QSslSocket *socket, const Reply &reply)
{
    QPointer<QSslSocket> guarded(socket);
    int delay = 0;
    for (const QByteArray &chunk : reply) {
        if (delay == 0) {
            socket->write(chunk);
            socket->flush();
        } else {
            QTimer::singleShot(delay, this, [guarded, chunk] {
                if (guarded) {
                    guarded->write(chunk);
                    guarded->flush();
                }
            });
        }
        delay += chunkPauseMs;
    }
}

MutePeer::MutePeer(QObject *parent) : QObject(parent) {}

bool MutePeer::start(int addresses)
{
    for (int i = 0; i < addresses; ++i) {
        auto *server = new QTcpServer(this);
        servers.append(server);
        connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
        if (!server->listen(
                QHostAddress(QHostAddress(QHostAddress::LocalHost).toIPv4Address() + quint32(i)),
                port))
            return false;
        port = server->serverPort();
    }
    return true;
}

void MutePeer::accept(QTcpServer *server)
{
    // A client that closed one connection and opened the next is not counted twice, whatever
    // order the two notices come in.
    sweep();
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        ++accepted;
        live.append(socket);
        peak = qMax(peak, int(live.size()));
        // What the client writes is read and dropped, so its writes never block on us.
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { closed(socket); });
    }
}

// Both sweep and the disconnected signal can report the same socket; only the first finds it in
// live, so its deletion is scheduled once.
void MutePeer::closed(QTcpSocket *socket)
{
    if (live.removeOne(socket))
        socket->deleteLater();
}

void MutePeer::sweep()
{
    // A copy is walked because closed removes entries from live.
    const QList<QTcpSocket *> sockets = live;
    for (QTcpSocket *socket : sockets) {
        // What the client wrote is dropped anyway: read past it to see whether the end follows.
        char bytes[4096];
        ssize_t got;
        while ((got = ::recv(int(socket->socketDescriptor()), bytes, sizeof bytes, MSG_DONTWAIT)) >
               0) {
        }
        // Zero means the client ended its side, while EAGAIN or EWOULDBLOCK means the connection
        // is open with nothing more to read. Other errors count as closed.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            closed(socket);
    }
}
