#pragma once

// A client of the client link on a plain blocking socket, for a thread of its own: logs in,
// writes from the caller's buffer (so that many of them add nothing to the test's own memory)
// and reads, at a pace or not at all. Its receive window is small, so what it does not read
// stays with the server. Header-only, for tests and benchmarks alike.
//
//   RawClient c;
//   if (c.connectTo(port) && c.login("arm-1", AccessFixture::digest("one"))) ...

#include "server/requests/tcpframe.h"
#include "tests/support/testclient.h"

#include <QByteArray>
#include <QDataStream>
#include <QElapsedTimer>
#include <QtEndian>

#include <atomic>
#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class RawClient
{
public:
    RawClient() = default;
    ~RawClient() { close(); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connectTo(quint16 port, int receiveBuffer = 4096)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Many at once may wait for the listener's backlog: the system retries.
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        // Short waits, so that a stop asked meanwhile is seen.
        timeval wait{0, 100 * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        return true;
    }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // Writes all of it unless stopped first or the server closes; true when all is written.
    bool write(const char *data, qint64 size, const std::atomic<bool> *stop = nullptr)
    {
        qint64 done = 0;
        while (done < size) {
            if (stop && stop->load())
                return false;
            const ssize_t n = ::send(fd, data + done, size_t(size - done), MSG_NOSIGNAL);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (dropped())
                    return false;
                continue;
            }
            return false;
        }
        return true;
    }
    bool write(const QByteArray &bytes, const std::atomic<bool> *stop = nullptr)
    {
        return write(bytes.constData(), bytes.size(), stop);
    }
    bool send(const QByteArray &message) { return write(TcpFrame::encode(message, false)); }

    // The body of the next frame that is not a keep-alive, inflated; empty after the time or
    // once the server has closed. At most bytesPerSecond bytes a second are taken (0: any).
    QByteArray next(int timeoutMs, const std::atomic<bool> *stop = nullptr)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            QByteArray body;
            if (takeFrame(&body)) {
                if (!body.isEmpty())
                    return body;
                continue;
            }
            if (closed || t.elapsed() > timeoutMs || (stop && stop->load()))
                return {};
            receive();
        }
    }

    // Whether the server has closed the connection, read or not what it sent before.
    bool dropped()
    {
        if (closed)
            return true;
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            closed = true;
        return closed;
    }

    bool login(const QString &id, const QByteArray &digest, int timeoutMs = 30000)
    {
        if (!send(TestClient::message(1, id)))
            return false;
        const QByteArray challengeReply = next(timeoutMs);
        if (challengeReply.size() < 5 || quint8(challengeReply.at(0)) != 2)
            return false;
        const quint32 challenge = qFromBigEndian<quint32>(challengeReply.constData() + 1);
        if (!send(TestClient::message(3, TestClient::proof(challenge, digest))))
            return false;
        const QByteArray loginReply = next(timeoutMs);
        return !loginReply.isEmpty() && quint8(loginReply.at(0)) == 4;
    }

    int fd = -1;
    bool closed = false;
    qint64 bytesPerSecond = 0;
    qint64 consumed = 0; // bytes taken off the socket

private:
    // One read of what the pace allows, waiting at most the socket's short timeout.
    void receive()
    {
        qint64 allowed = 64 * 1024;
        if (bytesPerSecond > 0) {
            if (!paced.isValid())
                paced.start();
            allowed = qMin(allowed, bytesPerSecond * paced.elapsed() / 1000 - consumed);
            if (allowed <= 0) {
                ::usleep(5000);
                return;
            }
        }
        char buffer[64 * 1024];
        const ssize_t n = ::recv(fd, buffer, size_t(allowed), 0);
        if (n > 0) {
            pending.append(buffer, n);
            consumed += n;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closed = true;
        }
    }

    bool takeFrame(QByteArray *body)
    {
        if (pending.size() < TcpFrame::headerSize)
            return false;
        const quint32 length = qFromLittleEndian<quint32>(pending.constData() + 1);
        if (pending.size() < TcpFrame::headerSize + qint64(length))
            return false;
        const bool compressed = (quint8(pending.at(0)) & 1) != 0;
        const QByteArray raw = pending.mid(TcpFrame::headerSize, length);
        pending.remove(0, TcpFrame::headerSize + length);
        *body = compressed && length > 0 ? qUncompress(raw) : raw;
        return true;
    }

    QByteArray pending;
    QElapsedTimer paced;
};
