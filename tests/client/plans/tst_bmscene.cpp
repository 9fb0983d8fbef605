/*
 * Exercises a plan scene end to end: loading consoles from plan files, colouring and blinking
 * units, marking them, showing values, and reacting to the mouse. Tests write plan files into a
 * temporary folder, build a scene from them, then either call the scene directly or emit registry
 * signals whose slots read state from a console object. Requests to a console land in a recording
 * link, so a test can compare what was sent. Timers are given hour-long intervals and are stepped
 * by hand. The colour, rank and class tables are global and prepared once, while the plan cache is
 * wiped before each test.
 */
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivcpku.h"
#include "client/plans/baseitem.h"
#include "client/plans/bmscene.h"
#include "client/plans/partitem.h"
#include "client/plans/pkuitem.h"
#include "client/plans/planfile.h"
#include "server/journal/adcvaluetext.h"
#include "tests/client/plans/colourtables.h"
#include "tests/client/plans/planconsole.h"
#include "tests/support/planwriter.h"
#include "tests/support/screenshot.h"

#include <QGraphicsEllipseItem>
#include <QMenu>
#include <QGraphicsView>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString planUid = QStringLiteral("S00000000001");

// Delivers a timer event synchronously, so a blink or mark step has finished by the time this
// returns. A timer id of 0 means that no timer runs. The check then fails the test, but it returns
// from this helper alone and the caller goes on.
void tick(bmScene &scene, int timerId)
{
    QVERIFY(timerId != 0);
    QTimerEvent event(timerId);
    QCoreApplication::sendEvent(&scene, &event);
}

// Every kind of unit on one console: zone symbols (a detector, an indicator, an area), a relay,
// a reader, two partitions, a device.
PlanConsoleFixture plannedConsole(quint8 server = 1, quint8 console = 2)
{
    // The console key holds the server in its high byte and the console in its low byte, so the
    // defaults give 0x0102. The first argument of symbol() is the unit kind: 0 zone, 1 relay, 2
    // reader, 3 partition, 4 device. For symbols placed at a point, the first pair is the position
    // and the x of a second pair is the scale, as in {1.5, 0}.
    PlanConsoleFixture pku(server, console);
    pku.symbol(0, 0x0301, 0x10, QPolygonF(QList<QPointF>{{120, 120}}))
        .symbol(0, 0x0302, 0x30, QPolygonF(QList<QPointF>{{200, 120}, {1.5, 0}}))
        .symbol(0, 0x0303, 0x34, QPolygonF(QList<QPointF>{{320, 130}, {2.4, 0}}))
        .symbol(0, 0x0304, 0x33, QPolygonF(QList<QPointF>{{440, 120}}))
        .symbol(0, 0x0305, 0x01, QPolygonF(QList<QPointF>{{560, 80}, {80, 80}}))
        .symbol(1, 0x0305, 0x61, QPolygonF(QList<QPointF>{{120, 300}, {1.5, 0}}))
        .symbol(1, 0x0306, 0x20, QPolygonF(QList<QPointF>{{200, 300}}))
        .symbol(2, 0x0401, 0x50, QPolygonF(QList<QPointF>{{300, 300}, {1.5, 0}}))
        .symbol(2, 0x0401, 0x63, QPolygonF(QList<QPointF>{{360, 300}, {1.5, 0}}))
        .symbol(3, 1, 0x00, QPolygonF(QList<QPointF>{{30, 30}, {360, 240}}))
        .symbol(3, 1, 0x15, QPolygonF(QList<QPointF>{{60, 60}}))
        .symbol(3, 2, 0x02, QPolygonF(QList<QPointF>{{420, 320}, {760, 320}, {760, 560}, {420, 560}}))
        .symbol(4, 3, 0x70, QPolygonF(QList<QPointF>{{600, 420}, {1.5, 0}}))
        .symbol(4, 0, 0x12, QPolygonF(QList<QPointF>{{660, 420}, {1.5, 0}}));
    // The 14 symbols cover fewer unit numbers, because reader 0x0401 is drawn twice and partition
    // 1 has both an area and a placed symbol. Zone 0x0305 and relay 0x0305 share a number, so a
    // lookup has to go by kind as well.
    return pku;
}

// Shows a scene in a real window so that mouse events and painting take their normal route. It
// borrows the scene. Tests declare it after the scene, or reset it first, so the view is gone
// before the scene is.
struct PlanView
{
    explicit PlanView(bmScene *scene) : view(scene)
    {
        // The window is 20 pixels larger than the scene rectangle each way, which leaves room for
        // the frame and keeps every point of the 800 by 600 plan in reach of a click.
        view.resize(820, 620);
        view.setSceneRect(0, 0, 800, 600);
        view.show();
    }
    // Converts plan coordinates to viewport pixels, which is what QTest mouse calls and grabbed
    // images expect.
    QPoint at(const QPointF &scenePos) const { return view.mapFromScene(scenePos); }
    QGraphicsView view;
};

// Dictionary entries with chosen class bits, ranks and colour pairs.
constexpr quint8 blinkingCode = 200; // class bit 0, rank 3, pair 0x41
constexpr quint8 steadyCode = 201;   // rank 3, pair 0x14
constexpr quint8 rank5Code = 203;    // pair 0x33
constexpr quint8 rank2Code = 204;    // pair 0x55

// Supplies the live side of a plan: a registry with its event and alarm stores, and consoles whose
// requests are recorded in link. Call console() to add a console, attach() to wire a scene, then
// set states on the returned console and emit a registry signal.
struct RegistryRig
{
    RegistryRig()
    {
        events = std::make_unique<ZuvivCEvents>();
        alarms = std::make_unique<ZuvivCAlarms>();
        registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
    }
    // The registry was given raw pointers to the two stores, so it has to be destroyed before
    // them.
    ~RegistryRig()
    {
        registry.reset();
        alarms.reset();
        events.reset();
    }
    // A console of the plan-console fixture under key, linked to the recording link.
    ZuvivPKU *console(quint16 key)
    {
        // The registry keeps the console; the returned pointer is borrowed and dangles after
        // removePKU() or once the registry is reset.
        ZuvivPKU *pku = registry->addPKU(key);
        pku->readConfigPayload(planConsoleFixture().configPayload());
        // Redirects the console's requests to the recorder, which is what lets tests compare
        // link.calls.
        pku->client = &link;
        return pku;
    }
    // What the plan tabs do for a new scene.
    void attach(bmScene &scene)
    {
        // The signals carry just a console key and a unit number, or a measured value. The slots
        // for unit states find the state itself through this pointer.
        scene.registry = registry.get();
        ZuvivCPKU *r = registry.get();
        QObject::connect(r, &ZuvivCPKU::signalUpdateSh, &scene, &bmScene::slotUpdateSh);
        // Exit changes and relay changes share one slot, because a relay symbol takes its colour
        // from the exit state and its raw value from the relay state.
        QObject::connect(r, &ZuvivCPKU::signalUpdateEx, &scene, &bmScene::slotUpdateRl);
        QObject::connect(r, &ZuvivCPKU::signalUpdateRl, &scene, &bmScene::slotUpdateRl);
        QObject::connect(r, &ZuvivCPKU::signalUpdateRd, &scene, &bmScene::slotUpdateRd);
        QObject::connect(r, &ZuvivCPKU::signalUpdatePart, &scene, &bmScene::slotUpdatePart);
        QObject::connect(r, &ZuvivCPKU::signalUpdateDeviceState, &scene, &bmScene::slotUpdateDev);
        QObject::connect(r, &ZuvivCPKU::signalUpdateADCV, &scene, &bmScene::slotUpdateADCV);
        // The signal is overloaded, so the parameter list is spelled out to select the form with
        // key, unit and one-byte value.
        QObject::connect(r, qOverload<ushort, ushort, uchar>(&ZuvivCPKU::signalUpdateADC), &scene,
                         &bmScene::slotUpdateADC);
    }
    // Declared first and therefore destroyed last: consoles in the registry hold its address.
    RecordingClientA link;
    std::unique_ptr<ZuvivCEvents> events;
    std::unique_ptr<ZuvivCAlarms> alarms;
    std::unique_ptr<ZuvivCPKU> registry;
};

