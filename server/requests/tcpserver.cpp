/*
 * Gives each accepted socket a number, cuts its input into message bodies and writes replies back
 * as frames, counting the bytes held in both directions. Input runs from socketReadyRead through
 * readFrames to the readyRead signal and is credited back by frameTaken; output runs from
 * queueSendData through a queued call to sendData. Both paths change the counts under the mutex,
 * collect the connections to drop in a local list and act on it after unlocking. deleteSocket
 * takes a connection out of the table, and drops decided by byte counts reach it through a queued
 * call. Timers beside this send keep-alives, drop silent or non-reading clients, watch for
 * descriptor shortage and repeat a failed listen.
 */
#include "server/requests/tcpserver.h"
#include "server/service/clientlog.h"

#include <QMutexLocker>
#include <QNetworkProxy>
#include <QTimer>
#include <QTimerEvent>

#include <cerrno>
#include <limits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A socket buffers this much of its client's input, or the body of the frame it reads when
// that is larger: the body is taken whole. The system holds the rest.
constexpr qint64 readBufferSize = 65536;
// What a frame waiting for the receiver costs beside its bytes (the queued call, the array).
constexpr qint64 frameOverhead = 128;

// A socket whose bounded buffer once filled stops reading the system's until a read asks for
// more than it holds, which the frame reader never does: setting the bound again lets it read
// as soon as there is room.
void rearm(QTcpSocket *socket)
{
    const qint64 size = socket->readBufferSize();
    // Qt ignores a call that sets the size already in force, so the bound moves by one byte and
    // back: 65536 becomes 65537 and ends at 65536 again.
    socket->setReadBufferSize(size + 1);
    socket->setReadBufferSize(size);
}

} // namespace

TcpServer::TcpServer(QObject *parent) : QObject(parent)
{
    // Lets the error value travel through a queued connection as well as a direct one.
    qRegisterMetaType<QAbstractSocket::SocketError>();
    // Keeps an application-wide proxy from being applied to the listen socket.
    server.setProxy(QNetworkProxy::NoProxy);
    connect(&server, &QTcpServer::newConnection, this, &TcpServer::slotNewConnection);
    connect(&server, &QTcpServer::acceptError, this, &TcpServer::acceptFailed);
    retryTimer.setSingleShot(true);
    // The retry is a complete startServer, which arms this single-shot timer again if the listen
    // fails once more.
    connect(&retryTimer, &QTimer::timeout, this, &TcpServer::startServer);
    // The listen socket keeps the first error it ever had: once a round of accepts has ended
    // normally, running out of descriptors no longer reaches acceptFailed and the socket layer
    // retries the accept at once for as long as it lasts. A look at the descriptors now and
    // then pauses accepting instead.
    connect(&descriptorWatch, &QTimer::timeout, this, &TcpServer::watchDescriptors);
    // Which clients take their output is looked at often, so that a budget passed at any
    // moment knows who reads.
    connect(&progressWatch, &QTimer::timeout, this, [this] {
        QMutexLocker lock(&mutex);
        unsentoutput::sampleAll(connections);
    });
}

TcpServer::~TcpServer()
{
    // Goes through deleteSocket for each connection left, so delConnection is still emitted for
    // them while the members exist.
    stopServer();
}

qintptr TcpServer::idOf(QObject *socket)
{
    QMutexLocker lock(&mutex);
    // 0 can stand for "no connection" because slotNewConnection raises lastId before using it, so
    // numbers start at 1.
    return ids.value(socket, 0);
}

QHostAddress TcpServer::peerAddress(qintptr socketDescriptor)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(socketDescriptor);
    if (it == connections.cend() || !it->socket)
        return QHostAddress();
    return it->peer;
}

bool TcpServer::isValidSocket(qintptr socketDescriptor)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(socketDescriptor);
    // A connection marked for dropping stays in the table until its queued deletion runs, but
    // already counts as invalid here.
    return it != connections.cend() && it->socket && !it->overflow;
}

quint16 TcpServer::serverPort()
{
    QMutexLocker lock(&mutex);
    // Answers from a copy kept under the mutex, since the listen socket itself belongs to the
    // listener's thread.
    return boundPort;
}

