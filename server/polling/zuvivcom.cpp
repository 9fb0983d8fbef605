/*
 * Runs a polling thread that exchanges requests and answers with groups of consoles over a serial
 * port, UDP, an outgoing TCP connection or accepted TCP connections. The consoles are attached
 * first, which also fixes the transport; the thread then opens the link, polls until a stop or a
 * link failure, closes everything and tries again after a delay. A group gets its next request
 * only when its current console has answered or timed out, and received bytes go back to the group
 * for parsing. Error paths set a shared failure flag that ends the poll loop and leads to the
 * reopening.
 */
#include "server/polling/zuvivcom.h"

#include "server/model/zuvivpku.h"
#include "server/polling/ethernethead.h"
#include "server/polling/zuvivskd.h"
#include "server/service/clientlog.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <limits>

namespace {

// A stored "last error" that no real error code equals: a socket's first error, whatever its
// code (connection refused is 0), is then logged.
constexpr qint32 noErrorLogged = std::numeric_limits<qint32>::min();

QHostAddress asIPv4(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

} // namespace

ZuvivCOM::ZuvivCOM() : QThread(nullptr)
{
    lastSocketError = noErrorLogged;
}

ZuvivCOM::~ZuvivCOM()
{
    // Clears running without setting stopRequested, so unless Stop() came first, a poll loop that
    // leaves now skips endCycleOf(). The groups are deleted below only after the waits, because
    // the thread works on them.
    running = false;
    if (!wait(500)) {
        terminate();
        wait(500);
    }
    qDeleteAll(peerGroups);
    peerGroups.clear();
}

quint16 ZuvivCOM::pauseMicroseconds(qint32 baud)
{
    if (baud < minimumBaudRate)
        return 0;
    // The pause is the time of 19.2 bits in microseconds: 9600 baud gives 2000, 115200 gives 166.
    // The quotient fits into 16 bits from 293 baud upwards.
    return quint16(19200000 / baud);
}

void ZuvivCOM::attachConsoles(GroupPKU *target, const QList<ZuvivPKU *> &list)
{
    target->setConsoles(list);
    // The group and its consoles are used from run(), so they are moved to this thread. Qt lets an
    // object be moved away only by the thread it currently lives in, so call this from there.
    target->moveToThread(this);
    for (ZuvivPKU *pku : list) {
        pku->moveToThread(this);
        // keyService must be set before the consoles are attached, or the group is left without
        // it. With several flagged consoles in one list, the unique connection still delivers each
        // result once.
        if (pku->keyFlag && keyService) {
            target->setKeyService(keyService);
            connect(target, &GroupPKU::result, keyService, &ZuvivSKD::result, Qt::UniqueConnection);
        }
    }
}

void ZuvivCOM::setPKU(const QList<ZuvivPKU *> &list, quint16 portNumber)
{
    port = portNumber;
    attachConsoles(&group, list);
    // An empty list falls back to the serial link, as there is no console to take the type from.
    linkType = list.isEmpty() ? quint8(LinkSerial) : list.first()->config.portType;
}

void ZuvivCOM::addPKU(const QHash<QHostAddress, QList<ZuvivPKU *>> &hash, quint16 portNumber)
{
    port = portNumber;
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
        if (it.value().isEmpty())
            continue;
        const QHostAddress address = asIPv4(it.key());
        GroupPKU *target = peerGroups.value(address);
        if (!target) {
            target = new GroupPKU();
            peerGroups.insert(address, target);
        }
        attachConsoles(target, it.value());
        // The last non-empty list visited decides, and QHash has no defined order, so the lists
        // must agree on the transport. The two UDP types may be mixed: pollUdp() opens the same
        // socket for both and chooses the framing per group.
        linkType = it.value().first()->config.portType;
    }
}

void ZuvivCOM::Stop()
{
    // Returns without waiting for the thread. stopRequested lets the poll loops end the cycles of
    // their groups on the way out, which clearing running alone does not.
    running = false;
    stopRequested = true;
}

