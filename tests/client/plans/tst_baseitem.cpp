/*
 * Checks how a symbol byte becomes a plan symbol and how a state byte becomes its colours.
 * BaseItem::fromSymbolByte is expected to give a PartItem below 16, a SensorItem from 16 to 127
 * and null from 128. setState then prepares the colours of two phases without touching what is
 * drawn, and setMode puts one phase into the drawn brushes and pens and repaints. The colours
 * depend on the shared table, so initTestCase loads it before the other tests run.
 */
#include "client/plans/baseitem.h"
#include "client/plans/partitem.h"
#include "client/plans/sensoritem.h"
#include "tests/client/plans/colourtables.h"

#include <QGraphicsScene>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Takes the colour by value, so the caller's constant stays opaque.
QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

} // namespace

class TestBaseItem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void symbolByteChoosesTheSymbol_data();
    void symbolByteChoosesTheSymbol();
    void bytesFromHalfwayMakeNoSymbol_data();
    void bytesFromHalfwayMakeNoSymbol();
    void newSymbolShowsStateZero();
    void stateByteColoursBothPhases_data();
    void stateByteColoursBothPhases();
    void setStateAloneChangesNothingDrawn();
    void setModeRepaintsTheSymbol();

private:
    // Lives as long as the test object, so the copied dictionaries stay on disk until the last
    // test has run.
    QTemporaryDir folder;
};

void TestBaseItem::initTestCase()
{
    // A failure here makes Qt Test skip the remaining tests, which would otherwise compare colours
    // against an unfilled table.
    QVERIFY2(loadColourTables(folder), "the build's dictionaries did not load");
}

// The high four bits give the shape and the low four the variant: 0x32 is shape 3, variant 2, and
// 127 (0x7F) is shape 7, variant 15. Shape 0 is an area, whose rectangle is still null when it is
// new. Variants 2 and 4 enlarge the rectangle for shape 3 only, which the rows 0x22 and 0x64 pin
// down.
void TestBaseItem::symbolByteChoosesTheSymbol_data()
{
    QTest::addColumn<int>("symbolByte");
    QTest::addColumn<bool>("area");
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("variant");
    QTest::addColumn<QRectF>("rect");

    const QRectF none;
    const QRectF small(-11, -11, 22, 22);
    QTest::newRow("area rectangle") << 0 << true << 0 << 0 << none;
    QTest::newRow("area ellipse") << 1 << true << 0 << 1 << none;
    QTest::newRow("area polygon") << 2 << true << 0 << 2 << none;
    QTest::newRow("area drawing nothing") << 15 << true << 0 << 15 << none;
    for (int n = 1; n <= 7; ++n)
        QTest::addRow("16 x %d", n) << 16 * n << false << n << 0 << small;
    QTest::newRow("indicator of a value") << 0x30 << false << 3 << 0 << small;
    QTest::newRow("wide indicator") << 0x32 << false << 3 << 2 << QRectF(-26, -12, 52, 24);
    QTest::newRow("dust indicator") << 0x33 << false << 3 << 3 << small;
    QTest::newRow("count indicator") << 0x34 << false << 3 << 4 << QRectF(-50, -25, 100, 50);
    QTest::newRow("variant 2 of another shape") << 0x22 << false << 2 << 2 << small;
    QTest::newRow("variant 4 of another shape") << 0x64 << false << 6 << 4 << small;
    QTest::newRow("last placed symbol") << 127 << false << 7 << 15 << small;
}

void TestBaseItem::symbolByteChoosesTheSymbol()
{
    QFETCH(int, symbolByte);
    QFETCH(bool, area);
    QFETCH(int, shape);
    QFETCH(int, variant);
    QFETCH(QRectF, rect);

    // The item joins no scene, so the test owns it and must delete it.
    std::unique_ptr<BaseItem> item(BaseItem::fromSymbolByte(quint8(symbolByte)));
    QVERIFY(item);
    QCOMPARE(dynamic_cast<PartItem *>(item.get()) != nullptr, area);
    QCOMPARE(dynamic_cast<SensorItem *>(item.get()) != nullptr, !area);
    QCOMPARE(int(item->shape), shape);
    QCOMPARE(int(item->variant), variant);
    // Placed symbols stack above areas, so an area cannot cover the symbols inside it.
    QCOMPARE(item->zValue(), area ? 5.0 : 10.0);
    QCOMPARE(item->boundingRect(), rect);
    // QCOMPARE leaves the function on failure, so the cast is reached only after the type check
    // above has passed.
    if (area)
        QCOMPARE(static_cast<PartItem *>(item.get())->dashPhase, quint8(0));
}

