/*
 * Builds one tall scene of plan symbols, takes a picture of it section by section, and checks
 * pixels in those pictures. Sheet stacks the sections downwards and remembers which item stands
 * for which byte in which section. initTestCase loads the colour tables, fills the sheet and calls
 * picture() for its sections, which stores the images and the scene-to-picture transforms. The
 * test functions then read from those stores through pixel() and countPixels(), so they depend on
 * initTestCase having succeeded.
 */
#include "client/plans/partitem.h"
#include "client/plans/sensoritem.h"
#include "tests/client/plans/colourtables.h"
#include "tests/support/screenshot.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QtTest>

#include <functional>
#include <memory>

// A sheet for review: every symbol byte 0..127 on one scene at scale 2, in a few states and both
// blink phases, with the raw values and texts that change a glyph. Each section of the scene is
// written as a picture; pixel checks read the pictures back.

namespace {

// The caption takes the top strip of a cell and the symbol the rest. A 60 x 64 cell leaves 48 x 42
// for the symbol: 6 off the left, right and bottom, and 12 + 4 off the top.
constexpr double cellHeight = 64;
constexpr double labelHeight = 12;

// The width depends on the variant alone, so the columns of a grid line up across all shapes. A
// grid row is 14 * 60 + 116 + 216 = 1172 wide.
double columnWidth(int variant)
{
    // Shape 3 variants 2 and 4 are wider than the rest.
    return variant == 2 ? 116 : variant == 4 ? 216 : 60;
}

double rowHeight(int shape)
{
    return shape == 3 ? 116 : cellHeight;
}

// The defaults are what the first grid passes as Look{}. Other callers fill the fields by
// position, so their order matters.
struct Look
{
    quint8 state = 0;
    quint8 phase = 0;
    qint16 raw = 0;
    QString text;
    QMap<quint8, QString> typedTexts;
};

// rect is in scene coordinates and becomes the scene rect of the view that takes the picture. The
// name is the key for sections, symbols, pictures and transforms, so it must be unique.
struct Section
{
    QString name;
    QRectF rect;
};

// addGrid and addValues work in the same order: addTitle, addSymbol for the cells, then finish,
// which closes the section and moves bottom to the start of the next one.
class Sheet
{
public:
    // The brush has to stay white: overWhite computes its blended colours for it, and the triangle
    // check expects plain white outside the shape.
    Sheet() { scene.setBackgroundBrush(Qt::white); }

    // The 8 x 16 grid of symbol bytes, shape by row, variant by column.
    Section addGrid(const QString &name, const QString &title, const Look &look)
    {
        const QPointF origin(0, bottom);
        double y = addTitle(title);
        for (int shape = 0; shape < 8; ++shape) {
            double x = origin.x();
            for (int variant = 0; variant < 16; ++variant) {
                // Shape is the high half of the byte and variant the low half: shape 3, variant 4
                // gives 3 * 16 + 4 = 52 = 0x34.
                const quint8 symbolByte = quint8(shape * 16 + variant);
                const QRectF cell(x, y, columnWidth(variant), rowHeight(shape));
                addSymbol(symbolByte, cell, look,
                          QStringLiteral("0x%1").arg(symbolByte, 2, 16, QLatin1Char('0')));
                x += cell.width();
            }
            y += rowHeight(shape);
        }
        return finish(name, origin);
    }

