#pragma once

#include "server/scripts/overflowepisode.h"

#include <QList>
#include <QSet>
#include <QString>

class QByteArray;
class QNetworkAccessManager;
class QNetworkReply;

// The HTTP GETs of one script host: a few at once, each within a time-out and closing its
// connection once answered; the rest wait in a bounded queue in the order asked. A script
// storm then holds neither sockets nor memory without end. What the queue cannot take is
// dropped, counted and told once per episode (a critical line), which ends when none waits.
class ScriptHttpGets
{
public:
    static constexpr int maxRunning = 8;
    static constexpr int maxWaiting = 1000;
    static constexpr qsizetype maxWaitingChars = 8 * 1024 * 1024;

    explicit ScriptHttpGets(QNetworkAccessManager &network) : network(network) {}

    // The time-out of each request from now on, 30 s unless set.
    void setTimeout(int ms) { timeoutMs = ms; }

    void get(const QString &url);
    // For every finished reply of the host's network manager: the body of a request of this
    // queue (empty for any other), the reply released, and those waiting started.
    QByteArray finished(QNetworkReply *reply);

private:
    void start(const QString &url);

    QNetworkAccessManager &network;
    int timeoutMs = 30000;
    QSet<QNetworkReply *> running;
    QList<QString> waiting;
    qsizetype waitingChars = 0;
    OverflowEpisode overflow;
};
