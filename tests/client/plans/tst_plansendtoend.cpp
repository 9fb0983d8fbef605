/*
 * Starts real servers and an emulated console and checks what a client makes of their plans and
 * key photos. initTestCase fills the servers' folders, starts the first server and connects link1;
 * from then on messages pass through the link into the plan manager, the rig's tab widgets and the
 * cache below clientDir. The test slots run in the order of their declaration and build on one
 * another: B is changed in the second, removed in the third, and the second server joins in the
 * fourth. A tap on the link's raw messages fills the set of received files, which shows whether a
 * reconnection fetched more than it should. Checks poll with a time limit, because the servers are
 * processes of their own.
 */
#include "client/link/linkidentity.h"
#include "client/link/pkucache.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivpku.h"
#include "client/models/bmphoto.h"
#include "client/plans/pkuitem.h"
#include "client/plans/planfile.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"
#include "tests/client/plans/colourtables.h"
#include "tests/client/plans/gmapsrig.h"
#include "tests/client/support/serversite.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/screenshot.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// On the client the server's number is the high byte of a console key: console 1 is 0x0701 under
// the first server and 0x0801 under the second.
constexpr quint8 firstServer = 7;
constexpr quint8 secondServer = 8;
const QString uidA = QStringLiteral("S0000000000A");
const QString uidB = QStringLiteral("S0000000000B");
// The key as the client gets it. The emulator is told 0102030405060708 and the text arrives with
// these eight bytes in reverse order; the key line and the photo's file name use this form, so
// they have to change together.
const QByteArray keyText = "0807060504030201";

// Gives the raw twenty bytes of the digest, not its hex text; the link's password is set in this
// form.
QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

// A file that can't be opened reads as a marker and not as empty bytes, so an absent file is told
// from one of length zero.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// PNG keeps pixels exactly, which lets a test compare a drawn background with the given colour for
// equality.
QByteArray png(QSize size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// JPEG may shift colours a little even at quality 100, so the photo test compares with a
// tolerance. It also expects the height of 128 set here.
QByteArray jpeg(const QColor &colour)
{
    QImage image(QSize(96, 128), QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 100);
    return out;
}

// Plans of console 1: A holds zone 1/1 at (120, 120), B zone 1/2 at (200, 160).
PlanConsoleFixture planOf(quint8 server, quint16 zone, QPointF at)
{
    // The console's address is 1 whichever server is meant. A zone number holds the device in its
    // high byte and the unit in its low one, so 0x0102 is zone 2 of device 1.
    PlanConsoleFixture pku(server, 1);
    pku.symbol(0, zone, 0x10, QPolygonF(QList<QPointF>{at}));
    return pku;
}

// A plan file in a server's folder.
QString planFile(const ServerSite &side, const QString &uid, const QString &name)
{
    return QDir(side.serverFolder()).filePath(QStringLiteral("Base/%1/%2").arg(uid, name));
}

} // namespace

// Plans and key photos from the server of this tree, polling an emulated console, on loopback:
// the plan manager of a client follows the servers' plan folders through reconnections, a
// second server's consoles join a plan, an alarm colours a plan and a key brings its photo.
class TestPlansEndToEnd : public QObject
{
    Q_OBJECT

private:
    // Becomes the client's program folder. As the first member it is destroyed last, after the
    // objects that write below it.
    QTemporaryDir clientDir;
    // The first server polls the emulated console; the second's console never answers.
    ServerSite first;
    ServerSite second;
    // The links are given plain pointers to the rig's registry and plan manager, so the rig must
    // exist before connectLink is called and outlive both links.
    std::unique_ptr<GMapsRig> rig;
    std::unique_ptr<ZuvivClient> link1;
    std::unique_ptr<ZuvivClient> link2;
    bmPhoto photos;
    // Files received: "kind name [console]" per completed or partial chunk series.
    QSet<QString> received;