// Reads bodyBrushNormal, the colour set for the unit's state. The blink tests read bodyBrush
// instead, which changes with the phase.
QColor bodyColour(const BaseItem *item)
{
    return item->bodyBrushNormal.color();
}

// Finds an entry by its exact caption. A null menu and a missing caption both give nullptr, so a
// test can check the result in one step.
QAction *menuAction(QMenu *menu, const QString &text)
{
    if (!menu)
        return nullptr;
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// Qt Test runs the private slots in order. A slot whose name ends in _data fills the rows for the
// test of the same name, and that test then runs once per row.
class TestBmScene : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void loadsEveryKindAndItsTitle();
    void reloadOfADeletedFileEmptiesTheConsole();
    void firstConsoleLoadedDecidesTheServer();
    void removesAConsoleAndItsFileOnlyWhenOnThePlan();
    void blinkPhasesAlternateAndStopWithTheLastUnit();
    void dropsBlinkingUnitsOfAConsoleThatLeft();
    void blinkTimerStopsOnceNoUnitBlinks_data();
    void blinkTimerStopsOnceNoUnitBlinks();
    void twoShowsRunOneTimer();
    void ringDiameterWrapsAtEightBits_data();
    void ringDiameterWrapsAtEightBits();
    void partitionOutlineWalksBackwards();
    void stopWithoutTimerKeepsTheMarks();
    void showingAnUnknownUnitMarksNothing();
    void valueTextsReachTheirIndicators();
    void pressMarksTheUnitAndPicksIt();
    void pressOnTheBackgroundClearsTheMark();
    void backgroundTakesThePicturesCorner();
    void damagedPictureIsReadAgainOnlyAfterItChanged();
    void screenshotsOfThePlan();
    void slotsColourTheirUnits_data();
    void slotsColourTheirUnits();
    void consoleTheRegistryLacksShowsNothing();
    void analogValuesReachOnlyTheirIndicators();
    void summaryIsAnnouncedWhenItChanges();
    void requestADCSendsItsFourSets();
    void doubleClickControlsTheUnit();
    void pressOpensTheUnitsMenu();
    void deviceCaptionAsksForInformation();
    void chosenEntryActsOnlyWhilePlanAndConsoleLive_data();
    void chosenEntryActsOnlyWhilePlanAndConsoleLive();
    void alarmBlinksBySwappingBodyAndGlyph();

private:
    // Shared by all tests of the run and deleted with the object. The files inside are kept apart
    // by init().
    QTemporaryDir folder;
    std::unique_ptr<bmScene> makeScene(const QList<PlanConsoleFixture> &consoles);
};

void TestBmScene::initTestCase()
{
    // The dictionaries have to load before the entries below are written, otherwise loading could
    // replace the chosen values.
    QVERIFY2(loadColourTables(folder), "the build's dictionaries did not load");
    // Each tuple is code, class bits, rank, colour pair. Class bit 0 makes a unit blink: 200 has
    // it set, while 201, 203 and 204 stay steady.
    const QList<std::tuple<quint8, quint8, quint8, quint8>> entries = {
        {blinkingCode, 1, 3, 0x41}, {steadyCode, 0, 3, 0x14}, {rank5Code, 0, 5, 0x33},
        {rank2Code, 0, 2, 0x55}};
    for (const auto &[code, classBits, rank, pair] : entries) {
        EventClass[code] = classBits;
        eventPriorities[code] = rank;
        deviceTypeClasses[code] = pair;
    }
    // Code 152 is what a device without a reported state falls back to. Class bit 0 makes it
    // blink, and the pair gives the grey body that slotsColourTheirUnits() expects.
    deviceTypeClasses[152] = 0x99;
    EventClass[152] = 1;
}

void TestBmScene::init()
{
    // Runs before every test function and every data row, so no console file or picture left by an
    // earlier one can be loaded. A folder that does not exist yet is no error.
    QDir(folder.path() + "/Cache").removeRecursively();
}

// Writes the plan's title, picture and console files and loads them into a new scene. The scene
// has no registry, so units start in state 0 until a test calls attach() and emits a signal. With
// an empty list the scene has a title and a picture but no consoles.
std::unique_ptr<bmScene> TestBmScene::makeScene(const QList<PlanConsoleFixture> &consoles)
{
    PlanWriter plan(folder.path(), planUid);
    plan.writeTitle(QStringLiteral("Корпус А, этаж 1"));
    plan.writeImage();
    auto scene = std::make_unique<bmScene>();
    // The uid ties the scene to the files the writer has just produced, so it is set before the
    // name or any console is loaded.
    scene->uid = planUid;
    // With an interval of one hour neither timer fires by itself during a test, and tick() alone
    // decides how many steps are taken.
    scene->setShowInterval(3600 * 1000);
    scene->setBlinkInterval(3600 * 1000);
    scene->loadName();
    for (const PlanConsoleFixture &pku : consoles) {
        // The file has to exist before loadPKU(), which reads it from disk. Consoles load in list
        // order, and the first one sets the plan's server.
        plan.writeConsole(pku);
        scene->loadPKU(pku.key());
    }
    return scene;
}

void TestBmScene::loadsEveryKindAndItsTitle()
{
    const PlanConsoleFixture pku = plannedConsole();
    auto scene = makeScene({pku});
    QCOMPARE(scene->title, QStringLiteral("Корпус А, этаж 1"));
    PKUItem *set = scene->console(pku.key());
    QVERIFY(set);
    // symbolCount() counts drawn symbols, while the sizes of the maps below count distinct unit
    // numbers. Partitions, for instance, have three symbols but two numbers.
    QCOMPARE(set->symbolCount(), pku.symbolCount());
    QCOMPARE(set->zones.size(), 5);
    QCOMPARE(set->relays.size(), 2);
    QCOMPARE(set->readers.value(0x0401).size(), 2);
    QCOMPARE(set->partitions.size(), 2);
    QCOMPARE(set->devices.size(), 2);
    // The symbol code decides which kind of value a zone asks for: 0x30 a measured value, 0x34 a
    // count and an interval, 0x33 dust. Zone 0x0303 therefore belongs to two sets, while the
    // detector 0x0301 is in none.
    QCOMPARE(set->adcZones, QSet<quint16>({0x0302}));
    QCOMPARE(set->countZones, QSet<quint16>({0x0303}));
    QCOMPARE(set->intervalZones, QSet<quint16>({0x0303}));
    QCOMPARE(set->dustZones, QSet<quint16>({0x0304}));
    // The refresh after loading stores the raw state: 0 without a registry.
    QCOMPARE(set->zones.value(0x0302).at(0)->rawValue, qint16(0));
    // Stacking order on the plan: picture 0, partition areas 5, mark rings 9, point symbols 10. A
    // ring thus lies over an area but under the symbol it surrounds.
    QCOMPARE(set->zones.value(0x0301).at(0)->zValue(), 10.0);
    QCOMPARE(set->partitions.value(1).at(0)->zValue(), 5.0);
}