void TcpServer::slotNewConnection()
{
    QList<qintptr> accepted;
    {
        QMutexLocker lock(&mutex);
        // One signal can stand for several waiting clients, so the queue is emptied each time.
        while (server.hasPendingConnections()) {
            QTcpSocket *socket = server.nextPendingConnection();
            if (!socket)
                break;
            const qintptr id = ++lastId;
            Connection connection;
            connection.socket = socket;
            connection.peer = socket->peerAddress();
            // A reply written behind a push would otherwise wait for the client's delayed
            // acknowledgement of the push.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // Kept for the watchdog, which asks the system how much output the client has not
            // acknowledged.
            connection.fd = int(socket->socketDescriptor());
            // Starts at the present moment; a 0 would make a new client look as if it had made no
            // progress for as long as the clock has run.
            connection.progressAt = unsentoutput::steadyMs();
            // Before login a frame is small.
            if (guestMaxBody > 0)
                connection.reader.limit = guestMaxBody;
            socket->setReadBufferSize(readBufferSize);
            // Both tables are filled before the signals are connected, so the first slot to run
            // finds the socket's number.
            connections.insert(id, connection);
            ids.insert(socket, id);
            connect(socket, &QTcpSocket::disconnected, this, &TcpServer::socketDisconnected);
            connect(socket, &QTcpSocket::readyRead, this, &TcpServer::socketReadyRead);
            connect(socket, &QTcpSocket::errorOccurred, this, &TcpServer::socketError);
            connect(socket, &QTcpSocket::bytesWritten, this, [this, id, socket](qint64 bytes) {
                {
                    QMutexLocker lock(&mutex);
                    const auto it = connections.find(id);
                    if (it == connections.end() || it->overflow)
                        return;
                    // A running sum of what left the socket's buffer; the watchdog subtracts the
                    // unacknowledged part from it.
                    it->written += bytes;
                    account(*it, it->queued, socket->bytesToWrite());
                }
                // Called after the lock is released, because it takes the mutex itself and may
                // emit drained.
                checkDrained(id);
            });
            accepted.append(id);
        }
    }
    // Emitted once the mutex is free: it is not recursive, so a directly connected receiver
    // calling peerAddress or admit would otherwise deadlock.
    for (qintptr id : accepted)
        emit newConnection(id);
}

namespace {

// Whether the process has no descriptor left: asked of the system.
bool descriptorsExhausted()
{
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // EMFILE is the process's own limit and ENFILE the system's; another failure to open the
    // device does not count as a shortage.
    const bool exhausted = probe < 0 && (errno == EMFILE || errno == ENFILE);
    if (probe >= 0)
        ::close(probe);
    return exhausted;
}

} // namespace

void TcpServer::acceptFailed(QAbstractSocket::SocketError)
{
    // The socket layer has paused accepting. Its listen socket keeps the first hard error for
    // good, so later rounds that merely ran out of pending connections end in the same error:
    // whether descriptors are really short is asked of the system.
    const bool exhausted = descriptorsExhausted();
    // The flag is shared with watchDescriptors, so a shortage noticed by both is logged once.
    if (exhausted && !acceptErrorReported) {
        acceptErrorReported = true;
        qCritical("[TcpServer] Не удается принять подключение: %s.",
                  qUtf8Printable(server.errorString()));
    } else if (!exhausted && !pausedForDescriptors) {
        acceptErrorReported = false;
    }
    // Out of descriptors: try again a little later instead of spinning on a listen socket that
    // stays readable.
    QTimer::singleShot(exhausted ? acceptPauseMs : 0, this, [this] {
        // Looked at when the timer fires, not when it is set: the listener may have stopped
        // meanwhile, or the watch may have taken over the pause, in which case the watch resumes
        // accepting.
        if (server.isListening() && !pausedForDescriptors)
            server.resumeAccepting();
    });
}

