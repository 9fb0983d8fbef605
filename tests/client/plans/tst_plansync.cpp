/*
 * Feeds hand-built server messages to a client link and checks the requests it sends and what is
 * left in the cache folder and the plan manager. init gives each test its own temporary folder,
 * rig and scripted server and completes a login, so the tests don't depend on one another. Most of
 * them go through exchange, which calls the link's slot directly and collects the requests up to a
 * sentinel frame. Digest replies make the link ask for files that differ, chunk replies build
 * those files, and a completed title, plan file or photo is passed on to the plans or the photo
 * signal. Messages that are cut short or carry bad names must leave the cache snapshot as it was.
 */
#include "client/link/pkucache.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivpku.h"
#include "client/plans/pkuitem.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"
#include "tests/client/link/registrytesthelpers.h"
#include "tests/client/plans/gmapsrig.h"
#include "tests/client/support/scriptedpeer.h"
#include "tests/support/servermessagewriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using W = ServerMessageWriter;

namespace {

constexpr quint8 server = 1;
constexpr quint8 console = 2;
// Server in the high byte, console in the low one: 1 * 256 + 2 = 258, or 0x0102. The plan
// manager's console lists use the same form.
constexpr quint16 consoleKey = server * 256 + console;
// A code the tests send through the link themselves to mark the end of its requests. It must
// differ from the codes the link sends of its own accord, such as 17 and 39, or exchange would
// stop too early.
constexpr quint8 sentinel = 99;
// The largest total a chunk may announce, 268435456 bytes. The value one above it still fits in
// qint32, so a test can send it.
constexpr qint32 maxTotal = 256 * 1024 * 1024;

const QString uidA = QStringLiteral("S0000000000A");
const QString uidB = QStringLiteral("S0000000000B");

// Digests in replies and pushes are the raw sixteen bytes, not hex text.
QByteArray md4(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md4);
}

// The marker for a file that can't be opened is also a value in the test tables, as a starting
// state and as an expected result.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Makes the folders on the way and replaces what the file held. Returns false if opening fails or
// fewer bytes are taken than given.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

PlanConsoleFixture zoneAt(quint8 s, quint8 c, QPointF point)
{
    // One symbol for zone 1 of device 3; the tests vary the server, the console and the place.
    PlanConsoleFixture pku(s, c);
    pku.symbol(0, 0x0301, 0x10, QPolygonF(QList<QPointF>{point}));
    return pku;
}

// Reply 40 as the server writes it.
struct DigestRecord
{
    // The digests describe the server's files, with the consoles keyed by address. An empty
    // console digest brings no request, whereas md4("") is the digest of a real file of length
    // zero and is compared like the others.
    QString uid;
    QByteArray name;
    QByteArray image;
    QMap<quint8, QByteArray> consoles;
};

QByteArray digestReply(const QStringList &uids, const QList<DigestRecord> &records)
{
    // The records follow the list without a count, so a reader goes on until the bytes end. Append
    // keeps the list already in the array; without it the stream would start writing at the front,
    // over the message code.
    QByteArray out = W::message(40, uids);
    QDataStream stream(&out, QIODevice::WriteOnly | QIODevice::Append);
    stream.setVersion(12);
    for (const DigestRecord &r : records)
        stream << r.uid << r.name << r.image << r.consoles;
    return out;
}

// Reply 18: kinds 3 and 4 carry the console.
QByteArray chunkReply(qint8 kind, const QString &name, qint32 offset, qint32 total,
                      const QByteArray &chunk, qint8 pku = console)
{
    // The console byte stands between name and offset. Left out for these kinds, it would shift
    // the fields behind it.
    if (kind == 3 || kind == 4)
        return W::message(18, kind, name, pku, offset, total, chunk);
    return W::message(18, kind, name, offset, total, chunk);
}

QByteArray keyPush(quint16 reader, const QByteArray &key, const QByteArray &digest,
                   quint8 pku = console)
{
    // The digest stands between the holder's name and the other three texts. keyPushes finds the
    // texts in signalKey in this same order, without the digest among them.
    return W::message(65, qint8(pku), qint16(reader), key, QStringLiteral("Иванов И. И."), digest,
                      QStringLiteral("Примечание"), QStringLiteral("Склад"),
                      QStringLiteral("Кладовщик"));
}

