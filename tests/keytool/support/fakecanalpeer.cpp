/*
 * Plays the far end of a canal link on local and TCP sockets. An accepted socket becomes a
 * Connection in adopt, which may announce the canals; readFrom then cuts arriving bytes into
 * frames, records and signals them, and passes canal 3 payloads to serve. There silence, refusals
 * and authorization come first, then scripted errors and drops, and last handle, which works on
 * the emulated devices. At most one connection at a time, the requester, may use the service, and
 * it keeps that right until it disconnects or fails an authorization.
 */
#include "tests/keytool/support/fakecanalpeer.h"

#include "server/polling/keysetblock.h"
#include "server/polling/keywriteblock.h"
#include "server/requests/canalcontrol.h"
#include "server/requests/canalframe.h"

#include <QDataStream>
#include <QHostAddress>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// The quint8 base makes a streamed enumerator a single byte, the size serve reads back as the
// request type; a wider base would shift the fields after it.
enum : quint8 {
    skdError = 1,
    skdAuth = 2,
    skdAuthResult = 3,
    skdStop = 4,
    skdFindDev = 5,
    skdFoundDev = 6,
    skdProgress = 7,
    skdReadKeys = 8,
    skdKeys = 9,
    skdWriteKeys = 10,
    skdKeysProgrammed = 11,
};

// Whole percent, rounded down: 1 of 3 gives 33. A total of 0 counts as finished, which also avoids
// dividing by zero.
quint8 percentOf(int done, int total)
{
    return total ? quint8(done * 100 / total) : 100;
}

} // namespace

// State of one accepted socket, owned by the peer and freed in adopt's disconnect handler or in
// the destructor. The QPointer turns null once the socket is destroyed, so device is tested before
// use; buffer holds the start of a frame still arriving.
struct FakeCanalPeer::Connection
{
    QPointer<QIODevice> device;
    bool tcp = false;
    int number = 0;
    QByteArray buffer;
};

FakeCanalPeer::FakeCanalPeer(QObject *parent) : QObject(parent) {}

FakeCanalPeer::~FakeCanalPeer()
{
    closeListeners();
    for (Connection *c : std::as_const(connections)) {
        if (c->device) {
            // Signals are cut first, as destroying an open socket can emit disconnected while this
            // peer is half torn down.
            c->device->disconnect(this);
            delete c->device;
        }
        delete c;
    }
}

bool FakeCanalPeer::listenLocal(const QString &name)
{
    if (!localServer) {
        localServer = new QLocalServer(this);
        connect(localServer, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *s = localServer->nextPendingConnection())
                adopt(s, false);
        });
    }
    // A socket file left behind by a crashed run would make listen fail on Unix, so the name is
    // cleared first.
    QLocalServer::removeServer(name);
    return localServer->listen(name);
}

bool FakeCanalPeer::listenTcp()
{
    if (!tcpServer) {
        tcpServer = new QTcpServer(this);
        connect(tcpServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = tcpServer->nextPendingConnection())
                adopt(s, true);
        });
    }
    // Port 0 lets the system pick a free port, which tcpPort reports afterwards.
    return tcpServer->listen(QHostAddress::LocalHost, 0);
}

quint16 FakeCanalPeer::tcpPort() const
{
    return tcpServer ? tcpServer->serverPort() : 0;
}

// Stops new arrivals only; connections already adopted stay open and are still served.
void FakeCanalPeer::closeListeners()
{
    if (localServer)
        localServer->close();
    if (tcpServer)
        tcpServer->close();
}

