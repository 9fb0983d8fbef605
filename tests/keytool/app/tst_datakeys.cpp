/*
 * Drives DataKeys, which sets the keys a controller holds against the keys wanted in it. Device
 * lists come in as bytes through loadDevBlock or saveDev, and wanted keys through setKey,
 * applyGroup or the maps themselves; writeData then gives the records to write, and checkSync
 * tells whether the two sides differ. Wanted settings sit in maps by key text, while the device
 * and programming lists are parallel lists by record position. The tests that save or load files
 * create a ProgramFolder first and cover sound, damaged, absent and unwritable files.
 */
#include "keytool/app/datakeys.h"
#include "keytool/app/keycode.h"
#include "server/polling/keysetblock.h"
#include "server/polling/keywriteblock.h"
#include "tests/keytool/support/keytoolfixtures.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace keytoolfixtures;

Q_DECLARE_METATYPE(DataKeys::Load)

// The key sets of one controller: the programming list and its write block, the step check,
// key settings and groups, and the three files.
class TestDataKeys : public QObject
{
    Q_OBJECT

private slots:
    void buildsListWithFewestWrites_data();
    void buildsListWithFewestWrites();
    void comparesKeySettings_data();
    void comparesKeySettings();
    void checksStep_data();
    void checksStep();
    void tellsExpiryOnGivenDay_data();
    void tellsExpiryOnGivenDay();
    void setsKey_data();
    void setsKey();
    void appliesGroup_data();
    void appliesGroup();
    void refusesUnsoundDeviceList();
    void refusesWriteBeyondControllerCapacity();
    void leavesOutTextsThatAreNoKeyCodes();
    void savesAndLoadsItsFiles();
    void keepsOldFileWhenWriteFails_data();
    void keepsOldFileWhenWriteFails();
    void loadsDamagedFilesAsTheyAllow_data();
    void loadsDamagedFilesAsTheyAllow();
    void missingFilesChangeNothing();
};

namespace {

// "A" to "Z" stand for full 16-digit codes; anything else is a key text as it stands.
QByteArray key(const QByteArray &name)
{
    // "A" is byte 0x41, so it becomes fourteen zeros followed by 41. "11" has two characters and
    // passes through as it stands, which lets one table mix full and short keys.
    if (name.size() == 1 && name.at(0) >= 'A' && name.at(0) <= 'Z')
        return QByteArray(14, '0') + name.toHex();
    return name;
}

QByteArrayList keys(const QByteArrayList &names)
{
    QByteArrayList out;
    for (const QByteArray &n : names)
        out.append(key(n));
    return out;
}

// Reads the programming list as it was last built, so writeData or buildProgList has to run first;
// keys set since then do not show.
QByteArrayList progTexts(const DataKeys &d)
{
    QByteArrayList out;
    for (const QByteArray &code : d.progCodes)
        out.append(keyCodeToText(code));
    return out;
}

// Level 1, type 0 and no period must match what plainRecords puts into the device records.
// Otherwise each kept key would count as changed, and its position would turn up among the
// expected writes.
void program(DataKeys &d, const QByteArrayList &names)
{
    for (const QByteArray &k : keys(names))
        d.setKey(k, 1, 0, false, false, {}, {});
}

const QDate jan1(2025, 1, 1);
const QDate dec31(2025, 12, 31);

} // namespace

// A kept key stays at its record, and a record whose key goes becomes a hole. New keys fill the
// holes first, then the last records move into holes that remain, and new keys still left over are
// appended. The positions count from 0 and name only the records that must be written.
void TestDataKeys::buildsListWithFewestWrites_data()
{
    QTest::addColumn<QByteArrayList>("device");
    QTest::addColumn<QByteArrayList>("toProgram");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<int>("oldCount");
    QTest::addColumn<int>("newCount");
    QTest::addColumn<QList<quint16>>("positions");

    // B leaves hole 1 and the count falls from 4 to 3. D, at position 3, would lie beyond the new
    // count, so it moves to 1, and that is the only write.
    QTest::newRow("hole filled from the last record")
        << QByteArrayList{"A", "B", "C", "D"} << QByteArrayList{"A", "C", "D"}
        << QByteArrayList{"A", "D", "C"} << 4 << 3 << QList<quint16>{1};
    // B and D leave holes 1 and 3. N takes 1, and E moves from 4 to 3 because only positions 0 to
    // 3 remain; C is not touched.
    QTest::newRow("new key into the first hole, last record into the second")
        << QByteArrayList{"A", "B", "C", "D", "E"} << QByteArrayList{"A", "C", "E", "N"}
        << QByteArrayList{"A", "N", "C", "E"} << 5 << 4 << QList<quint16>{1, 3};
    QTest::newRow("new key appended beyond the old count")
        << QByteArrayList{"A", "B"} << QByteArrayList{"A", "B", "N"}
        << QByteArrayList{"A", "B", "N"} << 2 << 3 << QList<quint16>{2};
    // Sorted, the new keys are 11 and 22, and they are taken from the back: 22 goes into hole 1
    // and 11 into hole 2.
    QTest::newRow("new keys fill holes from the last in sort order")
        << QByteArrayList{"A", "B", "C"} << QByteArrayList{"A", "11", "22"}
        << QByteArrayList{"A", "22", "11"} << 3 << 3 << QList<quint16>{1, 2};
    // By bytes alone 5 would come after 22, but length is compared first. Appended keys go in sort
    // order, unlike keys that fill holes.
    QTest::newRow("empty controller: shorter texts first, then by bytes")
        << QByteArrayList{} << QByteArrayList{"22", "11", "5"} << QByteArrayList{"5", "11", "22"}
        << 0 << 3 << QList<quint16>{0, 1, 2};
    QTest::newRow("in step: nothing to write") << QByteArrayList{"A", "B"}
                                               << QByteArrayList{"B", "A"}
                                               << QByteArrayList{"A", "B"} << 2 << 2
                                               << QList<quint16>{};
    // The new count of 0 is enough to drop both records, so no position is listed.
    QTest::newRow("every key removed: only the count changes")
        << QByteArrayList{"A", "B"} << QByteArrayList{} << QByteArrayList{} << 2 << 0
        << QList<quint16>{};
    // The second A counts as a hole at 1. B moves there from 2, since the new count is 2, and the
    // first A stays unwritten.
    QTest::newRow("a key held twice keeps its first record")
        << QByteArrayList{"A", "A", "B"} << QByteArrayList{"A", "B"} << QByteArrayList{"A", "B"}
        << 3 << 2 << QList<quint16>{1};
    QTest::newRow("every key replaced") << QByteArrayList{"A", "B"} << QByteArrayList{"X", "Y"}
                                        << QByteArrayList{"Y", "X"} << 2 << 2
                                        << QList<quint16>{0, 1};
}