void TcpServer::watchDescriptors()
{
    if (!server.isListening())
        return;
    const bool exhausted = descriptorsExhausted();
    // Acts on changes alone: the first look that finds a shortage pauses, the first that finds it
    // over resumes, and looks in between do nothing.
    if (exhausted && !pausedForDescriptors) {
        pausedForDescriptors = true;
        server.pauseAccepting();
        if (!acceptErrorReported) {
            acceptErrorReported = true;
            // No accept has failed at this point, so the text comes from the error code and not
            // from the listen socket.
            qCritical("[TcpServer] Не удается принять подключение: %s.",
                      qUtf8Printable(QString::fromLocal8Bit(std::strerror(EMFILE))));
        }
    } else if (!exhausted && pausedForDescriptors) {
        pausedForDescriptors = false;
        acceptErrorReported = false;
        server.resumeAccepting();
    }
}

void TcpServer::socketReadyRead()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    if (const qintptr id = idOf(socket))
        readFrames(id);
}

// Takes one frame per turn and releases the mutex before handing it on. The connection is looked
// up afresh each turn, since a receiver of readyRead, or another thread, may have changed or
// removed it in between.
void TcpServer::readFrames(qintptr id)
{
    for (;;) {
        QByteArray body;
        TcpFrameReader::Result result;
        QHostAddress peer;
        unsentoutput::Drops drop;
        {
            QMutexLocker lock(&mutex);
            const auto it = connections.find(id);
            if (it == connections.end() || !it->socket || it->overflow)
                return; // dropped meanwhile
            QTcpSocket *socket = it->socket;
            // Brings the input count in line with what the socket still holds and then tests the
            // caps. It needs the mutex, and what it puts in drop must be passed to dropAll after
            // unlocking.
            const auto settle = [&] {
                it->buffered = socket->bytesAvailable();
                updateInput(*it);
                checkCaps(id, &drop);
            };
            if (socket->bytesAvailable() <= 0) {
                settle();
                lock.unlock();
                dropAll(drop);
                rearm(socket);
                return;
            }
            // The rest stays in the socket (its buffer is bounded, then the system's) until
            // the hub has caught up with this connection.
            if (frameWindow > 0 &&
                (it->inFlight >= frameWindow || it->inFlightBytes >= windowOf(*it))) {
                // Tells frameTaken that reading has to be restarted. The socket is not rearmed
                // here, so input backs up towards the client.
                it->paused = true;
                it->pausedInPeriod = true;
                settle();
                lock.unlock();
                dropAll(drop);
                return;
            }
            result = it->reader.read(socket, &body);
            if (result == TcpFrameReader::Result::Incomplete) {
                // A body larger than the buffer is let in whole; the buffer shrinks again
                // once it is read.
                const qint64 wanted = qMax(readBufferSize, qint64(it->reader.pendingLength));
                if (socket->readBufferSize() != wanted)
                    socket->setReadBufferSize(wanted);
                settle();
                lock.unlock();
                dropAll(drop);
                rearm(socket);
                return;
            }
            if (result == TcpFrameReader::Result::Frame) {
                // Keep-alives set this too, which is how an idle client satisfies the watchdog.
                it->received = true;
                if (socket->readBufferSize() != readBufferSize)
                    socket->setReadBufferSize(readBufferSize);
                // A keep-alive is not handed on, so no frameTaken would ever come back for it;
                // counting it would fill the window for good.
                const bool counted = !body.isEmpty() && frameWindow > 0;
                if (counted) {
                    ++it->inFlight;
                    it->inFlightBytes += body.size();
                    // frameTaken does not say which frame was handled, so sizes are credited back
                    // in the order they were appended.
                    it->inFlightSizes.append(body.size());
                }
                settle();
                // Dropped for it: the frame goes nowhere, and is not counted as gone to the
                // receiver.
                if (it->overflow && counted) {
                    // Undoes the three steps above exactly; removeLast is right because the mutex
                    // has been held since the append.
                    --it->inFlight;
                    it->inFlightBytes -= body.size();
                    it->inFlightSizes.removeLast();
                    updateInput(*it);
                }
            }
            peer = it->peer;
        }
        bool gone = false;
        // A budget may pick some other connection to drop; reading stops here only if this one is
        // on the list.
        for (const unsentoutput::Drop &d : std::as_const(drop))
            gone = gone || d.id == id;
        dropAll(drop);
        if (gone)
            return;
        switch (result) {
        case TcpFrameReader::Result::Frame:
            if (!body.isEmpty())
                emit readyRead(id, body);
            // Goes to the next turn of the outer loop, while the break of the error cases leads to
            // deleteSocket below.
            continue;
        case TcpFrameReader::Result::BadMarker:
            clientlog::critical(
                peer, QStringLiteral("[TcpServer] Bad magic bytes, IP: %1").arg(peer.toString()));
            break;
        case TcpFrameReader::Result::BadData:
            clientlog::critical(
                peer, QStringLiteral("[TcpServer] Bad data, IP: %1").arg(peer.toString()));
            break;
        case TcpFrameReader::Result::TooLarge:
            clientlog::critical(
                peer, QStringLiteral("[TcpServer] Frame too large, IP: %1").arg(peer.toString()));
            break;
        case TcpFrameReader::Result::Incomplete:
            return;
        }
        // After a bad frame there is no known position at which the next one starts, so the
        // connection is closed instead of skipping ahead.
        deleteSocket(id);
        return;
    }
}