// A plan whose file went keeps its console but no symbols, and no indicator zones that would
// keep asking the console for values.
void TestBmScene::reloadOfADeletedFileEmptiesTheConsole()
{
    const PlanConsoleFixture pku = plannedConsole();
    auto scene = makeScene({pku});
    const int before = int(scene->items().size());
    QVERIFY(before >= pku.symbolCount());
    QVERIFY(QFile::remove(PlanWriter(folder.path(), planUid).consolePath(1, 2)));

    // Has to be registered before the load that logs it. Qt Test also fails the test if the
    // expected message never comes, so this line checks that the missing file is reported.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[bindata::loadBinFile\\] "));
    scene->loadPKU(pku.key());
    PKUItem *set = scene->console(pku.key());
    QVERIFY(set);
    QCOMPARE(set->symbolCount(), 0);
    QVERIFY(set->adcZones.isEmpty() && set->countZones.isEmpty());
    QVERIFY(set->intervalZones.isEmpty() && set->dustZones.isEmpty());
    // The drop equals the number of symbols, so the old items left the scene itself and not just
    // the console's maps.
    QCOMPARE(int(scene->items().size()), before - pku.symbolCount());
}

// Load order and key order differ on purpose here: 0x0201 is loaded first and fixes server 2, yet
// consoleKeys() lists 0x0101 before it.
void TestBmScene::firstConsoleLoadedDecidesTheServer()
{
    auto scene = makeScene({plannedConsole(2, 1), plannedConsole(1, 1)});
    QCOMPARE(scene->planServer(), quint8(2));
    QCOMPARE(scene->consoleKeys(), (QList<quint16>{0x0101, 0x0201}));
}

void TestBmScene::removesAConsoleAndItsFileOnlyWhenOnThePlan()
{
    auto scene = makeScene({plannedConsole(1, 2)});
    PlanWriter plan(folder.path(), planUid);
    // Console 3 has a file on disk but was never loaded into this scene, so removing it must leave
    // that file alone.
    QVERIFY(plan.writeConsole(plannedConsole(1, 3)));
    scene->removePKU(0x0103);
    QVERIFY(QFile::exists(plan.consolePath(1, 3)));

    // Marks a unit of the console about to be removed, so that its ring and the running show timer
    // have to cope with the console going away.
    scene->showObject(0x0102, 0x0301, unitZone);
    scene->removePKU(0x0102);
    QVERIFY(!scene->console(0x0102));
    QVERIFY(!QFile::exists(plan.consolePath(1, 2)));
    // items() starts with the topmost item. If that is the picture at z 0, no symbol or ring is
    // left above it.
    QVERIFY(scene->items().isEmpty() || dynamic_cast<QGraphicsPixmapItem *>(scene->items().first()));
    // The mark's console no longer exists; stopping must still work.
    scene->stopShowObject();
}

// Follows two blinking units through the phases. With pair 0x41 a zone is green in phase 0 and red
// in phase 1, its glyph taking the opposite colour.
void TestBmScene::blinkPhasesAlternateAndStopWithTheLastUnit()
{
    auto scene = makeScene({plannedConsole()});
    BaseItem *zone = scene->console(0x0102)->zones.value(0x0301).at(0);
    scene->setBlink(0x0102, 0x0301, unitZone, 0x41, true);
    // A second blinking unit keeps the timer alive when the zone stops further down.
    scene->setBlink(0x0102, 3, unitDevice, 0x41, true);
    const int timer = scene->blinkTimer();
    QVERIFY(timer != 0);
    QCOMPARE(zone->bodyBrush.color(), QColor(Qt::green));

    tick(*scene, timer);
    QVERIFY(scene->currentBlinkPhase());
    QCOMPARE(zone->bodyBrush.color(), QColor(Qt::red));
    QCOMPARE(zone->glyphBrush.color(), QColor(Qt::green));
    tick(*scene, timer);
    QVERIFY(!scene->currentBlinkPhase());
    QCOMPARE(zone->bodyBrush.color(), QColor(Qt::green));
    // The third step leaves the scene in phase 1, so the zone stops blinking while it shows the
    // swapped colours.
    tick(*scene, timer);

    scene->setBlink(0x0102, 0x0301, unitZone, 0x41, false);
    QCOMPARE(zone->bodyBrush.color(), QColor(Qt::green)); // phase 0 while the phase is 1
    QCOMPARE(scene->blinkTimer(), timer);
    QVERIFY(scene->currentBlinkPhase());
    scene->setBlink(0x0102, 3, unitDevice, 0x41, false);
    // With the last unit gone the timer stops and the phase returns to 0, so the next unit to
    // blink starts from its normal colours.
    QCOMPARE(scene->blinkTimer(), 0);
    QVERIFY(!scene->currentBlinkPhase());
    QCOMPARE(scene->blinkingCount(), 0);
}

void TestBmScene::dropsBlinkingUnitsOfAConsoleThatLeft()
{
    auto scene = makeScene({plannedConsole(1, 2), plannedConsole(1, 3)});
    scene->setBlink(0x0102, 0x0301, unitZone, 0x41, true);
    scene->setBlink(0x0103, 0x0301, unitZone, 0x41, true);
    scene->removePKU(0x0102);
    // Removing a console does not touch the blink list. The stale entry is dropped by the next
    // step, which finds no such unit on the plan.
    QVERIFY(scene->isBlinking(0x0102, 0x0301, unitZone));
    tick(*scene, scene->blinkTimer());
    QVERIFY(!scene->isBlinking(0x0102, 0x0301, unitZone));
    QVERIFY(scene->isBlinking(0x0103, 0x0301, unitZone));
}

// Two ways for a blinking unit to vanish without a setBlink(..., false): its console is reloaded
// without it, or the console is removed.
void TestBmScene::blinkTimerStopsOnceNoUnitBlinks_data()
{
    QTest::addColumn<bool>("reload"); // false: the console leaves the plan
    QTest::newRow("unit missing from the reloaded file") << true;
    QTest::newRow("console taken off the plan") << false;
}

