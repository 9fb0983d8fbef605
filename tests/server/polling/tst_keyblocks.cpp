/*
 * Pins down the exact bytes of the key set block, the key write block and the 16-byte key record,
 * and checks what their readers do with damaged input. Block tests compare toBytes with
 * hand-written bytes or send a block through toBytes and fromBytes, while malformed streams go to
 * read or fromBytes. Record tests encode a DevKeyRecord against an expected hex string and then
 * decode that same string. Most cases are table rows: a _data slot fills the columns, and its
 * partner fetches them by name and runs once per row. The tests share no state, so they can run in
 * any order.
 */
#include "server/polling/devkeyrecord.h"
#include "server/polling/keysetblock.h"
#include "server/polling/keywriteblock.h"

#include <QDataStream>
#include <QtTest>

// Lets a KeySetBlock travel inside a QVariant, which the addColumn and QFETCH calls below rely on.
// The macro has to stand at global scope, before the first use of the type as a column.
Q_DECLARE_METATYPE(KeySetBlock)

// The key set and key write blocks as they cross between the key tool and the server, and the
// controller's own key record.
class TestKeyBlocks : public QObject
{
    Q_OBJECT

private slots:
    void emptyKeySetIsFiveZeroCounts();
    // Qt Test pairs the two slots by name: it runs keySetRoundTrips_data first, then
    // keySetRoundTrips once for each row. Renaming one without the other breaks the link, and
    // QFETCH then finds no data.
    void keySetRoundTrips_data();
    void keySetRoundTrips();
    void writeBlockLaysOutFieldsInOrder();
    void writeBlockRoundTrips();
    void refusesCountsBeyondTheData_data();
    void refusesCountsBeyondTheData();
    void truncatedBlockKeepsWhatWasRead();
    void recordEncodesCodeAndDates_data();
    void recordEncodesCodeAndDates();
    void recordDecodesDates_data();
    void recordDecodesDates();
    void recordFollowsKeyRules_data();
    void recordFollowsKeyRules();
    void refusesUnsoundKeySetWhole_data();
    void refusesUnsoundKeySetWhole();
};

namespace {

// Spaces only group the fields for the reader. fromHex skips characters that are not hex digits
// instead of failing, so a typing slip here gives a shorter array, not an error.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Big-endian count followed by nothing: a list that claims elements it does not carry.
QByteArray count(quint32 n)
{
    QByteArray out;
    // QDataStream writes big-endian by default, so count(4) gives 00 00 00 04, the same form the
    // blocks use for list counts and code lengths.
    QDataStream s(&out, QIODevice::WriteOnly);
    s << n;
    return out;
}

} // namespace

void TestKeyBlocks::emptyKeySetIsFiveZeroCounts()
{
    const QByteArray bytes = KeySetBlock().toBytes();
    // Five lists, each sent as a 4-byte count of zero and no elements, make 20 bytes.
    QCOMPARE(bytes, QByteArray(20, '\0'));
    KeySetBlock back;
    // The target starts with a leftover code, so the isEmpty check below proves that a successful
    // read replaces the old contents instead of adding to them.
    back.codes = {QByteArray("x")};
    QVERIFY(KeySetBlock::fromBytes(bytes, &back));
    QVERIFY(back.isEmpty());
    QVERIFY(back.isConsistent());
}

void TestKeyBlocks::keySetRoundTrips_data()
{
    QTest::addColumn<KeySetBlock>("block");

    KeySetBlock one;
    one.codes = {hex("0102030405060708")};
    one.types = {0x23};
    one.levels = {5};
    one.validFrom = {QDate(2025, 3, 7)};
    one.validTo = {QDate(2026, 12, 31)};
    QTest::newRow("one key") << one;

    KeySetBlock noPeriod;
    // The second code is nearly all zeros, so leading zero bytes must survive and the length must
    // come from the stream, not from the contents.
    noPeriod.codes = {hex("a1a2a3a4a5a6a7a8"), hex("0000000000000001")};
    noPeriod.types = {0, 4};
    // A level of -1 checks that the sign survives the single byte it travels in.
    noPeriod.levels = {-1, 0};
    noPeriod.validFrom = {QDate(), QDate(2000, 1, 1)};
    noPeriod.validTo = {QDate(), QDate()};
    QTest::newRow("invalid dates survive") << noPeriod;

    KeySetBlock many;
    // 300 is more than one byte can count, so the upper bytes of the list count matter. The code
    // byte wraps at 256, so keys 256 to 299 repeat the codes of keys 0 to 43, and duplicates must
    // come through unmerged. The remainders keep types and levels within a signed byte.
    for (int i = 0; i < 300; ++i) {
        many.codes.append(QByteArray(8, char(i)));
        many.types.append(qint8(i % 6));
        many.levels.append(qint8(i % 100));
        many.validFrom.append(QDate(2020, 1, 1).addDays(i));
        many.validTo.append(QDate(2030, 1, 1).addDays(i));
    }
    QTest::newRow("300 keys") << many;
}

