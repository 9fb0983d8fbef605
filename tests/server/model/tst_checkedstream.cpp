/*
 * Checks how checkedstream reads lists, maps, dates, points and a format byte from a QDataStream
 * when the bytes are whole, cut short or damaged. The tests build their input with streamed(), put
 * a bare length from count() in front where damage is wanted, and read it back at a chosen stream
 * version. Several targets hold stale values beforehand, so a reader that fails without emptying
 * them is noticed.
 */
#include "server/model/checkedstream.h"

#include <QtTest>

namespace {

// The version is set before the first value because it decides how wide some types are written.
// The fold then writes the values from left to right, so the argument order is the byte order.
template <class... Values>
QByteArray streamed(int version, const Values &...values)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(version);
    (out << ... << values);
    return bytes;
}

// A bare container length as Qt writes it, four big-endian bytes: count(2) gives 00 00 00 02.
// Placed before too few bytes, it makes a list that claims more than it has.
QByteArray count(quint32 n)
{
    return streamed(QDataStream::Qt_DefaultCompiledVersion, n);
}

} // namespace

class TestCheckedStream : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the slot ending in _data first and then runs the slot of the same name once
    // per row.
    void refusesOrEmptiesDamagedList_data();
    void refusesOrEmptiesDamagedList();
    void readsDatesAtTheStreamsVersion();
    void keepsEveryEntryOfMultiMap();
    void failedMapEmptiesLaterReads();
    void acceptsOnlyFormat12();
    void readsPointListsAndRefusesImpossibleCounts();
};

// read() refuses anything not read whole; readShortAsEmpty() refuses only damage and lets data
// that simply stops read as empty. Both leave the value empty whenever it is not read whole.
void TestCheckedStream::refusesOrEmptiesDamagedList_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("failBefore");
    QTest::addColumn<bool>("strictOk");
    QTest::addColumn<bool>("shortOk");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("size");

    // Four bytes of count, 4 + 2 for "ab" and 4 + 0 for the empty array make 14 bytes. Cutting two
    // leaves 12, which ends halfway through the second length. The first element could be read by
    // then, yet the list must come back empty.
    const QList<QByteArray> two = {"ab", QByteArray("")};
    const QByteArray whole = streamed(QDataStream::Qt_DefaultCompiledVersion, two);
    QTest::newRow("whole") << whole << false << true << true << int(QDataStream::Ok) << 2;
    QTest::newRow("no bytes") << QByteArray() << false << false << true
                              << int(QDataStream::ReadPastEnd) << 0;
    QTest::newRow("ends inside an element") << whole.left(whole.size() - 2) << false << false
                                            << true << int(QDataStream::ReadPastEnd) << 0;
    QTest::newRow("count beyond the bytes left")
        << count(0x40000000) + QByteArray(16, 'x') << false << false << false
        << int(QDataStream::ReadCorruptData) << 0;
    QTest::newRow("element length beyond the bytes left")
        << count(1) + count(0x7FFFFFF0) + "abc" << false << false << false
        << int(QDataStream::ReadCorruptData) << 0;
    // The bytes are whole here; only the status set beforehand makes the strict read fail.
    QTest::newRow("stream failed before")
        << whole << true << false << true << int(QDataStream::ReadPastEnd) << 0;
}

void TestCheckedStream::refusesOrEmptiesDamagedList()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, failBefore);
    QFETCH(bool, strictOk);
    QFETCH(bool, shortOk);
    QFETCH(int, status);
    QFETCH(int, size);

    // A stream keeps its status and position, so both readers get a fresh one over the same bytes.
    for (const bool strict : {true, false}) {
        QDataStream in(bytes);
        if (failBefore)
            in.setStatus(QDataStream::ReadPastEnd);
        QList<QByteArray> list = {"stale"};
        const bool ok =
            strict ? checkedstream::read(in, list) : checkedstream::readShortAsEmpty(in, list);
        QCOMPARE(ok, strict ? strictOk : shortOk);
        QCOMPARE(int(in.status()), status);
        QCOMPARE(list.size(), size);
    }
}

