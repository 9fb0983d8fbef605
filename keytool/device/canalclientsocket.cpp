/*
 * Carries several numbered canals over one byte stream and brings the connection back after a
 * failure. A link's payload goes through sendData, which finds its canal, to writeFrame. Incoming
 * bytes are cut into frames by readyRead, which gives canal 0 to handleControl and other canals to
 * the link registered for them. Canal 0 tells the peer which canals are registered here, after
 * each connect and each registration. The subclass must set the transport before a link registers,
 * and its hooks do the actual connecting and closing.
 */
#include "keytool/device/canalclientsocket.h"

#include "server/requests/canalcontrol.h"
#include "server/requests/canalframe.h"

#include <QIODevice>
#include <QTimer>
#include <QtEndian>

CanalClientSocket::CanalClientSocket(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<SocketLink *>("SocketLink*");
    // Queued even within one thread: signalReg returns before the link is in the map.
    connect(this, &CanalClientSocket::signalReg, this, &CanalClientSocket::slotReg,
            Qt::QueuedConnection);
}

void CanalClientSocket::note(const QString &line)
{
    log.write(line);
}

void CanalClientSocket::reconnect()
{
    closeSocket();
    note(attemptLine());
    abortTransport();
    watchTransport(true);
    startConnecting();
}

void CanalClientSocket::reconnectTime()
{
    scheduleReconnect();
}

void CanalClientSocket::scheduleReconnect()
{
    if (reconnectPending)
        return;
    // closeSocket clears reconnectPending, so the flag is set after it. The other way round the
    // flag would be lost, and a second failure would start a second timer.
    closeSocket();
    reconnectPending = true;
    QTimer::singleShot(reconnectDelayMs, this, &CanalClientSocket::reconnect);
}

void CanalClientSocket::closeSocket()
{
    if (isConnected)
        note(QStringLiteral("Отключение."));
    // Unwatched before the disconnect: its own disconnected signal would otherwise reach
    // reconnectTime and schedule a reconnect out of a deliberate close.
    watchTransport(false);
    linkClosed();
    disconnectTransport();
    // A half-received frame belongs to the old stream; -1 makes the next connection start with a
    // header.
    frameLength = -1;
    isConnected = false;
    reconnectPending = false;
    peerCanals.clear();
}

void CanalClientSocket::shutdown()
{
    disconnect(this, nullptr, this, nullptr);
    // Only connections towards this socket go. The links stay connected to the transport's
    // disconnected signal and still hear the close below.
    if (transport)
        disconnect(transport, nullptr, this, nullptr);
    closeSocket();
    links.clear();
    peerCanals.clear();
    log.close();
}

void CanalClientSocket::connected()
{
    isConnected = true;
    linkUp();
    note(QStringLiteral("Подключение установлено."));
    sendCanals();
}

void CanalClientSocket::writeFrame(quint8 canal, const QByteArray &payload)
{
    // Without a connection the payload is dropped, not kept for later.
    if (!transportConnected())
        return;
    transport->write(CanalFrame::encode(canal, payload));
    frameWritten();
}

void CanalClientSocket::sendCanals()
{
    CanalControl message;
    message.type = CanalControl::typeCanals;
    for (auto it = links.cbegin(); it != links.cend(); ++it)
        message.canals.insert(it.key());
    writeFrame(0, message.toBytes());
}

void CanalClientSocket::sendData(QByteArray data)
{
    // The canal is found from the emitting link, so this works only as a slot; called directly it
    // has no sender and returns.
    auto *link = qobject_cast<SocketLink *>(sender());
    if (!link)
        return;
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (it.value() == link) {
            writeFrame(it.key(), data);
            return;
        }
    }
}

void CanalClientSocket::slotReg(SocketLink *obj, uchar canal)
{
    if (canal == 0 || !obj)
        return;
    // An object that already has a canal is ignored. A new object on a taken canal replaces the
    // old entry, and what the old one sends then matches no canal.
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (it.value() == obj)
            return;
    }
    links.insert(canal, obj);
    connect(transport, SIGNAL(disconnected()), obj, SIGNAL(disconnected()));
    connect(obj, &SocketLink::sendData, this, &CanalClientSocket::sendData,
            obj->thread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
    sendCanals();
    // handleControl signals only canals new to the peer's set, so a link that registers after its
    // canal was announced is told here.
    if (peerCanals.contains(canal))
        emit obj->connected();
}

void CanalClientSocket::readyRead()
{
    // A slot run by the signals below may delete this socket, so the loop checks the guard before
    // it touches a member again.
    const QPointer<CanalClientSocket> self(this);
    while (self && transport->bytesAvailable() > 0) {
        if (frameLength < 0) {
            if (transport->bytesAvailable() < CanalFrame::headerSize)
                return;
            const QByteArray header = transport->read(CanalFrame::headerSize);
            qint32 length = 0;
            const bool markerOk = header.size() == CanalFrame::headerSize &&
                                  CanalFrame::readHeader(header.constData(), &length);
            // A zero length has no room for the canal byte and a huge one is no frame of this
            // link: both mean the stream is damaged.
            if (!markerOk || length == 0 || length > CanalFrame::maxLength) {
                note(QStringLiteral("Данные повреждены."));
                scheduleReconnect();
                return;
            }
            // A negative length announces no body: the next bytes are read as a new header.
            if (length < 0)
                continue;
            frameLength = length;
        }
        // The length is kept in the member while the body arrives over several signals. With
        // length 5 nothing is read until five bytes are there: one canal byte and four of payload.
        if (transport->bytesAvailable() < frameLength)
            return;
        frameReceived();
        const QByteArray frame = transport->read(frameLength);
        frameLength = -1;
        if (frame.isEmpty())
            continue;
        const quint8 canal = quint8(frame.at(0));
        const QByteArray payload = frame.mid(1);
        if (canal == 0) {
            handleControl(payload);
            continue;
        }
        const QPointer<SocketLink> link = links.value(canal);
        if (link)
            emit link->readyRead(payload);
    }
}

void CanalClientSocket::handleControl(const QByteArray &payload)
{
    if (payload.isEmpty())
        return;
    CanalControl message;
    CanalControl::fromBytes(payload, &message); // what cannot be read stays empty
    if (message.type != CanalControl::typeCanals)
        return;
    // Only additions are signalled: going from {1, 2} to {2, 3} emits connected for 3 alone, and
    // nothing here tells the link of canal 1.
    const QSet<quint8> previous = peerCanals;
    peerCanals = message.canals;
    const QPointer<CanalClientSocket> self(this);
    for (quint8 canal : message.canals) {
        if (previous.contains(canal))
            continue;
        const QPointer<SocketLink> link = links.value(canal);
        if (link)
            emit link->connected();
        if (!self)
            return;
    }
    peerPeriod(message.keepAliveMs);
}
