/*
 * Runs an MQTT connection through non-blocking libmosquitto calls made from the Qt event loop.
 * Socket notifiers and a timer call into the library, whose callbacks append to an event list;
 * after each such call the notifiers are matched to the current socket and the list is turned into
 * signals. A lost link or a failed attempt starts the reconnect timer, which leads back to a new
 * attempt. Settings must be made before connectToHost(), and shutdown() is final because the
 * stopped flag is never cleared.
 */
#include "mosquittoclient.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QUuid>

#include <mosquitto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

constexpr int housekeepingMs = 250;
// Both paths are relative to the working directory of the process.
const char clientCertificatePath[] = "./cert.crt";
const char clientKeyPath[] = "./cert.key";

void initLibrary()
{
    // Clients may be created in several threads, while the library's initialisation must not run
    // concurrently.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The key must not ask for a pass phrase on the terminal of a service.
int noPassphrase(char *, int, int, void *)
{
    // Zero is the length of the pass phrase, so an encrypted key fails to load instead of waiting
    // for input.
    return 0;
}

bool holdsCertificateAndRsaKey()
{
    // Both files must parse before they are offered to the library. A missing file, an encrypted
    // key or a key that is not RSA makes the connection go on without a client certificate.
    if (QSslCertificate::fromPath(QString::fromLatin1(clientCertificatePath), QSsl::Pem).isEmpty())
        return false;
    QFile keyFile(QString::fromLatin1(clientKeyPath));
    if (!keyFile.open(QIODevice::ReadOnly))
        return false;
    return !QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem).isNull();
}

} // namespace

MosquittoClient::MosquittoClient(const QString &hostName, quint16 port, QObject *parent)
    : QObject(parent), hostName(hostName), port(port)
{
    miscTimer.setInterval(housekeepingMs);
    connect(&miscTimer, &QTimer::timeout, this, &MosquittoClient::housekeeping);
    // One attempt per failure: each failure that can be retried starts the timer again.
    reconnectTimer.setSingleShot(true);
    reconnectTimer.setInterval(5000);
    connect(&reconnectTimer, &QTimer::timeout, this, &MosquittoClient::attempt);
}

MosquittoClient::~MosquittoClient()
{
    shutdown();
}

void MosquittoClient::setClientId(const QString &id)
{
    givenClientId = id;
}

void MosquittoClient::setUsername(const QString &name)
{
    username = name;
}

void MosquittoClient::setPassword(const QByteArray &password)
{
    this->password = password;
}

void MosquittoClient::setTls(bool on)
{
    tls = on;
}

void MosquittoClient::setKeepAlive(int seconds)
{
    keepAlive = seconds;
}

void MosquittoClient::setReconnectInterval(int ms)
{
    reconnectTimer.setInterval(ms);
}

void MosquittoClient::shutdown()
{
    // Set before anything else, since a slot may call this from within dispatch(), whose loop then
    // ends.
    stopped = true;
    miscTimer.stop();
    reconnectTimer.stop();
    dropNotifiers();
    events.clear();
    // The socket goes now, not with the deferred deletion: a script that reconnects in a loop
    // would otherwise hold one socket per attempt until its run ends.
    if (!mosq)
        return;
    // Disconnecting and destroying can still run callbacks; with null user data they return
    // without touching this object.
    mosquitto_user_data_set(mosq, nullptr);
    if (currentState == State::Connected)
        mosquitto_disconnect(mosq); // written at once: no library thread, not in a callback
    mosquitto_destroy(mosq);
    mosq = nullptr;
    currentState = State::Disconnected;
}