QByteArray fileRequest(qint8 kind, const QString &name, int pku = -1)
{
    // The exact bytes expected of a request. The console follows as one raw byte at the end; with
    // the default of -1 it is left out, as for images and titles.
    QByteArray out = W::message(17, kind, name);
    if (pku >= 0)
        out += char(pku);
    return out;
}

QString keysFolder()
{
    // Built at each call, because init sets a new program folder for each test.
    return programFolder() + QStringLiteral("/Cache/Base/KEYS");
}

// Every file below the cache with its content, and the plans loaded with their consoles.
QByteArray cacheSnapshot(const GMaps &plans)
{
    // Turns the state into one value, so that "nothing changed" is a single comparison. The
    // entries are sorted because the iterator promises no order. A folder can't be opened as a
    // file and is listed with the digest of the marker, so a new empty folder changes the snapshot
    // too.
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    QDirIterator it(programFolder() + QStringLiteral("/Cache"),
                    QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList entries;
    while (it.hasNext()) {
        const QString path = it.next();
        entries << path + QLatin1Char(':') + QString::fromLatin1(md4(fileBytes(path)).toHex());
    }
    entries.sort();
    s << entries;
    for (auto scene = plans.scenes().cbegin(); scene != plans.scenes().cend(); ++scene)
        s << scene.key() << plans.planConsoles(scene.key());
    return out;
}

} // namespace

// The server link's handling of plan digests (reply 40), file chunks (reply 18) and key pushes
// (65), with the real plan manager: a scripted server takes the requests, the messages go
// straight into the link's slot.
class TestPlanSync : public QObject
{
    Q_OBJECT

private:
    // Each of these needs some of those above it: the rig works in dir, and the client uses the
    // rig's objects and the peer's port. cleanup frees them in reverse.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<GMapsRig> rig;
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<ZuvivClient> client;

    // Plays the server's side of the login: code 1 is answered with a challenge, 3 with the login
    // reply and 5 with the version, after which the link counts as connected and sends 39. Each
    // step waits for the client's frame, five seconds at most. Waiting for 39 as well keeps that
    // request out of the first exchange.
    bool logIn()
    {
        client->lanReadyDelayMs = 0;
        client->link.retryMs = 100;
        // Ten minutes each, so neither timer comes due while a test counts frames.
        client->link.setTimers(600000, 600000);
        // Twenty bytes, the length of a SHA-1 digest. The script answers without checking the
        // password, so the value doesn't matter.
        client->serverPassword = QByteArray(20, 'p');
        client->link.address = QHostAddress::LocalHost;
        client->link.port = peer->port();
        client->link.reConnect();
        if (!QTest::qWaitFor([&] { return peer->framesWithCode(1).size() == 1; }, 5000))
            return false;
        peer->send(W::frame(W::challenge(7), true));
        if (!QTest::qWaitFor([&] { return peer->framesWithCode(3).size() == 1; }, 5000))
            return false;
        peer->send(W::frame(W::loggedIn(), true));
        if (!QTest::qWaitFor([&] { return peer->framesWithCode(5).size() == 1; }, 5000))
            return false;
        peer->send(W::frame(W::version(525)));
        return QTest::qWaitFor([&] { return client->isConnected(); }, 5000) &&
               QTest::qWaitFor([&] { return peer->framesWithCode(39).size() == 1; }, 5000);
    }

    // Hands the message to the link; the requests it sent, in order.
    QList<QByteArray> exchange(const QByteArray &message)
    {
        // Both counts are taken before the message goes in, so frames and sentinels of earlier
        // calls are not mistaken for those of this one.
        const qsizetype before = peer->frames.size();
        const qsizetype sentinels = peer->framesWithCode(sentinel).size();
        client->readyRead(message);
        // Frames on one connection keep their order: once the sentinel is at the peer, the
        // requests sent before it are there too. An empty result thus shows that nothing was asked
        // for, with no need of a fixed pause.
        client->sendCode(sentinel);
        // After a timeout the returned text equals no request and also fails a check for an empty
        // list, so a broken link can't look like a quiet one.
        if (!QTest::qWaitFor([&] { return peer->framesWithCode(sentinel).size() == sentinels + 1; },
                             5000))
            return {QByteArray("no sentinel")};
        QList<QByteArray> out;
        for (qsizetype i = before; i < peer->frames.size(); ++i) {
            const QByteArray body = peer->frames.at(i).body;
            if (!body.isEmpty() && quint8(body.at(0)) == sentinel)
                break;
            if (!body.isEmpty())
                out << body;
        }
        return out;
    }

