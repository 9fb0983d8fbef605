#include "server/model/zuvivpku.h"
#include "server/polling/zuvivcom.h"
#include "server/service/morvconstants.h"
#include "tests/support/emulator/consolesite.h"
#include "tests/support/emulator/emulatorformats.h"
#include "tests/support/emulator/emulatorlink.h"
#include "tests/support/pollerrig.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

using pollerrig::LogCapture;

// The port poller against the console emulator, on every port type: pacing, the converter
// head, accepting peers, losing and regaining the link, and stopping.
class TestZuvivCOM : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pauseFollowsBaudRate_data();
    void pauseFollowsBaudRate();
    void refusesUnusableBaudRate();
    void pollsConsolesOnEachPortType_data();
    void pollsConsolesOnEachPortType();
    void serialPauseSeparatesFrames_data();
    void serialPauseSeparatesFrames();
    void converterHeadSequenceStartsAtZero();
    void mixedUdpPortHeadsOnlyConverterGroups();
    void udpPortIsHeldAlone();
    void damagedConverterHeadIsDropped_data();
    void damagedConverterHeadIsDropped();
    void tcpServerPerPeerRefusesUnknownAndReplacesSameAddress();
    void tcpServerAnyPeerKeepsNewestAndLogsIt();
    void brokenLinkIsLoggedOnceAndReopened_data();
    void brokenLinkIsLoggedOnceAndReopened();
    void reopensOneSecondAfterFailure();
    void takenListeningPortIsNamedAndItsTakingLogged();
    void stopIsCooperative_data();
    void stopIsCooperative();

private:
    struct Peer
    {
        std::unique_ptr<ConsoleSite> site;
        std::unique_ptr<EmulatorLink> link;
    };
    struct PeerConsoles
    {
        QString ip;
        QList<QPair<quint8, quint8>> consoles; // address, port type
    };

    Peer &addPeer(const QList<quint8> &addresses);
    ZuvivPKU *addConsole(quint8 address, quint8 type, const QString &ip = "127.0.0.1",
                         quint16 port = 0);
    ZuvivCOM *startOneGroup(quint8 type, const QList<quint8> &addresses, quint16 port,
                            const QString &comPort = {}, qint32 baud = 115200);
    ZuvivCOM *startPeers(quint16 port, const QList<PeerConsoles> &peers);
    // Sets up the poller and the emulator for one port type with consoles 1 and 2.
    void setUpPortType(int type);
    static QSet<quint16> words(const QList<EmuCommand> &commands);
    static QList<qint64> gapsMs(const QList<EmuFrame> &frames, quint8 console);
    quint16 liveVersion(ZuvivPKU *pku);
    QString copyEmulator();

    std::unique_ptr<QTemporaryDir> folder;
    std::deque<Peer> peers;
    std::vector<std::unique_ptr<ZuvivPKU>> consoles;
    std::unique_ptr<ZuvivCOM> poller;
};

namespace {

const QSet<quint16> startWords{0x0701, 0x0703, 0x0704, 0x0705, 0x0706};

bool hasDuplicates(const QStringList &lines)
{
    return QSet<QString>(lines.cbegin(), lines.cend()).size() != lines.size();
}

} // namespace

void TestZuvivCOM::initTestCase()
{
    qRegisterMetaType<EmuFrame>();
    LogCapture::instance().install();
}

void TestZuvivCOM::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    setProgramFolder(folder->path());
    LogCapture::instance().clear();
}

void TestZuvivCOM::takenListeningPortIsNamedAndItsTakingLogged()
{
    const quint16 port = testports::freeTcpPort(); // let go below: nobody else may take it
    auto blocker = std::make_unique<QTcpServer>();
    QVERIFY(blocker->listen(QHostAddress::AnyIPv4, port));
    LogCapture::instance().clear();
    startOneGroup(ZuvivCOM::LinkTcpServerAnyPeer, {1}, port);
    const QString refused =
        QStringLiteral("[ZuvivCOM] Не удается создать сервер сетевых подключений на порту %1: ")
            .arg(port);
    RIG_TRY_VERIFY(LogCapture::instance().matching('C', refused).size() == 1, 5000);
    pollerrig::runFor(1500); // a retry or two, said once
    QCOMPARE(LogCapture::instance().matching('C', refused).size(), 1);
    blocker.reset();
    const QString taken =
        QStringLiteral("[ZuvivCOM] Сервер сетевых подключений создан на порту %1").arg(port);
    RIG_TRY_VERIFY(LogCapture::instance().matching('I', taken).size() == 1, 5000);
}

