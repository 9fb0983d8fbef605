#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QTimer>

#include "server/requests/unsentoutput.h"

class QWebSocket;
class QWebSocketServer;

// The WebSocket transport of the JSON interface: accepts web clients (plain or TLS 1.3),
// numbers them, hands every received frame upward with its number and sends texts back.
// Knows nothing of JSON. Lives in the web thread; WebThread relays for the request hub.
//
// Numbers come from a counter of this server and are never reused, so a text queued for a
// closed connection never reaches a newer one. The mutex guards the connection table, which
// the hub reads through peerAddress from its own thread; no signal is emitted under it.
class WebServer : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maxIncoming = 1 << 20;
    static constexpr qint64 defaultMaxUnsent = 16LL * 1024 * 1024;
    // Unsent bytes of all web connections together past which the one making least progress
    // is dropped (the last one holding output keeps its own cap): as much as one may hold.
    static constexpr qint64 defaultOutputBudget = 16LL * 1024 * 1024;
    // Input bytes all web connections together may hold (texts held here and waiting for the
    // receiver) past which the one making least progress is dropped. A web client's requests
    // are JSON objects of a few hundred bytes: a thousand clients with a full window fit.
    static constexpr qint64 defaultInputBudget = 8LL * 1024 * 1024;

    WebServer(QObject *parent, bool tls, const QString &certificateFolder);
    ~WebServer() override;

    // Callable from any thread.
    QHostAddress peerAddress(qintptr socketDescriptor);
    quint16 serverPort();
    // Runs in the caller's thread: counts the text against the connection's cap, then hands
    // it to sendDataText in the web thread.
    void queueSendText(qintptr socketDescriptor, const QString &data);
    // Callable from any thread: the receiver of frameReceivedText has handled one frame of the
    // connection. With a frameWindow, at most that many frames of a connection wait for the
    // hub; the ones after wait here, and a connection with more than maxIncoming bytes waiting
    // is dropped.
    void frameTaken(qintptr socketDescriptor);
    // Callable from any thread: whether the connection has at most threshold bytes unsent;
    // when not, drained is emitted once it has.
    using Drain = unsentoutput::Drain;
    Drain whenBelow(qintptr socketDescriptor, qint64 threshold);

    QHostAddress listenAddress;
    // 0 starts no server, unless anyPort is set: then the system picks a free port, which
    // serverPort reports once bound.
    quint16 port = 0;
    bool anyPort = false;
    int retryMs = 1000;
    qint64 maxUnsent = defaultMaxUnsent;
    qint64 outputBudget = defaultOutputBudget;
    qint64 inputBudget = defaultInputBudget;
    // A connection with output waiting at two ticks and none of it taken in between is
    // dropped as one that does not read.
    int watchdogMs = 30000;
    // 0: every frame is handed on as it comes (receivers that do not call frameTaken).
    int frameWindow = 0;
    // With a frameWindow, also at most about this many bytes of texts wait for the receiver
    // per connection (the held ones aside); 0: no byte bound.
    qint64 windowBytes = 0;
    // False when TLS is asked for and the certificate or key cannot be used: nothing listens.
    bool usable() const { return !tlsBroken; }

signals:
    void newConnection(qintptr socketDescriptor);
    void delConnection(qintptr socketDescriptor);
    void frameReceivedText(qintptr socketDescriptor, QString data);
    void frameReceivedBinary(qintptr socketDescriptor, QByteArray data);
    void drained(qintptr socketDescriptor);

public slots:
    void sslErrors(QList<QSslError> errors);
    void slotNewConnection();
    void socketDisconnected();
    void socketTextFrameReceived(QString data);
    void socketBinaryFrameReceived(QByteArray data);
    void startServer();
    void stopServer();
    void deleteSocket(qintptr socketDescriptor);
    void sendDataBinary(qintptr socketDescriptor, QByteArray data);
    void sendDataText(qintptr socketDescriptor, QString data);

private:
    struct Connection
    {
        QPointer<QWebSocket> socket;
        QHostAddress peer;
        // The WebSocket does not show its socket: what the system took of its output is all
        // there is to judge its client by, once the system's buffers are full.
        int fd = -1;
        bool overflow = false;
        qint64 queued = 0;
        qint64 toWrite = 0;
        qint64 input = 0;
        qint64 progressAt = 0;
        qint64 written = 0;
        qint64 takenSample = 0;
        qint64 takenAtTick = 0;
        bool waitingAtTick = false;
        qint64 drainBelow = -1; // drained wanted once unsent is at most this; -1: not
        int inFlight = 0;
        qint64 inFlightBytes = 0;
        QList<qint64> inFlightSizes;
        QList<QString> held;
        qint64 heldBytes = 0;
    };

    bool loadTls(const QString &certificateFolder, QString *error);
    qintptr numberOf(QObject *socket);
    void checkUnsent(qintptr number);
    // Under the mutex: sets the connection's unsent counts, keeping the total, and marks the
    // connections to drop (past their cap, or holding most past the budget).
    void account(Connection &c, qint64 queued, qint64 toWrite);
    void updateInput(Connection &c);
    void checkCaps(qintptr number, unsentoutput::Drops *drop);
    void dropUnsent(const unsentoutput::Drops &drop);
    void watchdogTick();
    bool mayPass(const Connection &c) const;
    void passHeld(qintptr number);

    QWebSocketServer *socketServer = nullptr;
    QMutex mutex;
    QMap<qintptr, Connection> connections;
    QHash<QObject *, qintptr> numbers;
    qintptr lastNumber = 0;
    unsentoutput::Totals totals;
    unsentoutput::Orphans orphans;
    QTimer watchdog;
    QTimer progressWatch;
    QString lastListenError;
    bool tlsBroken = false;
    quint16 boundPort = 0;
    QTimer retryTimer;
};