    // Puts a plan into the client's own cache, as if fetched earlier, without loading it. A test
    // that needs the scene calls loadPlan afterwards.
    bool writePlan(const QString &uid, const QString &title,
                   const QList<PlanConsoleFixture> &consoles)
    {
        PlanWriter plan(programFolder(), uid);
        if (!plan.writeTitle(title) || !plan.writeImage())
            return false;
        for (const PlanConsoleFixture &pku : consoles)
            if (!plan.writeConsole(pku))
                return false;
        return true;
    }

private slots:
    void initTestCase() { bindata::initTypeVersions(); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // The folder comes first, since the console's cache files and the plans lie below it. The
        // console has to be in the registry before messages arrive, because key pushes for an
        // unknown one are ignored.
        setProgramFolder(dir->path());
        QVERIFY(registrytest::writeCache(server, console));
        rig = std::make_unique<GMapsRig>();
        rig->makePlans({server});
        rig->registry->loadPKU(consoleKey);
        QVERIFY(rig->registry->getPKU(server, console));
        peer = std::make_unique<ScriptedPeer>();
        client = std::make_unique<ZuvivClient>();
        client->setup(server, QStringLiteral("Сервер1"), rig->registry.get(), nullptr,
                      rig->plans.get());
        QVERIFY(logIn());
    }

    void cleanup()
    {
        // The client goes first: it was given pointers to the rig's registry and plans and may
        // still be connected to the peer.
        client.reset();
        peer.reset();
        rig.reset();
        dir.reset();
    }

    void digestsAskForWhatDiffers()
    {
        QVERIFY(
            writePlan(uidA, "Склад",
                      {zoneAt(1, 2, {50, 50}), zoneAt(1, 3, {60, 60}), zoneAt(2, 1, {70, 70})}));
        // With the plan loaded, the loss of console 3 shows in the manager's console list as well
        // as on disk.
        rig->plans->loadPlan(uidA, 0);
        const QByteArray nameA = md4(fileBytes(siteNamePath(uidA)));
        const QByteArray planA12 = md4(fileBytes(rig->plans->planFilePath(uidA, 1, 2)));
        // Console 3 is gone from the server; console 4 is new; console 5 is on neither side.
        const DigestRecord a{
            uidA, nameA, md4("другая картинка"), {{2, planA12}, {4, md4("план 4")}, {5, {}}}};
        const DigestRecord b{uidB, md4("Офис"), md4("картинка"), {{2, md4("план")}}};
        // From Cache/Base this name would lead to Cache/S0000000000C, whose absence is checked
        // below. The record after it is refused for its small letter. Both stand between good
        // records, so refusing one must not end the reading.
        const DigestRecord foreign{
            QStringLiteral("../S0000000000C"), md4("x"), md4("y"), {{2, md4("z")}}};
        const DigestRecord lower{QStringLiteral("s0000000000d"), md4("x"), {}, {}};
        // Records are handled in the order sent, and within one the title is asked for before the
        // image and the consoles last. For A the title and console 2 are equal, the image differs,
        // 4 is new and 5 has an empty digest, which makes two requests. B has no files yet, which
        // makes three.
        const QList<QByteArray> requests =
            exchange(digestReply({uidA, uidB}, {foreign, a, lower, b}));
        QCOMPARE(requests, QList<QByteArray>({fileRequest(1, uidA), fileRequest(3, uidA, 4),
                                              fileRequest(2, uidB), fileRequest(1, uidB),
                                              fileRequest(3, uidB, 2)}));
        // The server's missing console left the plan; the other server's stays.
        QCOMPARE(rig->plans->planConsoles(uidA), QList<quint16>({0x0102, 0x0201}));
        QVERIFY(!QFileInfo::exists(rig->plans->planFilePath(uidA, 1, 3)));
        QVERIFY(QFileInfo::exists(rig->plans->planFilePath(uidA, 2, 1)));
        // A new plan gets an owner-only folder; names of another form get nothing.
        QVERIFY(QFileInfo(siteFolderPath(uidB)).isDir());
        QCOMPARE(QFile::permissions(siteFolderPath(uidB)) & 0x0077, QFileDevice::Permissions());
        // The folder alone makes no plan; the scene comes when a title or plan file is complete.
        QVERIFY(!rig->plans->scene(uidB));
        QCOMPARE(QDir(programFolder() + "/Cache/Base").entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList({uidA, uidB}));
        QVERIFY(!QFileInfo::exists(programFolder() + "/Cache/S0000000000C"));
        // The list is kept as sent, so B counts among the server's plans though none of its files
        // is here yet.
        QCOMPARE(rig->plans->planLists().value(server), QStringList({uidA, uidB}));
    }

