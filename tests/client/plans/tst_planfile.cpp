/*
 * Checks the way from the bytes of a plan file to items on a scene. PlanWriter and
 * PlanConsoleFixture produce the bytes, whole or damaged. loadPlanFile() or readPlanBody() turns
 * them into PlanMaps, which hold a symbol map and a polygon map for each unit kind, and
 * PKUItem::createItems() pairs the two into items. The tests share one temporary program folder,
 * which initTestCase() sets before any path is built, and each test that needs a plan on disk
 * writes it again before reading.
 */
#include "client/plans/baseitem.h"
#include "client/plans/pkuitem.h"
#include "client/plans/planfile.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"
#include "tests/support/planwriter.h"

#include <QGraphicsScene>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

const QString planUid = QStringLiteral("S0000000000A");

// One unit of every kind; a zone with two symbols.
PlanConsoleFixture everyKind()
{
    // The same 1 and 2 go to consolePath() when the tests read the file back.
    PlanConsoleFixture pku(1, 2);
    // The arguments are the kind's index, the unit, the symbol byte and its points. The second
    // call for unit 0x0301 adds to the first, so the zone kind counts two symbols.
    pku.symbol(0, 0x0301, 0x10, QPolygonF(QList<QPointF>{{100, 80}}))
        .symbol(0, 0x0301, 0x32, QPolygonF(QList<QPointF>{{150, 80}, {2, 45}}))
        .symbol(1, 0x0305, 0x61, QPolygonF(QList<QPointF>{{50, 50}}))
        .symbol(2, 0x0401, 0x50, QPolygonF(QList<QPointF>{{60, 60}}))
        .symbol(3, 1, 0x00, QPolygonF(QList<QPointF>{{10, 10}, {200, 100}}))
        .symbol(4, 3, 0x20, QPolygonF(QList<QPointF>{{500, 400}}));
    return pku;
}

QList<int> countsOf(const PKUItem &set)
{
    QList<int> counts;
    // Relies on the unit kinds being consecutive from unitZone to unitDevice. Symbols are counted,
    // not units: one zone with two symbols adds 2.
    for (int kind = unitZone; kind <= unitDevice; ++kind) {
        int n = 0;
        for (const QList<BaseItem *> &list : set.units(unitType(kind)))
            n += int(list.size());
        counts.append(n);
    }
    return counts;
}

// Writes a body by hand, for what the fixture's maps cannot hold (a unit twice).
QByteArray bodyWithUnitTwice()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The stream version decides how Qt encodes lists and numbers, so writer and reader must agree
    // on it. It is separate from the marker byte 12 that opens the body.
    out.setVersion(12);
    out << qint8(12);
    // Zone symbol map: unit 5 twice, the later entry counts.
    out << quint32(2) << quint16(5) << QList<qint8>{0x10, 0x10, 0x10} << quint16(5)
        << QList<qint8>{0x20};
    // One polygon for unit 5. It has to end up with the later symbol entry, since that is the one
    // that counts.
    out << quint32(1) << quint16(5) << QList<QPolygonF>{QPolygonF(QList<QPointF>{{7, 8}})};
    // A body has ten maps, a symbol map and a geometry map for each of five kinds. The two zone
    // maps are written above; the other eight are empty, each a count of 0.
    for (int i = 0; i < 8; ++i)
        out << quint32(0);
    return bytes;
}

} // namespace

class TestPlanFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void namesThePlanFile_data();
    void namesThePlanFile();
    void titleIsTheFirstLineUpTo64Characters();
    void readsPlanFiles_data();
    void readsPlanFiles();
    void pairsSymbolBytesWithPolygons();
    void laterEntryOfAUnitCounts();
    void nonFinitePointsPlaceAtTheOrigin();
    void hugeCountAllocatesNothing();
    void serverFormReadsLikeTheClientForm();

private:
    QTemporaryDir folder;
};

void TestPlanFile::initTestCase()
{
    QVERIFY(folder.isValid());
    // The expected paths below start with this folder, so it must be set before any plan name is
    // formed.
    setProgramFolder(folder.path());
    bindata::initTypeVersions();
}

