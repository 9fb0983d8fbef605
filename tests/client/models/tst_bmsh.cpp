/*
 * Tests the tree model bmSh, which lists one console's devices with their zones and relays below
 * them. Consoles are built from a fixture, loaded into a registry and bound with setPKU; state
 * changes on the console then reach the model as signals. Commands given to a row travel back
 * through the console to a recording link, where the tests compare them. The registry is rebuilt
 * for every test, and console pointers are valid only as long as it holds them. The last test
 * paints the tree and samples its colours.
 */
#include "client/models/backgrounddelegate.h"
#include "client/models/bmsh.h"
#include "client/plans/unittype.h"
#include "tests/client/models/treefixture.h"
#include "tests/client/support/recordingclienta.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

#include <memory>

using namespace treefixture;
using StateMap = QMap<quint16, quint8>;

namespace {

// Device 2: zones 1 (console-wide 125), 2, 3 and relays 1 ("Сирена"), 2; device 5: zones 0
// and 4; device 7 without zones or relays.
ConsoleFixture zoneConsole(quint8 number)
{
    // Unit keys pack the device address in the high byte and the unit number in the low byte:
    // 0x0201 is unit 1 of device 2. Zones and relays use the same form in separate tables, so
    // carried34 gives zone 0x0201 the number 125 and carried45 gives relay 0x0202 the number 17.
    ConsoleFixture f(number);
    f.device(2, 2, 110, QStringLiteral("Сигнал-20П"))
        .zone(2, 1, QStringLiteral("Склад"))
        .zone(2, 2, QStringLiteral("Вход"))
        .zone(2, 3)
        .relay(2, 1, QStringLiteral("Сирена"))
        .relay(2, 2, QStringLiteral("Табло"));
    f.device(5, 26, 100, QStringLiteral("Сигнал-20М"))
        .zone(5, 0)
        .zone(5, 4, QStringLiteral("Окно"));
    f.device(7, 1, 100);
    f.config.carried34 = {{0x0201, 125}};
    f.config.carried45 = {{0x0202, 17}};
    return f;
}

} // namespace

// The zone and relay tree of one console: its rows, texts and colours, the commands its rows
// give, and binding, rebinding and losing the console.
class TestBmSh : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Consoles> site;
    // Stands in for the client connection and keeps each call it receives. It outlives the
    // consoles that point to it, because cleanup drops them after every test.
    RecordingClientA link;

    // Takes row positions, not addresses. In zoneConsole device 0 is address 2, and its row 4 is
    // relay 2, after three zones and relay 1.
    QModelIndex unit(const bmSh &model, int device, int row)
    {
        return model.index(row, 0, model.index(device, 0));
    }

