#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include "server/requests/webserver.h"

// The request hub's handle on the WebSocket server. Lives in the web thread; relays the
// server's signals to the hub and the hub's requests to the server, both queued.
class WebThread : public QObject
{
    Q_OBJECT

public:
    explicit WebThread(QObject *parent = nullptr);
    ~WebThread() override;

    // Set before the thread starts; process copies them once.
    QHostAddress listenAddress;
    quint16 port = 0;
    bool anyPort = false;
    bool tls = false;
    QString certificateFolder;
    int retryMs = 1000;
    qint64 maxUnsent = WebServer::defaultMaxUnsent;
    qint64 outputBudget = WebServer::defaultOutputBudget;
    qint64 inputBudget = WebServer::defaultInputBudget;
    int watchdogMs = 30000;
    int frameWindow = 0;
    qint64 windowBytes = 0;

    // Callable from any thread; a null address when there is no server or no such number.
    QHostAddress peerAddress(qintptr socketDescriptor);
    QPointer<WebServer> server();
    // The hub has handled a text frame of the connection (WebServer::frameTaken).
    void frameTaken(qintptr socketDescriptor);
    // Whether the connection has at most threshold bytes unsent (WebServer::whenBelow).
    WebServer::Drain whenBelow(qintptr socketDescriptor, qint64 threshold);

signals:
    void newConnection(qintptr socketDescriptor);
    void delConnection(qintptr socketDescriptor);
    void frameReceivedText(qintptr socketDescriptor, QString data);
    void frameReceivedBinary(qintptr socketDescriptor, QByteArray data);
    void drained(qintptr socketDescriptor);
    void signalStartServer();
    void signalStopServer();
    void signalDeleteSocket(qintptr socketDescriptor);
    void signalTextFrameReceived(qintptr socketDescriptor, QString);
    void signalBinaryFrameReceived(qintptr socketDescriptor, QByteArray);

public slots:
    void process();
    void stop();
    void startServer();
    void stopServer();
    void deleteSocket(qintptr socketDescriptor);
    void sendData(qintptr socketDescriptor, QString data);
    void sendData(qintptr socketDescriptor, QByteArray data);

private:
    QMutex mutex;
    QPointer<WebServer> webServer;
};
