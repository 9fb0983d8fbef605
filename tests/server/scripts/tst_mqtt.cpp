/*
 * Drives the Mqtt channel through its public calls and signals, mostly against one mosquitto
 * broker process shared by all tests, and twice against a hand-made server that refuses or stays
 * mute. Each test sets up a channel, attaches signal spies, acts, then lets Qt's event loop run
 * until the expected signals or broker log entries appear. The broker is started once before the
 * first test, and cleanup brings it back to a running state after each one, so a test may pause or
 * kill it. Retained messages and log text can outlive the test that made them, which is why topics
 * and client identifiers differ between tests.
 */
#include "server/scripts/mosquittoclient.h"
#include "server/scripts/mqtt.h"
#include "tests/support/buildspeed.h"
#include "tests/support/freeport.h"
#include "tests/support/mosquittobroker.h"
#include "tests/support/pollerrig.h"
#include "tests/support/smtppeer.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// The MQTT channel against a real mosquitto broker on loopback.
class TestMqtt : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs private slots as tests in this order, apart from the special names:
    // initTestCase runs once first, cleanup after every test and data row, and a slot ending in
    // _data fills the table for its namesake.
    void initTestCase();
    void cleanup();
    void errorTextsCoverEveryCode_data();
    void errorTextsCoverEveryCode();
    void deliversMessagesOfSubscribedTopics();
    void keepsRetainedMessageForLaterSubscriber();
    void passesInvalidUtf8WithReplacementCharacters();
    void publishBeforeConnectDoesNothing();
    void checksPassword_data();
    void checksPassword();
    void reportsConnectionRefusals_data();
    void reportsConnectionRefusals();
    void generatedIdentifierIsBracedUuidWithCleanSession();
    void givenIdentifierKeepsItsSession();
    void reconnectingEmitsDisconnectedThenConnected();
    void disconnectWithoutClientEmitsNothing();
    void leavesBrokerPolitelyWhenDestroyed();
    void reportsRefusedConnection();
    void connectsOverTlsOnlyToTrustedBroker_data();
    void connectsOverTlsOnlyToTrustedBroker();
    void reconnectsAfterBrokerRestartWithoutScriptAction();
    void publishWhileBrokerDownSendsNothing();
    void reportsMissingPingResponse();
    void reconnectingInALoopHoldsOneSocket();
    void publishingToABrokerThatStopsReadingIsBounded();

private:
    // A channel connected to the broker's plain listener (or as given), or null on failure.
    std::unique_ptr<Mqtt> connectedChannel(quint16 port, const QString &id = {},
                                           const QString &user = {}, const QString &pass = {});

    // Declared before the broker, so it is destroyed after it: the broker's folder still exists
    // while the broker is being torn down.
    QTemporaryDir dir;
    std::unique_ptr<MosquittoBroker> broker;
};

void TestMqtt::initTestCase()
{
    // Installed once for the whole run; publishingToABrokerThatStopsReadingIsBounded later clears
    // the capture and reads the channel's log messages from it.
    pollerrig::LogCapture::instance().install();
    QVERIFY(dir.isValid());
    broker = std::make_unique<MosquittoBroker>(dir.path());
    // The only account in this file. The tests on passwordPort log in as this user, and the
    // matching password appears again in checksPassword_data.
    QVERIFY2(broker->addUser("script", "верный"), qPrintable(broker->error()));
    QVERIFY2(broker->start(), qPrintable(broker->error()));
    // The channel trusts the system's CA store; here that is the test CA.
    qputenv("SSL_CERT_FILE", broker->trustedCertificates().caCertificate.toLocal8Bit());
}

// Runs after failed tests too, since a failing QVERIFY merely returns from the test function.
// Resuming comes first because a test may end with the broker paused, as
// reportsMissingPingResponse does; a broker left killed is started again.
void TestMqtt::cleanup()
{
    broker->resume();
    if (!broker->isRunning())
        QVERIFY2(broker->start(), qPrintable(broker->error()));
}

