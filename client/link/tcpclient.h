#pragma once

#include "server/requests/tcpframe.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

class QTimerEvent;

// The operator program's end of the client link to one server: writes and reads frames on one
// TCP socket, sends an empty frame when it has written nothing for a keep-alive period, leaves
// a server that has sent nothing for a watchdog period, and connects again by itself whenever
// the link breaks. It knows nothing of the messages: payloads go to the owner as they are.
//
// The owner writes the peer address and port, then calls reConnect once; from then on the link
// keeps itself up for as long as the object lives. GUI thread only.
class TcpClient : public QObject
{
    Q_OBJECT

public:
    // A body above this (announced, or announced as its inflated size) is damage, not data:
    // far above the largest reply a server sends.
    static constexpr qint64 maxBody = 16LL * 1024 * 1024;
    // Unsent bytes past which sendData waits up to writeWaitMs for some of them to leave (once
    // per turn of the event loop).
    static constexpr qint64 writeBacklog = 24576;

    TcpClient();
    ~TcpClient() override;

    // One frame; dropped when the socket is not connected.
    void sendData(const QByteArray &data, bool compress);
    bool isConnected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    // Restarts both periodic timers with the given periods.
    void setTimers(int keepAliveMs, int watchdogMs);

    QHostAddress address;
    quint16 port = 0;
    // Whole frames, headers included; kept across reconnections, wrapping at 2^32.
    quint32 bytesSent = 0;
    quint32 bytesReceived = 0;
    // Connection attempts started.
    quint32 attempts = 0;

    // Waits and pauses (the periodic timers through setTimers).
    int retryMs = 1000;
    int disconnectWaitMs = 3000;
    int writeWaitMs = 10;
    // Longest stretch of frames read in one go: the rest waits for the next turn of the event
    // loop, so a catch-up of many blocks never holds the window thread for long.
    int sliceMs = 20;

signals:
    void readyRead(QByteArray data);
    // Around each run of frames handed over in one turn of the event loop: the owner may put
    // off work that one frame would cause until the run ends.
    void sliceStarted();
    void sliceFinished();
    void connected();
    void disconnected();

public slots:
    void error(QAbstractSocket::SocketError socketError);
    void slotReadyRead();
    void reConnect();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void keepAliveTick();
    void watchdogCheck();
    void readSlice();

    QTcpSocket socket;
    TcpFrameReader reader;
    // Bytes of the frame being read that have left the socket (its header once read).
    qint64 frameBytes = 0;
    // Changes whenever the connection is dropped, so a read loop notices that its connection
    // went away under it (a payload's handler may drop it).
    quint64 generation = 0;
    bool sentSinceTick = false;
    bool waitedThisTurn = false;
    bool receivedSinceCheck = false;
    int keepAliveTimer = 0;
    int watchdogTimer = 0;
    // The single pending retry after an error.
    QTimer retryTimer;
    // Takes up the frames a slice left in the socket, on the next turn of the event loop.
    QTimer sliceTimer;
};