void TestDataKeys::buildsListWithFewestWrites()
{
    QFETCH(QByteArrayList, device);
    QFETCH(QByteArrayList, toProgram);
    QFETCH(QByteArrayList, expected);
    QFETCH(int, oldCount);
    QFETCH(int, newCount);
    QFETCH(QList<quint16>, positions);

    DataKeys d(5);
    QVERIFY(d.loadDevBlock(keySet(plainRecords(keys(device)))));
    program(d, toProgram);
    KeyWriteBlock block;
    // writeData also brings the programming list up to date with the maps, so the list may be
    // compared only after this call.
    QVERIFY(KeyWriteBlock::fromBytes(d.writeData(), &block));
    QCOMPARE(progTexts(d), keys(expected));
    QCOMPARE(int(block.oldCount), oldCount);
    QCOMPARE(int(block.newCount), newCount);
    QCOMPARE(block.positions, positions);
    QVERIFY(block.isConsistent());
    // Entry i of the block belongs to the record at positions[i], so the block is indexed by i and
    // the programming lists by slot. In the row with positions 1 and 3, i = 1 leads to slot 3,
    // where E must stand.
    for (qsizetype i = 0; i < block.positions.size(); ++i) {
        const qsizetype slot = block.positions.at(i);
        QCOMPARE(block.codes.at(i), d.progCodes.at(slot));
        QCOMPARE(block.types.at(i), d.progTypes.at(slot));
        QCOMPARE(block.levels.at(i), d.progLevels.at(slot));
    }
    // Where the write block carries only the changed records, progBlock carries the whole
    // programming list, unchanged records included.
    KeySetBlock prog;
    QVERIFY(KeySetBlock::fromBytes(d.progBlock(), &prog));
    QCOMPARE(prog.codes, d.progCodes);
}

// Each row compares one record of key A, held at level 1 with devType, devFrom and devTo, with the
// settings that the remaining columns pass to setKey.
void TestDataKeys::comparesKeySettings_data()
{
    QTest::addColumn<int>("devType");
    QTest::addColumn<QDate>("devFrom");
    QTest::addColumn<QDate>("devTo");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("period");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<bool>("differs");

    QTest::newRow("same, no period") << 0 << QDate() << QDate() << 1 << 0 << false << false
                                     << QDate() << QDate() << false;
    QTest::newRow("level") << 0 << QDate() << QDate() << 2 << 0 << false << false << QDate()
                           << QDate() << true;
    QTest::newRow("blocked") << 0 << QDate() << QDate() << 1 << 0 << true << false << QDate()
                             << QDate() << true;
    QTest::newRow("kind Мастер") << 0 << QDate() << QDate() << 1 << 1 << false << false
                                 << QDate() << QDate() << true;
    // 0x23 is 0x20 for blocked plus 3 for kind 1, so setKey arrives at the very byte the device
    // reported. The kind's index and its type number are not the same.
    QTest::newRow("blocked Мастер read as such") << 0x23 << QDate() << QDate() << 1 << 1 << true
                                                 << false << QDate() << QDate() << false;
    QTest::newRow("same period") << 0 << jan1 << dec31 << 1 << 0 << false << true << jan1
                                 << dec31 << false;
    QTest::newRow("other last day") << 0 << jan1 << dec31 << 1 << 0 << false << true << jan1
                                    << dec31.addDays(-1) << true;
    QTest::newRow("period added") << 0 << QDate() << QDate() << 1 << 0 << false << true << jan1
                                  << dec31 << true;
    QTest::newRow("period removed") << 0 << jan1 << dec31 << 1 << 0 << false << false << QDate()
                                    << QDate() << true;
    // Without a first day the record counts as having no period, so the dec31 left in it must not
    // make the key differ.
    QTest::newRow("no first day read: last day not compared")
        << 0 << QDate() << dec31 << 1 << 0 << false << false << QDate() << QDate() << false;
}

