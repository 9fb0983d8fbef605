/*
 * Serves WebSocket clients, plain or over TLS, and passes frames between them and a receiver that
 * may live in another thread. Each accepted socket gets a number, under which its state is kept in
 * one table guarded by the mutex. Incoming text goes on at once or waits in held until frameTaken
 * frees room; outgoing text is counted in queueSendText, written in this object's thread and
 * recounted by checkUnsent. Connections past a cap are only marked under the mutex, and
 * deleteSocket removes them later. Signals are emitted with the mutex released, as receivers may
 * call back in.
 */
#include "server/requests/webserver.h"
#include "server/service/clientlog.h"

#include <QFile>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QWebSocket>
#include <QWebSocketServer>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// An empty file is no failure here, so the caller must tell the two apart by error, which is left
// alone on success and so has to be empty beforehand.
QByteArray readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return QByteArray();
    }
    return file.readAll();
}

// True when the private key belongs to the certificate's public key.
bool matchingPair(const QByteArray &certificatePem, const QByteArray &keyPem)
{
    BIO *certificateBio = BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size()));
    BIO *keyBio = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
    X509 *certificate =
        certificateBio ? PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY *key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    const bool match = certificate && key && X509_check_private_key(certificate, key) == 1;
    EVP_PKEY_free(key);
    X509_free(certificate);
    BIO_free(keyBio);
    BIO_free(certificateBio);
    return match;
}

// What a text waiting for the receiver costs beside its characters.
constexpr qint64 textOverhead = 128;

} // namespace

WebServer::WebServer(QObject *parent, bool tls, const QString &certificateFolder) : QObject(parent)
{
    socketServer = new QWebSocketServer(
        QStringLiteral("ServerMorv"),
        tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    if (tls) {
        QString error;
        if (!loadTls(certificateFolder, &error)) {
            // Never "secure" with an empty certificate: a web server that cannot prove who
            // it is does not listen at all.
            tlsBroken = true;
            qCritical("[WebSocket] Не удается загрузить сертификат или ключ TLS: %s.",
                      qUtf8Printable(error));
        }
        connect(socketServer, &QWebSocketServer::sslErrors, this, &WebServer::sslErrors);
    }
    connect(socketServer, &QWebSocketServer::newConnection, this, &WebServer::slotNewConnection);
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &WebServer::startServer);
    watchdog.setTimerType(Qt::CoarseTimer);
    connect(&watchdog, &QTimer::timeout, this, &WebServer::watchdogTick);
    // Keeps progressAt fresh between checks, so that checkCaps compares stalls on recent samples
    // rather than on whatever was seen at the last overrun.
    connect(&progressWatch, &QTimer::timeout, this, [this] {
        QMutexLocker lock(&mutex);
        unsentoutput::sampleAll(connections);
    });
}

WebServer::~WebServer()
{
    stopServer();
    // Connections that finished their handshake but were not taken yet are not freed by the
    // socket server itself.
    while (socketServer && socketServer->hasPendingConnections())
        delete socketServer->nextPendingConnection();
    delete socketServer;
    socketServer = nullptr;
}

// Installs the certificate and key only after the checks pass, so a failure leaves the socket
// server's configuration untouched.
bool WebServer::loadTls(const QString &certificateFolder, QString *error)
{
    const QString certificatePath = certificateFolder + QStringLiteral("/server-crt.pem");
    const QString keyPath = certificateFolder + QStringLiteral("/server-key.pem");
    const QByteArray certificatePem = readFile(certificatePath, error);
    if (!error->isEmpty())
        return false;
    const QByteArray keyPem = readFile(keyPath, error);
    if (!error->isEmpty())
        return false;
    const QSslCertificate certificate(certificatePem, QSsl::Pem);
    if (certificate.isNull()) {
        *error = QStringLiteral("%1: не сертификат PEM").arg(certificatePath);
        return false;
    }
    const QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (key.isNull()) {
        *error = QStringLiteral("%1: не ключ RSA в PEM без пароля").arg(keyPath);
        return false;
    }
    if (!matchingPair(certificatePem, keyPem)) {
        *error =
            QStringLiteral("ключ %1 не подходит к сертификату %2").arg(keyPath, certificatePath);
        return false;
    }
    QSslConfiguration configuration;
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::TlsV1_3OrLater);
    socketServer->setSslConfiguration(configuration);
    return true;
}

