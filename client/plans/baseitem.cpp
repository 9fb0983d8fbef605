/*
 * Builds plan symbols from their file bytes and keeps their colours. A state byte becomes two
 * stored sets of pens and brushes, one per blink phase; choosing a phase copies one set into those
 * in use and asks for a repaint, so a new state shows only after the next setMode().
 */
#include "client/plans/baseitem.h"

#include "client/link/zuvivstatic.h"
#include "client/plans/partitem.h"
#include "client/plans/sensoritem.h"

#include <cmath>

BaseItem::BaseItem() : outlinePen(QColor(Qt::black), 1) {}

BaseItem::~BaseItem() = default;

BaseItem *BaseItem::fromSymbolByte(quint8 symbolByte)
{
    if (symbolByte >= 128)
        return nullptr;
    BaseItem *item = symbolByte < 16 ? static_cast<BaseItem *>(new PartItem)
                                     : static_cast<BaseItem *>(new SensorItem);
    // Byte 0x32 gives a placed symbol of shape 3, variant 2. Bytes below 16 have shape 0 and get
    // no rectangle here.
    item->shape = symbolByte >> 4;
    item->variant = symbolByte & 15;
    if (item->shape != 0)
        item->rect = SensorItem::symbolRect(item->shape, item->variant);
    item->setState(0);
    item->setMode(0);
    return item;
}

QRectF BaseItem::boundingRect() const
{
    return rect;
}

void BaseItem::setState(quint8 state)
{
    // State 0x52 paints the body in colour 5 and the glyph in colour 2; the alternate phase swaps
    // them.
    const QColor high = stateColor(state >> 4, Qt::black);
    const QColor low = stateColor(state & 15, Qt::gray);

    bodyBrushNormal = QBrush(high);
    bodyPenNormal = QPen(high, 1);
    bodyPenNormal.setJoinStyle(Qt::MiterJoin);
    glyphBrushNormal = QBrush(low);
    glyphPenNormal = QPen(low, 1);
    glyphPenNormal.setJoinStyle(Qt::MiterJoin);

    // Blinking swaps body and glyph colours.
    glyphPenAlternate = bodyPenNormal;
    bodyPenAlternate = glyphPenNormal;
    glyphBrushAlternate = bodyBrushNormal;
    bodyBrushAlternate = glyphBrushNormal;
}

void BaseItem::setMode(quint8 phase)
{
    if (phase == 0) {
        bodyPen = bodyPenNormal;
        glyphPen = glyphPenNormal;
        bodyBrush = bodyBrushNormal;
        glyphBrush = glyphBrushNormal;
    } else {
        bodyPen = bodyPenAlternate;
        glyphPen = glyphPenAlternate;
        bodyBrush = bodyBrushAlternate;
        glyphBrush = glyphBrushAlternate;
    }
    update();
}

QPointF BaseItem::finitePoint(const QPointF &point)
{
    // A NaN or infinite position corrupts the scene's item index and its painting.
    if (std::isfinite(point.x()) && std::isfinite(point.y()))
        return point;
    return {};
}
