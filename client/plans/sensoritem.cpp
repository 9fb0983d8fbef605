/*
 * Paints a plan symbol as body fill, glyph and outline, with geometry picked by shape and variant
 * around the origin. paint() asks spriteTurns() whether a ready picture can stand in; if so it
 * looks the look up in a shared hash, renders it through paintPasses() when absent, and copies it
 * to the rounded device position. Otherwise paintPasses() draws straight onto the given painter. A
 * new input to the passes must therefore join SpriteKey or make spriteTurns() return -1. setItem()
 * turns plan points into position, scale and rotation, and scenePolygon() gives them back with the
 * current position.
 */
#include "client/plans/sensoritem.h"

#include "client/plans/sensorglyph.h"

#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <cmath>

namespace {

const QRect square(-10, -10, 20, 20);
const QRect indicator(-10, -7, 20, 14);
const QRect door(-10, -10, 12, 17);
const QRect wideBox(-10, -5, 20, 10);

QPolygon points(std::initializer_list<QPoint> list)
{
    return QPolygon(QList<QPoint>(list));
}

// The first point is repeated at the end because drawPolyline(), unlike drawPolygon(), does not
// close the figure.
const QPolygon triangle = points({{0, -10}, {10, 10}, {-10, 10}, {0, -10}});
// One stroke makes two closed parts: the horn returns to (-4, -5) after four segments, then the
// box runs left and back to (-4, 5). They share only the edge at x = -4, so odd-even filling fills
// both.
const QPolygon siren =
    points({{-4, -5}, {-4, 5}, {3, 10}, {3, -10}, {-4, -5}, {-10, -5}, {-10, 5}, {-4, 5}});
// Left open as a polyline: the missing side from (2, 7) to (2, -10) is the right edge of door,
// which drawOutline() draws as well.
const QPolygon doorLeaf = points({{2, -10}, {7, -7}, {7, 10}, {2, 7}});

const QRectF pieRect(-10.0, -10.0, 20.0, 20.0);

// Qt counts pie angles in sixteenths of a degree, counterclockwise from the right. -720 with span
// 1440 runs from -45 to 45 degrees, and 2160 with the same span from 135 to 225, giving a right
// and a left quarter.
void drawPies(QPainter *painter)
{
    painter->drawPie(pieRect, -720, 1440);
    painter->drawPie(pieRect, 2160, 1440);
}

// Shape 6, variants 3 and 4: a door that is open or closed by the raw state.
bool doorOpen(quint8 variant, qint16 rawValue)
{
    const bool active = isSensorActive(rawValue);
    // The two variants read the state in opposite ways: raw 1 opens variant 3 and closes variant
    // 4, while raw 0 or 2 closes variant 3 and opens variant 4.
    return (variant == 3 && active) || (variant == 4 && !active);
}

void drawDiagonals(QPainter *painter)
{
    painter->drawLine(-10, -10, 10, 10);
    painter->drawLine(-10, 10, 10, -10);
}

// Fills only, since paintPasses() sets no pen first. Shapes without a case get the square, but an
// unlisted variant of shape 5 or 6 gets no body: shape 5, variant 1 consists of outline circles
// alone.
void drawBody(QPainter *painter, quint8 shape, quint8 variant, qint16 rawValue)
{
    switch (shape) {
    case 0:
        if (variant == 1)
            painter->drawEllipse(square);
        else if (variant == 2)
            painter->drawPolygon(triangle, Qt::OddEvenFill);
        else
            painter->drawRect(square);
        return;
    case 2:
        if (variant == 0)
            painter->drawEllipse(square);
        else
            painter->drawRect(square);
        return;
    case 3:
        if (variant == 2)
            painter->drawRect(-25, -10, 50, 20);
        else if (variant == 4)
            painter->drawRect(-50, -25, 100, 50);
        else
            painter->drawRect(indicator);
        return;
    case 5:
        if (variant == 0)
            painter->drawRect(-7, -10, 14, 20);
        return;
    case 6:
        if (variant == 0)
            painter->drawEllipse(square);
        else if (variant == 1 || (variant >= 5 && variant <= 8))
            painter->drawRect(square);
        else if (variant == 2)
            painter->drawPolygon(siren, Qt::OddEvenFill);
        else if (variant == 3 || variant == 4) {
            // An open door fills just the leaf, so the plan shows through the doorway.
            if (doorOpen(variant, rawValue))
                painter->drawPolygon(doorLeaf, Qt::OddEvenFill);
            else
                painter->drawRect(door);
        }
        return;
    case 7:
        if (variant <= 1)
            painter->drawRect(wideBox);
        else
            painter->drawRect(square);
        return;
    default:
        painter->drawRect(square);
        return;
    }
}

// Strokes only, as the brush is off by now. The figures repeat those of drawBody(), so a change of
// geometry in one needs the same change in the other.
void drawOutline(QPainter *painter, quint8 shape, quint8 variant, qint16 rawValue)
{
    switch (shape) {
    case 0:
        if (variant == 1)
            painter->drawEllipse(square);
        else if (variant == 2)
            painter->drawPolyline(triangle);
        else
            painter->drawRect(square);
        return;
    case 2:
        if (variant == 0)
            painter->drawEllipse(square);
        else
            painter->drawRect(square);
        return;
    case 3:
        if (variant == 2) {
            painter->drawRect(-25, -10, 50, 20);
        } else if (variant == 4) {
            painter->drawRect(-50, -25, 100, 50);
            painter->drawLine(-50, 0, 50, 0);
        } else {
            painter->drawRect(indicator);
        }
        return;
    case 5:
        if (variant == 0) {
            painter->drawRect(-7, -10, 14, 20);
            painter->drawRect(-4, -7, 8, 14);
            // The two variants are crossed out by different bits: raw 2 crosses variant 0, raw 1
            // crosses variant 1, and raw 3 crosses either.
            if (rawValue & 2)
                drawDiagonals(painter);
        } else if (variant == 1) {
            painter->drawEllipse(-8, -8, 16, 16);
            painter->drawEllipse(-2, -2, 4, 4);
            if (rawValue & 1)
                drawDiagonals(painter);
        }
        return;
    case 6:
        switch (variant) {
        case 0:
            painter->drawEllipse(square);
            drawPies(painter);
            return;
        case 1:
            painter->drawEllipse(square);
            painter->drawRect(square);
            drawPies(painter);
            return;
        case 2:
            painter->drawPolyline(siren);
            if (isSensorActive(rawValue)) {
                painter->drawLine(5, -4, 10, -7);
                painter->drawLine(5, 0, 10, 0);
                painter->drawLine(5, 4, 10, 7);
            }
            return;
        case 3:
        case 4:
            if (doorOpen(variant, rawValue)) {
                painter->drawPolyline(doorLeaf);
                painter->drawRect(door);
            } else {
                painter->drawRect(-8, -8, 3, 4);
                painter->drawRect(-3, -8, 3, 4);
                painter->drawRect(-8, 1, 3, 4);
                painter->drawRect(-3, 1, 3, 4);
                painter->drawRect(-8, -2, 3, 1);
                painter->drawRect(door);
            }
            return;
        case 5:
        case 6:
        case 7:
        case 8:
            // The case labels keep the index within 0..3; variant 6 gives 1, the down arrow.
            painter->drawPolyline(sensorArrow(variant - 5));
            painter->drawRect(square);
            return;
        default:
            return;
        }
    case 7:
        if (variant <= 1) {
            painter->drawRect(wideBox);
        } else if (variant == 2) {
            painter->drawLine(-4, 2, -4, 6);
            painter->drawLine(-2, 3, -2, 5);
            painter->drawLine(2, 2, 2, 6);
            painter->drawLine(4, 3, 4, 5);
            painter->drawLine(-7, 4, -4, 4);
            painter->drawLine(-1, 4, 1, 4);
            painter->drawLine(4, 4, 7, 4);
            painter->drawRect(square);
        } else {
            painter->drawRect(square);
        }
        return;
    default:
        painter->drawRect(square);
        return;
    }
}

// A plan draws thousands of symbols that look alike. On a raster device at whole-pixel offsets,
// unrotated or turned by quarter turns, a symbol is drawn from a picture of its look made once,
// which gives the same pixels as drawing its three passes there.
struct SpriteKey
{
    quint8 shape;
    quint8 variant;
    qint16 rawValue;
    QRgb body;
    QRgb glyph;
    QRgb glyphPenColour;
    qreal glyphPenWidth;
    // Part of the key because the picture is stored already turned.
    quint8 quarterTurns;
    bool operator==(const SpriteKey &) const = default;
};

// Equal keys must hash equally, so hash only fields that operator== compares. That operator picks
// up a new field by itself; this list does not, and a field left out costs extra collisions, not
// wrong matches.
size_t qHash(const SpriteKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.shape, key.variant, key.rawValue, key.body, key.glyph,
                      key.glyphPenColour, key.glyphPenWidth, key.quarterTurns);
}

