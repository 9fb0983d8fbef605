#include "client/plans/baseitem.h"
#include "client/plans/bmscene.h"
#include "client/plans/partitem.h"
#include "client/plans/pkuitem.h"
#include "client/plans/planfile.h"
#include "tests/client/plans/colourtables.h"
#include "tests/support/planwriter.h"
#include "tests/support/screenshot.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsView>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString planUid = QStringLiteral("S00000000001");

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
    PlanConsoleFixture pku(server, console);
    pku.symbol(0, 0x0301, 0x10, QPolygonF({{120, 120}}))
        .symbol(0, 0x0302, 0x30, QPolygonF({{200, 120}, {1.5, 0}}))
        .symbol(0, 0x0303, 0x34, QPolygonF({{320, 130}, {2.4, 0}}))
        .symbol(0, 0x0304, 0x33, QPolygonF({{440, 120}}))
        .symbol(0, 0x0305, 0x01, QPolygonF({{560, 80}, {80, 80}}))
        .symbol(1, 0x0305, 0x61, QPolygonF({{120, 300}, {1.5, 0}}))
        .symbol(1, 0x0306, 0x20, QPolygonF({{200, 300}}))
        .symbol(2, 0x0401, 0x50, QPolygonF({{300, 300}, {1.5, 0}}))
        .symbol(2, 0x0401, 0x63, QPolygonF({{360, 300}, {1.5, 0}}))
        .symbol(3, 1, 0x00, QPolygonF({{30, 30}, {360, 240}}))
        .symbol(3, 1, 0x15, QPolygonF({{60, 60}}))
        .symbol(3, 2, 0x02, QPolygonF({{420, 320}, {760, 320}, {760, 560}, {420, 560}}))
        .symbol(4, 3, 0x70, QPolygonF({{600, 420}, {1.5, 0}}))
        .symbol(4, 0, 0x12, QPolygonF({{660, 420}, {1.5, 0}}));
    return pku;
}

struct PlanView
{
    explicit PlanView(bmScene *scene) : view(scene)
    {
        view.resize(820, 620);
        view.setSceneRect(0, 0, 800, 600);
        view.show();
    }
    QPoint at(const QPointF &scenePos) const { return view.mapFromScene(scenePos); }
    QGraphicsView view;
};

} // namespace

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

private:
    QTemporaryDir folder;
    std::unique_ptr<bmScene> makeScene(const QList<PlanConsoleFixture> &consoles);
};

void TestBmScene::initTestCase()
{
    QVERIFY2(loadColourTables(folder), "the build's dictionaries did not load");
}

void TestBmScene::init()
{
    QDir(folder.path() + "/Cache").removeRecursively();
}

std::unique_ptr<bmScene> TestBmScene::makeScene(const QList<PlanConsoleFixture> &consoles)
{
    PlanWriter plan(folder.path(), planUid);
    plan.writeTitle(QStringLiteral("Корпус А, этаж 1"));
    plan.writeImage();
    auto scene = std::make_unique<bmScene>();
    scene->uid = planUid;
    scene->setShowInterval(3600 * 1000);
    scene->setBlinkInterval(3600 * 1000);
    scene->loadName();
    for (const PlanConsoleFixture &pku : consoles) {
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
    QCOMPARE(set->symbolCount(), pku.symbolCount());
    QCOMPARE(set->zones.size(), 5);
    QCOMPARE(set->relays.size(), 2);
    QCOMPARE(set->readers.value(0x0401).size(), 2);
    QCOMPARE(set->partitions.size(), 2);
    QCOMPARE(set->devices.size(), 2);
    QCOMPARE(set->adcZones, QSet<quint16>({0x0302}));
    QCOMPARE(set->countZones, QSet<quint16>({0x0303}));
    QCOMPARE(set->intervalZones, QSet<quint16>({0x0303}));
    QCOMPARE(set->dustZones, QSet<quint16>({0x0304}));
    QCOMPARE(set->zones.value(0x0302).at(0)->rawValue, qint16(255));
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

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[bindata::loadBinFile\\] "));
    scene->loadPKU(pku.key());
    PKUItem *set = scene->console(pku.key());
    QVERIFY(set);
    QCOMPARE(set->symbolCount(), 0);
    QVERIFY(set->adcZones.isEmpty() && set->countZones.isEmpty());
    QVERIFY(set->intervalZones.isEmpty() && set->dustZones.isEmpty());
    QCOMPARE(int(scene->items().size()), before - pku.symbolCount());
}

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
    QVERIFY(plan.writeConsole(plannedConsole(1, 3)));
    scene->removePKU(0x0103);
    QVERIFY(QFile::exists(plan.consolePath(1, 3)));

    scene->showObject(0x0102, 0x0301, unitZone);
    scene->removePKU(0x0102);
    QVERIFY(!scene->console(0x0102));
    QVERIFY(!QFile::exists(plan.consolePath(1, 2)));
    QVERIFY(scene->items().isEmpty() || dynamic_cast<QGraphicsPixmapItem *>(scene->items().first()));
    scene->stopShowObject();
}

