// Flow control of the client link over real TCP: a client that reads, however slowly, is
// served to the end whatever it asks meanwhile; one that stops reading is dropped by its
// unread output; what waits for the hub per connection and the replies nobody reads stay
// bounded in bytes while another client keeps being answered.
//
// MORV_FLOW_EVENTS sets the journal behind the transfers (600,000 events).

#include "server/journal/zuvivevents.h"
#include "server/requests/tcpframe.h"
#include "tests/support/hubrig.h"
#include "tests/support/journalfollower.h"
#include "tests/support/processmemory.h"
#include "tests/support/rawclient.h"
#include "tests/support/readerbeside.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

using pollerrig::LogCapture;

namespace {

constexpr quint8 zoneConsole = 1;
constexpr quint8 journalConsole = 3;
constexpr quint8 device = 1;
constexpr qint64 mib = 1024 * 1024;
// The other client's p99 during an attack: 6 to 60 ms measured with a core to spare, in both
// builds; up to about 250 ms on a machine loaded far past its cores, and up to about 900 ms
// with the sanitizers there. Before the bounds the attacks left it unanswered for 5 s.
constexpr qint64 latencyBound = buildspeed::sanitized ? 2000 : 400;

int envCount(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

int criticalCount(const QString &part)
{
    return int(LogCapture::instance().matching('C', part).size());
}

// What a client in a thread of its own saw.
struct Outcome
{
    QHash<quint8, int> counts; // messages by code
    qint64 events = 0;         // in blocks of kind 1
    bool loggedIn = false;
    bool dropped = false;
    bool finished = false;
    qint64 ms = 0;
};

// A client of the link in a thread of its own, with blocking sockets: logs in, writes all its
// requests at once, then reads (or not) at its pace and sends a keep-alive now and then,
// until done() says so, the server drops it, the time is up or the test stops it.
struct Script
{
    QString id = QStringLiteral("arm-1");
    QString password = QStringLiteral("one");
    QList<QByteArray> requests;
    QByteArray raw;          // written as it stands after the requests (frames of its own)
    bool reads = true;
    qint64 bytesPerSecond = 0; // 0: as fast as it can
    int keepAliveMs = 100;
    int timeoutMs = 120000;
    std::function<bool(const Outcome &)> done;
};

Outcome runClient(quint16 port, const Script &script, const std::atomic<bool> *stop)
{
    Outcome out;
    QElapsedTimer clock;
    clock.start();
    QTcpSocket s;
    if (!connectWithSmallWindow(s, port))
        return out;
    // The socket's own buffer is small too: what the client does not read stays in the
    // system's, and the server sees a slow or stopped reader.
    s.setReadBufferSize(8192);
    TcpFrameReader reader;
    reader.limit = 64 * mib;
    const auto next = [&](int timeoutMs) -> QByteArray {
        QElapsedTimer t;
        t.start();
        for (;;) {
            QByteArray body;
            const auto result = reader.read(&s, &body);
            if (result == TcpFrameReader::Result::Frame) {
                if (!body.isEmpty())
                    return body;
                continue;
            }
            if (result != TcpFrameReader::Result::Incomplete || t.elapsed() > timeoutMs)
                return {};
            if (!s.waitForReadyRead(100) && s.state() != QAbstractSocket::ConnectedState)
                return {};
        }
    };
    s.write(TcpFrame::encode(TestClient::message(1, script.id), false));
    // Logins wait long: on a full machine six at once behind a busy hub take seconds.
    const QByteArray challengeReply = next(30000);
    if (challengeReply.size() < 5)
        return out;
    const quint32 challenge = qFromBigEndian<quint32>(challengeReply.constData() + 1);
    s.write(TcpFrame::encode(
        TestClient::message(3, TestClient::proof(challenge, AccessFixture::digest(script.password))),
        false));
    const QByteArray loginReply = next(30000);
    if (loginReply.isEmpty() || quint8(loginReply.at(0)) != 4)
        return out;
    out.loggedIn = true;
    QByteArray all;
    for (const QByteArray &r : script.requests)
        all += TcpFrame::encode(r, false);
    all += script.raw;
    s.write(all);

    qint64 consumed = 0;
    qint64 lastKeepAlive = clock.elapsed();
    while (!(stop && stop->load()) && clock.elapsed() < script.timeoutMs) {
        if (s.state() != QAbstractSocket::ConnectedState) {
            out.dropped = true;
            break;
        }
        if (clock.elapsed() - lastKeepAlive >= script.keepAliveMs) {
            s.write(TcpFrame::keepAlive());
            lastKeepAlive = clock.elapsed();
        }
        const bool mayRead =
            script.reads && (script.bytesPerSecond <= 0 ||
                             consumed < script.bytesPerSecond * clock.elapsed() / 1000);
        if (!mayRead) {
            // Writes still go out while it reads nothing.
            s.waitForBytesWritten(10);
            QThread::msleep(5);
            if (s.state() != QAbstractSocket::ConnectedState && s.bytesAvailable() == 0) {
                out.dropped = true;
                break;
            }
            continue;
        }
        QByteArray body;
        const qint64 before = s.bytesAvailable();
        const auto result = reader.read(&s, &body);
        if (result == TcpFrameReader::Result::Frame) {
            consumed += before - s.bytesAvailable();
            if (!body.isEmpty()) {
                const quint8 code = quint8(body.at(0));
                ++out.counts[code];
                if (code == 20 && body.size() > 3 && body.at(2) == 1) {
                    QDataStream in(body);
                    in.setVersion(12);
                    qint8 c = 0, console = 0, kind = 0;
                    qint32 start = 0;
                    QList<QByteArray> entries;
                    in >> c >> console >> kind >> start >> entries;
                    out.events += entries.size();
                }
                if (script.done && script.done(out)) {
                    out.finished = true;
                    break;
                }
            }
            continue;
        }
        if (result != TcpFrameReader::Result::Incomplete) {
            out.dropped = true;
            break;
        }
        if (!s.waitForReadyRead(20) && s.state() != QAbstractSocket::ConnectedState) {
            out.dropped = true;
            break;
        }
    }
    out.ms = clock.elapsed();
    s.abort();
    return out;
}

// A message of code 200 (ignored by a logged-in connection's hub) of exactly `size` bytes,
// compressed: a few hundred bytes on the wire.
QByteArray inflatingFrame(qint64 size)
{
    QByteArray message(qsizetype(size), '\0');
    message[0] = char(200);
    return TcpFrame::encode(message, true);
}

// The files of a folder on disk (not the whole system's, which other programs may keep busy).
void syncFiles(const QString &folder)
{
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files)) {
        const int fd = ::open(QFile::encodeName(dir.filePath(name)).constData(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
}

qint64 p99(std::vector<qint64> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(0.99 * double(v.size() - 1) + 0.5))];
}

} // namespace

class TestHubFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void slowReaderBehindATransferIsServedToTheEnd_data();
    void slowReaderBehindATransferIsServedToTheEnd();
    void clientThatStopsReadingIsDroppedByItsOutput();
    void framesWaitingForTheHubAreBoundedInBytes_data();
    void framesWaitingForTheHubAreBoundedInBytes();
    void framesBeforeLoginAreBoundedFarLower();
    void unreadRepliesAreBoundedAndOthersServed();
    void pushesHeldForAStalledClientAreBoundedInBytes();
    void readingClientIsNeverTheOneDropped();
    void operatorProgramStartOfALargeSiteCompletes();

private:
    bool startRig(int watchdogMs, bool journal);
    // Request 27 of the zone, asked and answered again and again from the test's thread (the
    // hub's) until `until` says so; the latencies in ms.
    std::vector<qint64> pollZone(TestClient &poller, const std::function<bool()> &until,
                                 int *unanswered);

    std::unique_ptr<hubrig::Rig> rig;
    int events = 0;
    QTemporaryDir journalCopy;
    // Handed on by the listener per connection (counted in its own thread).
    std::shared_ptr<QHash<qintptr, qint64>> handedOn;
    std::shared_ptr<QMutex> handedOnMutex;
};

void TestHubFlow::initTestCase()
{
    LogCapture::instance().install();
    events = envCount("MORV_FLOW_EVENTS", 600000);
}

void TestHubFlow::init()
{
    LogCapture::instance().clear();
}

void TestHubFlow::cleanup()
{
    rig.reset();
}

