/*
 * Loads a small console configuration into a registry and runs three table models over it:
 * partition groups, the partitions of a group and the units of a partition. A model is first bound
 * to a console with setPKU(); the partition and unit tables then stay empty until setGPart() or
 * setPart() chooses what to list. State changes reach the models through the console's update
 * calls and signals or through direct calls of their slots, and the tests look at which rows are
 * reported as changed. The last test shows the models in real views and reads the colours back
 * from the pixels.
 */
#include "client/models/backgrounddelegate.h"
#include "client/models/bmmanag.h"
#include "tests/client/models/treefixture.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <memory>

using namespace treefixture;

namespace {

// Partition 10 "Склад": zones 2/1 and 2/2, exit 2/1, devices 2, 3 and 4; partition 11 "Офис":
// zone 3/1; partition 12 without units. Groups 1 (10, 11) and 2 (no member list).
ConsoleFixture dutyConsole(quint8 number)
{
    ConsoleFixture f(number);
    f.partition(10, QStringLiteral("Склад"))
        .partition(11, QStringLiteral("Офис"))
        .partition(12, QStringLiteral("Гараж"));
    // The pairs 2, 110 for device 2 and 1, 120 for device 3 are the ones the tests later pass to
    // setDeviceList(), so the devices reported there agree with the configuration.
    f.device(2, 2, 110, QStringLiteral("Сигнал-20П"), 10)
        .zone(2, 1, QStringLiteral("Дверь"), 10)
        .zone(2, 2, QStringLiteral("Окно"), 10)
        .exit(2, 1, 10)
        .relay(2, 1, QStringLiteral("Сирена"));
    // The device belongs to partition 10 but its zone to partition 11. The unit table of partition
    // 10 must therefore list device 3 without zone 3/1.
    f.device(3, 1, 120, QStringLiteral("Сигнал-20"), 10).zone(3, 1, QStringLiteral("Холл"), 11);
    f.device(4, 13, 100, QStringLiteral("КС"), 10);
    f.partitionGroup(1, {10, 11});
    f.config.partDescriptions.insert(1, QStringLiteral("Группа 1"));
    f.config.partDescriptions.insert(2, QStringLiteral("Группа 2"));
    // Group 2 has a description and an empty member list, a case apart from a group number the
    // configuration does not know at all.
    f.config.gpartParts.insert(2, {});
    return f;
}

} // namespace

// The duty tab's group, partition and unit tables of one console: rows, texts, first-cell
// colours, single-row refreshes, rebinding and a console that goes.
class TestBmManag : public QObject
{
    Q_OBJECT

private:
    // Owns the consoles behind the ZuvivPKU pointers used in the tests. It is built anew for each
    // slot, and since cleanup() runs after the slot has returned, the models declared there are
    // gone before their consoles.
    std::unique_ptr<Consoles> site;

private slots:
    void init()
    {
        site = std::make_unique<Consoles>();
        QVERIFY(site->dir.isValid());
    }

    void cleanup() { site.reset(); }

