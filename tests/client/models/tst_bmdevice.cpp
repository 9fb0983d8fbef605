/*
 * Builds a tree of servers, their consoles and the consoles' devices from live objects, then
 * checks what the model shows and which signals it sends when those objects change. A test
 * registers links and loads consoles, binds the model with setClients(), and then pushes found
 * devices, versions or states through a console, or plays a server over a local connection.
 * Console keys carry the server number in the high byte and the console number in the low byte, so
 * 0x0205 is console 5 of server 2. The links, their map and the registry are shared fixture state,
 * rebuilt for each test and torn down in a fixed order.
 */
#include "../support/scriptedpeer.h"
#include "client/link/zuvivclient.h"
#include "client/models/backgrounddelegate.h"
#include "client/models/bmdevice.h"
#include "tests/client/models/treefixture.h"
#include "tests/support/screenshot.h"
#include "tests/support/servermessagewriter.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCryptographicHash>
#include <QHeaderView>
#include <QSignalSpy>
#include <QStyle>
#include <QTreeView>
#include <QtTest>

#include <memory>

using namespace treefixture;
using W = ServerMessageWriter;

namespace {

// Both overloads end in ARGB32, so comparing two images compares their pixels and is not upset by
// different storage formats.
QImage picture(const QIcon &icon)
{
    return icon.pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage picture(const QVariant &decoration)
{
    // The exact type is checked because server rows supply a QPixmap while other decorations may
    // arrive as a QIcon, which has to be rendered at 24 by 24 first.
    if (decoration.canConvert<QPixmap>() && decoration.typeId() == QMetaType::QPixmap)
        return decoration.value<QPixmap>().toImage().convertToFormat(QImage::Format_ARGB32);
    return picture(decoration.value<QIcon>());
}

// Console 1/1: devices 1 (type 1, 1.20), 2 (type 2, 1.10), 3 (type 7, 2.00), 4 (type 13).
ConsoleFixture firstConsole()
{
    // The version is left at the fixture's default, which the tests below see as 2.05. Device
    // versions use the same scale of hundredths, so 120 is shown as 1.20.
    ConsoleFixture f(1);
    f.description(QStringLiteral("Склад"));
    f.device(1, 1, 120, QStringLiteral("Сигнал-20"))
        .device(2, 2, 110, QStringLiteral("Сигнал-20П"))
        .device(3, 7, 200, QStringLiteral("Пульт"))
        .device(4, 13, 100, QStringLiteral("КС"));
    // Row texts take the type name from this table and not the device's own description: device 3
    // is described as "Пульт" but is listed as "С2000".
    f.config.deviceTypeNames = {
        {1, "Сигнал-20"}, {2, "Сигнал-20П"}, {7, "С2000"}, {13, "С2000-КС"}};
    return f;
}

// A console with a single device, for tests that need another row or a particular configured
// version.
ConsoleFixture plainConsole(quint8 number, quint16 version = 205)
{
    ConsoleFixture f(number);
    f.version(version);
    f.device(1, 26, 100);
    return f;
}

} // namespace

// The devices tab's tree over real consoles in a real registry and real server links: rows,
// texts, colours and pictures of servers, consoles and devices, the changes a console
// announces, and the registry going away.
class TestBmDevice : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Consoles> site;
    // Holds plain pointers to links owned by the vector below. The model is given the address of
    // this map, and its key order sets the order of the server rows.
    QMap<quint8, ZuvivClient *> clients;
    // Each link is allocated separately, so the pointers in the map stay valid when the vector
    // grows and moves its elements.
    std::vector<std::unique_ptr<ZuvivClient>> owned;

    // Call this before setClients() so that the binding finds the server. The link is also handed
    // the current registry, which is why the site must exist first.
    ZuvivClient *addLink(quint8 number, const QString &name)
    {
        owned.push_back(std::make_unique<ZuvivClient>());
        ZuvivClient *link = owned.back().get();
        link->setup(number, name, site->registry.get(), nullptr);
        clients.insert(number, link);
        return link;
    }