void TestZuvivCOM::cleanup()
{
    poller.reset();
    consoles.clear();
    peers.clear();
    folder.reset();
}

TestZuvivCOM::Peer &TestZuvivCOM::addPeer(const QList<quint8> &addresses)
{
    Peer peer;
    peer.site = std::make_unique<ConsoleSite>();
    for (quint8 a : addresses)
        peer.site->addConsole(pollerrig::emuConsole(a));
    peer.link = std::make_unique<EmulatorLink>(peer.site.get());
    peers.push_back(std::move(peer));
    return peers.back();
}

ZuvivPKU *TestZuvivCOM::addConsole(quint8 address, quint8 type, const QString &ip, quint16 port)
{
    consoles.push_back(
        pollerrig::makeConsole(quint16(consoles.size() + 1), address, type, ip, port));
    return consoles.back().get();
}

ZuvivCOM *TestZuvivCOM::startOneGroup(quint8 type, const QList<quint8> &addresses, quint16 port,
                                      const QString &comPort, qint32 baud)
{
    QList<ZuvivPKU *> list;
    for (quint8 a : addresses)
        list << addConsole(a, type, "127.0.0.1", port);
    poller = std::make_unique<ZuvivCOM>();
    poller->setPKU(list, port);
    if (type == ZuvivCOM::LinkSerial) {
        poller->portName = comPort;
        poller->baudRate = baud;
        poller->linkType = 0;
    }
    poller->running = true;
    poller->start();
    return poller.get();
}

ZuvivCOM *TestZuvivCOM::startPeers(quint16 port, const QList<PeerConsoles> &groups)
{
    QHash<QHostAddress, QList<ZuvivPKU *>> hash;
    for (const PeerConsoles &g : groups) {
        for (const auto &[address, type] : g.consoles)
            hash[QHostAddress(g.ip)] << addConsole(address, type, g.ip, port);
    }
    poller = std::make_unique<ZuvivCOM>();
    poller->addPKU(hash, port);
    poller->running = true;
    poller->start();
    return poller.get();
}

QSet<quint16> TestZuvivCOM::words(const QList<EmuCommand> &commands)
{
    QSet<quint16> out;
    for (const EmuCommand &c : commands)
        out.insert(c.word);
    return out;
}

QList<qint64> TestZuvivCOM::gapsMs(const QList<EmuFrame> &frames, quint8 console)
{
    QList<qint64> out;
    qint64 last = -1;
    for (const EmuFrame &f : frames) {
        if (f.address != console)
            continue;
        if (last >= 0)
            out << (f.atNs - last) / 1000000;
        last = f.atNs;
    }
    return out;
}

quint16 TestZuvivCOM::liveVersion(ZuvivPKU *pku)
{
    QMutexLocker lock(&pku->queueMutex);
    return pku->liveVersion;
}

QString TestZuvivCOM::copyEmulator()
{
#ifdef MORV_EMULATOR_PATH
    const QString target = folder->filePath("ConsoleEmulator");
    if (!QFile::exists(target) && !QFile::copy(QStringLiteral(MORV_EMULATOR_PATH), target))
        return {};
    return target;
#else
    return {};
#endif
}

void TestZuvivCOM::pauseFollowsBaudRate_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("pause");

    QTest::newRow("9600") << 9600 << 2000;
    QTest::newRow("115200") << 115200 << 166;
    QTest::newRow("1200, the smallest") << 1200 << 16000;
    QTest::newRow("19200") << 19200 << 1000;
    QTest::newRow("0 refused") << 0 << 0;
    QTest::newRow("300 refused") << 300 << 0;
    QTest::newRow("negative refused") << -9600 << 0;
}