    void missingFileIsAskedForEvenWhenTheServersIsEmpty()
    {
        QVERIFY(QDir().mkpath(siteFolderPath(uidA)));
        // The title exists and is empty, while the image and the plan file don't exist. All three
        // digests are those of zero bytes, so the title matches and the other two are asked for: a
        // missing file is not treated as equal to an empty one.
        QVERIFY(writeFile(siteNamePath(uidA), ""));
        const DigestRecord same{uidA, md4(""), md4(""), {{2, md4("")}}};
        QCOMPARE(exchange(digestReply({uidA}, {same})),
                 QList<QByteArray>({fileRequest(1, uidA), fileRequest(3, uidA, 2)}));
    }

    void imageDigestComesFromTheCache()
    {
        QVERIFY(writePlan(uidA, "Склад", {zoneAt(1, 2, {50, 50})}));
        const QByteArray image = md4(fileBytes(sitePhotoPath(uidA)));
        const DigestRecord a{uidA,
                             md4(fileBytes(siteNamePath(uidA))),
                             image,
                             {{2, md4(fileBytes(rig->plans->planFilePath(uidA, 1, 2)))}}};
        // All digests agree, and this pass also makes the manager read the image and keep its
        // digest, which the next step relies on.
        QCOMPARE(exchange(digestReply({uidA}, {a})), QList<QByteArray>());
        // Changed on disk behind the manager's back: the cached digest still answers.
        QVERIFY(writeFile(sitePhotoPath(uidA), "не картинка"));
        QCOMPARE(exchange(digestReply({uidA}, {a})), QList<QByteArray>());
        // A downloaded image refreshes the cache.
        const QByteArray fresh = "новая картинка";
        // Offset 0 and a total equal to the chunk's length: this one chunk completes the image.
        QVERIFY(exchange(chunkReply(1, uidA, 0, fresh.size(), fresh)).isEmpty());
        QCOMPARE(rig->plans->hashPlanImage(uidA, true), md4(fresh));
        // The record is the same as before, but the digest held for the image is now the fresh
        // one, so the two differ.
        QCOMPARE(exchange(digestReply({uidA}, {a})), QList<QByteArray>({fileRequest(1, uidA)}));
    }

    void plansGoOnlyOnceEveryConfiguredServerAnswered()
    {
        // Server 2 has no link in this test; its answer is handed to the manager directly further
        // down.
        rig->plans->setConfiguredServers({1, 2});
        QVERIFY(writePlan(uidA, "Склад", {zoneAt(1, 2, {50, 50})}));
        rig->plans->loadPlan(uidA, 0);
        // Server 1 lists no plans, but server 2 hasn't answered yet, so A must stay. The second
        // empty list settles it, and the scene and its folder go.
        exchange(digestReply({}, {}));
        QVERIFY(rig->plans->scene(uidA));
        rig->plans->updatePlans(2, {});
        QVERIFY(!rig->plans->scene(uidA));
        QVERIFY(!QFileInfo::exists(siteFolderPath(uidA)));
    }

    void dropForgetsTheServersList()
    {
        exchange(digestReply({uidA}, {}));
        QCOMPARE(rig->plans->planLists().keys(), QList<quint8>({server}));
        // A list holds only as long as its connection. Kept longer, it would let an absent server
        // count as having answered when plans are removed.
        peer->drop();
        QTRY_VERIFY(!client->isConnected());
        QVERIFY(rig->plans->planLists().isEmpty());
    }

    void cutDigestAnswerChangesNothing()
    {
        QVERIFY(writePlan(uidA, "Склад", {zoneAt(1, 2, {50, 50}), zoneAt(1, 3, {60, 60})}));
        rig->plans->loadPlan(uidA, 0);
        // Whole, it would take console 3 off the plan and ask for the other files.
        const DigestRecord a{uidA, {}, {}, {{2, md4("x")}}};
        const QByteArray whole = digestReply({uidA, uidB}, {a});
        const QByteArray before = cacheSnapshot(*rig->plans);
        registrytest::CriticalLines lines;
        // Sends each proper prefix, from one byte to one short of the whole. A record broken off
        // in the middle must not be acted on, not even in the part that could be read.
        for (qsizetype n = 1; n < whole.size(); ++n) {
            QVERIFY(exchange(whole.left(n)).isEmpty());
            QCOMPARE(cacheSnapshot(*rig->plans), before);
        }
        // A list read whole with no record is an answer of its own: it removes nothing here.
        QVERIFY(rig->plans->planLists().contains(server));
        // Sent whole, the same message does act: console 2 is asked for and 3 leaves the plan. So
        // the quiet before came from the cuts and not from the content.
        QVERIFY(!exchange(whole).isEmpty());
        QCOMPARE(rig->plans->planConsoles(uidA), QList<quint16>({0x0102}));
    }