    // Plays a server's login until the link counts as connected.
    static bool logIn(ZuvivClient *link, ScriptedPeer &peer, qint16 version)
    {
        const QByteArray password = QCryptographicHash::hash("secret", QCryptographicHash::Sha1);
        // The short delays let the whole exchange finish well within the five-second waits, and
        // the large timer values keep periodic work from adding frames in the middle of it.
        link->lanReadyDelayMs = 10;
        link->link.retryMs = 100;
        link->link.setTimers(600000, 600000);
        link->serverPassword = password;
        link->link.address = QHostAddress::LocalHost;
        link->link.port = peer.port();
        link->link.reConnect();
        // Each reply waits for the client's frame that calls for it: code 1 before the challenge,
        // code 3 before the login answer, code 5 before the version. The count must be exactly
        // one, so a repeated frame makes the login fail.
        if (!QTest::qWaitFor([&] { return peer.framesWithCode(1).size() == 1; }, 5000))
            return false;
        peer.send(W::frame(W::challenge(7), true));
        if (!QTest::qWaitFor([&] { return peer.framesWithCode(3).size() == 1; }, 5000))
            return false;
        peer.send(W::frame(W::loggedIn(), true));
        if (!QTest::qWaitFor([&] { return peer.framesWithCode(5).size() == 1; }, 5000))
            return false;
        peer.send(W::frame(W::version(version)));
        // Sending the version is not the end, because the client still has to read it. Waiting for
        // isConnected() lets callers check the model straight away.
        return QTest::qWaitFor([&] { return link->isConnected(); }, 5000);
    }

    // Rows are positions and not numbers: console 5 of server 2 is server row 1, console row 0.
    QModelIndex consoleRow(const bmDevice &model, int serverRow, int row)
    {
        return model.index(row, 0, model.index(serverRow, 0));
    }

private slots:
    void init()
    {
        site = std::make_unique<Consoles>();
        QVERIFY(site->dir.isValid());
    }

    void cleanup()
    {
        // The order matters. The map goes before the links it points to, and the links go before
        // the registry whose pointer they were given in setup().
        clients.clear();
        owned.clear();
        site.reset();
    }

    void staysConsistentThroughItsWholeLife()
    {
        bmDevice model;
        // The tester watches every signal from here on and fails the test if an insertion, removal
        // or reset does not match the row counts around it.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        addLink(1, "Первый");
        addLink(2, "Второй");
        ZuvivPKU *first = site->load(0x0101, firstConsole());
        site->load(0x0102, plainConsole(2));
        site->load(0x0205, plainConsole(5));
        QVERIFY(first);

        model.setClients(&clients, site->registry.get());
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.rowCount(model.index(0, 0)), 2);
        QCOMPARE(model.rowCount(consoleRow(model, 0, 0)), 4);

        // A second binding while the registry lives changes nothing.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        // The null registry is ignored as well: the model stays bound to the first one, as the
        // console loaded further down still reaches it.
        model.setClients(&clients, nullptr);
        QCOMPARE(resets.count(), 0);

        // A device the console found but the configuration lacks appears, then goes.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        // The first map gives the type by address, the second the version by address. Address 1 is
        // configured and already has its row, so address 9 alone causes an insertion, after the
        // four configured rows.
        first->setDeviceList(205, {{1, 1}, {9, 4}}, {{1, 120}, {9, 100}});
        QCOMPARE(model.rowCount(consoleRow(model, 0, 0)), 5);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(model.index(4, 0, consoleRow(model, 0, 0)).data().toString(), QStringLiteral("9"));
        first->setDeviceStates({{1, quint16(Tamper << 8 | PowerOk)}, {9, 0}});
        // Device 9 has a state by now, but that does not keep its row: without a configuration
        // entry it lives only as long as the console reports it.
        first->setDeviceList(205, {{1, 1}}, {{1, 120}});
        QCOMPARE(model.rowCount(consoleRow(model, 0, 0)), 4);
        QCOMPARE(removed.count(), 1);
        // The link dropping empties the found lists: the configured rows stay.
        first->resetState();
        QCOMPARE(model.rowCount(consoleRow(model, 0, 0)), 4);

        // A new console resets; a removed one leaves once it is gone.
        site->load(0x0103, plainConsole(3));
        QCOMPARE(model.rowCount(model.index(0, 0)), 3);
        site->registry->removePKU(0x0102);
        QCOMPARE(model.rowCount(model.index(0, 0)), 2);
        // Deferred deletions wait for the event loop, so they are forced here. The count was
        // already 2 before this point and must not drop a second time when the console object is
        // really destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(model.rowCount(model.index(0, 0)), 2);