std::unique_ptr<Mqtt> TestMqtt::connectedChannel(quint16 port, const QString &id,
                                                 const QString &user, const QString &pass)
{
    auto channel = std::make_unique<Mqtt>();
    // Set before connecting and short compared with the 5 s waits, so the tests that restart the
    // broker see the channel come back well within their limit.
    channel->setReconnectInterval(200);
    channel->init("127.0.0.1", port, id, user, pass);
    QSignalSpy connected(channel.get(), &Mqtt::connected);
    channel->connect();
    // QSignalSpy::wait only notices signals that arrive while it waits, and returns false on
    // timeout. The isEmpty check accepts a connected signal already emitted from within connect().
    // Callers attach their own spies afterwards, so those do not count this first connection.
    if (!connected.wait(5000) && connected.isEmpty())
        return nullptr;
    return channel;
}

void TestMqtt::errorTextsCoverEveryCode_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // The list index is the error code. It equals QAbstractSocket::SocketError plus one:
    // ConnectionRefusedError is 0 in Qt and gives code 1, while UnknownSocketError is -1 and gives
    // code 0. Inserting or reordering a text shifts the codes after it.
    const QStringList socketTexts{"Unknown Error",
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
                                  "Socket temporary error"};
    for (int code = 0; code < socketTexts.size(); ++code)
        QTest::addRow("%d", code) << code << socketTexts.at(code);
    // These codes start at 65536, clear of the socket range. The first five follow the CONNACK
    // return codes 1 to 5, so return code 5 becomes 65540; the last, 65541, is for a ping left
    // unanswered.
    const QStringList mqttTexts{
        "Mqtt unacceptable protocol version", "Mqtt identifier rejected", "Mqtt server unavailable",
        "Mqtt bad user name or password",     "Mqtt not authorized",      "Mqtt no ping response"};
    for (int i = 0; i < mqttTexts.size(); ++i)
        QTest::addRow("%d", 65536 + i) << 65536 + i << mqttTexts.at(i);
    // Values just outside the two ranges: -1 and 24 around the socket codes 0 to 23, 65535 and
    // 65542 around the MQTT codes 65536 to 65541. The others lie far from either edge.
    for (int code : {-1, 24, 100, 65535, 65542, 1 << 30})
        QTest::addRow("%d", code) << code << QStringLiteral("Unknown Error");
}

void TestMqtt::errorTextsCoverEveryCode()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(Mqtt::errorText(code), text);
}

void TestMqtt::deliversMessagesOfSubscribedTopics()
{
    auto channel = connectedChannel(broker->plainPort);
    QVERIFY(channel);
    QSignalSpy received(channel.get(), &Mqtt::received);
    // The plus sign matches exactly one topic level, so site/zone/5 and site/zone/6 match and
    // site/other does not.
    channel->subscribe("site/zone/+");
    channel->subscribe("site/kept");
    channel->publish("site/zone/5", "Пожар");
    channel->publish("site/other", "not subscribed");
    channel->unsubscribe("site/kept");
    channel->publish("site/kept", "after unsubscribe");
    // Sent last as a marker. Everything goes over one connection in order, so once this message is
    // back the broker has already dealt with the two that must not be delivered.
    channel->publish("site/zone/6", "Норма");
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 5000);
    // The count of 2 may be reached before a surplus message arrives; the short wait gives one the
    // chance to show up and spoil the second comparison.
    QTest::qWait(100);
    QCOMPARE(received.size(), 2);
    QCOMPARE(received.at(0), (QVariantList{"site/zone/5", QStringLiteral("Пожар")}));
    QCOMPARE(received.at(1), (QVariantList{"site/zone/6", QStringLiteral("Норма")}));
}

