/*
 * Moves bytes between an emulator site and one of several transports: a pseudo-terminal, a tty,
 * raw UDP, a TCP client or a TCP server. Incoming bytes go to the site's receive() together with a
 * callback that writes an answer back the way the bytes came. That callback may run later, so it
 * checks that its transport is still the same one before it writes. Each open function first calls
 * close(), so one transport is in use at a time. The work is driven by Qt notifiers, socket
 * signals and a reconnect timer, and needs a running event loop.
 */
#include "tests/support/emulator/emulatorlink.h"

#include "tests/support/emulator/emulatorsite.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Fills bytes 0 and 4 of the heads sent. On receipt byte 0 must equal it, while byte 4 needs only
// its low four bits clear.
constexpr quint8 headMarker = 0x10;

// A rate that is not listed falls back to 9600, which is itself served by the default branch.
speed_t speedOf(int baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B9600;
    }
}

bool makeRaw(int fd, int baud)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, so a missing carrier does not block or hang up the
    // port; CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speedOf(baud));
    cfsetospeed(&t, speedOf(baud));
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Writes all bytes to a non-blocking descriptor; a frame is small, so a short wait for room
// is enough. Gives up when the other side is gone.
void writeAll(int fd, const QByteArray &bytes)
{
    // write() may take part of the buffer; this offset makes the next round go on with the rest.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // Waits up to 100 ms for room each time, blocking the event loop meanwhile. If the
            // wait runs out or fails, the rest of the bytes is dropped.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0)
                return;
            continue;
        }
        return;
    }
}

} // namespace

// State of all transports side by side; the members of those not in use keep their idle values. A
// descriptor of -1 or a null client or server means not open, and localPort() and isConnected()
// tell the transport from that.
struct EmulatorLink::Private
{
    EmulatorLink *q = nullptr;
    EmulatorSite *site = nullptr;
    QString error;

    // pty or tty
    int fd = -1;
    // Held open for a pty; stays -1 for an existing device.
    int slaveFd = -1;
    QString slavePath;
    QSocketNotifier *notifier = nullptr;
    int openCount = 0; // answers delayed past a close must not reach a reused descriptor

    // UDP: a raw socket that takes the datagrams sent to udpAddress:udpPort and answers
    // from there; no UDP socket holds the port, so the program under test binds it alone.
    int rawFd = -1;
    QSocketNotifier *rawNotifier = nullptr;
    // Compared directly with the address in the IPv4 head, hence the byte order; udpPort is in
    // host order.
    quint32 udpAddress = 0; // network order
    quint16 udpPort = 0;
    bool withHead = false;
    // A null peer admits any sender; with a peer set, peerPort 0 admits any port of that host.
    QHostAddress peer;
    quint16 peerPort = 0;
    quint16 sendSequence = 0;
    // This list and badHeads are not reset by close() or openUdp(), so they add up over
    // reopenings, while sendSequence starts again at 0.
    QList<quint16> headSequences;
    int badHeads = 0;

    // TCP
    QTcpSocket *client = nullptr;
    QString host;
    quint16 port = 0;
    QHostAddress localAddress;
    QTimer reconnectTimer;
    QTcpServer *server = nullptr;
    // Guarded pointers turn null when a socket is destroyed elsewhere, so a stale entry can be
    // tested.
    QList<QPointer<QTcpSocket>> accepted;

    void readTty();
    void readUdp();
    void sendUdp(const QByteArray &payload, const QHostAddress &to, quint16 toPort);
    void closeUdp();
    void connectClient();
    void serveSocket(QTcpSocket *socket);
};

// Reads until the descriptor has no more. The chunks follow what read() returns and not frame
// borders, so one frame may reach the site in several pieces.
void EmulatorLink::Private::readTty()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // Remembered with the answer callback: after a close the kernel may give the same
            // descriptor number to another file, and the number alone would not show it.
            const int generation = openCount;
            site->receive(QByteArray(buffer, n), [this, generation](const QByteArray &answer) {
                if (generation == openCount && fd >= 0)
                    writeAll(fd, answer);
            });
            // The link may have been closed while the site handled the bytes.
            if (fd < 0)
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return; // EAGAIN, or EIO while no one holds the other end
    }
}