void TestDataKeys::comparesKeySettings()
{
    QFETCH(int, devType);
    QFETCH(QDate, devFrom);
    QFETCH(QDate, devTo);
    QFETCH(int, level);
    QFETCH(int, kind);
    QFETCH(bool, blocked);
    QFETCH(bool, period);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(bool, differs);

    DataKeys d(5);
    const QByteArray a = key("A");
    QVERIFY(d.loadDevBlock(keySet({Record{a, qint8(devType), 1, devFrom, devTo}})));
    d.setKey(a, level, kind, blocked, period, from, to);
    QCOMPARE(d.keyDiffers(a), differs);
    // checkSync returns true when the two sides differ, not when they agree, and the same answer
    // stays in the differs field.
    QCOMPARE(d.checkSync(), differs);
    QCOMPARE(d.differs, differs);
    KeyWriteBlock block;
    QVERIFY(KeyWriteBlock::fromBytes(d.writeData(), &block));
    // One setting that differs makes record 0 due for writing, although its key keeps its place.
    QCOMPARE(block.positions, differs ? QList<quint16>{0} : QList<quint16>{});
}

void TestDataKeys::checksStep_data()
{
    QTest::addColumn<QByteArrayList>("device");
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<QByteArrayList>("toProgram");
    QTest::addColumn<bool>("differs");

    QTest::newRow("no records, no keys") << QByteArrayList{} << QList<int>{} << QByteArrayList{}
                                         << false;
    QTest::newRow("no records, one key") << QByteArrayList{} << QList<int>{}
                                         << QByteArrayList{"A"} << true;
    // Records of type 0x80 are left out of the comparison. A controller holding nothing else
    // matches an empty set of wanted keys, and in the next row B is not taken for a surplus key.
    QTest::newRow("only a record of type 0x80, no keys")
        << QByteArrayList{"A"} << QList<int>{0x80} << QByteArrayList{} << false;
    QTest::newRow("a record of type 0x80 beside the keys")
        << QByteArrayList{"A", "B"} << QList<int>{0, 0x80} << QByteArrayList{"A"} << false;
    QTest::newRow("same keys") << QByteArrayList{"A", "B"} << QList<int>{0, 0}
                               << QByteArrayList{"B", "A"} << false;
    QTest::newRow("a key only in the controller") << QByteArrayList{"A", "B"}
                                                  << QList<int>{0, 0} << QByteArrayList{"A"}
                                                  << true;
    QTest::newRow("a key only to program") << QByteArrayList{"A"} << QList<int>{0}
                                           << QByteArrayList{"A", "B"} << true;
    // Each text is found on both sides here, so only the number of records, two against one, gives
    // the difference away.
    QTest::newRow("one key held twice") << QByteArrayList{"A", "A"} << QList<int>{0, 0}
                                        << QByteArrayList{"A"} << true;
    // The counts agree, two and two, so comparing them is not enough: the texts must show that B
    // has no record.
    QTest::newRow("held twice, another one missing") << QByteArrayList{"A", "A"}
                                                     << QList<int>{0, 0}
                                                     << QByteArrayList{"A", "B"} << true;
}

void TestDataKeys::checksStep()
{
    QFETCH(QByteArrayList, device);
    QFETCH(QList<int>, types);
    QFETCH(QByteArrayList, toProgram);
    QFETCH(bool, differs);

    DataKeys d(5);
    QList<Record> records = plainRecords(keys(device));
    // The type is a signed byte, so 0x80 is stored as -128. Code that tests for it has to allow
    // for the sign.
    for (qsizetype i = 0; i < records.size(); ++i)
        records[i].type = qint8(types.at(i));
    // The wanted keys are set before the device list arrives, so that loadDevBlock already has
    // both sides to compare when it sets differs.
    program(d, toProgram);
    QVERIFY(d.loadDevBlock(keySet(records)));
    QVERIFY(d.read);
    QCOMPARE(d.differs, differs); // taking in a device list checks the step
    QCOMPARE(d.checkSync(), differs);
}

// The last day still belongs to the period: with today at 15 June, a key ending on the 15th holds
// and one ending on the 14th has expired. The first day decides whether there is a period at all.
// Alone it makes the key expired, while a last day alone has no effect.
void TestDataKeys::tellsExpiryOnGivenDay_data()
{
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<bool>("expired");

    QTest::newRow("no period") << QDate() << QDate() << false;
    QTest::newRow("no last day") << jan1 << QDate() << true;
    QTest::newRow("ended yesterday") << jan1 << QDate(2025, 6, 14) << true;
    QTest::newRow("ends today") << jan1 << QDate(2025, 6, 15) << false;
    QTest::newRow("ends later") << jan1 << dec31 << false;
    QTest::newRow("last day without first day") << QDate() << QDate(2025, 6, 1) << false;
}

