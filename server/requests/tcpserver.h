#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "server/requests/tcpframe.h"
#include "server/requests/unsentoutput.h"

class QTimerEvent;

// The client link's listener: accepts operator clients, cuts each byte stream into frames,
// writes frames, keeps idle connections alive and drops silent ones. Lives in its own thread;
// the request hub drives it through TcpThread.
//
// Connections are numbered from a counter of this listener and never reused (the system
// reuses socket descriptors), so a reply or drop queued for a closed connection never reaches
// the next one; the number travels as the socketDescriptor argument. The mutex guards the
// connection table and the listen and close steps; it is never held while a signal is emitted.
class TcpServer : public QObject
{
    Q_OBJECT

public:
    // Unsent bytes of one connection (queued to this listener plus the socket's own buffer)
    // past which it is dropped: far above a whole journal transfer.
    static constexpr qint64 defaultMaxUnsent = 64LL * 1024 * 1024;
    // Unsent bytes of all connections together past which the connection making least
    // progress is dropped (the last one holding output keeps its own cap). A client that reads
    // holds its reply window (256 KiB) and one transfer block or file window: a hundred slow
    // readers at once fit.
    static constexpr qint64 defaultOutputBudget = 32LL * 1024 * 1024;
    // Input bytes all connections together may hold (their socket buffers, frames waiting for
    // the receiver, pushes the hub holds for them) past which the one making least progress is
    // dropped. A client's requests are a few dozen bytes, its largest about 128 KB: hundreds of
    // clients with their whole frame window waiting fit.
    static constexpr qint64 defaultInputBudget = 16LL * 1024 * 1024;

    explicit TcpServer(QObject *parent = nullptr);
    ~TcpServer() override;

    // Callable from any thread.
    QHostAddress peerAddress(qintptr socketDescriptor);
    bool isValidSocket(qintptr socketDescriptor);
    // The port bound by the last successful listen (the system's choice for port 0); 0 when
    // not listening.
    quint16 serverPort();
    // Runs in the caller's thread: counts the frame against the connection's cap, then hands
    // it to sendData in this listener's thread.
    void queueSendData(qintptr socketDescriptor, const QByteArray &data, bool bCompress);
    // Callable from any thread: the receiver of readyRead has handled one frame of the
    // connection. With a frameWindow, a connection with that many frames not yet handled is
    // not read further (its client waits on its own socket) until half of them are.
    void frameTaken(qintptr socketDescriptor);
    // Callable from any thread: whether everything queued for the connection has been written
    // to the system; when not, drained is emitted once it has.
    using Drain = unsentoutput::Drain;
    Drain whenDrained(qintptr socketDescriptor) { return whenBelow(socketDescriptor, 0); }
    // The same for "at most threshold bytes unsent": drained is emitted once it is so.
    Drain whenBelow(qintptr socketDescriptor, qint64 threshold);
    // Callable from any thread: the connection has logged in; its frames may be as large as
    // the protocol's and more of them may wait for the receiver (windowBytes).
    void admit(qintptr socketDescriptor);
    // Unsent bytes of all connections (queued and in the sockets' buffers).
    qint64 totalUnsent();
    // Input bytes all connections hold (socket buffers, frames handed on, held pushes).
    qint64 totalInput();
    // Callable from any thread: drops the connection as one past its output cap.
    void dropAsUnsent(qintptr socketDescriptor);
    // Callable from any thread: the receiver holds this many bytes of pushes for the
    // connection (its input budget counts them).
    void holdPushes(qintptr socketDescriptor, qint64 bytes);

    // Written before startServer, in this object's thread or before it starts.
    QHostAddress listenAddress;
    quint16 listenPort = 0;
    int keepAliveMs = 14000;
    int watchdogMs = 30000;
    int retryMs = 1000;
    int acceptPauseMs = 250;
    qint64 maxUnsent = defaultMaxUnsent;
    qint64 outputBudget = defaultOutputBudget;
    qint64 inputBudget = defaultInputBudget;
    // 0: every frame is handed on as it comes (receivers that do not call frameTaken).
    int frameWindow = 0;
    // With a frameWindow, also at most about this many bytes of frames (as handed on, inflated)
    // wait for the receiver per connection; guestWindowBytes before admit. 0: no byte bound.
    qint64 windowBytes = 0;
    qint64 guestWindowBytes = 0;
    // The largest frame body of a connection not yet admitted; 0: TcpFrame::maxBody.
    qint64 guestMaxBody = 0;

    QMutex mutex;

signals:
    void newConnection(qintptr socketDescriptor);
    void delConnection(qintptr socketDescriptor);
    void readyRead(qintptr socketDescriptor, QByteArray data);
    void drained(qintptr socketDescriptor);

public slots:
    void slotNewConnection();
    void socketReadyRead();
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError socketError);
    void startServer();
    void stopServer();
    void deleteSocket(qintptr socketDescriptor);
    void sendData(qintptr socketDescriptor, QByteArray data, bool bCompress);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        QHostAddress peer;
        TcpFrameReader reader;
        bool sentKnown = false; // the sent flag has an entry: written to or passed by a tick
        bool sent = false;
        bool received = false;
        bool overflow = false;
        int fd = -1;
        qint64 queued = 0;   // bytes handed to queueSendData and not yet written
        qint64 toWrite = 0;  // the socket's bytesToWrite after the last write or progress
        qint64 input = 0;    // as counted in the input total
        qint64 buffered = 0; // in the socket's buffer after the last read
        qint64 heldPushes = 0;
        qint64 progressAt = 0;  // steady ms: the client last acknowledged, or had all
        qint64 takenSample = 0; // acknowledged by the client at the last look
        int inFlight = 0;       // frames handed on and not yet taken
        qint64 inFlightBytes = 0;
        QList<qint64> inFlightSizes; // taken in the order handed on
        bool admitted = false;
        bool paused = false;
        bool pausedInPeriod = false; // paused at some time since the last watchdog tick
        qint64 drainBelow = -1;      // drained wanted once unsent is at most this; -1: not
        qint64 written = 0;          // bytes the system took for the client
        qint64 takenAtTick = 0;      // of them, acknowledged by the client at the last tick
        bool waitingAtTick = false;  // output waited for the client at the last tick
    };

    void readFrames(qintptr id);
    void checkDrained(qintptr id);
    void acceptFailed(QAbstractSocket::SocketError socketError);
    void watchDescriptors();
    void keepAliveTick();
    void watchdogTick();
    void dropTooMuchUnsent(qintptr id, const QHostAddress &peer);
    void dropAll(const unsentoutput::Drops &drop);
    // Under the mutex: sets the connection's unsent counts, keeping the total; marks the
    // connections to drop (past their cap, or making least progress past a budget) in *drop.
    void account(Connection &c, qint64 queued, qint64 toWrite);
    void updateInput(Connection &c);
    void checkCaps(qintptr id, unsentoutput::Drops *drop);
    qint64 windowOf(const Connection &c) const;
    qintptr idOf(QObject *socket);

    QTcpServer server;
    QMap<qintptr, Connection> connections;
    QHash<QObject *, qintptr> ids;
    qintptr lastId = 0;
    unsentoutput::Totals totals;
    unsentoutput::Orphans orphans;

    int keepAliveTimer = 0;
    int watchdogTimer = 0;
    QString lastError;
    bool acceptErrorReported = false;
    // Accepting paused by the descriptor watch until descriptors are free again.
    bool pausedForDescriptors = false;
    QTimer descriptorWatch;
    QTimer progressWatch;
    quint16 boundPort = 0;
    QTimer retryTimer;
};
