#pragma once

#include "server/requests/tcpframe.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QTcpSocket>

// An operator client reduced to what tests need: connects over TCP, sends client-protocol
// messages in client-link frames, collects every message the server sends, answers nothing by
// itself but keep-alives. Its waits run the event loop, so the server may share the thread.
//
//   TestClient client;
//   QVERIFY(client.connectTo(port));
//   QVERIFY(client.login("arm-1", AccessFixture::digest("secret")));
//   client.send(TestClient::message(7));
//   QByteArray reply = client.waitFor(8);
class TestClient
{
public:
    TestClient();

    bool connectTo(quint16 port, const QString &host = QStringLiteral("127.0.0.1"),
                   int timeoutMs = 5000);
    void send(const QByteArray &message, bool compress = false);
    // The next message (oldest first), or an empty array after the timeout.
    QByteArray next(int timeoutMs = 5000);
    // The first message of the code, dropping those before it; empty after the timeout.
    QByteArray waitFor(quint8 code, int timeoutMs = 5000);
    // True when the server closed the connection within the time.
    bool waitClosed(int timeoutMs = 5000);
    bool isConnected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    void close();

    // Request 1, reply 2; the challenge, or false.
    bool challenge(const QString &identifier, quint32 *challenge, int timeoutMs = 5000);
    // Requests 1 and 3 with the workstation's password digest; true on reply 4.
    bool login(const QString &identifier, const QByteArray &digest, int timeoutMs = 5000);

    static QByteArray proof(quint32 challenge, const QByteArray &digest);
    // A message of a code followed by items written at stream version 12.
    template <class... Items>
    static QByteArray message(quint8 code, const Items &...items);
    static QByteArray controlZones(quint8 console, quint8 command, const QList<quint16> &zones);

    quint32 lastChallenge = 0;
    QList<QByteArray> received;

private:
    bool pump(int timeoutMs);
    bool waitData(int timeoutMs);

    QTcpSocket socket;
    TcpFrameReader reader;
};

#include <QDataStream>

template <class... Items>
QByteArray TestClient::message(quint8 code, const Items &...items)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setVersion(12);
    stream << qint8(code);
    ((stream << items), ...);
    return out;
}
