/*
 * Carries canal frames between clients on a Unix-domain socket and the ServerLink endpoints
 * registered here by canal number. A received frame goes from socketReadyRead to the endpoint of
 * its canal, or to handleControl for canal 0; an endpoint's answer returns through sendData, which
 * finds the canal from the signal's sender. The sockets, their half-read lengths, canal sets and
 * user texts are kept in separate maps under one connection id, and deleteSocket clears them
 * together. The listening socket is made by hand in listenOnPath and then given to QLocalServer.
 */
#include "server/requests/canallocalserver.h"

#include "server/requests/canalcontrol.h"
#include "server/requests/canalframe.h"
#include "server/requests/canalname.h"
#include "server/requests/socketfile.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Has to be called before any clean-up, since close, unlink and rmdir can change errno.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The group's id, or false when there is no such group.
bool groupId(const QString &group, gid_t *gid)
{
    // Holds the strings the entry points to. An entry too large for it makes the call fail and
    // counts as no such group.
    QByteArray buffer(16384, Qt::Uninitialized);
    struct group entry
    {
    };
    struct group *found = nullptr;
    if (getgrnam_r(group.toLocal8Bit().constData(), &entry, buffer.data(), size_t(buffer.size()),
                   &found) != 0 ||
        !found)
        return false;
    *gid = found->gr_gid;
    return true;
}

// Tries the cheap comparison with the connected process's own primary group first, then the user's
// primary group and supplementary groups from the system's user and group databases.
bool userInGroup(uid_t uid, gid_t primary, gid_t gid)
{
    if (primary == gid)
        return true;
    QByteArray buffer(16384, Qt::Uninitialized);
    struct passwd entry
    {
    };
    struct passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), size_t(buffer.size()), &found) != 0 || !found)
        return false;
    if (found->pw_gid == gid)
        return true;
    // When the array is too small, getgrouplist returns -1 and puts the needed number in count. A
    // user in 70 groups fails the first call, and the second one has room for 70.
    int count = 64;
    QList<gid_t> groups(count);
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(count);
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    // Cuts off the unused slots, which are zero and would otherwise match group 0.
    groups.resize(count);
    return groups.contains(gid);
}

// Whether a server accepts connections on the socket file: a socket nobody listens on any
// more refuses at once.
bool socketAnswers(const QByteArray &file)
{
    // Non-blocking, so that a server with a full queue cannot hold up the start; its connect fails
    // with another error and the server counts as alive.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return true; // unknown: leave it
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
    // Only these two errors prove that nobody listens. Any other, such as a denied permission,
    // counts as an answer, so the file is left in place.
    const bool refused =
        ::connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 &&
        (errno == ECONNREFUSED || errno == ENOENT);
    ::close(probe);
    return !refused;
}

} // namespace

CanalLocalServer::CanalLocalServer(QObject *parent) : QObject(parent), log(1048576)
{
    qRegisterMetaType<QLocalSocket::LocalSocketError>();
    qRegisterMetaType<ServerLink *>();
    server.setMaxPendingConnections(16);
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &CanalLocalServer::reStartServer);
    connect(&server, &QLocalServer::newConnection, this, &CanalLocalServer::serverNewConnection);
    // The emitting thread waits until slotReg has run. Emitting this from the server's own thread
    // would block it forever, which is why registerLink calls the slot directly there.
    connect(this, &CanalLocalServer::signalReg, this, &CanalLocalServer::slotReg,
            Qt::BlockingQueuedConnection);
}

CanalLocalServer::~CanalLocalServer()
{
    disconnect(this, &CanalLocalServer::signalReg, this, &CanalLocalServer::slotReg);
    // No new connection may be taken on while the existing ones are closed; stopServer still tells
    // the endpoints about each of those.
    disconnect(&server, nullptr, this, nullptr);
    stopServer();
    log.write(QStringLiteral("Останов сервера."));
}