void TestKeyBlocks::keySetRoundTrips()
{
    QFETCH(KeySetBlock, block);
    KeySetBlock back;
    QVERIFY(KeySetBlock::fromBytes(block.toBytes(), &back));
    QCOMPARE(back.codes, block.codes);
    QCOMPARE(back.types, block.types);
    QCOMPARE(back.levels, block.levels);
    QCOMPARE(back.validFrom, block.validFrom);
    QCOMPARE(back.validTo, block.validTo);
    QVERIFY(back.isConsistent());
}

void TestKeyBlocks::writeBlockLaysOutFieldsInOrder()
{
    KeyWriteBlock block;
    // The two bytes of each count differ, so a swapped byte order or swapped counts would show up
    // in the comparison.
    block.oldCount = 0x0102;
    block.newCount = 0x0304;
    block.positions = {7};
    block.codes = {hex("aa")};
    block.types = {3};
    block.levels = {9};
    block.validFrom = {QDate()};
    // Julian day 2 is a valid date with a short, readable encoding, while the null date before it
    // shows the special value.
    block.validTo = {QDate::fromJulianDay(2)};
    // Counts big-endian, then each list: count, elements; a date is its Julian day (qint64),
    // the invalid date the smallest qint64.
    const QByteArray expected = hex("0102 0304"
                                    "00000001 0007"
                                    "00000001 00000001 aa"
                                    "00000001 03"
                                    "00000001 09"
                                    "00000001 8000000000000000"
                                    "00000001 0000000000000002");
    // Comparing the hex text rather than the raw bytes makes a failure message readable; the
    // outcome is the same.
    QCOMPARE(block.toBytes().toHex(' '), expected.toHex(' '));
}

void TestKeyBlocks::writeBlockRoundTrips()
{
    KeyWriteBlock block;
    block.oldCount = 12;
    block.newCount = -2; // travels as 16 bits; the service reads it unsigned
    // 65535 is the largest position a quint16 can hold, and would come back wrong if positions
    // passed through a signed or narrower type.
    block.positions = {0, 5, 65535};
    // Write block codes may have any length, even zero, whereas a key set is refused unless its
    // codes have eight bytes. QByteArray compares null and empty as equal, so this does not settle
    // which of the two comes back.
    block.codes = {hex("0102"), QByteArray(), hex("ffffffffffffffff")};
    block.types = {0, 3, 0x20};
    block.levels = {1, 2, 3};
    block.validFrom = {QDate(2025, 3, 7), QDate(), QDate(2255, 12, 31)};
    // The third key ends in 2000 but starts in 2255: the block carries dates as they are and does
    // not check their order.
    block.validTo = {QDate(2026, 12, 31), QDate(), QDate(2000, 1, 1)};
    KeyWriteBlock back;
    QVERIFY(KeyWriteBlock::fromBytes(block.toBytes(), &back));
    QCOMPARE(back.oldCount, block.oldCount);
    QCOMPARE(back.newCount, block.newCount);
    QCOMPARE(back.positions, block.positions);
    QCOMPARE(back.codes, block.codes);
    QCOMPARE(back.types, block.types);
    QCOMPARE(back.levels, block.levels);
    QCOMPARE(back.validFrom, block.validFrom);
    QCOMPARE(back.validTo, block.validTo);

    KeyWriteBlock none;
    none.oldCount = 4;
    none.newCount = 3;
    // back still holds the three keys read above, so the empty positions below show that a second
    // read clears the old lists.
    QVERIFY(KeyWriteBlock::fromBytes(none.toBytes(), &back));
    QCOMPARE(back.oldCount, qint16(4));
    QCOMPARE(back.newCount, qint16(3));
    QVERIFY(back.positions.isEmpty());
}