QHostAddress WebServer::peerAddress(qintptr socketDescriptor)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(socketDescriptor);
    if (it == connections.cend() || !it->socket)
        return QHostAddress();
    return it->peer;
}

// The port really bound, which differs from port when anyPort lets the system choose; 0 after
// stopServer.
quint16 WebServer::serverPort()
{
    QMutexLocker lock(&mutex);
    return boundPort;
}

qintptr WebServer::numberOf(QObject *socket)
{
    QMutexLocker lock(&mutex);
    return numbers.value(socket, 0);
}

void WebServer::sslErrors(QList<QSslError> errors)
{
    // The socket layer does not say whose handshake failed: counted under no address.
    for (const QSslError &error : errors)
        clientlog::critical(QString(),
                            QStringLiteral("[WebServer::sslErrors] %1.").arg(error.errorString()));
}

void WebServer::slotNewConnection()
{
    while (socketServer->hasPendingConnections()) {
        QWebSocket *socket = socketServer->nextPendingConnection();
        if (!socket)
            break;
        socket->setMaxAllowedIncomingFrameSize(quint64(maxIncoming));
        socket->setMaxAllowedIncomingMessageSize(quint64(maxIncoming));
        qintptr number = 0;
        {
            QMutexLocker lock(&mutex);
            // A running count rather than the system's descriptor, which the system reuses: a late
            // frameTaken or queued send for a closed connection does not hit a new one. Parameters
            // named socketDescriptor carry this number.
            number = ++lastNumber;
            Connection connection;
            connection.socket = socket;
            connection.peer = socket->peerAddress();
            connection.progressAt = unsentoutput::steadyMs();
            connections.insert(number, connection);
            numbers.insert(socket, number);
        }
        connect(socket, &QWebSocket::disconnected, this, &WebServer::socketDisconnected);
        connect(socket, &QWebSocket::textFrameReceived, this, &WebServer::socketTextFrameReceived);
        connect(socket, &QWebSocket::binaryFrameReceived, this,
                &WebServer::socketBinaryFrameReceived);
        connect(socket, &QWebSocket::bytesWritten, this, [this, number](qint64 bytes) {
            {
                QMutexLocker lock(&mutex);
                const auto it = connections.find(number);
                if (it == connections.end())
                    return;
                it->written += bytes;
            }
            checkUnsent(number);
        });
        emit newConnection(number);
    }
}

void WebServer::socketDisconnected()
{
    deleteSocket(numberOf(sender()));
}

// Counts a text frame as input and either hands it on or appends it to held. A QString takes two
// bytes per character, so 100 characters add 200 to inFlightBytes.
void WebServer::socketTextFrameReceived(QString data)
{
    if (!qobject_cast<QWebSocket *>(sender()) || data.isEmpty())
        return;
    const qintptr number = numberOf(sender());
    QHostAddress peer;
    unsentoutput::Drops drop;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.find(number);
        if (it == connections.end() || it->overflow)
            return;
        // With anything already held a new frame must queue behind it, or it would overtake older
        // ones.
        if (it->held.isEmpty() && mayPass(*it)) {
            ++it->inFlight;
            it->inFlightBytes += data.size() * 2;
            it->inFlightSizes.append(data.size() * 2);
            updateInput(*it);
            checkCaps(number, &drop);
            const bool gone = it->overflow;
            if (gone) {
                // The check dropped this very connection, so the frame will not be emitted and no
                // frameTaken will come for it: its charge is undone here. The connection being
                // marked, updateInput takes it from totals.gone.
                --it->inFlight;
                it->inFlightBytes -= data.size() * 2;
                it->inFlightSizes.removeLast();
                updateInput(*it);
            }
            lock.unlock();
            dropUnsent(drop);
            if (!gone)
                emit frameReceivedText(number, data);
            return;
        }
        it->held.append(data);
        it->heldBytes += data.size();
        if (it->heldBytes <= maxIncoming) {
            updateInput(*it);
            checkCaps(number, &drop);
            lock.unlock();
            dropUnsent(drop);
            return;
        }
        it->held.clear();
        it->heldBytes = 0;
        updateInput(*it);
        peer = it->peer;
    }
    // Far more than the hub could answer meanwhile: a flood, not a client.
    clientlog::critical(
        peer, QStringLiteral("[WebSocket] Too many requests, IP: %1").arg(peer.toString()));
    QMetaObject::invokeMethod(
        this, [this, number] { deleteSocket(number); }, Qt::QueuedConnection);
}

