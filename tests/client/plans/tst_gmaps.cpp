/*
 * Drives the plan manager through a rig that holds two tab widgets, a console registry and a plan
 * list model, and compares what each of them shows. Tests that need a title, a picture or consoles
 * write those files to disk before they call a load or update method, because the manager takes
 * its data from there. One scene per plan feeds a view in each tab widget, and the scene's summary
 * state flows on to the plan's row in the list. The rig and the cache folder are renewed before
 * each test, so plans do not leak from one test into the next.
 */
#include "client/link/pkucache.h"
#include "client/plans/pkuitem.h"
#include "client/link/zuvivpku.h"
#include "client/link/zuvivstatic.h"
#include "server/service/morvconstants.h"
#include "tests/client/plans/colourtables.h"
#include "tests/client/plans/gmapsrig.h"
#include "tests/client/plans/planconsole.h"
#include "tests/support/screenshot.h"

#include <QDir>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The three uids differ in their last letter, so string order is A, B, C. Several tests load them
// in another order to tell uid order from load order.
const QString uidA = QStringLiteral("S0000000000A");
const QString uidB = QStringLiteral("S0000000000B");
const QString uidC = QStringLiteral("S0000000000C");

// One zone symbol of zone 3/1 at the point, on console server/console.
PlanConsoleFixture zoneAt(quint8 server, quint8 console, QPointF point, quint16 zone = 0x0301)
{
    PlanConsoleFixture pku(server, console);
    // The outline is a single point, so a view centred on the symbol has to land on exactly that
    // point.
    pku.symbol(0, zone, 0x10, QPolygonF(QList<QPointF>{point}));
    return pku;
}

// Stops at the first failed write and returns false, which is why callers wrap it in QVERIFY. With
// image false the short-circuit skips writeImage; the title is written in both cases.
bool writePlan(const QString &uid, const QString &title, const QList<PlanConsoleFixture> &consoles,
               bool image = true)
{
    PlanWriter plan(programFolder(), uid);
    if (!plan.writeTitle(title) || (image && !plan.writeImage()))
        return false;
    for (const PlanConsoleFixture &pku : consoles)
        if (!plan.writeConsole(pku))
            return false;
    return true;
}

// Gives the expected digest straight from the bytes a test wrote, without going through the digest
// functions being checked.
QByteArray md4(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md4);
}

// The area of partition 1 of console server/console.
PlanConsoleFixture partitionArea(quint8 server, quint8 console)
{
    PlanConsoleFixture pku(server, console);
    // Object number 1 is the partition whose state heldConsole sets, so the scene's summary can
    // pick that state up.
    pku.symbol(3, 1, 0x00, QPolygonF(QList<QPointF>{{30, 30}, {200, 120}}));
    return pku;
}

// Dictionary states of partitions: "Тревога" outranks "Взят".
constexpr quint8 alarmCode = 3;
constexpr quint8 armedCode = 24;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Opening a QFile does not create missing folders, so the path is made first. A failure there
    // shows up as a failed open. WriteOnly truncates, so a second call for the same path replaces
    // the contents.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// The plan manager over two offscreen tab widgets, a real registry and the plan list model.
class TestGMaps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this before each test function and again before each data row, so rows of one
    // table do not share plans either.
    void init();

    void loadsAPlanOnceAndAgainAfterRemoval();
    void loadsNoPlanBeyond255();
    void scalesBothViews_data();
    void scalesBothViews();
    void oneLevelGivesEveryPlanTwoTabs();
    void twoLevelsPutPlansUnderTheirFirstServer();
    void serverTabLeavesWithItsLastPlanAndReturnsAtTheEnd();
    void onlyTwoPlansDropTheOldestBackground();
    void showObjectTakesTheSmallerUidAndCentresOnTheSymbol();
    void showObjectWithoutOutlineCentresOnOrigin();
    void twoLevelsAndBackGiveUidOrder();
    void removePlanLeavesForeignFileAndFolder();
    void planConsolesAreAscending();
    void newTitleRenamesTabsAndListRow_data();
    void newTitleRenamesTabsAndListRow();
    void newImageDropsTheBackground();
    void planFileOfUnloadedPlanLoadsIt_data();
    void planFileOfUnloadedPlanLoadsIt();
    void scenePicksReachTheManager();
    void modesReachEveryScene();
    void destructionDeletesViewsAndScenes_data();
    void destructionDeletesViewsAndScenes();
    void digestsOfTitleAndPlanFile();
    void imageDigestIsCachedAndRefreshed();
    void plansGoOnlyOnceEveryServerAnswered();
    void planRowShowsTheAlarmItsConsolesAlreadyHave_data();
    void planRowShowsTheAlarmItsConsolesAlreadyHave();
    void consoleLeavingThePlanRecomputesItsRow();

private:
    // A console of the plan fixture in the registry, partition 1 in the state given.
    ZuvivPKU *heldConsole(quint16 key, quint8 partState)
    {
        // Adds the console to the registry and returns it, or null if the configuration payload is
        // rejected. The state is set by plain assignment, so a test whose scene is already loaded
        // emits signalUpdatePart itself.
        ZuvivPKU *pku = rig->registry->addPKU(key);
        if (!pku->readConfigPayload(planConsoleFixture().configPayload()))
            return nullptr;
        pku->partStates = {{1, partState}};
        return pku;
    }
    QString rowText(int row) const
    {
        return rig->names.data(rig->names.index(row, 0)).toString();
    }
    QColor rowBackground(int row) const
    {
        // A row without a background brush yields a default QBrush, whose colour is black, so a
        // missing colour does not read as transparent.
        return rig->names.data(rig->names.index(row, 0), Qt::BackgroundRole)
            .value<QBrush>()
            .color();
    }

    // Declared before the rig, so it is destroyed after it and the temporary folder outlives the
    // manager.
    QTemporaryDir folder;
    std::unique_ptr<GMapsRig> rig;
};