private slots:
    void init()
    {
        // A new registry per test keeps states and bindings from leaking into the next one.
        site = std::make_unique<Consoles>();
        QVERIFY(site->dir.isValid());
        link.calls.clear();
    }

    void cleanup() { site.reset(); }

    // Walks one model through empty, bound, rebound, cleared and orphaned, with the tester
    // watching every step.
    void staysConsistentThroughItsWholeLife()
    {
        ZuvivPKU *first = site->load(0x0101, zoneConsole(1));
        ZuvivPKU *second = site->load(0x0102, ConsoleFixture(2).device(1, 1, 100).zone(1, 1));
        QVERIFY(first && second);
        bmSh model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        // Binding null to an unbound model is allowed and leaves it empty.
        model.setPKU(nullptr);
        QCOMPARE(model.rowCount(), 0);

        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setPKU(first);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rowCount(), 3);
        // These four calls cover whole-table and single-unit updates for both zones and relay
        // exits while the tester is attached.
        first->setShStates({{0x0201, Alarm}});
        first->updateShState(0x0202, Armed);
        first->setExStates({{0x0201, Armed}});
        first->updateExState(0x0202, Disarmed);

        // Rebinding goes straight from one console to the other without clearPKU, so setPKU itself
        // must drop the old connections.
        model.setPKU(second);
        QCOMPARE(model.rowCount(), 1);
        // The first console no longer reaches the model.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        first->updateShState(0x0203, Alarm);
        QCOMPARE(changed.count(), 0);

        model.clearPKU();
        QCOMPARE(model.rowCount(), 0);
        model.setPKU(second);

        // The console goes while bound: nothing of it is read again.
        site->registry->removePKU(0x0102);
        // The test does not return to the event loop here, so pending deleteLater requests are
        // delivered by hand. After this the console object may really be gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.pku());
        // Row 0 with id 0 used to be the first device. A late command must do nothing now, and the
        // type of a row that no longer exists is -1.
        model.controlSh(0, 0, 2);
        QCOMPARE(model.unitType(0, 0), -1);

        model.setPKU(first);
        // The console is lost by a second route, the replacement of the whole registry, and the
        // model must empty itself again.
        site->rebuildRegistry();
        QCOMPARE(model.rowCount(), 0);
    }

    void listsZonesThenRelaysUnderEachDevice()
    {
        bmSh model;
        model.setPKU(site->load(0x0101, zoneConsole(1)));
        QCOMPARE(model.rowCount(), 3);
        const QModelIndex device = model.index(0, 0);
        QCOMPARE(device.data().toString(), QStringLiteral("Прибор 2"));
        QCOMPARE(model.rowCount(device), 5);
        QCOMPARE(model.unitType(device), int(unitDevice));
        const QList<int> kinds = {unitZone, unitZone, unitZone, unitRelay, unitRelay};
        for (int row = 0; row < 5; ++row) {
            const QModelIndex child = model.index(row, 0, device);
            QCOMPARE(model.unitType(child), kinds.at(row));
            QCOMPARE(child.parent(), device);
            // The id of a unit holds the device row from bit 17 up, its own row from bit 1 and a
            // set low bit. Relay 1 at row 3 under device row 0 gives 0 | 6 | 1 = 7. Device ids
            // have the low bit clear: device row 2 has id 4, as checked below.
            QCOMPARE(quint32(child.internalId()), quint32((0 << 17) | (row * 2) | 1));
        }
        // Row 3 is the first relay, so the result is its key, device 2 and unit 1, and not a count
        // of rows. Zone 1 has the same key, which is why callers also need unitType.
        QCOMPARE(model.unitNumber(3, quint32(model.index(3, 0, device).internalId())),
                 quint16(0x0201));
        QCOMPARE(model.rowCount(model.index(2, 0)), 0); // device 7
        QCOMPARE(quint32(model.index(2, 0).internalId()), quint32(4));
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Адрес"));
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Описание"));
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    }

    void showsZones_data()
    {
        // Here device and row are positions in the tree: device 1, row 1 is zone 4 of the device
        // at address 5.
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("background");
        QTest::newRow("console-wide 125, alarm") << 0 << 0 << "ШС 1 (125)"
                                                 << "Склад (Тревога)" << QColor(Qt::red);
        QTest::newRow("console-wide 0, armed") << 0 << 1 << "ШС 2"
                                               << "Вход (Взят)" << QColor(Qt::green);
        // Zone 3 has no description, so its text starts with the blank that separates description
        // and state. A zone without a state entry still gets a name in brackets.
        QTest::newRow("no state entry") << 0 << 2 << "ШС 3"
                                        << " (Не определено)" << QColor(Qt::transparent);
        QTest::newRow("event name only") << 1 << 1 << "ШС 4"
                                         << "Окно (Только событие)" << QColor(Qt::transparent);
    }

    void showsZones()
    {
        QFETCH(int, device);
        QFETCH(int, row);
        QFETCH(QString, number);
        QFETCH(QString, text);
        QFETCH(QColor, background);
        ZuvivPKU *pku = site->load(0x0101, zoneConsole(1));
        // The states are set before binding, so the model has to read the tables the console
        // already holds and cannot rely on signals.
        pku->setShStates({{0x0201, Alarm}, {0x0202, Armed}, {0x0504, EventOnly}});
        bmSh model;
        model.setPKU(pku);
        const QModelIndex zone = unit(model, device, row);
        QCOMPARE(zone.data().toString(), number);
        QCOMPARE(zone.siblingAtColumn(1).data().toString(), text);
        QCOMPARE(brushColor(zone.data(Qt::BackgroundRole)), background);
        // Both columns must have the same background, or the coloured band would break between
        // them.
        QCOMPARE(brushColor(zone.siblingAtColumn(1).data(Qt::BackgroundRole)), background);
        QVERIFY(!zone.data(Qt::DecorationRole).value<QIcon>().isNull());
    }

    void showsRelaysWithoutBlanks_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<StateMap>("relays");
        QTest::addColumn<StateMap>("exits");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("text");
        // Square brackets hold the relay's own state, 1 for on and 2 for off, and round ones the
        // state of its exit. A missing state drops its brackets altogether, where a zone would
        // show a placeholder name.
        QTest::newRow("both states") << 3 << QMap<quint16, quint8>{{0x0201, 1}}
                                     << QMap<quint16, quint8>{{0x0201, Armed}} << "Рл 1"
                                     << "Сирена[Включено](Взят)";
        QTest::newRow("relay state only")
            << 3 << QMap<quint16, quint8>{{0x0201, 2}} << QMap<quint16, quint8>{} << "Рл 1"
            << "Сирена[Выключено]";
        QTest::newRow("exit state only") << 4 << QMap<quint16, quint8>{}
                                         << QMap<quint16, quint8>{{0x0202, Disarmed}} << "Рл 2 (17)"
                                         << "Табло(Снят)";
        QTest::newRow("neither") << 4 << QMap<quint16, quint8>{} << QMap<quint16, quint8>{}
                                 << "Рл 2 (17)"
                                 << "Табло";
    }

    void showsRelaysWithoutBlanks()
    {
        QFETCH(int, row);
        // The alias is needed because the comma in QMap<quint16, quint8> would split the macro's
        // arguments.
        QFETCH(StateMap, relays);
        QFETCH(StateMap, exits);
        QFETCH(QString, number);
        QFETCH(QString, text);
        ZuvivPKU *pku = site->load(0x0101, zoneConsole(1));
        // A plain assignment emits nothing. That is enough here, as the model is bound afterwards
        // and reads the table then.
        pku->relayStates = relays;
        pku->setExStates(exits);
        bmSh model;
        model.setPKU(pku);
        const QModelIndex relay = unit(model, 0, row);
        QCOMPARE(relay.data().toString(), number);
        QCOMPARE(relay.siblingAtColumn(1).data().toString(), text);
    }

    void commands_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("row"); // -1: the device row
        QTest::addColumn<bool>("zoneCommand");
        QTest::addColumn<QList<RecordingClientA::Call>>("calls");
        using Call = RecordingClientA::Call;
        // A device command goes out as one call listing its three zones, not as three calls.
        QTest::newRow("device arms all its zones")
            << 0 << -1 << true << QList<Call>{{"controlSh", 1, {2}, {0x0201, 0x0202, 0x0203}, {}}};
        QTest::newRow("zone arms itself")
            << 0 << 1 << true << QList<Call>{{"controlSh", 1, {2}, {0x0202}, {}}};
        // Device row 1, row 0 is zone 0 of address 5. It is listed in the tree, but number 0 is
        // not a zone that can be commanded.
        QTest::newRow("zone numbered 0 sends nothing") << 1 << 0 << true << QList<Call>{};
        QTest::newRow("relay row gives no zone command") << 0 << 3 << true << QList<Call>{};
        QTest::newRow("device without zones sends nothing") << 2 << -1 << true << QList<Call>{};
        // The relay call carries the key 0x0202 first and then the command, the 1 passed to
        // controlRelay below.
        QTest::newRow("relay switches")
            << 0 << 4 << false << QList<Call>{{"controlRelay", 1, {0x0202, 1, 0, 0, 0}, {}, {}}};
        QTest::newRow("zone row gives no relay command") << 0 << 0 << false << QList<Call>{};
        QTest::newRow("device row gives no relay command") << 0 << -1 << false << QList<Call>{};
    }

    void commands()
    {
        QFETCH(int, device);
        QFETCH(int, row);
        QFETCH(bool, zoneCommand);
        QFETCH(QList<RecordingClientA::Call>, calls);
        ZuvivPKU *pku = site->load(0x0101, zoneConsole(1));
        pku->client = &link;
        bmSh model;
        model.setPKU(pku);
        // Row -1 selects the device itself; other values select a unit below it.
        const QModelIndex index = row < 0 ? model.index(device, 0) : unit(model, device, row);
        QVERIFY(index.isValid());
        // The model takes a row and an internal id, so the id alone has to tell devices from
        // units. Both commands are tried on the wrong kinds of row too.
        if (zoneCommand)
            model.controlSh(index.row(), quint32(index.internalId()), 2);
        else
            model.controlRelay(index.row(), quint32(index.internalId()), 1);
        // Comparing whole lists also catches a surplus call, and an empty list means that nothing
        // may be sent.
        QCOMPARE(link.calls, calls);
    }

    void refreshesSingleRowsAndRelaysOutOnWholeTables()
    {
        ZuvivPKU *pku = site->load(0x0101, zoneConsole(1));
        bmSh model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy aboutToLayout(&model, &QAbstractItemModel::layoutAboutToBeChanged);
        model.slotUpdateRl(0x0101, 0x0201);
        // A relay update emits a layout change even with no console bound; the final sum below
        // includes this one.
        QCOMPARE(layouts.count(), 1); // even unbound
        model.setPKU(pku);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        pku->updateShState(0x0203, Alarm);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(changed.first().at(0).value<QModelIndex>(), unit(model, 0, 2));
        // The changed range spans both columns, since number and description share the state's
        // background.
        QCOMPARE(changed.first().at(1).value<QModelIndex>(), unit(model, 0, 2).siblingAtColumn(1));
        changed.clear();
        layouts.clear();
        model.slotUpdateRl(0x0101, 0x0202);
        // One relay gives a single layout change and a dataChanged for its own row, here row 4 for
        // relay 2.
        QCOMPARE(layouts.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>(), unit(model, 0, 4));
        layouts.clear();
        model.slotUpdateRl(0x0101, 0);
        // Unit 0 means the whole table. For relays this yields two layout changes, against one
        // each from the zone and device slots below.
        QCOMPARE(layouts.count(), 2);
        layouts.clear();
        model.slotUpdateSh(0x0101, 0);
        model.slotUpdateDeviceAgreg(0x0101, 0);
        QCOMPARE(layouts.count(), 2);
        changed.clear();
        model.slotUpdateDeviceAgreg(0x0101, 5);
        QCOMPARE(changed.count(), 1);
        // Address 5 is found at row 1: the slot gets an address and the signal must name a
        // position.
        QCOMPARE(changed.first().at(0).value<QModelIndex>(), model.index(1, 0));
        model.slotUpdateDeviceAgreg(0x0101, 9); // not listed
        model.slotUpdateSh(0x0101, 0x0909);
        QCOMPARE(changed.count(), 1);
        // aboutToLayout is never cleared, while layouts was cleared after 1, 1 and 2 signals. The
        // difference of 1 + 1 + 2 = 4 therefore means that each announcement was followed by its
        // change.
        QCOMPARE(aboutToLayout.count(), layouts.count() + 4);
    }

    void paintsZoneInAlarm()
    {
        ZuvivPKU *pku = site->load(0x0101, zoneConsole(1));
        pku->setShStates({{0x0201, Alarm}, {0x0202, Armed}});
        // This table is keyed by device address and colours the device row, independently of the
        // zone states above.
        pku->deviceAgreg.insert(2, Alarm);
        bmSh model;
        model.setPKU(pku);
        QTreeView view;
        BackgroundDelegate delegate;
        view.setItemDelegate(&delegate);
        view.setModel(&model);
        view.resize(520, 300);
        view.setColumnWidth(0, 200);
        // The tree must be expanded after the model is set, because visualRect of a hidden row is
        // empty.
        view.expandAll();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(!morvtest::saveScreenshot(&view, "client/duty", "zonetree").isEmpty());
        const QImage image = view.viewport()->grab().toImage();
        const auto colourAt = [&](const QModelIndex &index) {
            QRect r = view.visualRect(index.siblingAtColumn(1));
            // Leaves a strip at the right end, past the text: with a width of 300 the left edge
            // moves by 270 and the right one by 3, so 27 pixels remain. Three pixels off the top
            // and bottom avoid the borders.
            r.adjust(r.width() - 30, 3, -3, -3);
            return dominantColor(image, r);
        };
        QCOMPARE(colourAt(unit(model, 0, 0)), QColor(Qt::red));
        QCOMPARE(colourAt(unit(model, 0, 1)), QColor(Qt::green));
        QCOMPARE(colourAt(model.index(0, 0)), QColor(Qt::red));
    }
};

QTEST_MAIN(TestBmSh)
#include "tst_bmsh.moc"
