// Floods of operator proofs from one logged-in client, over the client link (request 80) and
// over the web ("userId"), while a second client asks for a zone's state (request 27) again
// and again and the hub's one-second supervision runs: the second client stays served within
// 100 ms at the 99th percentile, the supervision keeps its pace and the memory stays bounded.
//
// MORV_FLOOD_TCP and MORV_FLOOD_WEB set the numbers of frames (200,000 and 100,000).

#include "server/requests/tcpframe.h"
#include "tests/support/buildspeed.h"
#include "tests/support/hubrig.h"
#include "tests/support/processmemory.h"
#include "tests/support/webtestclient.h"

#include <QElapsedTimer>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr quint8 console = 1;
constexpr quint8 device = 1;
constexpr qint64 growthLimit = 32LL * 1024 * 1024;

int envCount(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// What the second client and the supervision saw while a flood ran.
struct Watch
{
    std::vector<qint64> latencies;
    qint64 longestTickGap = 0;
    int ticks = 0;
    int unanswered = 0;
    qint64 peakGrowth = 0;
    qint64 floodMs = -1;

    qint64 p99() const
    {
        if (latencies.empty())
            return -1;
        std::vector<qint64> v = latencies;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(0.99 * double(v.size() - 1) + 0.5))];
    }
};

} // namespace

class TestHubFlood : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void operatorProofFloodLeavesTheHubServing();
    void webUserIdFloodLeavesTheHubServing();

private:
    // Polls request 27 on the second client and samples the supervision's tick until done()
    // (or the limit) and for a little while after.
    Watch watch(TestClient &poller, const std::function<bool()> &feed, int limitMs);

    std::unique_ptr<hubrig::Rig> rig;
};

void TestHubFlood::init()
{
    rig = std::make_unique<hubrig::Rig>();
    rig->web = true;
    ConsoleFixture pku(console);
    pku.device(device, 4, 210).zone(device, 1);
    EmuConsole emu = pollerrig::emuConsole(console);
    EmuDevice d;
    d.address = device;
    d.type = 4;
    d.version = 210;
    d.zones.insert(1, QByteArray(1, char(24)));
    emu.devices.insert(device, d);
    AccessFixture access;
    access.workstation(1, QStringLiteral("Пост"))
        .byIdentifier(QStringLiteral("arm-1"))
        .password(QStringLiteral("secret"))
        .consoles({console});
    access.op(1, QStringLiteral("Иванов")).password(QStringLiteral("op1")).profile(1);
    // The supervision runs every second.
    QVERIFY(rig->start({pku}, {emu}, access, 20, 1000));
}

void TestHubFlood::cleanup()
{
    rig.reset();
}

Watch TestHubFlood::watch(TestClient &poller, const std::function<bool()> &feed, int limitMs)
{
    Watch w;
    const QByteArray ask = TestClient::message(27, qint8(console), qint16(device * 256 + 1));
    QElapsedTimer clock;
    clock.start();
    processmemory::resetPeak();
    const qint64 base = processmemory::peakResident();
    quint8 tick = rig->hub->tickCount;
    qint64 lastTick = 0;
    qint64 doneAt = -1;
    // Watched on until the supervision has run twice more after the flood.
    while (clock.elapsed() < limitMs && (doneAt < 0 || clock.elapsed() < doneAt + 2500)) {
        if (doneAt < 0 && !feed())
            doneAt = clock.elapsed();
        const qint64 sent = clock.nsecsElapsed();
        poller.send(ask);
        if (poller.waitFor(28, 5000).isEmpty())
            ++w.unanswered;
        else
            w.latencies.push_back((clock.nsecsElapsed() - sent) / 1000000);
        if (rig->hub->tickCount != tick) {
            tick = rig->hub->tickCount;
            const qint64 now = clock.elapsed();
            if (w.ticks > 0)
                w.longestTickGap = qMax(w.longestTickGap, now - lastTick);
            lastTick = now;
            ++w.ticks;
        }
        pollerrig::runFor(5);
    }
    w.peakGrowth = processmemory::peakResident() - base;
    w.floodMs = doneAt;
    if (doneAt < 0)
        w.unanswered += 1000000; // the flood never went through
    return w;
}

