/*
 * Runs one plan: loads a set of symbols per console, colours them by live states, marks a picked
 * unit and turns clicks into signals, a menu or a direct command. The update slots work out each
 * unit's look from the registry's console and pass it through setBlink(); those for relays,
 * partitions and devices also reduce all consoles to one plan state, announced when it changes.
 * Two timers, started on demand, drive the blinking and the marks. Updates reach a console only
 * once loadPKU() has made its set.
 */
#include "client/plans/bmscene.h"

#include "client/link/pkucache.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/plans/baseitem.h"
#include "client/plans/partitem.h"
#include "client/plans/pkuitem.h"
#include "client/plans/planfile.h"
#include "client/plans/planmenu.h"
#include "client/plans/unitlook.h"
#include "server/journal/adcvaluetext.h"

#include <QFile>
#include <QFileInfo>
#include <QGraphicsEllipseItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QImageReader>
#include <QMenu>
#include <QStyle>
#include <QTimerEvent>

#include <cmath>

namespace {

// Packs a console key and a unit number into one set element: key 0x0102 and unit 0x0305 give
// 0x01020305. blinkTick() takes them apart by the same 16-bit split, so both must change together.
quint32 blinkElement(quint16 key, quint16 unit)
{
    return (quint32(key) << 16) | unit;
}

// The ring's diameter keeps to eight bits: a symbol 250 wide gets a ring of 4.
quint8 ringDiameter(const BaseItem *item)
{
    double size = qMax(item->rect.width(), item->rect.height());
    // Point 1 holds the scale in its x, so a symbol with a single point has scale 1. One of 20 by
    // 12 with scale 1.5 gets a ring of 20 * 1.5 + 10 = 40.
    if (item->points.size() > 1) {
        const double scale = item->points.at(1).x();
        // The scale comes from a plan file: one that is not finite, or absurdly large, counts
        // as absent, like the symbol itself takes it.
        if (std::isfinite(scale) && std::abs(scale) > 1e-9 && std::abs(scale) < 1e6)
            size *= scale;
    }
    return quint8(qRound(size) + 10);
}

} // namespace

bmScene::bmScene(QObject *parent) : QGraphicsScene(parent) {}

bmScene::~bmScene()
{
    if (menu) {
        // Closing the menu emits aboutToHide, which is tied to stopShowObject(). The ties are cut
        // first so that the closing menu calls no slot of a scene being destroyed.
        menu->disconnect(this);
        menu->close();
    }
    // The sets delete their symbols and rings before the base class deletes what is left.
    const QMap<quint16, PKUItem *> sets = consoles;
    consoles.clear();
    qDeleteAll(sets);
}

void bmScene::loadName()
{
    readPlanTitle(siteNamePath(uid), title);
}

// Creates the console's set, or empties the one it has, and fills it from the plan file. The set
// stays in the map when the file gives nothing, so the console still belongs to the plan. Symbols
// must be created before refreshConsole(), which colours just the units that exist by then.
void bmScene::loadPKU(quint16 key)
{
    PKUItem *set = consoles.value(key);
    if (set) {
        set->clear();
    } else {
        set = new PKUItem(key, this, this);
        consoles.insert(key, set);
    }

    PlanMaps maps;
    if (loadPlanFile(fileNamePlanPKU(uid, quint8(key >> 8), quint8(key & 0xFF)), maps) > 0) {
        set->clear();
        for (int kind = unitZone; kind <= unitDevice; ++kind)
            set->createItems(maps[kind].symbols, maps[kind].polygons, unitType(kind));
    }

    refreshConsole(key);


    // While no server is set, the console loaded settles it by the key's high byte: key 0x0203
    // gives server 2. Later consoles leave it as it is.
    if (server == 0)
        server = quint8(key >> 8);
}