bool TestHubFlow::startRig(int watchdogMs, bool journal)
{
    rig = std::make_unique<hubrig::Rig>();
    rig->tcpKeepAliveMs = qMax(100, watchdogMs / 3);
    rig->tcpWatchdogMs = watchdogMs;
    ConsoleFixture one(zoneConsole);
    one.device(device, 4, 210).zone(device, 1);
    ConsoleFixture three(journalConsole);
    three.address(3).device(5, 2, 204).zone(5, 1, {}, 1);
    EmuConsole emu = pollerrig::emuConsole(zoneConsole);
    EmuDevice d;
    d.address = device;
    d.type = 4;
    d.version = 210;
    d.zones.insert(1, QByteArray(1, char(24)));
    emu.devices.insert(device, d);
    AccessFixture access;
    access.workstation(1, QStringLiteral("Пост 1"))
        .byIdentifier(QStringLiteral("arm-1"))
        .password(QStringLiteral("one"))
        .consoles({zoneConsole, journalConsole})
        .planFolders({QStringLiteral("A")});
    // The journal is written once; later rigs start with a copy of its files.
    const bool copy = journal && journalCopy.isValid() && !QDir(journalCopy.path()).isEmpty();
    if (copy) {
        rig->beforeLoad = [this](const QString &folder) {
            const QString to = ZuvivEvent::journalDir(folder + QStringLiteral("/Events"),
                                                      journalConsole);
            QDir().mkpath(to);
            const QDir from(journalCopy.path());
            for (const QString &name : from.entryList(QDir::Files)) {
                QFile::remove(to + name);
                QFile::copy(from.filePath(name), to + name);
            }
        };
    }
    if (!rig->start({one, three}, {emu}, access))
        return false;
    const FixtureWriter writer(rig->dir.path());
    // A plan picture that does not compress.
    QByteArray picture(15000, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char &c : picture)
        c = char(random.bounded(256));
    if (!writer.writePlanTitle(QStringLiteral("A"), "plan") ||
        !writer.writePlanImage(QStringLiteral("A"), picture))
        return false;
    // Events that differ, so that their blocks do not shrink to nothing compressed.
    ZuvivPKU *pku = rig->pku(journalConsole);
    pku->events.setSyncOnAdd(false);
    JournalRecord record;
    record.event = 3;
    record.device = 5;
    // Nobody is logged in yet: the counters' pushes would only fill the hub's queue.
    pku->events.blockSignals(true);
    for (int i = 0; journal && !copy && i < events; ++i) {
        record.unit = quint8(i);
        record.other1 = quint16(quint32(i) * 7919u);
        record.other2 = quint16(i >> 3);
        QString name;
        pku->events.addConsoleEvent(record, QByteArray(), name);
    }
    pku->events.blockSignals(false);
    if (journal && !copy) {
        pku->events.flush();
        const QDir from(ZuvivEvent::journalDir(journalConsole));
        for (const QString &name : from.entryList(QDir::Files))
            QFile::copy(from.filePath(name), journalCopy.filePath(name));
    }
    // Written back now, not while a test measures the hub's latency (its logs are written in
    // its thread).
    if (journal)
        syncFiles(ZuvivEvent::journalDir(journalConsole));
    handedOn = std::make_shared<QHash<qintptr, qint64>>();
    handedOnMutex = std::make_shared<QMutex>();
    auto counts = handedOn;
    auto mutex = handedOnMutex;
    QObject::connect(
        rig->hub->tcpWorker, &TcpThread::readyRead, rig->hub->tcpWorker,
        [counts, mutex](qintptr id, const QByteArray &data) {
            QMutexLocker lock(mutex.get());
            (*counts)[id] += data.size();
        },
        Qt::DirectConnection);
    return true;
}

std::vector<qint64> TestHubFlow::pollZone(TestClient &poller, const std::function<bool()> &until,
                                          int *unanswered)
{
    std::vector<qint64> latencies;
    const QByteArray ask = TestClient::message(27, qint8(zoneConsole), qint16(device * 256 + 1));
    QElapsedTimer clock;
    clock.start();
    while (!until()) {
        const qint64 sent = clock.nsecsElapsed();
        poller.send(ask);
        if (poller.waitFor(28, 5000).isEmpty())
            ++*unanswered;
        else
            latencies.push_back((clock.nsecsElapsed() - sent) / 1000000);
        pollerrig::runFor(5);
    }
    return latencies;
}

