#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include "server/requests/serverlink.h"
#include "server/service/clientlog.h"
#include "server/service/logfile.h"

// The canal link's local-socket server: accepts the programs of this machine, cuts their byte
// streams into canal frames, answers canal-set messages and hands every frame of a canal to the
// endpoint registered for it. Lives in its owner's thread; uses no lock.
//
// Connections are numbered from a counter of this server and never reused, so an answer that
// an endpoint sends for a closed connection cannot reach a newer one. Only the owner of the
// process, root and the members of an optional group may connect: the socket file is 0600 (or
// 0660 with that group) and each peer's credentials are checked again after accept.
class CanalLocalServer : public QObject
{
    Q_OBJECT

public:
    // A frame longer than this (a key write job of 65,535 keys is far below) is damage.
    static constexpr qint32 maxFrameLength = 16 * 1024 * 1024;

    explicit CanalLocalServer(QObject *parent = nullptr);
    ~CanalLocalServer() override;

    void setName(const QString &serverName) { name = serverName; }
    QString serverName() const { return name; }
    // The group whose members may connect besides the owner ("Options/canalGroup"); empty for
    // the owner alone. Takes effect at the next listen.
    void setAccessGroup(const QString &group) { accessGroup = group; }
    // Time between listen attempts after a failure.
    int retryMs = 1000;

    void registerLink(ServerLink *obj, uchar canal);

    bool isListening() const { return server.isListening(); }
    QString socketPath() const { return path; }
    QList<qintptr> connections() const { return sockets.keys(); }

    LogFile log;
    // The lines that local clients cause, within the budgets of ClientLog (by user id).
    ClientLog clientLines{1048576, [this](const QString &line) { log.write(line); }, QString()};

signals:
    void signalReg(ServerLink *obj, uchar canal);

public slots:
    void reStartServer();
    void stopServer();
    void serverNewConnection();
    void socketReadyRead();
    void socketDisconnected();
    void socketError(QLocalSocket::LocalSocketError socketError);
    void deleteSocket(qintptr socketDescriptor);
    void sendData(qintptr socketDescriptor, QByteArray data);
    void slotReg(ServerLink *obj, uchar canal);

private:
    bool listenOnPath(QString *error);
    void removeOwnSocket();
    bool peerAllowed(QLocalSocket *socket, QString *who) const;
    void sendCanalSet(qintptr id);
    void writeFrame(uchar canal, qintptr id, const QByteArray &payload);
    void handleControl(qintptr id, const QByteArray &payload);
    qintptr idOf(QObject *socket) const;

    QString name;
    QString path;
    QString accessGroup;
    QLocalServer server;
    QString lastError;
    // The socket file this server bound, by device and inode; 0 when none.
    quint64 boundDevice = 0;
    quint64 boundInode = 0;
    qintptr lastId = 0;
    QTimer retryTimer;
    QMap<qintptr, qint32> pendingLength;
    QMap<qintptr, QSet<quint8>> subscriptions;
    QMap<qintptr, QPointer<QLocalSocket>> sockets;
    QMap<qintptr, QString> peerUsers; // "uid N", the budget's source
    QMap<uchar, QPointer<ServerLink>> links;
};
