#pragma once

#include "keytool/device/canalclientsocket.h"

#include <QHostAddress>
#include <QTcpSocket>

class QTimerEvent;

// The canal link over TCP, to a peer serving the same link on a host and port. The link keeps
// itself alive: half a period apart it either sees a frame gone out or sends a ping, and every
// other tick it drops the connection when no whole frame came in for a full period.
class CanalTcpSocket : public CanalClientSocket
{
    Q_OBJECT

public:
    static constexpr int defaultKeepAlivePeriod = 15000;
    static constexpr int minimumPeerPeriod = 4000; // a peer's period must exceed it

    explicit CanalTcpSocket(QObject *parent = nullptr);
    ~CanalTcpSocket() override;

    QHostAddress host;
    quint16 port = 0;
    QTcpSocket *socket;
    int keepAliveTimer = 0;
    int keepAlivePeriod = defaultKeepAlivePeriod;
    bool checkPhase = false;
    bool received = false;
    bool sent = false;

    // One keep-alive tick, as the timer runs it.
    void keepAliveTick();
    // The running timer's interval in milliseconds, 0 when none runs.
    int keepAliveInterval() const { return keepAliveTimer ? keepAlivePeriod / 2 : 0; }

public slots:
    void error(QAbstractSocket::SocketError);

protected:
    void timerEvent(QTimerEvent *event) override;

    bool transportConnected() const override;
    void startConnecting() override;
    void abortTransport() override;
    void disconnectTransport() override;
    void watchTransport(bool on) override;
    QString attemptLine() const override;
    void linkUp() override;
    void linkClosed() override;
    void frameReceived() override { received = true; }
    void frameWritten() override { sent = true; }
    void peerPeriod(qint32 period) override;

private:
    void startKeepAlive();
};
