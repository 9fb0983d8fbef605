/*
 * Checks how area items turn their stored points into a bounding rectangle, a scene polygon, a hit
 * shape and painted figures. The tests are driven by tables whose rows name a variant number, and
 * area() makes the item for it through BaseItem::fromSymbolByte(). Painting is checked without
 * pixels: paintCalls() paints into a recording device, and the tests compare the recorded call
 * with its pen and brush. The colour tables are loaded once in initTestCase(), before any item is
 * built.
 */
#include "client/plans/partitem.h"
#include "tests/client/plans/colourtables.h"
#include "tests/client/plans/recordingpainter.h"

#include <QPainter>
#include <QtTest>

#include <limits>
#include <memory>

namespace {

// A point with either of these in one coordinate is expected to be stored as (0, 0) as a whole:
// (NaN, 20) loses its 20 as well.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

std::unique_ptr<PartItem> area(int variant, const QPolygonF &points, quint8 state = 0)
{
    // For variants 0 to 15 the symbol byte equals the variant. The cast is unchecked, so it relies
    // on fromSymbolByte() making a PartItem for those bytes. The item joins no scene, so the
    // unique_ptr stays its owner.
    auto item = std::unique_ptr<PartItem>(
        static_cast<PartItem *>(BaseItem::fromSymbolByte(quint8(variant))));
    item->setItem(points);
    item->setState(state);
    item->setMode(0);
    return item;
}

QList<DrawCall> paintCalls(PartItem *item)
{
    RecordingDevice device;
    {
        // The painter has a block of its own so that its destructor ends painting before the calls
        // are read from the device.
        QPainter painter(&device);
        item->paint(&painter, nullptr, nullptr);
    }
    return device.calls();
}

} // namespace

class TestPartItem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rectangleComesFromThePoints_data();
    void rectangleComesFromThePoints();
    void scenePolygonFollowsThePosition_data();
    void scenePolygonFollowsThePosition();
    void hitShapeFollowsTheVariant_data();
    void hitShapeFollowsTheVariant();
    void drawsItsVariantInItsFill_data();
    void drawsItsVariantInItsFill();
    void outlineShowsTheMark_data();
    void outlineShowsTheMark();

private:
    QTemporaryDir folder;
};

void TestPartItem::initTestCase()
{
    // A failure here makes QtTest skip the tests, so none of them runs with empty colour tables.
    QVERIFY2(loadColourTables(folder), "the build's dictionaries did not load");
}

void TestPartItem::rectangleComesFromThePoints_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<QPolygonF>("points");
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<QPolygonF>("stored");

    // For variants other than 2 the second point is a size, not a corner: {10, 20}, {30, 40} is a
    // rectangle 30 wide and 40 high that ends at (40, 60).
    const QPolygonF corners{{10, 20}, {30, 40}};
    QTest::newRow("rectangle") << 0 << corners << QRectF(10, 20, 30, 40) << corners;
    QTest::newRow("ellipse") << 1 << corners << QRectF(10, 20, 30, 40) << corners;
    QTest::newRow("no size") << 0 << QPolygonF{{10, 20}} << QRectF(10, 20, 0, 0)
                             << QPolygonF{{10, 20}};
    QTest::newRow("no points") << 1 << QPolygonF() << QRectF() << QPolygonF();
    QTest::newRow("extra points ignored")
        << 0 << QPolygonF{{1, 2}, {3, 4}, {500, 500}} << QRectF(1, 2, 3, 4)
        << QPolygonF{{1, 2}, {3, 4}, {500, 500}};
    // Variant 2 takes every point as a corner: x runs from 100 to 300 and y from 50 to 250, which
    // gives 200 by 200.
    const QPolygonF triangle{{100, 50}, {300, 80}, {150, 250}};
    QTest::newRow("polygon") << 2 << triangle << QRectF(100, 50, 200, 200) << triangle;
    QTest::newRow("variant drawing nothing") << 7 << corners << QRectF(10, 20, 30, 40) << corners;
    QTest::newRow("corner not a number") << 0 << QPolygonF{QPointF(notANumber, 20), QPointF(30, 40)}
                                         << QRectF(0, 0, 30, 40) << QPolygonF{{0, 0}, {30, 40}};
    // Only the size point is zeroed; the corner (10, 20) stays, so the rectangle keeps its place
    // and loses its extent.
    QTest::newRow("infinite size") << 0 << QPolygonF{QPointF(10, 20), QPointF(30, infinite)}
                                   << QRectF(10, 20, 0, 0) << QPolygonF{{10, 20}, {0, 0}};
    // The bad corner becomes (0, 0) and stays in the list, which stretches the bounds to the
    // origin: x 0 to 300, y 0 to 80.
    QTest::newRow("polygon corner not a number")
        << 2 << QPolygonF{QPointF(100, 50), QPointF(notANumber, notANumber), QPointF(300, 80)}
        << QRectF(0, 0, 300, 80) << QPolygonF{{100, 50}, {0, 0}, {300, 80}};
}

