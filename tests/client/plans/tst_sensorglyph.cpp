/*
 * Checks which glyph drawSensorGlyph draws for a shape, variant, raw value and texts, by recording
 * painter calls instead of comparing pixels. glyphCalls runs the drawing on a RecordingDevice and
 * hands back the calls, which lines and texts then filter by kind. Each _data slot fills a table,
 * and Qt Test runs the slot of the same name without the suffix once per row. Rows share no state,
 * since glyphCalls makes a new device and painter on every call.
 */
#include "client/plans/sensorglyph.h"
#include "tests/client/plans/recordingpainter.h"

#include <QPainter>
#include <QtTest>

namespace {

using Texts = QMap<quint8, QString>;

// The painter starts with a red pen of width 1 and a red brush, so a test can tell what the glyph
// changed: a pen of width 2 in the result was widened by the glyph itself. The painter has its own
// block so that painting has ended before the device's calls are read.
QList<DrawCall> glyphCalls(quint8 shape, quint8 variant, qint16 raw, const QString &text = {},
                           const Texts &typedTexts = {})
{
    RecordingDevice device;
    {
        QPainter painter(&device);
        painter.setPen(QPen(QColor(Qt::red), 1));
        painter.setBrush(QColor(Qt::red));
        drawSensorGlyph(&painter, shape, variant, raw, text, typedTexts);
    }
    return device.calls();
}

// Keeps the drawing order, so comparing the result with a list checks the order of the strokes
// too.
QList<QLineF> lines(const QList<DrawCall> &calls)
{
    QList<QLineF> result;
    for (const DrawCall &call : calls) {
        if (call.kind == DrawCall::Line)
            result.append(call.line);
    }
    return result;
}

QStringList texts(const QList<DrawCall> &calls)
{
    QStringList result;
    for (const DrawCall &call : calls) {
        if (call.kind == DrawCall::Text)
            result.append(call.text);
    }
    return result;
}

} // namespace

class TestSensorGlyph : public QObject
{
    Q_OBJECT

private slots:
    void signGlyphFollowsTheRawValue_data();
    void signGlyphFollowsTheRawValue();
    void indicatorShowsItsValue_data();
    void indicatorShowsItsValue();
    void activeIsAnyBitButBitOne_data();
    void activeIsAnyBitButBitOne();
    void activeGlyphsShowOnlyWhenActive_data();
    void activeGlyphsShowOnlyWhenActive();
    void variantsWithoutGlyphDrawNothing_data();
    void variantsWithoutGlyphDrawNothing();
};

void TestSensorGlyph::signGlyphFollowsTheRawValue_data()
{
    // The column type must match what the rows stream into it, and these literals are int; the
    // test itself narrows the value to qint16.
    QTest::addColumn<int>("raw");
    QTest::addColumn<QList<QLineF>>("expected");

    const QList<QLineF> plus{{-6, 0, 6, 0}, {0, -6, 0, 6}};
    const QList<QLineF> cross{{-9, -9, 9, 9}, {-9, 9, 9, -9}};
    const QList<QLineF> minus{{-6, 0, 6, 0}};
    QTest::newRow("35: plus") << 35 << plus;
    QTest::newRow("45: cross") << 45 << cross;
    QTest::newRow("214: cross") << 214 << cross;
    QTest::newRow("0: minus") << 0 << minus;
    QTest::newRow("36: minus") << 36 << minus;
    QTest::newRow("-1: minus") << -1 << minus;
    // The row holds 291, whose low byte is 35 again. Expecting a minus here proves that the whole
    // value is compared, not just its low byte.
    QTest::newRow("35 + 256: minus") << 35 + 256 << minus;
}

void TestSensorGlyph::signGlyphFollowsTheRawValue()
{
    QFETCH(int, raw);
    QFETCH(QList<QLineF>, expected);

    const QList<DrawCall> calls = glyphCalls(4, 0, qint16(raw));
    QCOMPARE(lines(calls), expected);
    // The painter came with a pen of width 1, so the glyph must widen it and still keep the
    // caller's colour.
    for (const DrawCall &call : calls) {
        QCOMPARE(call.pen.width(), 2);
        QCOMPARE(call.pen.color(), QColor(Qt::red));
    }
}