void TestGMaps::initTestCase()
{
    // The plan list colours its rows through the dictionaries' states.
    QVERIFY2(loadColourTables(folder), "the build's dictionaries did not load");
    // The smaller priority value wins. The alarm tests rest on this order and on the two texts
    // below, so a change in the dictionaries fails here first, not in a puzzling row comparison
    // later.
    QVERIFY(eventPriorities.value(alarmCode) < eventPriorities.value(armedCode));
    QCOMPARE(stateDescriptions.value(alarmCode), QStringLiteral("Тревога"));
    QCOMPARE(stateDescriptions.value(armedCode), QStringLiteral("Взят"));
}

void TestGMaps::init()
{
    // The old rig has to go before the folder is cleared. It also has to go before make_unique
    // runs, because plain assignment would build the new rig while the old one was still alive.
    rig.reset();
    QDir(folder.path() + "/Cache").removeRecursively();
    rig = std::make_unique<GMapsRig>();
}

void TestGMaps::loadsAPlanOnceAndAgainAfterRemoval()
{
    QVERIFY(writePlan(uidA, "Склад", {zoneAt(1, 2, {100, 100})}));
    rig->plans->loadPlan(uidA, 0);
    // The second call for the same uid must add neither a row nor a tab.
    rig->plans->loadPlan(uidA, 0);
    QCOMPARE(rig->names.rowCount(), 1);
    QCOMPARE(rig->first.count(), 1);
    QCOMPARE(rig->second.count(), 1);
    QCOMPARE(rig->first.tabText(0), QStringLiteral("Склад"));
    // A QPointer turns null when its object is deleted, so the test can observe the scene's end
    // without holding a dangling pointer.
    QPointer<bmScene> scene = rig->plans->scene(uidA);
    QVERIFY(scene);
    QCOMPARE(rig->plans->firstView(uidA)->scene(), scene.data());
    QCOMPARE(rig->plans->secondView(uidA)->scene(), scene.data());

    rig->plans->removePlan(uidA);
    QCOMPARE(rig->names.rowCount(), 0);
    QCOMPARE(rig->first.count(), 0);
    QCOMPARE(rig->second.count(), 0);
    QVERIFY(!QFileInfo::exists(siteFolderPath(uidA)));
    // Spins the event loop while waiting, so a deletion that is deferred still counts.
    QTRY_VERIFY(!scene);

    // Removal deleted the plan's folder, so the files are written again. The new title shows that
    // nothing of the first load is reused.
    QVERIFY(writePlan(uidA, "Склад заново", {zoneAt(1, 2, {100, 100})}));
    rig->plans->loadPlan(uidA, 0);
    QCOMPARE(rig->names.rowCount(), 1);
    QCOMPARE(rig->first.tabText(0), QStringLiteral("Склад заново"));
    // A console key holds the server in the high byte and the console in the low byte: server 1,
    // console 2 is 0x0102.
    QCOMPARE(rig->plans->planConsoles(uidA), QList<quint16>({0x0102}));
}

void TestGMaps::loadsNoPlanBeyond255()
{
    // Numbers become eleven upper-case hex digits after the S, from S00000000001 to S000000000FF.
    // No files are written: a plan without a folder still loads and takes a place.
    for (int i = 1; i <= 255; ++i)
        rig->plans->loadPlan(QStringLiteral("S%1").arg(i, 11, 16, QLatin1Char('0')).toUpper(), 0);
    QCOMPARE(rig->plans->scenes().size(), 255);
    // This uid lies outside the generated range, so it is turned away for lack of room and not as
    // a duplicate.
    rig->plans->loadPlan(QStringLiteral("S0000000FFFF"), 0);
    QCOMPARE(rig->plans->scenes().size(), 255);
    QVERIFY(!rig->plans->scene(QStringLiteral("S0000000FFFF")));
    QCOMPARE(rig->names.rowCount(), 255);
    QCOMPARE(rig->first.count(), 255);
    // Room again once one goes.
    rig->plans->removePlan(QStringLiteral("S00000000001"));
    rig->plans->loadPlan(QStringLiteral("S0000000FFFF"), 0);
    QVERIFY(rig->plans->scene(QStringLiteral("S0000000FFFF")));
}

void TestGMaps::scalesBothViews_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("applied");
    QTest::newRow("stored scale") << 1.75 << 1.75;
    QTest::newRow("none stored") << 0.0 << 1.0;
    // The zero check goes by magnitude: 1e-12 is treated like 0 and becomes 1.0. The next row
    // shows that the sign is kept, so -0.5 must not be caught by the same check.
    QTest::newRow("next to nothing") << 1e-12 << 1.0;
    QTest::newRow("mirrored") << -0.5 << -0.5;
}