void MosquittoClient::connectToHost()
{
    // A second call does nothing while a library handle exists, so changed settings need a new
    // object.
    if (mosq || stopped)
        return;
    initLibrary();
    const bool generated = givenClientId.isEmpty();
    usedClientId = generated ? QUuid::createUuid().toString(QUuid::WithBraces) : givenClientId;
    // A generated identifier gets a clean session; a given one the persistent session that
    // lets the broker keep its subscriptions across reconnections.
    mosq = mosquitto_new(usedClientId.toUtf8().constData(), generated, this);
    if (!mosq) {
        emit error(errorCode(MOSQ_ERR_NOMEM, 0));
        return;
    }
    mosquitto_connect_callback_set(mosq, &MosquittoClient::onConnect);
    mosquitto_disconnect_callback_set(mosq, &MosquittoClient::onDisconnect);
    mosquitto_message_callback_set(mosq, &MosquittoClient::onMessage);
    mosquitto_publish_callback_set(mosq, &MosquittoClient::onPublish);
    if (!username.isEmpty()) {
        // An empty password is passed as none. Without a user name the password is not passed at
        // all.
        mosquitto_username_pw_set(mosq, username.toUtf8().constData(),
                                  password.isEmpty() ? nullptr : password.constData());
    }
    // Neither timer has been started yet, so a failed TLS setup is reported once and not retried.
    if (tls && !configureTls()) {
        emit error(errorCode(MOSQ_ERR_TLS, 0));
        return;
    }
    miscTimer.start();
    attempt();
}

bool MosquittoClient::configureTls()
{
    if (mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1) != MOSQ_ERR_SUCCESS)
        return false;
    if (holdsCertificateAndRsaKey()) {
        // The library wants a CA location beside a client certificate; the OS store is the
        // one meant.
        if (mosquitto_tls_set(mosq, nullptr, X509_get_default_cert_dir(), clientCertificatePath,
                              clientKeyPath, &noPassphrase) != MOSQ_ERR_SUCCESS) {
            return false;
        }
    }
    return true;
}

void MosquittoClient::attempt()
{
    if (stopped || !mosq)
        return;
    // The library closes the old socket and opens a new one: stop watching first. What the
    // old connection had not written is gone with it.
    dropNotifiers();
    unsent.clear();
    unsentBytes = 0;
    currentState = State::Connecting;
    // Cleared so that an old value is not taken for the reason of this call's failure.
    errno = 0;
    int rc;
    if (!hostStored) {
        rc = mosquitto_connect_async(mosq, hostName.toUtf8().constData(), port, keepAlive);
        // Any result but MOSQ_ERR_INVAL means the library accepted the arguments. A refused
        // connection, for example, sets the flag, and the next attempt goes through
        // mosquitto_reconnect_async().
        hostStored = rc != MOSQ_ERR_INVAL;
    } else {
        rc = mosquitto_reconnect_async(mosq);
    }
    // Saved at once, because the calls that follow may overwrite errno.
    const int savedErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        attemptFailed(rc, savedErrno);
        return;
    }
    afterLibraryCall(rc, savedErrno);
}

void MosquittoClient::attemptFailed(int rc, int savedErrno)
{
    // The result code reports this failure; an event recorded during the same call would report it
    // a second time.
    events.clear();
    syncNotifiers();
    currentState = State::Disconnected;
    if (!hostStored) {
        // Arguments the library refuses (keep-alive, port): no retry can succeed.
        emit error(errorCode(rc, savedErrno));
        return;
    }
    // Started before the signal, so that a slot calling shutdown() also stops this timer.
    reconnectTimer.start();
    emit error(errorCode(rc, savedErrno));
}

void MosquittoClient::readable()
{
    if (!mosq)
        return;
    errno = 0;
    const int rc = mosquitto_loop_read(mosq, 1);
    afterLibraryCall(rc, errno);
}

void MosquittoClient::writable()
{
    if (!mosq)
        return;
    errno = 0;
    const int rc = mosquitto_loop_write(mosq, 1);
    afterLibraryCall(rc, errno);
}

void MosquittoClient::housekeeping()
{
    // Between connections there is no socket to look after; the reconnect timer is in charge then.
    if (!mosq || mosquitto_socket(mosq) < 0)
        return;
    errno = 0;
    const int rc = mosquitto_loop_misc(mosq);
    afterLibraryCall(rc, errno);
}

// Common end of the library calls that can record events or change the socket. Slots run in
// dispatch() may delete this object, so callers use only their local variables afterwards.
void MosquittoClient::afterLibraryCall(int rc, int savedErrno)
{
    if (stopped)
        return;
    // A socket the library closed without telling (no disconnect callback) is a lost link too.
    const bool lostReported = std::any_of(events.cbegin(), events.cend(),
                                          [](const Event &e) { return e.kind == Event::Lost; });
    // Appended last, so messages that arrived before the loss are delivered first. A successful
    // result with the socket gone is recorded as MOSQ_ERR_CONN_LOST, which scripts see as code 2.
    if (!lostReported && mosquitto_socket(mosq) < 0 && currentState != State::Disconnected)
        events.append(
            {Event::Lost, rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc, savedErrno, {}, {}});
    syncNotifiers();
    dispatch();
}