void TestPlanFile::namesThePlanFile_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("console");
    QTest::addColumn<QString>("name");
    // Both numbers are padded to three digits, so 3 and 12 become 003 and 012.
    QTest::newRow("server 3, console 12") << 3 << 12 << "sPKU003-012.bin";
    QTest::newRow("server 1, console 2") << 1 << 2 << "sPKU001-002.bin";
    QTest::newRow("server 255, console 255") << 255 << 255 << "sPKU255-255.bin";
    // Server 0 drops the server part and its dash from the name.
    QTest::newRow("server 0 is the server's own form") << 0 << 12 << "sPKU012.bin";
}

void TestPlanFile::namesThePlanFile()
{
    QFETCH(int, server);
    QFETCH(int, console);
    QFETCH(QString, name);
    QCOMPARE(fileNamePlanPKU(planUid, quint8(server), quint8(console)),
             folder.path() + "/Cache/Base/" + planUid + "/" + name);
}

void TestPlanFile::titleIsTheFirstLineUpTo64Characters()
{
    PlanWriter plan(folder.path(), planUid);
    // The limit counts characters, not bytes: 64 of these letters take 128 bytes, and a limit of
    // 64 bytes would keep only 32.
    const QString longTitle = QString(100, QChar(0x0416)); // "Ж" x 100, two bytes each
    QVERIFY(plan.writeTitle(longTitle));
    QString title = "old";
    QVERIFY(readPlanTitle(plan.folder() + "/name.txt", title));
    QCOMPARE(title, longTitle.left(64));

    QVERIFY(plan.writeTitle(QStringLiteral("Склад №2")));
    QVERIFY(readPlanTitle(plan.folder() + "/name.txt", title));
    QCOMPARE(title, QStringLiteral("Склад №2"));

    // A failed read must leave the caller's title as it was.
    title = "kept";
    QVERIFY(!readPlanTitle(plan.folder() + "/missing.txt", title));
    QCOMPARE(title, QStringLiteral("kept"));
}

// Counts of symbols per kind (zone, relay, reader, partition, device) after reading a file.
void TestPlanFile::readsPlanFiles_data()
{
    QTest::addColumn<int>("damage"); // -1: none
    QTest::addColumn<int>("mapIndex");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QList<int>>("counts");

    const QList<int> all = {2, 1, 1, 1, 1};
    QTest::newRow("whole file") << -1 << 0 << true << all;
    // Another marker is no load error: the call still succeeds, but the body yields no symbols.
    QTest::newRow("marker 11 is ignored")
        << int(PlanWriter::Damage::OtherMarker) << 0 << true << QList<int>{0, 0, 0, 0, 0};
    QTest::newRow("wrong type") << int(PlanWriter::Damage::WrongType) << 0 << false
                                << QList<int>{0, 0, 0, 0, 0};
    QTest::newRow("wrong version") << int(PlanWriter::Damage::WrongVersion) << 0 << false
                                   << QList<int>{0, 0, 0, 0, 0};
    QTest::newRow("not compressed") << int(PlanWriter::Damage::NotCompressed) << 0 << false
                                    << QList<int>{0, 0, 0, 0, 0};
    // A symbol map cut short empties its kind; a geometry map cut short leaves the kind's
    // symbols with empty polygons. Earlier kinds keep theirs.
    for (int map = 0; map < 10; ++map) {
        QList<int> counts;
        for (int kind = 0; kind < 5; ++kind) {
            // Even map numbers are symbol maps, odd ones geometry maps. A cut in map 3, the relay
            // geometry, keeps zones and relays: {2, 1, 0, 0, 0}. A cut in map 2, the relay
            // symbols, keeps zones only: {2, 0, 0, 0, 0}.
            const bool kept = kind < map / 2 || (kind == map / 2 && map % 2 == 1);
            counts.append(kept ? all.at(kind) : 0);
        }
        QTest::addRow("cut inside map %d", map)
            << int(PlanWriter::Damage::CutInMap) << map << true << counts;
        QTest::addRow("count beyond the bytes in map %d", map)
            << int(PlanWriter::Damage::CountBeyondBytes) << map << true << counts;
    }
}