void TestGMaps::scalesBothViews()
{
    QFETCH(double, scale);
    QFETCH(double, applied);
    rig->plans->loadPlan(uidA, scale);
    // The stored scale has to reach both views of the plan, on both axes.
    for (QGraphicsView *view : {rig->plans->firstView(uidA), rig->plans->secondView(uidA)}) {
        QVERIFY(view);
        QCOMPARE(view->transform().m11(), applied);
        QCOMPARE(view->transform().m22(), applied);
    }
}

void TestGMaps::oneLevelGivesEveryPlanTwoTabs()
{
    QVERIFY(writePlan(uidB, "Офис", {zoneAt(2, 1, {50, 50})}));
    QVERIFY(writePlan(uidA, "Склад", {}));
    rig->plans->loadPlan(uidB, 0);
    rig->plans->loadPlan(uidA, 0);
    // Load order; a plan without a console has its tab.
    QCOMPARE(GMapsRig::tabTexts(&rig->first), QStringList({"Офис", "Склад"}));
    QCOMPARE(GMapsRig::tabTexts(&rig->second), QStringList({"Офис", "Склад"}));
    // With one level the tab pages are the plan views themselves; with two levels the pages are
    // server tab widgets that hold the views.
    QCOMPARE(rig->first.widget(0), rig->plans->firstView(uidB));
    QCOMPARE(rig->second.widget(1), rig->plans->secondView(uidA));
    QCOMPARE(rig->names.uidAt(0), uidB);
}

void TestGMaps::twoLevelsPutPlansUnderTheirFirstServer()
{
    // From here tabTexts gives server and plan joined by a slash.
    rig->plans->setDoubleTabs(true);
    QVERIFY(writePlan(uidA, "Склад", {zoneAt(2, 1, {50, 50})}));
    QVERIFY(writePlan(uidB, "Пустой", {}));
    rig->plans->loadPlan(uidA, 0);
    rig->plans->loadPlan(uidB, 0);
    // No tab without a console.
    QCOMPARE(GMapsRig::tabTexts(&rig->first), QStringList({"Сервер2/Склад"}));
    QCOMPARE(GMapsRig::tabTexts(&rig->second), QStringList({"Сервер2/Склад"}));
    // The list has a row for the plan without a console too, although neither tab widget shows it.
    QCOMPARE(rig->names.rowCount(), 2);

    // A console of server 1 arrives on the plan first shown under server 2: it stays there.
    PlanWriter plan(programFolder(), uidA);
    // The console file has to be on disk before updatePlanPKU is called for its key.
    QVERIFY(plan.writeConsole(zoneAt(1, 3, {80, 80})));
    rig->plans->updatePlanPKU(uidA, 0x0103);
    // 0x0103 sorts before 0x0201, so the lowest server of the plan is now 1. The tab still stays
    // under server 2, because the place is chosen when the tab is made.
    QCOMPARE(rig->plans->planConsoles(uidA), QList<quint16>({0x0103, 0x0201}));
    QCOMPARE(GMapsRig::tabTexts(&rig->first), QStringList({"Сервер2/Склад"}));

    // The plan without a console gets its tab under its first server.
    QVERIFY(PlanWriter(programFolder(), uidB).writeConsole(zoneAt(1, 1, {20, 20})));
    rig->plans->updatePlanPKU(uidB, 0x0101);
    QCOMPARE(GMapsRig::tabTexts(&rig->first), QStringList({"Сервер2/Склад", "Сервер1/Пустой"}));
    QCOMPARE(GMapsRig::tabTexts(&rig->second), QStringList({"Сервер2/Склад", "Сервер1/Пустой"}));
    // The flag of serverTab picks the tab widget: false the first, true the second.
    QCOMPARE(rig->plans->serverTab(false, 1)->widget(0), rig->plans->firstView(uidB));
    QCOMPARE(rig->plans->serverTab(true, 1)->widget(0), rig->plans->secondView(uidB));
}

void TestGMaps::serverTabLeavesWithItsLastPlanAndReturnsAtTheEnd()
{
    rig->plans->setDoubleTabs(true);
    QVERIFY(writePlan(uidA, "Первый", {zoneAt(1, 1, {50, 50})}));
    QVERIFY(writePlan(uidB, "Второй", {zoneAt(2, 1, {50, 50})}));
    QVERIFY(writePlan(uidC, "Третий", {zoneAt(1, 2, {50, 50})}));
    rig->plans->loadPlan(uidA, 0);
    rig->plans->loadPlan(uidB, 0);
    // Plan C also belongs to server 1 but is not loaded yet, so A is the last plan under that
    // server tab.
    QPointer<QTabWidget> oldTab = rig->plans->serverTab(false, 1);
    rig->plans->removePlan(uidA);
    QCOMPARE(GMapsRig::tabTexts(&rig->first), QStringList({"Сервер2/Второй"}));
    QCOMPARE(GMapsRig::tabTexts(&rig->second), QStringList({"Сервер2/Второй"}));
    QVERIFY(!rig->plans->serverTab(false, 1));
    QTRY_VERIFY(!oldTab);
    rig->plans->loadPlan(uidC, 0);
    // Server tabs stand in order of creation, not of number: server 1 is made anew and comes after
    // server 2.
    QCOMPARE(GMapsRig::tabTexts(&rig->first), QStringList({"Сервер2/Второй", "Сервер1/Третий"}));
    QCOMPARE(GMapsRig::tabTexts(&rig->second), QStringList({"Сервер2/Второй", "Сервер1/Третий"}));
}

