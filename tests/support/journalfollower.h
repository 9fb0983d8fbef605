#pragma once

// An operator client that keeps its own copy of the server's journals and zone states the way
// the operator program does, for load and kill tests with many of them in one thread: it
// follows the event counts the server pushes (reply 16) by asking for the records it lacks
// (request 19, events and alarms), and takes every zone state reply (28, 30). Its requests
// for events carry a marker (the client's number times a million added to the position,
// which the server echoes in each block), so a block meant for another connection is seen.
// A client that stops reading keeps a tiny window and takes nothing. It may log in again on a
// new connection and go on from its copy. Header-only.

#include "server/requests/tcpframe.h"
#include "tests/support/pollerrig.h"
#include "tests/support/testclient.h"

#include <QDataStream>
#include <QList>
#include <QMap>
#include <QTcpSocket>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Connects with a receive buffer of a few KiB from the start (the window is settled at the
// handshake): what such a client does not read piles up at the server soon, not in the
// system's buffers.
inline bool connectWithSmallWindow(QTcpSocket &socket, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    return socket.setSocketDescriptor(fd);
}

class JournalFollower
{
public:
    struct Copy
    {
        QList<QByteArray> events;
        QList<QByteArray> alarms;
        QMap<quint16, quint8> zones;
        qint32 knownEvents = 0;
        qint32 knownAlarms = 0;
        bool eventsAsked = false;
        bool alarmsAsked = false;
        // A count request (15) not answered yet: until then knownEvents may be stale.
        bool countAsked = false;
    };

    JournalFollower(int number, QList<quint8> consoles, bool reading = true)
        : number(number), consoleList(std::move(consoles)), reading(reading)
    {
        for (quint8 c : std::as_const(consoleList))
            copies.insert(c, Copy());
    }

    // Connects and logs in; then asks for the event counts and zone states of its consoles.
    // A login that does not finish in time leaves no connection behind.
    bool login(quint16 port, const QString &id, const QByteArray &digest, int timeoutMs = 5000)
    {
        if (connectAndLogin(port, id, digest, timeoutMs))
            return true;
        socket.reset();
        return false;
    }

private:
    bool connectAndLogin(quint16 port, const QString &id, const QByteArray &digest, int timeoutMs)
    {
        socket = std::make_unique<QTcpSocket>();
        reader = TcpFrameReader();
        challenge = 0;
        loggedIn = false;
        for (Copy &c : copies) {
            c.eventsAsked = false;
            c.alarmsAsked = false;
        }
        QObject::connect(socket.get(), &QTcpSocket::readyRead, [this] {
            if (reading || !loggedIn)
                take();
        });
        if (reading) {
            socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        } else if (!connectWithSmallWindow(*socket, port)) {
            return false;
        }
        if (!pollerrig::waitUntil(
                [this] {
                    return socket->state() != QAbstractSocket::ConnectingState &&
                           socket->state() != QAbstractSocket::HostLookupState;
                },
                timeoutMs) ||
            closed())
            return false;
        send(TestClient::message(1, id));
        if (!pollerrig::waitUntil([this] { return challenge != 0 || closed(); }, timeoutMs) ||
            closed())
            return false;
        send(TestClient::message(3, TestClient::proof(challenge, digest)));
        if (!pollerrig::waitUntil([this] { return loggedIn || closed(); }, timeoutMs) || !loggedIn)
            return false;
        if (!reading)
            socket->setReadBufferSize(1);
        ++logins;
        resync();
        for (quint8 c : std::as_const(consoleList))
            send(TestClient::message(29, qint8(c)));
        return true;
    }

public:
    void send(const QByteArray &message)
    {
        if (socket)
            socket->write(TcpFrame::encode(message, false));
    }
    bool closed() const { return !socket || socket->state() != QAbstractSocket::ConnectedState; }
    void drop() { socket.reset(); }