void TestHubFlood::operatorProofFloodLeavesTheHubServing()
{
    const int frames = envCount("MORV_FLOOD_TCP", 200000);
    auto poller = rig->client(QStringLiteral("arm-1"), QStringLiteral("secret"));
    QVERIFY(poller);
    QVERIFY(rig->waitPollFinished(console, 15000));

    // The flooder: a logged-in workstation writing wrong proofs as fast as its socket takes
    // them, then a marker (request 5) that is answered once the hub has read them all.
    QTcpSocket flooder;
    flooder.connectToHost(QHostAddress::LocalHost, rig->port());
    QVERIFY(flooder.waitForConnected(5000));
    TcpFrameReader reader;
    const auto next = [&](quint8 code) -> QByteArray {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            QByteArray body;
            if (reader.read(&flooder, &body) == TcpFrameReader::Result::Frame) {
                if (!body.isEmpty() && quint8(body.at(0)) == code)
                    return body;
                continue;
            }
            pollerrig::runFor(2);
        }
        return {};
    };
    flooder.write(TcpFrame::encode(TestClient::message(1, QStringLiteral("arm-1")), false));
    const QByteArray challengeReply = next(2);
    QVERIFY(challengeReply.size() >= 5);
    const quint32 challenge = qFromBigEndian<quint32>(challengeReply.constData() + 1);
    flooder.write(TcpFrame::encode(
        TestClient::message(3, TestClient::proof(challenge, AccessFixture::digest("secret"))),
        false));
    QVERIFY(!next(4).isEmpty());
    const QByteArray wrong = TcpFrame::encode(
        TestClient::message(80, TestClient::proof(challenge, AccessFixture::digest("guess"))),
        false);
    QByteArray chunk;
    for (int i = 0; i < 1000; ++i)
        chunk += wrong;
    const qint64 baseResident = processmemory::currentResident();

    int written = 0;
    bool markerSent = false;
    bool markerSeen = false;
    const auto feed = [&] {
        while (written < frames && flooder.bytesToWrite() < 256 * 1024) {
            const int n = qMin(1000, frames - written);
            flooder.write(n == 1000 ? chunk : chunk.left(n * wrong.size()));
            written += n;
        }
        if (written >= frames && !markerSent) {
            flooder.write(TcpFrame::encode(TestClient::message(5), false));
            markerSent = true;
        }
        QByteArray body;
        while (!markerSeen &&
               reader.read(&flooder, &body) == TcpFrameReader::Result::Frame)
            markerSeen = !body.isEmpty() && quint8(body.at(0)) == 6;
        return !markerSeen;
    };
    const Watch w = watch(*poller, feed, 120000);
    qInfo("request-80 flood of %d frames read in %lld ms: second client's p99 %lld ms over %zu requests "
          "(%d unanswered), supervision ran %d times, longest gap %lld ms, peak RSS growth "
          "%lld KiB (resident before %lld KiB)",
          frames, w.floodMs, w.p99(), w.latencies.size(), w.unanswered, w.ticks,
          w.longestTickGap, w.peakGrowth / 1024, baseResident / 1024);
    QCOMPARE(w.unanswered, 0);
    QVERIFY2(w.p99() >= 0 && w.p99() < 100 * buildspeed::slowdown,
             qPrintable(QString::number(w.p99())));
    QVERIFY(w.ticks >= 2);
    // Every second; a loaded machine may be a little late.
    QVERIFY2(w.longestTickGap < 1600, qPrintable(QString::number(w.longestTickGap)));
    if (processmemory::residentSizeMeaningful)
        QVERIFY2(w.peakGrowth < growthLimit, qPrintable(QString::number(w.peakGrowth)));
    QVERIFY(flooder.state() == QAbstractSocket::ConnectedState);
}

void TestHubFlood::webUserIdFloodLeavesTheHubServing()
{
    const int frames = envCount("MORV_FLOOD_WEB", 100000);
    auto poller = rig->client(QStringLiteral("arm-1"), QStringLiteral("secret"));
    QVERIFY(poller);
    QVERIFY(rig->waitPollFinished(console, 15000));
    WebTestClient flooder;
    QVERIFY(flooder.open(rig->webPort()));
    const QString digest = QString::fromLatin1(AccessFixture::digest("secret").toBase64());
    QCOMPARE(flooder.ask(QStringLiteral(R"({"funct":"armId","id":"arm-1","pwd":"%1"})").arg(digest)),
             QStringLiteral(R"({"funct":"armId","ret":true})"));
    const QString wrong = QStringLiteral(R"({"funct":"userId","pwd":"%1"})")
                              .arg(QString::fromLatin1(AccessFixture::digest("guess").toBase64()));

    int written = 0;
    const auto feed = [&] {
        flooder.received.clear();
        while (written < frames && flooder.socket.bytesToWrite() < 256 * 1024 && !flooder.closed) {
            flooder.send(wrong);
            ++written;
        }
        // Done once everything is written and the hub has gone quiet towards the flooder, or
        // the flooder has been dropped.
        return !flooder.closed && written < frames;
    };
    const Watch w = watch(*poller, feed, 120000);
    qInfo("userId flood of %d frames over %lld ms: second client's p99 %lld ms over %zu requests "
          "(%d unanswered), supervision ran %d times, longest gap %lld ms, peak RSS growth "
          "%lld KiB; the flooder %s",
          frames, w.floodMs, w.p99(), w.latencies.size(), w.unanswered, w.ticks,
          w.longestTickGap, w.peakGrowth / 1024, flooder.closed ? "was dropped" : "stayed");
    QCOMPARE(w.unanswered, 0);
    QVERIFY2(w.p99() >= 0 && w.p99() < 100 * buildspeed::slowdown,
             qPrintable(QString::number(w.p99())));
    QVERIFY(w.ticks >= 2);
    QVERIFY2(w.longestTickGap < 1600, qPrintable(QString::number(w.longestTickGap)));
    if (processmemory::residentSizeMeaningful)
        QVERIFY2(w.peakGrowth < growthLimit, qPrintable(QString::number(w.peakGrowth)));
}

QTEST_GUILESS_MAIN(TestHubFlood)
#include "tst_hubflood.moc"