// To be called once for each text frame emitted, in the order of emission: the front entry of
// inFlightSizes is taken for the frame just handled. For a closed connection the charge comes off
// the orphans that deleteSocket left.
void WebServer::frameTaken(qintptr socketDescriptor)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.find(socketDescriptor);
    if (it == connections.end()) {
        unsentoutput::orphanTaken(totals, orphans, socketDescriptor);
        return;
    }
    if (it->inFlight > 0)
        --it->inFlight;
    if (!it->inFlightSizes.isEmpty())
        it->inFlightBytes -= it->inFlightSizes.takeFirst();
    updateInput(*it);
    // Refills only at half the window or less: with frameWindow 8, held frames are passed on when
    // 4 are in flight, not at 7. With nothing in flight both limits are met, so held frames are
    // not stranded.
    if (it->held.isEmpty() || it->inFlight > frameWindow / 2 ||
        (windowBytes > 0 && it->inFlightBytes > windowBytes / 2))
        return;
    lock.unlock();
    QMetaObject::invokeMethod(
        this, [this, socketDescriptor] { passHeld(socketDescriptor); }, Qt::QueuedConnection);
}

void WebServer::passHeld(qintptr number)
{
    QList<QString> batch;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.find(number);
        if (it == connections.end())
            return;
        while (!it->held.isEmpty() && mayPass(*it)) {
            batch.append(it->held.takeFirst());
            it->heldBytes -= batch.last().size();
            ++it->inFlight;
            it->inFlightBytes += batch.last().size() * 2;
            it->inFlightSizes.append(batch.last().size() * 2);
        }
        // Moving a frame leaves the total as it was: 100 characters cost 200 + 128 whether held or
        // in flight, so no caps need checking here.
        updateInput(*it);
    }
    for (const QString &data : std::as_const(batch))
        emit frameReceivedText(number, data);
}

// On Waiting the connection remembers the threshold, and checkUnsent emits drained once it is met.
// Both work under the mutex, so the crossing cannot slip between the test and the mark.
WebServer::Drain WebServer::whenBelow(qintptr socketDescriptor, qint64 threshold)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.find(socketDescriptor);
    return it == connections.end() ? Drain::Gone : unsentoutput::whenBelow(*it, threshold);
}

// The caller holds the mutex. A frameWindow of 0 or less lifts the byte limit as well.
bool WebServer::mayPass(const Connection &c) const
{
    if (c.overflow)
        return false;
    if (frameWindow <= 0)
        return true;
    // Looks at what is in flight before the new frame, so one frame may overshoot: with
    // windowBytes 1000 and 900 in flight, 800 more bytes still go, making 1700, and the next frame
    // waits.
    return c.inFlight < frameWindow && (windowBytes <= 0 || c.inFlightBytes < windowBytes);
}

// Binary frames go straight on, outside the window, the held list and the input totals.
void WebServer::socketBinaryFrameReceived(QByteArray data)
{
    if (!qobject_cast<QWebSocket *>(sender()) || data.isEmpty())
        return;
    emit frameReceivedBinary(numberOf(sender()), data);
}

