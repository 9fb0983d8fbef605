/*
 * Owns the WebSocket server on the hub's behalf and stands between the two threads. Once process
 * has built and wired the server, requests go out by emitting a signal of this object, and the
 * server's events come back through signals connected to signals. Questions that need an answer at
 * once go straight to the server under the mutex, which also guards its creation and removal.
 */
#include "server/requests/webthread.h"

#include <QMutexLocker>
#include <QThread>

WebThread::WebThread(QObject *parent) : QObject(parent) {}

WebThread::~WebThread()
{
    QMutexLocker lock(&mutex);
    delete webServer.data();
}

void WebThread::process()
{
    QMutexLocker lock(&mutex);
    // A second call leaves the running server with the settings it has.
    if (webServer)
        return;
    // Made here and not in the constructor: a child must live in its parent's thread, and the web
    // thread is the one that runs process.
    auto *server = new WebServer(this, tls, certificateFolder);
    server->listenAddress = listenAddress;
    server->port = port;
    server->anyPort = anyPort;
    server->retryMs = retryMs;
    server->maxUnsent = maxUnsent;
    server->frameWindow = frameWindow;
    server->windowBytes = windowBytes;
    server->outputBudget = outputBudget;
    server->inputBudget = inputBudget;
    server->watchdogMs = watchdogMs;
    webServer = server;
    connect(this, &WebThread::signalStartServer, server, &WebServer::startServer);
    connect(this, &WebThread::signalStopServer, server, &WebServer::stopServer);
    connect(this, &WebThread::signalDeleteSocket, server, &WebServer::deleteSocket);
    // Runs in the sender's thread, so that a text counts against its connection's cap from
    // the moment it is queued.
    connect(
        this, &WebThread::signalTextFrameReceived, server,
        [server](qintptr number, const QString &data) { server->queueSendText(number, data); },
        Qt::DirectConnection);
    connect(this, &WebThread::signalBinaryFrameReceived, server, &WebServer::sendDataBinary);
    connect(server, &WebServer::newConnection, this, &WebThread::newConnection);
    connect(server, &WebServer::delConnection, this, &WebThread::delConnection);
    connect(server, &WebServer::frameReceivedText, this, &WebThread::frameReceivedText);
    connect(server, &WebServer::drained, this, &WebThread::drained);
    connect(server, &WebServer::frameReceivedBinary, this, &WebThread::frameReceivedBinary);
}

void WebThread::stop()
{
    QMutexLocker lock(&mutex);
    if (!webServer)
        return;
    // Its sockets belong to its thread: from elsewhere it can only be scheduled for deletion.
    if (webServer->thread() == QThread::currentThread())
        delete webServer.data();
    else
        webServer->deleteLater();
    // Cleared at once, though a server given to deleteLater may live a little longer; the calls
    // below then answer as if there were none.
    webServer = nullptr;
}

QPointer<WebServer> WebThread::server()
{
    QMutexLocker lock(&mutex);
    return webServer;
}

WebServer::Drain WebThread::whenBelow(qintptr socketDescriptor, qint64 threshold)
{
    QMutexLocker lock(&mutex);
    // The lock is held through the call, so stop cannot remove the server in the middle of it.
    return webServer ? webServer->whenBelow(socketDescriptor, threshold) : WebServer::Drain::Gone;
}

void WebThread::frameTaken(qintptr socketDescriptor)
{
    QMutexLocker lock(&mutex);
    if (webServer)
        webServer->frameTaken(socketDescriptor);
}

QHostAddress WebThread::peerAddress(qintptr socketDescriptor)
{
    QMutexLocker lock(&mutex);
    return webServer ? webServer->peerAddress(socketDescriptor) : QHostAddress();
}

void WebThread::startServer()
{
    emit signalStartServer();
}

void WebThread::stopServer()
{
    emit signalStopServer();
}

void WebThread::deleteSocket(qintptr socketDescriptor)
{
    emit signalDeleteSocket(socketDescriptor);
}

void WebThread::sendData(qintptr socketDescriptor, QString data)
{
    // Connected directly in process, so queueSendText has run when the emit returns.
    emit signalTextFrameReceived(socketDescriptor, data);
}

void WebThread::sendData(qintptr socketDescriptor, QByteArray data)
{
    emit signalBinaryFrameReceived(socketDescriptor, data);
}