void TestBmScene::blinkTimerStopsOnceNoUnitBlinks()
{
    QFETCH(bool, reload);
    auto scene = makeScene({plannedConsole()});
    scene->setBlink(0x0102, 0x0301, unitZone, 0x41, true);
    QVERIFY(scene->blinkTimer() != 0);
    if (reload) {
        PlanConsoleFixture without(1, 2);
        // Same console, but its file now has zone 0x0302 alone, so the reload takes zone 0x0301
        // away while it is still listed as blinking.
        without.symbol(0, 0x0302, 0x10, QPolygonF(QList<QPointF>{{200, 120}}));
        QVERIFY(PlanWriter(folder.path(), planUid).writeConsole(without));
        scene->loadPKU(0x0102);
        QVERIFY(!scene->console(0x0102)->hasUnit(0x0301, unitZone));
    } else {
        scene->removePKU(0x0102);
    }
    // One step has to do everything: drop the stale entry, find the list empty, stop the timer and
    // reset the phase.
    tick(*scene, scene->blinkTimer());
    QCOMPARE(scene->blinkingCount(), 0);
    QCOMPARE(scene->blinkTimer(), 0);
    QVERIFY(!scene->currentBlinkPhase());
}

// Marks add up until stopShowObject() clears them, and they all move on one timer. A second timer
// would turn the rings twice as fast and leave one running after the stop.
void TestBmScene::twoShowsRunOneTimer()
{
    auto scene = makeScene({plannedConsole()});
    scene->showObject(0x0102, 0x0301, unitZone);
    const int timer = scene->showTimer();
    QVERIFY(timer != 0);
    scene->showObject(0x0102, 0x0305, unitRelay);
    QCOMPARE(scene->showTimer(), timer);
    PKUItem *set = scene->console(0x0102);
    QCOMPARE(set->markRings.size(), 2);
    // A ring turns 5 degrees per step, so two steps give the 10 degrees checked below for both
    // rings.
    tick(*scene, timer);
    tick(*scene, timer);
    for (QGraphicsItem *ring : std::as_const(set->markRings))
        QCOMPARE(ring->rotation(), 10.0);
    QCOMPARE(set->markRings.at(1)->pos(), set->relays.value(0x0305).at(0)->pos());
    QCOMPARE(set->markRings.at(1)->zValue(), 9.0);

    scene->stopShowObject();
    QCOMPARE(scene->showTimer(), 0);
    QVERIFY(set->markRings.isEmpty());
}

void TestBmScene::ringDiameterWrapsAtEightBits_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("diameter");
    // An indicator of variant 4 is 100 wide.
    QTest::newRow("240 wide") << 2.4 << 250;
    QTest::newRow("250 wide wraps") << 2.5 << 4;
    QTest::newRow("scale 0 counts as 1") << 0.0 << 110;
    QTest::newRow("negative scale") << -1.0 << 166; // -100 + 10 kept in eight bits
}

void TestBmScene::ringDiameterWrapsAtEightBits()
{
    QFETCH(double, scale);
    QFETCH(int, diameter);
    PlanConsoleFixture pku(1, 2);
    // The scale under test travels in the x of the second point; the ring is expected to centre on
    // the first point.
    pku.symbol(0, 0x0101, 0x34, QPolygonF(QList<QPointF>{{300, 300}, {scale, 0}}));
    auto scene = makeScene({pku});
    scene->showObject(0x0102, 0x0101, unitZone);
    PKUItem *set = scene->console(0x0102);
    QCOMPARE(set->markRings.size(), 1);
    auto *ring = dynamic_cast<QGraphicsEllipseItem *>(set->markRings.at(0));
    QVERIFY(ring);
    // The rectangle is centred on the item's origin, so the ring turns in place. For 250 it runs
    // from -125 to 125.
    QCOMPARE(ring->rect(), QRectF(-(diameter >> 1), -(diameter >> 1), diameter, diameter));
    QCOMPARE(ring->pen().style(), Qt::DotLine);
    QCOMPARE(ring->pen().width(), 2);
    QCOMPARE(ring->pos(), QPointF(300, 300));
    scene->stopShowObject();
}

// A marked partition gets a moving dashed outline instead of a ring. The dash phase is one byte
// that goes down by one per step and, rather than reach 0 again, jumps from 1 to 6.
void TestBmScene::partitionOutlineWalksBackwards()
{
    auto scene = makeScene({plannedConsole()});
    scene->showObject(0x0102, 1, unitPartition);
    PKUItem *set = scene->console(0x0102);
    QCOMPARE(set->markedAreas.size(), 1); // the placed symbol of the partition gets no mark
    QVERIFY(set->markRings.isEmpty());
    PartItem *area = set->markedAreas.at(0);
    QCOMPARE(area->dashPhase, quint8(0));
    QList<int> phases;
    // 258 steps cover the whole first descent and the start of the short cycle. Step i, counted
    // from 0, records 255 - i, so index 253 holds 2 and index 254 holds 1. Index 255 is then 6,
    // followed by 5 and 4.
    for (int i = 0; i < 258; ++i) {
        tick(*scene, scene->showTimer());
        phases.append(area->dashPhase);
    }
    QCOMPARE(phases.mid(0, 3), (QList<int>{255, 254, 253}));
    QCOMPARE(phases.mid(253, 5), (QList<int>{2, 1, 6, 5, 4}));
    scene->stopShowObject();
    // The area belongs to the console, not to the mark, so the pointer stays valid after the stop,
    // and its phase is back at the starting value.
    QCOMPARE(area->dashPhase, quint8(0));
}

void TestBmScene::stopWithoutTimerKeepsTheMarks()
{
    auto scene = makeScene({plannedConsole()});
    scene->showObject(0x0102, 0x0301, unitZone);
    const int timer = scene->showTimer();
    // The timer is gone (as after a kill elsewhere); nothing is cleared then.
    scene->killTimer(timer);
    // An id that is not the scene's show timer must neither advance nor clear the mark.
    QTimerEvent unknown(timer + 1000);
    QCoreApplication::sendEvent(scene.get(), &unknown);
    // A scene that never showed anything has timer 0, and stopping it has to be harmless.
    bmScene fresh;
    fresh.stopShowObject();
    QCOMPARE(fresh.showTimer(), 0);
    QCOMPARE(scene->console(0x0102)->markRings.size(), 1);
}

// Covers the three ways a lookup can miss: no such unit, no such console, and a kind outside the
// known ones. None of them may start the timer, which would otherwise run with nothing to move.
void TestBmScene::showingAnUnknownUnitMarksNothing()
{
    auto scene = makeScene({plannedConsole()});
    scene->showObject(0x0102, 0x0999, unitZone);
    scene->showObject(0x0555, 0x0301, unitZone);
    scene->showObject(0x0102, 0x0301, unitType(9));
    QCOMPARE(scene->showTimer(), 0);
}

