#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;

// One MQTT connection on libmosquitto, driven entirely by the owner's event loop: the
// library's socket is watched by socket notifiers and its housekeeping runs on a timer, so no
// library thread exists. Reconnects by itself after a lost or failed connection.
//
// Error codes are those of the script interface: 1 to 23 socket errors (a Qt socket error
// plus one), 65536 to 65540 refusals of the connection (CONNACK 1 to 5), 65541 no ping answer,
// 0 anything else.
class MosquittoClient : public QObject
{
    Q_OBJECT

public:
    enum class State { Disconnected, Connecting, Connected };

    static constexpr int refusedBase = 65535; // + CONNACK return code
    static constexpr int noPingResponse = 65541;

    MosquittoClient(const QString &hostName, quint16 port, QObject *parent = nullptr);
    ~MosquittoClient() override;

    // An empty identifier becomes a new braced UUID with a clean session: a random
    // identifier can never resume its session.
    void setClientId(const QString &id);
    void setUsername(const QString &name);
    void setPassword(const QByteArray &password);
    // The system's CA store; "./cert.crt" and "./cert.key" as client certificate when both
    // hold one.
    void setTls(bool on);
    void setKeepAlive(int seconds); // the library accepts 5 or more
    void setReconnectInterval(int ms);

    QString clientId() const { return usedClientId; }
    State state() const { return currentState; }

    void connectToHost();
    // Stops all work at once; no signal is emitted afterwards. The connection is closed on
    // destruction.
    void shutdown();

    // Each returns false when the library refused it (not connected, bad topic).
    bool subscribe(const QString &topic);
    bool unsubscribe(const QString &topic);
    // Also false, with sendQueueFull(), while too much published is still unwritten: a broker
    // that stops reading must not make the library's queue grow without end.
    bool publish(const QString &topic, const QByteArray &payload, bool retain);
    bool sendQueueFull(qint64 payloadBytes) const;

    static constexpr int maxUnsentMessages = 1000;
    static constexpr qint64 maxUnsentBytes = 16 * 1024 * 1024;

    static int errorCode(int mosquittoResult, int savedErrno);

signals:
    void connected();
    void disconnected();
    void error(int code);
    void received(QString topic, QByteArray payload);
    // Everything published has been written again after some waited.
    void sendQueueDrained();

private:
    struct Event
    {
        enum Kind { Connack, Lost, Message, Drained } kind;
        int code = 0;
        int savedErrno = 0;
        QString topic;
        QByteArray payload;
    };

    static void onConnect(mosquitto *mosq, void *self, int rc);
    static void onDisconnect(mosquitto *mosq, void *self, int rc);
    static void onMessage(mosquitto *mosq, void *self, const mosquitto_message *message);
    static void onPublish(mosquitto *mosq, void *self, int mid);

    bool configureTls();
    void attempt();
    void attemptFailed(int rc, int savedErrno);
    void readable();
    void writable();
    void housekeeping();
    void afterLibraryCall(int rc, int savedErrno);
    void syncNotifiers();
    void dispatch();
    void dropNotifiers();

    QString hostName;
    quint16 port;
    QString givenClientId;
    QString usedClientId;
    QString username;
    QByteArray password;
    bool tls = false;
    int keepAlive = 5;

    mosquitto *mosq = nullptr;
    bool hostStored = false; // the first connect stored host and port in the library
    bool stopped = false;
    State currentState = State::Disconnected;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    int watchedSocket = -1;
    QTimer miscTimer;
    QTimer reconnectTimer;
    // The library's callbacks only record; signals go out once its call has returned, so a
    // script reacting to a signal never re-enters the library.
    QList<Event> events;
    // Published messages the library still holds, by message id, with their payload sizes.
    QHash<int, qint64> unsent;
    qint64 unsentBytes = 0;
    bool inPublish = false;
    bool writtenAtOnce = false;
};