void TestPlanFile::readsPlanFiles()
{
    QFETCH(int, damage);
    QFETCH(int, mapIndex);
    QFETCH(bool, loads);
    QFETCH(QList<int>, counts);

    PlanWriter plan(folder.path(), planUid);
    const PlanConsoleFixture pku = everyKind();
    if (damage < 0)
        QVERIFY(plan.writeConsole(pku));
    else
        QVERIFY(plan.writeDamaged(pku, PlanWriter::Damage(damage), mapIndex));

    PlanMaps maps;
    // The expectation must be set before the load. QtTest also fails the test if the message never
    // comes, so this proves that the failure is reported.
    if (!loads)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[bindata::loadBinFile\\] "));
    QCOMPARE(loadPlanFile(plan.consolePath(1, 2), maps) > 0, loads);

    // The scene is declared before the set, so the set is destroyed first and the scene outlives
    // it.
    QGraphicsScene scene;
    PKUItem set(pku.key(), &scene);
    for (int kind = unitZone; kind <= unitDevice; ++kind)
        set.createItems(maps[kind].symbols, maps[kind].polygons, unitType(kind));
    QCOMPARE(countsOf(set), counts);
    // The scene must hold exactly the counted symbols. An item left out of the scene, added on
    // top, or given a child item would break the sum.
    QCOMPARE(scene.items().size(), counts.at(0) + counts.at(1) + counts.at(2) + counts.at(3)
                                       + counts.at(4));
}

// Bytes 0x80..0xFF make nothing but use up their polygon; a unit with more bytes than
// polygons gets empty ones; geometry-only units are ignored.
void TestPlanFile::pairsSymbolBytesWithPolygons()
{
    PlanConsoleFixture pku(1, 2);
    // 0x80 and 0xFF are negative as qint8, the type in which the maps hold symbol bytes.
    pku.symbolBytes(0, 0x0101, {0x10, 0x80, 0xFF, 0x20})
        .polygons(0, 0x0101,
                  {QPolygonF(QList<QPointF>{{1, 1}}), QPolygonF(QList<QPointF>{{2, 2}}), QPolygonF(QList<QPointF>{{3, 3}}),
                   QPolygonF(QList<QPointF>{{4, 4}})})
        .symbolBytes(0, 0x0102, {0x10, 0x20, 0x30})
        .polygons(0, 0x0102, {QPolygonF(QList<QPointF>{{9, 9}})})
        .polygons(0, 0x0103, {QPolygonF(QList<QPointF>{{5, 5}})})
        .symbolBytes(0, 0x0104, {0x30, 0x31, 0x32});

    PlanMaps maps;
    QVERIFY(readPlanBody(pku.body(), maps));
    QGraphicsScene scene;
    PKUItem set(pku.key(), &scene);
    set.createItems(maps[0].symbols, maps[0].polygons, unitZone);

    const QList<BaseItem *> skipped = set.zones.value(0x0101);
    // Four bytes give two items, from the first and the last byte. The last must take the fourth
    // polygon; pairing by item count would give it (2, 2).
    QCOMPARE(skipped.size(), 2);
    QCOMPARE(skipped.at(0)->pos(), QPointF(1, 1));
    QCOMPARE(skipped.at(1)->shape, quint8(2));
    QCOMPARE(skipped.at(1)->pos(), QPointF(4, 4)); // the polygon after the two skipped

    const QList<BaseItem *> three = set.zones.value(0x0102);
    QCOMPARE(three.size(), 3);
    // There is one polygon for three bytes: the first symbol takes it, and the other two stay
    // without points at the origin.
    QCOMPARE(three.at(0)->points, QPolygonF(QList<QPointF>{{9, 9}}));
    QVERIFY(three.at(1)->points.isEmpty());
    QVERIFY(three.at(2)->points.isEmpty());
    QCOMPARE(three.at(2)->pos(), QPointF(0, 0));

    QVERIFY(!set.hasUnit(0x0103, unitZone));
    // Indicators of the zone's own value start at 255 ("?" until a value came).
    for (const BaseItem *item : set.zones.value(0x0104))
        QCOMPARE(item->rawValue, qint16(item->variant <= 1 ? 255 : 0));
    // These are the zones with a byte from 0x30 to 0x3F. 0x0101 is missing because its symbols
    // have only shapes 1 and 2.
    QCOMPARE(set.adcZones, (QSet<quint16>{0x0102, 0x0104}));
    // A kind beyond the five known ones must be answered with false, even for a unit that exists
    // as a zone.
    QVERIFY(!set.hasUnit(0x0101, unitType(7)));
}