// The last argument of setUnitText() is the value type: 0 plain value, 7 count, 8 interval, 10
// dust. An indicator takes just the types its symbol stands for, so type 7 on zone 0x0302 and type
// 0 on zone 0x0303 are dropped. Type 0 goes to text, the others to typedTexts under their number.
void TestBmScene::valueTextsReachTheirIndicators()
{
    auto scene = makeScene({plannedConsole()});
    PKUItem *set = scene->console(0x0102);
    scene->setUnitText(0x0102, 0x0302, "12 В", 0);
    scene->setUnitText(0x0102, 0x0302, "ignored", 7);
    scene->setUnitText(0x0102, 0x0303, "17", 7);
    scene->setUnitText(0x0102, 0x0303, "3 c", 8);
    scene->setUnitText(0x0102, 0x0303, "ignored", 0);
    scene->setUnitText(0x0102, 0x0304, "0.4", 10);
    scene->setUnitText(0x0102, 0x0301, "not an indicator", 0);
    QCOMPARE(set->zones.value(0x0302).at(0)->text, QStringLiteral("12 В"));
    QVERIFY(set->zones.value(0x0302).at(0)->typedTexts.isEmpty());
    QCOMPARE(set->zones.value(0x0303).at(0)->typedTexts,
             (QMap<quint8, QString>{{7, "17"}, {8, "3 c"}}));
    QVERIFY(set->zones.value(0x0303).at(0)->text.isEmpty());
    QCOMPARE(set->zones.value(0x0304).at(0)->typedTexts.value(10), QStringLiteral("0.4"));
    QVERIFY(set->zones.value(0x0301).at(0)->text.isEmpty());

    scene->setUnitRaw(0x0102, 0x0305, unitRelay, 7);
    scene->setUnitRaw(0x0102, 0x0401, unitReader, 5);
    scene->setUnitRaw(0x0102, 0x0305, unitPartition, 9); // any other kind means zones
    QCOMPARE(set->relays.value(0x0305).at(0)->rawValue, qint16(7));
    // Reads the second of the two symbols of reader 0x0401, which shows that an update reaches
    // both and not just the first.
    QCOMPARE(set->readers.value(0x0401).at(1)->rawValue, qint16(5));
    // Zone 0x0305 gets 9 while the relay with the same number keeps its 7, so the kinds do not
    // mix.
    QCOMPARE(set->zones.value(0x0305).at(0)->rawValue, qint16(9));
}

void TestBmScene::pressMarksTheUnitAndPicksIt()
{
    auto scene = makeScene({plannedConsole()});
    scene->doubleClickControl = true; // no menu
    PlanView plan(scene.get());
    QVERIFY(QTest::qWaitForWindowExposed(&plan.view));
    QSignalSpy picks(scene.get(), &bmScene::signalChangeNum);
    // The click falls on relay 0x0306. The pick signal reports console key, unit number and kind,
    // in that order.
    QTest::mouseClick(plan.view.viewport(), Qt::LeftButton, {}, plan.at({200, 300}));
    QCOMPARE(picks.size(), 1);
    QCOMPARE(picks.at(0).at(0).value<ushort>(), ushort(0x0102));
    QCOMPARE(picks.at(0).at(1).value<ushort>(), ushort(0x0306));
    QCOMPARE(picks.at(0).at(2).value<unitType>(), unitRelay);
    QVERIFY(scene->showTimer() != 0);
    QCOMPARE(scene->console(0x0102)->markRings.size(), 1);

    // A second press elsewhere moves the mark: the old ring goes first.
    QTest::mouseClick(plan.view.viewport(), Qt::LeftButton, {}, plan.at({120, 120}));
    QCOMPARE(picks.size(), 2);
    QCOMPARE(scene->console(0x0102)->markRings.size(), 1);
    QCOMPARE(scene->console(0x0102)->markRings.at(0)->pos(), QPointF(120, 120));
}

// A press that hits no unit emits no pick and removes any mark, even with the right button. The
// point (790, 10) lies clear of the planned symbols.
void TestBmScene::pressOnTheBackgroundClearsTheMark()
{
    auto scene = makeScene({plannedConsole()});
    scene->doubleClickControl = true;
    PlanView plan(scene.get());
    QVERIFY(QTest::qWaitForWindowExposed(&plan.view));
    scene->showObject(0x0102, 1, unitPartition);
    QSignalSpy picks(scene.get(), &bmScene::signalChangeNum);
    QTest::mouseClick(plan.view.viewport(), Qt::RightButton, {}, plan.at({790, 10}));
    QCOMPARE(picks.size(), 0);
    QCOMPARE(scene->showTimer(), 0);
    QVERIFY(scene->console(0x0102)->markedAreas.isEmpty());
}

void TestBmScene::backgroundTakesThePicturesCorner()
{
    auto scene = makeScene({plannedConsole()});
    PlanView plan(scene.get());
    QVERIFY(QTest::qWaitForWindowExposed(&plan.view));
    // The picture is read when the scene is first painted, not on loading, so the test has to wait
    // for a paint.
    QTRY_VERIFY(scene->background);
    QCOMPARE(scene->background->zValue(), 0.0);
    // The area around the picture is filled with the picture's corner colour, so the plan has no
    // visible edge.
    QCOMPARE(scene->backgroundBrush().color(), QColor(240, 236, 220));
    QGraphicsPixmapItem *first = scene->background;
    // Repainting at once must reuse the same item; a new pointer would mean the picture is read on
    // every paint.
    plan.view.viewport()->repaint();
    QCOMPARE(scene->background, first);
}

void TestBmScene::damagedPictureIsReadAgainOnlyAfterItChanged()
{
    auto scene = makeScene({});
    PlanWriter plan(folder.path(), planUid);
    // Nothing has been painted yet, so the good picture written by makeScene() was never read and
    // the first render meets the broken one.
    QVERIFY(plan.writeBrokenImage());
    QImage canvas(64, 64, QImage::Format_RGB32);
    {
        QPainter painter(&canvas);
        // Rendering into an image draws the background without a window, which makes the moment of
        // reading exact.
        scene->render(&painter);
    }
    QVERIFY(!scene->background);
    // Another size and colour make the file plainly different, so the next render must try it
    // again and take its corner colour.
    QVERIFY(plan.writeImage(QSize(300, 200), QColor(10, 20, 30)));
    {
        QPainter painter(&canvas);
        scene->render(&painter);
    }
    QVERIFY(scene->background);
    QCOMPARE(scene->backgroundBrush().color(), QColor(10, 20, 30));

    // Forgets the loaded picture. The next render goes back to the file, which is now broken, and
    // so ends with no background.
    scene->dropBackground();
    QVERIFY(plan.writeBrokenImage());
    {
        QPainter painter(&canvas);
        scene->render(&painter);
    }
    QVERIFY(!scene->background);
}

void TestBmScene::screenshotsOfThePlan()
{
    auto scene = makeScene({plannedConsole()});
    // With the last argument false the colours are applied without blinking, so the picture does
    // not depend on a phase.
    scene->setBlink(0x0102, 0x0305, unitRelay, 0x41, false);
    scene->setBlink(0x0102, 3, unitDevice, 0x14, false);
    scene->setBlink(0x0102, 2, unitPartition, 0x04, false);
    scene->setUnitText(0x0102, 0x0302, "24 В", 0);
    scene->setUnitText(0x0102, 0x0303, "42", 7);
    scene->setUnitText(0x0102, 0x0303, "2 c", 8);
    PlanView plan(scene.get());
    QVERIFY(QTest::qWaitForWindowExposed(&plan.view));
    QVERIFY(!morvtest::saveScreenshot(&plan.view, "client/plans", "plan-every-kind").isEmpty());

    scene->showObject(0x0102, 1, unitPartition);
    scene->showObject(0x0102, 0x0303, unitZone);
    // Three steps turn the ring by 15 degrees and move the partition's dashes, so the picture
    // shows a mark in motion.
    for (int i = 0; i < 3; ++i)
        tick(*scene, scene->showTimer());
    QVERIFY(!morvtest::saveScreenshot(&plan.view, "client/plans", "plan-marked").isEmpty());
    scene->stopShowObject();
}