void TestSensorGlyph::indicatorShowsItsValue_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("raw");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Texts>("typedTexts");
    QTest::addColumn<QStringList>("expected");

    const QString voltage = QStringLiteral("12.5 В");
    QTest::newRow("value unknown until a text came")
        << 0 << 255 << QString() << Texts() << QStringList{"?"};
    // The plain text only ends the unknown state here: its content is not shown, the raw value is.
    QTest::newRow("raw byte as a number") << 0 << 255 << voltage << Texts() << QStringList{"255"};
    QTest::newRow("negative raw value") << 0 << -300 << voltage << Texts() << QStringList{"-300"};
    QTest::newRow("signed byte, unknown") << 1 << 255 << QString() << Texts() << QStringList{"?"};
    QTest::newRow("signed byte 255") << 1 << 255 << voltage << Texts() << QStringList{"-1"};
    // 0x180 is 384; its low byte 0x80 read as a signed byte is -128, so the high byte plays no
    // part.
    QTest::newRow("signed byte of a wider value")
        << 1 << 0x180 << voltage << Texts() << QStringList{"-128"};
    QTest::newRow("signed byte 100") << 1 << 100 << voltage << Texts() << QStringList{"100"};
    QTest::newRow("text indicator") << 2 << 7 << voltage << Texts() << QStringList{voltage};
    QTest::newRow("text indicator, unknown") << 2 << 7 << QString() << Texts() << QStringList{"?"};
    // Variant 3 reads the typed text under key 10 and disregards both the plain text and a text
    // under another key, such as 7.
    QTest::newRow("dust") << 3 << 0 << voltage << Texts{{10, "0.35"}} << QStringList{"0.35"};
    QTest::newRow("dust, unknown") << 3 << 0 << voltage << Texts{{7, "5"}} << QStringList{"?"};
    QTest::newRow("dust, empty") << 3 << 0 << QString() << Texts{{10, ""}} << QStringList{"?"};
    // Variant 4 shows key 7 and then key 8, each with its own placeholder while missing; a text
    // under key 10 fills neither.
    QTest::newRow("count and interval, unknown")
        << 4 << 0 << voltage << Texts{{10, "1"}}
        << QStringList{QStringLiteral("Счетчик?"), QStringLiteral("t недостоверн.?")};
    QTest::newRow("count arrived")
        << 4 << 0 << QString() << Texts{{7, "42"}}
        << QStringList{QStringLiteral("42"), QStringLiteral("t недостоверн.?")};
    QTest::newRow("interval arrived")
        << 4 << 0 << QString() << Texts{{8, "3 с"}}
        << QStringList{QStringLiteral("Счетчик?"), QStringLiteral("3 с")};
    QTest::newRow("both arrived") << 4 << 0 << QString() << Texts{{7, "42"}, {8, "3 с"}}
                                  << QStringList{QStringLiteral("42"), QStringLiteral("3 с")};
    QTest::newRow("variant 5 shows nothing")
        << 5 << 1 << voltage << Texts{{10, "1"}} << QStringList();
}

void TestSensorGlyph::indicatorShowsItsValue()
{
    QFETCH(int, variant);
    QFETCH(int, raw);
    QFETCH(QString, text);
    // The alias is needed here: the comma in QMap<quint8, QString> would split the macro's
    // argument in two.
    QFETCH(Texts, typedTexts);
    QFETCH(QStringList, expected);

    // A line mixing scripts may come as several runs: compare what the lines read.
    const QList<DrawCall> calls = glyphCalls(3, quint8(variant), qint16(raw), text, typedTexts);
    QCOMPARE(texts(calls).join(QString()), expected.join(QString()));
    // Joined texts are empty as well when only lines or shapes were drawn, so this demands that a
    // row expecting nothing records no call of any kind.
    QCOMPARE(calls.isEmpty(), expected.isEmpty());
}

