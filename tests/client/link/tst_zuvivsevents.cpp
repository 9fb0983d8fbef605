#include "client/link/zuvivsevents.h"

#include "registrytesthelpers.h"

#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace registrytest;

class TestZuvivSEvents : public QObject
{
    Q_OBJECT

private:
    // These are declared in the reverse of the order in which they must go. Even without cleanup,
    // the destructor would drop the registry before the journals it was built on, and the folder
    // last.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ZuvivCEvents> events;
    std::unique_ptr<ZuvivCAlarms> alarms;
    std::unique_ptr<ZuvivCPKU> registry;

    // Consoles 2/1, 2/2 and 1/1 loaded from their cached configurations.
    void buildWithConsoles()
    {
        // Only files are written here. The registry starts empty, so a test can attach its source
        // and spies before loadAll and see the consoles join.
        QVERIFY(writeCache(2, 1));
        QVERIFY(writeCache(2, 2));
        QVERIFY(writeCache(1, 1));
        events = std::make_unique<ZuvivCEvents>();
        alarms = std::make_unique<ZuvivCAlarms>();
        registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
    }

    void loadAll()
    {
        // A key holds the console's first number in the high byte and the second in the low byte:
        // 2/1 is 0x0201, or 513. Loading 1/1 last makes the load order differ from the sorted
        // list.
        registry->loadPKU(0x0201);
        registry->loadPKU(0x0202);
        registry->loadPKU(0x0101);
        // The merges that the consoles' records bring as they join.
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase() { bindata::initTypeVersions(); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        setProgramFolder(dir->path());
    }

    void cleanup()
    {
        registry.reset();
        alarms.reset();
        events.reset();
        dir.reset();
    }

    void onlyTheMergedJournalBeforeTheFirstChange()
    {
        buildWithConsoles();
        ZuvivSEvents source;
        QCOMPARE(source.source()->getCount(), 0u); // the stand-in, before any source
        source.setSource(events.get(), registry.get());
        QCOMPARE(source.source(), events.get());
        QVERIFY(source.consoles().isEmpty());
        // With no consoles in the list, position 1 is already past its end. The key is 0 here just
        // as it is for the merged journal, so source() is what tells the two cases apart.
        source.selectPKU(1);
        QCOMPARE(source.selectedKey(), quint16(0));
        QVERIFY(source.source() != events.get());
        QCOMPARE(source.source()->getCount(), 0u);
        source.selectPKU(0x10000); // only the low 16 bits count: 0
        QCOMPARE(source.source(), events.get());
    }

    void choosesAConsoleOfTheOrderedList()
    {
        buildWithConsoles();
        ZuvivSEvents source;
        source.setSource(events.get(), registry.get());
        QSignalSpy listChanges(&source, &ZuvivSEvents::signalUpdateCPKU);
        loadAll();
        QCOMPARE(listChanges.count(), 3);
        QCOMPARE(source.consoles(), QList<quint16>({257, 513, 514}));

        QSignalSpy updates(&source, &ZuvivSEvents::signalUpdateEvents);
        // Positions count from 1, so 2 picks the second of {257, 513, 514}. Switching journals
        // gives one signal with 0, the value that has the view lay out its rows anew.
        source.selectPKU(2);
        QCOMPARE(source.selectedKey(), quint16(513));
        QCOMPARE(source.source(), &registry->getPKU(2, 1)->events);
        QCOMPARE(updates.count(), 1);
        QCOMPARE(updates.at(0).at(0).toInt(), 0);

        // All three journals signal, but only the chosen console's signal gets through, which
        // takes the count from 1 to 2.
        emit registry->getPKU(2, 1)->events.signalUpdateEvents(513);
        emit registry->getPKU(2, 2)->events.signalUpdateEvents(514);
        emit events->signalUpdateEvents(0);
        QCOMPARE(updates.count(), 2);
        QCOMPARE(updates.at(1).at(0).toInt(), 513);

        // Back to all consoles: the merged journal's changes, not the console's. The console's
        // signal reaches the view through the merged journal's merge, which signals once for
        // every console with nothing new.
        source.selectPKU(0);
        QCOMPARE(updates.count(), 3);
        emit registry->getPKU(2, 1)->events.signalUpdateEvents(513);
        QCOMPARE(updates.count(), 6);
        for (int k = 3; k < 6; ++k)
            QCOMPARE(updates.at(k).at(0).toInt(), 513);
        emit events->signalUpdateEvents(7);
        QCOMPARE(updates.count(), 7);
        QCOMPARE(updates.at(6).at(0).toInt(), 7);
    }

    void changeOfConsolesReturnsToAllConsoles()
    {
        buildWithConsoles();
        ZuvivSEvents source;
        source.setSource(events.get(), registry.get());
        loadAll();
        source.selectPKU(3);
        QCOMPARE(source.selectedKey(), quint16(514));
        QSignalSpy updates(&source, &ZuvivSEvents::signalUpdateEvents);
        // Position 3 is 514, the console removed here. The source must not keep pointing at its
        // journal, so it returns to the merged one and signals once.
        registry->removePKU(0x0202);
        QCOMPARE(source.selectedKey(), quint16(0));
        QCOMPARE(source.source(), events.get());
        QCOMPARE(source.consoles(), QList<quint16>({257, 513}));
        QCOMPARE(updates.count(), 1);
    }

    // With all consoles shown, consoles joining change no row: the view is not told to lay
    // its rows out anew.
    void joiningConsolesLeaveAllConsolesAsTheyAre()
    {
        buildWithConsoles();
        ZuvivSEvents source;
        source.setSource(events.get(), registry.get());
        QSignalSpy updates(&source, &ZuvivSEvents::signalUpdateEvents);
        QSignalSpy listChanges(&source, &ZuvivSEvents::signalUpdateCPKU);
        loadAll();
        QCOMPARE(listChanges.count(), 3);
        QCOMPARE(source.source(), events.get());
        // How many updates the merges bring is left open. The rule is that none of them carries 0.
        for (const QList<QVariant> &update : std::as_const(updates))
            QVERIFY(update.at(0).toInt() != 0);
    }

    void secondSetSourceIsIgnored()
    {
        buildWithConsoles();
        ZuvivCEvents *first = events.get();
        ZuvivSEvents source;
        source.setSource(first, registry.get());
        ZuvivCEvents other;
        ZuvivCPKU otherRegistry(&other, nullptr);
        source.setSource(&other, &otherRegistry);
        QCOMPARE(source.source(), first);
        loadAll();
        // The second registry never gets a console, so a list of three shows that the source still
        // follows the first one.
        QCOMPARE(source.consoles().size(), 3);
        source.selectPKU(0);
        QCOMPARE(source.source(), first);
    }

    void choiceWithoutJournalGivesTheStandIn_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("key");
        // The list will hold four consoles, so position 5 has neither a key nor a journal.
        QTest::newRow("beyond the list") << 5 << 0;
        // Position 2 of the sorted list is 0x0103. It keeps its key although there is no journal
        // to show for it.
        QTest::newRow("console not loaded") << 2 << 0x0103;
    }

