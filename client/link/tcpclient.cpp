#include "client/link/tcpclient.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTimerEvent>

TcpClient::TcpClient()
{
    qRegisterMetaType<QAbstractSocket::SocketError>();
    // System proxy settings never apply to the link.
    socket.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    reader.limit = maxBody;
    connect(&socket, &QTcpSocket::readyRead, this, &TcpClient::slotReadyRead);
    connect(&socket, &QTcpSocket::connected, this, [this] {
        // A request written while the server's last push is unacknowledged goes out at once,
        // not after the server's delayed acknowledgement.
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // A fresh connection has a whole watchdog period for its first frame; otherwise a
        // check falling just after the connection would drop it before the server could speak.
        receivedSinceCheck = true;
        emit connected();
    });
    connect(&socket, &QTcpSocket::disconnected, this, &TcpClient::disconnected);
    connect(&socket, &QTcpSocket::errorOccurred, this, &TcpClient::error);
    retryTimer.setSingleShot(true);
    retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&retryTimer, &QTimer::timeout, this, &TcpClient::reConnect);
    sliceTimer.setSingleShot(true);
    sliceTimer.setInterval(0);
    connect(&sliceTimer, &QTimer::timeout, this, &TcpClient::slotReadyRead);
    setTimers(14000, 30000);
}

TcpClient::~TcpClient()
{
    // Closing the socket calls nothing back.
    QObject::disconnect(&socket, nullptr, this, nullptr);
    socket.abort();
}

void TcpClient::setTimers(int keepAliveMs, int watchdogMs)
{
    if (keepAliveTimer)
        killTimer(keepAliveTimer);
    if (watchdogTimer)
        killTimer(watchdogTimer);
    keepAliveTimer = startTimer(keepAliveMs, Qt::CoarseTimer);
    watchdogTimer = startTimer(watchdogMs, Qt::CoarseTimer);
}

void TcpClient::sendData(const QByteArray &data, bool compress)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return;
    const QByteArray frame = TcpFrame::encode(data, compress);
    bytesSent += quint32(frame.size());
    socket.write(frame);
    socket.flush();
    // Keeps a burst of requests from piling up in the socket without blocking for long: one
    // wait per turn of the event loop, so a burst (a state burst for every console of a site)
    // never adds up to seconds in the window thread.
    if (socket.bytesToWrite() > writeBacklog && !waitedThisTurn) {
        waitedThisTurn = true;
        socket.waitForBytesWritten(writeWaitMs);
        QTimer::singleShot(0, this, [this] { waitedThisTurn = false; });
    }
    sentSinceTick = true;
}

void TcpClient::slotReadyRead()
{
    if (socket.bytesAvailable() <= 0)
        return;
    emit sliceStarted();
    readSlice();
    emit sliceFinished();
}

void TcpClient::readSlice()
{
    const quint64 current = generation;
    QElapsedTimer slice;
    slice.start();
    while (generation == current && socket.bytesAvailable() > 0) {
        if (slice.elapsed() >= sliceMs) {
            // The socket does not signal again for bytes it already holds.
            sliceTimer.start();
            return;
        }
        const qint64 before = socket.bytesAvailable();
        QByteArray payload;
        const TcpFrameReader::Result result = reader.read(&socket, &payload);
        frameBytes += before - socket.bytesAvailable();
        switch (result) {
        case TcpFrameReader::Result::Incomplete:
            return;
        case TcpFrameReader::Result::BadMarker:
        case TcpFrameReader::Result::BadData:
        case TcpFrameReader::Result::TooLarge:
            reConnect();
            return;
        case TcpFrameReader::Result::Frame:
            break;
        }
        bytesReceived += quint32(frameBytes);
        frameBytes = 0;
        receivedSinceCheck = true;
        if (!payload.isEmpty())
            emit readyRead(payload);
    }
}

void TcpClient::reConnect()
{
    ++generation;
    retryTimer.stop(); // this attempt is the one that was pending
    sliceTimer.stop();
    reader = TcpFrameReader();
    reader.limit = maxBody;
    frameBytes = 0;
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState &&
        !socket.waitForDisconnected(disconnectWaitMs))
        socket.abort();
    ++attempts;
    socket.connectToHost(address, port, QIODevice::ReadWrite);
}

void TcpClient::error(QAbstractSocket::SocketError)
{
    ++generation;
    sliceTimer.stop();
    socket.abort();
    // Errors in a row never stack retries: with the server down the link tries once per pause.
    if (!retryTimer.isActive())
        retryTimer.start(retryMs);
}

void TcpClient::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == keepAliveTimer)
        keepAliveTick();
    else if (event->timerId() == watchdogTimer)
        watchdogCheck();
    else
        QObject::timerEvent(event);
}

void TcpClient::keepAliveTick()
{
    if (!sentSinceTick)
        sendData(QByteArray(), false);
    sentSinceTick = false;
}

void TcpClient::watchdogCheck()
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return;
    if (!receivedSinceCheck)
        reConnect();
    receivedSinceCheck = false;
}