// Each state slot, for one unit and for unit 0, through the registry's relayed signals.
void TestBmScene::slotsColourTheirUnits_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("unit");
    QTest::addColumn<bool>("allUnits");
    QTest::addColumn<QColor>("body");
    QTest::addColumn<bool>("blinks");
    QTest::addColumn<int>("raw");

    // Each of the six cases runs twice, once naming the unit and once with unit 0, which stands
    // for all units of that kind. Both must give the same result.
    for (const bool all : {false, true}) {
        const char *how = all ? "unit 0" : "one unit";
        QTest::addRow("zone, %s", how) << 0 << 0x0301 << all << QColor(Qt::green) << true
                                       << int(blinkingCode);
        // Of the reader state 0x06, bits 1 and 2 are set and bit 0 is clear: red and steady. The
        // next row has 0x07, with bit 0 set as well, and expects brown.
        QTest::addRow("reader bits 1 and 2, %s", how) << 2 << 0x0401 << all << QColor(Qt::red)
                                                      << false << 0x06;
        QTest::addRow("reader of a device not found, %s", how)
            << 2 << 0x0501 << all << QColor(150, 75, 0) << false << 0x07;
        // Raw value and colour come from different places here: 2 is the relay's own state, while
        // green and blinking come from the code of its exit.
        QTest::addRow("relay by its exit, %s", how) << 1 << 0x0305 << all << QColor(Qt::green)
                                                    << true << 2;
        // The area's colour has alpha 200, so the picture beneath stays visible. Its raw value
        // stays 0, unlike that of a zone, which stores its code.
        QTest::addRow("partition area, %s", how) << 3 << 2 << all << QColor(255, 0, 0, 200)
                                                 << true << 0;
        // Device 3 is present but has no entry in deviceStates, so the fallback code 152 set up in
        // initTestCase() supplies grey and blinking.
        QTest::addRow("device without a code is 152, %s", how)
            << 4 << 3 << all << QColor(Qt::gray) << true << 0;
    }
}

void TestBmScene::slotsColourTheirUnits()
{
    QFETCH(int, type);
    QFETCH(int, unit);
    QFETCH(bool, allUnits);
    QFETCH(QColor, body);
    QFETCH(bool, blinks);
    QFETCH(int, raw);

    RegistryRig rig;
    ZuvivPKU *pku = rig.console(planConsoleKey);
    PlanConsoleFixture planned = plannedConsole();
    // Adds a reader of device 5, which the common fixture does not have, for the 0x0501 rows.
    planned.symbol(2, 0x0501, 0x50, QPolygonF(QList<QPointF>{{420, 300}}));
    auto scene = makeScene({planned});
    rig.attach(*scene);

    // States are put straight into the console before the signal goes out, since the slot reads
    // them while it handles the signal. All kinds are filled for every row; the signal picks which
    // one is applied.
    pku->zoneStates = {{0x0301, blinkingCode}};
    pku->liveDeviceTypes = {{3, 2}, {4, 4}};
    pku->readerStates = {{0x0401, 0x06}, {0x0501, 0x07}};
    pku->relayStates = {{0x0305, 2}};
    pku->exitStates = {{0x0305, blinkingCode}};
    pku->partStates = {{2, blinkingCode}};
    // For device rows this number is narrowed to one byte when emitted, which fits device 3.
    const ushort n = allUnits ? 0 : ushort(unit);
    switch (type) {
    case 0:
        emit rig.registry->signalUpdateSh(planConsoleKey, n);
        break;
    case 1:
        emit rig.registry->signalUpdateEx(planConsoleKey, n);
        break;
    case 2:
        emit rig.registry->signalUpdateRd(planConsoleKey, n);
        break;
    case 3:
        emit rig.registry->signalUpdatePart(planConsoleKey, n);
        break;
    case 4:
        emit rig.registry->signalUpdateDeviceState(planConsoleKey, uchar(n));
        break;
    }
    const BaseItem *item = scene->console(planConsoleKey)->units(unitType(type)).value(unit).at(0);
    QCOMPARE(bodyColour(item), body);
    QCOMPARE(scene->isBlinking(planConsoleKey, quint16(unit), unitType(type)), blinks);
    QCOMPARE(scene->blinkTimer() != 0, blinks);
    QCOMPARE(int(item->rawValue), raw);
    // Showing a state must not send anything to the console.
    QVERIFY(rig.link.calls.isEmpty());
}

// A console whose server went: its symbols show state 0 and stop blinking.
void TestBmScene::consoleTheRegistryLacksShowsNothing()
{
    RegistryRig rig;
    ZuvivPKU *pku = rig.console(planConsoleKey);
    auto scene = makeScene({plannedConsole()});
    rig.attach(*scene);
    pku->zoneStates = {{0x0301, blinkingCode}, {0x0302, blinkingCode}};
    scene->slotUpdateSh(planConsoleKey, 0);
    // Two of the five zones have a blinking code; the other zones have no state and stay still.
    QCOMPARE(scene->blinkingCount(), 2);

    rig.registry->removePKU(planConsoleKey);
    // Runs pending deleteLater() calls now, because the test does not return to an event loop
    // before the next slot call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The slot cannot find the console any more. It still has to go over the symbols and set them
    // to state 0, or they would keep blinking with an old alarm.
    scene->slotUpdateSh(planConsoleKey, 0);
    QCOMPARE(scene->blinkingCount(), 0);
    QCOMPARE(scene->blinkTimer(), 0);
    const BaseItem *zone = scene->console(planConsoleKey)->zones.value(0x0301).at(0);
    QCOMPARE(bodyColour(zone), QColor(Qt::black));
    QCOMPARE(zone->glyphBrushNormal.color(), QColor(Qt::gray));
    QCOMPARE(zone->rawValue, qint16(0));

    // Without any registry the same.
    bmScene bare;
    // This scene loads the file still on disk but has no registry pointer, so requestADC() has to
    // return without asking anyone.
    bare.uid = planUid;
    bare.loadPKU(planConsoleKey);
    bare.requestADC();
    QVERIFY(rig.link.calls.isEmpty());
}