// Takes the console off the plan and deletes its plan file. The set leaves the map first, so
// refreshSummary() reckons without it. A key that is not on the plan returns early, and its file
// stays on disk.
void bmScene::removePKU(quint16 key)
{
    PKUItem *set = consoles.take(key);
    if (!set)
        return;
    shownConsoles.remove(key);
    delete set;
    // The console's states no longer count for the plan's summary; its blinking units go at
    // the next tick.
    refreshSummary();
    const QString path = fileNamePlanPKU(uid, quint8(key >> 8), quint8(key & 0xFF));
    if (QFile::exists(path))
        QFile::remove(path);
}

// Marks every symbol of a unit: areas join a list whose dashes showTick() moves, other symbols get
// a dotted ring each. Earlier marks are kept, and a repeated call adds further rings, though an
// area is listed once. To have just one unit marked, call stopShowObject() first, as the mouse
// handlers do.
void bmScene::showObject(quint16 key, quint16 unit, unitType type)
{
    PKUItem *set = consoles.value(key);
    if (!set || !set->hasUnit(unit, type))
        return;
    const QList<BaseItem *> symbols = set->units(type).value(unit);
    if (type == unitPartition) {
        for (BaseItem *item : symbols) {
            auto *area = dynamic_cast<PartItem *>(item);
            if (area && !set->markedAreas.contains(area))
                set->markedAreas.append(area);
        }
    } else {
        for (BaseItem *item : symbols) {
            const int diameter = ringDiameter(item);
            auto *ring = new QGraphicsEllipseItem(-(diameter >> 1), -(diameter >> 1), diameter,
                                                  diameter);
            QPen pen;
            pen.setStyle(Qt::DotLine);
            pen.setWidth(2);
            ring->setPen(pen);
            ring->setBrush(Qt::NoBrush);
            ring->setPos(item->pos());
            ring->setZValue(9);
            addItem(ring);
            set->markRings.append(ring);
        }
    }
    shownConsoles.insert(key);
    if (showTimerId == 0)
        showTimerId = startTimer(showInterval, Qt::CoarseTimer);
}

void bmScene::stopShowObject()
{
    if (showTimerId == 0)
        return;
    killTimer(showTimerId);
    showTimerId = 0;
    for (const quint16 key : std::as_const(shownConsoles)) {
        if (PKUItem *set = consoles.value(key))
            set->clearMarks();
    }
    shownConsoles.clear();
}

// Kinds outside the range from relay to device share the zone set, so a stray value is not used as
// an index.
QSet<quint32> &bmScene::blinkSet(unitType type)
{
    if (type >= unitRelay && type <= unitDevice)
        return blinking[type];
    return blinking[unitZone];
}

// Gives a unit its state and starts or ends its blinking. A unit that joins takes the phase of the
// moment, so all blink in step; one that stops gets phase 0, so that it is not left in swapped
// colours. When the last one stops, the timer ends and the phase goes back to normal for the next
// start.
void bmScene::setBlink(quint16 key, quint16 unit, unitType type, quint8 state, bool on)
{
    PKUItem *set = consoles.value(key);
    if (!set)
        return;
    if (on) {
        set->setUnitState(unit, type, state, blinkPhase ? 1 : 0);
        blinkSet(type).insert(blinkElement(key, unit));
        if (blinkTimerId == 0)
            blinkTimerId = startTimer(blinkInterval, Qt::CoarseTimer);
        return;
    }
    set->setUnitState(unit, type, state, 0);
    blinkSet(type).remove(blinkElement(key, unit));
    if (blinkTimerId != 0 && blinkingCount() == 0) {
        killTimer(blinkTimerId);
        blinkTimerId = 0;
        blinkPhase = false;
    }
}

void bmScene::applyBlinkPhase(quint16 key, quint16 unit, unitType type, bool phase)
{
    PKUItem *set = consoles.value(key);
    // A console that left the plan, or a unit that a reloaded plan file no longer has, blinks
    // no more: nothing would ever end its blinking.
    if (!set || !set->hasUnit(unit, type)) {
        blinkSet(type).remove(blinkElement(key, unit));
        return;
    }
    const QList<BaseItem *> symbols = set->units(type).value(unit);
    for (BaseItem *item : symbols)
        item->setMode(phase ? 1 : 0);
}

