#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include "server/requests/tcpserver.h"

// The request hub's handle on the client link's listener. Lives in the listener's thread;
// the hub calls its slots and emits its signals from its own thread, which reach the listener
// queued, and gets the listener's three signals back queued.
class TcpThread : public QObject
{
    Q_OBJECT

public:
    explicit TcpThread(QObject *parent = nullptr);
    ~TcpThread() override;

    // Set before the thread starts; process copies them once.
    QHostAddress listenAddress;
    quint16 listenPort = 0;
    int keepAliveMs = 14000;
    int watchdogMs = 30000;
    int retryMs = 1000;
    qint64 maxUnsent = TcpServer::defaultMaxUnsent;
    qint64 outputBudget = TcpServer::defaultOutputBudget;
    qint64 inputBudget = TcpServer::defaultInputBudget;
    int frameWindow = 0;
    qint64 windowBytes = 0;
    qint64 guestWindowBytes = 0;
    qint64 guestMaxBody = 0;

    // Callable from any thread; null or false when there is no listener.
    QHostAddress peerAddress(qintptr socketDescriptor);
    QPointer<TcpServer> listener();
    // The hub has handled a frame of the connection (TcpServer::frameTaken).
    void frameTaken(qintptr socketDescriptor);
    // Whether everything queued for the connection is written (TcpServer::whenDrained).
    TcpServer::Drain whenDrained(qintptr socketDescriptor);
    TcpServer::Drain whenBelow(qintptr socketDescriptor, qint64 threshold);
    // The connection has logged in (TcpServer::admit).
    void admit(qintptr socketDescriptor);
    void dropAsUnsent(qintptr socketDescriptor);
    // The hub holds this many bytes of pushes for the connection (TcpServer::holdPushes).
    void holdPushes(qintptr socketDescriptor, qint64 bytes);

signals:
    void newConnection(qintptr socketDescriptor);
    void delConnection(qintptr socketDescriptor);
    void readyRead(qintptr socketDescriptor, QByteArray data);
    void drained(qintptr socketDescriptor);
    void signalStartServer();
    void signalStopServer();
    void signalDeleteSocket(qintptr socketDescriptor);
    void signalSendData(qintptr socketDescriptor, QByteArray data, bool bCompress);

public slots:
    void process();
    void stop();
    bool isValidSocket(qintptr socketDescriptor);
    void startServer();
    void stopServer();
    void deleteSocket(qintptr socketDescriptor);
    void sendData(qintptr socketDescriptor, QByteArray data, bool bCompress);
    void sendData(qintptr socketDescriptor, QByteArray data);

private:
    QMutex mutex;
    QPointer<TcpServer> server;
};