void TestDataKeys::tellsExpiryOnGivenDay()
{
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(bool, expired);
    const QDate today(2025, 6, 15);
    const QByteArray a = key("A");
    DataKeys d(5);
    QVERIFY(d.loadDevBlock(keySet({Record{a, 0, 1, from, to}})));
    // The maps are filled by hand because setKey stores no period unless both days are valid, so
    // it could not produce the rows with only one day.
    d.levelByKey[a] = 1;
    if (from.isValid())
        d.fromByKey[a] = from;
    if (to.isValid())
        d.toByKey[a] = to;
    QCOMPARE(d.devKeyExpired(a, today), expired);
    QCOMPARE(d.progKeyExpired(a, today), expired);
    // A key that neither side holds is reported as not expired, so a false answer does not prove
    // that the key exists.
    QVERIFY(!d.devKeyExpired(key("B"), today));
    QVERIFY(!d.progKeyExpired(key("B"), today));
}

void TestDataKeys::setsKey_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("period");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("type");
    QTest::addColumn<QDate>("storedFrom");
    QTest::addColumn<QDate>("storedTo");

    QTest::newRow("Основной with period") << 0 << false << true << jan1 << dec31 << 0 << jan1
                                          << dec31;
    // Valid dates are passed here with period false, and they must be dropped and not stored.
    QTest::newRow("blocked Мастер") << 1 << true << false << jan1 << dec31 << 0x23 << QDate()
                                    << QDate();
    QTest::newRow("Открывающий") << 2 << false << false << QDate() << QDate() << 4 << QDate()
                                 << QDate();
    QTest::newRow("Закрывающий") << 3 << false << false << QDate() << QDate() << 5 << QDate()
                                 << QDate();
    // Kind 7 falls back to type 0, and the 0x20 that remains comes from blocked alone.
    QTest::newRow("unknown kind gives 0") << 7 << true << false << QDate() << QDate() << 0x20
                                          << QDate() << QDate();
    // A period needs both days: with only one valid, neither is stored, so jan1 is lost here as
    // well.
    QTest::newRow("invalid last day: no period at all")
        << 0 << false << true << jan1 << QDate() << 0 << QDate() << QDate();
    QTest::newRow("invalid first day: no period at all")
        << 0 << false << true << QDate() << dec31 << 0 << QDate() << QDate();
}

void TestDataKeys::setsKey()
{
    QFETCH(int, kind);
    QFETCH(bool, blocked);
    QFETCH(bool, period);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(int, type);
    QFETCH(QDate, storedFrom);
    QFETCH(QDate, storedTo);
    DataKeys d(5);
    const QByteArray a = key("A");
    d.fromByKey[a] = QDate(2020, 1, 1); // replaced, not kept
    d.toByKey[a] = QDate(2020, 2, 1);
    d.setKey(a, 300, kind, blocked, period, from, to);
    QCOMPARE(d.levelByKey.value(a), qint8(44)); // the low 8 bits of 300
    QCOMPARE(int(quint8(d.typeByKey.value(a))), type);
    QCOMPARE(d.fromByKey.value(a), storedFrom);
    QCOMPARE(d.toByKey.value(a), storedTo);
    // A key without a period still has entries in both date maps, holding null dates. value()
    // returns a null date for an absent entry too, so presence is checked separately.
    QVERIFY(d.fromByKey.contains(a) && d.toByKey.contains(a));
}

// The changed column is what applyGroup must return: true only if the key's settings were altered,
// added or removed. An empty key or an empty group leaves everything as it was.
void TestDataKeys::appliesGroup_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("keyHeld");  // the key is to be programmed before
    QTest::addColumn<int>("keyLevel");  // its level before
    QTest::addColumn<QDate>("keyTo");   // its last day before (first day jan1 when valid)
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("heldAfter");

    const QByteArray a = key("A");
    const QString staff = QStringLiteral("Персонал");
    const QString none = QStringLiteral("Гости");
    QTest::newRow("empty key") << QByteArray() << staff << false << 0 << QDate() << false << false;
    QTest::newRow("empty group") << a << QString() << true << 3 << QDate() << false << true;
    // A group for which this controller has no settings means the key has no place in it, so the
    // key goes. That counts as a change only if the key was held, as the next row shows.
    QTest::newRow("group without settings here removes the key")
        << a << none << true << 3 << QDate() << true << false;
    QTest::newRow("group without settings, key not held") << a << none << false << 0 << QDate()
                                                          << false << false;
    QTest::newRow("group adds the key") << a << staff << false << 0 << QDate() << true << true;
    QTest::newRow("key already as the group has it") << a << staff << true << 4 << dec31 << false
                                                     << true;
    QTest::newRow("other level taken from the group") << a << staff << true << 9 << dec31 << true
                                                      << true;
    // The key starts with a period of one day, jan1 to jan1. Level 4 and the type already match
    // the group, so the last day alone must bring about the change.
    QTest::newRow("other last day taken from the group") << a << staff << true << 4 << jan1
                                                         << true << true;
}

