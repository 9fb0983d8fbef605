/*
 * Checks how a SensorItem takes its place, scale and rotation from its points, and what it paints
 * for a symbol byte, state, phase and raw value. placed builds a configured item, and paintCalls
 * records its painting without a scene, so coordinates in the calls are the item's own. Geometry
 * tests ask the item or a QGraphicsScene directly, while the last test renders real images and
 * compares pixels. The colour tables are loaded once in initTestCase, which Qt Test runs before
 * the other slots, and the colours expected later depend on them.
 */
#include "client/plans/sensoritem.h"
#include "tests/client/plans/colourtables.h"
#include "tests/client/plans/recordingpainter.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

// The upper four bits of symbolByte are the shape and the lower four the variant, so 0x21 is shape
// 2, variant 1. The static_cast does no check at run time: pass only a byte for which
// fromSymbolByte makes a SensorItem, as the tests do with 0x10 to 0x7F. The caller owns the result
// until it releases the pointer.
std::unique_ptr<SensorItem> placed(quint8 symbolByte, const QPolygonF &points = {},
                                   quint8 state = 0, quint8 phase = 0, qint16 raw = 0)
{
    auto item = std::unique_ptr<SensorItem>(
        static_cast<SensorItem *>(BaseItem::fromSymbolByte(symbolByte)));
    item->setItem(points);
    item->setState(state);
    item->setMode(phase);
    item->rawValue = raw;
    return item;
}

// The option and widget are null, so paint() has to work without reading either. The inner block
// ends the painter before the calls are taken.
QList<DrawCall> paintCalls(SensorItem *item)
{
    RecordingDevice device;
    {
        QPainter painter(&device);
        item->paint(&painter, nullptr, nullptr);
    }
    return device.calls();
}

// The direction counts: a line recorded from its far end to its near end does not match.
bool hasLine(const QList<DrawCall> &calls, const QLineF &line)
{
    for (const DrawCall &call : calls) {
        if (call.kind == DrawCall::Line && call.line == line)
            return true;
    }
    return false;
}

// Turning by 45 degrees goes through sines and square roots, so the results are compared with a
// tolerance instead of exactly.
bool samePoint(const QPointF &a, const QPointF &b)
{
    return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6;
}

} // namespace

class TestSensorItem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pointsPlaceTheSymbol_data();
    void pointsPlaceTheSymbol();
    void scaleAndRotationTurnTheCorners();
    void scenePolygonCarriesThePosition_data();
    void scenePolygonCarriesThePosition();
    void hitShapeIsTheOwnRectangle();
    void paintsBodyGlyphThenOutline();
    void indicatorTextStaysReadable_data();
    void indicatorTextStaysReadable();
    void diagonalsFollowTheirBit_data();
    void diagonalsFollowTheirBit();
    void doorOpensByTheRawState_data();
    void doorOpensByTheRawState();
    void everySymbolStaysInsideItsRectangle();
    void picturesDrawTheSamePixelsAsThePasses();

private:
    // A member, so that the directory lasts as long as the test object; QTemporaryDir removes it
    // on destruction.
    QTemporaryDir folder;
};

void TestSensorItem::initTestCase()
{
    QVERIFY2(loadColourTables(folder), "the build's dictionaries did not load");
}

// The first point is the position; the second holds the scale in x and the rotation in degrees in
// y. A missing or unusable part falls back to position (0, 0), scale 1 or rotation 0.
void TestSensorItem::pointsPlaceTheSymbol_data()
{
    QTest::addColumn<QPolygonF>("points");
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("rotation");

    QTest::newRow("no points") << QPolygonF() << QPointF() << 1.0 << 0.0;
    QTest::newRow("one point") << QPolygonF{{30, 40}} << QPointF(30, 40) << 1.0 << 0.0;
    QTest::newRow("scale zero: rotation ignored")
        << QPolygonF{{30, 40}, {0, 45}} << QPointF(30, 40) << 1.0 << 0.0;
    // A scale this close to zero counts as zero: the item stays at scale 1, and the 45 degrees are
    // dropped with it.
    QTest::newRow("scale below the threshold")
        << QPolygonF{QPointF(30, 40), QPointF(1e-10, 45)} << QPointF(30, 40) << 1.0 << 0.0;
    QTest::newRow("double, 45 degrees")
        << QPolygonF{{30, 40}, {2, 45}} << QPointF(30, 40) << 2.0 << 45.0;
    // A negative scale is kept, so the threshold concerns the size of the number and not its sign.
    QTest::newRow("mirrored") << QPolygonF{QPointF(30, 40), QPointF(-0.5, -90)} << QPointF(30, 40)
                              << -0.5 << -90.0;
    // A bad x discards the whole position, including the good 40, but leaves the second point in
    // force.
    QTest::newRow("position not a number")
        << QPolygonF{QPointF(notANumber, 40), QPointF(2, 45)} << QPointF() << 2.0 << 45.0;
    QTest::newRow("position infinite")
        << QPolygonF{QPointF(30, -infinite)} << QPointF() << 1.0 << 0.0;
    // Without a usable scale the rotation goes too, as for zero. The reverse does not hold: a bad
    // rotation further down leaves the scale as given.
    QTest::newRow("scale not a number")
        << QPolygonF{QPointF(30, 40), QPointF(notANumber, 45)} << QPointF(30, 40) << 1.0 << 0.0;
    QTest::newRow("scale infinite")
        << QPolygonF{QPointF(30, 40), QPointF(infinite, 45)} << QPointF(30, 40) << 1.0 << 0.0;
    QTest::newRow("rotation not a number keeps the scale")
        << QPolygonF{QPointF(30, 40), QPointF(2, notANumber)} << QPointF(30, 40) << 2.0 << 0.0;
    QTest::newRow("rotation infinite")
        << QPolygonF{QPointF(30, 40), QPointF(3, -infinite)} << QPointF(30, 40) << 3.0 << 0.0;
}

