/*
 * Carries out the base class's connect, close and retry decisions on a QLocalSocket. The readyRead
 * and connected signals stay wired for the socket's whole life, while disconnected and
 * errorOccurred are wired only from the start of an attempt until the next close.
 */
#include "keytool/device/canallocalsocket.h"

CanalLocalSocket::CanalLocalSocket(QObject *parent)
    : CanalClientSocket(parent), socket(new QLocalSocket(this))
{
    transport = socket;
    qRegisterMetaType<QLocalSocket::LocalSocketError>();
    connect(socket, &QLocalSocket::readyRead, this, &CanalLocalSocket::readyRead);
    connect(socket, &QLocalSocket::connected, this, &CanalLocalSocket::connected);
}

CanalLocalSocket::~CanalLocalSocket()
{
    // Must run here and not in the base destructor: closeSocket calls virtual hooks, which reach
    // this class only while it still exists.
    shutdown();
    delete socket;
}

void CanalLocalSocket::error(QLocalSocket::LocalSocketError)
{
    // One failure can raise both an error and a disconnect; the first one closes and unwatches the
    // socket, so a single retry is scheduled.
    reconnectTime();
}

bool CanalLocalSocket::transportConnected() const
{
    return socket->state() == QLocalSocket::ConnectedState;
}

void CanalLocalSocket::startConnecting()
{
    socket->connectToServer(serverName, QIODevice::ReadWrite);
}

void CanalLocalSocket::abortTransport()
{
    socket->abort();
}

void CanalLocalSocket::disconnectTransport()
{
    if (socket->state() == QLocalSocket::UnconnectedState)
        return;
    socket->flush();
    socket->disconnectFromServer();
    // Whatever could not be written is dropped with the connection, so that the links hear
    // disconnected() now and not after a new connection has begun.
    if (socket->state() != QLocalSocket::UnconnectedState)
        socket->abort();
}

void CanalLocalSocket::watchTransport(bool on)
{
    if (on) {
        // Unique, so that watching twice without a close between does not call the slot twice per
        // signal.
        connect(socket, &QLocalSocket::disconnected, this, &CanalLocalSocket::reconnectTime,
                Qt::UniqueConnection);
        connect(socket, &QLocalSocket::errorOccurred, this, &CanalLocalSocket::error,
                Qt::UniqueConnection);
    } else {
        disconnect(socket, &QLocalSocket::disconnected, this, &CanalLocalSocket::reconnectTime);
        disconnect(socket, &QLocalSocket::errorOccurred, this, &CanalLocalSocket::error);
    }
}

QString CanalLocalSocket::attemptLine() const
{
    return QStringLiteral("Попытка подключиться.");
}

void CanalLocalSocket::note(const QString &line)
{
    CanalClientSocket::note(line);
    emit signalStrState(line);
}