void TestKeyBlocks::refusesCountsBeyondTheData_data()
{
    QTest::addColumn<bool>("writeBlock");
    QTest::addColumn<QByteArray>("bytes");

    // The 16 bytes behind the count cannot hold that many codes, so the count must be weighed
    // against the remaining data before space is set aside for it.
    QTest::newRow("key set: huge code count") << false << count(0x7FFFFFFF) + QByteArray(16, 0);
    // Four codes need at least 16 bytes for their length fields alone, but only 12 bytes follow
    // the count.
    QTest::newRow("key set: more codes than bytes could hold")
        << false << count(4) + count(8) + QByteArray(8, 1);
    QTest::newRow("key set: code length beyond the data")
        << false << count(1) + count(0x40000000) + QByteArray(8, 1);
    // The three empty lists are codes, types and levels. Three start dates need 24 bytes, and 16
    // are left.
    QTest::newRow("key set: date count beyond the data")
        << false << count(0) + count(0) + count(0) + count(3) + QByteArray(16, 0);
    // The first four bytes are the old and new key counts. Taken as a signed 32-bit number,
    // 0xFFFFFFF0 would be -16 and could slip past a plain "too large" comparison.
    QTest::newRow("write block: huge position count")
        << true << hex("0001 0002") + count(0xFFFFFFF0);
    QTest::newRow("write block: code length beyond the data")
        << true << hex("0001 0002") + count(0) + count(1) + count(100) + QByteArray(10, 0);
    // Positions, codes and types are empty; the level list then claims five one-byte elements and
    // carries two.
    QTest::newRow("write block: level count beyond the data")
        << true << hex("0001 0002") + count(0) + count(0) + count(0) + count(5) + hex("0102");
}

void TestKeyBlocks::refusesCountsBeyondTheData()
{
    QFETCH(bool, writeBlock);
    QFETCH(QByteArray, bytes);
    QDataStream in(bytes);
    if (writeBlock) {
        KeyWriteBlock block;
        // read tells Refused from Truncated, while fromBytes only reports failure, so both ways in
        // are checked on the same bytes.
        QCOMPARE(block.read(in), KeyWriteBlock::Read::Refused);
        QVERIFY(!KeyWriteBlock::fromBytes(bytes, &block));
    } else {
        KeySetBlock block;
        QCOMPARE(block.read(in), KeySetBlock::Read::Refused);
        QVERIFY(!KeySetBlock::fromBytes(bytes, &block));
    }
}

void TestKeyBlocks::truncatedBlockKeepsWhatWasRead()
{
    KeyWriteBlock block;
    block.oldCount = 3;
    block.newCount = 4;
    block.positions = {3};
    block.codes = {hex("0102030405060708")};
    // The block takes 42 bytes: 4 for the two counts, 6 for the positions, 16 for the code list
    // and 16 for four empty lists. Taking off 14 leaves 28, which is the 26 bytes up to the end of
    // the codes and two bytes of the type count.
    const QByteArray full = block.toBytes();
    // Cut inside the count of the type list: counts, positions and codes are kept, the rest
    // is empty.
    const QByteArray cut = full.left(full.size() - 4 * 3 - 2);
    QDataStream in(cut);
    KeyWriteBlock back;
    // A count field that is itself cut short gives Truncated. A count that arrives whole but
    // claims more than the remaining bytes gives Refused, as in the rows above.
    QCOMPARE(back.read(in), KeyWriteBlock::Read::Truncated);
    QCOMPARE(back.oldCount, qint16(3));
    QCOMPARE(back.newCount, qint16(4));
    QCOMPARE(back.positions, QList<quint16>{3});
    QCOMPARE(back.codes, block.codes);
    QVERIFY(back.validTo.isEmpty());
    // One position and one code now stand beside no types, levels or dates. A caller that accepts
    // a truncated read has to check this before using the lists by index.
    QVERIFY(!back.isConsistent());
}

void TestKeyBlocks::recordEncodesCodeAndDates_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("level");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QByteArray>("record");

    // 01 02 03 is filled with zeros to 01 02 03 00 00 00 00 00 and then reversed, so the zeros
    // come first in the record. A date is day, month and year minus 2000: 7 March 2025 becomes 07
    // 03 19.
    QTest::newRow("short code padded, then reversed")
        << hex("010203") << 0 << 1 << QDate(2025, 3, 7) << QDate(2026, 12, 31)
        << hex("0000000000030201 00 01 070319 1f0c1a");
    // The first eight bytes of the code are kept, and bytes 09 and 0a are lost before the
    // reversal. The years 2000 and 2255 are the ends of the year byte, 00 and ff.
    QTest::newRow("long code cut to eight")
        << hex("0102030405060708090a") << 0x23 << 7 << QDate(2000, 1, 1) << QDate(2255, 12, 31)
        << hex("0807060504030201 23 07 010100 1f0cff");
    // An invalid first day alone decides this: the valid last day is dropped and both dates become
    // FF.
    QTest::newRow("no period: six 0xFF")
        << hex("0102030405060708") << 0 << 0 << QDate() << QDate(2026, 1, 1)
        << hex("0807060504030201 00 00 ffffffffffff");
    // An invalid QDate reports day, month and year as 0, and the low byte of 0 - 2000 is 0x30.
    QTest::newRow("invalid last day written as it stands")
        << hex("0102030405060708") << 4 << 2 << QDate(2024, 2, 29) << QDate()
        << hex("0807060504030201 04 02 1d0218 000030");
    // 1999 - 2000 is -1, whose low byte is FF. That is also the byte for 2255, so the year cannot
    // be recovered on reading.
    QTest::newRow("1999 becomes year byte 0xFF")
        << hex("0102030405060708") << 5 << 2 << QDate(1999, 6, 1) << QDate(2001, 1, 1)
        << hex("0807060504030201 05 02 0106ff 010101");
}