void TestPlanFile::laterEntryOfAUnitCounts()
{
    PlanMaps maps;
    QVERIFY(readPlanBody(bodyWithUnitTwice(), maps));
    // The later list replaces the earlier one; the three 0x10 bytes must not be kept in front of
    // it.
    QCOMPARE(maps[0].symbols.value(5), QList<qint8>{0x20});
    QGraphicsScene scene;
    PKUItem set(0x0102, &scene);
    set.createItems(maps[0].symbols, maps[0].polygons, unitZone);
    QCOMPARE(set.zones.value(5).size(), 1);
    QCOMPARE(set.zones.value(5).at(0)->shape, quint8(2));
    QCOMPARE(set.zones.value(5).at(0)->pos(), QPointF(7, 8));
}

void TestPlanFile::nonFinitePointsPlaceAtTheOrigin()
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    PlanConsoleFixture pku(1, 2);
    // Not-a-number and infinity appear both in a placed symbol and in areas, in first and in later
    // points.
    pku.symbol(0, 1, 0x10, QPolygonF(QList<QPointF>{{nan, 5}, {inf, 30}}))
        .symbol(3, 1, 0x02, QPolygonF(QList<QPointF>{{0, 0}, {inf, -inf}, {nan, 10}}))
        .symbol(3, 2, 0x00, QPolygonF(QList<QPointF>{{inf, 0}, {nan, nan}}));
    PlanWriter plan(folder.path(), planUid);
    QVERIFY(plan.writeConsole(pku));
    PlanMaps maps;
    QVERIFY(loadPlanFile(plan.consolePath(1, 2), maps) > 0);
    QGraphicsScene scene;
    PKUItem set(pku.key(), &scene);
    for (int kind = unitZone; kind <= unitDevice; ++kind)
        set.createItems(maps[kind].symbols, maps[kind].polygons, unitType(kind));
    // Bad coordinates must not cost a symbol; all three are still made.
    QCOMPARE(set.symbolCount(), 3);
    const BaseItem *placed = set.zones.value(1).at(0);
    QCOMPARE(placed->pos(), QPointF(0, 0));
    // The infinity in the second point must not reach the item's scale.
    QCOMPARE(placed->scale(), 1.0);
    // The scene's bounds unite those of its items, so one item with a non-finite rectangle could
    // spoil them.
    const QRectF bounds = scene.itemsBoundingRect();
    QVERIFY(std::isfinite(bounds.width()) && std::isfinite(bounds.height()));
}

// Under AddressSanitizer a reserve of 0xFFFFFFF0 polygons would abort the test.
void TestPlanFile::hugeCountAllocatesNothing()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(12);
    // The zone symbol map is complete. The geometry map then announces 0xFFFFFFF0 polygons for
    // unit 1 with only 40 bytes behind the count.
    out << qint8(12) << quint32(1) << quint16(1) << QList<qint8>{0x10};
    out << quint32(1) << quint16(1) << quint32(0xFFFFFFF0u) << QByteArray(40, '\0');
    PlanMaps maps;
    // The body still counts as read: the symbol map before the bad count is kept, and the unit
    // gets no polygon entry.
    QVERIFY(readPlanBody(bytes, maps));
    QCOMPARE(maps[0].symbols.size(), 1);
    QVERIFY(maps[0].polygons.isEmpty());
    for (int kind = 1; kind < 5; ++kind)
        QVERIFY(maps[kind].symbols.isEmpty() && maps[kind].polygons.isEmpty());
}

// The server keeps a console's plan file as "sPKU002.bin" below "Base"; its bytes are what the
// client stores under its own name.
void TestPlanFile::serverFormReadsLikeTheClientForm()
{
    PlanWriter plan(folder.path(), planUid);
    const PlanConsoleFixture pku = everyKind();
    QVERIFY(plan.writeServerConsole(pku));
    QCOMPARE(plan.serverConsolePath(2), folder.path() + "/Base/" + planUid + "/sPKU002.bin");
    // Server 0 in planFileName() must lead to the same path that the writer used.
    QCOMPARE(planFileName(plan.serverFolder(), 0, 2), plan.serverConsolePath(2));
    PlanMaps maps;
    QVERIFY(loadPlanFile(plan.serverConsolePath(2), maps) > 0);
    // Whole maps are compared here, so unit numbers, bytes and points must match, not just the
    // counts.
    QCOMPARE(maps[0].symbols, pku.symbolMaps[0]);
    QCOMPARE(maps[3].polygons, pku.polygonMaps[3]);
}

QTEST_MAIN(TestPlanFile)
#include "tst_planfile.moc"