    // The rows follow a few rules. Offset 0 starts the file anew, an offset equal to its present
    // size appends, and another offset is dropped. The total must not be negative or above
    // maxTotal, and offset plus chunk length must not pass it. The file is complete when that sum
    // equals the total, as in 4 + 5 = 9 for "Warehouse".
    void chunks_data()
    {
        QTest::addColumn<QByteArray>("existing"); // "<missing>": no file
        QTest::addColumn<qint32>("offset");
        QTest::addColumn<qint32>("total");
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<bool>("completed");
        const QByteArray none("<missing>");
        // The old text is longer than the new one, so a write without truncation would leave its
        // tail behind.
        QTest::newRow("offset 0 truncates") << QByteArray("old and longer title") << 0 << 3
                                            << QByteArray("New") << QByteArray("New") << true;
        // Four of eight bytes have come: the part is already on disk, but the plan is not loaded.
        QTest::newRow("offset 0 on a missing file")
            << none << 0 << 8 << QByteArray("Ware") << QByteArray("Ware") << false;
        QTest::newRow("current size appends") << QByteArray("Ware") << 4 << 9 << QByteArray("house")
                                              << QByteArray("Warehouse") << true;
        QTest::newRow("append before the end")
            << QByteArray("Ware") << 4 << 100 << QByteArray("house") << QByteArray("Warehouse")
            << false;
        QTest::newRow("offset inside the file dropped")
            << QByteArray("Ware") << 2 << 8 << QByteArray("xx") << QByteArray("Ware") << false;
        QTest::newRow("offset past the end dropped")
            << QByteArray("Ware") << 6 << 100 << QByteArray("xx") << QByteArray("Ware") << false;
        QTest::newRow("offset on a missing file dropped")
            << none << 4 << 100 << QByteArray("xx") << none << false;
        QTest::newRow("negative offset dropped")
            << QByteArray("Ware") << -4 << 100 << QByteArray("xx") << QByteArray("Ware") << false;
        QTest::newRow("negative total dropped")
            << QByteArray("Ware") << 0 << -1 << QByteArray("xx") << QByteArray("Ware") << false;
        QTest::newRow("total above 256 MiB dropped")
            << QByteArray("Ware") << 0 << maxTotal + 1 << QByteArray("xx") << QByteArray("Ware")
            << false;
        // The limit itself is allowed. The old content goes with the first chunk, however far off
        // the announced total is.
        QTest::newRow("total of 256 MiB taken")
            << QByteArray("Ware") << 0 << maxTotal << QByteArray("xx") << QByteArray("xx") << false;
        QTest::newRow("chunk past the total dropped")
            << QByteArray("Ware") << 0 << 3 << QByteArray("xxxx") << QByteArray("Ware") << false;
        // 4 + 4 = 8 passes the total of 6. The chunk is dropped whole, not shortened to fit.
        QTest::newRow("append past the total dropped")
            << QByteArray("Ware") << 4 << 6 << QByteArray("xxxx") << QByteArray("Ware") << false;
    }

    void chunks()
    {
        QFETCH(QByteArray, existing);
        QFETCH(qint32, offset);
        QFETCH(qint32, total);
        QFETCH(QByteArray, chunk);
        QFETCH(QByteArray, result);
        QFETCH(bool, completed);
        // Stands in for the digest reply, which makes the plan's folder before its chunks arrive.
        QVERIFY(QDir().mkpath(siteFolderPath(uidA)));
        if (existing != "<missing>")
            QVERIFY(writeFile(siteNamePath(uidA), existing));
        // Kind 2 is the title. Whether a chunk is taken or dropped, it must not bring a request.
        QVERIFY(exchange(chunkReply(2, uidA, offset, total, chunk)).isEmpty());
        QCOMPARE(fileBytes(siteNamePath(uidA)), result);
        // A completed title loads the plan.
        QCOMPARE(rig->plans->scene(uidA) != nullptr, completed);
        if (completed)
            QCOMPARE(rig->plans->scene(uidA)->title, QString::fromUtf8(result));
    }