// Drains the raw socket one datagram at a time. The checks run from the outer head inwards, so no
// field is read before its bytes are known to have arrived. A datagram that fails a check is
// skipped and the loop goes on.
void EmulatorLink::Private::readUdp()
{
    char buffer[65536];
    for (;;) {
        if (rawFd < 0)
            return;
        const ssize_t n = ::recv(rawFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // The raw socket sees every UDP datagram of the host: keep those for our address
        // and port, with a whole IPv4 and UDP head.
        if (size_t(n) < sizeof(iphdr))
            continue;
        // Copied out because the char buffer gives no alignment for the struct.
        iphdr ip;
        std::memcpy(&ip, buffer, sizeof ip);
        // The head length is counted in 32-bit words: 5 means 20 bytes, and more when IP options
        // follow.
        const size_t ipLength = size_t(ip.ihl) * 4;
        if (ip.version != 4 || ip.protocol != IPPROTO_UDP || ipLength < sizeof(iphdr) ||
            size_t(n) < ipLength + sizeof(udphdr) || ip.daddr != udpAddress)
            continue;
        udphdr head;
        std::memcpy(&head, buffer + ipLength, sizeof head);
        // Covers the 8-byte UDP head and the payload; it must fit in what was received, since the
        // payload size is derived from it.
        const size_t udpLength = ntohs(head.len);
        if (ntohs(head.dest) != udpPort || udpLength < sizeof(udphdr) ||
            ipLength + udpLength > size_t(n))
            continue;
        const QHostAddress sender(quint32(ntohl(ip.saddr)));
        const quint16 senderPort = ntohs(head.source);
        if (!peer.isNull() && (!sender.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4) ||
                               (peerPort != 0 && senderPort != peerPort)))
            continue;
        // With a 20-byte IP head and a UDP length of 21, the payload starts at offset 28 and is 13
        // bytes long.
        QByteArray body(buffer + ipLength + sizeof(udphdr), qsizetype(udpLength - sizeof(udphdr)));
        const int generation = openCount;
        // Sent before the converter head is checked, so listeners also see datagrams that are then
        // dropped as damaged.
        emit q->datagramReceived(body, sender, senderPort);
        if (generation != openCount)
            return; // closed by a receiver of the signal
        if (withHead) {
            // Byte 1 holds the payload size without the 5 head bytes: a datagram of 13 bytes must
            // carry 8 there. A head with no payload after it counts as damaged.
            const bool sound = body.size() > 5 && quint8(body[0]) == headMarker &&
                               quint8(body[1]) + 5 == body.size() && (quint8(body[4]) & 0x0F) == 0;
            if (!sound) {
                ++badHeads;
                continue;
            }
            // High byte first: 01 02 gives 258.
            headSequences.append(quint16(quint8(body[2]) << 8 | quint8(body[3])));
            body.remove(0, 5);
        }
        // Sender and port are captured by value, so a late answer still goes to the one who asked,
        // even if others have sent datagrams since.
        site->receive(body, [this, generation, sender, senderPort](const QByteArray &answer) {
            if (generation != openCount || rawFd < 0)
                return;
            QByteArray datagram = answer;
            if (withHead) {
                QByteArray head(5, '\0');
                head[0] = char(headMarker);
                head[1] = char(answer.size() & 0xFF);
                head[2] = char(sendSequence >> 8);
                head[3] = char(sendSequence & 0xFF);
                head[4] = char(headMarker);
                // Sets the low four bits of byte 4, giving 1F hex, which the check in readUdp()
                // would reject. The damaged head still uses up a sequence number.
                if (site->takeHeadDamage())
                    head[4] = char(headMarker | 0x0F);
                // Counts answers, not requests, and wraps from 65535 to 0.
                ++sendSequence;
                datagram.prepend(head);
            }
            sendUdp(datagram, sender, senderPort);
        });
    }
}

// The kernel writes the IPv4 head (its source is the address the raw socket is bound to);
// the UDP head goes without a checksum, which IPv4 allows.
void EmulatorLink::Private::sendUdp(const QByteArray &payload, const QHostAddress &to,
                                    quint16 toPort)
{
    QByteArray packet(qsizetype(sizeof(udphdr)), '\0');
    udphdr head{};
    head.source = htons(udpPort);
    head.dest = htons(toPort);
    // The UDP length includes its own 8-byte head: a payload of 13 gives 21.
    head.len = htons(quint16(sizeof(udphdr) + size_t(payload.size())));
    head.check = 0;
    std::memcpy(packet.data(), &head, sizeof head);
    packet += payload;
    // The port is left out of this address: on a raw socket the destination port travels in the
    // UDP head built above.
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(to.toIPv4Address());
    ::sendto(rawFd, packet.constData(), size_t(packet.size()), 0,
             reinterpret_cast<const sockaddr *>(&target), sizeof target);
}