void TestBmScene::analogValuesReachOnlyTheirIndicators()
{
    RegistryRig rig;
    ZuvivPKU *pku = rig.console(planConsoleKey);
    pku->liveDeviceVersions = {{3, 215}};
    PlanConsoleFixture planned = plannedConsole();
    planned.symbol(0, 0x0701, 0x32, QPolygonF(QList<QPointF>{{700, 200}})); // a device without a type
    auto scene = makeScene({planned});
    rig.attach(*scene);
    PKUItem *set = scene->console(planConsoleKey);

    emit rig.registry->signalUpdateADC(planConsoleKey, 0x0302, 100);
    const BaseItem *indicator = set->zones.value(0x0302).at(0);
    QCOMPARE(indicator->rawValue, qint16(100));
    const QString expected = adcValueText(2, 2, 100, 215);
    // When a value has no text for the device's type and version, the indicator shows a question
    // mark and not an empty field.
    QCOMPARE(indicator->text, expected.isEmpty() ? QStringLiteral("?") : expected);

    // The zone's high byte is its device, 7 here. No type is known for it, so the value cannot be
    // turned into text.
    emit rig.registry->signalUpdateADC(planConsoleKey, 0x0701, 7);
    QCOMPARE(set->zones.value(0x0701).at(0)->text, QStringLiteral("?"));
    emit rig.registry->signalUpdateADC(planConsoleKey, 0x0301, 9); // not an indicator's zone
    QCOMPARE(set->zones.value(0x0301).at(0)->rawValue, qint16(0));
    emit rig.registry->signalUpdateADC(planConsoleKey, 0x0303, 9); // counts, not values
    QVERIFY(set->zones.value(0x0303).at(0)->text.isEmpty());

    emit rig.registry->signalUpdateADCV(planConsoleKey, 0x0303, QVariant(17), 7);
    emit rig.registry->signalUpdateADCV(planConsoleKey, 0x0303, QVariant(3), 8);
    emit rig.registry->signalUpdateADCV(planConsoleKey, 0x0304, QVariant(0.5), 10);
    // Type 9 is not one of the types a count indicator holds, and zone 0x0302 in the next line
    // takes plain values only. Both updates must leave no text behind.
    emit rig.registry->signalUpdateADCV(planConsoleKey, 0x0303, QVariant(99), 9);
    emit rig.registry->signalUpdateADCV(planConsoleKey, 0x0302, QVariant(99), 7);
    QCOMPARE(set->zones.value(0x0303).at(0)->typedTexts,
             (QMap<quint8, QString>{{7, "17"}, {8, "3"}}));
    QCOMPARE(set->zones.value(0x0304).at(0)->typedTexts, (QMap<quint8, QString>{{10, "0.5"}}));
    QVERIFY(set->zones.value(0x0302).at(0)->typedTexts.isEmpty());
}

// The summary is one code for the whole plan, chosen by rank over its partitions and devices. It
// is announced with the plan's uid, and only when the code differs from the last one.
void TestBmScene::summaryIsAnnouncedWhenItChanges()
{
    RegistryRig rig;
    ZuvivPKU *pku = rig.console(planConsoleKey);
    auto scene = makeScene({plannedConsole()});
    rig.attach(*scene);
    QSignalSpy announced(scene.get(), &bmScene::signalUpdateSceneState);

    pku->partStates = {{1, rank5Code}};
    emit rig.registry->signalUpdatePart(planConsoleKey, 1);
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.at(0).at(0).toString(), planUid);
    QCOMPARE(announced.at(0).at(1).value<uchar>(), uchar(rank5Code));

    // Device 0 (the console) comes first; once it reported a version it has a code.
    pku->liveVersion = 205;
    pku->liveDeviceTypes = {{3, 2}};
    // The ranks are now 5 for partition 1, 3 for device 0 and 2 for device 3. The summary moves to
    // the code with rank 2.
    pku->deviceStates = {{0, steadyCode}, {3, rank2Code}};
    emit rig.registry->signalUpdateDeviceState(planConsoleKey, 3);
    QCOMPARE(announced.size(), 2);
    QCOMPARE(announced.at(1).at(1).value<uchar>(), uchar(rank2Code));

    // The same state reported again, and a partition that the plan does not draw, leave the
    // summary as it was, so the spy still counts two.
    emit rig.registry->signalUpdateDeviceState(planConsoleKey, 3); // nothing changed
    emit rig.registry->signalUpdatePart(planConsoleKey, 0x0999);   // not on the plan
    QCOMPARE(announced.size(), 2);
    QCOMPARE(scene->summaryState(), rank2Code);
}

void TestBmScene::requestADCSendsItsFourSets()
{
    RegistryRig rig;
    rig.console(planConsoleKey);
    auto scene = makeScene({plannedConsole()});
    rig.attach(*scene);
    scene->requestADC();
    using Call = RecordingClientA::Call;
    // One request goes out per set, in the order value, count, interval, dust. Each holds the
    // console number 2, the value type and the zones of that set; zone 0x0303 appears twice
    // because it is both counted and timed.
    QCOMPARE(rig.link.calls, (QList<Call>{{"requestADC", 2, {0}, {0x0302}, {}},
                                          {"requestADC", 2, {7}, {0x0303}, {}},
                                          {"requestADC", 2, {8}, {0x0303}, {}},
                                          {"requestADC", 2, {10}, {0x0304}, {}}}));

    // Empty sets are skipped; a console the registry lacks is not asked.
    PlanConsoleFixture dustOnly(1, 2);
    dustOnly.symbol(0, 0x0304, 0x33, QPolygonF(QList<QPointF>{{10, 10}}));
    // Console 9 is on the plan but not in the registry, so its full set of indicators must add no
    // request.
    PlanConsoleFixture other = plannedConsole(1, 9);
    auto second = makeScene({dustOnly, other});
    rig.attach(*second);
    rig.link.calls.clear();
    second->requestADC();
    QCOMPARE(rig.link.calls, (QList<Call>{{"requestADC", 2, {10}, {0x0304}, {}}}));
}

void TestBmScene::doubleClickControlsTheUnit()
{
    RegistryRig rig;
    ZuvivPKU *pku = rig.console(planConsoleKey);
    auto scene = makeScene({plannedConsole()});
    rig.attach(*scene);
    scene->doubleClickControl = true;
    // The zone's current code decides which command a double click sends; with 112 the recorded
    // controlSh carries 2.
    pku->zoneStates = {{0x0301, 112}};
    PlanView plan(scene.get());
    QVERIFY(QTest::qWaitForWindowExposed(&plan.view));
    QSignalSpy picks(scene.get(), &bmScene::signalChangeNum);

    QTest::mouseDClick(plan.view.viewport(), Qt::LeftButton, {}, plan.at({120, 120}));
    QTest::mouseDClick(plan.view.viewport(), Qt::LeftButton, {}, plan.at({200, 300}));
    // Repeats the double click on the same relay. The command goes from 1 to 2 although the test
    // changes no relay state in between.
    QTest::mouseDClick(plan.view.viewport(), Qt::LeftButton, {}, plan.at({200, 300}));
    using Call = RecordingClientA::Call;
    QCOMPARE(rig.link.calls, (QList<Call>{{"controlSh", 2, {2}, {0x0301}, {}},
                                          {"controlRelay", 2, {0x0306, 1, 0, 0, 0}, {}, {}},
                                          {"controlRelay", 2, {0x0306, 2, 0, 0, 0}, {}, {}}}));
    // A double click starts with an ordinary press, so each of the three also picks the unit. More
    // than one pick per double click is allowed.
    QVERIFY(picks.size() >= 3);
    QVERIFY(!scene->contextMenu());

    // Without the option a double click sends nothing.
    scene->doubleClickControl = false;
    // Clears the earlier commands, so the check below sees just the double click made with the
    // option off.
    rig.link.calls.clear();
    QTest::mouseDClick(plan.view.viewport(), Qt::LeftButton, {}, plan.at({120, 120}));
    QVERIFY(rig.link.calls.isEmpty());
    // With the option off a press opens the menu, which has to be closed or it would stay up as a
    // popup and take later mouse input.
    if (scene->contextMenu())
        scene->contextMenu()->close();
}