    // Fills a server's folder before its process starts, and returns false if a write fails. Both
    // servers get a console with address 1 and the same devices, so on the client the server
    // number is what tells them apart.
    bool writeServer(ServerSite &side, quint8 number, const QStringList &plans)
    {
        FixtureWriter writer(side.serverFolder());
        ConsoleFixture console(1);
        console.description(QStringLiteral("Пульт %1").arg(number));
        // Device 1 has the two zones drawn on the plans, device 2 the reader that reports the key.
        // The emulated site in initTestCase has to list the same addresses and device types.
        console.tcpClient(side.consolePort)
            .device(1, 4, 210, "Вход")
            .zone(1, 1, "Дверь", 1)
            .zone(1, 2, "Окно", 1)
            .partition(1, "Склад");
        console.device(2, 16, 150, "С2000-2").reader(2, 1, "Проходная");
        endtoend::setServerPorts(writer, side.serverPort);
        if (!writer.writeAll({console}))
            return false;
        AccessFixture access;
        // This list, not the folders on the server's disk, decides which plans the client keeps; a
        // later test takes B away by changing it alone.
        endtoend::addWorkstation(access).planFolders(plans);
        access.op(5, "Сидоров").password("op5").profile(7);
        access.keyLine(QString::fromLatin1(keyText) + ",Петров,Ночная смена,Охрана,Старший");
        return access.writeAll(side.serverFolder()) &&
               writer.writeKeyPhoto(keyText, jpeg(QColor(30, 90, 200)));
    }

    // Starts connecting and returns at once, so the caller has to wait for isConnected. The tap
    // and the photo list are connected before reConnect, or they could miss the first messages.
    void connectLink(std::unique_ptr<ZuvivClient> &link, quint8 number, ServerSite &side)
    {
        link = std::make_unique<ZuvivClient>();
        link->setup(number, QStringLiteral("Сервер%1").arg(number), rig->registry.get(), nullptr,
                    rig->plans.get());
        link->serverPassword = sha1("secret");
        link->link.address = QHostAddress::LocalHost;
        link->link.port = side.serverPort;
        link->link.retryMs = 200;
        // Looks at code 18, a file chunk, and passes over other messages. Kind and name come
        // first, then a console byte for kinds 3 and 4; for other kinds pku stays 0. Offset and
        // data are left unread, so a file that comes in several chunks still makes one entry, such
        // as "3 S0000000000A 1".
        connect(&link->link, &TcpClient::readyRead, this, [this](const QByteArray &payload) {
            QDataStream in(payload);
            in.setVersion(12);
            qint8 code = 0, kind = 0, pku = 0;
            QString name;
            in >> code;
            if (code != 18)
                return;
            in >> kind >> name;
            if (kind == 3 || kind == 4)
                in >> pku;
            received.insert(QStringLiteral("%1 %2 %3").arg(kind).arg(name).arg(pku));
        });
        connect(link.get(), &ZuvivClient::signalKey, &photos, &bmPhoto::slotKey);
        connect(link.get(), &ZuvivClient::signalUpdatePhoto, &photos, &bmPhoto::slotUpdatePhoto);
        link->link.reConnect();
    }

    QString clientFile(const QString &uid, const QString &name) const
    {
        return siteFolderPath(uid) + QLatin1Char('/') + name;
    }

    // Every plan file of the server's form equals the client's copy.
    bool cacheEqualsServer(const ServerSite &side, quint8 number, const QString &uid) const
    {
        // The client names a plan file by server number and console, the server by console alone,
        // yet the bytes must agree. Callers poll this, since the three files arrive one after
        // another.
        return fileBytes(siteNamePath(uid)) == fileBytes(planFile(side, uid, "name.txt")) &&
               fileBytes(sitePhotoPath(uid)) == fileBytes(planFile(side, uid, "image.png")) &&
               fileBytes(fileNamePlanPKU(uid, number, 1)) ==
                   fileBytes(planFile(side, uid, "sPKU001.bin"));
    }

    QString tabTitle(const QString &uid) const
    {
        // The tab is found through the plan's view. While the plan has none, the index is -1 and
        // the title empty, so this can be polled during loading.
        const int at = rig->first.indexOf(rig->plans->firstView(uid));
        return at >= 0 ? rig->first.tabText(at) : QString();
    }