// 128 is the first byte with the top bit set, and 255 is the same bit pattern as a signed -1.
void TestBaseItem::bytesFromHalfwayMakeNoSymbol_data()
{
    QTest::addColumn<int>("symbolByte");
    QTest::newRow("128") << 128;
    QTest::newRow("0x8F") << 0x8F;
    QTest::newRow("signed -1") << 255;
}

void TestBaseItem::bytesFromHalfwayMakeNoSymbol()
{
    QFETCH(int, symbolByte);
    QCOMPARE(BaseItem::fromSymbolByte(quint8(symbolByte)), nullptr);
}

// A symbol must already have the colours of state 0, phase 0 when neither setState nor setMode has
// been called. They match the "code 0" rows of the colour test below.
void TestBaseItem::newSymbolShowsStateZero()
{
    std::unique_ptr<BaseItem> placed(BaseItem::fromSymbolByte(0x21));
    QCOMPARE(placed->bodyBrush.color(), QColor(Qt::black));
    QCOMPARE(placed->glyphBrush.color(), QColor(Qt::gray));
    QCOMPARE(placed->bodyBrush.style(), Qt::SolidPattern);
    QCOMPARE(placed->glyphPen.color(), QColor(Qt::gray));
    QCOMPARE(placed->outlinePen, QPen(QColor(Qt::black), 1));
    QCOMPARE(placed->rawValue, qint16(0));
    QVERIFY(placed->text.isEmpty());
    QVERIFY(placed->typedTexts.isEmpty());

    std::unique_ptr<BaseItem> area(BaseItem::fromSymbolByte(0));
    QCOMPARE(area->bodyBrush.color(), withAlpha(QColor(Qt::gray), 200));
    QCOMPARE(area->bodyPen.color(), withAlpha(QColor(Qt::gray), 200));
}

// Each half of the state byte is a colour code. For a placed symbol in phase 0 the high half
// colours the body and the low half the glyph: 0x41 gives green (4) and red (1), and phase 1 swaps
// them. Areas read the halves the other way round, with a translucent body, and phase 1 lightens
// both colours instead of swapping. The table has 12 colours, so codes 0 and 13 to 15 fall back.
void TestBaseItem::stateByteColoursBothPhases_data()
{
    QTest::addColumn<int>("symbolByte");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("phase");
    QTest::addColumn<QColor>("body");
    QTest::addColumn<QColor>("glyph");

    const QColor red(Qt::red);
    const QColor green(Qt::green);
    const QColor black(Qt::black);
    const QColor grey(Qt::gray);
    const int placed = 0x21;
    const int area = 0x00;

    QTest::newRow("placed 0x41") << placed << 0x41 << 0 << green << red;
    QTest::newRow("placed 0x41 phase 1") << placed << 0x41 << 1 << red << green;
    QTest::newRow("placed 0xA3") << placed << 0xA3 << 0 << black << QColor(Qt::yellow);
    QTest::newRow("placed 0x8C") << placed << 0x8C << 0 << QColor(150, 75, 0)
                                 << QColor(255, 128, 0);
    QTest::newRow("placed code 0") << placed << 0x00 << 0 << black << grey;
    QTest::newRow("placed codes 13 and 14") << placed << 0xDE << 0 << black << grey;
    // The fallback belongs to the half, not to the part drawn: a high code without a colour is
    // black, a low one grey. Here 15 gives black, and phase 1 moves it from body to glyph.
    QTest::newRow("placed code 15, phase 1") << placed << 0xF1 << 1 << red << black;
    QTest::newRow("placed white on blue")
        << placed << 0xB6 << 0 << QColor(Qt::white) << QColor(Qt::blue);

    QTest::newRow("area 0x41") << area << 0x41 << 0 << withAlpha(red, 200) << green;
    // Green is already at full brightness, so lighter(120) lowers its saturation instead: (0, 255,
    // 0) becomes (51, 255, 51).
    QTest::newRow("area 0x41 phase 1")
        << area << 0x41 << 1 << withAlpha(red, 200).lighter(120) << green.lighter(120);
    // A black body gets alpha 70 instead of 200. Lightening leaves black as it is, so its phase 1
    // row expects the same body colour and alpha.
    QTest::newRow("area black") << area << 0x4A << 0 << withAlpha(black, 70) << green;
    QTest::newRow("area black phase 1")
        << area << 0x4A << 1 << withAlpha(black, 70).lighter(120) << green.lighter(120);
    QTest::newRow("area code 0") << area << 0x00 << 0 << withAlpha(grey, 200) << black;
    QTest::newRow("area code 13") << area << 0x1D << 0 << withAlpha(grey, 200) << red;
    QTest::newRow("area code 15") << area << 0xEF << 0 << withAlpha(grey, 200) << black;
    QTest::newRow("ellipse 0x29") << 0x01 << 0x29 << 0 << withAlpha(grey, 200)
                                  << QColor(Qt::magenta);
}

