/*
 * Offers scripts an MQTT object that keeps its settings while the client beneath it comes and
 * goes. init() and the setters only store values; connect() replaces the client with a new one
 * that receives them, and passes its signals on with error codes turned into text and payloads
 * into strings. Publishing is checked against the client's send limits, and messages that do not
 * fit are counted as one overflow episode until the queue drains or the connection ends.
 */
#include "mqtt.h"

#include "mosquittoclient.h"

Mqtt::Mqtt(QObject *parent) : QObject(parent) {}

Mqtt::~Mqtt()
{
    dropClient();
}

QString Mqtt::errorText(int code)
{
    // Indexed directly by the code, so the order must follow the codes of MosquittoClient: 2 gives
    // "Socket remote host closed".
    static const char *const socketTexts[] = {
        "Unknown Error",
        "Socket connection refused",
        "Socket remote host closed",
        "Socket host not found",
        "Socket access error",
        "Socket resource error",
        "Socket timeout error",
        "Socket datagram too large",
        "Socket network error",
        "Socket address in use error",
        "Socket address not available",
        "Socket unsupported socket operation",
        "Socket unfinished socket operation",
        "Socket proxy authentication required",
        "Socket ssl handshake failed",
        "Socket proxy connection refused",
        "Socket proxy connection closed",
        "Socket proxy connection timeout",
        "Socket proxy not found",
        "Socket proxy protocol error",
        "Socket operation error",
        "Socket ssl internal error",
        "Socket ssl invalid user data error",
        "Socket temporary error",
    };
    // Starts at 65536: code 65541 is index 5, "Mqtt no ping response".
    static const char *const mqttTexts[] = {
        "Mqtt unacceptable protocol version", "Mqtt identifier rejected", "Mqtt server unavailable",
        "Mqtt bad user name or password",     "Mqtt not authorized",      "Mqtt no ping response",
    };
    if (code >= 0 && code < int(std::size(socketTexts)))
        return QString::fromLatin1(socketTexts[code]);
    if (code >= 65536 && code < 65536 + int(std::size(mqttTexts)))
        return QString::fromLatin1(mqttTexts[code - 65536]);
    return QStringLiteral("Unknown Error");
}

void Mqtt::setKeepAlive(int seconds)
{
    // Reaches the client at the next connect(); a running connection keeps its old value.
    keepAliveSeconds = seconds;
}

void Mqtt::setReconnectInterval(int ms)
{
    reconnectMs = ms;
}

// The shorter overloads end here with empty strings and no TLS. An empty client identifier makes
// each connect() use a newly generated one.
void Mqtt::init(QString hostName, ushort port, QString clietnId, QString username, QString password,
                bool tls)
{
    this->hostName = hostName;
    this->port = port;
    clientId = clietnId;
    this->username = username;
    this->password = password;
    this->tls = tls;
}

void Mqtt::init(QString hostName, ushort port, QString clietnId, QString username, QString password)
{
    init(hostName, port, clietnId, username, password, false);
}

void Mqtt::init(QString hostName, ushort port, QString clietnId, QString username)
{
    init(hostName, port, clietnId, username, QString(), false);
}

void Mqtt::init(QString hostName, ushort port, QString clietnId)
{
    init(hostName, port, clietnId, QString(), QString(), false);
}

void Mqtt::init(QString hostName, ushort port)
{
    init(hostName, port, QString(), QString(), QString(), false);
}

void Mqtt::connect()
{
    // An earlier connection ends first, so a script may see disconnected() before the new attempt
    // begins.
    dropClient();
    client = new MosquittoClient(hostName, port, this);
    QObject::connect(client, &MosquittoClient::connected, this, &Mqtt::connected);
    QObject::connect(client, &MosquittoClient::disconnected, this, [this] {
        // The next attempt discards what was unsent without a drained signal, so the episode has
        // to end here.
        endEpisode();
        emit disconnected();
    });
    QObject::connect(client, &MosquittoClient::sendQueueDrained, this, &Mqtt::endEpisode);
    QObject::connect(client, &MosquittoClient::error, this,
                     [this](int code) { emit error(errorText(code)); });
    QObject::connect(client, &MosquittoClient::received, this,
                     [this](const QString &topic, const QByteArray &payload) {
                         emit received(topic, QString::fromUtf8(payload));
                     });
    client->setClientId(clientId);
    client->setUsername(username);
    client->setPassword(password.toUtf8());
    client->setTls(tls);
    client->setKeepAlive(keepAliveSeconds);
    client->setReconnectInterval(reconnectMs);
    // Comes last: it can report an error before it returns, and the signals and settings must be
    // in place by then.
    client->connectToHost();
}

void Mqtt::disconnect()
{
    dropClient();
}

void Mqtt::dropClient()
{
    if (!client)
        return;
    endEpisode();
    MosquittoClient *old = client;
    // Cleared before the signal below, so a slot that asks isConnected() gets false.
    client = nullptr;
    // The old client says nothing more: its late events would describe a connection the
    // script no longer has.
    QObject::disconnect(old, nullptr, this, nullptr);
    // Read before shutdown(), which sets the state to Disconnected. A client waiting for its next
    // attempt is already there and gives no signal, while one still connecting does.
    const bool wasDisconnected = old->state() == MosquittoClient::State::Disconnected;
    old->shutdown();
    // Deferred, because a script may call this from a slot that the old client's own signal is
    // running.
    old->deleteLater();
    if (!wasDisconnected)
        emit disconnected();
}

bool Mqtt::isConnected() const
{
    return client && client->state() == MosquittoClient::State::Connected;
}

void Mqtt::subscribe(QString topic)
{
    // Without a connection the request is ignored, not kept for later.
    if (isConnected())
        client->subscribe(topic);
}

void Mqtt::unsubscribe(QString topic)
{
    if (isConnected())
        client->unsubscribe(topic);
}

void Mqtt::publish(QString topic, QString payload, bool retain)
{
    if (!isConnected())
        return;
    // The limit counts UTF-8 bytes, not characters: 1000 Cyrillic letters take 2000.
    const QByteArray bytes = payload.toUtf8();
    // Asked beforehand because the client's publish() returns false for other refusals too, and
    // only a full queue counts as an overflow.
    if (client->sendQueueFull(bytes.size())) {
        dropped();
        return;
    }
    client->publish(topic, bytes, retain);
}

void Mqtt::dropped()
{
    // Further losses within an episode are only counted, so a script publishing in a loop gets one
    // error, not thousands.
    if (!overflow.drop())
        return;
    const QString text = QStringLiteral("Очередь сообщений MQTT переполнена (%1 сообщений): новые "
                                        "сообщения не отправляются")
                             .arg(MosquittoClient::maxUnsentMessages);
    qCritical("[Mqtt] %s", qUtf8Printable(text));
    emit error(text);
}

void Mqtt::endEpisode()
{
    // Called on draining, on a lost link and on dropping the client, so it often finds no episode
    // to end.
    if (overflow.running())
        qInfo("[Mqtt] Очередь сообщений MQTT освободилась; не отправлено сообщений: %lld",
              overflow.end());
}

void Mqtt::publish(QString topic, QString payload)
{
    publish(topic, payload, false);
}
