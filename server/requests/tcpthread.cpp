/*
 * Creates and owns a TcpServer inside the listener's thread and gives other threads two ways to
 * reach it. Commands such as starting or sending go out as signals that process has wired to the
 * listener; questions and bookkeeping call it directly while holding the mutex. That mutex guards
 * the server pointer, so a direct call in progress keeps stop from deleting the listener under it.
 * Once stop has cleared the pointer, direct calls do nothing or answer with an empty value, false
 * or Gone.
 */
#include "server/requests/tcpthread.h"

#include <QMutexLocker>
#include <QThread>

TcpThread::TcpThread(QObject *parent) : QObject(parent) {}

TcpThread::~TcpThread()
{
    // The pointer is already null after stop, and deleting null does nothing, so the listener is
    // not freed twice.
    QMutexLocker lock(&mutex);
    delete server.data();
}

// Must run in the thread meant to own the listener, since a QObject belongs to the thread that
// creates it. A second call finds the listener and returns; after stop, a new call builds another
// one from the current settings.
void TcpThread::process()
{
    QMutexLocker lock(&mutex);
    if (server)
        return;
    auto *listener = new TcpServer;
    {
        QMutexLocker listenerLock(&listener->mutex);
        listener->listenAddress = listenAddress;
        listener->listenPort = listenPort;
        listener->keepAliveMs = keepAliveMs;
        listener->watchdogMs = watchdogMs;
        listener->retryMs = retryMs;
        listener->maxUnsent = maxUnsent;
        listener->outputBudget = outputBudget;
        listener->inputBudget = inputBudget;
        listener->frameWindow = frameWindow;
        listener->windowBytes = windowBytes;
        listener->guestWindowBytes = guestWindowBytes;
        listener->guestMaxBody = guestMaxBody;
    }
    // Published only once configured: the mutex is still held, so callers of the locked methods do
    // not see a half-set listener.
    server = listener;
    connect(this, &TcpThread::signalStartServer, listener, &TcpServer::startServer);
    connect(this, &TcpThread::signalStopServer, listener, &TcpServer::stopServer);
    connect(this, &TcpThread::signalDeleteSocket, listener, &TcpServer::deleteSocket);
    // Runs in the sender's thread, so that a frame counts against its connection's cap from
    // the moment it is queued; the listener writes it in its own thread.
    connect(
        this, &TcpThread::signalSendData, listener,
        [listener](qintptr id, const QByteArray &data, bool compress) {
            listener->queueSendData(id, data, compress);
        },
        Qt::DirectConnection);
    connect(listener, &TcpServer::newConnection, this, &TcpThread::newConnection);
    connect(listener, &TcpServer::delConnection, this, &TcpThread::delConnection);
    connect(listener, &TcpServer::readyRead, this, &TcpThread::readyRead);
    connect(listener, &TcpServer::drained, this, &TcpThread::drained);
}

void TcpThread::stop()
{
    QMutexLocker lock(&mutex);
    if (!server)
        return;
    // Its sockets belong to its thread: from elsewhere it can only be scheduled for deletion.
    if (server->thread() == QThread::currentThread())
        delete server.data();
    else
        server->deleteLater();
    // Cleared by hand because deleteLater leaves the object alive for now, and the QPointer would
    // go on handing it out.
    server = nullptr;
}

// The mutex covers only the copying of the pointer, not what the caller does with it afterwards.
QPointer<TcpServer> TcpThread::listener()
{
    QMutexLocker lock(&mutex);
    return server;
}

bool TcpThread::isValidSocket(qintptr socketDescriptor)
{
    QMutexLocker lock(&mutex);
    return server && server->isValidSocket(socketDescriptor);
}

QHostAddress TcpThread::peerAddress(qintptr socketDescriptor)
{
    QMutexLocker lock(&mutex);
    return server ? server->peerAddress(socketDescriptor) : QHostAddress();
}

void TcpThread::frameTaken(qintptr socketDescriptor)
{
    QMutexLocker lock(&mutex);
    if (server)
        server->frameTaken(socketDescriptor);
}

TcpServer::Drain TcpThread::whenDrained(qintptr socketDescriptor)
{
    QMutexLocker lock(&mutex);
    return server ? server->whenDrained(socketDescriptor) : TcpServer::Drain::Gone;
}

TcpServer::Drain TcpThread::whenBelow(qintptr socketDescriptor, qint64 threshold)
{
    QMutexLocker lock(&mutex);
    return server ? server->whenBelow(socketDescriptor, threshold) : TcpServer::Drain::Gone;
}

void TcpThread::admit(qintptr socketDescriptor)
{
    QMutexLocker lock(&mutex);
    if (server)
        server->admit(socketDescriptor);
}

void TcpThread::dropAsUnsent(qintptr socketDescriptor)
{
    QMutexLocker lock(&mutex);
    if (server)
        server->dropAsUnsent(socketDescriptor);
}

void TcpThread::holdPushes(qintptr socketDescriptor, qint64 bytes)
{
    QMutexLocker lock(&mutex);
    if (server)
        server->holdPushes(socketDescriptor, bytes);
}

void TcpThread::startServer()
{
    emit signalStartServer();
}

void TcpThread::stopServer()
{
    emit signalStopServer();
}

void TcpThread::deleteSocket(qintptr socketDescriptor)
{
    emit signalDeleteSocket(socketDescriptor);
}

void TcpThread::sendData(qintptr socketDescriptor, QByteArray data, bool bCompress)
{
    emit signalSendData(socketDescriptor, data, bCompress);
}

void TcpThread::sendData(qintptr socketDescriptor, QByteArray data)
{
    emit signalSendData(socketDescriptor, data, true);
}
