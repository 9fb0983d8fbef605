#pragma once

#include "client/plans/unittype.h"

#include <QBrush>
#include <QGraphicsItem>
#include <QMap>
#include <QPen>
#include <QPolygonF>
#include <QRectF>
#include <QString>

// One symbol of a unit on a plan: an area (PartItem) or a placed pictogram (SensorItem).
//
// The fields `shape` and `type` hide QGraphicsItem::shape() and QGraphicsItem::type() by name;
// reach those through a QGraphicsItem pointer. The scene tells symbols apart with dynamic_cast.
//
// A state byte holds two colour codes of the shared colour table (stateColor): the high nibble
// and the low nibble. setState() prepares the colours of both blink phases, setMode() shows one.
class BaseItem : public QGraphicsItem
{
public:
    BaseItem();
    ~BaseItem() override;

    // A new symbol for a symbol byte of a plan file, with its shape, variant, z value and own
    // rectangle set and the colours of state 0 shown; null for bytes 128..255, which make none.
    // Bytes 0..15 make areas, 16..127 placed symbols.
    static BaseItem *fromSymbolByte(quint8 symbolByte);

    QRectF boundingRect() const override;

    // Stores the points of the plan file and places the symbol. Plan files are outside input: a
    // point with a coordinate that is not finite reads (0, 0); a scale or rotation that is not
    // finite is taken as absent.
    virtual void setItem(const QPolygonF &itemPoints) = 0;
    // The points in scene coordinates, the first being the symbol's place; empty without points.
    virtual QPolygonF scenePolygon() const = 0;
    // Prepares the colours of both phases; nothing drawn changes until setMode().
    virtual void setState(quint8 state);
    // Shows phase 0 (normal colours) or 1 (alternate colours) and repaints.
    void setMode(quint8 phase);

    quint16 consoleKey = 0;
    quint16 unit = 0;
    unitType type = unitZone;
    quint8 shape = 0;
    quint8 variant = 0;
    QPolygonF points;

    QPen outlinePen;
    // Nothing draws with the body pens; they stay in step with the body brushes.
    QPen bodyPen, bodyPenNormal, bodyPenAlternate;
    QPen glyphPen, glyphPenNormal, glyphPenAlternate;
    QBrush bodyBrush, bodyBrushNormal, bodyBrushAlternate;
    QBrush glyphBrush, glyphBrushNormal, glyphBrushAlternate;

    QRectF rect;
    // The unit's last raw state or analog value; some placed symbols draw differently by it.
    qint16 rawValue = 0;
    // Value indicator texts: the analog value, and the others by value kind (7 count,
    // 8 interval, 10 dust).
    QString text;
    QMap<quint8, QString> typedTexts;

protected:
    // A plan file point with a coordinate that is not finite reads (0, 0).
    static QPointF finitePoint(const QPointF &point);
};
