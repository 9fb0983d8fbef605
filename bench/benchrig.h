#pragma once

// What the request hub's push benchmarks share: the clock their latencies are read on, event
// loop waits, an operator client over TCP in a thread of the benchmark's choosing, and the site:
// a hub with one console and its clients in a thread of their own.

#include "server/model/zuvivpku.h"
#include "server/requests/tcpframe.h"
#include "server/requests/tcpserver.h"
#include "server/requests/tcpthread.h"
#include "server/requests/webserver.h"
#include "server/requests/webthread.h"
#include "server/requests/zuvivserver.h"
#include "server/service/morvconstants.h"
#include "server/service/openfileslimit.h"
#include "tests/support/accesswriter.h"
#include "tests/support/eventwait.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace benchrig {

// Started by main: the time base of every latency figure.
inline QElapsedTimer clockBase;

inline qint64 nowNs()
{
    return clockBase.nsecsElapsed();
}

using eventwait::runFor;

// Polls every 2 ms, so a wait adds little to the figures measured.
template <class Predicate>
bool waitUntil(Predicate done, int timeoutMs)
{
    return eventwait::waitUntil(done, timeoutMs, 2);
}

inline double percentile(std::vector<qint64> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return double(values[index]);
}

// A console's thread changing zones 1..changes at a steady rate, each change signalled the way
// polling does; sentAt[zone] is when its signal went out.
template <class Console>
std::thread playZoneChanges(Console &pku, int perSecond, int changes, std::vector<qint64> &sentAt)
{
    return std::thread([&pku, perSecond, changes, &sentAt] {
        const qint64 period = 1000000000LL / perSecond;
        const qint64 start = nowNs();
        for (int i = 0; i < changes; ++i) {
            while (nowNs() < start + i * period)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            const quint16 zone = quint16(i + 1);
            {
                QMutexLocker lock(&pku.queueMutex);
                pku.zoneStates.insert(zone, quint8(i));
            }
            sentAt[zone] = nowNs();
            emit pku.signalUpdateSh(1, zone);
        }
    });
}

// Each client's arrival of zones 1..changes against its sending time; a zone that never
// arrived counts as lost. The client's thread is synchronised first.
template <class Client>
void collectZoneLatencies(const std::vector<Client *> &clients, int changes,
                          const std::vector<qint64> &sentAt, std::vector<qint64> &latencies,
                          int &lost)
{
    for (Client *c : clients) {
        QMetaObject::invokeMethod(c, [] {}, Qt::BlockingQueuedConnection);
        for (int i = 0; i < changes; ++i) {
            const quint16 zone = quint16(i + 1);
            if (c->zoneArrivals[zone] == 0)
                ++lost;
            else
                latencies.push_back(c->zoneArrivals[zone] - sentAt[zone]);
        }
    }
}

inline QByteArray digest(const char *password)
{
    return QCryptographicHash::hash(password, QCryptographicHash::Sha1);
}

// One operator client: logs in, answers keep-alives, notes when each zone reply arrives and
// counts the journal entries and file bytes it receives.
class BenchClient : public QObject
{
public:
    BenchClient(quint16 port, std::atomic<int> *loggedIn) : port(port), loggedIn(loggedIn) {}

    void open()
    {
        socket = new QTcpSocket(this);
        connect(socket, &QTcpSocket::connected, this, [this] {
            send(message(1, QStringLiteral("bench-arm")));
        });
        connect(socket, &QTcpSocket::readyRead, this, [this] { readAll(); });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }

    void send(const QByteArray &m) { socket->write(TcpFrame::encode(m, false)); }
    void sendRaw(const QByteArray &frames) { socket->write(frames); }

    template <class... Items>
    static QByteArray message(quint8 code, const Items &...items)
    {
        QByteArray out;
        QDataStream s(&out, QIODevice::WriteOnly);
        s.setVersion(12);
        s << qint8(code);
        ((s << items), ...);
        return out;
    }

    // Arrival time of each zone's reply 28 (by zone number), and of each reply 30.
    std::vector<qint64> zoneArrivals = std::vector<qint64>(65536, 0);
    std::atomic<int> zoneReplies{0};
    std::atomic<int> tableReplies{0};
    std::atomic<qint64> lastTableNs{0};
    std::atomic<int> journalEntries{0};
    std::atomic<qint64> fileBytes{0};

private:
    void readAll()
    {
        for (;;) {
            QByteArray body;
            const auto result = reader.read(socket, &body);
            if (result != TcpFrameReader::Result::Frame)
                return;
            if (body.isEmpty()) {
                socket->write(TcpFrame::keepAlive());
                continue;
            }
            handle(body);
        }
    }