void TestZuvivCOM::pauseFollowsBaudRate()
{
    QFETCH(int, baud);
    QFETCH(int, pause);
    QCOMPARE(int(ZuvivCOM::pauseMicroseconds(baud)), pause);
}

void TestZuvivCOM::refusesUnusableBaudRate()
{
    Peer &peer = addPeer({1});
    QVERIFY(peer.link->openPty());
    startOneGroup(0, {1}, 0, peer.link->slavePath(), 0);
    // Waited for, since the poller's thread may start late; then the attempts of the next
    // second or so add no line.
    RIG_TRY_VERIFY(!LogCapture::instance().matching('C', "Недопустимая скорость").isEmpty(), 8000);
    pollerrig::runFor(1200);
    const QStringList lines = LogCapture::instance().matching('C', "Недопустимая скорость");
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().contains(peer.link->slavePath()));
    QCOMPARE(peer.site->counters(1).frames, 0);
    poller->Stop();
    QVERIFY(poller->wait(300));
}

void TestZuvivCOM::setUpPortType(int type)
{
    Peer &peer = addPeer({1, 2});
    switch (type) {
    case 0:
        QVERIFY(peer.link->openPty());
        startOneGroup(0, {1, 2}, 0, peer.link->slavePath(), 115200);
        break;
    case 1:
    case 2: {
        const quint16 port = testports::freeUdpPort();
        QVERIFY(port != 0);
        QVERIFY2(peer.link->openUdp(QHostAddress("127.0.0.2"), port, type == 1),
                 qPrintable(peer.link->errorString()));
        startPeers(port, {{"127.0.0.2", {{1, quint8(type)}, {2, quint8(type)}}}});
        break;
    }
    case 3:
        QVERIFY(peer.link->listenTcp(QHostAddress("127.0.0.1"), 0));
        startOneGroup(3, {1, 2}, peer.link->localPort());
        break;
    case 4: {
        const quint16 port = testports::freeTcpPort();
        startPeers(port, {{"127.0.0.1", {{1, 4}, {2, 4}}}});
        peer.link->connectTcp("127.0.0.1", port);
        break;
    }
    case 5: {
        const quint16 port = testports::freeTcpPort();
        startOneGroup(5, {1, 2}, port);
        peer.link->connectTcp("127.0.0.1", port);
        break;
    }
    }
}

void TestZuvivCOM::pollsConsolesOnEachPortType_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("0 serial line") << 0;
    QTest::newRow("1 UDP through a converter") << 1;
    QTest::newRow("2 UDP bare frames") << 2;
    QTest::newRow("3 TCP client") << 3;
    QTest::newRow("4 TCP server per peer") << 4;
    QTest::newRow("5 TCP server any peer") << 5;
}

void TestZuvivCOM::pollsConsolesOnEachPortType()
{
    QFETCH(int, type);
    setUpPortType(type);
    if (QTest::currentTestFailed())
        return;
    ConsoleSite *site = peers.front().site.get();
    RIG_TRY_VERIFY(site->counters(1).answers >= 20 && site->counters(2).answers >= 20, 8000);
    // Both consoles got their start-up commands and answered them: the version answer has
    // reached the console object.
    QVERIFY(words(site->commands(1)).contains(startWords));
    QVERIFY(words(site->commands(2)).contains(startWords));
    RIG_TRY_VERIFY(liveVersion(consoles[0].get()) == 205, 3000);
    QCOMPARE(site->badFrames(), 0);
    QCOMPARE(site->framesForOthers(), 0);
}

void TestZuvivCOM::serialPauseSeparatesFrames_data()
{
    QTest::addColumn<int>("baud");
    QTest::newRow("1200") << 1200;
    QTest::newRow("9600") << 9600;
    QTest::newRow("115200") << 115200;
}