void CanalLocalServer::registerLink(ServerLink *obj, uchar canal)
{
    if (!obj)
        return;
    if (QThread::currentThread() == thread())
        slotReg(obj, canal);
    else
        emit signalReg(obj, canal);
}

void CanalLocalServer::reStartServer()
{
    // A restart drops every client and releases the old socket before binding anew.
    stopServer();
    QString error;
    if (listenOnPath(&error)) {
        log.write(QStringLiteral("Запущен сервер локальных подключений."));
        lastError.clear();
        return;
    }
    // The retry timer leads back here after each failure, so an unchanged error is logged once
    // only. Success clears lastError, and the same error is then logged again if it returns.
    if (error != lastError) {
        lastError = error;
        log.write(
            QStringLiteral("Не удается создать сервер локальных подключений: %1.").arg(error));
        qCritical("[CanalLocalServer] Не удается создать сервер локальных подключений: %s.",
                  qUtf8Printable(error));
    }
    retryTimer.start(retryMs);
}

// Binds the socket inside a private folder, gives it its mode (and group) there and only then
// links it to its name, so that no one else can connect in between. Never the abstract
// namespace: it has no permissions.
bool CanalLocalServer::listenOnPath(QString *error)
{
    path = canalSocketPath(name);
    const QByteArray file = QFile::encodeName(path);
    sockaddr_un address{};
    // The comparison keeps one byte for the terminating zero: with the 108 bytes of sun_path on
    // Linux, 107 is the longest name accepted.
    if (name.isEmpty() || file.size() >= qsizetype(sizeof(address.sun_path))) {
        *error = QStringLiteral("недопустимое имя сокета \"%1\"").arg(path);
        return false;
    }
    const QString reason = foreignSocketFileReason(path);
    if (!reason.isEmpty()) {
        *error = QStringLiteral("файл %1 не удален: %2").arg(path, reason);
        return false;
    }
    gid_t gid = 0;
    const bool withGroup = !accessGroup.isEmpty();
    if (withGroup && !groupId(accessGroup, &gid)) {
        *error = QStringLiteral("нет группы \"%1\"").arg(accessGroup);
        return false;
    }

    // mkdtemp replaces the X characters in place and makes the folder accessible to its owner
    // only. The temporary folder and the socket's final path must be on the same file system, as a
    // hard link cannot cross to another.
    QByteArray folder = QFile::encodeName(QDir::cleanPath(QDir::tempPath())) + "/morvcanal.XXXXXX";
    if (!::mkdtemp(folder.data())) {
        *error = errnoText();
        return false;
    }
    const QByteArray temporary = folder + "/s";
    // The socket file goes before the folder because rmdir removes only an empty one. Before bind
    // there is no file yet, and the failing unlink is ignored.
    auto cleanUp = [&](int fd) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.constData());
        ::rmdir(folder.constData());
    };
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errnoText();
        cleanUp(-1);
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, temporary.constData(), size_t(temporary.size()));
    // The mode is set explicitly because the umask shapes the one bind gives. The chain stops at
    // the first failure, so errno still belongs to that step.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::chmod(temporary.constData(), withGroup ? 0660 : 0600) != 0 ||
        (withGroup && ::chown(temporary.constData(), uid_t(-1), gid) != 0) ||
        ::listen(fd, 16) != 0) {
        *error = errnoText();
        cleanUp(fd);
        return false;
    }
    struct stat bound
    {
    };
    // Taken under the temporary name, but a hard link shares device and inode, so the same numbers
    // later identify the file at the final name.
    if (::lstat(temporary.constData(), &bound) != 0) {
        *error = errnoText();
        cleanUp(fd);
        return false;
    }
    // A link never replaces what is at the name, so a live server's socket stays whatever
    // happens between the look and the link; only a dead one of our own is taken away.
    bool linked = ::link(temporary.constData(), file.constData()) == 0;
    if (!linked && errno == EEXIST) {
        if (socketAnswers(file)) {
            *error = QStringLiteral("файл %1 занят работающим сервером").arg(path);
            cleanUp(fd);
            return false;
        }
        // The file is examined again, as it may have been replaced since the first look. If
        // another server takes the name between unlink and link, the second link fails and that
        // server's socket stays. Otherwise errno is set back to EEXIST so that the message below
        // names the real obstacle.
        if (foreignSocketFileReason(path).isEmpty() && ::unlink(file.constData()) == 0)
            linked = ::link(temporary.constData(), file.constData()) == 0;
        else
            errno = EEXIST;
    }
    if (!linked) {
        *error = QStringLiteral("файл %1: %2").arg(path, errnoText());
        cleanUp(fd);
        return false;
    }
    ::unlink(temporary.constData());
    ::rmdir(folder.constData());
    // From here on the file at the name is this server's, so a failing listen has to remove it
    // through removeOwnSocket.
    boundDevice = quint64(bound.st_dev);
    boundInode = quint64(bound.st_ino);
    // QLocalServer takes over a descriptor that must already be listening; when it refuses, the
    // descriptor is closed here.
    if (!server.listen(qintptr(fd))) {
        *error = server.errorString();
        ::close(fd);
        removeOwnSocket();
        return false;
    }
    return true;
}