// With the origin in the middle a picture reaches 20 units each way. The 50 and 100 unit wide
// figures of shape 3 would not fit, but spriteTurns() refuses that shape.
constexpr int spriteSize = 40; // symbols draw a little outside their rectangle

// Tolerates the rounding noise of composed transforms. NaN fails the comparison and so counts as
// not whole.
bool wholePixel(qreal value)
{
    return std::abs(value - std::round(value)) < 1e-6;
}

// The quarter turns (0..3) of the painter's device transform, or -1 when it is not an unscaled
// turn by quarter turns to a whole pixel; sprites are drawn only then.
int spriteTurns(const QPainter *painter, quint8 shape)
{
    // Indicators show texts; everything else draws from shape, variant, raw value and colours.
    if (shape == 3 || !painter->paintEngine()
        || painter->paintEngine()->type() != QPaintEngine::Raster)
        return -1;
    // Pictures are made by a painter without these hints, so their edges would differ from direct
    // drawing.
    if (painter->renderHints() & (QPainter::Antialiasing | QPainter::SmoothPixmapTransform))
        return -1;
    // At opacity 0.5 the three passes would each blend over the one before, whereas a finished
    // picture blends once.
    if (painter->opacity() != 1.0
        || painter->compositionMode() != QPainter::CompositionMode_SourceOver)
        return -1;
    if (painter->device() && painter->device()->devicePixelRatio() != 1.0)
        return -1;
    const QTransform t = painter->deviceTransform();
    // Shear and projection are sorted out here; scaling still passes and is caught by the matrix
    // test below.
    if (t.type() > QTransform::TxRotate || !wholePixel(t.dx()) || !wholePixel(t.dy()))
        return -1;
    const int cosine = qRound(t.m11());
    const int sine = qRound(t.m12());
    // For a pure turn m11 = m22 = cosine and m12 = -m21 = sine, with one of them 1 or -1 and the
    // other 0. A scale of 2 fails on the sum, and a mirror with m11 = 1, m22 = -1 fails on m22.
    if (!wholePixel(t.m11()) || !wholePixel(t.m12()) || std::abs(cosine) + std::abs(sine) != 1
        || std::abs(t.m22() - cosine) > 1e-6 || std::abs(t.m21() + sine) > 1e-6)
        return -1;
    if (cosine == 1)
        return 0;
    if (sine == 1)
        return 1;
    // Only cosine -1 or sine -1 is left here. The results match rotate(90.0 * turns) in paint().
    return cosine == -1 ? 2 : 3;
}

