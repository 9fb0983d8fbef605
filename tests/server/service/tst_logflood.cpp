// The server program's logs against clients that flood them without ever logging in: 150,000
// connections from one address that each send a frame header with a bad marker, then 19
// addresses (127.0.0.2 to 127.0.0.20) sending long unknown workstation identifiers over the
// client link and long "armId" texts over the WebSocket interface. The lines each log had
// before the floods (its start-up lines) are still in the log or its ".bak" afterwards, the
// logs stay within their budgets, and the lines not written are counted in summary lines.
//
// MORV_LOG_FLOOD sets the bad-marker connections (150,000; a fifth under AddressSanitizer,
// where each costs several times more) and MORV_LOG_FLOOD_IDS the connections per address and
// interface (600; a fifth under AddressSanitizer). The server's budgets run on a minute of
// ten seconds (MORV_LOG_WINDOW_MS), so that the summaries need not be waited for for minutes.

#include "server/requests/tcpframe.h"
#include "server/service/messagehandler.h"
#include "tests/support/accesswriter.h"
#include "tests/support/buildspeed.h"
#include "tests/support/eventsite.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/freeport.h"
#include "tests/support/serverlauncher.h"
#include "tests/support/testclient.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#ifndef MORV_SERVER_PATH
#define MORV_SERVER_PATH ""
#endif

namespace {

int scaled(const char *name, int full)
{
    return eventsite::envInt(name, buildspeed::sanitized ? full / 5 : full);
}

// One connection from `from` to the port: sends `bytes`, then reads until the server closes
// or, when `replyAfter` is given, until that many bytes came back, sends `then` and reads
// what follows once. True when the exchange went as described. Plain sockets: every
// connection must be able to name its own source address.
bool exchange(const char *from, quint16 port, const QByteArray &bytes, qsizetype replyAfter = 0,
              const QByteArray &then = {})
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) == 0 &&
              ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof(remote)) == 0 &&
              ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    char buffer[4096];
    if (ok && replyAfter > 0) {
        QByteArray reply;
        while (ok && reply.size() < replyAfter && !reply.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            ok = n > 0;
            if (ok)
                reply.append(buffer, n);
        }
        ok = ok && ::send(fd, then.constData(), size_t(then.size()), MSG_NOSIGNAL) == then.size();
        ok = ok && ::recv(fd, buffer, sizeof(buffer), 0) > 0;
        // Reset, not closed: a client that leaves at once, with no time-wait of its own.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    } else if (ok) {
        while (::recv(fd, buffer, sizeof(buffer), 0) > 0) {
        }
    }
    ::close(fd);
    return ok;
}

// The same exchange many times over a few threads; the number that went as described.
int flood(int count, int threads, const std::function<bool(int)> &one)
{
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                if (one(i))
                    ++done;
            }
        });
    }
    for (std::thread &t : pool)
        t.join();
    return done;
}

QByteArray webSocketUpgrade(quint16 port)
{
    return QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n")
        .arg(port)
        .toLatin1();
}

// A client's text frame: masked, with a zero mask (the payload as it is).
QByteArray webSocketText(const QByteArray &text)
{
    QByteArray frame(1, char(0x81));
    if (text.size() < 126) {
        frame.append(char(0x80 | text.size()));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char(text.size() >> 8));
        frame.append(char(text.size() & 0xFF));
    }
    frame.append(QByteArray(4, '\0'));
    return frame + text;
}

struct Log
{
    QString text; // the ".bak" and then the log
    qint64 lines = 0;
    qint64 size = 0;
    bool rotated = false;
};

Log readLog(const QString &folder, const QString &name)
{
    Log log;
    for (const QString &suffix : {QStringLiteral(".bak"), QString()}) {
        const QString path = QDir(folder).filePath(name + suffix);
        const QString text = eventsite::readText(path);
        log.text += text;
        log.lines += text.count(QLatin1Char('\n'));
        if (suffix.isEmpty())
            log.size = QFileInfo(path).size();
        else
            log.rotated = QFileInfo::exists(path);
    }
    return log;
}