// Only the very socket this server bound: a file someone else put there, or another server's
// socket made since, stays.
void CanalLocalServer::removeOwnSocket()
{
    if (path.isEmpty() || boundInode == 0)
        return;
    struct stat info
    {
    };
    const QByteArray file = QFile::encodeName(path);
    // lstat does not follow a symbolic link, so a link put at the name is compared as itself and
    // not as its target.
    if (::lstat(file.constData(), &info) == 0 && quint64(info.st_dev) == boundDevice &&
        quint64(info.st_ino) == boundInode)
        ::unlink(file.constData());
    // Cleared so that a second call does nothing.
    boundDevice = 0;
    boundInode = 0;
}

void CanalLocalServer::stopServer()
{
    retryTimer.stop();
    // A copy of the keys, because deleteSocket removes entries from the map during the loop.
    const QList<qintptr> ids = sockets.keys();
    for (qintptr id : ids)
        deleteSocket(id);
    server.close();
    removeOwnSocket();
}

bool CanalLocalServer::peerAllowed(QLocalSocket *socket, QString *who) const
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // The kernel supplies these credentials, recorded when the peer connected; nothing the client
    // sends affects them.
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &size) != 0) {
        *who = QStringLiteral("неизвестный пользователь");
        return false;
    }
    *who = QStringLiteral("uid %1, pid %2").arg(credentials.uid).arg(credentials.pid);
    // Root and the server's own user need no group. For others the access group is looked up at
    // each connection, and without a configured group they are refused.
    if (credentials.uid == 0 || credentials.uid == ::geteuid())
        return true;
    gid_t gid = 0;
    return !accessGroup.isEmpty() && groupId(accessGroup, &gid) &&
           userInGroup(credentials.uid, credentials.gid, gid);
}