        // The registry deleted (and every console with it) unbinds; a new one binds again.
        site->rebuildRegistry();
        QCOMPARE(model.rowCount(), 0);
        // With nothing bound, late notifications must not reach for a server or console that no
        // longer exists.
        model.slotUpdateDeviceState(0x0101, 1);
        model.slotChangedConnection(1);
        site->load(0x0101, firstConsole());
        // After the old registry's destruction the model accepts a binding again, unlike the
        // second call above, which came while the registry was alive.
        model.setClients(&clients, site->registry.get());
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.rowCount(consoleRow(model, 0, 0)), 4);
        site->registry.reset();
        QCOMPARE(model.rowCount(), 0);
    }

    void keepsSelectedDeviceWhenDevicesComeAndGo()
    {
        bmDevice model;
        addLink(1, "Первый");
        ZuvivPKU *pku = site->load(0x0101, firstConsole());
        model.setClients(&clients, site->registry.get());
        const QModelIndex console = consoleRow(model, 0, 0);
        // A persistent index survives row insertions but is invalidated by a model reset. It
        // therefore proves that found devices are added as rows and that the tree is not rebuilt,
        // which would lose the user's selection.
        QPersistentModelIndex third(model.index(2, 3, console)); // device 3
        pku->setDeviceList(205, {{0x00 + 2, 2}, {1, 1}}, {});    // nothing new: addresses 1, 2
        // The configured devices 1 to 4 keep rows 0 to 3 although this list does not mention them.
        // Device 5 takes row 4, so the index to device 3 stays on row 2.
        pku->setDeviceList(205, {{5, 4}}, {{5, 1}});             // device 5 joins after 4
        QVERIFY(third.isValid());
        QCOMPARE(third.row(), 2);
        QCOMPARE(QModelIndex(third), model.index(2, 3, console));
        QCOMPARE(model.rowOf(third).device, quint8(3));
    }

    void showsServers_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("text");
        // A server packs its version as two bytes, so 0x020D is 2 and 13, shown as 2.13. Consoles
        // and devices use decimal hundredths instead.
        QTest::newRow("connected")
            << true << "Версия 2.13" << QColor(Qt::transparent) << QColor(Qt::black);
        QTest::newRow("never connected") << false << "" << QColor(Qt::black) << QColor(Qt::gray);
    }

    void showsServers()
    {
        QFETCH(bool, connected);
        QFETCH(QString, version);
        QFETCH(QColor, background);
        QFETCH(QColor, text);
        ScriptedPeer peer;
        ZuvivClient *link = addLink(4, "Главный");
        bmDevice model;
        model.setClients(&clients, site->registry.get());
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        if (connected) {
            QVERIFY(logIn(link, peer, 0x020D));
            // The number of signals during a login is left open. What matters is that the first
            // one covers the whole server row, columns 0 to 5.
            QVERIFY(changed.count() >= 1);
            QCOMPARE(changed.first().at(0).value<QModelIndex>(), model.index(0, 0));
            QCOMPARE(changed.first().at(1).value<QModelIndex>(), model.index(0, 5));
        }
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("ПК 4"));
        QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("Главный"));
        QCOMPARE(model.index(0, 2).data().toString(), version);
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);
        for (int column = 0; column < 4; ++column) {
            QCOMPARE(brushColor(model.index(0, column).data(Qt::BackgroundRole)), background);
            QCOMPARE(brushColor(model.index(0, column).data(Qt::ForegroundRole)), text);
        }
        // The state columns do not join in the black fill of an unconnected server, but their text
        // still turns gray with the rest of the row.
        QCOMPARE(brushColor(model.index(0, 4).data(Qt::BackgroundRole)), QColor(Qt::transparent));
        QCOMPARE(brushColor(model.index(0, 5).data(Qt::ForegroundRole)), text);
        QCOMPARE(model.index(0, 0).data(Qt::DecorationRole).value<QPixmap>().size(), QSize(24, 24));
        QCOMPARE(model.index(0, 4).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));

        if (connected) {
            changed.clear();
            peer.drop();
            // The client learns of the disconnect through the event loop, so the condition is
            // polled until it holds.
            QTRY_VERIFY(!link->isConnected());
            QVERIFY(changed.count() >= 1);
            // The version stays known; the cells turn black with gray text.
            QCOMPARE(brushColor(model.index(0, 0).data(Qt::BackgroundRole)), QColor(Qt::black));
            QCOMPARE(brushColor(model.index(0, 0).data(Qt::ForegroundRole)), QColor(Qt::gray));
        }
    }

    void comparesConsoleVersions_data()
    {
        QTest::addColumn<quint16>("found");
        QTest::addColumn<QString>("foundText");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("text");
        // Zero means that the console has reported nothing, and the test then skips
        // setDeviceList() altogether. The other rows compare the reported number with the
        // configured 205.
        QTest::newRow("not reported") << quint16(0) << "" << QColor(Qt::black) << QColor(Qt::gray);
        QTest::newRow("as configured")
            << quint16(205) << "C2000М (вер. 2.05)" << QColor(Qt::green) << QColor(Qt::black);
        QTest::newRow("other version")
            << quint16(120) << "C2000 (вер. 1.20)" << QColor(Qt::yellow) << QColor(Qt::red);
    }

    void comparesConsoleVersions()
    {
        QFETCH(quint16, found);
        QFETCH(QString, foundText);
        QFETCH(QColor, background);
        QFETCH(QColor, text);
        addLink(1, "Первый");
        ZuvivPKU *pku = site->load(0x0101, firstConsole());
        bmDevice model;
        model.setClients(&clients, site->registry.get());
        if (found != 0)
            pku->setDeviceList(found, {}, {});
        // Address 0 stands for the console itself. The high byte of the state fills column 4 and
        // the low byte column 5, each with its own colours, whatever the version comparison gives.
        pku->setDeviceStates({{0, quint16(Tamper << 8 | PowerOk)}});
        const QModelIndex row = consoleRow(model, 0, 0);
        QCOMPARE(row.data().toString(), QStringLiteral("ПКУ 1"));
        QCOMPARE(row.siblingAtColumn(1).data().toString(), QStringLiteral("C2000М (вер. 2.05)"));
        QCOMPARE(row.siblingAtColumn(2).data().toString(), foundText);
        QCOMPARE(row.siblingAtColumn(3).data().toString(), QStringLiteral("Склад"));
        QCOMPARE(row.siblingAtColumn(4).data().toString(), QStringLiteral("Взлом"));
        QCOMPARE(row.siblingAtColumn(5).data().toString(), QStringLiteral("Питание в норме"));
        for (int column = 0; column < 4; ++column) {
            QCOMPARE(brushColor(row.siblingAtColumn(column).data(Qt::BackgroundRole)), background);
            QCOMPARE(brushColor(row.siblingAtColumn(column).data(Qt::ForegroundRole)), text);
        }
        QCOMPARE(brushColor(row.siblingAtColumn(4).data(Qt::BackgroundRole)), QColor(Qt::yellow));
        QCOMPARE(brushColor(row.siblingAtColumn(4).data(Qt::ForegroundRole)), QColor(Qt::black));
        QCOMPARE(brushColor(row.siblingAtColumn(5).data(Qt::BackgroundRole)), QColor(Qt::blue));
        QCOMPARE(brushColor(row.siblingAtColumn(5).data(Qt::ForegroundRole)), QColor(Qt::white));
        // The picture follows the reported version and falls back to the configured one. Reported
        // 120 draws the older console even though 205 is configured; with no report, 205 decides.
        const quint16 shown = found != 0 ? found : 205;
        QCOMPARE(picture(row.data(Qt::DecorationRole)), picture(consoleIcon(shown)));
    }

    void comparesDevices_data()
    {
        QTest::addColumn<quint8>("device");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("foundText");
        QTest::addColumn<QColor>("background");
        // Type is judged before version. Device 3 is configured as type 7 and found as type 1 with
        // the same 2.00, which gives red, while device 2 differs just in version, 1.12 against
        // 1.10, and gives yellow.
        QTest::addColumn<QColor>("text");
        // Found: 1 as configured, 2 with another version, 3 of another type, 9 not configured;
        // 4 not found.
        QTest::newRow("as configured")
            << quint8(1) << "Сигнал-20 (вер. 1.20)"
            << "Сигнал-20 (вер. 1.20)" << QColor(Qt::darkGreen) << QColor(Qt::green);
        QTest::newRow("other version")
            << quint8(2) << "Сигнал-20П (вер. 1.10)"
            << "Сигнал-20П (вер. 1.12)" << QColor(Qt::yellow) << QColor(Qt::red);
        QTest::newRow("other type")
            << quint8(3) << "С2000 (вер. 2.00)"
            << "Сигнал-20 (вер. 2.00)" << QColor(Qt::red) << QColor(Qt::yellow);
        QTest::newRow("not found") << quint8(4) << "С2000-КС (вер. 1.00)"
                                   << "" << QColor(Qt::black) << QColor(Qt::gray);
        // Type 40 has no entry in the console's name table, so the text falls back to
        // "Неизвестный", still followed by the found version.
        QTest::newRow("not configured")
            << quint8(9) << ""
            << "Неизвестный (вер. 3.00)" << QColor(Qt::darkGray) << QColor(Qt::black);
    }

    void comparesDevices()
    {
        QFETCH(quint8, device);
        QFETCH(QString, configured);
        QFETCH(QString, foundText);
        QFETCH(QColor, background);
        QFETCH(QColor, text);
        addLink(1, "Первый");
        ZuvivPKU *pku = site->load(0x0101, firstConsole());
        bmDevice model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setClients(&clients, site->registry.get());
        pku->setDeviceList(205, {{1, 1}, {2, 2}, {3, 1}, {9, 40}},
                           {{1, 120}, {2, 112}, {3, 200}, {9, 300}});
        // The state is given to whichever device the data row names, including device 4, which was
        // not found. Its state cells must still show text and colour while the other cells are
        // black.
        pku->setDeviceStates({{device, quint16(Alarm << 8 | Armed)}});
        const QModelIndex console = consoleRow(model, 0, 0);
        QCOMPARE(model.rowCount(console), 5);
        int row = -1;
        // The row is looked up by the shown address because position and address differ: device 9
        // sits in row 4.
        for (int r = 0; r < model.rowCount(console); ++r)
            if (model.index(r, 0, console).data().toString() == QString::number(device))
                row = r;
        QVERIFY(row >= 0);
        const QModelIndex cell = model.index(row, 0, console);
        QCOMPARE(model.rowOf(cell).device, device);
        QCOMPARE(cell.siblingAtColumn(1).data().toString(), configured);
        QCOMPARE(cell.siblingAtColumn(2).data().toString(), foundText);
        for (int column = 0; column < 4; ++column) {
            QCOMPARE(brushColor(cell.siblingAtColumn(column).data(Qt::BackgroundRole)), background);
            QCOMPARE(brushColor(cell.siblingAtColumn(column).data(Qt::ForegroundRole)), text);
        }
        QCOMPARE(cell.siblingAtColumn(4).data().toString(), QStringLiteral("Тревога"));
        QCOMPARE(cell.siblingAtColumn(5).data().toString(), QStringLiteral("Взят"));
        QCOMPARE(brushColor(cell.siblingAtColumn(4).data(Qt::BackgroundRole)), QColor(Qt::red));
        QCOMPARE(brushColor(cell.siblingAtColumn(5).data(Qt::BackgroundRole)), QColor(Qt::green));
        const int type = pku->getDeviceType(device);
        // A negative type means that none is known, and the picture for type 0 is expected in its
        // place.
        QCOMPARE(picture(cell.data(Qt::DecorationRole)),
                 picture(deviceTypeIcon(type < 0 ? 0 : quint8(type))));
    }

    void devicePushRefreshesItsStateCells()
    {
        addLink(1, "Первый");
        ZuvivPKU *pku = site->load(0x0101, firstConsole());
        bmDevice model;
        model.setClients(&clients, site->registry.get());
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        // Device 2 is row 1. One push must give one change limited to columns 4 and 5, with no
        // layout change, so a view repaints two cells and not the tree.
        pku->updateDeviceState(2, quint16(Tamper << 8));
        QCOMPARE(changed.count(), 1);
        const QModelIndex console = consoleRow(model, 0, 0);
        QCOMPARE(changed.first().at(0).value<QModelIndex>(), model.index(1, 4, console));
        QCOMPARE(changed.first().at(1).value<QModelIndex>(), model.index(1, 5, console));
        changed.clear();
        // Address 0 redirects the same push to the console's own row, one level higher in the
        // tree.
        pku->updateDeviceState(0, quint16(Tamper << 8));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>(), console.siblingAtColumn(4));
        QCOMPARE(layouts.count(), 0);
    }

    void stateOfUnlistedConsoleOnlyRelaysOut()
    {
        addLink(1, "Первый");
        site->load(0x0101, firstConsole());
        bmDevice model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setClients(&clients, site->registry.get());
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy aboutToLayout(&model, &QAbstractItemModel::layoutAboutToBeChanged);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        // The first key names a known server without a console 7, the second a server 9 that is
        // not there at all. Neither has a row to report, so each call gives one pair of layout
        // signals and no dataChanged.
        model.slotUpdateDeviceState(0x0107, 1);
        model.slotUpdateDeviceState(0x0901, 0);
        QCOMPARE(layouts.count(), 2);
        QCOMPARE(aboutToLayout.count(), 2);
        QCOMPARE(changed.count(), 0);
    }

    void consolePictureFollowsVersion_data()
    {
        QTest::addColumn<quint16>("version");
        QTest::addColumn<QString>("file");
        // The boundary lies between 1.99 and 2.00: 199 still draws the older picture and 200 is
        // the first to draw the newer one.
        QTest::newRow("199") << quint16(199) << ":/devices/C2000.svg";
        QTest::newRow("200") << quint16(200) << ":/devices/C2000M.svg";
    }

    void consolePictureFollowsVersion()
    {
        QFETCH(quint16, version);
        QFETCH(QString, file);
        addLink(1, "Первый");
        site->load(0x0101, plainConsole(1, version));
        bmDevice model;
        model.setClients(&clients, site->registry.get());
        const QImage drawing =
            squarePixmap(QIcon(file), 24).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(picture(consoleRow(model, 0, 0).data(Qt::DecorationRole)), drawing);
        // Makes sure the two drawings differ. If they were equal, the comparison above would pass
        // whichever file the model chose.
        QVERIFY(picture(QIcon(":/devices/C2000.svg")) != picture(QIcon(":/devices/C2000M.svg")));
    }

    void typeSevenAndOldConsoleShareOnePicture()
    {
        const QIcon device = deviceTypeIcon(7);
        const QIcon console = consoleIcon(199);
        // Different cache keys show that these are two separate icons, so their likeness has to be
        // checked by pixels.
        QVERIFY(device.cacheKey() != console.cacheKey());
        QCOMPARE(picture(device), picture(console));
    }

    void everyPictureDraws_data()
    {
        QTest::addColumn<int>("icon");
        for (int i = 0; i < deviceIconCount; ++i)
            QTest::newRow(qPrintable(QString::number(i))) << i;
    }

    void everyPictureDraws()
    {
        QFETCH(int, icon);
        // A drawing that cannot be loaded gives a null pixmap, and QIcon may return a smaller
        // pixmap than requested, so both emptiness and size are checked.
        const QPixmap pixmap = deviceIcons[icon].pixmap(24, 24);
        QVERIFY(!pixmap.isNull());
        QCOMPARE(pixmap.size(), QSize(24, 24));
    }

    void picturesByType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("icon");
        // Several types share a drawing, such as 1 and 11. Types 0, 4 and 255, the last being the
        // largest value a quint8 holds, all lead to iconSignal10.
        const QList<QPair<int, int>> table = {
            {1, iconSignal20}, {11, iconSignal20},  {2, iconSignal20P}, {7, iconC2000},
            {10, iconC2000BI}, {45, iconC2000BI},   {13, iconC2000KC},  {14, iconASPT},
            {46, iconASPT},    {26, iconSignal20M}, {33, iconRIP},      {55, iconRIP},
            {0, iconSignal10}, {4, iconSignal10},   {255, iconSignal10}};
        for (const auto &[type, icon] : table)
            QTest::newRow(qPrintable(QStringLiteral("type %1").arg(type))) << type << icon;
    }

    void picturesByType()
    {
        QFETCH(int, type);
        QFETCH(int, icon);
        // Copies of a QIcon keep its cache key, so equal keys mean the same table entry was
        // returned. Comparing pixels would also accept another icon that happens to look alike.
        QCOMPARE(deviceTypeIcon(quint8(type)).cacheKey(), deviceIcons[icon].cacheKey());
    }

    void headerTexts()
    {
        bmDevice model;
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("ПК/ПКУ/ПКП"));
        QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("Состояние Uп"));
        QCOMPARE(model.headerData(4, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignCenter));
        // Past the last column the header is a valid but empty string, whereas a vertical header
        // gives an invalid value. Neither case needs a bound model.
        const QVariant beyond = model.headerData(6, Qt::Horizontal);
        QVERIFY(beyond.isValid());
        QCOMPARE(beyond.toString(), QString());
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    }

    void paintsEveryColourCase()
    {
        ScriptedPeer peer;
        ZuvivClient *online = addLink(1, "Первый");
        addLink(2, "Второй");
        ZuvivPKU *pku = site->load(0x0101, firstConsole());
        site->load(0x0102, plainConsole(2, 199));
        ZuvivPKU *other = site->load(0x0203, plainConsole(3));
        QVERIFY(logIn(online, peer, 0x020D));
        // States and found devices are set before the model exists, so the colours must come from
        // what it reads at binding and not from change signals.
        pku->setDeviceList(205, {{1, 1}, {2, 2}, {3, 1}, {9, 40}},
                           {{1, 120}, {2, 112}, {3, 200}, {9, 300}});
        pku->setDeviceStates(
            {{0, quint16(Tamper << 8 | PowerOk)}, {1, quint16(Alarm << 8 | Armed)}});
        // Console 3 belongs to server 2, which never logs in. Reported 120 against the configured
        // 205 must still paint yellow, so a console row does not take on its server's offline
        // colour.
        other->setDeviceList(120, {}, {});

        bmDevice model;
        model.setClients(&clients, site->registry.get());
        QTreeView view;
        BackgroundDelegate delegate;
        view.setItemDelegate(&delegate);
        view.setModel(&model);
        view.resize(1000, 520);
        // Children of collapsed rows have no visible rectangle, so everything is expanded before
        // cells are sampled. The widths add up to 990 and fit the 1000 of the view.
        view.expandAll();
        for (int column = 0; column < 6; ++column)
            view.setColumnWidth(column, column == 0 ? 190 : 160);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(!morvtest::saveScreenshot(&view, "client/duty", "devicetree").isEmpty());

        // visualRect() works in viewport coordinates, so the viewport is grabbed. An image of the
        // whole view would be shifted by the header.
        const QImage image = view.viewport()->grab().toImage();
        const auto cellColour = [&](const QModelIndex &index) {
            QRect r = view.visualRect(index);
            // For a column 160 wide the left edge moves by 136 and the right edge by -3, leaving a
            // strip 21 wide. The most frequent colour there is the fill of the cell.
            r.adjust(r.width() - 24, 3, -3, -3); // the right end, clear of text and picture
            return dominantColor(image, r);
        };
        const QModelIndex console = consoleRow(model, 0, 0);
        QCOMPARE(cellColour(model.index(1, 3)), QColor(Qt::black));          // server 2 offline
        QCOMPARE(cellColour(console.siblingAtColumn(3)), QColor(Qt::green)); // versions agree
        QCOMPARE(cellColour(consoleRow(model, 0, 1).siblingAtColumn(3)), QColor(Qt::black));
        QCOMPARE(cellColour(consoleRow(model, 1, 0).siblingAtColumn(3)), QColor(Qt::yellow));
        QCOMPARE(cellColour(console.siblingAtColumn(4)), QColor(Qt::yellow)); // tamper
        QCOMPARE(cellColour(console.siblingAtColumn(5)), QColor(Qt::blue));   // power
        // Rows 0 to 3 are devices 1 to 4 and row 4 is the unconfigured device 9, so each outcome
        // of the device comparison is seen once as painted pixels.
        const QList<QPair<int, QColor>> devices = {{0, QColor(Qt::darkGreen)},
                                                   {1, QColor(Qt::yellow)},
                                                   {2, QColor(Qt::red)},
                                                   {3, QColor(Qt::black)},
                                                   {4, QColor(Qt::darkGray)}};
        for (const auto &[row, colour] : devices)
            QCOMPARE(cellColour(model.index(row, 3, console)), colour);
        QCOMPARE(cellColour(model.index(0, 4, console)), QColor(Qt::red));

        // The peer's connection ends before the peer does.
        peer.drop();
        // The link is released in cleanup(), after the local peer is gone, so the test waits here
        // until the link has noticed the disconnect.
        QTRY_VERIFY(!online->isConnected());
    }
};

// Pixmaps and the tree view need a full QApplication, which this macro creates when the test is
// built with Qt Widgets.
QTEST_MAIN(TestBmDevice)
#include "tst_bmdevice.moc"