    // Takes the models through binding, rebinding, unbinding and the loss of their console, with
    // the model testers watching throughout. The order of the steps is the test, since each one
    // starts from what the last left behind.
    void staysConsistentThroughItsWholeLife()
    {
        ZuvivPKU *first = site->load(0x0101, dutyConsole(1));
        ZuvivPKU *second = site->load(0x0102, dutyConsole(2));
        BmManag_GParts groups;
        BmManag_Parts parts;
        BmManag_Sh units;
        QAbstractItemModelTester t1(&groups,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester t2(&parts, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester t3(&units, QAbstractItemModelTester::FailureReportingMode::QtTest);

        groups.setPKU(first);
        parts.setPKU(first);
        units.setPKU(first);
        // Binding alone fills only the group table; the partitions wait for a group.
        QCOMPARE(parts.rowCount(), 0);
        parts.setGPart(BmManag_Parts::allParts);
        units.setPart(10);
        // Zones 2/1 and 2/2, exit 2/1 and devices 2, 3 and 4.
        QCOMPARE(units.rowCount(), 6);
        first->updateShState(0x0201, Alarm);
        first->setExStates({{0x0201, Armed}});
        first->setDeviceList(205, {{2, 2}}, {{2, 110}});
        first->setDeviceStates({{2, quint16(Armed)}});
        first->updateDeviceState(3, 0);

        groups.setPKU(second);
        parts.setPKU(second);
        units.setPKU(second);
        // A new console drops the old choice: partition 10 exists on the second console as well,
        // yet nothing is listed until setPart() is called again.
        QCOMPARE(units.rowCount(), 0);
        QCOMPARE(parts.rowCount(), 0);
        QCOMPARE(groups.rowCount(), 2);
        units.setPart(11);
        parts.setGPart(1);

        groups.clearPKU();
        parts.clearPKU();
        units.clearPKU();
        QCOMPARE(parts.gpart(), quint16(0));
        QCOMPARE(units.part(), quint16(0));
        parts.setGPart(1); // unbound: nothing
        units.setPart(10);
        QCOMPARE(parts.rowCount() + units.rowCount() + groups.rowCount(), 0);

        groups.setPKU(second);
        parts.setPKU(second);
        units.setPKU(second);
        parts.setGPart(BmManag_Parts::allParts);
        units.setPart(10);
        site->registry->removePKU(0x0102);
        // Deferred deletions wait for an event loop to come round, which does not happen inside a
        // test slot, so they are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(groups.rowCount() + parts.rowCount() + units.rowCount(), 0);
        QVERIFY(!groups.pku() && !parts.pku() && !units.pku());
        // A late notice for the console just removed: the model is bound to nothing and must cope
        // without one.
        units.slotUpdateDev(0x0102, 3);

        units.setPKU(first);
        units.setPart(10);
        site->rebuildRegistry();
        QCOMPARE(units.rowCount(), 0);
    }

    void narrowsPartitionsToGroup_data()
    {
        QTest::addColumn<quint16>("group");
        QTest::addColumn<QList<quint16>>("expected");
        // Numbers 1 and 2 are the groups: dutyConsole() puts their descriptions into the same map
        // as those of the partitions, so they are listed among all partitions.
        QTest::newRow("all partitions") << quint16(0xFFFF) << QList<quint16>{1, 2, 10, 11, 12};
        QTest::newRow("group 1") << quint16(1) << QList<quint16>{10, 11};
        QTest::newRow("group without members") << quint16(2) << QList<quint16>{};
        QTest::newRow("unknown group") << quint16(7) << QList<quint16>{};
    }

    void narrowsPartitionsToGroup()
    {
        QFETCH(quint16, group);
        QFETCH(QList<quint16>, expected);
        BmManag_Parts parts;
        parts.setPKU(site->load(0x0101, dutyConsole(1)));
        parts.setGPart(group);
        // The chosen number is kept even when the group is unknown and the table stays empty.
        QCOMPARE(parts.gpart(), group);
        QCOMPARE(parts.parts(), expected);
        QCOMPARE(parts.rowCount(), int(expected.size()));
    }

    void showsGroupsAndPartitions()
    {
        ZuvivPKU *pku = site->load(0x0101, dutyConsole(1));
        // Group and partition states share one map: key 1 is the state of group 1, key 10 that of
        // partition 10. Group 2 has no entry, which gives the black and gray colours below.
        pku->partStates = {{10, Alarm}, {1, Armed}};
        BmManag_GParts groups;
        groups.setPKU(pku);
        QCOMPARE(groups.groupList(), (QList<quint16>{1, 2}));
        QCOMPARE(groups.index(0, 0).data().toString(), QStringLiteral("1"));
        QCOMPARE(groups.index(0, 1).data().toString(), QStringLiteral("Группа 1 (Взят)"));
        QCOMPARE(brushColor(groups.index(0, 0).data(Qt::BackgroundRole)), QColor(Qt::green));
        QCOMPARE(brushColor(groups.index(1, 0).data(Qt::BackgroundRole)), QColor(Qt::black));
        QCOMPARE(brushColor(groups.index(1, 0).data(Qt::ForegroundRole)), QColor(Qt::gray));
        QCOMPARE(groups.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Группа"));

        BmManag_Parts parts;
        parts.setPKU(pku);
        parts.setGPart(1);
        QCOMPARE(parts.index(0, 0).data().toString(), QStringLiteral("10"));
        QCOMPARE(parts.index(0, 1).data().toString(), QStringLiteral("Склад (Тревога)"));
        QCOMPARE(parts.index(0, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
        QCOMPARE(brushColor(parts.index(0, 0).data(Qt::BackgroundRole)), QColor(Qt::red));
        QCOMPARE(brushColor(parts.index(0, 0).data(Qt::ForegroundRole)), QColor(Qt::white));
        QVERIFY(!parts.index(0, 1).data(Qt::BackgroundRole).isValid());
        QVERIFY(!parts.index(0, 1).data(Qt::ForegroundRole).isValid());
        QCOMPARE(parts.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Раздел"));
        QCOMPARE(parts.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Описание"));
        QVERIFY(!parts.headerData(0, Qt::Vertical).isValid());

        QSignalSpy changed(&parts, &QAbstractItemModel::dataChanged);
        QSignalSpy layouts(&parts, &QAbstractItemModel::layoutChanged);
        // The state is refreshed before the signal goes out by hand. How many changes are reported
        // in all is left open, so only the last one is compared.
        pku->updatePartStates(11);
        emit pku->signalUpdatePart(0x0101, 11);
        QVERIFY(!changed.isEmpty());
        // Partition 11 is the second member of group 1, hence row 1, and the change spans both
        // columns.
        QCOMPARE(changed.last().at(0).value<QModelIndex>(), parts.index(1, 0));
        QCOMPARE(changed.last().at(1).value<QModelIndex>(), parts.index(1, 1));
        const int before = int(changed.count());
        emit pku->signalUpdatePart(0x0101, 12); // not in group 1
        QCOMPARE(changed.count(), before);
        // Number 0 names no single partition and refreshes the whole table. The count of 1 also
        // shows that the single updates before it did not do so.
        emit pku->signalUpdatePart(0x0101, 0);
        QCOMPARE(layouts.count(), 1);
    }

    void listsUnitsOfPartition()
    {
        ZuvivPKU *pku = site->load(0x0101, dutyConsole(1));
        // Device 4 is not reported. Together with the states set below this gives three cases:
        // device 2 has a state, device 3 is found without one, and device 4 is not found.
        pku->setDeviceList(205, {{2, 2}, {3, 1}}, {{2, 110}, {3, 120}});
        pku->setDeviceStates({{2, quint16(Disarmed)}});
        pku->deviceStates.insert(2, Disarmed);
        pku->deviceStates.remove(3); // found, no state of its own
        // Addresses hold the device in the high byte and the unit in the low one. Zone 2/1 and
        // exit 2/1 are thus both 0x0201, and only separate state maps keep alarm and armed apart.
        pku->setShStates({{0x0201, Alarm}});
        pku->setExStates({{0x0201, Armed}});
        BmManag_Sh units;
        QAbstractItemModelTester tester(&units,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        units.setPKU(pku);
        units.setPart(10);
        QCOMPARE(units.rowCount(), 6);
        // The boundaries split the rows by type: zones fill rows 0 and 1, exits row 2, and devices
        // everything from row 3 on.
        QCOMPARE(units.zoneBoundary(), quint16(2));
        QCOMPARE(units.exitBoundary(), quint16(3));
        const QStringList first = {"ШС 2/1", "ШС 2/2", "Рл 2/1", "Пр 2", "Пр 3", "Пр 4"};
        for (int row = 0; row < 6; ++row)
            QCOMPARE(units.index(row, 0).data().toString(), first.at(row));
        QCOMPARE(units.index(0, 1).data().toString(), QStringLiteral("Дверь (Тревога)"));
        // The exit has no text of its own in the configuration; the description comes from relay
        // 2/1.
        QCOMPARE(units.index(2, 1).data().toString(), QStringLiteral("Сирена (Взят)"));
        QCOMPARE(units.index(3, 1).data().toString(), QStringLiteral("Сигнал-20П (Снят)"));
        // Found without a state: code 152; not found: code 0.
        QCOMPARE(units.index(4, 1).data().toString(), QStringLiteral("Сигнал-20 (Нет связи)"));
        QCOMPARE(units.index(5, 1).data().toString(), QStringLiteral("КС (Не определено)"));
        QCOMPARE(brushColor(units.index(0, 0).data(Qt::BackgroundRole)), QColor(Qt::red));
        QCOMPARE(brushColor(units.index(2, 0).data(Qt::BackgroundRole)), QColor(Qt::green));
        QCOMPARE(brushColor(units.index(4, 0).data(Qt::BackgroundRole)), QColor(Qt::gray));
        QCOMPARE(brushColor(units.index(5, 0).data(Qt::BackgroundRole)), QColor(Qt::transparent));
        QCOMPARE(brushColor(units.index(5, 0).data(Qt::ForegroundRole)), QColor(Qt::black));
        for (int row = 0; row < 6; ++row) {
            QVERIFY(!units.index(row, 1).data(Qt::BackgroundRole).isValid());
            QVERIFY(!units.index(row, 1).data(Qt::ForegroundRole).isValid());
        }
        QCOMPARE(units.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Агрегат"));

        QSignalSpy changed(&units, &QAbstractItemModel::dataChanged);
        QSignalSpy layouts(&units, &QAbstractItemModel::layoutChanged);
        units.slotUpdateDev(0x0101, 3);
        QCOMPARE(changed.count(), 1);
        // Device 3 is the second device after the exit boundary 3, so its row is 3 + 1 = 4.
        QCOMPARE(changed.first().at(0).value<QModelIndex>(), units.index(4, 0));
        QCOMPARE(changed.first().at(1).value<QModelIndex>(), units.index(4, 1));
        units.slotUpdateEx(0x0101, 0x0201);
        // The same address as zone 2/1 in row 0, but the exit slot has to look among the exits.
        QCOMPARE(changed.last().at(0).value<QModelIndex>(), units.index(2, 0));
        units.slotUpdateSh(0x0101, 0x0202);
        QCOMPARE(changed.last().at(0).value<QModelIndex>(), units.index(1, 0));
        changed.clear();
        units.slotUpdateSh(0x0101, 0x0301); // another partition's zone
        // No device 9 is listed, so no row may be reported.
        units.slotUpdateDev(0x0101, 9);
        QCOMPARE(changed.count(), 0);
        // As with the partitions, 0 stands for no single unit and refreshes the whole table.
        units.slotUpdateSh(0x0101, 0);
        QCOMPARE(layouts.count(), 1);
    }

    void paintsThreeTables()
    {
        ZuvivPKU *pku = site->load(0x0101, dutyConsole(1));
        pku->setDeviceList(205, {{2, 2}, {3, 1}}, {{2, 110}, {3, 120}});
        pku->setDeviceStates({{2, quint16(Armed)}});
        pku->setShStates({{0x0201, Alarm}, {0x0202, Armed}});
        // Key 1 colours group 1 in the first table, and also row 0 of the partition table, where
        // number 1 is listed too.
        pku->partStates = {{1, Alarm}, {10, Alarm}, {11, Armed}};
        BmManag_GParts groups;
        BmManag_Parts parts;
        BmManag_Sh units;
        groups.setPKU(pku);
        parts.setPKU(pku);
        parts.setGPart(BmManag_Parts::allParts);
        units.setPKU(pku);
        units.setPart(10);

        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        BackgroundDelegate delegate;
        QTableView *views[3];
        QAbstractItemModel *models[3] = {&groups, &parts, &units};
        for (int i = 0; i < 3; ++i) {
            views[i] = new QTableView(&window);
            // A view does not take ownership of its delegate, so the one local object serves all
            // three.
            views[i]->setItemDelegate(&delegate);
            views[i]->setModel(models[i]);
            views[i]->setColumnWidth(1, 190);
            layout->addWidget(views[i]);
        }
        window.resize(1100, 260);
        window.show();
        // The pixels are read from what is painted, so the window has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (QTableView *view : views)
            view->selectionModel()->clearCurrentIndex();
        QCoreApplication::processEvents();
        QVERIFY(!morvtest::saveScreenshot(&window, "client/duty", "dutytables").isEmpty());

        const auto colourAt = [&](int view, int row, int column) {
            // visualRect() gives viewport coordinates, so the viewport is grabbed and not the
            // whole view with its headers. The rectangle is cut by 3 pixels on each side to keep
            // grid lines out of the sample.
            const QImage image = views[view]->viewport()->grab().toImage();
            return dominantColor(
                image,
                views[view]->visualRect(models[view]->index(row, column)).adjusted(3, 3, -3, -3));
        };
        QVERIFY(nearColor(colourAt(0, 0, 0), QColor(Qt::red)));
        // Rows 0 and 1 are the numbers 1 and 2 of the groups, which puts partition 10 in row 2.
        QVERIFY(nearColor(colourAt(1, 2, 0), QColor(Qt::red)));   // partition 10
        QVERIFY(nearColor(colourAt(1, 3, 0), QColor(Qt::green))); // partition 11
        QVERIFY(nearColor(colourAt(2, 0, 0), QColor(Qt::red)));
        QVERIFY(nearColor(colourAt(2, 1, 0), QColor(Qt::green)));
        // Only the first cell is coloured.
        QVERIFY(!nearColor(colourAt(2, 0, 1), QColor(Qt::red)));
        QVERIFY(!nearColor(colourAt(1, 2, 1), QColor(Qt::red)));
    }
};

QTEST_MAIN(TestBmManag)
#include "tst_bmmanag.moc"