void TestMqtt::keepsRetainedMessageForLaterSubscriber()
{
    auto publisher = connectedChannel(broker->plainPort);
    QVERIFY(publisher);
    QSignalSpy own(publisher.get(), &Mqtt::received);
    publisher->subscribe("retained/state");
    // The third argument asks the broker to retain the message. The publisher subscribes to its
    // own topic only to learn when the broker has processed it, so the second channel surely
    // subscribes after the publication.
    publisher->publish("retained/state", "снят", true);
    QTRY_COMPARE_WITH_TIMEOUT(own.size(), 1, 5000); // the broker has it

    auto subscriber = connectedChannel(broker->plainPort);
    QVERIFY(subscriber);
    QSignalSpy received(subscriber.get(), &Mqtt::received);
    subscriber->subscribe("retained/state");
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
    QCOMPARE(received.at(0), (QVariantList{"retained/state", QStringLiteral("снят")}));
}

void TestMqtt::passesInvalidUtf8WithReplacementCharacters()
{
    auto channel = connectedChannel(broker->plainPort);
    QVERIFY(channel);
    QSignalSpy received(channel.get(), &Mqtt::received);
    channel->subscribe("raw");

    MosquittoClient raw("127.0.0.1", broker->plainPort);
    QSignalSpy rawConnected(&raw, &MosquittoClient::connected);
    raw.connectToHost();
    QVERIFY(rawConnected.wait(5000));
    // Sent through MosquittoClient because its publish takes raw bytes. Neither 0xff nor 0xfe can
    // occur in valid UTF-8, and each becomes one U+FFFD, so the four bytes arrive as four
    // characters.
    QVERIFY(raw.publish("raw", QByteArray("ok\xff\xfe"), false));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
    QCOMPARE(received.at(0).at(1).toString(), QStringLiteral("ok\uFFFD\uFFFD"));
}

void TestMqtt::publishBeforeConnectDoesNothing()
{
    auto watcher = connectedChannel(broker->plainPort);
    QVERIFY(watcher);
    QSignalSpy received(watcher.get(), &Mqtt::received);
    // The watcher has a working connection of its own and its filter covers both early/a and
    // early/b, so anything the unconnected channel managed to send would be seen here.
    watcher->subscribe("early/#");

    Mqtt channel;
    QSignalSpy errors(&channel, &Mqtt::error);
    channel.publish("early/a", "x", true);
    channel.subscribe("early/#");
    channel.init("127.0.0.1", broker->plainPort);
    channel.publish("early/b", "x"); // stored values, still no connection
    // Absence of a signal cannot be waited for, so a fixed time passes before the counts are
    // checked.
    QTest::qWait(200);
    QCOMPARE(received.size(), 0);
    QCOMPARE(errors.size(), 0);
}

void TestMqtt::checksPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error");

    QTest::newRow("right password") << QStringLiteral("верный") << QString();
    // mosquitto answers a wrong password with CONNACK 5, for MQTT 3.1.1 as well.
    QTest::newRow("wrong password") << "wrong"
                                    << "Mqtt not authorized";
}

void TestMqtt::checksPassword()
{
    QFETCH(QString, password);
    QFETCH(QString, error);

    Mqtt channel;
    channel.init("127.0.0.1", broker->passwordPort, "pw-check", "script", password);
    QSignalSpy connected(&channel, &Mqtt::connected);
    QSignalSpy errors(&channel, &Mqtt::error);
    channel.connect();
    // An empty error column marks the row that must connect; any other text is the first error
    // expected, with no connected signal at all.
    if (error.isEmpty()) {
        QVERIFY(connected.wait(5000));
        QCOMPARE(errors.size(), 0);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 5000);
        QCOMPARE(errors.at(0).at(0).toString(), error);
        QCOMPARE(connected.size(), 0);
    }
}

