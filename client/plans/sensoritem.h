#pragma once

#include "client/plans/baseitem.h"

// A pictogram placed at a point of the plan, scaled and rotated, drawn in three passes: body in
// the high-nibble colour, glyph in the low-nibble colour (drawSensorGlyph), black outline.
class SensorItem : public BaseItem
{
public:
    SensorItem();

    // The symbol's own rectangle before scale and rotation.
    static QRectF symbolRect(quint8 shape, quint8 variant);

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
               QWidget *widget = nullptr) override;
    // P0 the position, P1.x the scale and P1.y the rotation in degrees, both applied only when
    // |P1.x| > 1e-9.
    void setItem(const QPolygonF &itemPoints) override;
    QPolygonF scenePolygon() const override;

    // Whether symbols that allow it are drawn from the pictures kept of their looks (the same
    // pixels, made once); off, every symbol draws its three passes.
    static bool pictureCache;

private:
    // Body, glyph and outline, in the symbol's own units.
    void paintPasses(QPainter *painter) const;
};