void TestHubFlow::slowReaderBehindATransferIsServedToTheEnd_data()
{
    QTest::addColumn<int>("requests");
    QTest::newRow("300 requests") << 300;
    QTest::newRow("3,000 requests") << 3000;
}

void TestHubFlow::slowReaderBehindATransferIsServedToTheEnd()
{
    QFETCH(int, requests);
    // The watchdog is short, so that the transfer spans many of its periods while the
    // listener holds the client's further frames (and its keep-alives) in its socket.
    QVERIFY(startRig(1000, true));
    const int blocks = (events + 698) / 699;
    Script script;
    script.requests.append(
        TestClient::message(19, qint8(journalConsole), qint8(1), qint32(0), qint32(0)));
    for (int i = 0; i < requests; ++i)
        script.requests.append(TestClient::message(15, qint8(journalConsole)));
    script.done = [&](const Outcome &o) {
        return o.counts.value(20) >= blocks && o.counts.value(16) >= requests;
    };
    Outcome outcome;
    std::thread client([&] { outcome = runClient(rig->port(), script, nullptr); });
    // The hub runs in this thread.
    QVERIFY(pollerrig::waitUntil([&] { return outcome.ms > 0; }, 150000));
    client.join();
    qInfo("%d events in %d blocks and %d requests behind them: %d blocks, %lld events, %d "
          "replies in %lld ms; %s",
          events, blocks, requests, outcome.counts.value(20), outcome.events,
          outcome.counts.value(16), outcome.ms, outcome.dropped ? "dropped" : "not dropped");
    QVERIFY(outcome.loggedIn);
    QVERIFY(!outcome.dropped);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.counts.value(20), blocks);
    QCOMPARE(outcome.events, qint64(events));
    QCOMPARE(outcome.counts.value(16), requests);
    QCOMPARE(criticalCount(QStringLiteral("[TcpServer]")), 0);
}

void TestHubFlow::clientThatStopsReadingIsDroppedByItsOutput()
{
    QVERIFY(startRig(1000, true));
    // It asks for the whole journal and a few things more, keeps sending keep-alives and
    // never reads: its output waits and none of it leaves.
    Script script;
    script.reads = false;
    script.requests.append(
        TestClient::message(19, qint8(journalConsole), qint8(1), qint32(0), qint32(0)));
    for (int i = 0; i < 10; ++i)
        script.requests.append(TestClient::message(15, qint8(journalConsole)));
    script.timeoutMs = 20000;
    Outcome outcome;
    std::thread client([&] { outcome = runClient(rig->port(), script, nullptr); });
    QVERIFY(pollerrig::waitUntil([&] { return outcome.ms > 0; }, 30000));
    client.join();
    qInfo("a client that reads nothing: %s after %lld ms (unsent %lld bytes)",
          outcome.dropped ? "dropped" : "kept", outcome.ms,
          rig->hub->tcpWorker->listener()->totalUnsent());
    QVERIFY(outcome.loggedIn);
    QVERIFY(outcome.dropped);
    QCOMPARE(criticalCount(QStringLiteral("[TcpServer] Client does not read, IP: 127.0.0.1")), 1);
    QCOMPARE(criticalCount(QStringLiteral("Bad keep alive")), 0);
}

void TestHubFlow::framesWaitingForTheHubAreBoundedInBytes_data()
{
    QTest::addColumn<int>("attackers");
    QTest::newRow("10 attackers") << 10;
    QTest::newRow("40 attackers") << 40;
    QTest::newRow("80 attackers") << 80;
}