void TcpServer::frameTaken(qintptr socketDescriptor)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.find(socketDescriptor);
    if (it == connections.end()) {
        // The connection was deleted with frames still at the receiver. deleteSocket handed their
        // costs to orphans, and this call reports one of them as handled.
        unsentoutput::orphanTaken(totals, orphans, socketDescriptor);
        return;
    }
    if (it->inFlight > 0)
        --it->inFlight;
    if (!it->inFlightSizes.isEmpty())
        it->inFlightBytes -= it->inFlightSizes.takeFirst();
    updateInput(*it);
    // Resuming at half avoids a stop and start for each frame. With a frameWindow of 8, reading
    // resumes once 4 or fewer frames wait and the bytes are also down to half their window.
    if (!it->paused || it->inFlight > frameWindow / 2 || it->inFlightBytes > windowOf(*it) / 2)
        return;
    // Cleared under the mutex, so one pause leads to one queued restart even if more frames are
    // taken before it runs.
    it->paused = false;
    lock.unlock();
    // The caller may be in any thread, but the socket may be read only in the listener's.
    QMetaObject::invokeMethod(
        this, [this, socketDescriptor] { readFrames(socketDescriptor); }, Qt::QueuedConnection);
}

qint64 TcpServer::windowOf(const Connection &c) const
{
    const qint64 bytes = c.admitted ? windowBytes : guestWindowBytes;
    // No byte bound becomes the largest number, so the comparisons need no special case for 0.
    return bytes > 0 ? bytes : std::numeric_limits<qint64>::max();
}

TcpServer::Drain TcpServer::whenBelow(qintptr socketDescriptor, qint64 threshold)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.find(socketDescriptor);
    // Gone tells the caller not to wait, since no drained signal will come for a number that has
    // left the table.
    return it == connections.end() ? Drain::Gone : unsentoutput::whenBelow(*it, threshold);
}

void TcpServer::admit(qintptr socketDescriptor)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.find(socketDescriptor);
    if (it == connections.end() || it->admitted)
        return;
    it->admitted = true;
    // Replaces the guest limit set at accept; from here windowOf also uses windowBytes.
    it->reader.limit = TcpFrame::maxBody;
}

qint64 TcpServer::totalUnsent()
{
    QMutexLocker lock(&mutex);
    return totals.unsent;
}

qint64 TcpServer::totalInput()
{
    QMutexLocker lock(&mutex);
    return totals.input + totals.gone;
}

void TcpServer::account(Connection &c, qint64 queued, qint64 toWrite)
{
    unsentoutput::account(totals, c, queued, toWrite);
}

void TcpServer::updateInput(Connection &c)
{
    // For 1000 bytes in the socket, two waiting frames of 300 bytes together and 50 bytes of
    // pushes, the count is 1000 + 300 + 2 * 128 + 50 = 1606. To be called after a change to any of
    // these fields, or the input total goes stale.
    unsentoutput::holdInput(
        totals, c, c.buffered + c.inFlightBytes + c.inFlight * frameOverhead + c.heldPushes);
}