    // Glyphs that change with the raw value or the indicator texts.
    Section addValues(const QString &name, const QString &title, quint8 state, quint8 phase)
    {
        struct Case
        {
            quint8 symbolByte;
            qint16 raw;
            QString text;
            QMap<quint8, QString> typedTexts;
            QString label;
        };
        const QString volts = QStringLiteral("12 В");
        // A byte may occur more than once, and symbol() tells the copies apart by their order
        // here. The 0x30 without a text is index 0 and the one with volts is index 1, which
        // indicatorTextIsWhiteOnBlack relies on.
        const QList<QList<Case>> rows{
            {{0x40, 35, {}, {}, "R=35"},
             {0x40, 45, {}, {}, "R=45"},
             {0x40, 214, {}, {}, "R=214"},
             {0x40, 0, {}, {}, "R=0"},
             {0x50, 0, {}, {}, "R=0"},
             {0x50, 2, {}, {}, "R&2"},
             {0x51, 0, {}, {}, "R=0"},
             {0x51, 1, {}, {}, "R&1"}},
            {{0x60, 0, {}, {}, "idle"},
             {0x60, 1, {}, {}, "active"},
             {0x61, 0, {}, {}, "idle"},
             {0x61, 1, {}, {}, "active"},
             {0x62, 0, {}, {}, "idle"},
             {0x62, 1, {}, {}, "active"},
             {0x63, 0, {}, {}, "idle"},
             {0x63, 1, {}, {}, "active"},
             {0x64, 0, {}, {}, "idle"},
             {0x64, 1, {}, {}, "active"}},
            {{0x65, 0, {}, {}, "idle"},
             {0x65, 1, {}, {}, "active"},
             {0x66, 1, {}, {}, "active"},
             {0x67, 1, {}, {}, "active"},
             {0x68, 1, {}, {}, "active"},
             {0x68, 2, {}, {}, "R=2"}},
            {{0x30, 255, {}, {}, "no text"},
             {0x30, 255, volts, {}, "text"},
             {0x31, 255, volts, {}, "text"},
             {0x32, 0, {}, {}, "no text"},
             {0x32, 0, volts, {}, "text"}},
            {{0x33, 0, {}, {}, "no dust"},
             {0x33, 0, {}, {{10, "0.35"}}, "dust"},
             {0x34, 0, {}, {}, "no values"},
             {0x34, 0, {}, {{7, "42"}, {8, "3 с"}}, "count, interval"}},
        };

        const QPointF origin(0, bottom);
        double y = addTitle(title);
        for (const QList<Case> &row : rows) {
            double x = origin.x();
            double height = cellHeight;
            for (const Case &c : row) {
                const quint8 variant = c.symbolByte & 15;
                // The shift binds tighter than the comparison, so this tests the shape. Shape 3
                // keeps its grid sizes, so 0x34 gets 216 x 116; the others get 76 instead of 60,
                // to fit captions such as "0x40 R=214".
                const bool wide = c.symbolByte >> 4 == 3;
                const QRectF cell(x, y, wide ? columnWidth(variant) : 76,
                                  wide ? rowHeight(3) : cellHeight);
                Look look{state, phase, c.raw, c.text, c.typedTexts};
                addSymbol(c.symbolByte, cell, look,
                          QStringLiteral("0x%1 %2")
                              .arg(c.symbolByte, 2, 16, QLatin1Char('0'))
                              .arg(c.label));
                x += cell.width();
                height = qMax(height, cell.height());
            }
            y += height;
        }
        return finish(name, origin);
    }

    // index counts the symbols of one byte in the order they were added; a grid has one per byte,
    // at index 0. An unknown section, byte or index gives null, because value() falls back to a
    // default, so callers check the result first. The scene keeps ownership.
    BaseItem *symbol(const QString &section, quint8 symbolByte, int index = 0) const
    {
        return symbols.value(section).value(symbolByte).value(index);
    }

    QGraphicsScene scene;

private:
    // The title does not count towards the section's width, so it must be narrower than the cells
    // or the picture cuts it off. The result is the y of the first row.
    double addTitle(const QString &title)
    {
        auto *item = scene.addSimpleText(title);
        item->setPos(6, bottom + 4);
        return bottom + 24;
    }

    void addSymbol(quint8 symbolByte, const QRectF &cell, const Look &look, const QString &label)
    {
        BaseItem *item = BaseItem::fromSymbolByte(symbolByte);
        const QRectF inner = cell.adjusted(6, labelHeight + 4, -6, -6);
        // Variant 2 gets three corners of a right-angled triangle; the other areas get their top
        // left corner and a point made of width and height. Bytes from 16 up get a centre and a
        // point whose x is 2, the scale that placedSymbolsShowBodyAndGlyph reads back.
        if (symbolByte < 16) {
            if ((symbolByte & 15) == 2)
                item->setItem(QPolygonF{inner.topLeft(), inner.topRight(), inner.bottomLeft()});
            else
                item->setItem(QPolygonF{inner.topLeft(), QPointF(inner.width(), inner.height())});
        } else {
            item->setItem(QPolygonF{inner.center(), QPointF(2, 0)});
        }
        item->rawValue = look.raw;
        item->text = look.text;
        item->typedTexts = look.typedTexts;
        item->setState(look.state);
        item->setMode(look.phase);
        scene.addItem(item);
        symbols[current][symbolByte].append(item);

        auto *caption = scene.addSimpleText(label, labelFont());
        caption->setPos(cell.left() + 4, cell.top() + 1);
        caption->setBrush(Qt::darkGray);
        right = qMax(right, cell.right());
        sectionBottom = qMax(sectionBottom, cell.bottom());
    }