void TestHubFlow::framesWaitingForTheHubAreBoundedInBytes()
{
    QFETCH(int, attackers);
    QVERIFY(startRig(30000, true));
    auto poller = rig->client(QStringLiteral("arm-1"), QStringLiteral("one"));
    QVERIFY(poller);
    QVERIFY(rig->waitPollFinished(zoneConsole, 15000));
    // Written once for all attackers, who write from it: the test's memory stays out of the
    // figure.
    QByteArray attack = TcpFrame::encode(
        TestClient::message(19, qint8(journalConsole), qint8(1), qint32(0), qint32(0)), false);
    const QByteArray frame = inflatingFrame(TcpFrame::maxBody);
    for (int i = 0; i < 255; ++i)
        attack += frame;
    const qint64 startResident = processmemory::currentResident();
    processmemory::resetPeak();
    const qint64 basePeak = processmemory::peakResident();

    // Logged-in clients ask for the whole journal, never read, and send 255 frames that
    // inflate to 1 MiB each behind it, for as long as the server takes them.
    std::atomic<bool> stop{false};
    std::atomic<int> loggedIn{0};
    std::atomic<int> started{0};
    std::atomic<int> dropped{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < attackers; ++i) {
        threads.emplace_back([&] {
            RawClient c;
            const bool in = c.connectTo(rig->port()) &&
                            c.login(QStringLiteral("arm-1"), AccessFixture::digest("one"));
            loggedIn += in ? 1 : 0;
            ++started;
            if (!in)
                return;
            c.write(attack, &stop);
            while (!stop && !c.dropped())
                QThread::msleep(20);
            dropped += c.dropped() ? 1 : 0;
        });
    }
    // Meanwhile another client asks for a zone's state, for 3 s once all have begun.
    QElapsedTimer clock;
    qint64 allStarted = -1;
    clock.start();
    int unanswered = 0;
    const std::vector<qint64> latencies = pollZone(
        *poller,
        [&] {
            if (allStarted < 0 && started == attackers)
                allStarted = clock.elapsed();
            return (allStarted >= 0 && clock.elapsed() > allStarted + 3000) ||
                   clock.elapsed() > 60000;
        },
        &unanswered);
    const qint64 peakGrowth = processmemory::peakResident() - basePeak;
    qint64 mostHandedOn = 0;
    {
        QMutexLocker lock(handedOnMutex.get());
        for (auto it = handedOn->cbegin(); it != handedOn->cend(); ++it)
            mostHandedOn = qMax(mostHandedOn, it.value());
    }
    stop = true;
    for (std::thread &t : threads)
        t.join();
    QElapsedTimer after;
    after.start();
    const bool back = pollerrig::waitUntil(
        [&] { return processmemory::currentResident() - startResident < 32 * mib; }, 10000);
    // Everything counted as waiting is given back once taken or dropped.
    const QPointer<TcpServer> listener = rig->hub->tcpWorker->listener();
    QVERIFY(pollerrig::waitUntil([&] { return listener->totalInput() == 0; }, 10000));
    qInfo("%d x 255 frames of 1 MiB behind stalled transfers: peak RSS growth %lld KiB, most "
          "handed to the hub by one connection %lld KiB, second client's p99 %lld ms over %zu "
          "requests (%d unanswered), %d of %d attackers dropped; RSS %s within 32 MiB of its "
          "start %lld ms after",
          attackers, peakGrowth / 1024, mostHandedOn / 1024, p99(latencies), latencies.size(),
          unanswered, int(dropped), int(loggedIn), back ? "back" : "not back", after.elapsed());
    QCOMPARE(int(loggedIn), attackers);
    QCOMPARE(unanswered, 0);
    QVERIFY2(p99(latencies) >= 0 && p99(latencies) < latencyBound,
             qPrintable(QString::number(p99(latencies))));
    // A window of about 2 MiB per connection and the frame that crossed it.
    QVERIFY2(mostHandedOn <= 3 * mib + 64 * 1024, qPrintable(QString::number(mostHandedOn)));
    if (processmemory::residentSizeMeaningful) {
        QVERIFY2(peakGrowth < 64 * mib, qPrintable(QString::number(peakGrowth)));
        QVERIFY(back);
    }
}

void TestHubFlow::framesBeforeLoginAreBoundedFarLower()
{
    QVERIFY(startRig(30000, false));
    // A connection that has not logged in sends frames that inflate to 1 MiB, and smaller ones
    // that the protocol allows before login no more than those, while the hub is busy.
    for (const qint64 size : {TcpFrame::maxBody, qint64(60 * 1024)}) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, rig->port());
        QVERIFY(s.waitForConnected(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!rig->hub->pendingSockets.isEmpty(), 5000);
        const qintptr id = rig->hub->pendingSockets.last();
        const QByteArray frame = inflatingFrame(size);
        QByteArray frames;
        for (int i = 0; i < 256; ++i)
            frames += frame;
        s.write(frames);
        // The hub is busy for 3 s: it runs in this thread.
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 3000) {
            s.waitForBytesWritten(50);
            QThread::msleep(10);
        }
        qint64 handed = 0;
        {
            QMutexLocker lock(handedOnMutex.get());
            handed = handedOn->value(id);
        }
        qInfo("frames of %lld bytes before login: %lld KiB handed to the hub while it was busy",
              size, handed / 1024);
        QVERIFY2(handed <= 128 * 1024, qPrintable(QString::number(handed)));
        s.abort();
        QTRY_VERIFY_WITH_TIMEOUT(!rig->hub->pendingSockets.contains(id), 5000);
    }
}

