#pragma once

#include "keytool/device/socketlink.h"
#include "server/service/logfile.h"

#include <QByteArray>
#include <QMap>
#include <QPointer>
#include <QSet>

class QIODevice;

// What the key tool's two canal link sockets share: frames, canal registration, the peer's
// canal set, the reconnect one second after any failure and the link log. The transport, the
// log texts, the control-message details and the TCP keep-alive belong to the subclasses.
//
// Lives in one thread (the GUI thread); registration from another thread goes through
// signalReg, which is delivered queued.
class CanalClientSocket : public QObject
{
    Q_OBJECT

public:
    static constexpr int reconnectDelayMs = 1000;
    static constexpr qint32 logLimit = 1048576;

    LogFile log{logLimit};
    bool isConnected = false;
    bool reconnectPending = false;
    qint32 frameLength = -1;
    QSet<quint8> peerCanals;
    QMap<quint8, QPointer<SocketLink>> links;

signals:
    void signalReg(SocketLink *obj, uchar canal);

public slots:
    void reconnect();
    void reconnectTime();
    void readyRead();
    void connected();
    void sendData(QByteArray data);
    void slotReg(SocketLink *obj, uchar canal);

protected:
    explicit CanalClientSocket(QObject *parent);

    // Set by the subclass's constructor; owned by the subclass.
    QIODevice *transport = nullptr;

    virtual bool transportConnected() const = 0;
    virtual void startConnecting() = 0;
    virtual void abortTransport() = 0;
    virtual void disconnectTransport() = 0;
    // Connects or disconnects the transport's disconnected and error signals to this socket.
    virtual void watchTransport(bool on) = 0;
    virtual QString attemptLine() const = 0;
    // A log line that is also a state text for the local socket.
    virtual void note(const QString &line);
    virtual void linkUp() {}
    virtual void linkClosed() {}
    virtual void frameReceived() {}
    virtual void frameWritten() {}
    // The keep-alive period a TCP peer appends to its canal set (0 when absent).
    virtual void peerPeriod(qint32) {}

    void closeSocket();
    void sendCanals();
    void writeFrame(quint8 canal, const QByteArray &payload);
    // A damaged stream or a dead peer: close and try again in one second, once.
    void scheduleReconnect();
    // Undoes the connections towards this socket and closes; subclasses call it first in
    // their destructors, while the transport still exists.
    void shutdown();

private:
    void handleControl(const QByteArray &payload);
};