    // For the first grid the rows start at y 24 and are 7 * 64 + 116 = 564 high, so sectionBottom
    // is 588 and right is 1172. The section becomes 1178 x 594 and the next one starts at y 614.
    Section finish(const QString &name, const QPointF &origin)
    {
        const Section section{name, QRectF(origin, QPointF(right + 6, sectionBottom + 6))};
        symbols[name] = symbols.take(current);
        bottom = section.rect.bottom() + 20;
        // A later section may be narrower, so the width starts over. sectionBottom can keep its
        // value, because the cells of the next section lie below it.
        right = 0;
        return section;
    }

    static QFont labelFont()
    {
        QFont font;
        font.setPixelSize(9);
        return font;
    }

    double bottom = 0;
    double right = 0;
    double sectionBottom = 0;
    // Symbols are filed under this key until finish moves them to the section's name, so no
    // section may have this name itself.
    const QString current = QStringLiteral("current");
    QMap<QString, QMap<quint8, QList<BaseItem *>>> symbols;
};

// The colour of c at its alpha over white, as an opaque colour.
QColor overWhite(const QColor &c)
{
    // Red at alpha 200 has a = 200 / 255, about 0.784, which gives (255, 55, 55).
    const double a = c.alphaF();
    return QColor(qRound(c.red() * a + 255 * (1 - a)), qRound(c.green() * a + 255 * (1 - a)),
                  qRound(c.blue() * a + 255 * (1 - a)));
}

bool near(const QColor &a, const QColor &b)
{
    // The painter may round a blend differently from overWhite, so 2 steps per channel are
    // allowed. Alpha is not compared.
    return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 &&
           qAbs(a.blue() - b.blue()) <= 2;
}

} // namespace

class TestSymbolSheet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void placedSymbolsShowBodyAndGlyph_data();
    void placedSymbolsShowBodyAndGlyph();
    void areasBlendOverThePlan_data();
    void areasBlendOverThePlan();
    void indicatorTextIsWhiteOnBlack_data();
    void indicatorTextIsWhiteOnBlack();

private:
    // Writes the section's picture and reads it back.
    QImage picture(const QString &section);
    // The pixel under a point of a symbol's own units.
    QColor pixel(const QString &section, BaseItem *item, const QPointF &local);
    int countPixels(const QString &section, BaseItem *item, const QRectF &local,
                    const std::function<bool(const QColor &)> &test);

    QTemporaryDir folder;
    std::unique_ptr<Sheet> sheet;
    QMap<QString, Section> sections;
    QMap<QString, QImage> pictures;
    QMap<QString, QTransform> toPicture;
};

void TestSymbolSheet::initTestCase()
{
    QVERIFY2(loadColourTables(folder), "the build's dictionaries did not load");
    sheet = std::make_unique<Sheet>();
    const QMap<quint8, QString> typed{{7, "42"}, {8, "3 с"}, {10, "0.35"}};
    // A braced list is evaluated left to right, so the sections lie on the scene in this order,
    // and the sheet is complete before the first picture is taken.
    const QList<Section> all{
        sheet->addGrid("state00-phase0", "state 0x00 (new symbols), phase 0", Look{}),
        sheet->addGrid("state41-phase0", "state 0x41, phase 0", Look{0x41, 0, 0, {}, {}}),
        sheet->addGrid("state41-phase1", "state 0x41, phase 1", Look{0x41, 1, 0, {}, {}}),
        sheet->addGrid("stateA3-phase0", "state 0xA3, phase 0, R = 1, texts set",
                       Look{0xA3, 0, 1, QStringLiteral("12 В"), typed}),
        sheet->addGrid("stateA3-phase1", "state 0xA3, phase 1, R = 1, texts set",
                       Look{0xA3, 1, 1, QStringLiteral("12 В"), typed}),
        sheet->addGrid("state6C-phase0", "state 0x6C, phase 0, R = 2", Look{0x6C, 0, 2, {}, {}}),
        sheet->addValues("values-phase0", "raw values and texts, state 0x41, phase 0", 0x41, 0),
        sheet->addValues("values-phase1", "raw values and texts, state 0x41, phase 1", 0x41, 1),
    };
    for (const Section &section : all) {
        sections.insert(section.name, section);
        // Filling the stores here means that a section that cannot be shown, saved or read back
        // stops the run before any pixel check.
        QVERIFY(!picture(section.name).isNull());
    }
}