// The notifier goes before the descriptor, so that it does not watch a closed number. Harmless
// when nothing is open.
void EmulatorLink::Private::closeUdp()
{
    delete rawNotifier;
    rawNotifier = nullptr;
    if (rawFd >= 0)
        ::close(rawFd);
    rawFd = -1;
    udpAddress = 0;
    udpPort = 0;
}

// Shared by the client and the accepted sockets. The connection has the link as its receiver, so
// disconnecting a socket from the link also stops its reads. An answer that comes after the socket
// is gone or no longer connected is dropped.
void EmulatorLink::Private::serveSocket(QTcpSocket *socket)
{
    QPointer<QTcpSocket> guarded = socket;
    QObject::connect(socket, &QTcpSocket::readyRead, q, [this, guarded] {
        if (!guarded)
            return;
        site->receive(guarded->readAll(), [guarded](const QByteArray &answer) {
            if (guarded && guarded->state() == QAbstractSocket::ConnectedState)
                guarded->write(answer);
        });
    });
}

// Makes a fresh socket for each attempt; the timer calls this again after a loss or a failed
// attempt, using the stored host, port and local address.
void EmulatorLink::Private::connectClient()
{
    if (client) {
        // Cut off from the link first, so that abort() does not emit disconnected() or start the
        // timer for the old socket.
        client->disconnect(q);
        client->abort();
        client->deleteLater();
    }
    client = new QTcpSocket(q);
    // Keeps an application-wide proxy from redirecting the connection.
    client->setProxy(QNetworkProxy::NoProxy);
    if (!localAddress.isNull() && !client->bind(localAddress)) {
        error = client->errorString();
        reconnectTimer.start();
        return;
    }
    // The handlers compare this pointer with the current client, so a socket that has been
    // replaced cannot trigger a reconnect.
    QTcpSocket *socket = client;
    QObject::connect(socket, &QTcpSocket::connected, q, [this, socket] {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit q->connected();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, q, [this, socket] {
        if (socket == client) {
            emit q->disconnected();
            reconnectTimer.start();
        }
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, q, [this, socket] {
        error = socket->errorString();
        // A loss may raise both this signal and disconnected(). Starting the single-shot timer
        // twice just restarts it, so one attempt follows.
        if (socket == client && socket->state() != QAbstractSocket::ConnectedState)
            reconnectTimer.start();
    });
    serveSocket(socket);
    socket->connectToHost(host, port);
}

EmulatorLink::EmulatorLink(EmulatorSite *site, QObject *parent) : QObject(parent), d(new Private)
{
    d->q = this;
    d->site = site;
    d->reconnectTimer.setSingleShot(true);
    d->reconnectTimer.setInterval(1000);
    connect(&d->reconnectTimer, &QTimer::timeout, this, [this] { d->connectClient(); });
}

// close() runs while the private state still exists, because the sockets and notifiers it deletes
// have handlers that use it.
EmulatorLink::~EmulatorLink()
{
    close();
    delete d;
}

bool EmulatorLink::openPty()
{
    close();
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        d->error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Both ends raw: no echo of the server's bytes, no line editing. The slave stays open
    // here so that the master does not report a hang-up while the server reopens its port.
    makeRaw(slave, 9600);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Stored before the notifier is made, since readTty() works on this member and not on a
    // captured descriptor.
    d->fd = master;
    d->slaveFd = slave;
    d->slavePath = QString::fromLocal8Bit(name);
    d->notifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] { d->readTty(); });
    return true;
}

bool EmulatorLink::openDevice(const QString &path, int baud)
{
    close();
    // O_NOCTTY keeps the tty from becoming the controlling terminal of the process; O_NONBLOCK
    // lets readTty() read until nothing is left without hanging.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        d->error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    makeRaw(fd, baud);
    d->fd = fd;
    d->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] { d->readTty(); });
    return true;
}