void FakeCanalPeer::adopt(QIODevice *device, bool tcp)
{
    auto *c = new Connection;
    c->device = device;
    c->tcp = tcp;
    c->number = ++made;
    connections.append(c);
    connect(device, &QIODevice::readyRead, this, [this, c] { readFrom(c); });
    // Runs queued, because disconnected may be emitted inside a drop or abort whose caller still
    // uses c, and a direct call would free c under it.
    auto gone = [this, c] {
        if (requester == c)
            requester = nullptr;
        if (connections.removeOne(c)) {
            if (c->device)
                c->device->deleteLater();
            delete c;
            emit connectionLost();
        }
    };
    if (tcp)
        connect(static_cast<QTcpSocket *>(device), &QTcpSocket::disconnected, this, gone,
                Qt::QueuedConnection);
    else
        connect(static_cast<QLocalSocket *>(device), &QLocalSocket::disconnected, this, gone,
                Qt::QueuedConnection);
    if (announceOnConnect) {
        CanalControl message;
        message.canals = canals;
        // A period of 0 is left out here, whereas announce sends 0 and leaves out only negative
        // values.
        message.hasKeepAlive = tcp && period != 0;
        message.keepAliveMs = period;
        writeTo(c, 0, message.toBytes());
    }
    emit connectionMade();
    // Bytes that arrived before readyRead was connected may raise no further signal, so they are
    // read now.
    readFrom(c);
}

int FakeCanalPeer::connectionCount() const
{
    return int(connections.size());
}

QList<FakeCanalPeer::Frame> FakeCanalPeer::framesOn(quint8 canal) const
{
    QList<Frame> out;
    for (const Frame &f : frames) {
        if (f.canal == canal)
            out.append(f);
    }
    return out;
}

void FakeCanalPeer::writeTo(Connection *connection, quint8 canal, const QByteArray &payload)
{
    if (connection->device)
        connection->device->write(CanalFrame::encode(canal, payload));
}

// Sends the set without storing it: canals still decides what new connections are told and whether
// canal 3 is served.
void FakeCanalPeer::announce(const QSet<quint8> &set, qint32 periodMs)
{
    for (Connection *c : std::as_const(connections)) {
        CanalControl message;
        message.canals = set;
        message.hasKeepAlive = c->tcp && periodMs >= 0;
        message.keepAliveMs = periodMs;
        writeTo(c, 0, message.toBytes());
    }
}

void FakeCanalPeer::sendFrame(quint8 canal, const QByteArray &payload)
{
    for (Connection *c : std::as_const(connections))
        writeTo(c, canal, payload);
}

void FakeCanalPeer::sendRaw(const QByteArray &bytes)
{
    for (Connection *c : std::as_const(connections)) {
        if (c->device)
            c->device->write(bytes);
    }
}

void FakeCanalPeer::sendPing()
{
    CanalControl ping;
    ping.type = CanalControl::typePing;
    sendFrame(0, ping.toBytes());
}

// Aborting discards unsent data, unlike the scripted drop, which lets its progress answer out. The
// Connection records go only when the queued handlers run, so connectionCount falls later, not on
// return.
void FakeCanalPeer::dropConnections()
{
    const QList<Connection *> all = connections;
    for (Connection *c : all) {
        if (!c->device)
            continue;
        if (auto *tcp = qobject_cast<QTcpSocket *>(c->device))
            tcp->abort();
        else if (auto *local = qobject_cast<QLocalSocket *>(c->device))
            local->abort();
    }
}

void FakeCanalPeer::readFrom(Connection *connection)
{
    if (!connection->device)
        return;
    const QByteArray bytes = connection->device->readAll();
    rawReceived += bytes;
    connection->buffer += bytes;
    // One read may hold several frames or part of one. The loop goes on until the buffer holds no
    // whole frame, and the rest waits for the next readyRead.
    for (;;) {
        CanalFrame frame;
        const CanalFrame::Take take = CanalFrame::takeFrame(connection->buffer, &frame);
        if (take == CanalFrame::Take::Incomplete)
            return;
        // Everything buffered is thrown away, including good frames behind the bad one, but the
        // connection stays open and parsing starts afresh with the next bytes.
        if (take == CanalFrame::Take::BadMagic) {
            connection->buffer.clear();
            return;
        }
        if (take != CanalFrame::Take::Complete)
            continue;
        Frame f{connection->tcp, connection->number, frame.canal, frame.payload};
        frames.append(f);
        // Signalled before the request is served, so a directly connected slot can still change
        // the script for this very frame.
        emit frameReceived(f);
        if (frame.canal == 3 && canals.contains(3))
            serve(connection, frame.payload);
        // A slot that runs the event loop may have let the disconnect handler free this
        // connection; the list is searched by pointer value, without touching the object.
        if (!connections.contains(connection))
            return;
    }
}