void TestBaseItem::stateByteColoursBothPhases()
{
    QFETCH(int, symbolByte);
    QFETCH(int, state);
    QFETCH(int, phase);
    QFETCH(QColor, body);
    QFETCH(QColor, glyph);

    std::unique_ptr<BaseItem> item(BaseItem::fromSymbolByte(quint8(symbolByte)));
    // The order matters: setState only prepares the two phases, and setMode copies the chosen one
    // into the fields compared below.
    item->setState(quint8(state));
    item->setMode(quint8(phase));
    QCOMPARE(item->bodyBrush.color(), body);
    QCOMPARE(item->glyphBrush.color(), glyph);
    QCOMPARE(item->bodyBrush.style(), Qt::SolidPattern);
    QCOMPARE(item->glyphBrush.style(), Qt::SolidPattern);
    // The pens follow the brushes in both phases.
    QCOMPARE(item->bodyPen.color(), body);
    QCOMPARE(item->glyphPen.color(), glyph);
    QCOMPARE(item->bodyPen.widthF(), 1.0);
    // Bytes from 16 up are placed symbols; the join style is checked for them alone.
    if (symbolByte >= 16) {
        QCOMPARE(item->glyphPen.joinStyle(), Qt::MiterJoin);
        QCOMPARE(item->bodyPen.joinStyle(), Qt::MiterJoin);
    }
    // The other phase is always the one prepared beside it.
    const QBrush &otherBody = phase == 0 ? item->bodyBrushAlternate : item->bodyBrushNormal;
    QVERIFY(otherBody.color().isValid());
    // The outline stays black and one wide whatever the state and phase.
    QCOMPARE(item->outlinePen, QPen(QColor(Qt::black), 1));
}

void TestBaseItem::setStateAloneChangesNothingDrawn()
{
    std::unique_ptr<BaseItem> placed(BaseItem::fromSymbolByte(0x10));
    std::unique_ptr<BaseItem> area(BaseItem::fromSymbolByte(0x00));
    for (BaseItem *item : {placed.get(), area.get()}) {
        // These are copies, taken before setState, so they keep the state 0 look for comparison.
        const QBrush body = item->bodyBrush;
        const QBrush glyph = item->glyphBrush;
        const QPen bodyPen = item->bodyPen;
        const QPen glyphPen = item->glyphPen;
        item->setState(0x41);
        QCOMPARE(item->bodyBrush, body);
        QCOMPARE(item->glyphBrush, glyph);
        QCOMPARE(item->bodyPen, bodyPen);
        QCOMPARE(item->glyphPen, glyphPen);
        // The phase number is the same as before, yet the call must still take over the new
        // colours. A setMode that returned early on an unchanged phase would fail here.
        item->setMode(0);
        QCOMPARE(item->bodyBrush, item->bodyBrushNormal);
        QVERIFY(item->bodyBrush != body);
    }
}

void TestBaseItem::setModeRepaintsTheSymbol()
{
    QGraphicsScene scene;
    // A raw pointer, because addItem hands ownership to the scene, which deletes the item.
    BaseItem *item = BaseItem::fromSymbolByte(0x10);
    scene.addItem(item);
    item->setPos(100, 50);
    // Delivers the updates from addItem and setPos now, so that the spy created next does not
    // count them.
    QCoreApplication::processEvents();

    QSignalSpy changed(&scene, &QGraphicsScene::changed);
    item->setState(0x41);
    // The scene emits changed from the event loop, so without this the count would be zero even if
    // setState had asked for a repaint.
    QCoreApplication::processEvents();
    QCOMPARE(changed.count(), 0);

    item->setMode(1);
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 1000);
    // The repaint may arrive as several regions or signals, so they are united before the check.
    QRectF repainted;
    for (const QList<QVariant> &arguments : std::as_const(changed)) {
        for (const QRectF &region : arguments.at(0).value<QList<QRectF>>())
            repainted |= region;
    }
    // The symbol's rectangle (-11, -11, 22, 22) moved to (100, 50) starts at (89, 39). The
    // repainted region may be larger, hence contains and not equality.
    QVERIFY(repainted.contains(QRectF(89, 39, 22, 22)));
}

// Supplies the application object that the event processing above needs.
QTEST_MAIN(TestBaseItem)
#include "tst_baseitem.moc"