// Shared by all symbols and created on first use. There is no lock, so painting has to stay on one
// thread.
QHash<SpriteKey, QImage> &sprites()
{
    static QHash<SpriteKey, QImage> cache;
    return cache;
}

} // namespace

SensorItem::SensorItem()
{
    setZValue(10.0);
    rect = symbolRect(0, 0);
}

// Must follow the figures in drawBody() and drawOutline(): the 20-unit square gets one unit on
// each side for the pen.
QRectF SensorItem::symbolRect(quint8 shape, quint8 variant)
{
    if (shape == 3 && variant == 2)
        return {-26, -12, 52, 24};
    if (shape == 3 && variant == 4)
        return {-50, -25, 100, 50};
    return {-11, -11, 22, 22};
}

bool SensorItem::pictureCache = true;

void SensorItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    // -1 covers both reasons for direct drawing: pictures switched off and a painter that cannot
    // take them.
    const int turns = pictureCache ? spriteTurns(painter, shape) : -1;
    if (turns < 0) {
        paintPasses(painter);
        return;
    }
    // Only the shapes that look at the raw state keep it in the key.
    const qint16 raw = shape >= 4 && shape <= 6 ? rawValue : 0;
    // Values follow the field order of SpriteKey. With raw zeroed, symbols of shape 0 in states 1
    // and 2 share one picture.
    const SpriteKey key{shape,
                        variant,
                        raw,
                        bodyBrush.color().rgba(),
                        glyphBrush.color().rgba(),
                        glyphPen.color().rgba(),
                        glyphPen.widthF(),
                        quint8(turns)};
    QHash<SpriteKey, QImage> &cache = sprites();
    auto found = cache.constFind(key);
    if (found == cache.cend()) {
        // Tested before inserting, so the hash peaks at 4097 pictures of 6400 bytes, about 26 MB,
        // and is then emptied whole and refilled as symbols are painted.
        if (cache.size() > 4096)
            cache.clear();
        QImage sprite(spriteSize, spriteSize, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, and whatever the passes leave untouched must be
        // transparent.
        sprite.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the image is copied into the hash.
            QPainter spritePainter(&sprite);
            // Moves the origin to the picture's middle first, so that the turn goes around the
            // symbol's centre.
            spritePainter.translate(spriteSize / 2, spriteSize / 2);
            spritePainter.rotate(90.0 * turns);
            paintPasses(&spritePainter);
        }
        found = cache.insert(key, sprite);
    }
    // Drawn untransformed: a turned picture would take the raster engine's slow path. The place
    // comes from the world and view transforms only: a widget painted into its window's backing
    // store has its offset in the window in the device transform, and the painter adds that
    // offset again after resetTransform().
    const QTransform placed = painter->combinedTransform();
    painter->save();
    painter->resetTransform();
    // Takes the picture's top left corner from the symbol's centre: a centre at (100, 50) gives
    // (80, 30). Rounding drops the noise that wholePixel() let through.
    painter->drawImage(QPointF(qRound(placed.dx()) - spriteSize / 2,
                               qRound(placed.dy()) - spriteSize / 2),
                       *found);
    painter->restore();
}