void FakeCanalPeer::answer(Connection *connection, const QByteArray &payload)
{
    writeTo(connection, 3, payload);
}

// Three bytes on the wire: an acceptance is 3, 1, 0, and a refusal carries its reason in the last
// byte.
void FakeCanalPeer::answerAuth(Connection *connection, bool ok, quint8 reason)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << skdAuthResult << ok << reason;
    answer(connection, payload);
}

void FakeCanalPeer::answerError(Connection *connection, const QString &text, bool stop)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << skdError << stop << text;
    answer(connection, payload);
}

// The order of the checks matters: silence beats a forced refusal, which beats the requester
// check, so a forced refusal also hits authorization requests. An empty payload has no type and
// gets no answer.
void FakeCanalPeer::serve(Connection *connection, const QByteArray &payload)
{
    if (silent)
        return;
    QDataStream in(payload);
    quint8 type = 0;
    in >> type;
    if (in.status() != QDataStream::Ok)
        return;
    if (forcedRefusal) {
        answerAuth(connection, false, quint8(forcedRefusal));
        return;
    }
    if (requester && requester != connection) {
        answerAuth(connection, false, 3);
        return;
    }
    if (type == skdAuth) {
        QByteArray given;
        in >> given;
        // With no password set, authorization always fails. A failed attempt by the current
        // requester also takes its right away.
        const bool ok = !password.isEmpty() && given == password;
        requester = ok ? connection : nullptr;
        answerAuth(connection, ok, ok ? 0 : 1);
        return;
    }
    // A local connection is admitted on its first request and told so before the actual answer; a
    // TCP one must authorize first.
    if (!requester) {
        if (connection->tcp) {
            answerAuth(connection, false, 2);
            return;
        }
        requester = connection;
        answerAuth(connection, true, 0);
    }
    // Reached only by an admitted connection, so refused requests and authorization requests do
    // not use up a script.
    if (scripted(connection, type))
        return;
    handle(connection, type, in);
}

// Returns true when the request is finished here. Each script fires once; an error with stop false
// is sent and the request is then still handled normally.
bool FakeCanalPeer::scripted(Connection *connection, quint8 type)
{
    for (int i = 0; i < errors.size(); ++i) {
        if (errors.at(i).request != type)
            continue;
        const ScriptedError e = errors.takeAt(i);
        answerError(connection, e.text, e.stop);
        return e.stop;
    }
    if (badMarkerOnRequest && type == badMarkerOnRequest) {
        badMarkerOnRequest = 0;
        // A valid frame is built first and its second byte overwritten, so only the marker is
        // damaged.
        QByteArray damaged = CanalFrame::encode(3, QByteArray(1, char(skdStop)));
        damaged[1] = char(0xFB);
        if (connection->device)
            connection->device->write(damaged);
        return true;
    }
    if (dropOnRequest && type == dropOnRequest) {
        dropOnRequest = 0;
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << skdProgress << quint8(10);
        answer(connection, payload);
        // A graceful close, not abort, so the progress answer written above still reaches the
        // client before the connection ends.
        if (auto *tcp = qobject_cast<QTcpSocket *>(connection->device)) {
            tcp->flush();
            tcp->disconnectFromHost();
        } else if (auto *local = qobject_cast<QLocalSocket *>(connection->device)) {
            local->flush();
            local->disconnectFromServer();
        }
        return true;
    }
    return false;
}