void TestKeyBlocks::recordEncodesCodeAndDates()
{
    QFETCH(QByteArray, code);
    QFETCH(int, type);
    QFETCH(int, level);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QByteArray, record);
    DevKeyRecord r;
    r.code = code;
    r.type = quint8(type);
    r.level = quint8(level);
    r.validFrom = from;
    r.validTo = to;
    QCOMPARE(r.encode().toHex(' '), record.toHex(' '));

    DevKeyRecord back;
    // The two bytes in front and the offset of 2 show that decode can pick a record out of a
    // longer buffer.
    QVERIFY(DevKeyRecord::decode(QByteArray("xx") + record, 2, &back));
    // The comparison is with the fitted code, since padding and cutting cannot be undone. Dates
    // are left out because some rows do not read back as they were written, such as 1999, which
    // returns as 2255.
    QCOMPARE(back.code, DevKeyRecord::fitCode(code));
    QCOMPARE(int(back.type), type);
    QCOMPARE(int(back.level), level);
}

void TestKeyBlocks::recordDecodesDates_data()
{
    QTest::addColumn<QByteArray>("dateBytes");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");

    QTest::newRow("plain") << hex("070319 1f0c1a") << QDate(2025, 3, 7) << QDate(2026, 12, 31);
    QTest::newRow("no period") << hex("ffffff ffffff") << QDate() << QDate();
    QTest::newRow("day and month 0 count as 1")
        << hex("000019 000000") << QDate(2025, 1, 1) << QDate(2000, 1, 1);
    QTest::newRow("year byte 0xFF is 2255")
        << hex("0106ff 1f0cff") << QDate(2255, 6, 1) << QDate(2255, 12, 31);
    // 0d is month 13, and the second date has day 32 and month 16; both become invalid dates, yet
    // the decode itself still succeeds.
    QTest::newRow("month out of range") << hex("010d19 201019") << QDate() << QDate();
}

void TestKeyBlocks::recordDecodesDates()
{
    QFETCH(QByteArray, dateBytes);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    DevKeyRecord r;
    // Eight code bytes, type and level take the first ten places, so the date bytes begin at index
    // 10 and fill the record to exactly 16.
    QVERIFY(DevKeyRecord::decode(QByteArray(10, '\0') + dateBytes, 0, &r));
    QCOMPARE(r.validFrom, from);
    QCOMPARE(r.validTo, to);
    // One byte short of a whole record is refused.
    QVERIFY(!DevKeyRecord::decode(QByteArray(15, '\0'), 0, &r));
}

void TestKeyBlocks::recordFollowsKeyRules_data()
{
    // Kinds 0 to 3 become type codes 0, 3, 4 and 5, other kinds become 0, and blocking adds 0x20.
    // Kind 1 blocked is therefore 0x23, and kind -1 blocked is 0x20.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QByteArray>("tail"); // record bytes 8-15: type, level, six date bytes
    QTest::addColumn<QDate>("readFrom");
    QTest::addColumn<QDate>("readTo");

    QTest::newRow("unblocked Основной, first and last years")
        << 0 << false << QDate(2000, 1, 1) << QDate(2255, 12, 31) << hex("00 07 010100 1f0cff")
        << QDate(2000, 1, 1) << QDate(2255, 12, 31);
    QTest::newRow("blocked Мастер; 1999 written FF and read as 2255")
        << 1 << true << QDate(1999, 6, 1) << QDate(2001, 1, 1) << hex("23 07 0106ff 010101")
        << QDate(2255, 6, 1) << QDate(2001, 1, 1);
    QTest::newRow("Открывающий without period: six FF, both dates invalid")
        << 2 << false << QDate() << QDate(2026, 1, 1) << hex("04 07 ffffffffffff") << QDate()
        << QDate();
    QTest::newRow("blocked Закрывающий") << 3 << true << QDate(2025, 3, 7) << QDate(2026, 12, 31)
                                          << hex("25 07 070319 1f0c1a") << QDate(2025, 3, 7)
                                          << QDate(2026, 12, 31);
    QTest::newRow("kind 4 gives code 0") << 4 << false << QDate() << QDate()
                                         << hex("00 07 ffffffffffff") << QDate() << QDate();
    QTest::newRow("kind -1 gives code 0") << -1 << true << QDate() << QDate()
                                          << hex("20 07 ffffffffffff") << QDate() << QDate();
    // The -100 marks a row that is only decoded. Encoding 1 January 2025 would write 01 01 19, not
    // the 00 00 19 given here, so the row cannot hold in both directions.
    QTest::newRow("day and month bytes 0 read as 1 (read only)")
        << -100 << false << QDate() << QDate() << hex("00 07 000019 0f0000") << QDate(2025, 1, 1)
        << QDate(2000, 1, 15);
}