void TestSensorGlyph::activeIsAnyBitButBitOne_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<bool>("active");

    QTest::newRow("0") << 0 << false;
    QTest::newRow("bit 1 alone") << 2 << false;
    QTest::newRow("bit 0") << 1 << true;
    QTest::newRow("bits 0 and 1") << 3 << true;
    QTest::newRow("bit 2") << 4 << true;
    // 0x200 is bit 9, so looking at the low byte alone would miss it.
    QTest::newRow("high byte") << 0x200 << true;
    QTest::newRow("-1") << -1 << true;
}

void TestSensorGlyph::activeIsAnyBitButBitOne()
{
    QFETCH(int, raw);
    QFETCH(bool, active);
    QCOMPARE(isSensorActive(qint16(raw)), active);
}

void TestSensorGlyph::activeGlyphsShowOnlyWhenActive_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("activeCalls");

    QTest::newRow("round detector: two pies") << 0 << 2;
    QTest::newRow("square detector: two pies") << 1 << 2;
    QTest::newRow("arrow right") << 5 << 1;
    QTest::newRow("arrow down") << 6 << 1;
    QTest::newRow("arrow up") << 7 << 1;
    QTest::newRow("arrow left") << 8 << 1;
}

void TestSensorGlyph::activeGlyphsShowOnlyWhenActive()
{
    QFETCH(int, variant);
    QFETCH(int, activeCalls);

    // Both 0 and 2 count as not active, because bit 1 does not count; 1 is the smallest positive
    // value that does.
    QVERIFY(glyphCalls(6, quint8(variant), 0).isEmpty());
    QVERIFY(glyphCalls(6, quint8(variant), 2).isEmpty());
    const QList<DrawCall> calls = glyphCalls(6, quint8(variant), 1);
    QCOMPARE(calls.size(), activeCalls);
    // Variants 5 to 8 map to sensorArrow indexes 0 to 3. For the two detectors only the number of
    // calls is checked.
    if (variant >= 5) {
        QCOMPARE(calls[0].kind, DrawCall::Polygon);
        QCOMPARE(calls[0].polygon, QPolygonF(sensorArrow(variant - 5)));
        QCOMPARE(calls[0].brush.color(), QColor(Qt::red));
    }
}

void TestSensorGlyph::variantsWithoutGlyphDrawNothing_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("firstVariant");

    QTest::newRow("shape 0") << 0 << 0;
    QTest::newRow("shape 1") << 1 << 15;
    QTest::newRow("shape 2") << 2 << 7;
    QTest::newRow("shape 3") << 3 << 5;
    QTest::newRow("shape 4") << 4 << 1;
    QTest::newRow("shape 5") << 5 << 2;
    QTest::newRow("shape 6") << 6 << 9;
    QTest::newRow("shape 7") << 7 << 3;
}

// Tries all sixteen variants of a shape, so it also fails when a variant below firstVariant draws
// nothing. Raw value 1 makes the sensor active, and both kinds of text are supplied, so that
// missing input is not what keeps a glyph away.
void TestSensorGlyph::variantsWithoutGlyphDrawNothing()
{
    QFETCH(int, shape);
    QFETCH(int, firstVariant);

    for (int variant = 0; variant < 16; ++variant) {
        const QList<DrawCall> calls =
            glyphCalls(quint8(shape), quint8(variant), 1, QStringLiteral("1"), Texts{{10, "1"}});
        // With raw value 1, the door of shape 6 variant 4 is closed and has no glyph.
        const bool none =
            variant >= firstVariant || (shape == 5 && variant == 0) || (shape == 6 && variant == 4);
        QVERIFY2(calls.isEmpty() == none, qPrintable(QString::number(variant)));
    }
}

QTEST_MAIN(TestSensorGlyph)
#include "tst_sensorglyph.moc"