void TestSensorItem::pointsPlaceTheSymbol()
{
    QFETCH(QPolygonF, points);
    QFETCH(QPointF, position);
    QFETCH(double, scale);
    QFETCH(double, rotation);

    auto item = placed(0x21, points);
    QCOMPARE(item->pos(), position);
    QCOMPARE(item->scale(), scale);
    QCOMPARE(item->rotation(), rotation);
    // The rectangle is in the item's own coordinates, so it is the same for every row whatever the
    // scale. It reaches one unit beyond the 20 by 20 body on each side.
    QCOMPARE(item->boundingRect(), QRectF(-11, -11, 22, 22));
    // What the symbol keeps is finite too: callers read P1 for the symbol's size.
    for (const QPointF &point : std::as_const(item->points))
        QVERIFY(std::isfinite(point.x()) && std::isfinite(point.y()));

    // A scene indexes and paints it without trouble.
    QGraphicsScene scene;
    // addItem takes ownership, so the unique_ptr must let go first or the item would be deleted
    // twice.
    SensorItem *onScene = item.release();
    scene.addItem(onScene);
    QVERIFY(scene.itemsBoundingRect().isValid());
    // value(0) gives a null pointer for an empty list, so an item that the scene cannot find fails
    // the comparison instead of reading out of range.
    QCOMPARE(scene.items(position).value(0), onScene);
    QImage image(200, 200, QImage::Format_ARGB32);
    QPainter painter(&image);
    scene.render(&painter);
}

void TestSensorItem::scaleAndRotationTurnTheCorners()
{
    auto item = placed(0x21, QPolygonF{{100, 100}, {2, 45}});
    // The point (10, 0) lies 20 from the centre after doubling, and at 45 degrees that is about
    // 14.14 along each axis. The corner (-10, -10) ends up straight above the centre, at twice
    // that distance, about 28.28.
    const double d = 20.0 * std::sqrt(0.5);
    // Turned clockwise on screen: right goes down-right, down goes down-left.
    QVERIFY(samePoint(item->mapToScene(QPointF(10, 0)), QPointF(100 + d, 100 + d)));
    QVERIFY(samePoint(item->mapToScene(QPointF(0, 10)), QPointF(100 - d, 100 + d)));
    QVERIFY(samePoint(item->mapToScene(QPointF(-10, -10)), QPointF(100, 100 - 2 * d)));
    QVERIFY(samePoint(item->mapToScene(QPointF(10, 10)), QPointF(100, 100 + 2 * d)));
    const QRectF sceneRect = item->sceneBoundingRect();
    // The 22-unit side doubles to 44, and a square turned by 45 degrees is as wide as its
    // diagonal, about 62.2.
    QVERIFY(std::abs(sceneRect.width() - 44.0 * std::sqrt(2.0)) < 1e-6);

    // A zero scale is replaced by 1 and the rotation dropped, so (10, 0) lands exactly 10 to the
    // right, at (110, 100).
    auto flat = placed(0x21, QPolygonF{{100, 100}, {0, 45}});
    QCOMPARE(flat->mapToScene(QPointF(10, 0)), QPointF(110, 100));
    QCOMPARE(flat->sceneBoundingRect(), QRectF(89, 89, 22, 22));
}