void TestGMaps::onlyTwoPlansDropTheOldestBackground()
{
    rig->plans->setOnlyTwoPlans(true);
    for (const QString &uid : {uidA, uidB, uidC}) {
        QVERIFY(writePlan(uid, uid, {zoneAt(1, 1, {50, 50})}));
        rig->plans->loadPlan(uid, 0);
    }
    for (const QString &uid : {uidA, uidB, uidC}) {
        // Drawing makes the scene read its picture. Without it there would be no background whose
        // loss could be seen.
        GMapsRig::draw(rig->plans->scene(uid));
        QVERIFY(rig->plans->scene(uid)->background);
    }
    // A is current since it was loaded first.
    QCOMPARE(rig->plans->shownPlans(), QStringList({uidA}));
    rig->plans->showPlan(uidB);
    rig->plans->showPlan(uidA);
    // Going back to A does not move it to the end of the list: the order is that of entry, not of
    // last use.
    QCOMPARE(rig->plans->shownPlans(), QStringList({uidA, uidB}));
    QVERIFY(rig->plans->scene(uidA)->background);
    rig->plans->showPlan(uidC);
    // C is the third plan, so the first entry leaves. That is A, although it was on screen just
    // before: {A, B} becomes {B, C}.
    QCOMPARE(rig->plans->shownPlans(), QStringList({uidB, uidC}));
    QVERIFY(!rig->plans->scene(uidA)->background);
    QVERIFY(rig->plans->scene(uidB)->background);
    QVERIFY(rig->plans->scene(uidC)->background);
    // A drawn again reads its picture again.
    GMapsRig::draw(rig->plans->scene(uidA));
    QVERIFY(rig->plans->scene(uidA)->background);

    // Two levels: the server tabs report their changes.
    rig->plans->setDoubleTabs(true);
    rig->plans->showPlan(uidA);
    // The list survives the switch to two levels. Adding A to {B, C} gives {B, C, A}, and dropping
    // the first entry leaves {C, A}.
    QCOMPARE(rig->plans->shownPlans(), QStringList({uidB, uidC, uidA}).mid(1));
    QVERIFY(!rig->plans->scene(uidB)->background);

    // Switched off, tab changes drop nothing.
    rig->plans->setOnlyTwoPlans(false);
    GMapsRig::draw(rig->plans->scene(uidB));
    rig->plans->showPlan(uidB);
    // B is shown but not entered, so the list stays as it was when the mode was switched off.
    QCOMPARE(rig->plans->shownPlans(), QStringList({uidC, uidA}));
    QVERIFY(rig->plans->scene(uidC)->background);
}

void TestGMaps::showObjectTakesTheSmallerUidAndCentresOnTheSymbol()
{
    QVERIFY(writePlan(uidC, "Третий", {zoneAt(1, 1, {700.4, 500.6})}));
    QVERIFY(writePlan(uidB, "Второй", {zoneAt(1, 1, {600, 450})}));
    // A has the smallest uid but holds zone 0x0302, so the search has to pass over it. B and C
    // both hold 0x0301, and C is loaded before B, so picking B proves that uid order decides.
    QVERIFY(writePlan(uidA, "Первый", {zoneAt(1, 1, {100, 100}, 0x0302)}));
    for (const QString &uid : {uidA, uidC, uidB}) {
        rig->plans->loadPlan(uid, 0);
        GMapsRig::draw(rig->plans->scene(uid));
    }
    // Views smaller than the picture, so that centring moves them.
    rig->first.resize(300, 240);
    rig->second.resize(300, 240);
    rig->first.show();
    rig->second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig->first));

    QVERIFY(rig->plans->showObject(0x0101, 0x0301, unitZone));
    QCOMPARE(rig->first.currentWidget(), rig->plans->firstView(uidB));
    QCOMPARE(rig->second.currentWidget(), rig->plans->secondView(uidB));
    for (QGraphicsView *view : {rig->plans->firstView(uidB), rig->plans->secondView(uidB)}) {
        const QPointF centre = view->mapToScene(view->viewport()->rect().center());
        // Scroll positions are whole pixels, so the centre can miss the symbol by a fraction; two
        // units are allowed.
        QVERIFY2(qAbs(centre.x() - 600) <= 2 && qAbs(centre.y() - 450) <= 2,
                 qPrintable(QStringLiteral("%1 %2").arg(centre.x()).arg(centre.y())));
    }
    // The mark appears in the chosen plan alone, although C holds the same zone of the same
    // console.
    QVERIFY(!rig->plans->scene(uidB)->console(0x0101)->markRings.isEmpty());
    QVERIFY(rig->plans->scene(uidC)->console(0x0101)->markRings.isEmpty());

    rig->plans->stopShowObject();
    QVERIFY(rig->plans->scene(uidB)->console(0x0101)->markRings.isEmpty());
    // The three misses each change one part of the key: an unknown zone, an unknown console, and a
    // known number asked for as another unit type.
    QVERIFY(!rig->plans->showObject(0x0101, 0x0309, unitZone));
    QVERIFY(!rig->plans->showObject(0x0105, 0x0301, unitZone));
    QVERIFY(!rig->plans->showObject(0x0101, 0x0301, unitRelay));
}