void TestDataKeys::appliesGroup()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, group);
    QFETCH(bool, keyHeld);
    QFETCH(int, keyLevel);
    QFETCH(QDate, keyTo);
    QFETCH(bool, changed);
    QFETCH(bool, heldAfter);

    DataKeys d(5);
    const QString staff = QStringLiteral("Персонал");
    d.groupLevel[staff] = 4;
    d.groupType[staff] = 0x23;
    d.groupFrom[staff] = jan1;
    d.groupTo[staff] = dec31;
    // Kind 1 and blocked give type 0x23, the same as the group's, so the rows differ from the
    // group only in level and dates.
    if (keyHeld)
        d.setKey(key, keyLevel, 1, true, keyTo.isValid(), jan1, keyTo);
    QCOMPARE(d.applyGroup(key, group), changed);
    // A key must enter or leave all four maps together; a type or date left behind would outlast
    // the key it belongs to.
    QCOMPARE(d.levelByKey.contains(key), heldAfter);
    QCOMPARE(d.typeByKey.contains(key), heldAfter);
    QCOMPARE(d.fromByKey.contains(key), heldAfter);
    QCOMPARE(d.toByKey.contains(key), heldAfter);
    if (heldAfter && group == staff) {
        QCOMPARE(d.levelByKey.value(key), qint8(4));
        QCOMPARE(d.typeByKey.value(key), qint8(0x23));
        QCOMPARE(d.fromByKey.value(key), jan1);
        QCOMPARE(d.toByKey.value(key), dec31);
    }
}

void TestDataKeys::refusesUnsoundDeviceList()
{
    DataKeys d(5);
    const QByteArray held = keySet(plainRecords(keys({"A", "B"})));
    QVERIFY(d.loadDevBlock(held));
    KeySetBlock shortCode;
    QVERIFY(KeySetBlock::fromBytes(held, &shortCode));
    // Codes are 8 bytes, so this one keeps 7. The block itself is complete, and only the length of
    // its second code gives it away.
    shortCode.codes[1].chop(1);
    // Three kinds of bad input: a block cut by one byte, a whole block with a code of the wrong
    // length, and no bytes at all. After each refusal the list of A and B must still be held,
    // which shows that nothing is taken over in part.
    for (const QByteArray &bad : {held.left(held.size() - 1), shortCode.toBytes(), QByteArray()}) {
        QVERIFY(!d.loadDevBlock(bad));
        QVERIFY(!d.saveDev(bad));
        QCOMPARE(d.devTexts, keys({"A", "B"}));
        QCOMPARE(d.devCodes.size(), 2);
    }
    // saveDev refuses the bytes before it writes, so the three attempts above leave no file.
    QVERIFY(!QFile::exists(devKeysPath(5)));

    // With no earlier list to fall back on, a refused one must not mark the controller as read.
    DataKeys fresh(6);
    QVERIFY(!fresh.loadDevBlock(QByteArray(3, 'x')));
    QVERIFY(!fresh.read);
}

void TestDataKeys::refusesWriteBeyondControllerCapacity()
{
    DataKeys d(5);
    QVERIFY(d.loadDevBlock(keySet(plainRecords(keys({"A", "B"})))));
    // An entry in levelByKey is enough to make a key wanted, so the loop fills that map alone,
    // with the keys 1 to 65535.
    for (qsizetype i = 0; i < DataKeys::maxRecords; ++i)
        d.levelByKey.insert(QByteArray::number(i + 1), 1);
    KeyWriteBlock full;
    QVERIFY(KeyWriteBlock::fromBytes(d.writeData(), &full));
    // 65535 is the largest count that fits sixteen bits. One key more would come out as 0, which
    // is why the next step has to be refused and not cut short.
    QCOMPARE(quint16(full.newCount), quint16(65535));

    d.levelByKey.insert(QByteArray::number(DataKeys::maxRecords + 1), 1);
    // The expected message is announced before the call that logs it, and the test also fails if
    // it never comes.
    QTest::ignoreMessage(QtCriticalMsg,
                         "Ключей для прибора №5 больше, чем в нём помещается (65535).");
    QVERIFY(d.writeData().isEmpty());
}

// However a text got among the keys to program (a holder's row of the key holders' file, a
// group applied to it), it is not written as some other key.
void TestDataKeys::leavesOutTextsThatAreNoKeyCodes()
{
    DataKeys d(5);
    QVERIFY(d.loadDevBlock(keySet(plainRecords({"d400012345678901"}))));
    // Three of these are no key codes: one is not a number, one has 15 digits and one has 18. The
    // last begins with the sixteen digits of the key already held, so cutting it to length would
    // turn it into that key. The short 1234 is accepted.
    for (const char *text :
         {"zzqqnotakey", "123456789012345", "d40001234567890199", "1234", "d400012345678901"})
        d.setKey(text, 1, 0, false, false, {}, {});
    // The refused texts are listed by bytes, neither in the order they were set nor by length: the
    // 11 characters of zzqqnotakey come last, after texts of 15 and 18.
    QTest::ignoreMessage(QtCriticalMsg, "Не записаны в прибор №5 (это не коды ключей): "
                                        "123456789012345, d40001234567890199, zzqqnotakey");
    KeyWriteBlock block;
    QVERIFY(KeyWriteBlock::fromBytes(d.writeData(), &block));
    QCOMPARE(progTexts(d), (QByteArrayList{"d400012345678901", "1234"}));
    QCOMPARE(int(block.newCount), 2);
    // The held key keeps record 0 and 1234 is appended as record 1. The refused texts take no
    // position and do not add to the count.
    QCOMPARE(block.positions, QList<quint16>{1});
    QCOMPARE(keyCodeToText(block.codes.at(0)), QByteArray("1234"));
}