void TestBmScene::pressOpensTheUnitsMenu()
{
    RegistryRig rig;
    rig.console(planConsoleKey);
    // Grants the recorder every right, so the menu offers the entries for controlling the zone.
    rig.link.allRights = true;
    auto scene = makeScene({plannedConsole()});
    rig.attach(*scene);
    PlanView plan(scene.get());
    QVERIFY(QTest::qWaitForWindowExposed(&plan.view));
    QSignalSpy showADC(rig.registry.get(), &ZuvivCPKU::signalShowADC);

    QTest::mouseClick(plan.view.viewport(), Qt::LeftButton, {}, plan.at({120, 120}));
    // The menu deletes itself after closing. The guarded pointer turns null then, which the last
    // check relies on.
    QPointer<QMenu> menu = scene->contextMenu();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QVERIFY(menuAction(menu, "Взять"));
    QVERIFY(menuAction(menu, "Раздел 1, ШС 3/1"));
    QVERIFY(scene->showTimer() != 0);
    QVERIFY(!morvtest::saveScreenshot(menu, "client/plans", "zone-menu").isEmpty());

    // Triggering the entry directly leaves the menu open. It sends the history request and also
    // announces the zone through the registry's signalShowADC.
    menuAction(menu, "Запросить АЦП")->trigger();
    QCOMPARE(rig.link.calls,
             (QList<RecordingClientA::Call>{{"requestADCHistory", 2, {0x0301}, {}, {}}}));
    QCOMPARE(showADC.size(), 1);
    QCOMPARE(showADC.at(0).at(0).value<ushort>(), ushort(planConsoleKey));
    QCOMPARE(showADC.at(0).at(1).value<ushort>(), ushort(0x0301));

    menu->close();
    // The mark ends while close() runs, so it is checked at once. Deletion comes later through the
    // event loop and has to be waited for.
    QCOMPARE(scene->showTimer(), 0); // closing ends the mark
    QTRY_VERIFY(!menu);              // and deletes the menu
}

// The caption line of a device menu is itself an entry: choosing it emits signalChangeInfo with
// console key, device number and kind, and sends nothing to the console.
void TestBmScene::deviceCaptionAsksForInformation()
{
    RegistryRig rig;
    rig.console(planConsoleKey);
    auto scene = makeScene({plannedConsole()});
    rig.attach(*scene);
    PlanView plan(scene.get());
    QVERIFY(QTest::qWaitForWindowExposed(&plan.view));
    QSignalSpy info(scene.get(), &bmScene::signalChangeInfo);
    QTest::mouseClick(plan.view.viewport(), Qt::LeftButton, {}, plan.at({600, 420}));
    QPointer<QMenu> menu = scene->contextMenu();
    QVERIFY(menu);
    QAction *caption = menuAction(menu, "Раздел 1, Прибор 3");
    QVERIFY(caption);
    caption->trigger();
    QCOMPARE(info.size(), 1);
    QCOMPARE(info.at(0).at(0).value<ushort>(), ushort(planConsoleKey));
    QCOMPARE(info.at(0).at(1).value<ushort>(), ushort(3));
    QCOMPARE(info.at(0).at(2).value<unitType>(), unitDevice);
    QVERIFY(rig.link.calls.isEmpty());
    menu->close();
}

// The menu runs no event loop of its own: whatever happens while it is open, a chosen entry
// acts only on a plan and console that are still there.
void TestBmScene::chosenEntryActsOnlyWhilePlanAndConsoleLive_data()
{
    QTest::addColumn<QString>("removed");
    QTest::newRow("plan") << "plan";
    QTest::newRow("console") << "console";
    QTest::newRow("registry") << "registry";
}

void TestBmScene::chosenEntryActsOnlyWhilePlanAndConsoleLive()
{
    QFETCH(QString, removed);
    RegistryRig rig;
    rig.console(planConsoleKey);
    rig.link.allRights = true;
    auto scene = makeScene({plannedConsole()});
    rig.attach(*scene);
    auto view = std::make_unique<PlanView>(scene.get());
    QVERIFY(QTest::qWaitForWindowExposed(&view->view));
    QSignalSpy info(scene.get(), &bmScene::signalChangeInfo);
    QTest::mouseClick(view->view.viewport(), Qt::LeftButton, {}, view->at({120, 120}));
    QPointer<QMenu> menu = scene->contextMenu();
    QVERIFY(menu);
    // Guarded pointers, because removing the plan may destroy the menu together with its entries.
    QPointer<QAction> arm = menuAction(menu, "Взять");
    QPointer<QAction> line = menuAction(menu, "Раздел 1, ШС 3/1");
    QVERIFY(arm && line);

    if (removed == "plan") {
        // The view goes before the scene it displays.
        view.reset();
        scene.reset();
    } else if (removed == "console") {
        rig.registry->removePKU(planConsoleKey);
        // Makes sure the console object is really gone before an entry is chosen, not merely taken
        // out of the registry.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } else {
        rig.registry.reset();
    }
    // An entry that survived the removal is still triggered. It has to notice that its plan or
    // console is gone and do nothing, with neither a request nor an information signal.
    if (arm)
        arm->trigger();
    if (line)
        line->trigger();
    QVERIFY(rig.link.calls.isEmpty());
    QCOMPARE(info.size(), 0);
    if (menu)
        menu->close();
    // Deletion after closing is posted, so it is carried out here before checking that the menu is
    // gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!menu);
}

// A zone in alarm swaps body and glyph colours with the blink phase (pictures of both phases).
void TestBmScene::alarmBlinksBySwappingBodyAndGlyph()
{
    RegistryRig rig;
    ZuvivPKU *pku = rig.console(planConsoleKey);
    auto scene = makeScene({plannedConsole()});
    rig.attach(*scene);
    pku->zoneStates = {{0x0301, blinkingCode}};
    emit rig.registry->signalUpdateSh(planConsoleKey, 0x0301);
    PlanView plan(scene.get());
    QVERIFY(QTest::qWaitForWindowExposed(&plan.view));

    // Zone 3/1 is a shape-1 symbol at (120, 120): its glyph runs along y = -6 from x = -6 to 6.
    auto pixels = [&] {
        // The first point, (112, 124), is on the body away from the glyph. The second, (120, 114),
        // is 6 above the centre and so on the glyph line. Colours are compared exactly, which
        // needs points inside solid areas.
        const QImage image = plan.view.viewport()->grab().toImage();
        return std::pair{image.pixelColor(plan.at({112, 124})),
                         image.pixelColor(plan.at({120, 114}))};
    };
    const auto [body0, glyph0] = pixels();
    QCOMPARE(body0, QColor(Qt::green));
    QCOMPARE(glyph0, QColor(Qt::red));
    QVERIFY(!morvtest::saveScreenshot(&plan.view, "client/plans", "alarm-phase-0").isEmpty());

    // One step moves to phase 1, and the grab that follows paints the viewport afresh with the
    // swapped colours.
    tick(*scene, scene->blinkTimer());
    const auto [body1, glyph1] = pixels();
    QCOMPARE(body1, QColor(Qt::red));
    QCOMPARE(glyph1, QColor(Qt::green));
    QVERIFY(!morvtest::saveScreenshot(&plan.view, "client/plans", "alarm-phase-1").isEmpty());
}

// Supplies main() with an application object that supports widgets. The moc file is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestBmScene)
#include "tst_bmscene.moc"
