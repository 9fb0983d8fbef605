// A command-line operator client: logs in as a workstation, optionally as an operator, lists
// the consoles, sends a zone control and prints every message the server sends.
//
//   MorvTestClient --port 54321 --id sample-arm --password arm [--operator-password op]
//                  [--list] [--control 1:2:769,770] [--listen 10]

#include "tests/support/testclient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>

#include <cstdio>

namespace {

// Needs a non-empty message, since at(0) reads the code byte; both callers check for that first.
// The quint8 cast keeps codes above 127 positive where char is signed: 200 prints as 200, not
// 4294967240. Bytes 08 01 02 print as "<- 8 01 02".
void print(const QByteArray &message)
{
    std::printf("<- %u %s\n", unsigned(quint8(message.at(0))),
                message.mid(1).toHex(' ').constData());
    // Piped output is block-buffered, so without the flush a reader would see messages late.
    std::fflush(stdout);
}

// Returns the 20 raw digest bytes, not hex text; workstation and operator passwords both go
// through here.
QByteArray digest(const QString &password)
{
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({
        {"host", "Server address.", "address", "127.0.0.1"},
        {"port", "Client port.", "port", "54321"},
        {"id", "Workstation identifier.", "text"},
        {"password", "Workstation password.", "text"},
        {"operator-password", "Operator password (request 80).", "text"},
        {"list", "Ask for the console list (request 7)."},
        {"control", "Zone control console:command:zone[,zone...].", "spec"},
        {"listen", "Seconds to print pushes before leaving.", "seconds", "0"},
    });
    // Exits the process itself on --help or an unknown option.
    parser.process(app);

    TestClient client;
    if (!client.connectTo(quint16(parser.value("port").toUInt()), parser.value("host"))) {
        std::fprintf(stderr, "cannot connect\n");
        return 2;
    }
    if (!client.login(parser.value("id"), digest(parser.value("password")))) {
        std::fprintf(stderr, "login refused\n");
        return 3;
    }
    std::printf("logged in, challenge %08x\n", client.lastChallenge);
    if (parser.isSet("operator-password")) {
        // Has to follow the login, because the proof is computed from client.lastChallenge.
        client.send(
            TestClient::message(80, TestClient::proof(client.lastChallenge,
                                                      digest(parser.value("operator-password")))));
        // Messages that arrive ahead of reply 81 are dropped here and never printed. An empty
        // result means only that no 81 came within 3 seconds.
        const QByteArray reply = client.waitFor(81, 3000);
        if (reply.isEmpty()) {
            std::fprintf(stderr, "operator refused\n");
            return 4;
        }
        print(reply);
    }
    if (parser.isSet("list"))
        client.send(TestClient::message(7));
    if (parser.isSet("control")) {
        // 1:2:769,770 gives console 1, command 2 and zones 769 and 770.
        const QStringList parts = parser.value("control").split(':');
        if (parts.size() != 3) {
            std::fprintf(stderr, "--control console:command:zone[,zone...]\n");
            return 1;
        }
        QList<quint16> zones;
        for (const QString &z : parts.at(2).split(','))
            zones.append(quint16(z.toUInt()));
        client.send(TestClient::controlZones(quint8(parts.at(0).toUInt()),
                                             quint8(parts.at(1).toUInt()), zones));
    }
    // Replies to --list and --control are first read in the loop below, so it runs for at least a
    // second even with the default --listen 0; --listen 10 gives 10000 ms.
    QDeadlineTimer deadline(qMax(1000, parser.value("listen").toInt() * 1000));
    while (!deadline.hasExpired() && client.isConnected()) {
        // Waiting in slices of at most 500 ms lets the loop notice a closed connection early; with
        // 120 ms left, it waits only 120.
        const QByteArray message = client.next(int(qMin<qint64>(500, deadline.remainingTime())));
        if (!message.isEmpty())
            print(message);
    }
    return 0;
}
