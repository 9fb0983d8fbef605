#pragma once

#include "tests/support/pollerrig.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>

// A web client of the JSON interface in the test's thread: one QWebSocket, the texts it
// received in order, and waits that keep the test's event loop running.
class WebTestClient
{
public:
    WebTestClient()
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString &text) { received.append(text); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
    }

    bool open(quint16 port, const QString &host = QStringLiteral("127.0.0.1"))
    {
        socket.open(QUrl(QStringLiteral("ws://%1:%2").arg(host).arg(port)));
        return pollerrig::waitUntil(
            [this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    void send(const QString &text) { socket.sendTextMessage(text); }
    // The next text not taken yet; empty when none arrives in time.
    QString next(int timeoutMs = 5000)
    {
        if (!pollerrig::waitUntil([this] { return !received.isEmpty(); }, timeoutMs))
            return {};
        return received.takeFirst();
    }
    QString ask(const QString &text, int timeoutMs = 5000)
    {
        send(text);
        return next(timeoutMs);
    }
    // Nothing arrives for this long.
    bool silentFor(int ms)
    {
        pollerrig::runFor(ms);
        return received.isEmpty();
    }
    bool waitClosed(int timeoutMs = 5000)
    {
        return pollerrig::waitUntil([this] { return closed; }, timeoutMs);
    }
    void close()
    {
        socket.close();
        waitClosed();
    }

    QWebSocket socket;
    QStringList received;
    bool closed = false;
};