bool bmScene::isBlinking(quint16 key, quint16 unit, unitType type) const
{
    return const_cast<bmScene *>(this)->blinkSet(type).contains(blinkElement(key, unit));
}

int bmScene::blinkingCount() const
{
    int count = 0;
    for (const QSet<quint32> &set : blinking)
        count += int(set.size());
    return count;
}

// Stores the value without asking for a repaint. Every kind but relay and reader is looked up
// among the zones, so a partition or device number must not be passed here: it would be taken for
// the zone of that number.
void bmScene::setUnitRaw(quint16 key, quint16 unit, unitType type, quint8 value)
{
    PKUItem *set = consoles.value(key);
    if (!set)
        return;
    const unitType kind = (type == unitRelay || type == unitReader) ? type : unitZone;
    const QList<BaseItem *> symbols = set->units(kind).value(unit);
    for (BaseItem *item : symbols)
        item->rawValue = value;
}

void bmScene::setUnitText(quint16 key, quint16 zone, const QString &text, quint8 kind)
{
    PKUItem *set = consoles.value(key);
    if (!set)
        return;
    const QList<BaseItem *> symbols = set->zones.value(zone);
    // Only shape 3 carries text, and its variant decides the kind: 0 to 2 take the analog value
    // (kind 0), 3 takes dust, 4 takes count and interval. For a zone with symbols of variants 2
    // and 4, kind 8 changes and repaints only the second.
    for (BaseItem *item : symbols) {
        if (item->shape != 3)
            continue;
        if (item->variant <= 2 && kind == 0)
            item->text = text;
        else if (item->variant == 3 && kind == 10)
            item->typedTexts[10] = text;
        else if (item->variant == 4 && (kind == 7 || kind == 8))
            item->typedTexts[kind] = text;
        else
            continue;
        item->update();
    }
}

// Makes the next drawBackground() read the picture afresh, even when an earlier read failed and
// the file has not changed since. Deleting the item also takes it out of the scene.
void bmScene::dropBackground()
{
    delete background;
    background = nullptr;
    backgroundFailed = false;
}

void bmScene::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == 0)
        return;
    if (event->timerId() == showTimerId)
        showTick();
    else if (event->timerId() == blinkTimerId)
        blinkTick();
}

void bmScene::showTick()
{
    for (const quint16 key : std::as_const(shownConsoles)) {
        PKUItem *set = consoles.value(key);
        if (!set)
            continue;
        for (QGraphicsItem *ring : std::as_const(set->markRings))
            ring->setRotation(ring->rotation() + 5);
        for (PartItem *area : std::as_const(set->markedAreas)) {
            // The dash phase counts down and wraps from 1 to 6, skipping 0: 3, 2, 1, 6, 5.
            quint8 phase = quint8(area->dashPhase - 1);
            if (phase == 0)
                phase = 6;
            area->dashPhase = phase;
            area->update();
        }
    }
}

void bmScene::blinkTick()
{
    blinkPhase = !blinkPhase;
    for (int type = unitZone; type <= unitDevice; ++type) {
        // applyBlinkPhase may take elements out of the set being walked.
        const QSet<quint32> snapshot = blinking[type];
        for (const quint32 element : snapshot)
            applyBlinkPhase(quint16(element >> 16), quint16(element & 0xFFFF), unitType(type),
                            blinkPhase);
    }
    // The last element may have been dropped just now, for instance after removePKU(), which
    // leaves the blink sets alone. setBlink() returns early for such a console, so the timer has
    // to be ended here too.
    if (blinkingCount() == 0) {
        killTimer(blinkTimerId);
        blinkTimerId = 0;
        blinkPhase = false;
    }
}

