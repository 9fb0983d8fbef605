/*
 * Draws the inner glyph of a sensor symbol in coordinates centred on the origin, with y growing
 * downwards. drawSensorGlyph() picks a function by shape, and that function picks the figure by
 * variant; some figures also depend on the raw value or the texts, and unknown combinations draw
 * nothing. Origin, pen and brush come from the caller, and the pen may come back changed.
 */
#include "client/plans/sensorglyph.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

namespace {

QPolygon points(std::initializer_list<QPoint> list)
{
    return QPolygon(QList<QPoint>(list));
}

// The glyphs marked "width 2" draw with a copy of the current pen two units wide.
void widenPen(QPainter *painter)
{
    // Nothing here saves the painter, so the width stays at 2 after the glyph is drawn; a caller
    // that goes on drawing must set its own pen again.
    QPen pen = painter->pen();
    pen.setWidth(2);
    painter->setPen(pen);
}

QString orQuestion(const QString &value, const QString &placeholder)
{
    // QMap::value() gives an empty string for a missing key, so a missing text and an empty one
    // both show the placeholder.
    return value.isEmpty() ? placeholder : value;
}

void drawShape1(QPainter *painter, quint8 variant)
{
    switch (variant) {
    case 0:
        painter->drawPolyline(points({{-6, -6}, {6, -6}, {-6, 6}, {6, 6}}));
        return;
    case 1:
        // QPolygon(QRect) puts its far corners at x + width and y + height, so the two bands span
        // y -10..-3 and 3..10 with a gap of 6 between them.
        painter->drawPolygon(QPolygon(QRect(-10, -10, 20, 7)), Qt::OddEvenFill);
        painter->drawPolygon(QPolygon(QRect(-10, 3, 20, 7)), Qt::OddEvenFill);
        return;
    case 2:
        painter->drawLine(-10, 10, 10, -10);
        return;
    case 3:
        // The outline passes through the centre twice, which gives two triangles touching at (0,
        // 0).
        painter->drawPolygon(points({{-10, 10}, {-10, -10}, {0, 0}, {10, -10}, {10, 10}, {0, 0}}),
                             Qt::OddEvenFill);
        return;
    case 4:
        widenPen(painter);
        painter->drawLine(-7, 0, -2, 0);
        painter->drawLine(3, 0, 8, 0);
        painter->drawLine(-2, -6, -2, 6);
        painter->drawLine(3, -6, 3, 6);
        return;
    case 5:
        painter->drawPolygon(points({{-10, -10}, {10, -10}, {-10, 10}}), Qt::OddEvenFill);
        return;
    case 6:
        painter->drawPolygon(
            points({{-10, -10}, {10, -10}, {-10, 0}, {10, 10}, {-10, 10}, {-10, -10}}),
            Qt::OddEvenFill);
        painter->drawLine(-9, 0, 9, 0);
        return;
    case 7: {
        QPainterPath path;
        // The arc is the left half of a circle around (10, 0), running from (10, -10) through (0,
        // 0) to (10, 10). The path fills odd-even, so the square added next is filled except for
        // this half disc.
        path.moveTo(10.0, 0.0);
        path.arcTo(QRectF(0.0, -10.0, 20.0, 20.0), 90.0, 180.0);
        path.addRect(-10.0, -10.0, 20.0, 20.0);
        painter->drawPath(path);
        return;
    }
    case 8:
        // drawArc() counts in sixteenths of a degree: 1440 is 90 degrees and 2880 is 180, the same
        // half circle as in variant 7.
        painter->drawArc(QRectF(0.0, -10.0, 20.0, 20.0), 1440, 2880);
        return;
    case 9:
        painter->drawPolygon(points({{0, 0}, {10, 10}, {-10, 10}, {-10, -10}, {10, -10}, {0, 0}}),
                             Qt::OddEvenFill);
        return;
    case 10:
        // Same points as variant 11, but drawPolygon() closes and fills the figure while
        // drawPolyline() leaves it open.
        painter->drawPolygon(points({{10, -10}, {0, 0}, {10, 10}}), Qt::OddEvenFill);
        return;
    case 11:
        painter->drawPolyline(points({{10, -10}, {0, 0}, {10, 10}}));
        return;
    case 12:
        painter->drawPolygon(points({{10, -10}, {0, 0}, {10, 10}}), Qt::OddEvenFill);
        painter->drawLine(0, 0, -9, 0);
        return;
    case 13:
        painter->drawPolyline(points({{10, -10}, {-10, 0}, {10, 10}}));
        painter->drawLine(-10, 0, 10, 0);
        return;
    case 14:
        widenPen(painter);
        painter->drawLine(-6, 0, 6, 0);
        return;
    default:
        return;
    }
}

void drawShape2(QPainter *painter, quint8 variant)
{
    switch (variant) {
    case 0:
    case 1:
        painter->drawEllipse(-3, -3, 7, 7);
        return;
    case 2:
        painter->drawEllipse(-7, 2, 5, 5);
        painter->drawEllipse(2, -7, 5, 5);
        return;
    case 3:
        widenPen(painter);
        painter->drawLine(0, -6, 0, 6);
        return;
    case 4:
        widenPen(painter);
        painter->drawPolyline(points({{0, -7}, {-3, -3}, {3, 3}, {0, 7}}));
        return;
    case 5:
        widenPen(painter);
        painter->drawPolyline(points({{-6, 6}, {0, -6}, {6, 6}}));
        return;
    case 6:
        widenPen(painter);
        // Starts at 210 degrees (3360 / 16) and spans 120: the lower part of a circle around (0,
        // -8), whose lowest point (0, 0) meets the stem.
        painter->drawArc(QRectF(-8.0, -16.0, 16.0, 16.0), 3360, 1920);
        painter->drawLine(0, 0, 0, 6);
        return;
    default:
        return;
    }
}

void drawShape3(QPainter *painter, quint8 variant, qint16 rawValue, const QString &text,
                const QMap<quint8, QString> &typedTexts)
{
    const QString unknown = QStringLiteral("?");
    switch (variant) {
    case 0:
        // text decides whether the number shows at all, so the 255 that PKUItem::createItems()
        // presets stays hidden behind the question mark while text is empty.
        painter->drawText(QRect(-10, -5, 20, 10), Qt::AlignCenter,
                          text.isEmpty() ? unknown : QString::number(rawValue));
        return;
    case 1:
        // The low byte is read as signed: 200 shows as -56 and 255 as -1.
        painter->drawText(QRect(-10, -5, 20, 10), Qt::AlignCenter,
                          text.isEmpty() ? unknown : QString::number(qint8(rawValue & 0xFF)));
        return;
    case 2:
        painter->drawText(QRect(-25, -7, 50, 14), Qt::AlignRight | Qt::AlignVCenter,
                          orQuestion(text, unknown));
        return;
    case 3:
        painter->drawText(QRect(-10, -5, 20, 10), Qt::AlignCenter,
                          orQuestion(typedTexts.value(10), unknown));
        return;
    case 4:
        // Two texts are stacked around the centre: key 7 in the upper half, y -25..0, and key 8 in
        // the lower, y 0..25.
        painter->drawText(QRect(-50, -25, 100, 25), Qt::AlignCenter,
                          orQuestion(typedTexts.value(7), QStringLiteral("Счетчик?")));
        painter->drawText(QRect(-50, 0, 100, 25), Qt::AlignCenter,
                          orQuestion(typedTexts.value(8), QStringLiteral("t недостоверн.?")));
        return;
    default:
        return;
    }
}

void drawShape4(QPainter *painter, quint8 variant, qint16 rawValue)
{
    if (variant != 0)
        return;
    widenPen(painter);
    // Values not named here, 0 included, end in the plain dash.
    if (rawValue == 35) {
        painter->drawLine(-6, 0, 6, 0);
        painter->drawLine(0, -6, 0, 6);
    } else if (rawValue == 45 || rawValue == 214) {
        painter->drawLine(-9, -9, 9, 9);
        painter->drawLine(-9, 9, 9, -9);
    } else {
        painter->drawLine(-6, 0, 6, 0);
    }
}

// The order matters: drawShape6() maps its variants 5..8 to the indexes 0..3. Each outline ends on
// its starting point.
const QPolygon arrows[4] = {
    points({{8, 0}, {2, -6}, {2, -3}, {-8, -3}, {-8, 3}, {2, 3}, {2, 6}, {8, 0}}),     // right
    points({{0, 8}, {-6, 2}, {-3, 2}, {-3, -8}, {3, -8}, {3, 2}, {6, 2}, {0, 8}}),     // down
    points({{0, -8}, {-6, -2}, {-3, -2}, {-3, 8}, {3, 8}, {3, -2}, {6, -2}, {0, -8}}), // up
    points({{-8, 0}, {-2, -6}, {-2, -3}, {8, -3}, {8, 3}, {-2, 3}, {-2, 6}, {-8, 0}}), // left
};

} // namespace