void TestDataKeys::savesAndLoadsItsFiles()
{
    ProgramFolder folder;
    QVERIFY(folder.isValid());
    // The number is padded to three digits, 5 to 005. The device and programming files share a
    // name and are told apart by folder, while the group file lies beside the programming file and
    // differs in its first letter.
    QCOMPARE(devKeysPath(5), folder.file("Base/KEYS/DEV/kDev005.bin"));
    QCOMPARE(progKeysPath(5), folder.file("Base/KEYS/PROG/kDev005.bin"));
    QCOMPARE(groupSettingsPath(5), folder.file("Base/KEYS/PROG/gDev005.bin"));
    QCOMPARE(progKeysPath(127), folder.file("Base/KEYS/PROG/kDev127.bin"));

    DataKeys d(5);
    // The three records cover a full code with a period, one of type 0x80, and a short code
    // without a period.
    const QByteArray device = keySet({Record{key("A"), 0x23, 4, jan1, dec31},
                                      Record{key("B"), qint8(0x80), 0, {}, {}},
                                      Record{"123456", 0, 2, {}, {}}});
    // saveDev also takes the list into memory, which is why d has device lists to compare with
    // those loaded below.
    QVERIFY(d.saveDev(device));
    d.setKey(key("A"), 4, 1, true, true, jan1, dec31);
    d.setKey("123456", 3, 2, false, false, {}, {});
    // The period starts on a leap day, so a date that came back shifted by a day would show.
    d.setKey("77", 1, 0, false, true, QDate(2024, 2, 29), QDate(2030, 2, 28));
    d.groupLevel[QStringLiteral("Персонал")] = 4;
    d.groupType[QStringLiteral("Персонал")] = 0x20;
    d.groupFrom[QStringLiteral("Персонал")] = jan1;
    d.groupTo[QStringLiteral("Персонал")] = dec31;
    // This group gets a level but no type or dates, so the four group maps differ in size and each
    // must come back with its own entries.
    d.groupLevel[QStringLiteral("Гости")] = 1;
    QVERIFY(d.saveProg());
    QVERIFY(d.saveGroups());
    // Each key file is qCompress output: four bytes of length, then a zlib stream. Uncompressed,
    // it must equal the block byte for byte.
    QCOMPARE(qUncompress(readFile(devKeysPath(5))), device);
    QCOMPARE(qUncompress(readFile(progKeysPath(5))), d.progBlock());

    DataKeys back(5);
    QCOMPARE(back.loadDev(), DataKeys::Load::Loaded);
    QCOMPARE(back.loadProg(), DataKeys::Load::Loaded);
    QCOMPARE(back.loadGroups(), DataKeys::Load::Loaded);
    QVERIFY(back.read);
    QCOMPARE(back.devTexts, d.devTexts);
    // B has type 0x80, so it stays in devTexts but not among the active keys, and the two lists do
    // not share positions.
    QCOMPARE(back.devActive, (QByteArrayList{key("A"), "123456"}));
    QCOMPARE(back.devCodes, d.devCodes);
    QCOMPARE(back.devTypes, d.devTypes);
    QCOMPARE(back.devLevels, d.devLevels);
    QCOMPARE(back.devFrom, d.devFrom);
    QCOMPARE(back.devTo, d.devTo);
    QCOMPARE(back.progCodes, d.progCodes);
    QCOMPARE(back.progTypes, d.progTypes);
    QCOMPARE(back.progLevels, d.progLevels);
    QCOMPARE(back.progFrom, d.progFrom);
    QCOMPARE(back.progTo, d.progTo);
    QCOMPARE(back.levelByKey, d.levelByKey);
    QCOMPARE(back.typeByKey, d.typeByKey);
    QCOMPARE(back.fromByKey, d.fromByKey);
    QCOMPARE(back.toByKey, d.toByKey);
    QCOMPARE(back.groupLevel, d.groupLevel);
    QCOMPARE(back.groupType, d.groupType);
    QCOMPARE(back.groupFrom, d.groupFrom);
    QCOMPARE(back.groupTo, d.groupTo);
    // back got its answer from loading alone, while d has had keys set since its last comparison
    // and is asked afresh.
    QCOMPARE(back.differs, d.checkSync());
    QVERIFY(back.differs); // "77" is not in the controller yet

    // Once written, the programming list becomes the device list and the controller is in step.
    QVERIFY(back.saveDev(back.progBlock()));
    QVERIFY(!back.differs);
}

