/*
 * Draws an area of a plan and hit-tests it, from a point list and a variant. setItem() stores the
 * points and derives rect from them; shape() and paint() then read the same two fields, so clicks
 * land where the figure is drawn. setState() only prepares the colour sets, while paint() fills
 * with bodyBrush, which is not chosen here.
 */
#include "client/plans/partitem.h"

#include "client/link/zuvivstatic.h"

#include <QPainter>

PartItem::PartItem()
{
    setZValue(5.0);
}

QPainterPath PartItem::shape() const
{
    QPainterPath path;
    switch (variant) {
    case 0:
        path.addRect(rect);
        break;
    case 1:
        path.addEllipse(rect);
        break;
    case 2:
        // addPolygon() leaves the subpath open, so it is closed explicitly. The path's default
        // odd-even rule matches the fill that paint() asks for.
        path.addPolygon(points);
        path.closeSubpath();
        break;
    default:
        break;
    }
    return path;
}

void PartItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->setBrush(bodyBrush);
    if (dashPhase != 0) {
        QPen pen(QBrush(Qt::black), 3.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
        pen.setDashOffset(dashPhase);
        painter->setPen(pen);
    } else if (variant == 0) {
        // Width 0 makes a cosmetic pen, one pixel wide at any zoom.
        painter->setPen(QPen(bodyBrush, 0.0, Qt::CustomDashLine, Qt::SquareCap, Qt::BevelJoin));
    } else {
        painter->setPen(Qt::NoPen);
    }

    switch (variant) {
    case 0:
        painter->drawRect(rect);
        break;
    case 1:
        painter->drawEllipse(rect);
        break;
    case 2:
        painter->drawPolygon(points, Qt::OddEvenFill);
        break;
    default:
        break;
    }
}

void PartItem::setItem(const QPolygonF &itemPoints)
{
    points.clear();
    points.reserve(itemPoints.size());
    for (const QPointF &point : itemPoints)
        points.append(finitePoint(point));

    prepareGeometryChange();
    if (variant == 2) {
        rect = points.boundingRect();
    } else {
        // Missing points read as (0, 0). P0 (10, 20) with P1 (30, 40) gives a rect that reaches to
        // (40, 60).
        const QPointF corner = points.value(0);
        const QPointF size = points.value(1);
        rect = QRectF(corner.x(), corner.y(), size.x(), size.y());
    }
    update();
}

QPolygonF PartItem::scenePolygon() const
{
    if (points.isEmpty())
        return {};
    if (variant == 2)
        return points.translated(pos());
    QPolygonF result = points;
    // Only P0 is a place; P1 is a size and must not move with the item.
    result[0] += pos();
    return result;
}

void PartItem::setState(quint8 state)
{
    // State 0x21 gives colour 1 for low and colour 2 for high.
    QColor low = stateColor(state & 15, Qt::gray);
    QColor high = stateColor(state >> 4, Qt::black);
    // Black would hide the plan under it: it stays faint.
    low.setAlpha(low == QColor(Qt::black) ? 70 : 200);

    bodyPenNormal = QPen(low);
    glyphPenNormal = QPen(high);
    bodyBrushNormal = QBrush(low);
    glyphBrushNormal = QBrush(high);

    const QColor lowLight = low.lighter(120);
    const QColor highLight = high.lighter(120);
    bodyPenAlternate = QPen(lowLight);
    glyphPenAlternate = QPen(highLight);
    bodyBrushAlternate = QBrush(lowLight);
    glyphBrushAlternate = QBrush(highLight);
}