    void handle(const QByteArray &body)
    {
        const qint64 at = nowNs();
        switch (quint8(body.at(0))) {
        case 2: {
            QDataStream in(body);
            in.setVersion(12);
            qint8 code = 0;
            quint32 challenge = 0;
            in >> code >> challenge;
            QByteArray data;
            for (int i = 0; i < 4; ++i)
                data.append(char((challenge >> (8 * i)) & 0xFF));
            send(message(3, QCryptographicHash::hash(data + digest("secret"),
                                                     QCryptographicHash::Sha1)));
            break;
        }
        case 4:
            ++*loggedIn;
            break;
        case 28:
            if (body.size() >= 5) {
                const quint16 zone = quint16(quint8(body.at(2)) << 8 | quint8(body.at(3)));
                if (zoneArrivals[zone] == 0)
                    zoneArrivals[zone] = at;
            }
            ++zoneReplies;
            break;
        case 30:
            lastTableNs = at;
            ++tableReplies;
            break;
        case 18: {
            QDataStream in(body);
            in.setVersion(12);
            qint8 code = 0, kind = 0, console = 0;
            QString name;
            qint32 offset = 0, size = 0;
            QByteArray chunk;
            in >> code >> kind >> name >> console >> offset >> size >> chunk;
            fileBytes += chunk.size();
            break;
        }
        case 20: {
            QDataStream in(body);
            in.setVersion(12);
            qint8 code = 0, console = 0, kind = 0;
            qint32 start = 0;
            QList<QByteArray> entries;
            in >> code >> console >> kind >> start >> entries;
            journalEntries += int(entries.size());
            break;
        }
        default:
            break;
        }
    }

    quint16 port;
    std::atomic<int> *loggedIn;
    QTcpSocket *socket = nullptr;
    TcpFrameReader reader;
};

// A hub in this thread with console 1 (pku, prepared by the benchmark before start) in a
// program folder whose access file lets workstation "bench-arm" log in with "secret" and see
// the console; the clients added run in the client thread and are deleted there.
struct HubSite
{
    HubSite()
    {
        raiseOpenFilesLimit();
        setProgramFolder(folder.path());
        AccessFixture access;
        access.workstation(1, "Пост").byIdentifier("bench-arm").password("secret").consoles({1});
        access.writeAll(folder.path());
        pku.config.portType = 0;
    }

    ~HubSite()
    {
        for (QObject *c : owned)
            QMetaObject::invokeMethod(c, [c] { delete c; }, Qt::BlockingQueuedConnection);
        clientThread.quit();
        clientThread.wait();
        hub.reset();
    }

    HubSite(const HubSite &) = delete;
    HubSite &operator=(const HubSite &) = delete;

    // Starts the hub with its TCP listener, and its web listener when asked, on free loopback
    // ports, and the client thread; false when a listener did not come up.
    bool start(bool withWeb)
    {
        consoles.insert(1, &pku);
        hub = std::make_unique<ZuvivServer>();
        hub->tcpWorker->listenAddress = QHostAddress::LocalHost;
        hub->tcpWorker->listenPort = 0;
        if (withWeb) {
            hub->webWorker->listenAddress = QHostAddress::LocalHost;
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            webPort = probe.serverPort();
            probe.close();
        }
        hub->webWorker->port = webPort;
        hub->listenDelayMs = 0;
        hub->pendingLimit = 100000;
        hub->identifiedLimit = 100000;
        hub->start(&consoles, nullptr);
        const bool up = waitUntil(
            [this, withWeb] {
                return hub->tcpWorker->listener() && hub->tcpWorker->listener()->serverPort() &&
                       (!withWeb ||
                        (hub->webWorker->server() && hub->webWorker->server()->serverPort()));
            },
            5000);
        if (!up)
            return false;
        tcpPort = hub->tcpWorker->listener()->serverPort();
        clientThread.start();
        return true;
    }

    // Moves a new client to the client thread and opens it there.
    template <class Client>
    Client *addClient(Client *c)
    {
        c->moveToThread(&clientThread);
        QMetaObject::invokeMethod(c, [c] { c->open(); });
        owned.push_back(c);
        return c;
    }

    QTemporaryDir folder;
    ZuvivPKU pku;
    QMap<quint8, ZuvivPKU *> consoles;
    std::unique_ptr<ZuvivServer> hub;
    QThread clientThread;
    quint16 tcpPort = 0;
    quint16 webPort = 0;
    // Counted by the clients in their thread: kept until they are deleted.
    std::atomic<int> loggedIn{0};
    std::atomic<int> identified{0};
    bool ok = false;

private:
    std::vector<QObject *> owned;
};

} // namespace benchrig
