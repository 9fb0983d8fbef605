/*
 * Keeps the symbols of one console by unit kind and number, and shows them on a scene when it has
 * one. createItems() fills the map of one kind and, for zones, the sets of value indicators;
 * setUnitState() recolours what it finds there. clearMarks() still writes to the marked areas, so
 * clear() runs it before deleting any symbol.
 */
#include "client/plans/pkuitem.h"

#include "client/plans/baseitem.h"
#include "client/plans/partitem.h"

#include <QGraphicsScene>

PKUItem::PKUItem(quint16 key, QGraphicsScene *planScene, QObject *parent)
    : QObject(parent), consoleKey(key), scene(planScene)
{
}

PKUItem::~PKUItem()
{
    // The scene has to be alive still: a QGraphicsScene deletes its items when it goes, and the
    // lists here would then point at freed symbols.
    clear();
}

PKUItem::UnitMap &PKUItem::units(unitType kind)
{
    switch (kind) {
    case unitRelay:
        return relays;
    case unitReader:
        return readers;
    case unitPartition:
        return partitions;
    case unitDevice:
        return devices;
    default:
        return zones;
    }
}

const PKUItem::UnitMap &PKUItem::units(unitType kind) const
{
    // The cast only reuses the switch above; callers still get a const map.
    return const_cast<PKUItem *>(this)->units(kind);
}

void PKUItem::createItems(const QMap<quint16, QList<qint8>> &symbols,
                          const QMap<quint16, QList<QPolygonF>> &polygons, unitType kind)
{
    UnitMap &map = units(kind);
    for (auto unit = symbols.cbegin(); unit != symbols.cend(); ++unit) {
        const QList<QPolygonF> unitPolygons = polygons.value(unit.key());
        const QList<qint8> &bytes = unit.value();
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const quint8 symbolByte = quint8(bytes.at(i));
            BaseItem *item = BaseItem::fromSymbolByte(symbolByte);
            if (!item)
                continue;
            item->consoleKey = consoleKey;
            item->unit = unit.key();
            item->type = kind;
            item->setItem(unitPolygons.value(i));
            // This appends, so a second call for the same kind adds to the first. The key appears
            // only once a symbol exists, and hasUnit() relies on that.
            map[unit.key()].append(item);
            if (scene)
                scene->addItem(item);

            if (kind == unitZone && item->shape == 3) {
                switch (item->variant) {
                case 0:
                case 1:
                    item->rawValue = 255;
                    adcZones.insert(unit.key());
                    break;
                case 2:
                    adcZones.insert(unit.key());
                    break;
                case 3:
                    dustZones.insert(unit.key());
                    break;
                case 4:
                    countZones.insert(unit.key());
                    intervalZones.insert(unit.key());
                    break;
                default:
                    break;
                }
            }
        }
    }
}

bool PKUItem::hasUnit(quint16 unit, unitType kind) const
{
    // units() falls back to the zones, so without this check an unknown kind would be answered
    // from the zone map.
    if (kind < unitZone || kind > unitDevice)
        return false;
    return units(kind).contains(unit);
}

void PKUItem::setUnitState(quint16 unit, unitType kind, quint8 state, quint8 phase)
{
    const UnitMap &map = units(kind);
    const auto found = map.constFind(unit);
    if (found == map.cend())
        return;
    for (BaseItem *item : found.value()) {
        // Colours go first: an area's setState() refills both colour sets without choosing between
        // them.
        item->setState(state);
        item->setMode(phase);
    }
}

void PKUItem::clearMarks()
{
    // A deleted QGraphicsItem leaves its scene by itself. The marked areas are not owned through
    // their list, so they are only reset.
    qDeleteAll(markRings);
    markRings.clear();
    for (PartItem *area : std::as_const(markedAreas)) {
        area->dashPhase = 0;
        area->update();
    }
    markedAreas.clear();
}

void PKUItem::clear()
{
    clearMarks();
    for (UnitMap *map : {&zones, &relays, &readers, &partitions, &devices}) {
        // The copy keeps the lists to walk, while the member map is emptied first and so never
        // holds a freed pointer.
        const UnitMap symbols = *map;
        map->clear();
        for (const QList<BaseItem *> &list : symbols) {
            for (BaseItem *item : list) {
                // removeItem() hands ownership back to the caller, so the delete has to follow.
                if (item->scene())
                    item->scene()->removeItem(item);
                delete item;
            }
        }
    }
    adcZones.clear();
    countZones.clear();
    intervalZones.clear();
    dustZones.clear();
}

int PKUItem::symbolCount() const
{
    int count = 0;
    for (const UnitMap *map : {&zones, &relays, &readers, &partitions, &devices}) {
        // Counts symbols, not units: a zone drawn twice counts 2.
        for (const QList<BaseItem *> &list : *map)
            count += int(list.size());
    }
    return count;
}