void FakeCanalPeer::handle(Connection *connection, quint8 type, QDataStream &in)
{
    switch (type) {
    // Needs no action, since each request is answered in full before the next frame is read.
    case skdStop:
        break;
    // Devices come in ascending address order; three of them report 33, 66 and 100 percent. With
    // none, the closing skdStop is the whole answer.
    case skdFindDev: {
        int done = 0;
        const int total = int(devices.size());
        for (const EmuDevice &d : std::as_const(devices)) {
            ++done;
            QByteArray payload;
            QDataStream out(&payload, QIODevice::WriteOnly);
            out << skdFoundDev << percentOf(done, total) << d.address << d.type << d.version;
            answer(connection, payload);
        }
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << skdStop;
        answer(connection, payload);
        break;
    }
    case skdReadKeys: {
        quint8 address = 0;
        in >> address;
        auto it = devices.find(address);
        if (it == devices.end()) {
            answerError(connection,
                        QStringLiteral("Прибор %1 не отвечает (%2).").arg(address).arg(13), true);
            return;
        }
        if (it->type != 16) {
            answerError(connection,
                        QStringLiteral("Прибор %1 не является прибором С2000-2.").arg(address),
                        true);
            return;
        }
        // Dividing by one more than the count keeps progress below 100 until the keys follow: two
        // answers give 33 and 66.
        for (int i = 1; i <= progressAnswers; ++i) {
            QByteArray payload;
            QDataStream out(&payload, QIODevice::WriteOnly);
            out << skdProgress << percentOf(i, progressAnswers + 1);
            answer(connection, payload);
        }
        KeySetBlock block;
        for (const EmuKey &key : it->keys()) {
            // Codes are made exactly 8 bytes long: a 6-byte code gets two zero bytes, a longer one
            // is cut.
            block.codes.append(key.code.left(8) +
                               QByteArray(qMax(0, 8 - int(key.code.size())), '\0'));
            block.types.append(qint8(key.type));
            block.levels.append(qint8(key.level));
            block.validFrom.append(key.validFrom);
            block.validTo.append(key.validTo);
        }
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << skdKeys << address << block.toBytes();
        answer(connection, payload);
        break;
    }
    case skdWriteKeys: {
        quint8 address = 0;
        QByteArray bytes;
        in >> address >> bytes;
        KeyWriteBlock block;
        if (!KeyWriteBlock::fromBytes(bytes, &block) || !block.isConsistent())
            return;
        auto it = devices.find(address);
        if (it == devices.end() || it->type != 16) {
            answerError(connection,
                        QStringLiteral("Прибор %1 не отвечает (%2).").arg(address).arg(13), true);
            return;
        }
        // The client must have read the current list; on a mismatch nothing is written.
        if (it->keyCount != quint16(block.oldCount)) {
            answerError(connection,
                        QStringLiteral("Не совпадает количество ключей в приборе №%1 и ранее "
                                       "считанное количество ключей для этого прибора. Требуется "
                                       "повторное считывание ключей из прибора.")
                            .arg(address),
                        true);
            return;
        }
        const int total = int(block.positions.size());
        for (int i = 0; i < total; ++i) {
            EmuKey key;
            key.code = block.codes.at(i);
            key.type = quint8(block.types.at(i));
            key.level = quint8(block.levels.at(i));
            key.validFrom = block.validFrom.at(i);
            key.validTo = block.validTo.at(i);
            // Positions count from 0 and record numbers from 1, so position 0 lands in record 1.
            it->keyRecords.insert(quint16(block.positions.at(i) + 1), key.toRecord());
            // With 5 records and progressAnswers 2 the step is 2, so records 2 and 4 report 40 and
            // 80 percent. qMax keeps the step at 1 when there are fewer records than answers.
            if (progressAnswers && (i + 1) % qMax(1, total / progressAnswers) == 0) {
                QByteArray payload;
                QDataStream out(&payload, QIODevice::WriteOnly);
                out << skdProgress << percentOf(i + 1, total);
                answer(connection, payload);
            }
        }
        // The count comes from the block, not from the number of records written, as a write may
        // change only some positions.
        it->keyCount = quint16(block.newCount);
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << skdKeysProgrammed << address;
        answer(connection, payload);
        break;
    }
    default:
        break;
    }
}

// Type 16 is the one that key reading and writing accept.
EmuDevice FakeCanalPeer::controller(quint8 address, const QList<EmuKey> &keys, quint16 version)
{
    EmuDevice d;
    d.address = address;
    d.type = 16;
    d.version = version;
    d.setKeys(keys);
    return d;
}