void TestDataKeys::keepsOldFileWhenWriteFails_data()
{
    QTest::addColumn<int>("file"); // 0 DEV key file, 1 PROG key file, 2 group file
    QTest::addColumn<int>("failure"); // 0 device fails after N bytes, 1 at once, 2 target is a folder, 3 read-only folder

    const char *files[] = {"DEV", "PROG", "groups"};
    const char *failures[] = {"device fails after 10 bytes", "device fails at once",
                              "target is a folder", "read-only folder"};
    // Pairs every file with every failure, twelve rows in all, as the three saves must behave
    // alike.
    for (int f = 0; f < 3; ++f) {
        for (int k = 0; k < 4; ++k)
            QTest::addRow("%s: %s", files[f], failures[k]) << f << k;
    }
}

void TestDataKeys::keepsOldFileWhenWriteFails()
{
    QFETCH(int, file);
    QFETCH(int, failure);
    // Permission bits do not stop the superuser: the save would succeed and the row would fail
    // although nothing is amiss.
    if (failure == 3 && geteuid() == 0)
        QSKIP("the superuser writes into read-only folders");

    ProgramFolder folder;
    DataKeys d(5);
    const QByteArray device = keySet(plainRecords(keys({"A", "B"})));
    // All three files are written while saving still works, so whichever one the row picks has old
    // content to lose.
    QVERIFY(d.saveDev(device));
    d.setKey(key("A"), 1, 0, false, false, {}, {});
    d.groupLevel[QStringLiteral("Персонал")] = 4;
    QVERIFY(d.saveProg());
    QVERIFY(d.saveGroups());
    const QString path = file == 0 ? devKeysPath(5) : file == 1 ? progKeysPath(5)
                                                                 : groupSettingsPath(5);
    const QByteArray old = readFile(path);
    QVERIFY(!old.isEmpty());

    // Unsaved edits the caller must be able to keep.
    d.setKey(key("C"), 2, 0, false, false, {}, {});
    d.groupLevel[QStringLiteral("Гости")] = 1;

    // Declared outside the branches so that the failure is still in force when the save runs; an
    // object local to a branch would be gone by then.
    std::unique_ptr<SaveFailure> failing;
    const QString dir = QFileInfo(path).path();
    if (failure == 0)
        failing = std::make_unique<SaveFailure>(10);
    else if (failure == 1)
        failing = std::make_unique<SaveFailure>(0);
    else if (failure == 2)
        QVERIFY(QFile::remove(path) && QDir().mkdir(path));
    else
        QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    QTest::ignoreMessage(QtCriticalMsg,
                         qPrintable(QStringLiteral("Ошибка при сохранении файла: ") + path));
    const QByteArray newDevice = keySet(plainRecords(keys({"A", "B", "C"})));
    const bool saved = file == 0 ? d.saveDev(newDevice) : file == 1 ? d.saveProg() : d.saveGroups();
    // Write access returns before the first check, because a failing QVERIFY leaves the function
    // at once and would leave the folder read-only.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner);
    QVERIFY(!saved);
    // With failure 2 the old file was removed to make way for a folder of the same name, so there
    // is no content to compare.
    if (failure != 2)
        QCOMPARE(readFile(path), old);
    QVERIFY(d.levelByKey.contains(key("C")));
    QVERIFY(d.groupLevel.contains(QStringLiteral("Гости")));
    // QDir::Files passes over the folder created for failure 2. A temporary file from an
    // unfinished save would show up here by its different ending.
    const QStringList leftovers = QDir(dir).entryList(QDir::Files);
    for (const QString &name : leftovers)
        QVERIFY2(name.endsWith(QLatin1String(".bin")), qPrintable(name)); // no temporary file left
}