void TestSensorItem::scenePolygonCarriesThePosition_data()
{
    QTest::addColumn<QPolygonF>("points");
    QTest::addColumn<QPointF>("moveTo");
    QTest::addColumn<QPolygonF>("expected");

    QTest::newRow("as placed") << QPolygonF{{30, 40}, {2, 45}} << QPointF(30, 40)
                               << QPolygonF{{30, 40}, {2, 45}};
    QTest::newRow("moved: only P0 follows")
        << QPolygonF{{30, 40}, {2, 45}} << QPointF(-5, 7) << QPolygonF{{-5, 7}, {2, 45}};
    QTest::newRow("one point moved") << QPolygonF{{30, 40}} << QPointF(1, 2) << QPolygonF{{1, 2}};
    QTest::newRow("no points") << QPolygonF() << QPointF(1, 2) << QPolygonF();
}

// Moving the item with setPos must show up in the first point of the result, while the scale and
// rotation pair stays as it was set. An item set without points stays without them even after a
// move.
void TestSensorItem::scenePolygonCarriesThePosition()
{
    QFETCH(QPolygonF, points);
    QFETCH(QPointF, moveTo);
    QFETCH(QPolygonF, expected);

    auto item = placed(0x10, points);
    item->setPos(moveTo);
    QCOMPARE(item->scenePolygon(), expected);
}

void TestSensorItem::hitShapeIsTheOwnRectangle()
{
    auto item = placed(0x34);
    // Goes through the base class, which is how a scene reaches the item.
    QGraphicsItem *graphicsItem = item.get();
    QCOMPARE(graphicsItem->shape().boundingRect(), QRectF(-50, -25, 100, 50));
    QVERIFY(graphicsItem->contains(QPointF(-49, 24)));
    // The bottom edge lies at y = 25, so this point is one unit below it.
    QVERIFY(!graphicsItem->contains(QPointF(0, 26)));
}

void TestSensorItem::paintsBodyGlyphThenOutline()
{
    // Shape 2, variant 1: a square body, a small circle, a square outline.
    auto item = placed(0x21, {}, 0x41);
    const QList<DrawCall> calls = paintCalls(item.get());
    QCOMPARE(calls.size(), 3);

    QCOMPARE(calls[0].kind, DrawCall::Rect);
    QCOMPARE(calls[0].rect, QRectF(-10, -10, 20, 20));
    QCOMPARE(calls[0].pen.style(), Qt::NoPen);
    QCOMPARE(calls[0].brush.color(), QColor(Qt::green));

    QCOMPARE(calls[1].kind, DrawCall::Ellipse);
    QCOMPARE(calls[1].rect, QRectF(-3, -3, 7, 7));
    QCOMPARE(calls[1].pen, item->glyphPen);
    QCOMPARE(calls[1].brush.color(), QColor(Qt::red));

    QCOMPARE(calls[2].kind, DrawCall::Rect);
    QCOMPARE(calls[2].pen, QPen(QColor(Qt::black), 1));
    QCOMPARE(calls[2].brush.style(), Qt::NoBrush);

    // The widened glyph pen does not leak into the outline.
    auto wide = placed(0x23, {}, 0x41);
    const QList<DrawCall> wideCalls = paintCalls(wide.get());
    QCOMPARE(wideCalls[1].pen.width(), 2);
    QCOMPARE(wideCalls[1].pen.color(), QColor(Qt::red));
    QCOMPARE(wideCalls.last().pen.width(), 1);
}

// The text is white on a black body and black on the others. In these rows the body colour comes
// from the upper four bits of the state in phase 0 and from the lower four in phase 1, so 0xA4 is
// black in phase 0 and green in phase 1.
void TestSensorItem::indicatorTextStaysReadable_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("phase");
    QTest::addColumn<QColor>("textColour");

    QTest::newRow("new symbol: black body") << 0x00 << 0 << QColor(Qt::white);
    QTest::newRow("green body") << 0x41 << 0 << QColor(Qt::black);
    QTest::newRow("black body by code 10") << 0xA4 << 0 << QColor(Qt::white);
    QTest::newRow("black body in phase 1 only") << 0x4A << 1 << QColor(Qt::white);
    QTest::newRow("green body in phase 1") << 0xA4 << 1 << QColor(Qt::black);
    QTest::newRow("white body") << 0xB0 << 0 << QColor(Qt::black);
}