QPolygon sensorArrow(int index)
{
    // Clamps an index out of range: -1 gives the right arrow, 7 the left one.
    return arrows[qBound(0, index, 3)];
}

namespace {

void drawShape6(QPainter *painter, quint8 variant, qint16 rawValue)
{
    const bool active = isSensorActive(rawValue);
    switch (variant) {
    case 0:
    case 1:
        if (active) {
            const QRectF pieRect(-10.0, -10.0, 20.0, 20.0);
            // Angles are again sixteenths of a degree: the wedges run from -45 to 45 and from 135
            // to 225, so the right and left quarters are filled while top and bottom stay clear.
            painter->drawPie(pieRect, -720, 1440);
            painter->drawPie(pieRect, 2160, 1440);
        }
        return;
    case 2:
        // Drawn in either state, unlike the other variants of this shape.
        painter->drawRect(-10, -5, 6, 10);
        return;
    // The two variants read the value in opposite senses: 3 draws when active, 4 when inactive.
    case 3:
    case 4:
        // Only the open door has a glyph: the doorway behind the leaf.
        if ((variant == 3 && active) || (variant == 4 && !active))
            painter->drawRect(-10, -10, 12, 17);
        return;
    case 5:
    case 6:
    case 7:
    case 8:
        if (active)
            painter->drawPolygon(sensorArrow(variant - 5), Qt::OddEvenFill);
        return;
    default:
        return;
    }
}

void drawShape7(QPainter *painter, quint8 variant)
{
    switch (variant) {
    case 0:
        painter->drawPolygon(QPolygon(QRect(-10, 0, 10, 5)), Qt::OddEvenFill);
        return;
    case 1:
        painter->drawPolygon(points({{-10, -5}, {10, -5}, {-10, 5}}), Qt::OddEvenFill);
        return;
    case 2:
        // A minus around (5, -5), a plus around (-5, -5), and a box below them.
        painter->drawLine(3, -5, 7, -5);
        painter->drawLine(-3, -5, -7, -5);
        painter->drawLine(-5, -7, -5, -3);
        painter->drawRect(-8, 0, 16, 8);
        return;
    default:
        return;
    }
}

} // namespace

void drawSensorGlyph(QPainter *painter, quint8 shape, quint8 variant, qint16 rawValue,
                     const QString &text, const QMap<quint8, QString> &typedTexts)
{
    // rawValue matters to shapes 3, 4 and 6 and the texts to shape 3; the other glyphs depend on
    // shape and variant alone.
    switch (shape) {
    case 1:
        drawShape1(painter, variant);
        return;
    case 2:
        drawShape2(painter, variant);
        return;
    case 3:
        drawShape3(painter, variant, rawValue, text, typedTexts);
        return;
    case 4:
        drawShape4(painter, variant, rawValue);
        return;
    case 5:
        // Only the round variant has a glyph; the diagonals belong to the outline.
        if (variant == 1)
            painter->drawEllipse(-8, -8, 16, 16);
        return;
    case 6:
        drawShape6(painter, variant, rawValue);
        return;
    case 7:
        drawShape7(painter, variant);
        return;
    default:
        return;
    }
}