QImage TestSymbolSheet::picture(const QString &name)
{
    if (pictures.contains(name))
        return pictures.value(name);
    const Section section = sections.value(name);
    QGraphicsView view(&sheet->scene);
    // With no frame and no scroll bars the viewport is as large as the section, so one scene unit
    // is one picture pixel.
    view.setFrameShape(QFrame::NoFrame);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setSceneRect(section.rect);
    view.setFixedSize(section.rect.size().toSize());
    // Indicator texts use the painter's font: small enough for their boxes.
    QFont font = view.font();
    font.setPixelSize(8);
    view.setFont(font);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return {};
    const QString file = morvtest::saveScreenshot(&view, QStringLiteral("client/plans"),
                                                  QStringLiteral("symbols-") + name);
    if (file.isEmpty())
        return {};
    QImage image(file);
    pictures.insert(name, image);
    // The view ends with this function, but later lookups still need its mapping. For the section
    // that starts at scene y 614 it moves points up by 614.
    toPicture.insert(name, view.viewportTransform());
    return image;
}

QColor TestSymbolSheet::pixel(const QString &section, BaseItem *item, const QPointF &local)
{
    // The item's own position and scale apply first, then the section's transform. At scale 2,
    // local (-7, -7) lies 14 pixels left of and above the item's origin.
    const QPoint at = toPicture.value(section).map(item->mapToScene(local)).toPoint();
    return pictures.value(section).pixelColor(at);
}

int TestSymbolSheet::countPixels(const QString &section, BaseItem *item, const QRectF &local,
                                 const std::function<bool(const QColor &)> &test)
{
    // toAlignedRect grows the area to whole pixels, which may take in partly covered ones, so the
    // outermost ring is dropped. An 18 x 10 box at scale 2 covers 36 x 20 pixels, of which 34 x 18
    // are counted when it sits on whole pixels.
    const QRect area = toPicture.value(section)
                           .mapRect(item->mapRectToScene(local))
                           .toAlignedRect()
                           .adjusted(1, 1, -1, -1);
    const QImage &image = pictures[section];
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (test(image.pixelColor(x, y)))
                ++count;
        }
    }
    return count;
}

void TestSymbolSheet::placedSymbolsShowBodyAndGlyph_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<int>("symbolByte");
    QTest::addColumn<QPointF>("bodyPoint");
    QTest::addColumn<QPointF>("glyphPoint");
    QTest::addColumn<QColor>("body");
    QTest::addColumn<QColor>("glyph");

    const QColor red(Qt::red);
    const QColor green(Qt::green);
    // Points are in the symbol's units and must hit a flat patch of colour, since the comparison
    // is exact. At scale 2 the halves become whole pixels: 0.5 is 1 and -2.5 is -5.
    const QPointF corner(-7, -7);
    const QPointF centre(0.5, 0.5);
    QTest::newRow("dot, new") << "state00-phase0" << 0x21 << corner << centre << QColor(Qt::black)
                              << QColor(Qt::gray);
    QTest::newRow("dot, phase 0") << "state41-phase0" << 0x21 << corner << centre << green << red;
    QTest::newRow("dot, phase 1") << "state41-phase1" << 0x21 << corner << centre << red << green;
    QTest::newRow("dot, black on yellow")
        << "stateA3-phase0" << 0x21 << corner << centre << QColor(Qt::black) << QColor(Qt::yellow);
    QTest::newRow("dot, yellow on black")
        << "stateA3-phase1" << 0x21 << corner << centre << QColor(Qt::yellow) << QColor(Qt::black);
    QTest::newRow("striped, phase 0")
        << "state41-phase0" << 0x11 << QPointF(0.5, 0.5) << QPointF(0.5, -7) << green << red;
    // The glyph is probed below the centre here and above it in phase 0, so the two rows cover
    // both stripes.
    QTest::newRow("striped, phase 1")
        << "state41-phase1" << 0x11 << QPointF(0.5, 0.5) << QPointF(0.5, 7) << red << green;
    QTest::newRow("detector active") << "state6C-phase0" << 0x11 << QPointF(0.5, 0.5)
                                     << QPointF(0.5, -7) << QColor(Qt::blue) << QColor(255, 128, 0);
    QTest::newRow("shape 7 box") << "state41-phase0" << 0x70 << QPointF(5, -2.5) << QPointF(-5, 2.5)
                                 << green << red;
}