void TestSensorItem::indicatorTextStaysReadable()
{
    QFETCH(int, state);
    QFETCH(int, phase);
    QFETCH(QColor, textColour);

    auto item = placed(0x30, {}, quint8(state), quint8(phase), 255);
    // Variant 0 shows the raw value, but only once a text has come; without this line it would
    // paint a question mark instead of 255.
    item->text = QStringLiteral("12 В");
    const QList<DrawCall> calls = paintCalls(item.get());
    const auto text = std::find_if(calls.begin(), calls.end(), [](const DrawCall &call) {
        return call.kind == DrawCall::Text;
    });
    // Has to come before the iterator is used, since find_if returns end() when no text was
    // painted.
    QVERIFY(text != calls.end());
    QCOMPARE(text->text, QStringLiteral("255"));
    QCOMPARE(text->pen.color(), textColour);
    QCOMPARE(text->pen.widthF(), 1.0);
}

// Variant 0 is crossed by bit 1 and variant 1 by bit 0, so each has a row in which only the
// other's bit is set. 255 contains bit 1 and therefore crosses variant 0.
void TestSensorItem::diagonalsFollowTheirBit_data()
{
    QTest::addColumn<int>("symbolByte");
    QTest::addColumn<int>("raw");
    QTest::addColumn<bool>("crossed");

    QTest::newRow("variant 0, nothing") << 0x50 << 0 << false;
    QTest::newRow("variant 0, bit 0") << 0x50 << 1 << false;
    QTest::newRow("variant 0, bit 1") << 0x50 << 2 << true;
    QTest::newRow("variant 0, 255") << 0x50 << 255 << true;
    QTest::newRow("variant 1, nothing") << 0x51 << 0 << false;
    QTest::newRow("variant 1, bit 1") << 0x51 << 2 << false;
    QTest::newRow("variant 1, bit 0") << 0x51 << 1 << true;
    QTest::newRow("variant 2 never") << 0x52 << 3 << false;
}

void TestSensorItem::diagonalsFollowTheirBit()
{
    QFETCH(int, symbolByte);
    QFETCH(int, raw);
    QFETCH(bool, crossed);

    auto item = placed(quint8(symbolByte), {}, 0x41, 0, qint16(raw));
    const QList<DrawCall> calls = paintCalls(item.get());
    QCOMPARE(hasLine(calls, QLineF(-10, -10, 10, 10)), crossed);
    QCOMPARE(hasLine(calls, QLineF(-10, 10, 10, -10)), crossed);
    // The diagonals belong to the outline: the final call must use the outline's pen, not the
    // glyph's.
    if (crossed)
        QCOMPARE(calls.last().pen, item->outlinePen);
}

// Variant 3 opens when the sensor is active and variant 4 when it is not. Bit 1 alone does not
// make it active, so raw value 2 gives the same picture as 0, while 5, with bits 0 and 2, closes
// variant 4.
void TestSensorItem::doorOpensByTheRawState_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("raw");
    QTest::addColumn<bool>("open");

    QTest::newRow("variant 3 at rest") << 3 << 0 << false;
    QTest::newRow("variant 3, bit 1 alone is not active") << 3 << 2 << false;
    QTest::newRow("variant 3 active") << 3 << 1 << true;
    QTest::newRow("variant 3 active by a high bit") << 3 << 0x100 << true;
    QTest::newRow("variant 4 at rest") << 4 << 0 << true;
    QTest::newRow("variant 4, bit 1 alone") << 4 << 2 << true;
    QTest::newRow("variant 4 active") << 4 << 5 << false;
}

void TestSensorItem::doorOpensByTheRawState()
{
    QFETCH(int, variant);
    QFETCH(int, raw);
    QFETCH(bool, open);

    auto item = placed(quint8(0x60 | variant), {}, 0x41, 0, qint16(raw));
    const QList<DrawCall> calls = paintCalls(item.get());
    QVERIFY(!calls.isEmpty());
    const DrawCall &body = calls.first();
    QCOMPARE(body.brush.color(), QColor(Qt::green));
    // Spans x from -10 to 2 and y from -10 to 7. The same rectangle is the body of a closed door
    // and the glyph of an open one.
    const QRectF doorway(-10, -10, 12, 17);
    if (open) {
        QCOMPARE(body.kind, DrawCall::Polygon);
        // The slanted leaf starts at the doorway's right edge, x = 2, and reaches out to x = 7.
        QCOMPARE(body.polygon, QPolygonF({{2, -10}, {7, -7}, {7, 10}, {2, 7}}));
        // The doorway is the glyph, in the glyph's colour.
        QCOMPARE(calls[1].kind, DrawCall::Rect);
        QCOMPARE(calls[1].rect, doorway);
        QCOMPARE(calls[1].brush.color(), QColor(Qt::red));
        QCOMPARE(calls.size(), 4);
    } else {
        QCOMPARE(body.kind, DrawCall::Rect);
        QCOMPARE(body.rect, doorway);
        // No glyph: the rest is the outline, five panes and the frame.
        QCOMPARE(calls.size(), 7);
        for (qsizetype i = 1; i < calls.size(); ++i)
            QCOMPARE(calls[i].pen, item->outlinePen);
        QCOMPARE(calls.last().rect, doorway);
    }
}