// The order matters, as later passes paint over earlier ones. Pen and brush are set anew before
// each pass and are not restored at the end.
void SensorItem::paintPasses(QPainter *painter) const
{
    painter->setPen(Qt::NoPen);
    painter->setBrush(bodyBrush);
    drawBody(painter, shape, variant, rawValue);

    if (shape == 3) {
        // Indicator texts must stay readable on a black body.
        const bool blackBody = bodyBrush.color() == QColor(Qt::black);
        // Shape 3 ignores glyphPen; only exact black switches the pen to white.
        painter->setPen(QPen(blackBody ? Qt::white : Qt::black, 1));
    } else {
        painter->setPen(glyphPen);
    }
    painter->setBrush(glyphBrush);
    drawSensorGlyph(painter, shape, variant, rawValue, text, typedTexts);

    painter->setPen(outlinePen);
    painter->setBrush(Qt::NoBrush);
    drawOutline(painter, shape, variant, rawValue);
}

void SensorItem::setItem(const QPolygonF &itemPoints)
{
    points = itemPoints;
    if (!points.isEmpty())
        points[0] = finitePoint(points[0]);
    if (points.size() >= 2) {
        // Scale and rotation are read apart: a bad rotation does not take a good scale with it.
        QPointF &parameters = points[1];
        // (2, NaN) becomes scale 2 without rotation. (NaN, 90) becomes scale 0, which the
        // threshold below rejects together with its rotation.
        if (!std::isfinite(parameters.x()))
            parameters.setX(0.0);
        if (!std::isfinite(parameters.y()))
            parameters.setY(0.0);
    }
    for (qsizetype i = 2; i < points.size(); ++i)
        points[i] = finitePoint(points[i]);

    // value(0) yields (0, 0) for an empty polygon.
    setPos(points.value(0));
    // Reset first, so a reused item does not keep its old scale or rotation when the new points
    // bring none. A scale near 0 would collapse the symbol; negative scales pass.
    setScale(1.0);
    setRotation(0.0);
    if (points.size() >= 2 && std::abs(points[1].x()) > 1e-9) {
        setScale(points[1].x());
        setRotation(points[1].y());
    }
}

QPolygonF SensorItem::scenePolygon() const
{
    if (points.isEmpty())
        return {};
    QPolygonF result = points;
    // The item may have been moved since setItem(), so the position is read live while the other
    // points stay as stored.
    result[0] = pos();
    return result;
}
