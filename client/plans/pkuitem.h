#pragma once

#include "client/plans/unittype.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPolygonF>
#include <QSet>

class BaseItem;
class PartItem;
class QGraphicsItem;
class QGraphicsScene;

// The symbols of one console on one plan, by unit kind and unit number. Owns its symbols and the
// marking rings; the scene only shows them.
class PKUItem : public QObject
{
    Q_OBJECT

public:
    using UnitMap = QMap<quint16, QList<BaseItem *>>;

    PKUItem(quint16 key, QGraphicsScene *planScene, QObject *parent = nullptr);
    ~PKUItem() override;

    // Creates the symbols of one unit kind from a plan file's two maps, in ascending unit order
    // and list order, and puts them on the scene. Symbol byte i pairs with polygon i; a missing
    // polygon is empty, and bytes 128..255 make nothing but use up their polygon.
    void createItems(const QMap<quint16, QList<qint8>> &symbols,
                     const QMap<quint16, QList<QPolygonF>> &polygons, unitType kind);

    bool hasUnit(quint16 unit, unitType kind) const;
    // The map of a kind; kinds outside 1..4 give the zones.
    UnitMap &units(unitType kind);
    const UnitMap &units(unitType kind) const;
    // Every symbol of the unit takes the state's colours and shows the phase.
    void setUnitState(quint16 unit, unitType kind, quint8 state, quint8 phase);
    // Deletes the rings and puts the marked areas back to their plain outline.
    void clearMarks();
    // Removes every symbol, and forgets the value indicators' zones with them: a reloaded plan
    // whose indicators went must not keep asking for their values.
    void clear();
    int symbolCount() const;

    quint16 consoleKey;
    UnitMap zones, relays, readers, partitions, devices;
    QGraphicsScene *scene;
    QList<QGraphicsItem *> markRings;
    QList<PartItem *> markedAreas;
    QSet<quint16> adcZones;
    QSet<quint16> countZones;
    QSet<quint16> intervalZones;
    QSet<quint16> dustZones;
};