void CanalLocalServer::serverNewConnection()
{
    while (server.hasPendingConnections()) {
        QLocalSocket *socket = server.nextPendingConnection();
        if (!socket)
            break;
        // A running number and not the descriptor, which the system reuses: a late answer to a
        // closed connection then finds no socket instead of reaching a new client.
        const qintptr id = ++lastId;
        QString who;
        const bool allowed = peerAllowed(socket, &who);
        // Keeps the part before the comma: "uid 1000, pid 42" becomes "uid 1000", so the log lines
        // of one user share the same key whatever the process.
        const QString user = who.section(QLatin1Char(','), 0, 0);
        if (!allowed) {
            clientLines.write(user,
                              QStringLiteral("Подключение отклонено: <%1>, %2.").arg(id).arg(who));
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Limits what a fast client can pile up in memory. It must stay above the largest frame,
        // because socketReadyRead waits until a whole frame is buffered and would otherwise wait
        // forever.
        socket->setReadBufferSize(qint64(maxFrameLength) + 65536);
        sockets.insert(id, socket);
        peerUsers.insert(id, user);
        connect(socket, &QLocalSocket::disconnected, this, &CanalLocalServer::socketDisconnected);
        connect(socket, &QLocalSocket::readyRead, this, &CanalLocalServer::socketReadyRead);
        connect(socket, &QLocalSocket::errorOccurred, this, &CanalLocalServer::socketError);
        clientLines.write(user, QStringLiteral("Подключение установлено: <%1>.").arg(id));
        sendCanalSet(id);
    }
}

// Returns 0 for a socket that is no longer in the map, which callers take as nothing to do.
qintptr CanalLocalServer::idOf(QObject *socket) const
{
    for (auto it = sockets.cbegin(); it != sockets.cend(); ++it) {
        if (it.value() == socket)
            return it.key();
    }
    return 0;
}

void CanalLocalServer::sendCanalSet(qintptr id)
{
    CanalControl control;
    control.type = CanalControl::typeCanals;
    for (auto it = links.cbegin(); it != links.cend(); ++it)
        control.canals.insert(it.key());
    writeFrame(0, id, control.toBytes());
}

void CanalLocalServer::writeFrame(uchar canal, qintptr id, const QByteArray &payload)
{
    // An answer to a connection that has gone is dropped without an error.
    const QPointer<QLocalSocket> socket = sockets.value(id);
    if (!socket || socket->state() != QLocalSocket::ConnectedState)
        return;
    socket->write(CanalFrame::encode(canal, payload));
}

void CanalLocalServer::socketReadyRead()
{
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket)
        return;
    const qintptr id = idOf(socket);
    if (id == 0)
        return;
    // One readyRead signal can stand for several frames, so the loop runs until the buffered bytes
    // no longer make up the next step.
    for (;;) {
        // An endpoint may have dropped the connection while it handled the last frame.
        if (!sockets.contains(id) || socket->bytesAvailable() <= 0)
            return;
        // -1 means a header is due; any other value is the length of a frame whose header was
        // already consumed. If a header with length 5 arrives with 2 bytes after it, 5 is kept,
        // and a later signal goes straight on to read the canal byte and 4 payload bytes.
        qint32 length = pendingLength.value(id, -1);
        if (length < 0) {
            if (socket->bytesAvailable() < CanalFrame::headerSize)
                return;
            char header[CanalFrame::headerSize];
            socket->read(header, CanalFrame::headerSize);
            // A length of 0 has no canal byte and a huge one is no frame of this link: both
            // are damage, like a wrong marker.
            if (!CanalFrame::readHeader(header, &length) || length == 0 ||
                length > maxFrameLength) {
                clientLines.write(peerUsers.value(id),
                                  QStringLiteral("Данные повреждены: <%1>.").arg(id));
                deleteSocket(id);
                return;
            }
            // A negative length skips just its header, which has been read already, as
            // CanalFrame::takeFrame does.
            if (length < 0)
                continue;
            pendingLength.insert(id, length);
        }
        if (socket->bytesAvailable() < length)
            return;
        char canal = 0;
        socket->getChar(&canal);
        const QByteArray payload = socket->read(length - 1);
        // Reset before the frame is handed on: the endpoint may drop the connection, and a later
        // insert would bring back an entry that deleteSocket had removed.
        pendingLength.insert(id, -1);
        if (quint8(canal) == 0) {
            handleControl(id, payload);
            continue;
        }
        const QPointer<ServerLink> link = links.value(uchar(canal));
        if (link)
            emit link->readyRead(id, payload);
    }
}