    void completionRunsOnce()
    {
        QSignalSpy photos(client.get(), &ZuvivClient::signalUpdatePhoto);
        // Four Cyrillic letters are eight bytes in UTF-8, so the first chunk completes the file: 0
        // + 8 = 8.
        const QByteArray photo = "фото";
        QVERIFY(exchange(chunkReply(4, "ABC0001", 0, photo.size(), photo)).isEmpty());
        QCOMPARE(photos.size(), 1);
        // The signal keeps the key's capitals, while the file's name is in small letters.
        QCOMPARE(photos.first().first().toString(), QStringLiteral("ABC0001"));
        QCOMPARE(fileBytes(keysFolder() + "/abc0001.jpg"), photo);
        // An empty chunk at the end adds nothing and completes nothing.
        exchange(chunkReply(4, "ABC0001", photo.size(), photo.size(), {}));
        // The empty chunk's offset equals the file's size and its sum equals the total, so only
        // its lack of bytes keeps the signal from coming twice.
        QCOMPARE(photos.size(), 1);
        // "KEYS" is the user's alone.
        QCOMPARE(QFile::permissions(keysFolder()) & 0x0077, QFileDevice::Permissions());

        // A plan file completes into its plan, under this server's console key.
        QVERIFY(QDir().mkpath(siteFolderPath(uidA)));
        const QString planPath = PlanWriter(programFolder(), uidA).consolePath(1, 7);
        QVERIFY(PlanWriter(programFolder(), uidA).writeConsole(zoneAt(1, 7, {50, 50})));
        const QByteArray plan = fileBytes(planPath);
        // The file was written just to obtain valid bytes. It is removed so that the download
        // starts with nothing on disk.
        QVERIFY(QFile::remove(planPath));
        // Pieces of ten bytes: the first, at offset 0, starts the file, and each later one begins
        // at the size reached so far. mid gives a shorter rest at the end, which brings the sum up
        // to the total.
        for (qint32 at = 0; at < plan.size(); at += 10)
            exchange(chunkReply(3, uidA, at, plan.size(), plan.mid(at, 10), 7));
        QCOMPARE(fileBytes(planPath), plan);
        QVERIFY(rig->plans->scene(uidA));
        // Server 1 of the link and console 7 of the chunk give 0x0107. No title was sent, so the
        // plan file alone is enough to load the plan.
        QCOMPARE(rig->plans->planConsoles(uidA), QList<quint16>({0x0107}));
        QCOMPARE(rig->plans->scene(uidA)->console(0x0107)->symbolCount(), 1);
    }

    void badNamesAreIgnored_data()
    {
        QTest::addColumn<qint8>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("image, path out of the cache") << qint8(1) << "../S0000000000A";
        QTest::newRow("title, lower case") << qint8(2) << "s0000000000a";
        QTest::newRow("plan file, too long") << qint8(3) << "S0000000000AB";
        QTest::newRow("title, empty") << qint8(2) << "";
        QTest::newRow("photo, a path") << qint8(4) << "../../name";
        QTest::newRow("photo, dot dot") << qint8(4) << "..";
        QTest::newRow("photo, 65 characters") << qint8(4) << QString(65, QLatin1Char('a'));
        QTest::newRow("other kind") << qint8(5) << "S0000000000A";
    }

    void badNamesAreIgnored()
    {
        QFETCH(qint8, kind);
        QFETCH(QString, name);
        // From KEYS the name "../../name" would lead to name.jpg directly in Cache, which the
        // snapshot covers, as it does new folders.
        const QByteArray before = cacheSnapshot(*rig->plans);
        QSignalSpy photos(client.get(), &ZuvivClient::signalUpdatePhoto);
        // Three bytes at offset 0 with a total of 3 would complete a file at once, so the kind or
        // the name is the one reason left to refuse the message.
        exchange(chunkReply(kind, name, 0, 3, "abc"));
        QCOMPARE(cacheSnapshot(*rig->plans), before);
        QCOMPARE(photos.size(), 0);
        QVERIFY(rig->plans->scenes().isEmpty());
        QVERIFY(!QFileInfo::exists(dir->path() + "/name.jpg"));
    }

    void unwritableDestinationIsSaidOnce_data()
    {
        QTest::addColumn<bool>("folderInPlace");
        QTest::newRow("read-only file") << false;
        QTest::newRow("a folder in its place") << true;
    }