void TestGMaps::showObjectWithoutOutlineCentresOnOrigin()
{
    PlanConsoleFixture pku(1, 1);
    // The symbol is written from raw bytes and carries no points, so there is no outline to centre
    // on.
    pku.symbolBytes(0, 0x0301, {0x10});
    QVERIFY(writePlan(uidB, "Без контура", {pku}));
    QVERIFY(writePlan(uidA, "Другой", {zoneAt(1, 1, {300, 300}, 0x0302)}));
    rig->plans->loadPlan(uidA, 0);
    rig->plans->loadPlan(uidB, 0);
    GMapsRig::draw(rig->plans->scene(uidB));
    rig->first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig->first));
    QGraphicsView *view = rig->plans->firstView(uidB);
    // The view is first sent towards (700, 500). Centring on the origin afterwards is limited by
    // the scroll range, which leaves both bars at their minimum.
    view->centerOn(700, 500);
    QVERIFY(rig->plans->showObject(0x0101, 0x0301, unitZone));
    QCOMPARE(rig->first.currentWidget(), view);
    QCOMPARE(view->horizontalScrollBar()->value(), view->horizontalScrollBar()->minimum());
    QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->minimum());
}

void TestGMaps::twoLevelsAndBackGiveUidOrder()
{
    for (const QString &uid : {uidC, uidA, uidB}) {
        // The title is the last letter of the uid. B lies on server 2, the other two on server 1.
        QVERIFY(writePlan(uid, uid.right(1), {zoneAt(uid == uidB ? 2 : 1, 1, {50, 50})}));
        rig->plans->loadPlan(uid, 2.0);
    }
    QCOMPARE(GMapsRig::tabTexts(&rig->first), QStringList({"C", "A", "B"}));
    rig->plans->setDoubleTabs(true);
    // Switching levels rebuilds the tabs in uid order, so the load order C, A, B is lost. A and C
    // meet under server 1, and B follows under server 2.
    QCOMPARE(GMapsRig::tabTexts(&rig->first), QStringList({"Сервер1/A", "Сервер1/C", "Сервер2/B"}));
    QCOMPARE(GMapsRig::tabTexts(&rig->second),
             QStringList({"Сервер1/A", "Сервер1/C", "Сервер2/B"}));
    QVERIFY(!rig->plans->isSingleLevel());
    // Shown, the picture has both tab levels and the plan page.
    rig->first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig->first));
    QVERIFY(rig->plans->firstView(uidA)->isVisible());
    QVERIFY(!morvtest::saveScreenshot(&rig->first, "client/plans", "tabs-two-levels").isEmpty());
    rig->plans->setDoubleTabs(false);
    QCOMPARE(GMapsRig::tabTexts(&rig->first), QStringList({"A", "B", "C"}));
    QCOMPARE(GMapsRig::tabTexts(&rig->second), QStringList({"A", "B", "C"}));
    // The views outlived their server tabs and kept their scale.
    QTest::qWait(0);
    // Runs deletions that are still queued. A view left as the child of a deleted server tab would
    // be gone before the checks below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QString &uid : {uidA, uidB, uidC}) {
        QVERIFY(rig->plans->firstView(uid));
        QVERIFY(rig->plans->secondView(uid));
        QCOMPARE(rig->plans->firstView(uid)->transform().m11(), 2.0);
        QVERIFY(rig->plans->scene(uid));
    }
}

void TestGMaps::removePlanLeavesForeignFileAndFolder()
{
    QVERIFY(writePlan(uidA, "Склад", {zoneAt(1, 1, {50, 50}), zoneAt(2, 3, {60, 60})}));
    const QString foreign = siteFolderPath(uidA) + "/заметки.txt";
    QVERIFY(writeFile(foreign, "не план"));
    rig->plans->loadPlan(uidA, 0);
    rig->plans->removePlan(uidA);
    QVERIFY(QFileInfo::exists(foreign));
    // Both console files, the title and the picture are gone; the folder stays because it still
    // holds a file that is not part of the plan.
    QCOMPARE(QDir(siteFolderPath(uidA)).entryList(QDir::Files | QDir::NoDotAndDotDot),
             QStringList({"заметки.txt"}));
    QCOMPARE(rig->names.rowCount(), 0);
    // Not loaded: the files stay.
    QVERIFY(writePlan(uidB, "Офис", {zoneAt(1, 1, {50, 50})}));
    rig->plans->removePlan(uidB);
    QVERIFY(QFileInfo::exists(siteNamePath(uidB)));
}

void TestGMaps::planConsolesAreAscending()
{
    QVERIFY(writePlan(uidA, "Склад",
                      {zoneAt(2, 3, {50, 50}), zoneAt(1, 1, {60, 60}), zoneAt(1, 2, {70, 70})}));
    // Server numbers 0 and 256 are outside the range of a console key: 256 does not fit its byte.
    // Both files must be skipped and not show up as keys.
    QVERIFY(writeFile(siteFolderPath(uidA) + "/sPKU000-001.bin", "x"));
    QVERIFY(writeFile(siteFolderPath(uidA) + "/sPKU256-001.bin", "x"));
    rig->plans->loadPlan(uidA, 0);
    QCOMPARE(rig->plans->planConsoles(uidA), QList<quint16>({0x0101, 0x0102, 0x0203}));
    // A plan that is not loaded gives an empty list.
    QVERIFY(rig->plans->planConsoles(uidB).isEmpty());
}