void TcpServer::checkCaps(qintptr id, unsentoutput::Drops *drop)
{
    unsentoutput::checkCaps(connections, totals, {maxUnsent, outputBudget, inputBudget}, id, drop);
}

void TcpServer::holdPushes(qintptr socketDescriptor, qint64 bytes)
{
    unsentoutput::Drops drop;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.find(socketDescriptor);
        if (it == connections.end() || it->overflow)
            return;
        // The new amount replaces the old one: a call with 500 followed by one with 200 leaves
        // 200.
        it->heldPushes = bytes;
        updateInput(*it);
        checkCaps(socketDescriptor, &drop);
    }
    dropAll(drop);
}

// Must be called without the mutex. Deletion is queued because callers may be in another thread or
// still working with the connection; the number is captured, not a pointer, so a connection closed
// before then is simply not found.
void TcpServer::dropAll(const unsentoutput::Drops &drop)
{
    for (const unsentoutput::Drop &d : drop) {
        if (d.input) {
            clientlog::critical(d.peer, QStringLiteral("[TcpServer] Too much waiting input, IP: %1")
                                            .arg(d.peer.toString()));
            QMetaObject::invokeMethod(
                this, [this, id = d.id] { deleteSocket(id); }, Qt::QueuedConnection);
        } else {
            dropTooMuchUnsent(d.id, d.peer);
        }
    }
}

void TcpServer::dropAsUnsent(qintptr socketDescriptor)
{
    QHostAddress peer;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.find(socketDescriptor);
        // One already marked has its drop under way, so it is not logged or queued a second time.
        if (it == connections.end() || it->overflow)
            return;
        unsentoutput::markGone(totals, *it);
        peer = it->peer;
    }
    dropTooMuchUnsent(socketDescriptor, peer);
}

void TcpServer::checkDrained(qintptr id)
{
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.find(id);
        // With drainBelow at 1000, 600 bytes queued and 500 in the socket make 1100 and keep
        // waiting; once the sum is 1000 or less the signal goes out. A threshold of 0 is a real
        // request, hence the -1 for none.
        if (it == connections.end() || it->drainBelow < 0 ||
            it->queued + it->toWrite > it->drainBelow)
            return;
        // Reset before the signal, so one request gives one signal and a receiver may ask again
        // from its slot.
        it->drainBelow = -1;
    }
    emit drained(id);
}

void TcpServer::socketDisconnected()
{
    // The number is 0 if deleteSocket has already removed the socket, for example after an error.
    if (const qintptr id = idOf(sender()))
        deleteSocket(id);
}

void TcpServer::socketError(QAbstractSocket::SocketError)
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    const qintptr id = idOf(socket);
    if (id == 0)
        return;
    // A client closing its end is the normal end of a connection and is not logged.
    if (socket->error() != QAbstractSocket::RemoteHostClosedError) {
        const QHostAddress peer = peerAddress(id);
        clientlog::critical(peer, QStringLiteral("[TcpServer] Socket error: %1, IP: %2")
                                      .arg(socket->errorString(), peer.toString()));
    }
    deleteSocket(id);
}

void TcpServer::startServer()
{
    // Clears what an earlier start left, so timers are not started twice; called before locking
    // because it takes the mutex itself.
    stopServer();
    bool listening = false;
    bool recovered = false;
    QString error;
    {
        QMutexLocker lock(&mutex);
        listening = server.listen(listenAddress, listenPort);
        if (listening) {
            boundPort = server.serverPort();
            // lastError is non-empty only if an earlier attempt failed, so an ordinary first start
            // logs nothing.
            recovered = !lastError.isEmpty();
            lastError.clear();
            keepAliveTimer = startTimer(keepAliveMs, Qt::CoarseTimer);
            watchdogTimer = startTimer(watchdogMs, Qt::CoarseTimer);
            pausedForDescriptors = false;
            descriptorWatch.start(acceptPauseMs);
            progressWatch.start(unsentoutput::progressMs);
        } else {
            error = server.errorString();
            // A retry that fails for the same reason stays silent; a different reason is logged
            // again.
            if (error == lastError)
                error.clear();
            else
                lastError = error;
        }
    }
    if (listening) {
        if (recovered)
            qInfo("[TcpServer] Сервер сетевых подключений создан на порту %u", unsigned(listenPort));
        return;
    }
    if (!error.isEmpty())
        qCritical("[TcpServer] Не удается создать сервер сетевых подключений на порту %u: %s.",
                  unsigned(listenPort), qUtf8Printable(error));
    retryTimer.start(retryMs);
}