void TestPartItem::rectangleComesFromThePoints()
{
    QFETCH(int, variant);
    QFETCH(QPolygonF, points);
    QFETCH(QRectF, rect);
    QFETCH(QPolygonF, stored);

    auto item = area(variant, points);
    QCOMPARE(item->boundingRect(), rect);
    QCOMPARE(item->points, stored);
    // The place of an area lies in its points, so setItem() must leave the item's own position and
    // scale alone.
    QCOMPARE(item->pos(), QPointF());
    QCOMPARE(item->scale(), 1.0);
}

void TestPartItem::scenePolygonFollowsThePosition_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<QPolygonF>("points");
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<QPolygonF>("expected");

    const QPolygonF corners{{10, 20}, {30, 40}};
    QTest::newRow("rectangle in place") << 0 << corners << QPointF() << corners;
    // The position is added to the corner alone: (10 + 5, 20 - 5) is (15, 15), while {30, 40} is a
    // size and must not shift.
    QTest::newRow("rectangle moved: only the corner moves")
        << 0 << corners << QPointF(5, -5) << QPolygonF{{15, 15}, {30, 40}};
    QTest::newRow("polygon moved: every corner moves")
        << 2 << QPolygonF{{0, 0}, {10, 0}, {0, 10}} << QPointF(5, 7)
        << QPolygonF{{5, 7}, {15, 7}, {5, 17}};
    // A position of (5, 5) must not make up a corner for an item that has no points.
    QTest::newRow("no points") << 0 << QPolygonF() << QPointF(5, 5) << QPolygonF();
    QTest::newRow("polygon without points") << 2 << QPolygonF() << QPointF(5, 5) << QPolygonF();
}

void TestPartItem::scenePolygonFollowsThePosition()
{
    QFETCH(int, variant);
    QFETCH(QPolygonF, points);
    QFETCH(QPointF, position);
    QFETCH(QPolygonF, expected);

    auto item = area(variant, points);
    item->setPos(position);
    QCOMPARE(item->scenePolygon(), expected);
}

void TestPartItem::hitShapeFollowsTheVariant_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<QPolygonF>("points");
    QTest::addColumn<QPointF>("inside");
    QTest::addColumn<QPointF>("outside");

    const QPolygonF box{{0, 0}, {100, 50}};
    QTest::newRow("rectangle: its corner counts") << 0 << box << QPointF(2, 2) << QPointF(101, 25);
    // With half axes 50 and 25, (2, 2) gives (48/50)² + (23/25)², about 1.77. That is above 1, so
    // the point lies outside the ellipse but inside its box.
    QTest::newRow("ellipse: its box corner does not")
        << 1 << box << QPointF(50, 25) << QPointF(2, 2);
    // The long side is the line x + y = 100. (80, 80) adds up to 160 and lies beyond it.
    QTest::newRow("polygon: outside the triangle, inside its box")
        << 2 << QPolygonF{{0, 0}, {100, 0}, {0, 100}} << QPointF(20, 20) << QPointF(80, 80);
}

void TestPartItem::hitShapeFollowsTheVariant()
{
    QFETCH(int, variant);
    QFETCH(QPolygonF, points);
    QFETCH(QPointF, inside);
    QFETCH(QPointF, outside);

    auto item = area(variant, points);
    // shape() and contains() are both asked, because an override of one could part from the other.
    QVERIFY(item->shape().contains(inside));
    QVERIFY(!item->shape().contains(outside));
    QVERIFY(item->contains(inside));
    QVERIFY(!item->contains(outside));
}

