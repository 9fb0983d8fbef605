/*
 * A test client that speaks a framed TCP protocol and keeps the event loop running while it waits.
 * pump() takes frames off the socket, answers keep-alives and queues messages; next() hands them
 * out in order, and waitFor() picks one by its code. login() builds on these: it asks for a
 * challenge, then sends a hash of it and the digest.
 */
#include "tests/support/testclient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>

namespace {

// Waits with the event loop running, so that a server in the same thread keeps working.
template <class Done>
bool spinUntil(Done done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

TestClient::TestClient() = default;

// Waits for either outcome, so a refused connection returns false at once instead of using up the
// timeout.
bool TestClient::connectTo(quint16 port, const QString &host, int timeoutMs)
{
    socket.connectToHost(host, port);
    return spinUntil(
               [this] {
                   return socket.state() == QAbstractSocket::ConnectedState ||
                          socket.state() == QAbstractSocket::UnconnectedState;
               },
               timeoutMs) &&
           socket.state() == QAbstractSocket::ConnectedState;
}

// More bytes than the socket holds now: a frame the reader waits for may lie there in part,
// and only the event loop reads the rest from the system.
bool TestClient::waitData(int timeoutMs)
{
    // Also ends when the connection closes; bytes that arrived with the close still count as
    // success.
    const qint64 held = socket.bytesAvailable();
    return spinUntil(
               [this, held] {
                   return socket.bytesAvailable() > held ||
                          socket.state() != QAbstractSocket::ConnectedState;
               },
               timeoutMs) &&
           socket.bytesAvailable() > held;
}

void TestClient::send(const QByteArray &message, bool compress)
{
    socket.write(TcpFrame::encode(message, compress));
    socket.flush();
}

void TestClient::close()
{
    socket.abort();
}

// Reads all complete frames and returns true if at least one message was queued. With nothing
// queued it waits once, up to timeoutMs, then reads again without waiting.
bool TestClient::pump(int timeoutMs)
{
    bool got = false;
    for (;;) {
        QByteArray body;
        const TcpFrameReader::Result result = reader.read(&socket, &body);
        if (result == TcpFrameReader::Result::Frame) {
            // An empty body is a keep-alive: it is answered in kind and not queued.
            if (body.isEmpty())
                socket.write(TcpFrame::keepAlive());
            else {
                received.append(body);
                got = true;
            }
            continue;
        }
        // Neither a frame nor an incomplete one: the stream cannot be read further, so the
        // connection is dropped.
        if (result != TcpFrameReader::Result::Incomplete) {
            socket.abort();
            return got;
        }
        if (got || timeoutMs <= 0)
            return got;
        if (!waitData(timeoutMs))
            return false;
        timeoutMs = 0; // read what came, then report
    }
}

// An empty result means that no message came, since pump() never queues empty ones. Messages
// already queued are returned even after the connection has closed.
QByteArray TestClient::next(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (received.isEmpty()) {
        const int left = int(deadline.remainingTime());
        if (left <= 0 || socket.state() != QAbstractSocket::ConnectedState)
            break;
        pump(qMin(left, 100));
        if (received.isEmpty() && waitData(qMin(left, 100)))
            pump(0);
    }
    return received.isEmpty() ? QByteArray() : received.takeFirst();
}

// Messages with other codes are taken off the queue and lost: with codes 2 and 4 waiting,
// waitFor(4) returns the second and drops the first.
QByteArray TestClient::waitFor(quint8 code, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QByteArray message = next(int(qMax<qint64>(0, deadline.remainingTime())));
        if (message.isEmpty())
            return {};
        if (quint8(message.at(0)) == code)
            return message;
    }
}

// Keeps reading while it waits, so keep-alives are still answered and arriving messages stay
// queued for next().
bool TestClient::waitClosed(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (socket.state() == QAbstractSocket::ConnectedState) {
        if (deadline.hasExpired())
            return false;
        if (waitData(int(qMin<qint64>(100, deadline.remainingTime()))))
            pump(0);
    }
    return true;
}

bool TestClient::challenge(const QString &identifier, quint32 *value, int timeoutMs)
{
    send(message(1, identifier));
    const QByteArray reply = waitFor(2, timeoutMs);
    // One code byte and a four-byte number, high byte first: 02 00 00 01 00 gives 256.
    if (reply.size() < 5)
        return false;
    QDataStream in(reply);
    in.setVersion(12);
    qint8 code = 0;
    qint32 c = 0;
    in >> code >> c;
    lastChallenge = quint32(c);
    *value = lastChallenge;
    return true;
}

bool TestClient::login(const QString &identifier, const QByteArray &digest, int timeoutMs)
{
    quint32 c = 0;
    if (!challenge(identifier, &c, timeoutMs))
        return false;
    send(message(3, proof(c, digest)));
    // The reply must be exactly the one byte 4; a longer message with that code counts as a failed
    // login.
    return waitFor(4, timeoutMs) == QByteArray(1, '\x04');
}

QByteArray TestClient::proof(quint32 challenge, const QByteArray &digest)
{
    QByteArray data;
    // Low byte first, the reverse of the order on the wire: 0x01020304 is hashed as 04 03 02 01,
    // followed by the digest.
    for (int i = 0; i < 4; ++i)
        data.append(char((challenge >> (8 * i)) & 0xFF));
    return QCryptographicHash::hash(data + digest, QCryptographicHash::Sha1);
}

QByteArray TestClient::controlZones(quint8 console, quint8 command, const QList<quint16> &zones)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setVersion(12);
    // The count takes four bytes and each zone two, high byte first: console 1, command 2 and
    // zones 5 and 258 give 52 01 02 00 00 00 02 00 05 01 02 in hex.
    stream << qint8(82) << qint8(console) << qint8(command) << quint32(zones.size());
    for (quint16 z : zones)
        stream << z;
    return out;
}