void TestMqtt::reportsConnectionRefusals_data()
{
    QTest::addColumn<int>("returnCode");
    QTest::addColumn<QString>("error");

    // The rows cover all refusal codes MQTT 3.1.1 defines. A scripted server is needed because a
    // wrong password makes mosquitto answer only with code 5.
    QTest::newRow("1") << 1 << "Mqtt unacceptable protocol version";
    QTest::newRow("2") << 2 << "Mqtt identifier rejected";
    QTest::newRow("3") << 3 << "Mqtt server unavailable";
    QTest::newRow("4") << 4 << "Mqtt bad user name or password";
    QTest::newRow("5") << 5 << "Mqtt not authorized";
}

// A broker of its own that answers CONNECT with the refusal of the row.
void TestMqtt::reportsConnectionRefusals()
{
    QFETCH(int, returnCode);
    QFETCH(QString, error);

    QTcpServer refusing;
    // Port 0 lets the system pick a free port, which serverPort() reports below.
    QVERIFY(refusing.listen(QHostAddress::LocalHost, 0));
    QByteArray connectPacket;
    connect(&refusing, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = refusing.nextPendingConnection();
        // The socket pointer is captured by value because it is a local of the outer lambda, gone
        // by the time data arrives; connectPacket belongs to the test function and is captured by
        // reference.
        connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            connectPacket += socket->readAll();
            // A CONNACK packet: type 0x20, remaining length 2, flags 0, then the return code, so
            // row 5 sends 20 02 00 05. The explicit length 3 matters: without it the byte array
            // would end before the zero byte and the packet would be one byte short.
            socket->write(QByteArray("\x20\x02\x00", 3) + char(returnCode));
        });
    });
    Mqtt channel;
    channel.init("127.0.0.1", refusing.serverPort(), "gate", "script", "wrong");
    QSignalSpy connected(&channel, &Mqtt::connected);
    QSignalSpy errors(&channel, &Mqtt::error);
    channel.connect();
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 5000);
    QCOMPARE(errors.at(0).at(0).toString(), error);
    QCOMPARE(connected.size(), 0);
    // The packet type sits in the upper four bits of the first byte, and CONNECT is type 1.
    QCOMPARE(connectPacket.at(0), char(0x10)); // it was a CONNECT
    QVERIFY(connectPacket.contains("gate"));
}

void TestMqtt::generatedIdentifierIsBracedUuidWithCleanSession()
{
    auto channel = connectedChannel(broker->plainPort);
    QVERIFY(channel);
    const QRegularExpression line(QStringLiteral(
        "New client connected from 127\\.0\\.0\\.1:\\d+ as (\\S+) \\(p\\d, c(\\d), k5"));
    QString id;
    QString clean;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // The log also holds connections of earlier tests, so the loop overwrites id and clean
            // with each match and ends with the latest one. The pattern captures the client
            // identifier and the clean session flag, and demands a keep-alive of 5.
            auto matches = line.globalMatch(broker->log());
            while (matches.hasNext()) {
                const auto match = matches.next();
                id = match.captured(1);
                clean = match.captured(2);
            }
            return !id.isEmpty();
        }(),
        3000);
    // 32 hexadecimal digits, 4 hyphens and 2 braces.
    QCOMPARE(id.size(), 38);
    QVERIFY2(
        QRegularExpression("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$")
            .match(id)
            .hasMatch(),
        qPrintable(id));
    QCOMPARE(clean, QStringLiteral("1"));
}

void TestMqtt::givenIdentifierKeepsItsSession()
{
    auto channel = connectedChannel(broker->plainPort, "sensor-gate-7");
    QVERIFY(channel);
    // Here the log must show c0, a session the broker keeps, where a generated identifier gives
    // c1.
    QTRY_VERIFY_WITH_TIMEOUT(
        broker->log().contains(QRegularExpression("as sensor-gate-7 \\(p\\d, c0, k5")), 3000);
}