void TestZuvivCOM::serialPauseSeparatesFrames()
{
    QFETCH(int, baud);
    Peer &peer = addPeer({1});
    QVERIFY(peer.link->openPty());
    startOneGroup(0, {1}, 0, peer.link->slavePath(), baud);
    RIG_TRY_VERIFY(peer.site->counters(1).frames >= 80, 8000);
    QList<qint64> gaps;
    qint64 last = -1;
    for (const EmuFrame &f : peer.site->frames()) {
        if (f.type == 5)
            continue; // an acknowledge travels in one write with the request after it
        if (last >= 0)
            gaps << (f.atNs - last) / 1000;
        last = f.atNs;
    }
    QVERIFY(gaps.size() >= 30);
    // The answer goes out only after its request was seen, so no request can follow the
    // previous one by less than the pause; and the pause is not much more than the time of
    // two characters.
    const qint64 pause = ZuvivCOM::pauseMicroseconds(baud);
    std::sort(gaps.begin(), gaps.end());
    QVERIFY2(
        gaps.first() >= pause,
        qPrintable(QStringLiteral("shortest gap %1 us, pause %2 us").arg(gaps.first()).arg(pause)));
    const qint64 median = gaps.at(gaps.size() / 2);
    QVERIFY2(median < pause + 15000,
             qPrintable(QStringLiteral("median gap %1 us, pause %2 us").arg(median).arg(pause)));
}

void TestZuvivCOM::converterHeadSequenceStartsAtZero()
{
    setUpPortType(1);
    EmulatorLink *link = peers.front().link.get();
    RIG_TRY_VERIFY(link->headSequences().size() >= 10, 5000);
    QList<quint16> first = link->headSequences().mid(0, 10);
    QCOMPARE(first, (QList<quint16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // A new run of the loop starts every address at 0 again.
    poller->Stop();
    QVERIFY(poller->wait(500));
    pollerrig::runFor(200); // datagrams still on their way to the emulator
    const qsizetype before = link->headSequences().size();
    poller->running = true;
    poller->start();
    RIG_TRY_VERIFY(link->headSequences().size() >= before + 3, 5000);
    QCOMPARE(link->headSequences().mid(before, 3), (QList<quint16>{0, 1, 2}));
    QCOMPARE(link->badHeads(), 0);
}

void TestZuvivCOM::mixedUdpPortHeadsOnlyConverterGroups()
{
    const quint16 port = testports::freeUdpPort();
    Peer &converter = addPeer({1});
    QVERIFY(converter.link->openUdp(QHostAddress("127.0.0.2"), port, true));
    Peer &bare = addPeer({3});
    QVERIFY(bare.link->openUdp(QHostAddress("127.0.0.3"), port, false));
    startPeers(port, {{"127.0.0.2", {{1, 1}}}, {"127.0.0.3", {{3, 2}}}});

    ConsoleSite *headed = peers[0].site.get();
    ConsoleSite *plain = peers[1].site.get();
    RIG_TRY_VERIFY(headed->counters(1).answers >= 10 && plain->counters(3).answers >= 10, 5000);
    QCOMPARE(peers[0].link->badHeads(), 0);
    QCOMPARE(plain->badFrames(), 0);
    // A head in front of a bare frame would have been skipped as junk before the frame; the
    // bare peer receives every frame complete and nothing for other consoles.
    QCOMPARE(plain->framesForOthers(), 0);
    // A loaded machine may answer ten polls before the poller has been through the start-up
    // requests of this console (a timed-out one is asked again later).
    RIG_TRY_VERIFY(words(plain->commands(3)).contains(startWords), 5000);
    QCOMPARE(plain->badFrames(), 0);
    QCOMPARE(plain->framesForOthers(), 0);
}

// While the poller holds its UDP port, no other socket binds it, sharing or not, so none
// takes its consoles' answers; a port already held elsewhere is the poller's port error.
void TestZuvivCOM::udpPortIsHeldAlone()
{
    const quint16 port = testports::freeUdpPort();
    Peer &peer = addPeer({1});
    QVERIFY2(peer.link->openUdp(QHostAddress("127.0.0.2"), port, true),
             qPrintable(peer.link->errorString()));
    startPeers(port, {{"127.0.0.2", {{1, 1}}}});
    RIG_TRY_VERIFY(peer.site->counters(1).answers >= 5, 5000);
    for (const QAbstractSocket::BindMode mode :
         {QAbstractSocket::BindMode(QAbstractSocket::DefaultForPlatform),
          QAbstractSocket::BindMode(QAbstractSocket::ReuseAddressHint),
          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint}) {
        QUdpSocket other;
        QVERIFY2(!other.bind(QHostAddress::Any, port, mode), qPrintable(QString::number(mode)));
        QCOMPARE(other.error(), QAbstractSocket::AddressInUseError);
        QUdpSocket otherV4;
        QVERIFY(!otherV4.bind(QHostAddress::AnyIPv4, port, mode));
    }
    const int answers = peer.site->counters(1).answers;
    RIG_TRY_VERIFY(peer.site->counters(1).answers >= answers + 5, 5000);
    QVERIFY(LogCapture::instance().matching('C', "UDP").isEmpty());
    poller->Stop();
    QVERIFY(poller->wait(1000));

    // The other way round: a program holding the port first.
    LogCapture::instance().clear();
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::Any, port));
    poller->running = true;
    poller->start();
    // The poller's thread may start late on a busy machine: the line is waited for.
    RIG_TRY_VERIFY(!LogCapture::instance().matching('C', "UDP").isEmpty(), 8000);
    const QStringList lines = LogCapture::instance().matching('C', "UDP");
    QVERIFY2(lines.first().contains(
                 QStringLiteral("[ZuvivCOM] Ошибка при работе с UDP портом %1: ").arg(port)),
             qPrintable(lines.first()));
    // The port is tried again each second and the same error is not logged again: once the
    // holder lets go, the poller's next attempt takes the port and the console answers again.
    pollerrig::runFor(1200);
    const int answersHeld = peer.site->counters(1).answers;
    holder.close();
    RIG_TRY_VERIFY(peer.site->counters(1).answers >= answersHeld + 3, 8000);
    const QStringList after = LogCapture::instance().matching('C', "UDP");
    QVERIFY2(after.size() == 1, qPrintable(after.join('\n')));
}