void TestBmScene::blinkPhasesAlternateAndStopWithTheLastUnit()
{
    auto scene = makeScene({plannedConsole()});
    BaseItem *zone = scene->console(0x0102)->zones.value(0x0301).at(0);
    scene->setBlink(0x0102, 0x0301, unitZone, 0x41, true);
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
    tick(*scene, timer);

    scene->setBlink(0x0102, 0x0301, unitZone, 0x41, false);
    QCOMPARE(zone->bodyBrush.color(), QColor(Qt::green)); // phase 0 while the phase is 1
    QCOMPARE(scene->blinkTimer(), timer);
    QVERIFY(scene->currentBlinkPhase());
    scene->setBlink(0x0102, 3, unitDevice, 0x41, false);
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
    QVERIFY(scene->isBlinking(0x0102, 0x0301, unitZone));
    tick(*scene, scene->blinkTimer());
    QVERIFY(!scene->isBlinking(0x0102, 0x0301, unitZone));
    QVERIFY(scene->isBlinking(0x0103, 0x0301, unitZone));
}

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
    pku.symbol(0, 0x0101, 0x34, QPolygonF({{300, 300}, {scale, 0}}));
    auto scene = makeScene({pku});
    scene->showObject(0x0102, 0x0101, unitZone);
    PKUItem *set = scene->console(0x0102);
    QCOMPARE(set->markRings.size(), 1);
    auto *ring = dynamic_cast<QGraphicsEllipseItem *>(set->markRings.at(0));
    QVERIFY(ring);
    QCOMPARE(ring->rect(), QRectF(-(diameter >> 1), -(diameter >> 1), diameter, diameter));
    QCOMPARE(ring->pen().style(), Qt::DotLine);
    QCOMPARE(ring->pen().width(), 2);
    QCOMPARE(ring->pos(), QPointF(300, 300));
    scene->stopShowObject();
}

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
    for (int i = 0; i < 258; ++i) {
        tick(*scene, scene->showTimer());
        phases.append(area->dashPhase);
    }
    QCOMPARE(phases.mid(0, 3), (QList<int>{255, 254, 253}));
    QCOMPARE(phases.mid(253, 5), (QList<int>{2, 1, 6, 5, 4}));
    scene->stopShowObject();
    QCOMPARE(area->dashPhase, quint8(0));
}

void TestBmScene::stopWithoutTimerKeepsTheMarks()
{
    auto scene = makeScene({plannedConsole()});
    scene->showObject(0x0102, 0x0301, unitZone);
    const int timer = scene->showTimer();
    // The timer is gone (as after a kill elsewhere); nothing is cleared then.
    scene->killTimer(timer);
    QTimerEvent unknown(timer + 1000);
    QCoreApplication::sendEvent(scene.get(), &unknown);
    bmScene fresh;
    fresh.stopShowObject();
    QCOMPARE(fresh.showTimer(), 0);
    QCOMPARE(scene->console(0x0102)->markRings.size(), 1);
}

void TestBmScene::showingAnUnknownUnitMarksNothing()
{
    auto scene = makeScene({plannedConsole()});
    scene->showObject(0x0102, 0x0999, unitZone);
    scene->showObject(0x0555, 0x0301, unitZone);
    scene->showObject(0x0102, 0x0301, unitType(9));
    QCOMPARE(scene->showTimer(), 0);
}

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
    QCOMPARE(set->readers.value(0x0401).at(1)->rawValue, qint16(5));
    QCOMPARE(set->zones.value(0x0305).at(0)->rawValue, qint16(9));
}

void TestBmScene::pressMarksTheUnitAndPicksIt()
{
    auto scene = makeScene({plannedConsole()});
    scene->doubleClickControl = true; // no menu
    PlanView plan(scene.get());
    QVERIFY(QTest::qWaitForWindowExposed(&plan.view));
    QSignalSpy picks(scene.get(), &bmScene::signalChangeNum);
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
    QTRY_VERIFY(scene->background);
    QCOMPARE(scene->background->zValue(), 0.0);
    QCOMPARE(scene->backgroundBrush().color(), QColor(240, 236, 220));
    QGraphicsPixmapItem *first = scene->background;
    plan.view.viewport()->repaint();
    QCOMPARE(scene->background, first);
}

void TestBmScene::damagedPictureIsReadAgainOnlyAfterItChanged()
{
    auto scene = makeScene({});
    PlanWriter plan(folder.path(), planUid);
    QVERIFY(plan.writeBrokenImage());
    QImage canvas(64, 64, QImage::Format_RGB32);
    {
        QPainter painter(&canvas);
        scene->render(&painter);
    }
    QVERIFY(!scene->background);
    QVERIFY(plan.writeImage(QSize(300, 200), QColor(10, 20, 30)));
    {
        QPainter painter(&canvas);
        scene->render(&painter);
    }
    QVERIFY(scene->background);
    QCOMPARE(scene->backgroundBrush().color(), QColor(10, 20, 30));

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
    for (int i = 0; i < 3; ++i)
        tick(*scene, scene->showTimer());
    QVERIFY(!morvtest::saveScreenshot(&plan.view, "client/plans", "plan-marked").isEmpty());
    scene->stopShowObject();
}

QTEST_MAIN(TestBmScene)
#include "tst_bmscene.moc"