void TestGMaps::newTitleRenamesTabsAndListRow_data()
{
    QTest::addColumn<bool>("twoLevels");
    QTest::newRow("one level") << false;
    QTest::newRow("two levels") << true;
}

void TestGMaps::newTitleRenamesTabsAndListRow()
{
    QFETCH(bool, twoLevels);
    rig->plans->setDoubleTabs(twoLevels);
    QVERIFY(writePlan(uidA, "Старое", {zoneAt(1, 1, {50, 50})}));
    rig->plans->loadPlan(uidA, 0);
    // The new title lies on disk only; the tabs and the row keep the old one until updatePlanName
    // is called.
    QVERIFY(PlanWriter(programFolder(), uidA).writeTitle("Новое"));
    // Created after loading, so that it counts the rename and not the insertion of the row.
    QSignalSpy changed(&rig->names, &QAbstractItemModel::dataChanged);
    rig->plans->updatePlanName(uidA);
    const QString tab = twoLevels ? "Сервер1/Новое" : "Новое";
    QCOMPARE(GMapsRig::tabTexts(&rig->first), QStringList({tab}));
    QCOMPARE(GMapsRig::tabTexts(&rig->second), QStringList({tab}));
    // The row text is the title with the state in brackets. No console is held in the registry, so
    // the brackets stay empty.
    QCOMPARE(rig->names.data(rig->names.index(0, 0)).toString(), QStringLiteral("Новое ()"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(rig->plans->scene(uidA)->title, QStringLiteral("Новое"));
}

void TestGMaps::newImageDropsTheBackground()
{
    QVERIFY(writePlan(uidA, "Склад", {zoneAt(1, 1, {50, 50})}));
    rig->plans->loadPlan(uidA, 0);
    bmScene *scene = rig->plans->scene(uidA);
    GMapsRig::draw(scene);
    QVERIFY(scene->background);
    QCOMPARE(scene->background->pixmap().width(), 800);
    // The new picture is 320 wide against 800 before, so the width tells which of the two the
    // scene has read.
    QVERIFY(PlanWriter(programFolder(), uidA).writeImage(QSize(320, 200), Qt::red));
    rig->plans->updatePlanImage(uidA);
    // The update drops the old picture without reading the new one; that waits for the next
    // drawing. The scene object itself stays, so the pointer remains valid.
    QVERIFY(!scene->background);
    GMapsRig::draw(scene);
    QVERIFY(scene->background);
    QCOMPARE(scene->background->pixmap().width(), 320);
}

void TestGMaps::planFileOfUnloadedPlanLoadsIt_data()
{
    QTest::addColumn<bool>("twoLevels");
    QTest::newRow("one level") << false;
    QTest::newRow("two levels") << true;
}

void TestGMaps::planFileOfUnloadedPlanLoadsIt()
{
    QFETCH(bool, twoLevels);
    rig->plans->setDoubleTabs(twoLevels);
    // Written without a picture: a console file and a title are enough for the plan to be loaded.
    QVERIFY(writePlan(uidA, "Новый", {zoneAt(2, 4, {50, 50})}, false));
    rig->plans->updatePlanPKU(uidA, 0x0204);
    QVERIFY(rig->plans->scene(uidA));
    QCOMPARE(rig->plans->planConsoles(uidA), QList<quint16>({0x0204}));
    QCOMPARE(GMapsRig::tabTexts(&rig->first), QStringList({twoLevels ? "Сервер2/Новый" : "Новый"}));
    QCOMPARE(rig->names.rowCount(), 1);
    // A title or an image of a plan not loaded loads it too.
    QVERIFY(writePlan(uidB, "Второй", {}));
    rig->plans->updatePlanName(uidB);
    QVERIFY(rig->plans->scene(uidB));
    QVERIFY(writePlan(uidC, "Третий", {}));
    rig->plans->updatePlanImage(uidC);
    QVERIFY(rig->plans->scene(uidC));
    QCOMPARE(rig->names.rowCount(), 3);
}

void TestGMaps::scenePicksReachTheManager()
{
    QVERIFY(writePlan(uidA, "Склад", {zoneAt(1, 1, {50, 50})}));
    rig->plans->loadPlan(uidA, 0);
    QSignalSpy info(rig->plans.get(), &GMaps::signalChangeInfo);
    QSignalSpy num(rig->plans.get(), &GMaps::signalChangeNum);
    bmScene *scene = rig->plans->scene(uidA);
    // The scene's signals are emitted by hand, which checks the forwarding by the manager without
    // needing mouse events or a drawn symbol.
    emit scene->signalChangeInfo(0x0101, 0x0301, unitZone);
    emit scene->signalChangeNum(0x0101, 3, unitPartition);
    QCOMPARE(info.size(), 1);
    QCOMPARE(info.first().at(0).value<ushort>(), ushort(0x0101));
    QCOMPARE(info.first().at(1).value<ushort>(), ushort(0x0301));
    QCOMPARE(info.first().at(2).value<unitType>(), unitZone);
    QCOMPARE(num.size(), 1);
    QCOMPARE(num.first().at(2).value<unitType>(), unitPartition);
    // The scene's summary state reaches the list.
    emit scene->signalUpdateSceneState(uidA, 7);
    // Only the start of the row is compared, so the test does not depend on the text the
    // dictionaries give this state.
    QVERIFY(rig->names.data(rig->names.index(0, 0)).toString().startsWith("Склад ("));
}

void TestGMaps::modesReachEveryScene()
{
    rig->plans->loadPlan(uidA, 0);
    rig->plans->setPlanDoubleClick(true);
    rig->plans->setFireTest(true);
    // B is loaded after the modes were switched on and A before. The manager therefore has to pass
    // a mode on to the scenes it has and also give it to scenes made later.
    rig->plans->loadPlan(uidB, 0);
    for (const QString &uid : {uidA, uidB}) {
        QVERIFY(rig->plans->scene(uid)->doubleClickControl);
        QVERIFY(rig->plans->scene(uid)->fireTestMenu);
    }
    rig->plans->setPlanDoubleClick(false);
    rig->plans->setFireTest(false);
    QVERIFY(!rig->plans->scene(uidA)->doubleClickControl);
    QVERIFY(!rig->plans->scene(uidB)->fireTestMenu);
}

void TestGMaps::destructionDeletesViewsAndScenes_data()
{
    QTest::addColumn<bool>("twoLevels");
    QTest::newRow("one level") << false;
    QTest::newRow("two levels") << true;
}

void TestGMaps::destructionDeletesViewsAndScenes()
{
    QFETCH(bool, twoLevels);
    rig->plans->setDoubleTabs(twoLevels);
    rig->plans->setOnlyTwoPlans(true);
    // Holds guarded pointers to the scenes, views and server tabs, so each deletion can be checked
    // after the manager is gone.
    QList<QPointer<QObject>> made;
    for (const QString &uid : {uidA, uidB}) {
        QVERIFY(writePlan(uid, uid, {zoneAt(uid == uidA ? 1 : 2, 1, {50, 50})}));
        rig->plans->loadPlan(uid, 0);
        made << rig->plans->scene(uid) << rig->plans->firstView(uid) << rig->plans->secondView(uid);
    }
    if (twoLevels)
        made << rig->plans->serverTab(false, 1) << rig->plans->serverTab(true, 2);
    // Two tabs in either mode: two plans on one level, or two servers with one plan each.
    QCOMPARE(rig->first.count(), 2);
    rig->plans.reset();
    QCOMPARE(rig->first.count(), 0);
    QCOMPARE(rig->second.count(), 0);
    // No event loop runs between the reset and this check, so the objects have to be deleted at
    // once and not through deleteLater.
    for (const QPointer<QObject> &object : std::as_const(made))
        QVERIFY(!object);
    // The next manager starts afresh on the same tab widgets.
    rig->makePlans();
    rig->plans->loadPlan(uidA, 0);
    QCOMPARE(rig->first.count(), 1);
}

void TestGMaps::digestsOfTitleAndPlanFile()
{
    // The well-known MD4 value of empty input, as a check on the helper itself.
    QCOMPARE(md4("").toHex(), QByteArray("31d6cfe0d16ae931b73c59d7e0c089c0"));
    // A missing file gives an empty digest, while an empty file gives the full digest of no bytes.
    // The two cases must stay distinct.
    QVERIFY(hashPlanName(uidA).isEmpty());
    QVERIFY(hashPlanPKU(uidA, 1, 2).isEmpty());
    QVERIFY(writeFile(siteNamePath(uidA), ""));
    QCOMPARE(hashPlanName(uidA).toHex(), QByteArray("31d6cfe0d16ae931b73c59d7e0c089c0"));
    QVERIFY(writeFile(siteNamePath(uidA), "Склад\n"));
    // The digest covers the raw bytes of the file, including the line break that is not part of
    // the title.
    QCOMPARE(hashPlanName(uidA), md4("Склад\n"));
    // Server and console are padded to three digits in the file name: server 1, console 2 is
    // 001-002.
    QVERIFY(writeFile(siteFolderPath(uidA) + "/sPKU001-002.bin", "plan"));
    QCOMPARE(hashPlanPKU(uidA, 1, 2), md4("plan"));
    QCOMPARE(rig->plans->planFileDigest(uidA, 1, 2), md4("plan"));
    QCOMPARE(rig->plans->nameDigest(uidA), md4("Склад\n"));
}

void TestGMaps::imageDigestIsCachedAndRefreshed()
{
    // True allows the cached digest. The empty result for a missing file is not cached, or the
    // next call would not find the new file.
    QVERIFY(rig->plans->hashPlanImage(uidA, true).isEmpty());
    QVERIFY(writeFile(sitePhotoPath(uidA), "first"));
    QCOMPARE(rig->plans->hashPlanImage(uidA, true), md4("first"));
    QVERIFY(writeFile(sitePhotoPath(uidA), "second"));
    // The cached digest answers without reading the file.
    QCOMPARE(rig->plans->hashPlanImage(uidA, true), md4("first"));
    // False reads the file and also renews the cache, which the next line shows.
    QCOMPARE(rig->plans->hashPlanImage(uidA, false), md4("second"));
    QCOMPARE(rig->plans->hashPlanImage(uidA, true), md4("second"));
    // A missing file leaves the cache as it was.
    QFile::remove(sitePhotoPath(uidA));
    QVERIFY(rig->plans->hashPlanImage(uidA, false).isEmpty());
    QCOMPARE(rig->plans->hashPlanImage(uidA, true), md4("second"));
    // Removing the plan forgets the digest, so a plan listed again fetches its image again.
    QVERIFY(writePlan(uidA, "Склад", {}));
    // The plan has to be loaded first, since removePlan does nothing for a plan that is not.
    rig->plans->loadPlan(uidA, 0);
    rig->plans->removePlan(uidA);
    QVERIFY(rig->plans->hashPlanImage(uidA, true).isEmpty());
}

void TestGMaps::plansGoOnlyOnceEveryServerAnswered()
{
    for (const QString &uid : {uidA, uidB, uidC}) {
        QVERIFY(writePlan(uid, uid, {zoneAt(1, 1, {50, 50})}));
        rig->plans->loadPlan(uid, 0);
    }
    // An empty list from server 1 removes nothing yet, because server 2 has not answered.
    rig->plans->updatePlans(1, {});
    QCOMPARE(rig->plans->scenes().size(), 3);
    rig->plans->updatePlans(2, {uidB});
    // With both answers in, plans named in neither list go. B is kept by server 2 alone, so one
    // mention is enough.
    QCOMPARE(rig->plans->scenes().keys(), QStringList({uidB}));
    QVERIFY(!QFileInfo::exists(siteFolderPath(uidA)));
    QCOMPARE(rig->names.rowCount(), 1);

    // After a drop the server's list no longer counts.
    QVERIFY(writePlan(uidC, uidC, {zoneAt(1, 1, {50, 50})}));
    rig->plans->loadPlan(uidC, 0);
    // Without this, the earlier list of server 2 would still count, and the empty list of server 1
    // would remove C at once.
    rig->plans->forgetPlanList(2);
    rig->plans->updatePlans(1, {});
    QCOMPARE(rig->plans->scenes().size(), 2);
    // A server that is not configured keeps every plan.
    rig->plans->updatePlans(3, {});
    // Servers 1, 2 and 3 have now all reported empty lists, yet B and C stay: the list of server 3
    // blocks the removal.
    rig->plans->updatePlans(2, {});
    QCOMPARE(rig->plans->scenes().size(), 2);
    QCOMPARE(rig->plans->planLists().keys(), QList<quint8>({1, 2, 3}));
}

// The summary the scene computed while its consoles loaded reaches the row added after it.
void TestGMaps::planRowShowsTheAlarmItsConsolesAlreadyHave_data()
{
    QTest::addColumn<bool>("byPlanFile");
    QTest::newRow("plan loaded") << false;
    QTest::newRow("plan file completes an unloaded plan") << true;
}

void TestGMaps::planRowShowsTheAlarmItsConsolesAlreadyHave()
{
    QFETCH(bool, byPlanFile);
    // The state is in the registry before the plan is loaded, so no later signal announces it. The
    // row has to take it from the summary when it is added.
    QVERIFY(heldConsole(0x0102, alarmCode));
    QVERIFY(writePlan(uidA, "Склад", {partitionArea(1, 2)}));
    if (byPlanFile)
        rig->plans->updatePlanPKU(uidA, 0x0102);
    else
        rig->plans->loadPlan(uidA, 0);
    QCOMPARE(rig->plans->scene(uidA)->summaryState(), alarmCode);
    QCOMPARE(rowText(0), QStringLiteral("Склад (Тревога)"));
    // The expected colour is derived from the state code by way of its class, with the same tables
    // the rig loaded, so no colour value is fixed here.
    QCOMPARE(rowBackground(0),
             stateColor(backgroundIndex(deviceTypeClass(alarmCode)), Qt::transparent));
}

void TestGMaps::consoleLeavingThePlanRecomputesItsRow()
{
    QVERIFY(writePlan(uidA, "Склад", {partitionArea(1, 2), partitionArea(1, 3)}));
    rig->plans->loadPlan(uidA, 0);
    // Here the plan is loaded before its consoles are held, the reverse of the test above, so the
    // two signals below tell the scene about the states.
    ZuvivPKU *alarmed = heldConsole(0x0102, alarmCode);
    ZuvivPKU *armed = heldConsole(0x0103, armedCode);
    QVERIFY(alarmed && armed);
    emit rig->registry->signalUpdatePart(0x0102, 1);
    emit rig->registry->signalUpdatePart(0x0103, 1);
    QCOMPARE(rowText(0), QStringLiteral("Склад (Тревога)"));
    const QColor alarmColour = rowBackground(0);

    QSignalSpy changed(&rig->names, &QAbstractItemModel::dataChanged);
    // The alarm came from this console alone. Once it leaves, the summary has to fall back to the
    // lower-ranking state of console 3.
    rig->plans->scene(uidA)->removePKU(0x0102);
    QCOMPARE(rig->plans->scene(uidA)->summaryState(), armedCode);
    QCOMPARE(rowText(0), QStringLiteral("Склад (Взят)"));
    QCOMPARE(rowBackground(0),
             stateColor(backgroundIndex(deviceTypeClass(armedCode)), Qt::transparent));
    QVERIFY(rowBackground(0) != alarmColour);
    // One removal causes one change of the row, with text and colour together.
    QCOMPARE(changed.size(), 1);

    // The last console gone, the row shows no state.
    rig->plans->scene(uidA)->removePKU(0x0103);
    // The consoles are still in the registry with their states; the summary counts just those on
    // the plan, so it returns to 0.
    QCOMPARE(rig->plans->scene(uidA)->summaryState(), quint8(0));
    QCOMPARE(rowText(0), QStringLiteral("Склад ()"));
}

// Views and tab widgets need a QApplication, which this macro creates. The moc output is included
// below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestGMaps)
#include "tst_gmaps.moc"