void TestKeyBlocks::recordFollowsKeyRules()
{
    QFETCH(int, kind);
    QFETCH(bool, blocked);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QByteArray, tail);
    QFETCH(QDate, readFrom);
    QFETCH(QDate, readTo);
    const QByteArray code = hex("0102030405060708");
    QByteArray record = hex("0807060504030201") + tail;
    if (kind != -100) {
        DevKeyRecord r;
        r.code = code;
        r.type = DevKeyRecord::typeByte(kind, blocked);
        r.level = 7;
        r.validFrom = from;
        r.validTo = to;
        QCOMPARE(r.encode().toHex(' '), record.toHex(' '));
    }
    DevKeyRecord back;
    QVERIFY(DevKeyRecord::decode(record, 0, &back));
    // The record holds the code reversed, and decode has to turn it back.
    QCOMPARE(back.code, code);
    QCOMPARE(back.validFrom, readFrom);
    QCOMPARE(back.validTo, readTo);
}

void TestKeyBlocks::refusesUnsoundKeySetWhole_data()
{
    QTest::addColumn<QByteArray>("bytes");

    KeySetBlock good;
    good.codes = {hex("0102030405060708"), hex("1112131415161718")};
    good.types = {0, 0x23};
    good.levels = {1, 2};
    good.validFrom = {QDate(), QDate(2025, 1, 1)};
    good.validTo = {QDate(), QDate(2026, 1, 1)};
    // The whole block is 80 bytes: 28 for the codes, 6 each for types and levels, and 20 for each
    // date list.
    const QByteArray whole = good.toBytes();
    QTest::newRow("truncated in the last list") << whole.left(whole.size() - 3);
    // 14 bytes hold the code count, the first length and six of its eight code bytes.
    QTest::newRow("truncated inside a code") << whole.left(14);
    // mid(4) drops the real count of two, so 1000 codes are claimed with 76 bytes behind them.
    QTest::newRow("announces more codes than bytes left") << count(1000) + whole.mid(4);

    KeySetBlock unequal = good;
    // The stream itself is well formed here and in the two code length rows below; only the rules
    // for a sound key set can refuse it.
    unequal.levels.removeLast();
    QTest::newRow("unequal lists") << unequal.toBytes();

    KeySetBlock shortCode = good;
    shortCode.codes[1] = hex("11121314151617");
    QTest::newRow("a 7-byte code") << shortCode.toBytes();

    KeySetBlock longCode = good;
    longCode.codes[0] = hex("010203040506070809");
    QTest::newRow("a 9-byte code") << longCode.toBytes();
    // Zero bytes are not an empty key set, which needs its five counts.
    QTest::newRow("no bytes at all") << QByteArray();
}

void TestKeyBlocks::refusesUnsoundKeySetWhole()
{
    QFETCH(QByteArray, bytes);
    // The target holds a complete key beforehand, so a reader that filled it step by step, or
    // cleared it first, would be caught by the comparison at the end. A failed fromBytes must
    // leave the caller's key set as it was.
    KeySetBlock held;
    held.codes = {hex("a1a2a3a4a5a6a7a8")};
    held.types = {4};
    held.levels = {9};
    held.validFrom = {QDate(2024, 1, 1)};
    held.validTo = {QDate(2024, 2, 1)};
    KeySetBlock block = held;
    QVERIFY(!KeySetBlock::fromBytes(bytes, &block));
    QVERIFY(block == held);
}

// Runs the tests under a QCoreApplication, without a GUI. The moc file has to be included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestKeyBlocks)
#include "tst_keyblocks.moc"
