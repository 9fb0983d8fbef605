/*
 * Binds a Unix-domain socket by hand and passes the listening descriptor to QLocalServer, which
 * reports the connections. The path is stored only after every step has worked, so closeSocket
 * removes a file only after a successful listen.
 */
#include "server/service/qtunixserversocket.h"

#include "server/service/servicecontrol.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

QtUnixServerSocket::QtUnixServerSocket(QObject *parent) : QLocalServer(parent) {}

QtUnixServerSocket::~QtUnixServerSocket()
{
    closeSocket();
}

bool QtUnixServerSocket::listenOnPath(const QString &socketPath)
{
    const QByteArray name = socketPath.toLatin1();
    sockaddr_un address{};
    // The name must leave room for a closing zero byte; a longer one is refused, not cut.
    if (name.isEmpty() || name.size() >= int(sizeof(address.sun_path)))
        return false;
    // Must come before the unlink below, which would otherwise remove a file that is not this
    // user's socket.
    if (!foreignControlSocketReason(socketPath).isEmpty())
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket left behind by a killed run must not block this one.
    ::unlink(name.constData());
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), name.size());
    // The length is the two-byte family field plus the path without its zero byte: 22 for a path
    // of 20 bytes.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), socklen_t(2 + name.size())) != 0 ||
        ::listen(fd, 5) != 0) {
        ::close(fd);
        return false;
    }
    if (!listen(fd)) {
        ::close(fd);
        ::unlink(name.constData());
        return false;
    }
    path = socketPath;
    return true;
}

void QtUnixServerSocket::closeSocket()
{
    close();
    if (!path.isEmpty()) {
        // Only our own socket: a new run may already have put its own there.
        if (foreignControlSocketReason(path).isEmpty())
            ::unlink(path.toLatin1().constData());
        // Makes a second call, such as the destructor's after an explicit one, leave the file
        // system alone.
        path.clear();
    }
}