void TestZuvivCOM::damagedConverterHeadIsDropped_data()
{
    QTest::addColumn<int>("damaged");
    QTest::newRow("sound heads") << 0;
    QTest::newRow("three damaged") << 3;
}

void TestZuvivCOM::damagedConverterHeadIsDropped()
{
    QFETCH(int, damaged);
    const quint16 port = testports::freeUdpPort();
    Peer &peer = addPeer({1});
    QVERIFY(peer.link->openUdp(QHostAddress("127.0.0.2"), port, true));
    QList<EmuStep> steps;
    QString error;
    const QString script = damaged > 0 ? QStringLiteral("wait 300\nbadhead %1\n").arg(damaged)
                                       : QStringLiteral("wait 300\n");
    QVERIFY2(parseScript(script, &steps, &error), qPrintable(error));
    peer.site->setScript(steps);
    startPeers(port, {{"127.0.0.2", {{1, 1}}}});
    RIG_TRY_VERIFY(peer.site->scriptDone() && peer.site->counters(1).frames >= 40, 8000);
    // Each answer behind a damaged head reaches the console as nothing, so the poller waits
    // out its answer time before asking again.
    const QList<qint64> gaps = gapsMs(peer.site->frames(), 1);
    const qsizetype waits =
        std::count_if(gaps.cbegin(), gaps.cend(), [](qint64 g) { return g >= 350; });
    QCOMPARE(int(waits), damaged);
}