void TestMqtt::reconnectingEmitsDisconnectedThenConnected()
{
    auto channel = connectedChannel(broker->plainPort);
    QVERIFY(channel);
    QStringList order;
    connect(channel.get(), &Mqtt::connected, this, [&] { order << "connected"; });
    connect(channel.get(), &Mqtt::disconnected, this, [&] { order << "disconnected"; });
    channel->connect();
    // Checked before the event loop runs again: connect() on a connected channel emits
    // disconnected before it returns, while the new connected signal comes later.
    QCOMPARE(order, QStringList{"disconnected"});
    QTRY_COMPARE_WITH_TIMEOUT(order, (QStringList{"disconnected", "connected"}), 5000);

    // The new connection works; the old one says nothing more.
    QSignalSpy received(channel.get(), &Mqtt::received);
    channel->subscribe("again");
    channel->publish("again", "1");
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
    channel->disconnect();
    // disconnect() likewise emits its signal before returning, so no wait is needed. The publish
    // after it must have no effect, and no further signal may follow.
    QCOMPARE(order, (QStringList{"disconnected", "connected", "disconnected"}));
    channel->publish("again", "2");
    QTest::qWait(200);
    QCOMPARE(received.size(), 1);
    QCOMPARE(order.size(), 3);
}

void TestMqtt::disconnectWithoutClientEmitsNothing()
{
    Mqtt channel;
    QSignalSpy disconnected(&channel, &Mqtt::disconnected);
    channel.disconnect();
    channel.init("127.0.0.1", broker->plainPort);
    // Neither an untouched channel nor one that was given its settings but never connected has
    // anything to drop, so both calls stay silent.
    channel.disconnect();
    QCOMPARE(disconnected.size(), 0);
}

void TestMqtt::leavesBrokerPolitelyWhenDestroyed()
{
    auto channel = connectedChannel(broker->plainPort, "leaving-gate");
    QVERIFY(channel);
    QSignalSpy disconnected(channel.get(), &Mqtt::disconnected);
    // The spy is an object of its own and keeps its record after the channel is gone, so a signal
    // emitted during destruction can still be counted.
    channel.reset();
    QCOMPARE(disconnected.size(), 1); // dropped as disconnect() drops it
    // A DISCONNECT packet, not a dropped connection.
    QTRY_VERIFY_WITH_TIMEOUT(broker->log().contains("Client leaving-gate disconnected."), 3000);
}

void TestMqtt::reportsRefusedConnection()
{
    const quint16 port = testports::freeTcpPort(); // nothing listens there
    Mqtt channel;
    channel.setReconnectInterval(100);
    channel.init("127.0.0.1", port);
    QSignalSpy errors(&channel, &Mqtt::error);
    QSignalSpy disconnected(&channel, &Mqtt::disconnected);
    channel.connect();
    // Tried again and again by itself.
    QTRY_VERIFY_WITH_TIMEOUT(errors.size() >= 3, 5000);
    for (const auto &arguments : errors)
        QCOMPARE(arguments.at(0).toString(), QStringLiteral("Socket connection refused"));
    // Failed attempts give only errors; disconnected is reserved for a connection that had been
    // established.
    QCOMPARE(disconnected.size(), 0);
}

void TestMqtt::connectsOverTlsOnlyToTrustedBroker_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<bool>("clientFiles");
    QTest::addColumn<QString>("error");

    const QString handshake = QStringLiteral("Socket ssl handshake failed");
    QTest::newRow("trusted CA") << "tls" << false << QString();
    QTest::newRow("unknown CA") << "untrusted" << false << handshake;
    QTest::newRow("host name not in the certificate") << "wrongName" << false << handshake;
    QTest::newRow("client certificate from ./cert.crt and ./cert.key")
        << "clientCertificate" << true << QString();
    QTest::newRow("client certificate demanded, none at hand")
        << "clientCertificate" << false << handshake;
}

