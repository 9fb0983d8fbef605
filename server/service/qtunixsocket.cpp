/*
 * Connects with the system call itself and then gives the descriptor to QLocalSocket, so callers
 * go on with its usual reads and writes. The result is known on return, without an event loop.
 */
#include "server/service/qtunixsocket.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

QtUnixSocket::QtUnixSocket(QObject *parent) : QLocalSocket(parent) {}

bool QtUnixSocket::connectTo(const QString &path)
{
    const QByteArray name = path.toLatin1();
    sockaddr_un address{};
    // A cut name could point to another socket, so one that does not fit is refused.
    if (name.isEmpty() || name.size() >= int(sizeof(address.sun_path)))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), name.size());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), socklen_t(2 + name.size())) != 0) {
        ::close(fd);
        return false;
    }
    // Until this succeeds, the descriptor is still this function's to close.
    if (!setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(fd);
        return false;
    }
    return true;
}