void WebServer::startServer()
{
    // Port 0 counts as switched off unless anyPort is set; with broken TLS no retry is armed
    // either.
    if ((port == 0 && !anyPort) || tlsBroken)
        return;
    stopServer();
    if (socketServer->listen(listenAddress, port)) {
        // Accepted sockets take the option from the listening one (the web socket classes
        // give no access to theirs): no reply waits for the client's delayed acknowledgement
        // of a push sent before it.
        const int on = 1;
        ::setsockopt(int(socketServer->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &on,
                     sizeof(on));
        if (!lastListenError.isEmpty())
            qInfo("[WebSocket] Сервер сетевых подключений создан на порту %u", unsigned(port));
        if (watchdogMs > 0)
            watchdog.start(watchdogMs);
        progressWatch.start(unsentoutput::progressMs);
        QMutexLocker lock(&mutex);
        boundPort = socketServer->serverPort();
        lastListenError.clear();
        return;
    }
    const QString error = socketServer->errorString();
    // A retry that fails with the same text stays silent: with retryMs 1000, a port busy for a
    // minute is tried about 60 times and logged once.
    if (error != lastListenError) {
        lastListenError = error;
        qCritical("[WebSocket] Не удается создать сервер сетевых подключений на порту %u: %s.",
                  unsigned(port), qUtf8Printable(error));
    }
    retryTimer.start(retryMs);
}

void WebServer::stopServer()
{
    retryTimer.stop();
    watchdog.stop();
    progressWatch.stop();
    QList<qintptr> list;
    {
        QMutexLocker lock(&mutex);
        // Works from a copy of the keys, because deleteSocket takes the mutex itself and erases
        // from the table.
        list = connections.keys();
    }
    for (qintptr number : list)
        deleteSocket(number);
    socketServer->close();
    QMutexLocker lock(&mutex);
    boundPort = 0;
}

// Must run in this object's thread, which owns the sockets. Unknown numbers are ignored, so a
// deletion queued twice does its work once.
void WebServer::deleteSocket(qintptr socketDescriptor)
{
    QPointer<QWebSocket> socket;
    {
        QMutexLocker lock(&mutex);
        if (!connections.contains(socketDescriptor))
            return;
    }
    // Emitted while the connection is still in the table, so a directly connected receiver can
    // still ask for its peer address.
    emit delConnection(socketDescriptor);
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.find(socketDescriptor);
        if (it == connections.end())
            return;
        socket = it->socket;
        QList<qint64> costs;
        // Frames still with the receiver keep their cost after the connection is gone: sizes 200
        // and 40 become 328 and 168 in orphans, and frameTaken pays them off one by one.
        for (qint64 size : std::as_const(it->inFlightSizes))
            costs.append(size + textOverhead);
        unsentoutput::forget(totals, orphans, socketDescriptor, *it, costs);
        connections.erase(it);
        if (socket)
            numbers.remove(socket.data());
    }
    if (socket) {
        // Signals of this socket must not reach a connection no longer in the table. The deletion
        // waits for the event loop because this may be running inside the socket's own
        // disconnected signal.
        socket->disconnect(this);
        socket->deleteLater();
    }
}

void WebServer::account(Connection &c, qint64 queued, qint64 toWrite)
{
    unsentoutput::account(totals, c, queued, toWrite);
}

// The caller holds the mutex and calls this after changing the held or in-flight fields. One frame
// of 50 characters in flight and two held with 40 in all give 100 + 80 + 3 * 128 = 564.
void WebServer::updateInput(Connection &c)
{
    unsentoutput::holdInput(
        totals, c, c.inFlightBytes + c.heldBytes * 2 + (c.inFlight + c.held.size()) * textOverhead);
}

// Only marks connections and lists them in drop, under the caller's mutex; the caller passes the
// list to dropUnsent once it has let go.
void WebServer::checkCaps(qintptr number, unsentoutput::Drops *drop)
{
    unsentoutput::checkCaps(connections, totals, {maxUnsent, outputBudget, inputBudget}, number,
                            drop);
}

void WebServer::dropUnsent(const unsentoutput::Drops &drop)
{
    for (const unsentoutput::Drop &d : drop) {
        if (d.input)
            clientlog::critical(d.peer, QStringLiteral("[WebSocket] Too much waiting input, IP: %1")
                                            .arg(d.peer.toString()));
        else
            clientlog::critical(
                d.peer,
                QStringLiteral("[WebSocket] Too much unsent data, IP: %1").arg(d.peer.toString()));
        // Queued because the caller may be in another thread, through queueSendText, while
        // deleteSocket works on sockets. Until it runs, overflow keeps further text from being
        // accepted or sent.
        QMetaObject::invokeMethod(
            this, [this, number = d.id] { deleteSocket(number); }, Qt::QueuedConnection);
    }
}