void TestMqtt::connectsOverTlsOnlyToTrustedBroker()
{
    QFETCH(QString, listener);
    QFETCH(bool, clientFiles);
    QFETCH(QString, error);

    const QMap<QString, quint16> ports{{"tls", broker->tlsPort},
                                       {"untrusted", broker->untrustedPort},
                                       {"wrongName", broker->wrongNamePort},
                                       {"clientCertificate", broker->clientCertificatePort}};
    // The client's own certificate is looked for in the current folder.
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    if (clientFiles) {
        QVERIFY(QFile::copy(broker->clientCertificate, workDir.filePath("cert.crt")));
        QVERIFY(QFile::copy(broker->clientKey, workDir.filePath("cert.key")));
    }
    const QString oldCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir.path()));
    // Runs on every exit, including an early return from a failed check. It is declared after
    // workDir and so fires before that folder is deleted, which keeps the process from staying in
    // a removed directory.
    const auto restoreCurrent = qScopeGuard([&] { QDir::setCurrent(oldCurrent); });

    Mqtt channel;
    // Longer than the whole test, so no automatic retry mixes its errors with those of the first
    // attempt.
    channel.setReconnectInterval(60000);
    channel.init("127.0.0.1", ports.value(listener), "", "", "", true);
    QSignalSpy connected(&channel, &Mqtt::connected);
    QSignalSpy errors(&channel, &Mqtt::error);
    channel.connect();
    if (error.isEmpty()) {
        QVERIFY2(connected.wait(5000),
                 qPrintable(errors.isEmpty() ? QString() : errors.at(0).at(0).toString()));
        QSignalSpy received(&channel, &Mqtt::received);
        channel.subscribe("tls");
        channel.publish("tls", "секрет");
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
        QCOMPARE(errors.size(), 0);
    } else {
        // Some refusals come at once, from within connect.
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 5000);
        QCOMPARE(errors.at(0).at(0).toString(), error);
        QTest::qWait(100);
        QCOMPARE(connected.size(), 0);
    }
}

void TestMqtt::reconnectsAfterBrokerRestartWithoutScriptAction()
{
    auto channel = connectedChannel(broker->plainPort);
    QVERIFY(channel);
    QSignalSpy connected(channel.get(), &Mqtt::connected);
    QSignalSpy disconnected(channel.get(), &Mqtt::disconnected);
    QSignalSpy errors(channel.get(), &Mqtt::error);
    broker->kill();
    // The loss must be noticed before the broker starts again. The spies were attached after the
    // first connection, so they count only this loss and the reconnection that follows.
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 5000);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Socket remote host closed"));
    QVERIFY2(broker->start(), qPrintable(broker->error()));
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, 5000);
    // Retries that failed while the broker was down must not have added further disconnected
    // signals.
    QCOMPARE(disconnected.size(), 1);

    QSignalSpy received(channel.get(), &Mqtt::received);
    channel->subscribe("back");
    channel->publish("back", "1");
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
}

void TestMqtt::publishWhileBrokerDownSendsNothing()
{
    auto channel = connectedChannel(broker->plainPort);
    QVERIFY(channel);
    QSignalSpy connected(channel.get(), &Mqtt::connected);
    QSignalSpy disconnected(channel.get(), &Mqtt::disconnected);
    broker->kill();
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, 5000);
    // Published as retained so that a late delivery would leave a trace: had the channel stored it
    // and sent it after reconnecting, the broker would hand it to the fresh subscriber below.
    channel->publish("down/state", "lost", true);
    QVERIFY2(broker->start(), qPrintable(broker->error()));
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, 5000);

    // Nothing was kept for later: a fresh subscriber finds no retained message.
    auto subscriber = connectedChannel(broker->plainPort);
    QVERIFY(subscriber);
    QSignalSpy received(subscriber.get(), &Mqtt::received);
    subscriber->subscribe("down/state");
    QTest::qWait(300);
    QCOMPARE(received.size(), 0);
}

