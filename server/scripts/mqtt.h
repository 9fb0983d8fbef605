#pragma once

#include "server/scripts/overflowepisode.h"

#include <QObject>
#include <QPointer>
#include <QString>

class MosquittoClient;

// The MQTT channel of the server's scripts (the global object "mqtt"): keeps the connection
// values, makes one client per connect and passes its events on as texts. Subscribing and
// publishing do nothing while not connected.
class Mqtt : public QObject
{
    Q_OBJECT

public:
    explicit Mqtt(QObject *parent = nullptr);
    ~Mqtt() override;

    static QString errorText(int code);

    // For clients made from now on: keep-alive in seconds (5 unless set; the library accepts
    // no less) and the interval of automatic reconnection (5 s unless set).
    void setKeepAlive(int seconds);
    void setReconnectInterval(int ms);

signals:
    void connected();
    void disconnected();
    void error(QString strErr);
    void received(QString topic, QString payload);

public slots:
    void init(QString hostName, ushort port, QString clietnId, QString username, QString password,
              bool tls);
    void init(QString hostName, ushort port, QString clietnId, QString username, QString password);
    void init(QString hostName, ushort port, QString clietnId, QString username);
    void init(QString hostName, ushort port, QString clietnId);
    void init(QString hostName, ushort port);
    void connect();
    void disconnect();
    void subscribe(QString topic);
    void unsubscribe(QString topic);
    void publish(QString topic, QString payload, bool retain);
    void publish(QString topic, QString payload);

private:
    bool isConnected() const;
    void dropClient();
    // A broker that stops reading: what the client's queue cannot take is dropped, counted and
    // told once per episode, which ends when the queue has been written or the client goes.
    void dropped();
    void endEpisode();
    OverflowEpisode overflow;

    QPointer<MosquittoClient> client;
    QString clientId;
    QString username;
    QString password;
    QString hostName;
    quint16 port = 0;
    bool tls = false;
    int keepAliveSeconds = 5;
    int reconnectMs = 5000;
};