void TestSensorItem::everySymbolStaysInsideItsRectangle()
{
    // Anything painted outside boundingRect() leaves traces on the plan when the symbol changes.
    for (int symbolByte = 16; symbolByte < 128; ++symbolByte) {
        // 0 and 1 give the resting and active looks, 3 sets bits 0 and 1 together, and 35 and 45
        // bring out the plus and the cross of shape 4.
        for (qint16 raw : {qint16(0), qint16(1), qint16(3), qint16(35), qint16(45)}) {
            auto item = placed(quint8(symbolByte), {}, 0x41, 0, raw);
            item->text = QStringLiteral("1");
            const QRectF own = item->boundingRect();
            for (const DrawCall &call : paintCalls(item.get())) {
                QPolygonF drawn;
                switch (call.kind) {
                case DrawCall::Line:
                    drawn << call.line.p1() << call.line.p2();
                    break;
                case DrawCall::Polygon:
                case DrawCall::Polyline:
                    drawn = call.polygon;
                    break;
                case DrawCall::Text:
                    // Moves on to the next recorded call, as continue applies to the loop and not
                    // to the switch; the extent of texts is not compared.
                    continue;
                default:
                    // Two opposite corners suffice for a rectangle. For lines and polygons the
                    // vertices do, because a rectangle that contains them also contains everything
                    // between them.
                    drawn << call.rect.topLeft() << call.rect.bottomRight();
                }
                // An outline on the rectangle's edge may stick out by half its pen: the view
                // repaints a margin of two pixels around every symbol.
                for (const QPointF &point : std::as_const(drawn)) {
                    QVERIFY2(
                        own.contains(point),
                        qPrintable(QStringLiteral("byte %1, raw %2").arg(symbolByte).arg(raw)));
                }
            }
        }
    }
}

// Symbols at whole pixels, unscaled and turned by quarter turns, are drawn from a picture of their
// look; those pixels must be the ones the three passes give (the smooth-pixmap hint makes the
// symbol draw its passes).
void TestSensorItem::picturesDrawTheSamePixelsAsThePasses()
{
    // The scene is drawn one to one into the image, with the item's centre at (30, 30).
    auto render = [](SensorItem *item, bool passes) {
        QGraphicsScene scene;
        scene.setBackgroundBrush(QColor(200, 220, 240));
        scene.addItem(item);
        QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            if (passes)
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
            scene.render(&painter, QRectF(0, 0, 60, 60), QRectF(0, 0, 60, 60));
        }
        // Takes the item back from the scene, which would otherwise delete it on leaving the
        // lambda although the caller's unique_ptr still owns it and renders it a second time.
        scene.removeItem(item);
        return image;
    };
    int compared = 0;
    for (int symbolByte = 0x10; symbolByte < 0x80; ++symbolByte) {
        if ((symbolByte >> 4) == 3)
            continue;
        for (const double turn : {0.0, 90.0, 180.0, 270.0}) {
            // 2 sets bit 1 alone, which crosses shape 5, variant 0, without making a sensor
            // active. 35 sets bits 0, 1 and 5, so it is active and also selects the plus of shape
            // 4.
            for (const qint16 raw : {qint16(0), qint16(2), qint16(35)}) {
                // The quarter turn of 90 degrees also runs in phase 1, so that both phases are
                // compared without another loop.
                auto item = placed(quint8(symbolByte), QPolygonF(QList<QPointF>{{30, 30}, {1.0, turn}}), 0x41,
                                   turn == 90.0 ? 1 : 0, raw);
                const QImage fromPicture = render(item.get(), false);
                const QImage fromPasses = render(item.get(), true);
                QVERIFY2(fromPicture == fromPasses,
                         qPrintable(QString("byte %1, turn %2, raw %3")
                                        .arg(symbolByte, 0, 16)
                                        .arg(turn)
                                        .arg(raw)));
                ++compared;
            }
        }
    }
    // 112 symbol bytes less the 16 of shape 3 leave 96, each with four turns and three raw values:
    // 1152 comparisons. A change to the loops that skips some of them fails here.
    QCOMPARE(compared, 96 * 4 * 3);
}

// Supplies main(). The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be
// included below it.
QTEST_MAIN(TestSensorItem)
#include "tst_sensoritem.moc"