bool ZuvivCOM::sleepWhileRunning(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (running && timer.elapsed() < ms)
        QThread::msleep(quint32(qMin<qint64>(100, ms - timer.elapsed())));
    return running;
}

void ZuvivCOM::run()
{
    while (running) {
        if (openTransport()) {
            linkFailed = false;
            pollLoop();
        }
        // Needed after a failed opening too: openTransport() leaves the objects it had created in
        // the members, and the next attempt would overwrite those pointers.
        closeTransport();
        if (running)
            sleepWhileRunning(reopenDelayMs);
    }
}

bool ZuvivCOM::openTransport()
{
    switch (linkType) {
    case LinkSerial: {
        if (baudRate < minimumBaudRate) {
            // The pause after each chunk is derived from the rate; 0 would divide by zero.
            if (!baudRefusedLogged) {
                // run() retries the opening again and again; the flag keeps this to one message.
                baudRefusedLogged = true;
                qCritical("[ZuvivCOM] Недопустимая скорость COM порта %s: %d.",
                          qUtf8Printable(portName), int(baudRate));
            }
            return false;
        }
        serialPort = new QSerialPort(portName);
        serialPort->setBaudRate(baudRate, QSerialPort::AllDirections);
        serialPort->setDataBits(QSerialPort::Data8);
        serialPort->setParity(QSerialPort::NoParity);
        serialPort->setStopBits(QSerialPort::OneStop);
        serialPort->setFlowControl(QSerialPort::NoFlowControl);
        if (!serialPort->open(QIODevice::ReadWrite)) {
            checkSerialError(6);
            return false;
        }
        return true;
    }
    case LinkUdpConverter:
    case LinkUdpBare:
        udpSocket = new QUdpSocket();
        udpSocket->setProxy(QNetworkProxy::NoProxy);
        udpSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Default mode, no address reuse: another program on this port (the key tool's job)
        // is refused rather than taking the consoles' answers.
        if (!udpSocket->bind(QHostAddress::Any, port)) {
            logUdpError();
            return false;
        }
        return true;
    case LinkTcpClient: {
        ZuvivPKU *current = group.currentConsole();
        const QString host = current ? current->config.ipAddress : QString();
        tcpSocket = new QTcpSocket();
        tcpSocket->setProxy(QNetworkProxy::NoProxy);
        tcpSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        tcpSocket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        // Wait for the connection in short steps so that a stop is seen within 100 ms.
        QElapsedTimer timer;
        timer.start();
        while (running && timer.elapsed() < 1000 &&
               tcpSocket->state() != QAbstractSocket::ConnectedState &&
               tcpSocket->state() != QAbstractSocket::UnconnectedState) {
            QEventLoop loop;
            QTimer::singleShot(int(qMin<qint64>(100, 1000 - timer.elapsed())), &loop,
                               &QEventLoop::quit);
            // The inner loop wakes on a connection, an error or the end of the time slice,
            // whichever comes first; the while condition then looks at the state and the stop flag
            // again.
            connect(tcpSocket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
            connect(tcpSocket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (tcpSocket->state() == QAbstractSocket::ConnectedState)
            return true;
        if (tcpSocket->state() != QAbstractSocket::UnconnectedState)
            tcpSocket->waitForConnected(0); // ends the attempt with a time-out error
        // An attempt cut short by a stop is not reported as a connection error.
        if (running)
            logTcpError();
        return false;
    }
    case LinkTcpServerPerPeer:
    case LinkTcpServerAnyPeer:
        tcpServer = new QTcpServer();
        tcpServer->setProxy(QNetworkProxy::NoProxy);
        tcpServer->setMaxPendingConnections(16);
        if (!tcpServer->listen(QHostAddress::AnyIPv4, port)) {
            logServerError();
            return false;
        }
        // The success message appears only after an earlier failure to listen, so an ordinary
        // start stays quiet.
        if (!lastServerError.isEmpty()) {
            lastServerError.clear();
            qInfo("[ZuvivCOM] Сервер сетевых подключений создан на порту %u", unsigned(port));
        }
        return true;
    default:
        return false;
    }
}

void ZuvivCOM::closeTransport()
{
    // Works for whichever transport was opened, even partly, since deleting a null pointer does
    // nothing. The pointers are reset because pollOneGroup() takes a null tcpSocket to mean that
    // no client is connected.
    delete serialPort;
    serialPort = nullptr;
    delete udpSocket;
    udpSocket = nullptr;
    if (tcpServer) {
        tcpServer->close();
        delete tcpServer;
        tcpServer = nullptr;
    }
    qDeleteAll(peerSockets);
    peerSockets.clear();
    delete tcpSocket;
    tcpSocket = nullptr;
}

bool ZuvivCOM::isDue(GroupPKU *target)
{
    ZuvivPKU *current = target->currentConsole();
    if (!current)
        return false;
    // Keeps at most one request open per group: the next is due after an answer, before the first
    // request, or once more than answerTimeoutMs has passed. A group without a current console is
    // never due.
    return current->answered || !current->requestTimer.isValid() ||
           current->requestTimer.elapsed() > answerTimeoutMs;
}

void ZuvivCOM::beginCycleOf(GroupPKU *target)
{
    target->beginCycle();
}

void ZuvivCOM::endCycleOf(GroupPKU *target)
{
    target->endCycle();
}

void ZuvivCOM::pollLoop()
{
    switch (linkType) {
    case LinkSerial:
    case LinkTcpClient:
    // A server open to any peer keeps a single connection in tcpSocket, so it is polled just like
    // an outgoing one.
    case LinkTcpServerAnyPeer:
        pollOneGroup();
        break;
    case LinkTcpServerPerPeer:
        pollPeers();
        break;
    case LinkUdpConverter:
    case LinkUdpBare:
        pollUdp();
        break;
    default:
        break;
    }
}

void ZuvivCOM::pollOneGroup()
{
    beginCycleOf(&group);
    const bool serial = linkType == LinkSerial;
    const quint16 pause = serial ? pauseMicroseconds(baudRate) : 0;

    while (running && !linkFailed) {
        // No request is made until a client has connected. The 100 ms wait keeps this from
        // spinning and still lets a stop be noticed.
        if (linkType == LinkTcpServerAnyPeer && !tcpSocket) {
            acceptPending(100);
            continue;
        }
        // Fetched anew on each pass, because acceptPending() at the end of the previous one may
        // have deleted the socket and put another in its place.
        QIODevice *device = serial ? static_cast<QIODevice *>(serialPort) : tcpSocket;

        if (isDue(&group)) {
            const QByteArray frame = group.makeRequest();
            if (serial) {
                if (serialPort->write(frame) == -1) {
                    if (checkSerialError(7))
                        break;
                } else if (!serialPort->waitForBytesWritten(100)) {
                    // A write that merely timed out does not end the loop: checkSerialError()
                    // returns false for it and reading goes on.
                    if (checkSerialError(8))
                        break;
                }
            } else if (tcpSocket->write(frame) == -1 || !tcpSocket->waitForBytesWritten(100)) {
                logTcpError();
                break;
            }
        }

        if (!serial && tcpSocket->state() != QAbstractSocket::ConnectedState) {
            // The peer has gone; waiting for bytes would return at once and spin until the
            // next write shows the loss.
            logTcpError();
            break;
        }
        if (device->bytesAvailable() > 0 || device->waitForReadyRead(10)) {
            if (serial && checkSerialError(9))
                break;
            const QByteArray chunk = device->readAll();
            if (serial && checkSerialError(10))
                break;
            group.readAnswer(chunk);
            if (serial)
                QThread::usleep(pause);
        } else if (serial && checkSerialError(9)) {
            break; // a hang-up shows while waiting, not only at the next write
        }

        if (linkType == LinkTcpServerAnyPeer)
            acceptPending(1);
    }

    // Reached after a link failure, with running still true, or after Stop(). In both cases the
    // cycle begun above is ended; the next pollLoop() begins a new one.
    if (running || stopRequested)
        endCycleOf(&group);
}

void ZuvivCOM::pollPeers()
{
    for (GroupPKU *g : std::as_const(peerGroups))
        beginCycleOf(g);

    while (running && !linkFailed) {
        if (peerSockets.isEmpty()) {
            acceptPending(100);
            continue;
        }
        // Walks the groups, not the sockets, so a failed socket can be removed from peerSockets
        // inside the loop without disturbing the iterator. Groups whose console has not connected
        // are passed over.
        for (auto it = peerGroups.cbegin(); it != peerGroups.cend(); ++it) {
            QTcpSocket *socket = peerSockets.value(it.key());
            if (!socket)
                continue;
            GroupPKU *g = it.value();
            // Without an event loop a socket's buffer fills only while it is waited on; a
            // zero wait moves what the system holds into it without blocking.
            if (socket->bytesAvailable() > 0 || socket->waitForReadyRead(0))
                g->readAnswer(socket->readAll());
            if (!isDue(g))
                continue;
            if (socket->write(g->makeRequest()) == -1 || !socket->waitForBytesWritten(100)) {
                // Losing one peer does not set linkFailed, so the server and the other connections
                // carry on. The group's cycle is ended and begun again, ready for when the peer
                // reconnects.
                peerSockets.remove(it.key());
                delete socket;
                endCycleOf(g);
                beginCycleOf(g);
            }
        }
        acceptPending(1);
    }

    if (running || stopRequested) {
        for (GroupPKU *g : std::as_const(peerGroups))
            endCycleOf(g);
    }
}

void ZuvivCOM::pollUdp()
{
    for (GroupPKU *g : std::as_const(peerGroups))
        beginCycleOf(g);
    // Numbering restarts at 0 for every address each time the link is opened.
    headSequences.clear();

    // The first console of a group decides for the whole group whether its datagrams carry the
    // extra head.
    const auto headed = [](GroupPKU *g) {
        return !g->consoles().isEmpty() &&
               g->consoles().first()->config.portType == LinkUdpConverter;
    };

    while (running && !linkFailed) {
        for (auto it = peerGroups.cbegin(); it != peerGroups.cend(); ++it) {
            GroupPKU *g = it.value();
            if (!isDue(g))
                continue;
            QByteArray datagram = g->makeRequest();
            if (headed(g)) {
                // A new address starts at 0, and after 65535 the 16-bit counter wraps to 0. It
                // advances for each wrapped request, including a repeat after a time-out.
                quint16 &sequence = headSequences[it.key()];
                datagram = EthernetHead::wrap(sequence, datagram);
                ++sequence;
            }
            if (udpSocket->writeDatagram(datagram, it.key(), port) == -1) {
                logUdpError();
                // Leaves only the loop over the groups; logUdpError() has set linkFailed, which
                // ends the outer loop just below.
                break;
            }
            udpSocket->waitForBytesWritten(100);
        }
        if (linkFailed)
            break;

        if (udpSocket->hasPendingDatagrams() || udpSocket->waitForReadyRead(10)) {
            const qint64 size = udpSocket->pendingDatagramSize();
            // pendingDatagramSize() returns -1 when nothing is waiting, which must not become the
            // size of the array.
            QByteArray datagram(qMax<qint64>(size, 0), '\0');
            QHostAddress sender;
            const qint64 read = udpSocket->readDatagram(datagram.data(), datagram.size(), &sender);
            if (read < 0)
                continue;
            datagram.truncate(read);
            GroupPKU *g = peerGroups.value(asIPv4(sender));
            if (!g)
                continue;
            g->readAnswer(headed(g) ? EthernetHead::unwrap(datagram) : datagram);
        }
    }

    if (running || stopRequested) {
        for (GroupPKU *g : std::as_const(peerGroups))
            endCycleOf(g);
    }
}

void ZuvivCOM::acceptPending(int waitMs)
{
    if (!tcpServer->hasPendingConnections())
        tcpServer->waitForNewConnection(waitMs);
    // Takes the whole queue. With a server open to any peer each accepted client replaces the one
    // before, so of two waiting connections the later one stays.
    while (tcpServer->hasPendingConnections())
        acceptPKU();
}

void ZuvivCOM::acceptPKU()
{
    QTcpSocket *socket = tcpServer->nextPendingConnection();
    if (!socket)
        return;
    // The poller owns accepted connections itself, so that closing the server never deletes
    // a socket still held in tcpSocket or peerSockets.
    socket->setParent(nullptr);
    socket->setProxy(QNetworkProxy::NoProxy);
    const bool connected =
        socket->state() == QAbstractSocket::ConnectedState || socket->waitForConnected(2000);

    if (linkType == LinkTcpServerAnyPeer) {
        delete tcpSocket;
        tcpSocket = nullptr;
        if (!connected) {
            delete socket;
            return;
        }
        // Any address may take the line over; note who did.
        const QHostAddress peer = asIPv4(socket->peerAddress());
        clientlog::info(peer, QStringLiteral("[ZuvivCOM] Новое подключение к TCP порту %1: %2.")
                                  .arg(port)
                                  .arg(peer.toString()));
        tcpSocket = socket;
        return;
    }

    const QHostAddress peer = asIPv4(socket->peerAddress());
    // In per-peer mode only addresses given to addPKU() may connect; others are closed here.
    if (!connected || !peerGroups.contains(peer)) {
        delete socket;
        return;
    }
    // A console that reconnects replaces its old socket. The old one must be deleted first, as
    // insert() would overwrite the only pointer to it; for a new peer take() returns null.
    delete peerSockets.take(peer);
    peerSockets.insert(peer, socket);
}

bool ZuvivCOM::checkSerialError(int step)
{
    const QSerialPort::SerialPortError error = serialPort->error();
    // A time-out is normal while waiting for a silent console and does not count as a failure. The
    // step number serves only the log: 6 is opening, 7 writing, 8 waiting for the write, 9 waiting
    // for input, 10 reading.
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return false;
    linkFailed = true;
    if (qint32(error) != lastSerialError) {
        lastSerialError = qint32(error);
        qCritical("[ZuvivCOM] Ошибка при работе с COM портом %s: %s (%d)", qUtf8Printable(portName),
                  qUtf8Printable(serialPort->errorString()), step);
    }
    return true;
}

void ZuvivCOM::logUdpError()
{
    // Set before the check for a repeated error, so that the poll loop ends even when the message
    // is held back.
    linkFailed = true;
    const qint32 error = qint32(udpSocket->error());
    if (error == lastSocketError)
        return;
    lastSocketError = error;
    qCritical("[ZuvivCOM] Ошибка при работе с UDP портом %d: %s.", int(port),
              qUtf8Printable(udpSocket->errorString()));
}

void ZuvivCOM::logTcpError()
{
    linkFailed = true;
    const qint32 error = qint32(tcpSocket->error());
    if (error == lastSocketError)
        return;
    lastSocketError = error;
    qCritical("[ZuvivCOM] Ошибка при установлении TCP подключения к %s:%u: %s.",
              qUtf8Printable(tcpSocket->peerName()), unsigned(port),
              qUtf8Printable(tcpSocket->errorString()));
}

void ZuvivCOM::logServerError()
{
    linkFailed = true;
    const QString text = tcpServer->errorString();
    // Compares the text, not a code. openTransport() clears it once listening succeeds, so the
    // same failure is logged again if it returns later.
    if (text == lastServerError)
        return;
    lastServerError = text;
    qCritical("[ZuvivCOM] Не удается создать сервер сетевых подключений на порту %u: %s.",
              unsigned(port), qUtf8Printable(text));
}