void MosquittoClient::syncNotifiers()
{
    const int socket = mosq ? mosquitto_socket(mosq) : -1;
    // A new connection may get the same descriptor number as the old one. attempt() resets
    // watchedSocket to -1 beforehand, so the notifiers are still made anew.
    if (socket != watchedSocket) {
        dropNotifiers();
        if (socket >= 0 && !stopped) {
            readNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
            connect(readNotifier, &QSocketNotifier::activated, this, &MosquittoClient::readable);
            writeNotifier = new QSocketNotifier(socket, QSocketNotifier::Write, this);
            connect(writeNotifier, &QSocketNotifier::activated, this, &MosquittoClient::writable);
            watchedSocket = socket;
        }
    }
    // An idle socket is nearly always writable: left enabled, this notifier would fire without
    // pause.
    if (writeNotifier)
        writeNotifier->setEnabled(mosquitto_want_write(mosq));
}

void MosquittoClient::dropNotifiers()
{
    delete readNotifier;
    readNotifier = nullptr;
    delete writeNotifier;
    writeNotifier = nullptr;
    watchedSocket = -1;
}

void MosquittoClient::dispatch()
{
    // A slot may delete this object, so the pointer is tested before any member is read.
    QPointer<MosquittoClient> self(this);
    while (self && !stopped && !events.isEmpty()) {
        // Taken out before its signal goes out: a slot that publishes runs a nested dispatch(),
        // which must not handle the same event again.
        const Event event = events.takeFirst();
        switch (event.kind) {
        case Event::Connack:
            if (event.code == 0) {
                currentState = State::Connected;
                emit connected();
            } else if (event.code >= 1 && event.code <= 5) {
                // Return code 5 becomes 65535 + 5 = 65540. The state stays Connecting until the
                // loss of the link is handled.
                emit error(refusedBase + event.code);
            } else {
                emit error(0);
            }
            break;
        case Event::Lost: {
            const bool wasConnected = currentState == State::Connected;
            currentState = State::Disconnected;
            // Started before the signals, so a slot that shuts the client down stops it again.
            reconnectTimer.start();
            if (wasConnected)
                emit disconnected();
            // A refusal was reported with its CONNACK; a requested disconnect is no error.
            if (self && !stopped && event.code != MOSQ_ERR_SUCCESS &&
                event.code != MOSQ_ERR_CONN_REFUSED) {
                // A lost connection would be code 2; with EPROTO before the connection was
                // accepted it becomes 14.
                int code = errorCode(event.code, event.savedErrno);
                // With TLS 1.3 a broker that refuses the client's certificate does so after the
                // client finished its part: the library sees a TLS error (EPROTO) as the link
                // drops, before any CONNACK. For the script that is a failed handshake.
                if (tls && !wasConnected && event.savedErrno == EPROTO)
                    code = errorCode(MOSQ_ERR_TLS, 0);
                emit error(code);
            }
            break;
        }
        case Event::Message:
            emit received(event.topic, event.payload);
            break;
        case Event::Drained:
            emit sendQueueDrained();
            break;
        }
    }
}

bool MosquittoClient::subscribe(const QString &topic)
{
    if (!mosq || currentState != State::Connected)
        return false;
    // Asks for QoS 0. True means that the library took the request, not that the broker granted
    // it.
    const int rc = mosquitto_subscribe(mosq, nullptr, topic.toUtf8().constData(), 0);
    afterLibraryCall(rc, errno);
    return rc == MOSQ_ERR_SUCCESS;
}

bool MosquittoClient::unsubscribe(const QString &topic)
{
    if (!mosq || currentState != State::Connected)
        return false;
    const int rc = mosquitto_unsubscribe(mosq, nullptr, topic.toUtf8().constData());
    afterLibraryCall(rc, errno);
    return rc == MOSQ_ERR_SUCCESS;
}

