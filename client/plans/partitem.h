#pragma once

#include "client/plans/baseitem.h"

#include <QPainterPath>

// An area in plan coordinates: variant 0 a rectangle, 1 an ellipse, 2 a polygon; the other
// variants draw nothing and take no clicks. Its position stays at the origin.
class PartItem : public BaseItem
{
public:
    PartItem();

    // The exact outline for hit tests.
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
               QWidget *widget = nullptr) override;
    // Variant 2: the polygon's corners; other variants: P0 the top-left corner, P1 the size.
    void setItem(const QPolygonF &itemPoints) override;
    QPolygonF scenePolygon() const override;
    // Only the low nibble colours an area, half transparent; the alternate phase lightens it.
    void setState(quint8 state) override;

    // 0: normal outline; 1..6: the area is marked and outlined dashed from this offset.
    quint8 dashPhase = 0;
};
