/*
 * Builds and holds the plans: loading a cache folder makes one scene with two views, and the rest
 * of the code finds those three again by the plan's uid. Views become tab pages through one set of
 * helpers that hides whether there is one level of tabs or two, so callers pass the main tab
 * widget with its map of server tabs. A change of layout takes the pages out and adds them again
 * without reloading the scenes. Updates from the servers arrive per plan and load a plan not yet
 * held, while plans are unloaded once the answers of the configured servers are complete.
 * Registry, tab widgets and name model must be set before plans are loaded, since loading wires
 * them up.
 */
#include "client/plans/gmaps.h"

#include "client/link/pkucache.h"
#include "client/link/zuvivcpku.h"
#include "client/models/bmplanname.h"
#include "client/plans/baseitem.h"
#include "client/plans/bmscene.h"
#include "client/plans/pkuitem.h"
#include "client/plans/planfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QTabWidget>

#include <cmath>
#include <limits>

namespace {

// loadPlan refuses a new plan once 255 are held.
constexpr int maxPlans = 255;

// "sPKUsss-ccc.bin": server and console from 1 to 255, else 0.
quint16 planFileKey(const QString &name)
{
    // The name is cut at fixed positions: "sPKU001-002.bin" gives "001" and "002", so the key is 1
    // * 256 + 2 = 258. The file pattern used by loadPlan also lets 000 and 256 to 299 through,
    // which the range check turns into 0. As a server is at least 1, 0 is never a real key.
    bool okServer = false;
    bool okConsole = false;
    const int server = name.mid(4, 3).toInt(&okServer, 10);
    const int console = name.mid(8, 3).toInt(&okConsole, 10);
    if (!okServer || !okConsole || server < 1 || server > 255 || console < 1 || console > 255)
        return 0;
    return quint16(server * 256 + console);
}

// Converting a double outside the range of int is undefined in C++, so the value is clamped first.
// For example 10.5 gives 11, -2.5 gives -3 and 1e12 gives the largest int.
int roundedCoordinate(qreal v)
{
    const double r = std::round(double(v)); // halves away from zero
    // The negated comparison is also true for NaN, which therefore ends up as the smallest int
    // instead of reaching the cast.
    if (!(r >= double(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();
    if (r > double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(r);
}

} // namespace

QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md4);
    // The device is read through to its end here. A read error gives the same empty result as a
    // file that does not open, so callers test for emptiness alone.
    if (!hash.addData(&file))
        return {};
    return hash.result();
}

QByteArray hashPlanName(const QString &uid)
{
    return fileDigest(siteNamePath(uid));
}

QByteArray hashPlanPKU(const QString &uid, quint8 server, quint8 console)
{
    return fileDigest(fileNamePlanPKU(uid, server, console));
}

GMaps::GMaps(QObject *parent) : QObject(parent) {}

GMaps::~GMaps()
{
    // Disconnected first, because deleting pages changes the current tab and would otherwise run
    // slotTabChanged in the middle of the teardown. The second views then go before the first
    // ones, since a first view is the parent of the scene both of them show.
    watchTabs(false);
    // A deleted page leaves its tab widget by itself; the scenes go with their first views.
    for (Views *views : {&viewsSecond, &viewsFirst}) {
        for (const QPointer<QGraphicsView> &view : std::as_const(*views))
            delete view.data();
        views->clear();
    }
    for (ServerTabs *tabs : {&serverTabsFirst, &serverTabsSecond}) {
        for (const QPointer<QTabWidget> &tab : std::as_const(*tabs))
            delete tab.data();
        tabs->clear();
    }
    // A scene deleted along with its first view has left a null pointer here, and deleting null
    // does nothing.
    for (const QPointer<bmScene> &scene : std::as_const(sceneMap))
        delete scene.data();
}

void GMaps::setRegistry(ZuvivCPKU *newRegistry)
{
    // Takes effect for plans loaded from now on: loadPlan copies the pointer into the scene and
    // makes the connections then.
    registry = newRegistry;
}

void GMaps::setTabWidgets(QTabWidget *first, QTabWidget *second)
{
    // Watching is switched off while the members still point at the old widgets, as watchTabs
    // finds what to disconnect through them. It is switched on again for the new pair.
    const bool watching = onlyTwoPlans;
    if (watching)
        setOnlyTwoPlans(false);
    tabFirst = first;
    tabSecond = second;
    if (watching)
        setOnlyTwoPlans(true);
}

void GMaps::setPlanNames(BmPlanName *model)
{
    planNames = model;
}

void GMaps::setServerNames(const QMap<quint8, QString> *names)
{
    // The map is read later, whenever a server tab is created, so it must outlive its use here. A
    // tab that already exists keeps the text it was given.
    serverNames = names;
}

void GMaps::setConfiguredServers(const QSet<quint8> &servers)
{
    configuredServers = servers;
}

void GMaps::applyFlags(bmScene *scene) const
{
    scene->doubleClickControl = doubleClick;
    scene->fireTestMenu = fireTest;
}

void GMaps::loadPlan(const QString &uid, double scale)
{
    if (sceneMap.contains(uid) || sceneMap.size() >= maxPlans)
        return;

    // Hidden until a tab takes them: with two levels a plan without a console gets no tab, and its
    // views must not appear loose on top of the tab widget that is their parent.
    auto *first = new QGraphicsView(tabFirst.data());
    auto *second = new QGraphicsView(tabSecond.data());
    first->hide();
    second->hide();
    // Scaling by 0 would collapse the view's transform, so 0 means "leave as is".
    if (std::abs(scale) > 1e-9) {
        first->scale(scale, scale);
        second->scale(scale, scale);
    }

    // The first view owns the scene, the second one merely shows it.
    auto *scene = new bmScene(first);
    scene->uid = uid;
    // Set before the consoles are loaded below, because loadPKU refreshes their states and a scene
    // without a registry shows none.
    scene->registry = registry;
    if (ZuvivCPKU *r = registry.data()) {
        connect(r, &ZuvivCPKU::signalUpdateSh, scene, &bmScene::slotUpdateSh);
        connect(r, &ZuvivCPKU::signalUpdateEx, scene, &bmScene::slotUpdateRl);
        connect(r, &ZuvivCPKU::signalUpdateRl, scene, &bmScene::slotUpdateRl);
        connect(r, &ZuvivCPKU::signalUpdateRd, scene, &bmScene::slotUpdateRd);
        connect(r, &ZuvivCPKU::signalUpdatePart, scene, &bmScene::slotUpdatePart);
        connect(r, &ZuvivCPKU::signalUpdateDeviceState, scene, &bmScene::slotUpdateDev);
        connect(r, &ZuvivCPKU::signalUpdateADCV, scene, &bmScene::slotUpdateADCV);
        // The signal is overloaded, so the wanted signature has to be named.
        connect(r, qOverload<ushort, ushort, uchar>(&ZuvivCPKU::signalUpdateADC), scene,
                &bmScene::slotUpdateADC);
    }

    scene->loadName();
    const QStringList files =
        QDir(siteFolderPath(uid))
            .entryList({QStringLiteral("sPKU[0-2][0-9][0-9]-[0-2][0-9][0-9].bin")}, QDir::Files,
                       QDir::Unsorted);
    for (const QString &name : files) {
        if (const quint16 key = planFileKey(name))
            scene->loadPKU(key);
    }
    applyFlags(scene);

    connect(scene, &bmScene::signalChangeInfo, this, &GMaps::signalChangeInfo);
    connect(scene, &bmScene::signalChangeNum, this, &GMaps::signalChangeNum);
    if (planNames)
        connect(scene, &bmScene::signalUpdateSceneState, planNames.data(),
                &BmPlanName::slotUpdateSceneState);

    // The maps must be filled before addPlanTab, which looks up the views, the title and the
    // server by uid.
    viewsFirst.insert(uid, first);
    viewsSecond.insert(uid, second);
    sceneMap.insert(uid, scene);
    first->setScene(scene);
    second->setScene(scene);

    if (planNames) {
        planNames->addPlan(uid, scene->title);
        // The consoles' live states were summed up while they loaded, before the row existed.
        if (scene->summaryState() != 0)
            planNames->slotUpdateSceneState(uid, scene->summaryState());
    }
    addPlanTab(uid);
}

bmScene *GMaps::scene(const QString &uid) const
{
    return sceneMap.value(uid);
}

QGraphicsView *GMaps::firstView(const QString &uid) const
{
    return viewsFirst.value(uid);
}

QGraphicsView *GMaps::secondView(const QString &uid) const
{
    return viewsSecond.value(uid);
}

QTabWidget *GMaps::serverTab(bool second, quint8 server) const
{
    return (second ? serverTabsSecond : serverTabsFirst).value(server);
}

GMaps::ViewPlace GMaps::placeOf(QTabWidget *main, const ServerTabs &serverTabs,
                                 QGraphicsView *view) const
{
    if (singleLevel) {
        const int at = main ? main->indexOf(view) : -1;
        return at >= 0 ? ViewPlace{main, at} : ViewPlace{};
    }
    // The view is searched for under all servers rather than under the plan's own, so a page is
    // found wherever it was put earlier.
    for (const QPointer<QTabWidget> &tab : serverTabs) {
        const int at = tab ? tab->indexOf(view) : -1;
        if (at >= 0)
            return {tab.data(), at};
    }
    return {};
}

void GMaps::addViewTab(QTabWidget *main, ServerTabs &serverTabs, QGraphicsView *view, quint8 server,
                       const QString &title)
{
    if (!main || !view)
        return;
    if (singleLevel) {
        // Removing a tab does not delete its page. Adding the view again puts it at the end with
        // the current title.
        if (const ViewPlace place = placeOf(main, serverTabs, view); place.tabs)
            place.tabs->removeTab(place.index);
        main->addTab(view, title);
        return;
    }
    // Null both for a server without a tab yet and for one whose tab widget was deleted elsewhere;
    // either way a new one is built with the look of the main widget.
    QTabWidget *tab = serverTabs.value(server);
    if (!tab) {
        tab = new QTabWidget(main);
        tab->setSizePolicy(main->sizePolicy());
        tab->setFocusPolicy(main->focusPolicy());
        tab->setTabPosition(main->tabPosition());
        tab->setElideMode(main->elideMode());
        tab->setDocumentMode(main->documentMode());
        tab->setMovable(main->isMovable());
        // watchTabs connects the server tabs that exist when it runs, so one created later has to
        // be connected here.
        if (onlyTwoPlans)
            connect(tab, &QTabWidget::currentChanged, this, &GMaps::slotTabChanged,
                    Qt::UniqueConnection);
        serverTabs.insert(server, tab);
        main->addTab(tab, serverNames ? serverNames->value(server) : QString());
    }
    // A page belongs to one tab widget: out of its old place first.
    if (const ViewPlace place = placeOf(main, serverTabs, view); place.tabs)
        place.tabs->removeTab(place.index);
    tab->addTab(view, title);
}

void GMaps::addPlanTab(const QString &uid)
{
    // The first view stands for the whole plan: loadPlan creates both views together, so without
    // it there is nothing to place.
    QGraphicsView *first = viewsFirst.value(uid);
    if (!first)
        return;
    bmScene *scene = sceneMap.value(uid);
    const QString title = scene ? scene->title : QString();
    const quint8 server = scene ? scene->planServer() : 0;
    // With two levels a plan without a console has no tab.
    if (!singleLevel && server == 0)
        return;
    addViewTab(tabFirst, serverTabsFirst, first, server, title);
    addViewTab(tabSecond, serverTabsSecond, viewsSecond.value(uid), server, title);
}

void GMaps::removeViewTab(QTabWidget *main, ServerTabs &serverTabs, QGraphicsView *view)
{
    if (!view)
        return;
    if (singleLevel) {
        if (const ViewPlace place = placeOf(main, serverTabs, view); place.tabs)
            place.tabs->removeTab(place.index);
        return;
    }
    // The walk covers all server tabs, not just the one holding the view, and on the way drops
    // entries whose widget is gone and tabs left without pages. erase returns the next entry, so
    // the iterator advances by hand only when an entry stays.
    for (auto it = serverTabs.begin(); it != serverTabs.end();) {
        QTabWidget *tab = it.value();
        if (!tab) {
            it = serverTabs.erase(it);
            continue;
        }
        const int at = tab->indexOf(view);
        if (at >= 0)
            tab->removeTab(at);
        if (tab->count() == 0) {
            // The server comes back with a new tab at the end.
            if (main) {
                const int pos = main->indexOf(tab);
                if (pos >= 0)
                    main->removeTab(pos);
            }
            // Deletion waits for the event loop, so the tab widget stays valid for code still
            // running on it. Its map entry goes at once, and the server's next plan gets a fresh
            // tab.
            tab->deleteLater();
            it = serverTabs.erase(it);
            continue;
        }
        ++it;
    }
}

void GMaps::removePlan(const QString &uid)
{
    if (!sceneMap.contains(uid))
        return;
    // Out of the map first, so lookups by uid no longer find the plan while it is being taken
    // down.
    QPointer<bmScene> scene = sceneMap.take(uid);

    const QString folder = siteFolderPath(uid);
    for (const QString &path : {sitePhotoPath(uid), siteNamePath(uid)}) {
        if (QFile::exists(path) && !QFile::remove(path))
            qWarning("[GMaps::removePlan] %s: %s", "не удалось удалить файл", qUtf8Printable(path));
    }
    if (scene) {
        // consoleKeys returns a separate list, so removePKU may change the scene's consoles during
        // the loop. It also deletes the console's plan file, which has to happen before the folder
        // can be removed.
        for (const quint16 key : scene->consoleKeys())
            scene->removePKU(key);
    }
    // Only an empty folder goes: files the plan does not know stay, and so does the folder.
    QDir().rmdir(folder);
    if (scene)
        scene->deleteLater();

    if (const QPointer<QGraphicsView> view = viewsSecond.take(uid)) {
        removeViewTab(tabSecond, serverTabsSecond, view);
        view->deleteLater();
    }
    if (const QPointer<QGraphicsView> view = viewsFirst.take(uid)) {
        removeViewTab(tabFirst, serverTabsFirst, view);
        view->deleteLater();
    }
    // A plan listed again fetches its image again, and counts as new to the two-plans mode.
    imageDigests.remove(uid);
    shown.removeAll(uid);

    if (planNames)
        planNames->removePlan(uid);
}

void GMaps::showView(QTabWidget *main, const ServerTabs &serverTabs, QGraphicsView *view)
{
    if (!main || !view)
        return;
    const ViewPlace place = placeOf(main, serverTabs, view);
    if (!place.tabs)
        return;
    // With two levels the server tab has to come to the front as well as the plan's tab inside it.
    // With one level the place is the main widget itself.
    if (place.tabs != main)
        main->setCurrentWidget(place.tabs);
    place.tabs->setCurrentWidget(view);
}

void GMaps::showPlan(const QString &uid, const QPoint *point)
{
    const std::array<std::pair<QTabWidget *, QGraphicsView *>, 2> pairs = {
        std::pair<QTabWidget *, QGraphicsView *>{tabFirst, viewsFirst.value(uid)},
        std::pair<QTabWidget *, QGraphicsView *>{tabSecond, viewsSecond.value(uid)}};
    // A missing view or tab skips only that side, so the other tab widget still switches.
    for (int i = 0; i < 2; ++i) {
        QGraphicsView *view = pairs[i].second;
        if (!view)
            continue;
        showView(pairs[i].first, i == 0 ? serverTabsFirst : serverTabsSecond, view);
        if (point)
            view->centerOn(QPointF(*point));
    }
}

bool GMaps::showObject(quint16 key, quint16 unit, unitType type)
{
    for (auto it = sceneMap.cbegin(); it != sceneMap.cend(); ++it) {
        bmScene *scene = it.value();
        if (!scene)
            continue;
        PKUItem *set = scene->console(key);
        if (!set || !set->hasUnit(unit, type))
            continue;
        // The views are centred on the first corner of the unit's first symbol. The scene origin
        // is used when the unit has no symbol in the list or its outline is empty.
        QPoint point(0, 0);
        const QList<BaseItem *> symbols = set->units(type).value(unit);
        if (!symbols.isEmpty() && symbols.first()) {
            const QPolygonF outline = symbols.first()->scenePolygon();
            if (!outline.isEmpty())
                point = QPoint(roundedCoordinate(outline.first().x()),
                               roundedCoordinate(outline.first().y()));
        }
        const QString uid = it.key();
        showPlan(uid, &point);
        scene->showObject(key, unit, type);
        // The search ends at the first match, so a unit drawn on several plans is marked on one of
        // them.
        return true;
    }
    return false;
}

void GMaps::stopShowObject()
{
    for (const QPointer<bmScene> &scene : std::as_const(sceneMap))
        if (scene)
            scene->stopShowObject();
}

QList<quint16> GMaps::planConsoles(const QString &uid) const
{
    const bmScene *scene = sceneMap.value(uid);
    return scene ? scene->consoleKeys() : QList<quint16>();
}

void GMaps::removePlanConsole(const QString &uid, quint16 key)
{
    if (bmScene *scene = sceneMap.value(uid))
        scene->removePKU(key);
}

// Connecting picks the widgets whose pages are plan views in the present layout: the main ones
// with one level, the server tabs with two. Disconnecting covers both kinds, so it also works
// after singleLevel has changed and leaves no connection from the former layout.
void GMaps::watchTabs(bool on)
{
    QList<QTabWidget *> sources;
    if (singleLevel || !on) {
        sources << tabFirst.data() << tabSecond.data();
    }
    if (!singleLevel || !on) {
        for (const ServerTabs *tabs : {&serverTabsFirst, &serverTabsSecond})
            for (const QPointer<QTabWidget> &tab : *tabs)
                sources << tab.data();
    }
    for (QTabWidget *tab : std::as_const(sources)) {
        if (!tab)
            continue;
        if (on)
            connect(tab, &QTabWidget::currentChanged, this, &GMaps::slotTabChanged,
                    Qt::UniqueConnection);
        else
            disconnect(tab, &QTabWidget::currentChanged, this, &GMaps::slotTabChanged);
    }
}

void GMaps::setOnlyTwoPlans(bool on)
{
    // Old connections are dropped even when the mode stays on, so calling this with true again
    // moves the watching to the present layout. setDoubleTabs relies on that.
    if (onlyTwoPlans)
        watchTabs(false);
    onlyTwoPlans = on;
    if (on)
        watchTabs(true);
}

void GMaps::setDoubleTabs(bool on)
{
    // Has to change before the rewiring and the calls to addPlanTab below, as both choose their
    // widgets by it.
    singleLevel = !on;
    if (onlyTwoPlans)
        setOnlyTwoPlans(true);
    const std::array<std::pair<QTabWidget *, ServerTabs *>, 2> pairs = {
        std::pair<QTabWidget *, ServerTabs *>{tabFirst, &serverTabsFirst},
        std::pair<QTabWidget *, ServerTabs *>{tabSecond, &serverTabsSecond}};
    for (const auto &[main, tabs] : pairs) {
        for (const QPointer<QTabWidget> &tab : std::as_const(*tabs)) {
            if (!tab)
                continue;
            // The views outlive their server tab.
            while (tab->count() > 0) {
                // Index 0 each time, because the remaining pages move up. The page gets the main
                // widget as parent, since it would otherwise be deleted as a child of its server
                // tab.
                QWidget *page = tab->widget(0);
                tab->removeTab(0);
                page->setParent(main);
                page->hide();
            }
            tab->deleteLater();
        }
        tabs->clear();
    }
    for (QTabWidget *main : {tabFirst.data(), tabSecond.data()}) {
        if (!main)
            continue;
        // Clears plan pages and server tabs alike; the latter are still pages here because their
        // deletion is deferred.
        while (main->count() > 0)
            main->removeTab(0);
    }
    // Tabs are rebuilt in the order of the plan list, or in uid order without a model.
    const QStringList uids = planNames ? planNames->uids() : QStringList(sceneMap.keys());
    for (const QString &uid : uids)
        addPlanTab(uid);
}

void GMaps::setPlanDoubleClick(bool on)
{
    doubleClick = on;
    for (const QPointer<bmScene> &scene : std::as_const(sceneMap))
        if (scene)
            applyFlags(scene);
}

void GMaps::setFireTest(bool on)
{
    fireTest = on;
    for (const QPointer<bmScene> &scene : std::as_const(sceneMap))
        if (scene)
            applyFlags(scene);
}

void GMaps::slotTabChanged(int index)
{
    if (!onlyTwoPlans)
        return;
    // The changed widget is known only through sender(), so this must run as a slot of a tab
    // widget's signal. An emptied tab widget reports index -1, which yields no page and ends
    // below.
    auto *tabs = qobject_cast<QTabWidget *>(sender());
    if (!tabs)
        return;
    auto *view = qobject_cast<QGraphicsView *>(tabs->widget(index));
    if (!view)
        return;
    auto *scene = qobject_cast<bmScene *>(view->scene());
    // A plan already in the list keeps its position; being shown again does not make it newer.
    if (!scene || shown.contains(scene->uid))
        return;
    shown.append(scene->uid);
    // With A and B in the list, showing C makes it A, B, C; A is taken off the front and its
    // background dropped, leaving B and C. A plan unloaded meanwhile gives a null scene and is
    // passed over.
    while (shown.size() > 2) {
        bmScene *old = sceneMap.value(shown.takeFirst());
        if (old && old->background)
            old->dropBackground();
    }
}

bmScene *GMaps::currentScene(bool second) const
{
    QTabWidget *main = second ? tabSecond : tabFirst;
    if (!main)
        return nullptr;
    QWidget *page = main->currentWidget();
    // With two levels the main widget's page is a server tab widget, so the plan's view is one
    // step further down.
    if (!singleLevel) {
        auto *tab = qobject_cast<QTabWidget *>(page);
        page = tab ? tab->currentWidget() : nullptr;
    }
    auto *view = qobject_cast<QGraphicsView *>(page);
    return view ? qobject_cast<bmScene *>(view->scene()) : nullptr;
}

void GMaps::updatePlans(quint8 server, const QStringList &uids)
{
    // An empty list counts as an answer too, and a newer list replaces the server's former one.
    lists.insert(server, uids);
    // Plans go only once every configured server has answered on its current connection.
    const QList<quint8> answered = lists.keys();
    // The two sets must be equal. With servers 1 and 2 configured and only 1 heard, nothing is
    // removed, since a plan missing from the first list may still be in the second.
    if (QSet<quint8>(answered.cbegin(), answered.cend()) != configuredServers)
        return;
    QSet<QString> listed;
    for (const QStringList &list : std::as_const(lists))
        for (const QString &uid : list)
            listed.insert(uid);
    // A copy of the keys, because removePlan takes entries out of sceneMap during the loop. A plan
    // stays as long as one server lists it.
    const QStringList loaded = sceneMap.keys();
    for (const QString &uid : loaded)
        if (!listed.contains(uid))
            removePlan(uid);
}

void GMaps::forgetPlanList(quint8 server)
{
    // Without this entry updatePlans removes nothing until the server, if configured, has sent its
    // list again.
    lists.remove(server);
}

QByteArray GMaps::hashPlanImage(const QString &uid, bool useCache)
{
    // With useCache false the file is read again and the stored digest replaced, which is needed
    // after the picture on disk has changed.
    if (useCache) {
        const auto cached = imageDigests.constFind(uid);
        if (cached != imageDigests.cend())
            return cached.value();
    }
    const QByteArray digest = fileDigest(sitePhotoPath(uid));
    // A failed read is not stored, so a picture that was missing is looked for again on the next
    // call.
    if (!digest.isEmpty())
        imageDigests.insert(uid, digest);
    return digest;
}

QString GMaps::planFilePath(const QString &uid, quint8 server, quint8 console) const
{
    return fileNamePlanPKU(uid, server, console);
}

void GMaps::renameViewTab(QTabWidget *main, const ServerTabs &serverTabs, QGraphicsView *view,
                          const QString &title)
{
    if (!main || !view)
        return;
    // A view without a tab, as for a plan with no console in the two-level layout, is left alone;
    // it gets its title when addPlanTab places it.
    if (const ViewPlace place = placeOf(main, serverTabs, view); place.tabs)
        place.tabs->setTabText(place.index, title);
}

void GMaps::updatePlanName(const QString &uid)
{
    if (!sceneMap.contains(uid)) {
        // Loading reads the whole folder, the new name included, so nothing is left to update
        // afterwards.
        loadPlan(uid, 0);
        return;
    }
    bmScene *scene = sceneMap.value(uid);
    if (!scene)
        return;
    scene->loadName();
    renameViewTab(tabFirst, serverTabsFirst, viewsFirst.value(uid), scene->title);
    renameViewTab(tabSecond, serverTabsSecond, viewsSecond.value(uid), scene->title);
    if (planNames)
        planNames->setTitle(uid, scene->title);
}

void GMaps::updatePlanImage(const QString &uid)
{
    if (!sceneMap.contains(uid)) {
        loadPlan(uid, 0);
        return;
    }
    // The scene reads the new picture when it next draws its background.
    if (bmScene *scene = sceneMap.value(uid))
        scene->dropBackground();
}

void GMaps::updatePlanPKU(const QString &uid, quint16 key)
{
    if (!sceneMap.contains(uid)) {
        loadPlan(uid, 0);
        return;
    }
    bmScene *scene = sceneMap.value(uid);
    if (!scene)
        return;
    // May give the plan its server, if this is its first console.
    scene->loadPKU(key);
    // With two levels that console can be what entitles the plan to a tab, so it is placed now; a
    // plan already placed moves to the end of its server's tabs. With one level the tab does not
    // depend on consoles.
    if (!singleLevel)
        addPlanTab(uid);
}