    void unwritableDestinationIsSaidOnce()
    {
        QFETCH(bool, folderInPlace);
        QVERIFY(QDir().mkpath(siteFolderPath(uidA)));
        // Both rows make opening for writing fail: here a folder stands where the file belongs, in
        // the other the file's permissions forbid it.
        if (folderInPlace) {
            QVERIFY(QDir().mkpath(siteNamePath(uidA)));
        } else {
            QVERIFY(writeFile(siteNamePath(uidA), "old"));
            QVERIFY(QFile::setPermissions(siteNamePath(uidA), QFile::ReadOwner));
            // A user such as root can write the file in spite of its permissions. The failure
            // can't be produced then, so the row is skipped.
            QFile probe(siteNamePath(uidA));
            if (probe.open(QIODevice::WriteOnly))
                QSKIP("this user writes read-only files");
        }
        registrytest::CriticalLines lines;
        // Two attempts on the same file give one message, so a long series of chunks does not fill
        // the log.
        exchange(chunkReply(2, uidA, 0, 3, "new"));
        exchange(chunkReply(2, uidA, 0, 3, "new"));
        QCOMPARE(lines.lines.size(), 1);
        QVERIFY(lines.lines.first().startsWith("[ZuvivClient::readyRead]: "));
        QVERIFY(lines.lines.first().endsWith(siteNamePath(uidA)));
        QVERIFY(!rig->plans->scene(uidA));
        // The program goes on: other files still arrive.
        QVERIFY(exchange(chunkReply(1, uidA, 0, 3, "img")).isEmpty());
        QCOMPARE(fileBytes(sitePhotoPath(uidA)), QByteArray("img"));
        // After a new connection the failure is said again.
        peer->drop();
        QTRY_VERIFY(!client->isConnected());
        // Called directly and not through exchange, whose sentinel needs a working connection.
        client->readyRead(chunkReply(2, uidA, 0, 3, "new"));
        QCOMPARE(lines.lines.size(), 2);
    }

    void cutChunkChangesNothing()
    {
        QVERIFY(QDir().mkpath(siteFolderPath(uidA)));
        QVERIFY(writeFile(siteNamePath(uidA), "Склад"));
        QSignalSpy photos(client.get(), &ZuvivClient::signalUpdatePhoto);
        for (const QByteArray &whole :
             {chunkReply(2, uidA, 0, 4, "Офис"), chunkReply(4, "KEY1", 0, 4, "фото")}) {
            const QByteArray before = cacheSnapshot(*rig->plans);
            for (qsizetype n = 1; n < whole.size(); ++n) {
                // No sentinel is awaited here, as the test looks at the cache, the photo signal
                // and the plans, and not at requests.
                client->readyRead(whole.left(n));
                QCOMPARE(cacheSnapshot(*rig->plans), before);
            }
        }
        QCOMPARE(photos.size(), 0);
        QVERIFY(rig->plans->scenes().isEmpty());
    }

    // emitted and requested are separate results, since a key can be announced without its photo
    // being asked for. The reader's high byte is its device: 3 is known to the console, 9 is not.
    void keyPushes_data()
    {
        QTest::addColumn<quint16>("reader");
        QTest::addColumn<quint8>("pku");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("photo");  // on disk; "<missing>": none
        QTest::addColumn<QByteArray>("digest"); // pushed
        QTest::addColumn<bool>("excluded");
        QTest::addColumn<bool>("emitted");
        QTest::addColumn<bool>("requested");
        const QByteArray none("<missing>");
        QTest::newRow("missing photo asked for")
            << quint16(0x0301) << console << QByteArray("00AB12") << none << md4("фото") << false
            << true << true;
        QTest::newRow("equal photo kept")
            << quint16(0x0301) << console << QByteArray("00AB12") << QByteArray("фото")
            << md4("фото") << false << true << false;
        QTest::newRow("other photo asked for")
            << quint16(0x0302) << console << QByteArray("00AB12") << QByteArray("старое")
            << md4("фото") << false << true << true;
        QTest::newRow("empty digest: no file check")
            << quint16(0x0301) << console << QByteArray("00AB12") << none << QByteArray() << false
            << true << false;
        QTest::newRow("excluded reader: nothing")
            << quint16(0x0301) << console << QByteArray("00AB12") << none << md4("фото") << true
            << false << false;
        QTest::newRow("unknown device: nothing")
            << quint16(0x0901) << console << QByteArray("00AB12") << none << md4("фото") << false
            << false << false;
        QTest::newRow("unknown console: nothing")
            << quint16(0x0301) << quint8(9) << QByteArray("00AB12") << none << md4("фото") << false
            << false << false;
        // The key's text becomes a file name, so one with path parts is refused for the request.
        // The holder is announced all the same.
        QTest::newRow("refused key text: no request")
            << quint16(0x0301) << console << QByteArray("../../etc/x") << none << md4("фото")
            << false << true << false;
        QTest::newRow("key text too long: no request")
            << quint16(0x0301) << console << QByteArray(65, 'a') << none << md4("фото") << false
            << true << false;
    }