void TestSymbolSheet::placedSymbolsShowBodyAndGlyph()
{
    QFETCH(QString, section);
    QFETCH(int, symbolByte);
    QFETCH(QPointF, bodyPoint);
    QFETCH(QPointF, glyphPoint);
    QFETCH(QColor, body);
    QFETCH(QColor, glyph);

    BaseItem *item = sheet->symbol(section, quint8(symbolByte));
    QVERIFY(item);
    QCOMPARE(item->scale(), 2.0);
    QCOMPARE(pixel(section, item, bodyPoint), body);
    QCOMPARE(pixel(section, item, glyphPoint), glyph);
    // The outline is black in every state.
    QCOMPARE(pixel(section, item, QPointF(-10, 0.5)), QColor(Qt::black));
}

void TestSymbolSheet::areasBlendOverThePlan_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<int>("symbolByte");
    QTest::addColumn<QColor>("colour");

    const QColor red(255, 0, 0, 200);
    QColor grey(Qt::gray);
    grey.setAlpha(200);
    QTest::newRow("new area") << "state00-phase0" << 0 << grey;
    QTest::newRow("red area") << "state41-phase0" << 0 << red;
    // Pure red is already at full brightness, so lighter(120) lowers its saturation instead: (255,
    // 0, 0) becomes (255, 51, 51) and alpha stays 200. Over white that is about (255, 95, 95).
    QTest::newRow("red area, phase 1") << "state41-phase1" << 0 << red.lighter(120);
    QTest::newRow("red ellipse, phase 1") << "state41-phase1" << 1 << red.lighter(120);
    QTest::newRow("yellow polygon") << "stateA3-phase0" << 2 << QColor(255, 255, 0, 200);
    QTest::newRow("orange area") << "state6C-phase0" << 0 << QColor(255, 128, 0, 200);
}

void TestSymbolSheet::areasBlendOverThePlan()
{
    QFETCH(QString, section);
    QFETCH(int, symbolByte);
    QFETCH(QColor, colour);

    BaseItem *item = sheet->symbol(section, quint8(symbolByte));
    QVERIFY(item);
    const QRectF box = item->boundingRect();
    // The centre of the box lies on the triangle's long side, where the colour is uncertain. A
    // point is inside when its shares of width and height add up to less than 1: here 1/4 + 1/4,
    // and for the outside point below 3/4 + 3/4.
    const QPointF inside =
        symbolByte == 2 ? box.topLeft() + QPointF(box.width() / 4, box.height() / 4) : box.center();
    const QColor seen = pixel(section, item, inside);
    QVERIFY2(
        near(seen, overWhite(colour)),
        qPrintable(QStringLiteral("%1 instead of %2").arg(seen.name(), overWhite(colour).name())));
    if (symbolByte == 2) {
        // Outside the triangle the plan shows through.
        const QPointF outside = box.bottomRight() - QPointF(box.width() / 4, box.height() / 4);
        QCOMPARE(pixel(section, item, outside), QColor(Qt::white));
    }
}

void TestSymbolSheet::indicatorTextIsWhiteOnBlack_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<int>("symbolByte");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("white");

    QTest::newRow("new indicator: white \"?\"") << "state00-phase0" << 0x30 << 0 << true;
    QTest::newRow("value on black") << "stateA3-phase0" << 0x30 << 0 << true;
    QTest::newRow("dust on black") << "stateA3-phase0" << 0x33 << 0 << true;
    QTest::newRow("value on yellow") << "stateA3-phase1" << 0x30 << 0 << false;
    QTest::newRow("value on green") << "values-phase0" << 0x30 << 1 << false;
}

void TestSymbolSheet::indicatorTextIsWhiteOnBlack()
{
    QFETCH(QString, section);
    QFETCH(int, symbolByte);
    QFETCH(int, index);
    QFETCH(bool, white);

    BaseItem *item = sheet->symbol(section, quint8(symbolByte), index);
    QVERIFY(item);
    const QRectF textBox(-9, -5, 18, 10);
    // All three channels must be high, so a yellow or green ground, with its blue at 0, does not
    // count as white.
    const int whitish = countPixels(section, item, textBox, [](const QColor &c) {
        return c.red() > 200 && c.green() > 200 && c.blue() > 200;
    });
    const int darkish = countPixels(section, item, textBox, [](const QColor &c) {
        return c.red() < 60 && c.green() < 60 && c.blue() < 60;
    });
    // Letter edges are blended with the ground, so a few clear pixels are enough proof of a text.
    // On a light ground the text must be dark and no whitish pixel may appear.
    if (white) {
        QVERIFY2(whitish >= 4, qPrintable(QString::number(whitish)));
    } else {
        QCOMPARE(whitish, 0);
        QVERIFY2(darkish >= 4, qPrintable(QString::number(darkish)));
    }
}

QTEST_MAIN(TestSymbolSheet)
#include "tst_symbolsheet.moc"