// Marks the unit under the pointer, announces it and, unless double clicks control, opens its
// menu. Key, unit, type and variant are copied first, because a receiver of signalChangeNum() may
// reload or remove the symbols and leave the item pointer dangling.
void bmScene::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    event->accept();
    stopShowObject();
    BaseItem *item = symbolAt(event->scenePos(), event->widget());
    if (!item)
        return;
    const quint16 key = item->consoleKey;
    const quint16 unit = item->unit;
    const unitType type = item->type;
    const quint8 variant = item->variant;
    showObject(key, unit, type);
    // Whoever takes the pick may close the plan.
    const QPointer<bmScene> alive(this);
    emit signalChangeNum(key, unit, type);
    if (!alive || doubleClickControl || type < unitZone || type > unitDevice)
        return;
    openMenu(key, unit, type, variant, event->screenPos());
}

// Returns the topmost item if it is a symbol; the background picture or a marking ring gives null.
// A ring lying over its symbol would hide it from this lookup, so marks have to be cleared before
// the call. itemAt() needs the view's transform for items that ignore transformations.
BaseItem *bmScene::symbolAt(const QPointF &scenePos, QWidget *viewport) const
{
    QTransform deviceTransform;
    if (viewport) {
        if (auto *view = qobject_cast<QGraphicsView *>(viewport->parentWidget()))
            deviceTransform = view->viewportTransform();
    }
    return dynamic_cast<BaseItem *>(itemAt(scenePos, deviceTransform));
}

void bmScene::drawBackground(QPainter *painter, const QRectF &rect)
{
    if (!background) {
        const QString path = sitePhotoPath(uid);
        const QFileInfo info(path);
        // Decoding a damaged picture at every repaint of a blinking plan would stall the GUI
        // thread; it is read again only once the file changed.
        const bool changed = !backgroundFailed || info.size() != failedSize
                             || info.lastModified() != failedTime;
        if (changed) {
            QImageReader reader(path);
            const QImage image = reader.read();
            if (!image.isNull()) {
                backgroundFailed = false;
                background = addPixmap(QPixmap::fromImage(image));
                background->setZValue(0);
                // The top left pixel colours whatever the picture does not cover.
                setBackgroundBrush(QBrush(image.pixelColor(0, 0)));
            } else {
                backgroundFailed = true;
                failedSize = info.size();
                failedTime = info.lastModified();
            }
        }
    }
    QGraphicsScene::drawBackground(painter, rect);
}

ZuvivPKU *bmScene::heldConsole(quint16 key) const
{
    return registry ? registry->mapPKU.value(key, nullptr) : nullptr;
}

int bmScene::heldCount() const
{
    return registry ? int(registry->mapPKU.size()) : 0;
}

// Unit 0 stands for all units of the kind. Without a held console they get the look of a default
// UnitLook; a unit the plan does not draw is ignored. The raw value goes in before setBlink(), so
// symbols that draw by it already have it when the new state is shown.
void bmScene::updateUnits(quint16 key, quint16 unit, unitType type)
{
    PKUItem *set = consoles.value(key);
    if (!set)
        return;
    const ZuvivPKU *pku = heldConsole(key);
    auto apply = [&](quint16 n) {
        const UnitLook look = pku ? unitLook(*pku, n, type) : UnitLook();
        if (type == unitZone || type == unitReader || type == unitRelay)
            setUnitRaw(key, n, type, look.raw);
        setBlink(key, n, type, look.display, look.blink);
    };
    if (unit != 0) {
        if (set->hasUnit(unit, type))
            apply(unit);
        return;
    }
    const QList<quint16> units = set->units(type).keys();
    for (const quint16 n : units) {
        if (type != unitDevice || n != 0)
            apply(n);
    }
    // Device 0 is the console itself: refreshed with every device.
    if (type == unitDevice && set->hasUnit(0, unitDevice))
        apply(0);
}

QList<PlanConsole> bmScene::planConsoles() const
{
    QList<PlanConsole> list;
    for (auto it = consoles.cbegin(); it != consoles.cend(); ++it)
        list.append({heldConsole(it.key()), it.value()});
    return list;
}

void bmScene::slotUpdateSh(ushort numPKU, ushort fsh)
{
    updateUnits(numPKU, fsh, unitZone);
}

void bmScene::slotUpdateRd(ushort numPKU, ushort frd)
{
    updateUnits(numPKU, frd, unitReader);
}

