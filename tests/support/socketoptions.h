#pragma once

// The TCP_NODELAY option of this process's own connected TCP sockets, as the system has it,
// found by port: tests of programs whose socket classes keep their sockets to themselves.
// Plain system calls; header-only.

#include <QDir>
#include <QList>
#include <QtGlobal>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace socketoptions {

enum class Side { Local, Remote };

// Calls fn(descriptor) for every connected IPv4 or IPv6 TCP socket of this process whose
// local port (a server's accepted sockets) or remote port (a client's sockets) is `port`.
template <class Fn>
void forEachConnected(quint16 port, Side side, Fn fn)
{
    const QStringList fds =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &entry : fds) {
        bool ok = false;
        const int fd = entry.toInt(&ok);
        if (!ok)
            continue;
        int type = 0;
        socklen_t length = sizeof(type);
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
            continue;
        sockaddr_storage local{};
        sockaddr_storage remote{};
        socklen_t localLength = sizeof(local);
        socklen_t remoteLength = sizeof(remote);
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remoteLength) != 0)
            continue; // not connected: a listening socket
        const sockaddr_storage &named = side == Side::Local ? local : remote;
        quint16 found = 0;
        if (named.ss_family == AF_INET)
            found = ntohs(reinterpret_cast<const sockaddr_in &>(named).sin_port);
        else if (named.ss_family == AF_INET6)
            found = ntohs(reinterpret_cast<const sockaddr_in6 &>(named).sin6_port);
        if (found == port)
            fn(fd);
    }
}

// TCP_NODELAY (0 or 1) of each of those sockets.
inline QList<int> noDelayOf(quint16 port, Side side)
{
    QList<int> out;
    forEachConnected(port, side, [&out](int fd) {
        int value = -1;
        socklen_t length = sizeof(value);
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0)
            out.append(value != 0 ? 1 : 0);
    });
    return out;
}

// Sets TCP_NODELAY on each of those sockets (as a test's peer would from outside).
inline void setNoDelay(quint16 port, Side side, bool on)
{
    const int value = on ? 1 : 0;
    forEachConnected(port, side, [value](int fd) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
    });
}

} // namespace socketoptions