void TcpServer::stopServer()
{
    // A stop ends the retries of an earlier failed start as well.
    retryTimer.stop();
    descriptorWatch.stop();
    progressWatch.stop();
    QList<qintptr> list;
    {
        QMutexLocker lock(&mutex);
        // A copy of the numbers, since deleteSocket locks the mutex and erases from the table.
        list = connections.keys();
    }
    for (qintptr id : list)
        deleteSocket(id);
    QMutexLocker lock(&mutex);
    if (keepAliveTimer != 0)
        killTimer(keepAliveTimer);
    if (watchdogTimer != 0)
        killTimer(watchdogTimer);
    // 0 means "not running", both for the next stop and for timerEvent.
    keepAliveTimer = 0;
    watchdogTimer = 0;
    server.close();
    boundPort = 0;
}

void TcpServer::deleteSocket(qintptr socketDescriptor)
{
    QPointer<QTcpSocket> socket;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.find(socketDescriptor);
        // Makes repeated calls harmless: an error, a disconnect and a queued drop may all ask for
        // the same connection, and delConnection is emitted once.
        if (it == connections.end())
            return;
        socket = it->socket;
        QList<qint64> costs;
        // The same cost per frame as in updateInput, so frames still at the receiver keep the
        // weight they had.
        for (qint64 size : std::as_const(it->inFlightSizes))
            costs.append(size + frameOverhead);
        unsentoutput::forget(totals, orphans, socketDescriptor, *it, costs);
        connections.erase(it);
        if (socket)
            ids.remove(socket.data());
    }
    // Emitted after the erase, so a receiver that asks isValidSocket is told no.
    emit delConnection(socketDescriptor);
    if (socket) {
        // Stops further signals of this socket from reaching the listener. The deletion is
        // deferred because this may be running inside a slot called by that very socket.
        socket->disconnect(this);
        socket->deleteLater();
    }
}

void TcpServer::queueSendData(qintptr socketDescriptor, const QByteArray &data, bool bCompress)
{
    unsentoutput::Drops drop;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.find(socketDescriptor);
        if (it == connections.end() || it->overflow)
            return;
        // Counted in the caller's thread at once, so a burst of replies meets the caps before the
        // listener has handled any. The size is taken before compression: 1000 bytes of data count
        // as 1005, and the queued call gives back the same 1005.
        account(*it, it->queued + TcpFrame::headerSize + data.size(), it->toWrite);
        checkCaps(socketDescriptor, &drop);
    }
    dropAll(drop);
    for (const unsentoutput::Drop &d : std::as_const(drop)) {
        // A drop of another connection does not stop this frame.
        if (d.id == socketDescriptor)
            return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, socketDescriptor, data, bCompress] {
            {
                QMutexLocker lock(&mutex);
                const auto it = connections.find(socketDescriptor);
                if (it == connections.end())
                    return;
                // The mark is read first, but the bytes are taken off the queue either way, so a
                // frame that will not be sent does not stay counted.
                const bool gone = it->overflow;
                unsentoutput::dequeued(totals, *it, TcpFrame::headerSize + data.size());
                if (gone)
                    return;
            }
            sendData(socketDescriptor, data, bCompress);
            // Also needed when sendData wrote nothing, as taking the bytes off the queue may
            // itself have reached the threshold.
            checkDrained(socketDescriptor);
        },
        Qt::QueuedConnection);
}

void TcpServer::dropTooMuchUnsent(qintptr id, const QHostAddress &peer)
{
    clientlog::critical(
        peer, QStringLiteral("[TcpServer] Too much unsent data, IP: %1").arg(peer.toString()));
    QMetaObject::invokeMethod(
        this, [this, id] { deleteSocket(id); }, Qt::QueuedConnection);
}