void TestPartItem::drawsItsVariantInItsFill_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QRectF>("rect");

    QTest::newRow("rectangle") << 0 << int(DrawCall::Rect) << QRectF(10, 20, 30, 40);
    QTest::newRow("ellipse") << 1 << int(DrawCall::Ellipse) << QRectF(10, 20, 30, 40);
    QTest::newRow("polygon") << 2 << int(DrawCall::Polygon) << QRectF(10, 20, 20, 20);
    // A kind of -1 means that no draw call is expected. The loop ends at 15, the largest value of
    // four bits.
    for (int variant = 3; variant <= 15; ++variant)
        QTest::addRow("variant %d", variant) << variant << -1 << QRectF();
}

void TestPartItem::drawsItsVariantInItsFill()
{
    QFETCH(int, variant);
    QFETCH(int, kind);
    QFETCH(QRectF, rect);

    const QPolygonF points =
        variant == 2 ? QPolygonF{{10, 20}, {30, 20}, {10, 40}} : QPolygonF{{10, 20}, {30, 40}};
    auto item = area(variant, points, 0x41);
    const QList<DrawCall> calls = paintCalls(item.get());
    if (kind < 0) {
        // A variant that paints nothing must have nothing to hit either.
        QVERIFY(calls.isEmpty());
        QVERIFY(item->shape().isEmpty());
        return;
    }
    // Fill and outline must come from one draw call, so its pen and brush can be checked together.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(int(calls[0].kind), kind);
    QCOMPARE(calls[0].brush, item->bodyBrush);
    // The polygon is compared corner by corner; its rect column is not read.
    if (kind == DrawCall::Polygon)
        QCOMPARE(calls[0].polygon, points);
    else
        QCOMPARE(calls[0].rect, rect);
}

void TestPartItem::outlineShowsTheMark_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("dashPhase");

    for (int variant = 0; variant <= 2; ++variant) {
        QTest::addRow("variant %d unmarked", variant) << variant << 0;
        QTest::addRow("variant %d marked", variant) << variant << 3;
    }
    // A second non-zero phase shows that the offset follows the value and is not fixed at 3.
    QTest::newRow("variant 0 marked at 6") << 0 << 6;
}

void TestPartItem::outlineShowsTheMark()
{
    QFETCH(int, variant);
    QFETCH(int, dashPhase);

    // Variants 0 and 1 read the first two points as corner and size, variant 2 reads all three as
    // corners, so one list serves every row.
    auto item = area(variant, QPolygonF{{10, 20}, {30, 20}, {10, 40}}, 0x47);
    item->dashPhase = quint8(dashPhase);
    const QList<DrawCall> calls = paintCalls(item.get());
    QCOMPARE(calls.size(), 1);
    const QPen pen = calls[0].pen;

    if (dashPhase != 0) {
        // Qt keeps a pen with a dash offset as a custom dash of the dash line's pattern.
        QVERIFY(pen.style() == Qt::DashLine || pen.style() == Qt::CustomDashLine);
        // The expected pattern is taken from a fresh Qt pen, so no dash lengths are written down
        // here.
        QCOMPARE(pen.dashPattern(), QPen(Qt::DashLine).dashPattern());
        QCOMPARE(pen.widthF(), 3.0);
        QCOMPARE(pen.brush(), QBrush(Qt::black));
        QCOMPARE(pen.dashOffset(), qreal(dashPhase));
        QCOMPARE(pen.capStyle(), Qt::SquareCap);
        QCOMPARE(pen.joinStyle(), Qt::BevelJoin);
    } else if (variant == 0) {
        // A cosmetic line in the fill's own colour, drawn solid.
        QVERIFY(pen.isCosmetic());
        QCOMPARE(pen.widthF(), 0.0);
        QCOMPARE(pen.brush(), item->bodyBrush);
        QCOMPARE(pen.color(), QColor(0, 255, 255, 200));
        QVERIFY(pen.style() != Qt::NoPen);
        QVERIFY(pen.dashPattern().isEmpty());
    } else {
        // Without a mark, the ellipse and the polygon have no outline; only the rectangle keeps
        // its thin line.
        QCOMPARE(pen.style(), Qt::NoPen);
    }
}

QTEST_MAIN(TestPartItem)
#include "tst_partitem.moc"