    void choiceWithoutJournalGivesTheStandIn()
    {
        QFETCH(int, choice);
        QFETCH(int, key);
        buildWithConsoles();
        ZuvivSEvents source;
        source.setSource(events.get(), registry.get());
        registry->addPKU(0x0103); // known, its configuration not loaded
        loadAll();
        QCOMPARE(source.consoles(), QList<quint16>({0x0101, 0x0103, 0x0201, 0x0202}));
        QSignalSpy updates(&source, &ZuvivSEvents::signalUpdateEvents);
        source.selectPKU(choice);
        QCOMPARE(source.selectedKey(), quint16(key));
        ZuvivIEvents *standIn = source.source();
        QVERIFY(standIn);
        QVERIFY(standIn != events.get());
        QCOMPARE(standIn->getCount(), 0u);
        QCOMPARE(standIn->getEventText(0), QString());
        QCOMPARE(updates.count(), 1);
        emit events->signalUpdateEvents(1);
        QCOMPARE(updates.count(), 1);
    }

    void journalThatGoesLeavesTheStandIn()
    {
        buildWithConsoles();
        ZuvivSEvents source;
        source.setSource(events.get(), registry.get());
        registry.reset(); // its consoles and their journals go
        events.reset();
        QVERIFY(source.source());
        QCOMPARE(source.source()->getCount(), 0u);
    }

    // As the main window builds and rebuilds its data side: merged journals, registry, two
    // sources, the cached consoles; torn down sources first, then registry, then journals.
    void buildsAndTearsDownTwice()
    {
        QVERIFY(writeCache(2, 1));
        QVERIFY(writeCache(1, 1));
        for (int run = 0; run < 2; ++run) {
            auto *mergedEvents = new ZuvivCEvents;
            auto *mergedAlarms = new ZuvivCAlarms;
            auto *consoles = new ZuvivCPKU(mergedEvents, mergedAlarms);
            auto *eventsSource = new ZuvivSEvents;
            auto *dutyEventsSource = new ZuvivSEvents;
            eventsSource->setSource(mergedEvents, consoles);
            dutyEventsSource->setSource(mergedEvents, consoles);
            consoles->loadPKU(0x0201);
            consoles->loadPKU(0x0101);
            // Position 1 is 0x0101 although it was loaded second, because the list is sorted by
            // key. The other source shares the journal and the registry and makes no choice.
            eventsSource->selectPKU(1);
            QCOMPARE(eventsSource->selectedKey(), quint16(0x0101));
            QCOMPARE(dutyEventsSource->consoles().size(), 2);
            // The sources go while the journal and registry they were attached to still exist. The
            // second run then builds everything again over the same cached files.
            delete dutyEventsSource;
            delete eventsSource;
            delete consoles;
            delete mergedAlarms;
            delete mergedEvents;
        }
    }
};

// A QCoreApplication is enough because nothing is drawn, and loadAll needs one for processEvents.
QTEST_GUILESS_MAIN(TestZuvivSEvents)
#include "tst_zuvivsevents.moc"
