#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

// A server reduced to a script on loopback TCP: accepts the client link's connections, cuts
// what the client sends into frames with its own reading (not the client's), and writes
// whatever bytes the test gives it. Runs in the test's thread.
//
//   ScriptedPeer peer;
//   link.address = QHostAddress::LocalHost; link.port = peer.port();
//   link.reConnect();
//   QTRY_COMPARE(peer.accepted, 1);
//   peer.send(ServerMessageWriter::frame(ServerMessageWriter::challenge(7)));
//   QTRY_COMPARE(peer.frames.size(), 1);
class ScriptedPeer : public QObject
{
public:
    struct Frame
    {
        quint8 marker = 0;
        quint32 length = 0; // as announced
        QByteArray body;    // inflated when the marker says so
        qint64 atMs = 0;    // since the peer started
    };

    ScriptedPeer()
    {
        clock.start();
        server.listen(QHostAddress::LocalHost, 0);
        listenPort = server.serverPort();
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *next = server.nextPendingConnection()) {
                if (socket)
                    socket->deleteLater(); // the client left it for a new one
                socket = next;
                sockets.append(next);
                buffer.clear();
                ++accepted;
                acceptedAtMs.append(clock.elapsed());
                connect(next, &QTcpSocket::readyRead, this, [this, next] { take(next); });
                connect(next, &QTcpSocket::disconnected, this, [this, next] {
                    if (next == socket)
                        ++closedByClient;
                });
            }
        });
    }

    // The sockets go first, so that their closing calls nothing back here.
    ~ScriptedPeer() override
    {
        for (const QPointer<QTcpSocket> &each : std::as_const(sockets)) {
            if (each) {
                each->disconnect(this);
                delete each.data();
            }
        }
    }

    quint16 port() const { return listenPort; }
    bool isListening() const { return server.isListening(); }
    // Stops accepting; a refused connection is what the client then meets.
    void stopListening() { server.close(); }
    bool listenAgain() { return server.listen(QHostAddress::LocalHost, listenPort); }

    void send(const QByteArray &bytes)
    {
        if (socket) {
            socket->write(bytes);
            socket->flush();
        }
    }
    // Closes the current connection from the server's side.
    void drop()
    {
        if (socket) {
            socket->disconnectFromHost();
            socket = nullptr;
        }
    }
    bool hasConnection() const
    {
        return socket && socket->state() == QAbstractSocket::ConnectedState;
    }
    // Frames whose body starts with the code.
    QList<Frame> framesWithCode(quint8 code) const
    {
        QList<Frame> out;
        for (const Frame &f : frames)
            if (!f.body.isEmpty() && quint8(f.body.at(0)) == code)
                out.append(f);
        return out;
    }
    int keepAlives() const
    {
        int n = 0;
        for (const Frame &f : frames)
            n += f.length == 0 ? 1 : 0;
        return n;
    }
    qint64 elapsed() const { return clock.elapsed(); }

    QList<Frame> frames;
    QByteArray rawReceived; // everything the client wrote, all connections
    int accepted = 0;
    int closedByClient = 0;
    QList<qint64> acceptedAtMs;

private:
    void take(QTcpSocket *from)
    {
        const QByteArray bytes = from->readAll();
        rawReceived += bytes;
        if (from != socket)
            return;
        buffer += bytes;
        while (buffer.size() >= 5) {
            const quint32 length = qFromLittleEndian<quint32>(buffer.constData() + 1);
            if (buffer.size() < 5 + qint64(length))
                return;
            Frame f;
            f.marker = quint8(buffer.at(0));
            f.length = length;
            f.body = buffer.mid(5, length);
            if (f.marker == 0xF1 && length > 0)
                f.body = qUncompress(f.body);
            f.atMs = clock.elapsed();
            frames.append(f);
            buffer.remove(0, 5 + length);
        }
    }

    QTcpServer server;
    quint16 listenPort = 0;
    QPointer<QTcpSocket> socket;
    QList<QPointer<QTcpSocket>> sockets;
    QByteArray buffer;
    QElapsedTimer clock;
};