    // Asks for the counts again (nothing is pushed when nothing changes).
    void resync()
    {
        for (quint8 c : std::as_const(consoleList)) {
            copies[c].countAsked = true;
            send(TestClient::message(15, qint8(c)));
        }
    }
    // The counts the copy is compared with are at least as new as the last resync.
    bool countsAnswered(quint8 console) const { return !copies[console].countAsked; }
    bool upToDate(quint8 console, qint32 events, qint32 alarms) const
    {
        const Copy &c = copies[console];
        return c.events.size() == events && c.alarms.size() == alarms && !c.eventsAsked &&
               !c.alarmsAsked;
    }
    qint32 marker() const { return qint32(number + 1) * 1000000; }

    const int number;
    const QList<quint8> consoleList;
    const bool reading;
    QMap<quint8, Copy> copies;
    int messages = 0;
    int logins = 0;
    // Blocks that did not continue the copy, and blocks with another connection's marker.
    int outOfStep = 0;
    int foreignBlocks = 0;

private:
    void take()
    {
        for (;;) {
            QByteArray body;
            const TcpFrameReader::Result r = reader.read(socket.get(), &body);
            if (r == TcpFrameReader::Result::Incomplete)
                return;
            if (r != TcpFrameReader::Result::Frame) {
                socket->abort();
                return;
            }
            if (body.isEmpty()) {
                socket->write(TcpFrame::keepAlive());
                continue;
            }
            handle(body);
            if (!reading && loggedIn)
                return;
        }
    }

    void handle(const QByteArray &body)
    {
        QDataStream in(body);
        in.setVersion(12);
        quint8 code = 0;
        in >> code;
        ++messages;
        qint8 console = 0;
        switch (code) {
        case 2: {
            qint32 c = 0;
            in >> c;
            challenge = quint32(c);
            break;
        }
        case 4:
            loggedIn = true;
            break;
        case 16: {
            qint32 events = 0;
            qint32 alarms = 0;
            in >> console >> events >> alarms;
            if (!copies.contains(quint8(console)))
                break;
            Copy &c = copies[quint8(console)];
            c.knownEvents = qMax(c.knownEvents, events);
            c.knownAlarms = qMax(c.knownAlarms, alarms);
            c.countAsked = false;
            askMissing(quint8(console));
            break;
        }
        case 20: {
            qint8 kind = 0;
            qint32 start = 0;
            QList<QByteArray> block;
            in >> console >> kind >> start >> block;
            if (!copies.contains(quint8(console)))
                break;
            Copy &c = copies[quint8(console)];
            if (kind == 1) {
                qint32 next = 0;
                in >> next;
                if (start / 1000000 != number + 1) {
                    ++foreignBlocks;
                    break;
                }
                // No record is hidden from these clients: the block ends just before `next`.
                if (next - block.size() == c.events.size())
                    c.events += block;
                else if (next > c.events.size())
                    ++outOfStep;
                if (next >= c.knownEvents)
                    c.eventsAsked = false;
            } else if (kind == 2) {
                if (start == c.alarms.size())
                    c.alarms += block;
                else if (start + block.size() > c.alarms.size())
                    ++outOfStep;
                if (start + block.size() >= c.knownAlarms)
                    c.alarmsAsked = false;
            }
            askMissing(quint8(console));
            break;
        }
        case 28: {
            qint16 zone = 0;
            qint8 state = 0;
            in >> console >> zone >> state;
            if (copies.contains(quint8(console)))
                copies[quint8(console)].zones.insert(quint16(zone), quint8(state));
            break;
        }
        case 30: {
            QMap<quint16, quint8> table;
            in >> console >> table;
            if (copies.contains(quint8(console)))
                copies[quint8(console)].zones = table;
            break;
        }
        default:
            break;
        }
    }

    void askMissing(quint8 console)
    {
        Copy &c = copies[console];
        if (!c.eventsAsked && c.knownEvents > c.events.size()) {
            c.eventsAsked = true;
            const qint32 have = qint32(c.events.size());
            send(TestClient::message(19, qint8(console), qint8(1), qint32(marker() + have), have));
        }
        if (!c.alarmsAsked && c.knownAlarms > c.alarms.size()) {
            c.alarmsAsked = true;
            send(TestClient::message(19, qint8(console), qint8(2), qint32(c.alarms.size())));
        }
    }

    std::unique_ptr<QTcpSocket> socket;
    TcpFrameReader reader;
    quint32 challenge = 0;
    bool loggedIn = false;
};