// Needs the right to open raw sockets. The members are set after the socket is bound, so a failure
// leaves the link closed with the reason in errorString().
bool EmulatorLink::openUdp(const QHostAddress &address, quint16 port, bool withHead,
                           const QHostAddress &peer, quint16 peerPort)
{
    close();
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    if (!v4) {
        d->error = QStringLiteral("UDP: an IPv4 address is needed");
        return false;
    }
    if (port == 0) {
        // A port free right now on every address, so that the program can bind it.
        QUdpSocket probe;
        if (!probe.bind(QHostAddress::AnyIPv4, 0)) {
            d->error = probe.errorString();
            return false;
        }
        // The probe is destroyed at the end of this block, which frees the port again; localPort()
        // then tells the caller which one was picked.
        port = probe.localPort();
    }
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        d->error = QStringLiteral("UDP: a raw socket needs root (CAP_NET_RAW): %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Binding a raw socket fixes the address but not a port, so readUdp() filters the port itself.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(ip);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        d->error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    d->rawFd = fd;
    d->udpAddress = htonl(ip);
    d->udpPort = port;
    d->withHead = withHead;
    d->peer = peer;
    d->peerPort = peerPort;
    d->sendSequence = 0;
    d->rawNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(d->rawNotifier, &QSocketNotifier::activated, this, [this] { d->readUdp(); });
    return true;
}

// Returns true at once, before any connection exists. Success shows through connected(), and
// failures through errorString() while the attempts go on.
bool EmulatorLink::connectTcp(const QString &host, quint16 port, const QHostAddress &localAddress)
{
    close();
    d->host = host;
    d->port = port;
    d->localAddress = localAddress;
    d->connectClient();
    return true;
}

bool EmulatorLink::listenTcp(const QHostAddress &address, quint16 port)
{
    close();
    d->server = new QTcpServer(this);
    d->server->setProxy(QNetworkProxy::NoProxy);
    if (!d->server->listen(address, port)) {
        d->error = d->server->errorString();
        // A server that failed to listen is removed, so that isConnected() and localPort() do not
        // take it for an open transport.
        delete d->server;
        d->server = nullptr;
        return false;
    }
    connect(d->server, &QTcpServer::newConnection, this, [this] {
        // The server is tested in each round because a receiver of connected() may close the link,
        // which deletes it.
        while (d->server && d->server->hasPendingConnections()) {
            QTcpSocket *socket = d->server->nextPendingConnection();
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            d->accepted.append(socket);
            // Removes the entry and defers the deletion, since the socket is still in the middle
            // of emitting this signal.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                d->accepted.removeAll(socket);
                socket->deleteLater();
                emit disconnected();
            });
            d->serveSocket(socket);
            emit connected();
        }
    });
    return true;
}

// May be called at any time, also with nothing open. The last error text is kept, so a failed open
// can still be explained.
void EmulatorLink::close()
{
    d->reconnectTimer.stop();
    // Makes the callbacks handed out earlier for the tty and UDP stale, so an answer still pending
    // is discarded even if the link is opened again.
    ++d->openCount;
    delete d->notifier;
    d->notifier = nullptr;
    if (d->fd >= 0)
        ::close(d->fd);
    if (d->slaveFd >= 0)
        ::close(d->slaveFd);
    d->fd = d->slaveFd = -1;
    d->slavePath.clear();
    d->closeUdp();
    if (d->client) {
        d->client->disconnect(this);
        d->client->abort();
        delete d->client;
        d->client = nullptr;
    }
    for (const QPointer<QTcpSocket> &socket : std::as_const(d->accepted)) {
        if (socket) {
            // Without this, abort() would run the disconnected handler, which changes the accepted
            // list during this loop.
            socket->disconnect(this);
            socket->abort();
            delete socket.data();
        }
    }
    d->accepted.clear();
    // Comes after the accepted sockets because they are children of the server, and deleting it
    // first would destroy them while still connected to the link.
    delete d->server;
    d->server = nullptr;
}

QString EmulatorLink::slavePath() const
{
    return d->slavePath;
}

// After openUdp() or listenTcp() with port 0 this gives the port actually chosen. For a TCP client
// it is the local end of the connection, and for a tty 0.
quint16 EmulatorLink::localPort() const
{
    if (d->rawFd >= 0)
        return d->udpPort;
    if (d->server)
        return d->server->serverPort();
    if (d->client)
        return d->client->localPort();
    return 0;
}

// A listening server counts as connected once at least one accepted socket is. A pty counts as
// soon as it is open, whether or not a program has opened the other end.
bool EmulatorLink::isConnected() const
{
    if (d->client)
        return d->client->state() == QAbstractSocket::ConnectedState;
    if (d->server) {
        for (const QPointer<QTcpSocket> &socket : std::as_const(d->accepted)) {
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                return true;
        }
        return false;
    }
    return d->fd >= 0 || d->rawFd >= 0;
}

QString EmulatorLink::errorString() const
{
    return d->error;
}

QList<quint16> EmulatorLink::headSequences() const
{
    return d->headSequences;
}

int EmulatorLink::badHeads() const
{
    return d->badHeads;
}