void TestZuvivCOM::tcpServerPerPeerRefusesUnknownAndReplacesSameAddress()
{
    const quint16 port = testports::freeTcpPort();
    startPeers(port, {{"127.0.0.1", {{1, 4}}}});

    Peer &stranger = addPeer({1});
    QSignalSpy strangerDropped(stranger.link.get(), &EmulatorLink::disconnected);
    stranger.link->connectTcp("127.0.0.1", port, QHostAddress("127.0.0.2"));
    RIG_TRY_VERIFY(strangerDropped.count() >= 1, 5000);
    stranger.link->close();
    QCOMPARE(stranger.site->counters(1).frames, 0);

    Peer &first = addPeer({1});
    QSignalSpy firstDropped(first.link.get(), &EmulatorLink::disconnected);
    first.link->connectTcp("127.0.0.1", port);
    RIG_TRY_VERIFY(first.site->counters(1).answers >= 10, 5000);

    Peer &second = addPeer({1});
    second.link->connectTcp("127.0.0.1", port);
    RIG_TRY_VERIFY(firstDropped.count() >= 1, 5000);
    first.link->close(); // it would connect again after a second
    const int firstFrames = first.site->counters(1).frames;
    RIG_TRY_VERIFY(second.site->counters(1).answers >= 10, 5000);
    QCOMPARE(first.site->counters(1).frames, firstFrames);
    QCOMPARE(stranger.site->counters(1).frames, 0);
}

void TestZuvivCOM::tcpServerAnyPeerKeepsNewestAndLogsIt()
{
    const quint16 port = testports::freeTcpPort();
    startOneGroup(5, {1}, port);

    Peer &first = addPeer({1});
    QSignalSpy firstDropped(first.link.get(), &EmulatorLink::disconnected);
    first.link->connectTcp("127.0.0.1", port, QHostAddress("127.0.0.2"));
    RIG_TRY_VERIFY(first.site->counters(1).answers >= 10, 5000);

    Peer &second = addPeer({1});
    second.link->connectTcp("127.0.0.1", port, QHostAddress("127.0.0.3"));
    RIG_TRY_VERIFY(firstDropped.count() >= 1, 5000);
    first.link->close();
    RIG_TRY_VERIFY(second.site->counters(1).answers >= 10, 5000);

    const QStringList lines = LogCapture::instance().matching('I', "Новое подключение");
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains(QStringLiteral("%1: 127.0.0.2").arg(port)), qPrintable(lines[0]));
    QVERIFY2(lines[1].contains(QStringLiteral("%1: 127.0.0.3").arg(port)), qPrintable(lines[1]));
}

void TestZuvivCOM::brokenLinkIsLoggedOnceAndReopened_data()
{
    QTest::addColumn<bool>("serial");
    QTest::newRow("pty of a killed emulator") << true;
    QTest::newRow("TCP peer of a killed emulator") << false;
}

void TestZuvivCOM::brokenLinkIsLoggedOnceAndReopened()
{
    QFETCH(bool, serial);
    const QString program = copyEmulator();
    if (program.isEmpty())
        QSKIP("the console emulator program is not built");

    const QString linkPath = folder->filePath("ttyConsole");
    const quint16 tcpPort = testports::freeTcpPort();
    QStringList args{"--verbose"};
    if (serial)
        args << "--pty";
    else
        args << "--tcp-server" << QString::number(tcpPort) << "--listen"
             << "127.0.0.1";

    auto emulator = std::make_unique<QProcess>();
    QByteArray output;
    const auto startEmulator = [&] {
        emulator = std::make_unique<QProcess>();
        output.clear();
        emulator->setProgram(program);
        emulator->setArguments(args);
        emulator->start();
        if (!emulator->waitForStarted(3000) || !emulator->waitForReadyRead(3000))
            return false;
        output = emulator->readAllStandardOutput();
        const QString first = QString::fromLocal8Bit(output.left(output.indexOf('\n')));
        if (serial) {
            QFile::remove(linkPath);
            return QFile::link(first.trimmed(), linkPath);
        }
        return first.trimmed() == "READY";
    };
    // Start-up commands seen in the emulator's "CMD <console> <hex>" lines.
    const auto sawStartCommands = [&] {
        output += emulator->readAllStandardOutput();
        QSet<quint16> seen;
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> parts = line.trimmed().split(' ');
            if (parts.size() < 3 || parts[0] != "CMD")
                continue;
            const QByteArray data = QByteArray::fromHex(parts.mid(2).join());
            if (data.size() >= 3 && quint8(data[0]) == 7)
                seen.insert(quint16(0x0700 | quint8(data[2])));
        }
        return seen.contains(startWords);
    };

    QVERIFY(startEmulator());
    if (serial)
        startOneGroup(0, {1}, 0, linkPath, 9600);
    else
        startOneGroup(3, {1}, tcpPort);
    RIG_TRY_VERIFY(sawStartCommands(), 8000);
    LogCapture::instance().clear();

    emulator->kill();
    QVERIFY(emulator->waitForFinished(3000));
    // The pty number may go to another program at once; the port name must not follow it.
    if (serial)
        QFile::remove(linkPath);
    // Two seconds and a half: the loss, then two or three attempts to open again.
    pollerrig::runFor(2500);
    const QString tag = serial ? QStringLiteral("COM портом") : QStringLiteral("TCP подключения");
    const QStringList lines = LogCapture::instance().matching('C', tag);
    QVERIFY2(lines.size() == 2 && !hasDuplicates(lines), qPrintable(lines.join('\n')));
    if (serial) {
        QVERIFY2(!lines[0].endsWith("(6)") && lines[1].endsWith("(6)"),
                 qPrintable(lines.join('\n')));
        QVERIFY(lines[0].contains(linkPath));
    }

    // Timed from the emulator's start, not from the launch of its process: a loaded machine
    // can take a second to launch it.
    QVERIFY(startEmulator());
    QElapsedTimer back;
    back.start();
    RIG_TRY_VERIFY(sawStartCommands(), 5000);
    // Attempts come once a second, so the link is back within about a second.
    QVERIFY2(back.elapsed() < 2500, qPrintable(QString::number(back.elapsed())));
    QCOMPARE(LogCapture::instance().matching('C', tag).size(), 2);

    emulator->terminate();
    emulator->waitForFinished(3000);
}