void WebServer::watchdogTick()
{
    QList<QPair<qintptr, QHostAddress>> stalled;
    {
        QMutexLocker lock(&mutex);
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            if (it->overflow)
                continue;
            // What the client has taken: written to the system minus what the system still
            // holds unacknowledged by the client.
            const qint64 holds = unsentoutput::systemHolds(it->fd);
            const qint64 taken = it->written - holds;
            const bool waiting = unsentoutput::waiting(*it) || holds > 0;
            // Output waiting at two ticks and none of it taken in between: the client stopped
            // reading, whatever it still sends.
            if (waiting && it->waitingAtTick && taken == it->takenAtTick)
                stalled.append({it.key(), it->peer});
            // Saved after the comparison, for the next tick: with output waiting at both, 5000
            // bytes taken at each means stalled, 5001 at the second does not.
            it->waitingAtTick = waiting;
            it->takenAtTick = taken;
        }
    }
    for (const auto &[number, peer] : std::as_const(stalled)) {
        clientlog::critical(
            peer, QStringLiteral("[WebSocket] Client does not read, IP: %1").arg(peer.toString()));
        deleteSocket(number);
    }
}

// Charges the text before it is written, so a fast sender meets the cap without waiting for this
// object's thread. 100 characters are charged as 314 bytes; the same size comes off when the
// queued call runs, and checkUnsent then counts what the socket really holds.
void WebServer::queueSendText(qintptr socketDescriptor, const QString &data)
{
    const qint64 size = data.size() * 3 + 14; // its UTF-8 at most, with a frame header
    unsentoutput::Drops drop;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.find(socketDescriptor);
        if (it == connections.end() || it->overflow)
            return;
        account(*it, it->queued + size, it->toWrite);
        checkCaps(socketDescriptor, &drop);
    }
    dropUnsent(drop);
    for (const unsentoutput::Drop &d : std::as_const(drop)) {
        if (d.id == socketDescriptor)
            return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, socketDescriptor, data, size] {
            {
                QMutexLocker lock(&mutex);
                const auto it = connections.find(socketDescriptor);
                if (it == connections.end())
                    return;
                const bool gone = it->overflow;
                // Done for a marked connection too, since its queued bytes stay in
                // totals.goneOutput until they are discarded here.
                unsentoutput::dequeued(totals, *it, size);
                if (gone)
                    return;
            }
            sendDataText(socketDescriptor, data);
        },
        Qt::QueuedConnection);
}

void WebServer::checkUnsent(qintptr number)
{
    unsentoutput::Drops drop;
    bool below = false;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.find(number);
        if (it == connections.end() || !it->socket || it->overflow)
            return;
        account(*it, it->queued, it->socket->bytesToWrite());
        checkCaps(number, &drop);
        // A negative drainBelow means nobody is waiting. With a threshold of 1000, 300 queued and
        // 700 to write report drained, 300 and 701 do not. The mark is reset before the signal, so
        // a request is answered once and the receiver may ask again from its handler.
        below = !it->overflow && it->drainBelow >= 0 && it->queued + it->toWrite <= it->drainBelow;
        if (below)
            it->drainBelow = -1;
    }
    dropUnsent(drop);
    if (below)
        emit drained(number);
}

void WebServer::sendDataBinary(qintptr socketDescriptor, QByteArray data)
{
    QPointer<QWebSocket> socket;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.constFind(socketDescriptor);
        if (it == connections.cend() || it->overflow)
            return;
        socket = it->socket;
    }
    if (!socket)
        return;
    // Sent with the mutex released, because the bytesWritten handler takes it and may run during
    // the send. Unlike queued text, this data is counted only once the socket holds it.
    socket->sendBinaryMessage(data);
    checkUnsent(socketDescriptor);
}

// Has to run in the sockets' thread; other threads go through queueSendText, whose queued call
// ends here.
void WebServer::sendDataText(qintptr socketDescriptor, QString data)
{
    QPointer<QWebSocket> socket;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.constFind(socketDescriptor);
        if (it == connections.cend() || it->overflow)
            return;
        socket = it->socket;
    }
    if (!socket)
        return;
    socket->sendTextMessage(data);
    checkUnsent(socketDescriptor);
}