void bmScene::slotUpdateRl(ushort numPKU, ushort frl)
{
    if (!consoles.contains(numPKU))
        return;
    updateUnits(numPKU, frl, unitRelay);
    const SummaryChoice choice = relaysSummary(planConsoles());
    if (choice.state != relaysState) {
        relaysState = choice.state;
        relaysRank = choice.rank;
        updateSceneState();
    }
}

void bmScene::slotUpdatePart(ushort numPKU, ushort part)
{
    if (!consoles.contains(numPKU))
        return;
    updateUnits(numPKU, part, unitPartition);
    const SummaryChoice choice = partsSummary(planConsoles());
    if (choice.state != partsState || choice.rank != partsRank) {
        partsState = choice.state;
        partsRank = choice.rank;
        updateSceneState();
    }
}

void bmScene::slotUpdateDev(ushort numPKU, uchar dev)
{
    if (!consoles.contains(numPKU))
        return;
    updateUnits(numPKU, dev, unitDevice);
    const SummaryChoice choice = devicesSummary(planConsoles());
    if (choice.state != devicesState) {
        devicesState = choice.state;
        devicesRank = choice.rank;
        updateSceneState();
    }
}

// Recomputes all three parts before the one call of updateSceneState(), so that removing a console
// emits at most one signal.
void bmScene::refreshSummary()
{
    const QList<PlanConsole> list = planConsoles();
    const SummaryChoice parts = partsSummary(list);
    const SummaryChoice devices = devicesSummary(list);
    const SummaryChoice relays = relaysSummary(list);
    partsState = parts.state;
    partsRank = parts.rank;
    devicesState = devices.state;
    devicesRank = devices.rank;
    relaysState = relays.state;
    relaysRank = relays.rank;
    updateSceneState();
}

void bmScene::updateSceneState()
{
    const quint8 state = sceneSummary({partsState, partsRank}, {devicesState, devicesRank},
                                      {relaysState, relaysRank});
    if (state == sceneState)
        return;
    // Stored before the signal, so a receiver that sets off another update is compared with the
    // new state.
    sceneState = state;
    emit signalUpdateSceneState(uid, state);
}

// Shows a live analog value at a zone listed for it. The text depends on the device's type and
// version, so the console must be held: zone 0x0305 is device 3, input 5, and an unknown version
// counts as 0. A value without a text shows as a question mark.
void bmScene::slotUpdateADC(ushort numPKU, ushort fsh, uchar adc)
{
    PKUItem *set = consoles.value(numPKU);
    if (!set || !set->adcZones.contains(fsh) || !set->hasUnit(fsh, unitZone))
        return;
    const ZuvivPKU *pku = heldConsole(numPKU);
    if (!pku)
        return;
    const quint8 device = quint8(fsh >> 8);
    QString text = adcValueText(quint8(pku->getDeviceType(device)), quint8(fsh & 0xFF), adc,
                                pku->liveDeviceVersions.value(device, 0));
    if (text.isEmpty())
        text = QStringLiteral("?");
    setUnitRaw(numPKU, fsh, unitZone, adc);
    setUnitText(numPKU, fsh, text, 0);
}

// These values are turned into text as they come, so unlike slotUpdateADC() no held console is
// needed. The kind picks the zone list to check; kinds other than 7, 8 and 10 are dropped.
void bmScene::slotUpdateADCV(ushort numPKU, ushort fsh, QVariant adc, uchar type)
{
    PKUItem *set = consoles.value(numPKU);
    if (!set)
        return;
    const QSet<quint16> *zones = nullptr;
    switch (type) {
    case 7:
        zones = &set->countZones;
        break;
    case 8:
        zones = &set->intervalZones;
        break;
    case 10:
        zones = &set->dustZones;
        break;
    default:
        return;
    }
    if (zones->contains(fsh) && set->hasUnit(fsh, unitZone))
        setUnitText(numPKU, fsh, adc.toString(), type);
}