void TcpServer::sendData(qintptr socketDescriptor, QByteArray data, bool bCompress)
{
    unsentoutput::Drops drop;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.find(socketDescriptor);
        if (it == connections.end() || !it->socket || it->overflow ||
            it->socket->state() != QAbstractSocket::ConnectedState)
            return;
        it->sentKnown = true;
        it->sent = true;
        it->socket->write(TcpFrame::encode(data, bCompress));
        // Asks the socket for its total instead of adding the data's size, because a compressed
        // frame has a different length.
        account(*it, it->queued, it->socket->bytesToWrite());
        checkCaps(socketDescriptor, &drop);
    }
    dropAll(drop);
}

void TcpServer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == keepAliveTimer && keepAliveTimer != 0)
        keepAliveTick();
    else if (event->timerId() == watchdogTimer && watchdogTimer != 0)
        watchdogTick();
}

void TcpServer::keepAliveTick()
{
    QList<qintptr> list;
    {
        QMutexLocker lock(&mutex);
        list = connections.keys();
    }
    for (qintptr id : list) {
        // A write since the last tick has already shown the client a live link. With 14000 ms, a
        // reply at 5 s makes the tick at 14 s send nothing, and the one at 28 s sends a keep-alive
        // if nothing else was written.
        bool sent = false;
        {
            QMutexLocker lock(&mutex);
            const auto it = connections.constFind(id);
            if (it == connections.cend())
                continue;
            sent = it->sent;
        }
        if (!sent)
            sendData(id, QByteArray(), false);
        QMutexLocker lock(&mutex);
        const auto it = connections.find(id);
        if (it != connections.end()) {
            it->sentKnown = true;
            // Cleared after sending, because sendData sets it: otherwise the keep-alive would
            // count as traffic and suppress the next one.
            it->sent = false;
        }
    }
}

void TcpServer::watchdogTick()
{
    QList<qintptr> list;
    {
        QMutexLocker lock(&mutex);
        list = connections.keys();
    }
    for (qintptr id : list) {
        QHostAddress peer;
        bool stalled = false;
        {
            QMutexLocker lock(&mutex);
            const auto it = connections.find(id);
            if (it == connections.end())
                continue;
            const bool paused = it->pausedInPeriod;
            // The next period starts with the present state, so a pause lasting over the tick
            // excuses that period as well.
            it->pausedInPeriod = it->paused;
            // What the client has taken: written to the system minus what the system still
            // holds unacknowledged by the client.
            const qint64 unacked = unsentoutput::systemHolds(it->fd);
            // With 5000 written and 2000 unacknowledged, 3000 are taken. If the next tick sees
            // 6000 and 3000, it is still 3000: new output does not hide a client that takes none.
            const qint64 taken = it->written - unacked;
            const bool waiting = it->toWrite > 0 || unacked > 0;
            // Output waiting at two ticks and none of it taken in between: the client stopped
            // reading, whatever it still sends.
            stalled = waiting && it->waitingAtTick && taken == it->takenAtTick;
            // Stored before any of the exits below, so the comparison always spans two
            // neighbouring ticks.
            it->waitingAtTick = waiting;
            it->takenAtTick = taken;
            if (!stalled) {
                if (it->received) {
                    // Each period has to bring its own frame. With 30000 ms, a client last heard
                    // at 1 s passes the tick at 30 s and is dropped at 60 s.
                    it->received = false;
                    continue;
                }
                // Its keep-alives wait in its socket while this listener does not read it:
                // the silence is the server's, not the client's.
                if (paused)
                    continue;
                // Spared until the first keep-alive or write has reached it.
                if (!it->sentKnown)
                    continue;
            }
            peer = it->peer;
        }
        if (stalled)
            clientlog::critical(
                peer,
                QStringLiteral("[TcpServer] Client does not read, IP: %1").arg(peer.toString()));
        else
            clientlog::critical(
                peer, QStringLiteral("[TcpServer] Bad keep alive, IP: %1").arg(peer.toString()));
        // The loop runs over copied numbers, so erasing from the table here does not disturb it.
        deleteSocket(id);
    }
}