    // Brings the server back after its files were changed. The loss of the old connection has to
    // be seen first, or isConnected would still be true and the last wait would end at once. The
    // set is cleared in between, so it holds files of the new connection alone.
    bool restart(ServerSite &side, ZuvivClient &link)
    {
        side.stopServer();
        if (!QTest::qWaitFor([&] { return !link.isConnected(); }, 10000))
            return false;
        received.clear();
        return side.startServer() && QTest::qWaitFor([&] { return link.isConnected(); }, 20000);
    }

private slots:
    void initTestCase()
    {
#if defined(MORV_EMULATOR_PATH) && defined(MORV_SERVER_PATH)
        QVERIFY(clientDir.isValid());
        QVERIFY(first.isValid() && second.isValid());
        QVERIFY2(loadColourTables(clientDir), "the build's dictionaries did not load");

        // The first server lists A and B, the second only A; plans in the servers' form.
        QVERIFY(writeServer(first, firstServer, {uidA, uidB}));
        // The folder is written now, but this server starts in a later test, so the tests before
        // it see one server.
        QVERIFY(writeServer(second, secondServer, {uidA}));
        FixtureWriter one(first.serverFolder());
        QVERIFY(one.writePlanTitle(uidA, "Склад"));
        QVERIFY(one.writePlanImage(uidA, png({640, 480}, QColor(240, 236, 220))));
        // planOf gets server number 1 although the client calls this server 7; the client's
        // console keys follow the number given to the link.
        QVERIFY(PlanWriter(first.serverFolder(), uidA)
                    .writeServerConsole(planOf(1, 0x0101, {120, 120})));
        QVERIFY(one.writePlanTitle(uidB, "Офис"));
        QVERIFY(one.writePlanImage(uidB, png({400, 300}, QColor(220, 230, 240))));
        QVERIFY(PlanWriter(first.serverFolder(), uidB)
                    .writeServerConsole(planOf(1, 0x0102, {200, 160})));
        FixtureWriter two(second.serverFolder());
        QVERIFY(two.writePlanTitle(uidA, "Склад"));
        // This copy of A shows zone 1/2 where the first server's shows zone 1/1, so the two
        // consoles can be told apart on the joined plan.
        QVERIFY(PlanWriter(second.serverFolder(), uidA)
                    .writeServerConsole(planOf(1, 0x0102, {300, 200})));

        const QByteArray site = R"({"consoles": [{"address": 1, "version": 205, "devices": [
            {"address": 1, "type": 4, "version": 210, "zones": {"1": 24, "2": 24}},
            {"address": 2, "type": 16, "version": 150, "readers": {"1": 0}}]}]})";
        // The emulator is up before the server that polls it, and later takes events as lines on
        // its standard input.
        QVERIFY(first.startEmulator(site, {"--stdin"}));
        first.emulator.readAll();
        QVERIFY(first.startServer());

        // Cache paths are built from the program folder, so it is set before the rig and the link
        // begin to use them.
        setProgramFolder(clientDir.path());
        rig = std::make_unique<GMapsRig>();
        rig->makePlans({firstServer});
        rig->serverNames = {{firstServer, "Сервер7"}, { secondServer, "Сервер8" }};
        connectLink(link1, firstServer, first);
#else
        // A skip in initTestCase skips the tests of the whole class.
        QSKIP("needs the server and the console emulator");