void TestZuvivCOM::reopensOneSecondAfterFailure()
{
    Peer &peer = addPeer({1});
    QVERIFY(peer.link->listenTcp(QHostAddress("127.0.0.1"), 0));
    const quint16 port = peer.link->localPort();
    startOneGroup(3, {1}, port);
    RIG_TRY_VERIFY(peer.site->counters(1).answers >= 10, 5000);

    QSignalSpy reconnected(peer.link.get(), &EmulatorLink::connected);
    peer.link->close();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(peer.link->listenTcp(QHostAddress("127.0.0.1"), port));
    peer.site->clearLog();
    RIG_TRY_VERIFY(reconnected.count() >= 1, 5000);
    const qint64 elapsed = timer.elapsed();
    // About a second: one more second would mean the first attempt was skipped.
    QVERIFY2(elapsed >= 900 && elapsed < 2500, qPrintable(QString::number(elapsed)));
    RIG_TRY_VERIFY(words(peer.site->commands(1)).contains(startWords), 3000);
}

void TestZuvivCOM::stopIsCooperative_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("stop");
    for (int type = 0; type <= 5; ++type) {
        QTest::addRow("type %d, Stop", type) << type << true;
        QTest::addRow("type %d, destructor only", type) << type << false;
    }
}

void TestZuvivCOM::stopIsCooperative()
{
    QFETCH(int, type);
    QFETCH(bool, stop);
    setUpPortType(type);
    if (QTest::currentTestFailed())
        return;
    // Console 2 is asked first; console 1, silent so far, only once a second.
    ZuvivPKU *pku = consoles.back().get();
    RIG_TRY_VERIFY(liveVersion(pku) == 205, 8000);

    QElapsedTimer timer;
    timer.start();
    if (stop) {
        // Stop: the loop ends at its next check and the consoles are reset.
        poller->Stop();
        QVERIFY(poller->wait(2000));
        // Below the destructor's 500 ms: the loop saw the request, nothing was cut short.
        QVERIFY2(timer.elapsed() < 450, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(int(liveVersion(pku)), 0);
        poller.reset();
    } else {
        // The destructor alone: the thread ends well within its 500 ms, so it is never
        // terminated, and the consoles keep their state.
        poller.reset();
        QVERIFY2(timer.elapsed() < 450, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(int(liveVersion(pku)), 205);
    }
}

QTEST_GUILESS_MAIN(TestZuvivCOM)
#include "tst_zuvivcom.moc"