void TestMqtt::reportsMissingPingResponse()
{
    auto channel = connectedChannel(broker->plainPort);
    QVERIFY(channel);
    QSignalSpy errors(channel.get(), &Mqtt::error);
    QSignalSpy disconnected(channel.get(), &Mqtt::disconnected);
    // The paused broker does not close the connection, so the loss shows only through the
    // unanswered ping. cleanup resumes the broker afterwards.
    broker->pause();
    // Keep-alive 5 s, the shortest the library takes: a ping after 5 s, given up 5 s later;
    // a loaded sanitized run has taken more than 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 15000 * buildspeed::slowdown);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Mqtt no ping response"));
    QCOMPARE(disconnected.size(), 1);
}

void TestMqtt::reconnectingInALoopHoldsOneSocket()
{
    // A broker that accepts and never answers: every attempt stays open until dropped.
    MutePeer mute;
    QVERIFY(mute.start());
    // Counts the open descriptors of this process through Linux's /proc. The System filter is
    // needed because entries for sockets are links without a real target, which QDir would
    // otherwise leave out. The handle used for listing is in both counts and cancels out.
    const auto descriptors = [] {
        return int(QDir(QStringLiteral("/proc/self/fd"))
                       .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                       .size());
    };
    Mqtt mqtt;
    mqtt.init("127.0.0.1", mute.serverPort());
    // Taken after the mute server is listening, so its own socket is not counted as growth.
    const int before = descriptors();
    // One script run: no return to the event loop between the attempts.
    for (int i = 0; i < 300; ++i)
        mqtt.connect();
    // Each attempt must release the previous one inside connect() itself. If that waited for the
    // event loop, the 300 attempts would hold some 300 descriptors here instead of at most 3.
    QVERIFY2(descriptors() - before <= 3, qPrintable(QString::number(descriptors() - before)));
    mqtt.disconnect();
    QVERIFY(descriptors() - before <= 2);
}

void TestMqtt::publishingToABrokerThatStopsReadingIsBounded()
{
    using pollerrig::LogCapture;
    // Drops messages captured during earlier tests, since the checks below expect exactly one
    // entry of each kind.
    LogCapture::instance().clear();
    auto channel = connectedChannel(broker->plainPort);
    QVERIFY(channel);
    QSignalSpy errors(channel.get(), &Mqtt::error);
    broker->pause();
    const QString full = QStringLiteral("Очередь сообщений MQTT переполнена (%1 сообщений): новые "
                                        "сообщения не отправляются")
                             .arg(MosquittoClient::maxUnsentMessages);
    // Far more than the socket's buffers and the queue together hold, in one script run.
    const QString payload(4096, QLatin1Char('m'));
    // 8000 payloads of 4096 bytes make 32,768,000 bytes, about 31 MiB.
    for (int i = 0; i < 8000; ++i)
        channel->publish("morv/storm", payload);
    // The overflow is reported once, not for every rejected message, and from within publish(), as
    // the event loop has not run since the loop above.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), full);
    QCOMPARE(LogCapture::instance().matching('C', full), QStringList{"[Mqtt] " + full});
    broker->resume();
    // Once the broker reads again the queue is written out and the episode ends.
    const QString freed = QStringLiteral("[Mqtt] Очередь сообщений MQTT освободилась; не "
                                         "отправлено сообщений: ");
    QTRY_COMPARE_WITH_TIMEOUT(LogCapture::instance().matching('I', freed).size(), 1, 20000);
    bool counted = false;
    // The log message ends with the number of messages not sent; cutting off the known beginning
    // leaves just that number. toInt clears counted if anything else remains.
    QVERIFY(LogCapture::instance().matching('I', freed).first().mid(freed.size()).toInt(&counted) >
            0);
    QVERIFY(counted);
}

// Creates a QCoreApplication, which supplies the event loop for sockets and timers without needing
// a display.
QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