#endif
    }

    void cleanupTestCase()
    {
        // The links go before the rig whose objects they were given. The servers stop last, when
        // no link is left that would try to reconnect.
        link2.reset();
        link1.reset();
        rig.reset();
        first.stop();
        second.stop();
    }

    void loginFetchesEveryPlanFile()
    {
        QTRY_VERIFY_WITH_TIMEOUT(link1->isConnected(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(cacheEqualsServer(first, firstServer, uidA) &&
                                     cacheEqualsServer(first, firstServer, uidB),
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(tabTitle(uidA) == "Склад" && tabTitle(uidB) == "Офис", 5000);
        QCOMPARE(rig->plans->planConsoles(uidA), QList<quint16>({0x0701}));
        QCOMPARE(rig->plans->planConsoles(uidB), QList<quint16>({0x0701}));
        QCOMPARE(rig->names.rowCount(), 2);
        QCOMPARE(rig->second.count(), 2);
        // The plan folders and the cache are the user's alone.
        QCOMPARE(QFile::permissions(siteFolderPath(uidA)) & 0x0077, QFileDevice::Permissions());
        // The mask 0x0077 keeps the bits of group and others in Qt's flags (ReadGroup is 0x0040,
        // ReadOther 0x0004); the owner's bits lie above it.
        QCOMPARE(QFile::permissions(clientDir.filePath("Cache")) & 0x0077,
                 QFileDevice::Permissions());
        // Two plans with three files each: image, title and the plan file of console 1.
        QCOMPARE(received.size(), 6);

        rig->first.resize(700, 520);
        rig->second.resize(700, 520);
        rig->first.show();
        rig->second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig->first));
        QVERIFY(QTest::qWaitForWindowExposed(&rig->second));
        QVERIFY(!morvtest::saveScreenshot(&rig->first, "client/plans", "duty-tabs-one-level")
                     .isEmpty());
        QVERIFY(!morvtest::saveScreenshot(&rig->second, "client/plans", "alarm-tabs-one-level")
                     .isEmpty());
        // Two-level mode puts the server's name from rig->serverNames before the title. It is
        // switched off again at the end, because later tests compare the bare titles.
        rig->plans->setDoubleTabs(true);
        QCOMPARE(GMapsRig::tabTexts(&rig->first), QStringList({"Сервер7/Склад", "Сервер7/Офис"}));
        // Lets pending layout and paint events run before the pictures are taken.
        QTest::qWait(50);
        QVERIFY(!morvtest::saveScreenshot(&rig->first, "client/plans", "duty-tabs-two-levels")
                     .isEmpty());
        QVERIFY(!morvtest::saveScreenshot(&rig->second, "client/plans", "alarm-tabs-two-levels")
                     .isEmpty());
        rig->plans->setDoubleTabs(false);
    }

    void changedFilesAreFetchedAfterReconnecting()
    {
        // The first download has to be over before files change, or its chunks could mix with
        // those counted after the restart.
        QTRY_VERIFY_WITH_TIMEOUT(cacheEqualsServer(first, firstServer, uidB), 20000);
        // Three files change: the image of A, the title of B and the plan file of B, where zone
        // 1/2 gives way to 1/1. The other three stay as they are and must not be sent again.
        FixtureWriter one(first.serverFolder());
        QVERIFY(one.writePlanImage(uidA, png({640, 480}, QColor(200, 250, 200))));
        QVERIFY(one.writePlanTitle(uidB, "Офис, второй этаж"));
        QVERIFY(PlanWriter(first.serverFolder(), uidB)
                    .writeServerConsole(planOf(1, 0x0101, {250, 150})));
        QVERIFY(restart(first, *link1));
        QTRY_VERIFY_WITH_TIMEOUT(cacheEqualsServer(first, firstServer, uidA) &&
                                     cacheEqualsServer(first, firstServer, uidB),
                                 20000);
        // Nothing else is fetched.
        QTest::qWait(500);
        // Kind 1 is an image, 2 a title and 3 a console's plan file. The first two carry no
        // console, hence the 0.
        QCOMPARE(received, QSet<QString>({QStringLiteral("1 %1 0").arg(uidA),
                                          QStringLiteral("2 %1 0").arg(uidB),
                                          QStringLiteral("3 %1 1").arg(uidB)}));
        QTRY_COMPARE_WITH_TIMEOUT(tabTitle(uidB), QStringLiteral("Офис, второй этаж"), 5000);
        QCOMPARE(rig->names.data(rig->names.index(*rig->names.rowOf(uidB), 0))
                     .toString()
                     .section(" (", 0, 0),
                 QStringLiteral("Офис, второй этаж"));
        QVERIFY(rig->plans->scene(uidB)->console(0x0701)->hasUnit(0x0101, unitZone));
        QVERIFY(!rig->plans->scene(uidB)->console(0x0701)->hasUnit(0x0102, unitZone));
        // The new picture is drawn (the shown view may have drawn it already).
        bmScene *scene = rig->plans->scene(uidA);
        GMapsRig::draw(scene);
        QVERIFY(scene->background);
        QCOMPARE(scene->background->pixmap().toImage().pixelColor(5, 5), QColor(200, 250, 200));
        // The manager's digest has to follow the download; with the old one kept, the next login
        // would ask for the same image again.
        QCOMPARE(rig->plans->hashPlanImage(uidA, true),
                 QCryptographicHash::hash(fileBytes(sitePhotoPath(uidA)), QCryptographicHash::Md4));
    }

    void planRemovedOnTheServerLeavesCacheAndTabs()
    {
        QTRY_VERIFY_WITH_TIMEOUT(rig->plans->scene(uidB), 20000);
        // Operator and key line repeat those of writeServer, so the plan list is the one
        // difference. The folder of B stays on the server's disk.
        AccessFixture access;
        endtoend::addWorkstation(access).planFolders({uidA});
        access.op(5, "Сидоров").password("op5").profile(7);
        access.keyLine(QString::fromLatin1(keyText) + ",Петров,Ночная смена,Охрана,Старший");
        QVERIFY(access.writeAll(first.serverFolder()));
        QVERIFY(restart(first, *link1));
        QTRY_VERIFY_WITH_TIMEOUT(!rig->plans->scene(uidB), 20000);
        QVERIFY(!QFileInfo::exists(siteFolderPath(uidB)));
        QCOMPARE(GMapsRig::tabTexts(&rig->first), QStringList({"Склад"}));
        QCOMPARE(GMapsRig::tabTexts(&rig->second), QStringList({"Склад"}));
        QCOMPARE(rig->names.rowCount(), 1);
        QVERIFY(rig->plans->scene(uidA));
        // The files of A have not changed, so the reconnection brings none.
        QVERIFY(received.isEmpty());
    }

    void secondServerAddsItsConsolesToThePlan()
    {
        QTRY_VERIFY_WITH_TIMEOUT(rig->plans->scene(uidA), 20000);
        // With both servers configured, a plan goes only once both have answered without it.
        rig->plans->setConfiguredServers({firstServer, secondServer});
        QVERIFY(second.startServer());
        connectLink(link2, secondServer, second);
        QTRY_VERIFY_WITH_TIMEOUT(link2->isConnected(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(rig->plans->planConsoles(uidA), QList<quint16>({0x0701, 0x0801}),
                                  20000);
        QCOMPARE(fileBytes(fileNamePlanPKU(uidA, secondServer, 1)),
                 fileBytes(planFile(second, uidA, "sPKU001.bin")));
        QVERIFY(rig->plans->scene(uidA)->console(0x0801)->hasUnit(0x0102, unitZone));
        // Its title is the same, its image none: the first server's stay.
        QVERIFY(cacheEqualsServer(first, firstServer, uidA));
        QCOMPARE(rig->plans->scenes().keys(), QStringList({uidA}));
    }

    void emulatedAlarmTurnsTheZoneRed()
    {
        QTRY_VERIFY_WITH_TIMEOUT(rig->plans->scene(uidA), 20000);
        ZuvivPKU *pku = nullptr;
        // Looks pku up again at each poll, so it is set when the check passes. A state for zone
        // 1/1 shows that the server has read the emulated console, so the event below meets a
        // running poll.
        QTRY_VERIFY_WITH_TIMEOUT((pku = rig->registry->getPKU(firstServer, 1)) &&
                                     pku->zoneStates.contains(0x0101),
                                 30000);
        rig->plans->showPlan(uidA);
        QGraphicsView *view = rig->plans->firstView(uidA);
        rig->first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig->first));
        // Brings the symbol, placed at (120, 120), into the viewport, so that the sampled points
        // lie inside the grabbed image.
        view->centerOn(120, 120);
        // Looks up the colour by the code 3 that the event will carry. The fallback, transparent,
        // has no red and would fail the next check, so a missing table entry can't pass for an
        // alarm.
        const QColor alarm = stateColor(backgroundIndex(deviceTypeClass(3)), Qt::transparent);
        QVERIFY(alarm.red() > 200 && alarm.green() < 80 && alarm.blue() < 80);
        // The symbol's body (left below its centre) or its glyph (above it) takes the colour of
        // the alarm, the two changing places as it blinks.
        auto shows = [&](const QColor &colour) {
            // The viewport is grabbed anew at each call, so polling can catch either phase of the
            // blinking.
            const QImage image = view->viewport()->grab().toImage();
            return image.pixelColor(view->mapFromScene(QPointF(112, 124))) == colour ||
                   image.pixelColor(view->mapFromScene(QPointF(120, 114))) == colour;
        };
        // Neither point has the colour beforehand, so a later match comes from the event.
        QVERIFY(!shows(alarm));
        first.emulator.write("event dev=1 code=3 unit=1\n");
        // Waiting for the state first tells an event that got lost from one that was not drawn.
        QTRY_COMPARE_WITH_TIMEOUT(pku->zoneStates.value(0x0101), quint8(3), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(alarm), 5000);
        QVERIFY(
            !morvtest::saveScreenshot(view, "client/plans", "plan-alarm-from-server").isEmpty());
    }

    void keyBringsItsPhoto()
    {
        QTRY_VERIFY_WITH_TIMEOUT(link1->isConnected(), 30000);
        // A spy records from its construction on, so both are made before the event.
        QSignalSpy keys(link1.get(), &ZuvivClient::signalKey);
        QSignalSpy arrived(link1.get(), &ZuvivClient::signalUpdatePhoto);
        // Unit 1 of device 2 comes back as reader 0x0201.
        first.emulator.write("event dev=2 code=28 unit=1 len=20 key=0102030405060708\n");
        QTRY_COMPARE_WITH_TIMEOUT(keys.size(), 1, 15000);
        QCOMPARE(keys.first().at(0).value<ushort>(), ushort(0x0701));
        QCOMPARE(keys.first().at(1).value<ushort>(), ushort(0x0201));
        QCOMPARE(keys.first().at(2).toByteArray(), keyText);
        // signalKey does not wait for the photo; signalUpdatePhoto follows when the last chunk is
        // stored.
        QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 1, 15000);
        const QString cached = clientDir.filePath("Cache/Base/KEYS/" + keyText + ".jpg");
        QCOMPARE(fileBytes(cached),
                 fileBytes(first.serverDir.filePath("Base/KEYS/" + keyText + ".jpg")));
        QCOMPARE(QFile::permissions(clientDir.filePath("Cache/Base/KEYS")) & 0x0077,
                 QFileDevice::Permissions());
        // The photo list shows the holder with the photo.
        QCOMPARE(photos.rowCount(), 1);
        QVERIFY(photos.data(photos.index(0, 0)).toString().startsWith("Петров"));
        const QPixmap shown = photos.data(photos.index(0, 0), Qt::DecorationRole).value<QPixmap>();
        QCOMPARE(shown.height(), 128);
        // The picture has one colour, so its centre should be near the red 30 and blue 200 given
        // to jpeg in writeServer.
        const QColor centre = shown.toImage().pixelColor(shown.width() / 2, 64);
        QVERIFY2(qAbs(centre.blue() - 200) < 12 && qAbs(centre.red() - 30) < 12,
                 qPrintable(centre.name()));
        // The same key again: the photo is current, nothing is fetched.
        received.clear();
        first.emulator.write("event dev=2 code=28 unit=1 len=20 key=0102030405060708\n");
        QTRY_COMPARE_WITH_TIMEOUT(keys.size(), 2, 15000);
        // A needless download would take a moment to arrive, so the set is checked after a pause.
        QTest::qWait(300);
        QVERIFY(received.isEmpty());
    }
};

QTEST_MAIN(TestPlansEndToEnd)
#include "tst_plansendtoend.moc"