void CanalLocalServer::handleControl(qintptr id, const QByteArray &payload)
{
    CanalControl control;
    if (!CanalControl::fromBytes(payload, &control) || control.type != CanalControl::typeCanals)
        return;
    // The new set replaces the old one, and only canals added by it are announced: going from {3}
    // to {3, 5} signals the endpoint of 5 alone. A canal without an endpoint is remembered, and
    // slotReg announces the connection once one registers.
    const QSet<quint8> before = subscriptions.value(id);
    subscriptions.insert(id, control.canals);
    // Sorted so that endpoints learn of a connection in a fixed order.
    QList<quint8> added(control.canals.cbegin(), control.canals.cend());
    std::sort(added.begin(), added.end());
    for (quint8 canal : added) {
        if (before.contains(canal))
            continue;
        const QPointer<ServerLink> link = links.value(canal);
        // Checked in each round, as the endpoint signalled before may have closed this connection.
        if (link && sockets.contains(id))
            emit link->newConnection(id);
    }
}

void CanalLocalServer::socketDisconnected()
{
    if (const qintptr id = idOf(sender()))
        deleteSocket(id);
}

void CanalLocalServer::socketError(QLocalSocket::LocalSocketError)
{
    // Any socket error ends the connection. deleteSocket also cuts the socket's signals, so a
    // disconnect that follows is not reported twice.
    if (const qintptr id = idOf(sender()))
        deleteSocket(id);
}

void CanalLocalServer::deleteSocket(qintptr socketDescriptor)
{
    if (!sockets.contains(socketDescriptor))
        return;
    clientLines.write(peerUsers.take(socketDescriptor),
                      QStringLiteral("Отключение:          %1.").arg(socketDescriptor));
    const QPointer<QLocalSocket> socket = sockets.value(socketDescriptor);
    if (socket) {
        // Deletion is deferred because socketReadyRead may still be using this socket further up
        // the call stack.
        socket->disconnect(this);
        socket->deleteLater();
    }
    sockets.remove(socketDescriptor);
    pendingLength.remove(socketDescriptor);
    subscriptions.remove(socketDescriptor);
    // The maps are already cleared, so an endpoint that answers from its slot finds no connection.
    // The copy keeps the loop valid if a slot changes the links, and endpoints are told whether or
    // not the client had asked for their canal.
    const QList<QPointer<ServerLink>> endpoints = links.values();
    for (const QPointer<ServerLink> &link : endpoints) {
        if (link)
            emit link->delConnection(socketDescriptor);
    }
}

void CanalLocalServer::sendData(qintptr socketDescriptor, QByteArray data)
{
    // The endpoint is known only as the signal's sender, so a plain call of this method does
    // nothing.
    QObject *from = sender();
    if (!from)
        return;
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (it.value() == from) {
            writeFrame(it.key(), socketDescriptor, data);
            return;
        }
    }
}

void CanalLocalServer::slotReg(ServerLink *obj, uchar canal)
{
    if (canal == 0 || !obj)
        return;
    // An endpoint can serve one canal only, since sendData looks the canal up by the object; a
    // second registration is ignored.
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (it.value() == obj)
            return;
    }
    links.insert(canal, obj);
    // An endpoint in another thread waits until its data has been handed to the socket. The kind
    // of connection is chosen once, so the endpoint must not change threads afterwards.
    connect(obj, &ServerLink::sendData, this, &CanalLocalServer::sendData,
            obj->thread() != thread() ? Qt::BlockingQueuedConnection : Qt::AutoConnection);
    // Clients already connected get the full canal set again, and those that had asked for this
    // canal earlier are announced to the new endpoint now.
    const QList<qintptr> ids = sockets.keys();
    for (qintptr id : ids) {
        const QPointer<QLocalSocket> socket = sockets.value(id);
        if (!socket || socket->state() != QLocalSocket::ConnectedState)
            continue;
        sendCanalSet(id);
        if (subscriptions.value(id).contains(canal))
            emit obj->newConnection(id);
    }
}