bool MosquittoClient::sendQueueFull(qint64 payloadBytes) const
{
    // Reaching the byte limit exactly is allowed: with 16777000 bytes waiting, a payload of 216
    // fits and one of 217 does not. Topics are not counted.
    return unsent.size() >= maxUnsentMessages || unsentBytes + payloadBytes > maxUnsentBytes;
}

bool MosquittoClient::publish(const QString &topic, const QByteArray &payload, bool retain)
{
    if (!mosq || currentState != State::Connected || sendQueueFull(payload.size()))
        return false;
    int mid = 0;
    // The message id is known here only after the call returns, yet the library may report the
    // message written during it. onPublish() then finds no entry and sets writtenAtOnce, and none
    // is made below; otherwise the entry would never be removed and would count against the
    // limits.
    inPublish = true;
    writtenAtOnce = false;
    const int rc = mosquitto_publish(mosq, &mid, topic.toUtf8().constData(), int(payload.size()),
                                     payload.constData(), 0, retain);
    const int savedErrno = errno;
    inPublish = false;
    if (rc == MOSQ_ERR_SUCCESS && !writtenAtOnce) {
        unsent.insert(mid, payload.size());
        unsentBytes += payload.size();
    }
    afterLibraryCall(rc, savedErrno);
    return rc == MOSQ_ERR_SUCCESS;
}

void MosquittoClient::onPublish(mosquitto *, void *self, int mid)
{
    auto *client = static_cast<MosquittoClient *>(self);
    if (!client)
        return;
    // A message of QoS 0 is done once written; during its own publish call it has no entry yet.
    const auto it = client->unsent.constFind(mid);
    if (it == client->unsent.cend()) {
        if (client->inPublish)
            client->writtenAtOnce = true;
        return;
    }
    client->unsentBytes -= it.value();
    client->unsent.erase(it);
    // Only the removal of the last waiting entry gives this event; messages written at once do
    // not.
    if (client->unsent.isEmpty())
        client->events.append({Event::Drained, 0, 0, {}, {}});
}

void MosquittoClient::onConnect(mosquitto *, void *self, int rc)
{
    if (auto *client = static_cast<MosquittoClient *>(self))
        client->events.append({Event::Connack, rc, 0, {}, {}});
}

void MosquittoClient::onDisconnect(mosquitto *, void *self, int rc)
{
    // Read first, since appending the event may allocate and change errno.
    const int savedErrno = errno;
    if (auto *client = static_cast<MosquittoClient *>(self))
        client->events.append({Event::Lost, rc, savedErrno, {}, {}});
}

void MosquittoClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *client = static_cast<MosquittoClient *>(self);
    if (!client || !message)
        return;
    // Topic and payload are copied, as the library frees the message after the callback.
    client->events.append(
        {Event::Message, 0, 0, QString::fromUtf8(message->topic),
         QByteArray(static_cast<const char *>(message->payload), message->payloadlen)});
}

// Turns a library result into a script code; savedErrno counts only for MOSQ_ERR_ERRNO. Thus
// MOSQ_ERR_ERRNO with ECONNREFUSED gives 1, while MOSQ_ERR_EAI gives 3 whatever errno holds.
// Causes without a code of their own give 0.
int MosquittoClient::errorCode(int mosquittoResult, int savedErrno)
{
    switch (mosquittoResult) {
    case MOSQ_ERR_EAI:
        return 3;
    case MOSQ_ERR_CONN_LOST:
        return 2;
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return 14;
    case MOSQ_ERR_KEEPALIVE:
        return noPingResponse;
    case MOSQ_ERR_NOMEM:
        return 5;
    case MOSQ_ERR_ERRNO:
        switch (savedErrno) {
        case ECONNREFUSED:
            return 1;
        case ECONNRESET:
        case EPIPE:
            return 2;
        case ETIMEDOUT:
            return 6;
        case EPROTO: // what the library leaves for a TLS failure while reading or writing
            return 14;
        case EACCES:
        case EPERM:
            return 4;
        case ENOMEM:
        case ENOBUFS:
        case EMFILE:
        case ENFILE:
            return 5;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
            return 8;
        case EADDRINUSE:
            return 9;
        case EADDRNOTAVAIL:
            return 10;
        default:
            return 0;
        }
    default:
        return 0;
    }
}