// The damage sits at different depths: in the compressed stream, in its declared length, or in a
// payload that uncompresses well but does not hold together.
void TestDataKeys::loadsDamagedFilesAsTheyAllow_data()
{
    QTest::addColumn<int>("file"); // 0 DEV key file, 1 PROG key file, 2 group file
    QTest::addColumn<QByteArray>("content");

    QByteArray truncatedSet = keySet(plainRecords(keys({"A", "B"})));
    truncatedSet.chop(5);
    KeySetBlock shortCode;
    KeySetBlock::fromBytes(keySet(plainRecords(keys({"A"}))), &shortCode);
    shortCode.codes[0].chop(1);
    // One code stands beside two levels, so the lists no longer run in parallel and an index into
    // one could miss in another.
    KeySetBlock unequal;
    KeySetBlock::fromBytes(keySet(plainRecords(keys({"A"}))), &unequal);
    unequal.levels.append(3);
    QByteArray truncatedGroups = groupPayload({{QStringLiteral("Персонал"), 4}}, {}, {}, {});
    truncatedGroups.chop(2);
    QByteArray hugeCount = groupPayload({{QStringLiteral("Персонал"), 4}}, {}, {}, {});
    hugeCount[3] = char(0x7F); // the first map claims millions of entries

    // The first four bytes hold the uncompressed length, high byte first. 100 becomes 0x7F000064,
    // nearly 2 GiB, which has to be refused from the header, before memory is set aside for it.
    QByteArray declaresTooMuch = qCompress(QByteArray(100, 'x'));
    declaresTooMuch[0] = char(0x7F);
    // The reverse case: the header is rewritten to declare only 100 bytes, so a check of the
    // declared length lets it pass. The cap must also hold for what really comes out.
    QByteArray bomb = qCompress(QByteArray(9 * 1024 * 1024, '\0'));
    bomb[0] = bomb[1] = 0;
    bomb[2] = 0;
    bomb[3] = char(100); // declares 100 bytes, holds 9 MiB

    const QByteArray noZlib = QByteArray::fromHex("000000140102030405060708090a");
    // A zlib stream ends in a four-byte checksum, so cutting six bytes removes that and two bytes
    // of data.
    const QByteArray cutZlib = qCompress(keySet(plainRecords(keys({"A", "B"})))).chopped(6);
    for (int f = 0; f < 3; ++f) {
        const char *name = f == 0 ? "DEV" : f == 1 ? "PROG" : "groups";
        QTest::addRow("%s: not zlib", name) << f << noZlib;
        QTest::addRow("%s: zlib stream cut", name) << f << cutZlib;
        QTest::addRow("%s: declared size above the cap", name) << f << declaresTooMuch;
        QTest::addRow("%s: uncompresses past the cap", name) << f << bomb;
        QTest::addRow("%s: three bytes", name) << f << QByteArray("abc");
        // An empty file exists, so it counts as damaged and not as Missing.
        QTest::addRow("%s: empty", name) << f << QByteArray();
        // These payloads uncompress without error, so they reach the check of the content. The
        // first two files hold a key set and the third holds maps, so each needs its own kinds of
        // damage.
        if (f < 2) {
            QTest::addRow("%s: key set truncated", name) << f << qCompress(truncatedSet);
            QTest::addRow("%s: 7-byte code", name) << f << qCompress(shortCode.toBytes());
            QTest::addRow("%s: unequal lists", name) << f << qCompress(unequal.toBytes());
        } else {
            QTest::addRow("%s: maps truncated", name) << f << qCompress(truncatedGroups);
            QTest::addRow("%s: count beyond the data", name) << f << qCompress(hugeCount);
        }
    }
}

void TestDataKeys::loadsDamagedFilesAsTheyAllow()
{
    QFETCH(int, file);
    QFETCH(QByteArray, content);

    ProgramFolder folder;
    DataKeys d(9);
    QVERIFY(d.loadDevBlock(keySet(plainRecords(keys({"A", "B"})))));
    d.setKey(key("A"), 1, 0, false, false, {}, {});
    // Builds the list so that progCodes has an entry beforehand; otherwise finding it empty after
    // loadProg would prove nothing.
    d.buildProgList();
    d.groupLevel[QStringLiteral("Персонал")] = 4;
    const QString path = file == 0 ? devKeysPath(9) : file == 1 ? progKeysPath(9)
                                                                 : groupSettingsPath(9);
    QVERIFY(writeFile(path, content));

    QTest::ignoreMessage(QtCriticalMsg,
                         qPrintable(QStringLiteral("Ошибка при чтении файла: ") + path));
    if (file == 0) {
        // A device list is refused whole: the one held stays.
        QCOMPARE(d.loadDev(), DataKeys::Load::Damaged);
        QCOMPARE(d.devTexts, keys({"A", "B"}));
        QVERIFY(d.read);
    } else if (file == 1) {
        // Nothing of the file is taken: no keys to program.
        QCOMPARE(d.loadProg(), DataKeys::Load::Damaged);
        QVERIFY(d.levelByKey.isEmpty() && d.typeByKey.isEmpty() && d.fromByKey.isEmpty() &&
                d.toByKey.isEmpty());
        QVERIFY(d.progCodes.isEmpty() && d.progTo.isEmpty());
        // The device list of A and B is still held while no key is wanted any more, so the two
        // sides differ.
        QVERIFY(d.differs);
    } else {
        // Damage empties the group maps as it does the keys to program: the level set above is
        // dropped, not kept as a fallback.
        QCOMPARE(d.loadGroups(), DataKeys::Load::Damaged);
        QVERIFY(d.groupLevel.isEmpty() && d.groupType.isEmpty() && d.groupFrom.isEmpty() &&
                d.groupTo.isEmpty());
    }
    QCOMPARE(readFile(path), content); // a load never writes
}

// An absent file is treated unlike a damaged one. loadProg and loadGroups, which empty their maps
// on damage, here leave B and the group in place, and no message is expected.
void TestDataKeys::missingFilesChangeNothing()
{
    ProgramFolder folder;
    DataKeys d(9);
    QVERIFY(d.loadDevBlock(keySet(plainRecords(keys({"A"})))));
    d.setKey(key("B"), 1, 0, false, false, {}, {});
    d.groupLevel[QStringLiteral("Персонал")] = 4;
    QCOMPARE(d.loadDev(), DataKeys::Load::Missing);
    QCOMPARE(d.loadProg(), DataKeys::Load::Missing);
    QCOMPARE(d.loadGroups(), DataKeys::Load::Missing);
    QCOMPARE(d.devTexts, keys({"A"}));
    QVERIFY(d.levelByKey.contains(key("B")));
    QVERIFY(d.groupLevel.contains(QStringLiteral("Персонал")));
}

// Runs with a QCoreApplication and no GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestDataKeys)
#include "tst_datakeys.moc"