// Sends each held console up to four requests, one per value kind that has zones on the plan. The
// codes 7, 8 and 10 are those slotUpdateADCV() sorts by.
void bmScene::requestADC()
{
    for (auto it = consoles.cbegin(); it != consoles.cend(); ++it) {
        ZuvivPKU *pku = heldConsole(it.key());
        if (!pku)
            continue;
        const PKUItem *set = it.value();
        const std::pair<const QSet<quint16> *, quint8> kinds[] = {
            {&set->adcZones, 0}, {&set->countZones, 7}, {&set->intervalZones, 8},
            {&set->dustZones, 10}};
        for (const auto &[zones, kind] : kinds) {
            if (!zones->isEmpty())
                pku->requestADC(*zones, kind);
        }
    }
}

void bmScene::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event)
{
    // A symbol whose console is not held is neither marked nor announced here. The leading :: in
    // the call below is needed because the flag of the same name hides the free function.
    if (doubleClickControl) {
        stopShowObject();
        BaseItem *item = symbolAt(event->scenePos(), event->widget());
        if (item && heldConsole(item->consoleKey)) {
            const quint16 key = item->consoleKey;
            const quint16 unit = item->unit;
            const unitType type = item->type;
            showObject(key, unit, type);
            const QPointer<bmScene> alive(this);
            emit signalChangeNum(key, unit, type);
            if (!alive)
                return;
            // The pick may have taken the console away.
            if (ZuvivPKU *pku = heldConsole(key))
                ::doubleClickControl(*pku, key, unit, type, relaysSwitchedOn);
        }
    }
    QGraphicsScene::mouseDoubleClickEvent(event);
}

void bmScene::openMenu(quint16 key, quint16 unit, unitType type, quint8 variant,
                       const QPoint &at)
{
    const QList<PlanMenuEntry> entries = planMenuEntries(heldConsole(key), key, unit, type,
                                                         variant, heldCount(), fireTestMenu);
    // No nested event loop here: a server message handled inside it could delete this scene
    // and its view while their mouse handling still runs. The menu lives on its own, is
    // deleted when closed, and an entry acts only while the scene lives and the registry,
    // asked again, holds the console.
    auto *popup = new QMenu;
    popup->setAttribute(Qt::WA_DeleteOnClose);
    QStyle *style = popup->style();
    for (const PlanMenuEntry &entry : entries) {
        if (entry.kind == PlanMenuEntry::Separator) {
            popup->addSeparator();
            continue;
        }
        const QIcon icon = entry.standardIcon >= 0
                               ? style->standardIcon(QStyle::StandardPixmap(entry.standardIcon))
                               : QIcon(entry.icon);
        QAction *action = popup->addAction(icon, entry.text);
        const auto command = entry.command;
        const bool isCommand = entry.kind == PlanMenuEntry::Command;
        const bool showsAnalog = entry.showsAnalog;
        // With the scene as context object, its end cuts the connection. The lambda keeps the key
        // and unit rather than the console or symbol, since either may be gone by the time an
        // entry is chosen.
        connect(action, &QAction::triggered, this,
                [this, key, unit, type, command, isCommand, showsAnalog] {
                    ZuvivPKU *pku = heldConsole(key);
                    if (!pku)
                        return;
                    if (!isCommand) {
                        emit signalChangeInfo(key, unit, type);
                        return;
                    }
                    command(*pku);
                    if (showsAnalog && registry)
                        emit registry->signalShowADC(key, unit);
                });
    }
    connect(popup, &QMenu::aboutToHide, this, &bmScene::stopShowObject);
    menu = popup;
    popup->popup(at);
}

// Unit 0 refreshes a whole kind. The relay, partition and device calls each bring the plan's state
// up to date, so one load may emit signalUpdateSceneState() up to three times, passing through
// states in between.
void bmScene::refreshConsole(quint16 key)
{
    slotUpdateSh(key, 0);
    slotUpdateRd(key, 0);
    slotUpdateRl(key, 0);
    slotUpdatePart(key, 0);
    slotUpdateDev(key, 0);
}