void TestCheckedStream::readsDatesAtTheStreamsVersion()
{
    const QList<QDate> dates = {QDate(2024, 3, 5), QDate()};
    // Format 12 stores a date in four bytes, the current version in eight, so the element size has
    // to follow the stream's version. The invalid date must survive both.
    for (const int version : {12, int(QDataStream::Qt_DefaultCompiledVersion)}) {
        const QByteArray bytes = streamed(version, dates);
        QDataStream in(bytes);
        in.setVersion(version);
        QList<QDate> back;
        QVERIFY(checkedstream::read(in, back));
        QCOMPARE(back, dates);
    }
    // Eight bytes per date at the current version: two dates do not fit in twelve bytes.
    QDataStream in(count(2) + QByteArray(12, '\0'));
    QList<QDate> back;
    // At format 12 these twelve bytes would hold both dates, so a check with a fixed width of four
    // would let the count pass. A count too large for the rest is damage, which even the lenient
    // reader refuses.
    QVERIFY(!checkedstream::readShortAsEmpty(in, back));
    QCOMPARE(in.status(), QDataStream::ReadCorruptData);
}

void TestCheckedStream::keepsEveryEntryOfMultiMap()
{
    QMultiMap<quint16, QByteArray> keys;
    keys.insert(7, "one");
    keys.insert(7, "two");
    keys.insert(9, "three");
    QDataStream in(streamed(12, keys));
    in.setVersion(12);
    QMultiMap<quint16, QByteArray> back;
    QVERIFY(checkedstream::read(in, back));
    QCOMPARE(back.size(), 3);
    // The order of values under one key is not part of the expectation, so they are compared as a
    // set.
    const QList<QByteArray> sevens = back.values(7);
    QCOMPARE(QSet<QByteArray>(sevens.cbegin(), sevens.cend()), QSet<QByteArray>({"one", "two"}));
}

void TestCheckedStream::failedMapEmptiesLaterReads()
{
    const QMap<quint16, QString> names = {{1, QStringLiteral("Иванов")}};
    const QMap<quint8, quint8> levels = {{1, 2}};
    QByteArray bytes = streamed(12, names, levels);
    // Four bytes of count and two of key put the length at bytes 6 to 9. It was 12, for six UTF-16
    // letters; now it is 0x007F000C, over eight million, with 18 bytes left.
    bytes[7] = char(0x7F); // the name's length now runs past the end
    QDataStream in(bytes);
    in.setVersion(12);
    QMap<quint16, QString> namesBack = {{5, QStringLiteral("stale")}};
    QMap<quint8, quint8> levelsBack = {{5, 5}};
    QVERIFY(!checkedstream::read(in, namesBack));
    // The bytes of the second map are intact, but the failed status stays on the stream, so
    // nothing behind a damaged map is read.
    QVERIFY(!checkedstream::read(in, levelsBack));
    QVERIFY(namesBack.isEmpty());
    QVERIFY(levelsBack.isEmpty());
}

void TestCheckedStream::acceptsOnlyFormat12()
{
    for (const qint8 format : {qint8(12), qint8(11), qint8(-12)}) {
        QDataStream in(streamed(12, format, quint16(0x0102)));
        QCOMPARE(checkedstream::readFormat12(in), format == 12);
        // The stream is left at version 12 even when the format byte was refused.
        QCOMPARE(in.version(), 12);
    }
    QDataStream empty(QByteArray{});
    QVERIFY(!checkedstream::readFormat12(empty));
}

// Points take sixteen bytes each at double precision; a count the rest cannot hold allocates
// nothing and fails the stream.
void TestCheckedStream::readsPointListsAndRefusesImpossibleCounts()
{
    const QList<QPointF> points = {{1.5, -2.0}, {qInf(), 3.0}};
    QDataStream in(streamed(12, points));
    in.setVersion(12);
    QList<QPointF> back;
    QVERIFY(checkedstream::read(in, back));
    QCOMPARE(back.size(), 2);
    QCOMPARE(back.at(0), QPointF(1.5, -2.0));
    QVERIFY(qIsInf(back.at(1).x())); // kept as read; placing code checks

    // Two points need 32 bytes and only 31 follow. The target still holds the two points read
    // above, so finding it empty proves that the failed read cleared it.
    QDataStream tooMany(count(2) + QByteArray(31, '\0'));
    tooMany.setVersion(12);
    QVERIFY(!checkedstream::read(tooMany, back));
    QCOMPARE(tooMany.status(), QDataStream::ReadCorruptData);
    QVERIFY(back.isEmpty());

    // As a signed 32-bit number this count would be -16 and would slip through a comparison with
    // the bytes left.
    QDataStream huge(count(0xFFFFFFF0u) + QByteArray(64, '\0'));
    huge.setVersion(12);
    QVERIFY(!checkedstream::read(huge, back));
    QVERIFY(back.isEmpty());
}

// The moc include below is needed because the Q_OBJECT class is declared in this source and not in
// a header.
QTEST_GUILESS_MAIN(TestCheckedStream)
#include "tst_checkedstream.moc"