    void keyPushes()
    {
        QFETCH(quint16, reader);
        QFETCH(quint8, pku);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, photo);
        QFETCH(QByteArray, digest);
        QFETCH(bool, excluded);
        QFETCH(bool, emitted);
        QFETCH(bool, requested);
        // Photos lie under the key in small letters: 00AB12 is looked up as 00ab12.jpg.
        if (photo != "<missing>")
            QVERIFY(
                writeFile(keysFolder() + '/' + QString::fromLatin1(key).toLower() + ".jpg", photo));
        // Another reader of the console is excluded in every row.
        QSet<quint32> exclusions{quint32(server) << 24 | quint32(console) << 16 | 0x0303};
        // An exclusion packs server, console and reader into one number: 1, 2 and 0x0303 give
        // 0x01020303. As that entry is present throughout, the rows that emit show that excluding
        // one reader leaves the console's others alone.
        if (excluded)
            exclusions.insert(quint32(server) << 24 | quint32(console) << 16 | reader);
        client->setPhotoExclusions(exclusions);
        const QStringList before =
            QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QSignalSpy keys(client.get(), &ZuvivClient::signalKey);
        const QList<QByteArray> requests = exchange(keyPush(reader, key, digest, pku));
        QCOMPARE(keys.size(), emitted ? 1 : 0);
        if (emitted) {
            const QList<QVariant> args = keys.first();
            QCOMPARE(args.at(0).value<ushort>(), ushort(consoleKey));
            QCOMPARE(args.at(1).value<ushort>(), reader);
            QCOMPARE(args.at(2).toByteArray(), key);
            QCOMPARE(args.at(3).toString(), QStringLiteral("Иванов И. И."));
            QCOMPARE(args.at(4).toString(), QStringLiteral("Примечание"));
            QCOMPARE(args.at(5).toString(), QStringLiteral("Склад"));
            QCOMPARE(args.at(6).toString(), QStringLiteral("Кладовщик"));
        }
        // The request carries the key as it was pushed, not in small letters, together with the
        // console that reported it.
        QCOMPARE(requests, requested
                               ? QList<QByteArray>({fileRequest(4, QString::fromLatin1(key), pku)})
                               : QList<QByteArray>());
        // No file is made outside the cache.
        QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    void heldPhotoDigestIsReusedUntilADownload()
    {
        const QString path = keysFolder() + "/00ab12.jpg";
        QVERIFY(writeFile(path, "фото"));
        // The first push reads the file, finds it equal and keeps its digest in photoHashes under
        // the key.
        QVERIFY(exchange(keyPush(0x0301, "00AB12", md4("фото"))).isEmpty());
        QCOMPARE(client->photoHashes.value("00AB12"), md4("фото"));
        // Replaced behind the link's back: the held digest still answers.
        QVERIFY(writeFile(path, "новое фото"));
        // The file already equals the pushed digest, but the comparison uses the held one, so the
        // photo is asked for. Reading the file at each push would leave this list empty.
        QCOMPARE(exchange(keyPush(0x0301, "00AB12", md4("новое фото"))),
                 QList<QByteArray>({fileRequest(4, "00AB12", console)}));
        // A chunk of the photo drops the held digest; the next push reads the file again.
        const QByteArray fresh = "новое фото";
        exchange(chunkReply(4, "00AB12", 0, fresh.size(), fresh));
        // The digest is dropped and not replaced, so the next push computes it from what the file
        // then holds.
        QVERIFY(!client->photoHashes.contains("00AB12"));
        QVERIFY(exchange(keyPush(0x0301, "00AB12", md4(fresh))).isEmpty());
        QCOMPARE(client->photoHashes.value("00AB12"), md4(fresh));
    }
};

QTEST_MAIN(TestPlanSync)
#include "tst_plansync.moc"
