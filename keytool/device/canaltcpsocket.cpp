/*
 * Runs the canal link over a QTcpSocket and watches that the peer is still there. The base class
 * drives connecting and closing through the hooks; frames written and received set two flags,
 * which the keep-alive timer reads and clears. The timer runs from linkUp to linkClosed, and the
 * peer's canal message may change its period.
 */
#include "keytool/device/canaltcpsocket.h"

#include "server/requests/canalcontrol.h"

#include <QNetworkProxy>
#include <QTimerEvent>

CanalTcpSocket::CanalTcpSocket(QObject *parent)
    : CanalClientSocket(parent), socket(new QTcpSocket(this))
{
    transport = socket;
    // Connects directly, even when an application-wide proxy is set.
    socket->setProxy(QNetworkProxy::NoProxy);
    qRegisterMetaType<QAbstractSocket::SocketError>();
    connect(socket, &QTcpSocket::readyRead, this, &CanalTcpSocket::readyRead);
    // Before the link hears of the connection: a request written behind another small one
    // goes out at once, not after the server's delayed acknowledgement.
    connect(socket, &QTcpSocket::connected, this,
            [this] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    connect(socket, &QTcpSocket::connected, this, &CanalTcpSocket::connected);
}

CanalTcpSocket::~CanalTcpSocket()
{
    shutdown();
    delete socket;
}

void CanalTcpSocket::error(QAbstractSocket::SocketError)
{
    reconnectTime();
}

bool CanalTcpSocket::transportConnected() const
{
    return socket->state() == QAbstractSocket::ConnectedState;
}

void CanalTcpSocket::startConnecting()
{
    socket->connectToHost(host, port, QIODevice::ReadWrite);
}

void CanalTcpSocket::abortTransport()
{
    socket->abort();
}

void CanalTcpSocket::disconnectTransport()
{
    if (socket->state() == QAbstractSocket::UnconnectedState)
        return;
    socket->flush();
    socket->disconnectFromHost();
    // As the local socket: the links hear disconnected() now.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
}

void CanalTcpSocket::watchTransport(bool on)
{
    if (on) {
        connect(socket, &QTcpSocket::disconnected, this, &CanalTcpSocket::reconnectTime,
                Qt::UniqueConnection);
        connect(socket, &QTcpSocket::errorOccurred, this, &CanalTcpSocket::error,
                Qt::UniqueConnection);
    } else {
        disconnect(socket, &QTcpSocket::disconnected, this, &CanalTcpSocket::reconnectTime);
        disconnect(socket, &QTcpSocket::errorOccurred, this, &CanalTcpSocket::error);
    }
}

QString CanalTcpSocket::attemptLine() const
{
    return QStringLiteral("Попытка подключиться: %1:%2.").arg(host.toString()).arg(port);
}

void CanalTcpSocket::startKeepAlive()
{
    // The old timer would go on firing beside the new one, its id forgotten.
    if (keepAliveTimer)
        killTimer(keepAliveTimer);
    sent = false;
    received = false;
    checkPhase = false;
    // With the default 15000 the tick comes about every 7500 ms, so two ticks make a full period.
    keepAliveTimer = startTimer(keepAlivePeriod / 2, Qt::VeryCoarseTimer);
}

void CanalTcpSocket::linkUp()
{
    startKeepAlive();
}

void CanalTcpSocket::linkClosed()
{
    if (keepAliveTimer)
        killTimer(keepAliveTimer);
    keepAliveTimer = 0;
}

void CanalTcpSocket::peerPeriod(qint32 period)
{
    // 4000 itself is refused, as is the 0 of an absent period. An unchanged period must not
    // restart the timer, or repeated canal messages would keep putting the check off.
    if (period <= minimumPeerPeriod || period == keepAlivePeriod)
        return;
    keepAlivePeriod = period;
    // Without a connection the new period is only stored; the next linkUp uses it.
    if (isConnected)
        startKeepAlive();
}

void CanalTcpSocket::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == keepAliveTimer && keepAliveTimer)
        keepAliveTick();
    else
        CanalClientSocket::timerEvent(event);
}

void CanalTcpSocket::keepAliveTick()
{
    // The first tick after a start only looks at the sending side; the second, a full period in,
    // demands a received frame.
    if (checkPhase) {
        if (!received) {
            scheduleReconnect();
            return;
        }
        received = false;
    }
    // A ping sets sent through frameWritten as well, so the tick after it sends nothing: an idle
    // link pings every second tick, about every 15000 ms by default.
    if (sent) {
        sent = false;
    } else {
        CanalControl ping;
        ping.type = CanalControl::typePing;
        writeFrame(0, ping.toBytes());
    }
    checkPhase = !checkPhase;
}