void TestHubFlow::unreadRepliesAreBoundedAndOthersServed()
{
    QVERIFY(startRig(30000, false));
    auto poller = rig->client(QStringLiteral("arm-1"), QStringLiteral("one"));
    QVERIFY(poller);
    QVERIFY(rig->waitPollFinished(zoneConsole, 15000));
    const qint64 startResident = processmemory::currentResident();
    processmemory::resetPeak();
    const qint64 basePeak = processmemory::peakResident();

    // Six clients ask 6,000 times each for a plan picture of 15 KB and read nothing.
    Script script;
    script.reads = false;
    for (int i = 0; i < 6000; ++i)
        script.requests.append(TestClient::message(17, qint8(1), QStringLiteral("A")));
    script.timeoutMs = 60000;
    std::atomic<bool> stop{false};
    std::vector<Outcome> outcomes(6);
    std::vector<std::thread> attackers;
    for (int i = 0; i < 6; ++i)
        attackers.emplace_back([&, i] { outcomes[size_t(i)] = runClient(rig->port(), script, &stop); });
    QElapsedTimer clock;
    clock.start();
    int unanswered = 0;
    const std::vector<qint64> latencies =
        pollZone(*poller, [&] { return clock.elapsed() > 4000; }, &unanswered);
    const qint64 peakGrowth = processmemory::peakResident() - basePeak;
    const qint64 unsent = rig->hub->tcpWorker->listener()->totalUnsent();
    stop = true;
    for (std::thread &t : attackers)
        t.join();
    QElapsedTimer after;
    after.start();
    const bool back = pollerrig::waitUntil(
        [&] { return processmemory::currentResident() - startResident < 32 * mib; }, 10000);
    int dropped = 0;
    for (const Outcome &o : outcomes)
        dropped += o.dropped ? 1 : 0;
    qInfo("6 x 6,000 unread requests 17: peak RSS growth %lld KiB, unsent output %lld KiB, "
          "second client's p99 %lld ms over %zu requests (%d unanswered), %d attackers dropped; "
          "RSS %s within 32 MiB of its start %lld ms after",
          peakGrowth / 1024, unsent / 1024, p99(latencies), latencies.size(), unanswered, dropped,
          back ? "back" : "not back", after.elapsed());
    for (const Outcome &o : outcomes)
        QVERIFY(o.loggedIn);
    QCOMPARE(unanswered, 0);
    QVERIFY2(p99(latencies) >= 0 && p99(latencies) < latencyBound,
             qPrintable(QString::number(p99(latencies))));
    // Each held to about its reply window and one reply more.
    QVERIFY2(unsent <= 6 * (rig->hub->replyWindowBytes + 64 * 1024),
             qPrintable(QString::number(unsent)));
    if (processmemory::residentSizeMeaningful) {
        QVERIFY2(peakGrowth < 64 * mib, qPrintable(QString::number(peakGrowth)));
        QVERIFY(back);
    }
}

