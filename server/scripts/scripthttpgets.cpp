#include "server/scripts/scripthttpgets.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

void ScriptHttpGets::get(const QString &url)
{
    if (running.size() < maxRunning && waiting.isEmpty()) {
        start(url);
        return;
    }
    if (waiting.size() >= maxWaiting || waitingChars + url.size() > maxWaitingChars) {
        if (overflow.drop()) {
            qCritical("[ZuvivScript] Очередь запросов HTTP переполнена (%d запросов): новые "
                      "запросы не отправляются",
                      maxWaiting);
        }
        return;
    }
    waiting.append(url);
    waitingChars += url.size();
}

void ScriptHttpGets::start(const QString &url)
{
    // The URL may carry keys of the queried service: it is never logged.
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    // A server that never answers must not hold its place for good.
    request.setTransferTimeout(timeoutMs);
    // Nor may idle connections to many hosts pile up: each closes once its answer is in.
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
    running.insert(network.get(request));
}

QByteArray ScriptHttpGets::finished(QNetworkReply *reply)
{
    if (!reply || !running.remove(reply))
        return {};
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    while (running.size() < maxRunning && !waiting.isEmpty()) {
        const QString url = waiting.takeFirst();
        waitingChars -= url.size();
        start(url);
    }
    if (waiting.isEmpty() && overflow.running()) {
        qInfo("[ZuvivScript] Очередь запросов HTTP освободилась; не отправлено запросов: %lld",
              overflow.end());
    }
    return body;
}