qint64 summed(const QString &text, const QRegularExpression &re)
{
    qint64 sum = 0;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext())
        sum += it.next().captured(1).toLongLong();
    return sum;
}

} // namespace

class TestLogFlood : public QObject
{
    Q_OBJECT

private slots:
    void floodsLeaveTheStartUpLinesInEveryLog();
};

void TestLogFlood::floodsLeaveTheStartUpLinesInEveryLog()
{
    // At least enough to pass every budget.
    const int badMarkers = qMax(5000, scaled("MORV_LOG_FLOOD", 150000));
    const int perAddress = qMax(60, scaled("MORV_LOG_FLOOD_IDS", 600));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const quint16 port = testports::freeTcpPort();
    const quint16 webPort = testports::freeTcpPort();
    FixtureWriter writer(dir.path());
    writer.setOption("serverPort", port);
    writer.setOption("webPort", webPort);
    QVERIFY(writer.writeAll({}));
    AccessFixture access;
    access.workstation(1, QStringLiteral("Пост")).byIdentifier("arm-1").password("secret");
    QVERIFY(access.writeAll(dir.path()));
    constexpr qint64 window = 10000;
    qputenv("MORV_LOG_WINDOW_MS", QByteArray::number(window));
    const auto unsetWindow = qScopeGuard([] { qunsetenv("MORV_LOG_WINDOW_MS"); });
    QProcess server;
    eventsite::dieWithParent(server);
    // Its standard error repeats every line it logs: a pipe nobody reads would stop it.
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    QVERIFY(serverlauncher::startServer(server, MORV_SERVER_PATH, dir.path()));
    const auto stop = qScopeGuard([&server] {
        server.kill();
        server.waitForFinished(5000);
    });
    const QString logs = dir.filePath("log/ServerMorv");
    // Both listeners are up.
    const auto listening = [port] {
        TestClient probe;
        return probe.connectTo(port, QStringLiteral("127.0.0.1"), 500);
    };
    QTRY_VERIFY_WITH_TIMEOUT(listening(), 15000 * buildspeed::slowdown);
    QTRY_VERIFY_WITH_TIMEOUT(exchange("127.0.0.1", webPort, webSocketUpgrade(webPort), 1,
                                      webSocketText(R"({"funct":"armId","id":"probe"})")),
                             15000 * buildspeed::slowdown);

    // The start-up lines of each log, as they were before any flood.
    const QStringList names = {QStringLiteral("Critical.log"), QStringLiteral("Connections.log"),
                               QStringLiteral("WebSocket.log")};
    QHash<QString, QStringList> startUp;
    for (const QString &name : names) {
        const QStringList lines =
            readLog(logs, name).text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty(), qPrintable(name));
        startUp.insert(name, lines.mid(0, 3));
        qInfo("%s begins with: %s", qUtf8Printable(name), qUtf8Printable(lines.first()));
    }
    QElapsedTimer clock;
    clock.start();

    // A whole header, its marker wrong.
    const QByteArray badMarker(TcpFrame::headerSize, char(0x55));
    const int bad =
        flood(badMarkers, 4, [&](int) { return exchange("127.0.0.1", port, badMarker); });
    const qint64 badMs = clock.elapsed();

    // 19 addresses, each naming a workstation of 300 characters no table knows.
    const auto address = [](int i) {
        return QByteArray("127.0.0.") + QByteArray::number(2 + i % 19);
    };
    const int ids = flood(19 * perAddress, 4, [&](int i) {
        const QString id = QStringLiteral("%1-%2").arg(i).arg(QString(300, QLatin1Char('w')));
        return exchange(address(i).constData(), port,
                        TcpFrame::encode(TestClient::message(1, id), false));
    });
    // The same over the web: "armId" texts of 400 characters.
    const int webIds = flood(19 * perAddress, 4, [&](int i) {
        const QByteArray text = QStringLiteral(R"({"funct":"armId","id":"%1-%2","pwd":"x"})")
                                    .arg(i)
                                    .arg(QString(400, QLatin1Char('v')))
                                    .toUtf8();
        return exchange(address(i).constData(), webPort, webSocketUpgrade(webPort), 1,
                        webSocketText(text));
    });
    const qint64 floodMs = clock.elapsed();
    qInfo("%d of %d bad-marker connections in %lld ms; %d of %d identifier and %d of %d armId "
          "connections from 19 addresses in %lld ms",
          bad, badMarkers, badMs, ids, 19 * perAddress, webIds, 19 * perAddress, floodMs - badMs);
    QVERIFY(bad >= badMarkers * 99 / 100);
    QVERIFY(ids >= 19 * perAddress * 99 / 100);
    QVERIFY(webIds >= 19 * perAddress * 99 / 100);

    // Right after the floods: what each log kept.
    const auto startUpKept = [&](const QString &name, const Log &log) {
        const QStringList lines = startUp.value(name);
        return std::all_of(lines.cbegin(), lines.cend(),
                           [&](const QString &line) { return log.text.contains(line); });
    };
    for (const QString &name : names) {
        const Log log = readLog(logs, name);
        qInfo("%s after the floods: %lld lines in the log and its .bak, %lld bytes%s, start-up "
              "lines %s",
              qUtf8Printable(name), log.lines, log.size, log.rotated ? " (rotated)" : "",
              startUpKept(name, log) ? "kept" : "gone");
    }
    for (const QString &name : names) {
        const Log log = readLog(logs, name);
        QVERIFY2(startUpKept(name, log), qPrintable(name));
        QVERIFY2(!log.rotated, qPrintable(name));
    }

    // The lines not written are summed up once their minute has passed (the watchdog looks
    // each second; a loaded machine takes longer).
    const QRegularExpression addressSummary(
        QStringLiteral("IP: [^ ]+: не записано строк: (\\d+) \\(больше 131072 байт за минуту\\)"));
    const QRegularExpression badSummary(
        QStringLiteral("IP: 127\\.0\\.0\\.1: не записано строк: (\\d+) \\(больше"));
    const QRegularExpression overallSummary(
        QStringLiteral("Все клиенты: не записано строк: (\\d+) \\(источников: (\\d+)"));
    const qint64 margin = 15000 * buildspeed::slowdown;
    // The overall one a minute after its first refusal, during the web flood.
    QTRY_VERIFY_WITH_TIMEOUT(readLog(logs, "WebSocket.log").text.contains(overallSummary),
                             qMax<qint64>(1000, floodMs + window + margin - clock.elapsed()));
    for (const QString &name : names) {
        const Log log = readLog(logs, name);
        QVERIFY2(startUpKept(name, log), qPrintable(name));
        qInfo("%s: summed up: %lld lines of single addresses, %lld overall", qUtf8Printable(name),
              summed(log.text, addressSummary), summed(log.text, overallSummary));
    }
    // Every bad marker is either written or counted.
    const QString critical = readLog(logs, "Critical.log").text;
    const qint64 written =
        critical.count(QStringLiteral("[TcpServer] Bad magic bytes, IP: 127.0.0.1"));
    QVERIFY(written > 0 && written < bad);
    const auto counted = [&] {
        const QString now = readLog(logs, "Critical.log").text;
        return summed(now, badSummary) + summed(now, overallSummary);
    };
    // Summed up once the address's minute has passed; a flood longer than a minute has more
    // minutes, each summed up once it has passed.
    QTRY_COMPARE_WITH_TIMEOUT(written + counted(), qint64(bad),
                              qMax<qint64>(1000, floodMs + window + margin - clock.elapsed()));
    qInfo("bad markers: %lld lines written, %lld counted", written, counted());
}

QTEST_GUILESS_MAIN(TestLogFlood)
#include "tst_logflood.moc"