void TestHubFlow::pushesHeldForAStalledClientAreBoundedInBytes()
{
    QVERIFY(startRig(30000, true));
    // A client asks for the whole journal and reads nothing: its transfer stalls, and every
    // push meant for it is held until it has caught up.
    RawClient stalled;
    std::atomic<int> in{-1};
    // The hub runs in this thread: the client logs in from another.
    std::thread login([&] {
        in = stalled.connectTo(rig->port()) &&
             stalled.login(QStringLiteral("arm-1"), AccessFixture::digest("one")) &&
             stalled.send(TestClient::message(19, qint8(journalConsole), qint8(1), qint32(0),
                                              qint32(0)));
    });
    QVERIFY(pollerrig::waitUntil([&] { return in >= 0; }, 30000));
    login.join();
    QCOMPARE(int(in), 1);
    pollerrig::runFor(1000);
    // Pushes that all differ (a zone each), as many as a large site's changes.
    QElapsedTimer clock;
    clock.start();
    int pushes = 0;
    for (; pushes < 30000 && criticalCount(QStringLiteral("Too much unsent data")) == 0; ++pushes)
        rig->hub->runForLoggedIn(
            TestClient::message(27, qint8(zoneConsole), qint16(pushes & 0x7FFF)));
    const qint64 ms = clock.elapsed();
    qInfo("%d distinct pushes held for a stalled client in %lld ms before it was dropped",
          pushes, ms);
    QCOMPARE(criticalCount(QStringLiteral("[TcpServer] Too much unsent data, IP: 127.0.0.1")), 1);
    // About a mebibyte of them, each found among the others at once.
    QVERIFY2(pushes < 20000, qPrintable(QString::number(pushes)));
    QVERIFY2(ms < 5000 * buildspeed::slowdown, qPrintable(QString::number(ms)));
    const QPointer<TcpServer> listener = rig->hub->tcpWorker->listener();
    QVERIFY(pollerrig::waitUntil([&] { return listener->totalInput() == 0; }, 10000));
}

void TestHubFlow::readingClientIsNeverTheOneDropped()
{
    // MORV_READER_BYTES (2 MB; 8 MB in the benchmark) read at MORV_READER_RATE bytes a second
    // (200,000) beside MORV_READER_ATTACKERS clients (40) that never read; the budget over all
    // connections is lowered in proportion (MORV_READER_BUDGET_MIB, 5), so that the reader's
    // request passes it as it passes the real one beside 260.
    readerbeside::Scenario scenario;
    scenario.size = envCount("MORV_READER_BYTES", 2000000);
    scenario.rate = envCount("MORV_READER_RATE", 200000);
    scenario.attackers = envCount("MORV_READER_ATTACKERS", 40);
    scenario.outputBudget = qint64(envCount("MORV_READER_BUDGET_MIB", 5)) * mib;
    rig = std::make_unique<hubrig::Rig>();
    QByteArray picture;
    QVERIFY(readerbeside::start(*rig, scenario, &picture));
    const readerbeside::Outcome o = readerbeside::run(*rig, scenario);
    const int dropped = criticalCount(QStringLiteral("[TcpServer] Too much unsent data"));
    qInfo("a reader of %d bytes at %d bytes/s beside %d attackers that read nothing (holding "
          "%lld KiB unsent before it came): %lld bytes in %lld ms, %s; %d attackers dropped; "
          "peak RSS growth %lld KiB",
          scenario.size, scenario.rate, o.loggedIn, o.heldBefore / 1024, o.gotBytes, o.readerMs,
          o.readerDropped ? "dropped" : "not dropped", dropped, o.peakGrowth / 1024);
    // One logging in while the budget is passed may be judged before its first reply is
    // out (seen once in many loaded runs).
    QVERIFY(o.loggedIn >= scenario.attackers - scenario.attackers / 10);
    QVERIFY(o.readerIn);
    QVERIFY(!o.readerDropped);
    QCOMPARE(o.gotBytes, qint64(scenario.size));
    QVERIFY(o.got == picture);
    // The budget was passed, so someone went: attackers only.
    QVERIFY(dropped > 0);
    QVERIFY(dropped < scenario.attackers);
    if (processmemory::residentSizeMeaningful)
        QVERIFY2(o.peakGrowth < 64 * mib, qPrintable(QString::number(o.peakGrowth)));
}

void TestHubFlow::operatorProgramStartOfALargeSiteCompletes()
{
    // A site of MORV_START_CONSOLES consoles (96: their journal requests alone are more than
    // the listener's window of frames; 255 for the full size) whose journals the operator
    // program has not yet copied, reached over a link that carries MORV_START_RATE bytes a
    // second (1,000,000; 250,000 is 2 Mbit). Opening each console's journals costs syncs.
    const int consoleCount = qMin(255, envCount("MORV_START_CONSOLES", 96));
    const int perConsole = envCount("MORV_START_EVENTS", 1000);
    const int rate = envCount("MORV_START_RATE", 1000000);
    QTemporaryDir journal;
    QVERIFY(journal.isValid());
    {
        // One console's journal, written once and copied to every console.
        hubrig::Rig one;
        ConsoleFixture f(1);
        f.device(5, 2, 204).zone(5, 1, {}, 1);
        AccessFixture access;
        access.workstation(1, QStringLiteral("Пост 1")).byIdentifier(QStringLiteral("arm-1"))
            .password(QStringLiteral("one")).consoles({1});
        QVERIFY(one.start({f}, {}, access));
        ZuvivPKU *pku = one.pku(1);
        pku->events.blockSignals(true);
        JournalRecord record;
        record.event = 3;
        record.device = 5;
        for (int i = 0; i < perConsole; ++i) {
            record.unit = quint8(i);
            record.other1 = quint16(quint32(i) * 7919u);
            record.other2 = quint16(i >> 3);
            QString name;
            pku->events.addConsoleEvent(record, QByteArray(), name);
        }
        pku->events.blockSignals(false);
        pku->events.flush();
        const QDir from(ZuvivEvent::journalDir(1));
        for (const QString &name : from.entryList(QDir::Files))
            QVERIFY(QFile::copy(from.filePath(name), journal.filePath(name)));
    }
    rig = std::make_unique<hubrig::Rig>();
    rig->tcpKeepAliveMs = 300;
    rig->tcpWatchdogMs = 1000;
    QList<ConsoleFixture> fixtures;
    QSet<quint8> numbers;
    for (int n = 1; n <= consoleCount; ++n) {
        ConsoleFixture f(n);
        f.address(quint8(n)).device(5, 2, 204).zone(5, 1, {}, 1);
        fixtures.append(f);
        numbers.insert(quint8(n));
    }
    AccessFixture access;
    access.workstation(1, QStringLiteral("Пост 1")).byIdentifier(QStringLiteral("arm-1"))
        .password(QStringLiteral("one")).consoles(numbers);
    rig->beforeLoad = [&](const QString &folder) {
        const QDir from(journal.path());
        for (int n = 1; n <= consoleCount; ++n) {
            const QString to = ZuvivEvent::journalDir(folder + QStringLiteral("/Events"), quint16(n));
            QDir().mkpath(to);
            for (const QString &name : from.entryList(QDir::Files)) {
                QFile::remove(to + name);
                QFile::copy(from.filePath(name), to + name);
            }
        }
    };
    QVERIFY(rig->start(fixtures, {}, access));
    QCOMPARE(int(rig->pku(quint8(consoleCount))->events.getCount()), perConsole);

    // The operator program's burst: ten requests per console at the console list, then a
    // count and the two journals of each; request 5 last, answered once all before it are.
    Script script;
    for (int n = 1; n <= consoleCount; ++n) {
        const qint8 c = qint8(quint8(n));
        for (quint8 code : {9, 21, 25, 29, 37, 33, 63, 67, 58, 53})
            script.requests.append(TestClient::message(code, c));
    }
    for (int n = 1; n <= consoleCount; ++n) {
        const qint8 c = qint8(quint8(n));
        script.requests.append(TestClient::message(15, c));
        script.requests.append(TestClient::message(19, c, qint8(1), qint32(0), qint32(0)));
        script.requests.append(TestClient::message(19, c, qint8(2), qint32(0)));
    }
    script.requests.append(TestClient::message(5));
    script.bytesPerSecond = rate;
    script.timeoutMs = 240000;
    script.done = [](const Outcome &o) { return o.counts.value(6) > 0; };
    Outcome outcome;
    std::thread client([&] { outcome = runClient(rig->port(), script, nullptr); });
    QVERIFY(pollerrig::waitUntil([&] { return outcome.ms > 0; }, 250000));
    client.join();
    qInfo("start of %d consoles with %d events each at %d bytes/s: %lld events, %d counters, "
          "%d blocks in %lld ms; %s",
          consoleCount, perConsole, rate, outcome.events, outcome.counts.value(16), outcome.counts.value(20),
          outcome.ms, outcome.dropped ? "dropped" : "not dropped");
    QVERIFY(outcome.loggedIn);
    QVERIFY(!outcome.dropped);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.counts.value(16), consoleCount);
    QCOMPARE(outcome.events, qint64(consoleCount) * perConsole);
    QCOMPARE(criticalCount(QStringLiteral("[TcpServer]")), 0);
}

QTEST_GUILESS_MAIN(TestHubFlow)
#include "tst_hubflow.moc"
