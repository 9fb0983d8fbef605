/*
 * Checks the key table model and its sorting proxy through the calls a view would make. The tests
 * fill the maps of a local Tables with controllers or record data, then call bind(), which hands
 * the maps to the model and sets the proxy on top. Edits go in through setData(); the effects are
 * read back from the model's record maps, from the controllers' DataKeys and from recorded signals
 * and messages. Columns are given by number: 0 personnel number, 1 name, 2 an optional field, 3
 * code, 4 group, and from 5 on the controllers in address order.
 */
#include "keytool/app/bmkey.h"
#include "keytool/app/bmkeyproxy.h"
#include "keytool/app/datakeys.h"
#include "server/polling/orionproframe.h"
#include "tests/keytool/support/keytoolfixtures.h"
#include "tests/keytool/support/messagerecorder.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <memory>

using namespace keytoolfixtures;

namespace {

// A full 16-digit code with a right check byte for 12 hexadecimal serial digits.
QByteArray fullCode(const QByteArray &serial, const QByteArray &family = "01")
{
    // Both parts are hexadecimal text, 12 digits and 2, so the body has 7 bytes. For the serial
    // 000123456789 it is 00 01 23 45 67 89 01, and the check byte d4 completes the code that
    // keyCodeEntry_data() expects for a ten-digit entry.
    const QByteArray body = QByteArray::fromHex(serial + family);
    quint8 crc = crc8Initial;
    // The check runs from the last byte of the body to the first, each result seeding the next
    // call. The order matters: going forwards would in general give another check byte.
    for (qsizetype i = body.size() - 1; i >= 0; --i)
        crc = crc8(body.constData() + i, 1, crc);
    // The check byte goes in front, so the tests spoil a code by altering digit 0 or 1. toHex()
    // gives lower-case digits, the form in which the table keeps its codes.
    return (char(crc) + body).toHex();
}

// The main window's maps of controllers, with the key table and its proxy on them.
struct Tables
{
    // Owns the controllers put in by addController(). The map is ordered by address, and the
    // controller columns follow that order.
    QMap<quint8, DataKeys *> keySets;
    QMap<quint8, QString> descriptions;
    // Model and proxy are declared after the maps and so destroyed before them, because bind()
    // gives them the maps' addresses.
    BmKEY model;
    BmKeyProxy proxy;

    ~Tables() { qDeleteAll(keySets); }

    // The address must be new to this Tables: a second insert would replace the pointer, and the
    // destructor would no longer reach the first controller. The returned pointer is borrowed, for
    // filling in keys and groups.
    DataKeys *addController(quint8 address, const QString &description)
    {
        auto *dk = new DataKeys(address);
        keySets.insert(address, dk);
        descriptions.insert(address, description);
        return dk;
    }
    // Comes after the maps are filled. A record put straight into the model's maps later needs
    // model.update() to become a row, as in the sorting test.
    void bind()
    {
        model.setup(&descriptions, &keySets);
        proxy.keySets = &keySets;
        proxy.setSourceModel(&model);
    }
    // Gives -1 for a code without a row. The row is looked up afresh on each call, because editing
    // a code can move rows.
    int row(const QByteArray &key) const { return int(model.keys.indexOf(key)); }
    QModelIndex cell(const QByteArray &key, int column) const
    {
        return model.index(row(key), column);
    }
};

} // namespace

// The key holders' table: rows, cells, edits, colours and sorting.
class TestBmKey : public QObject
{
    Q_OBJECT

private slots:
    void passesModelTesterThroughEdits();
    void keyCodeEntry_data();
    void keyCodeEntry();
    void renameMovesRecordAndKeysToProgram();
    void personnelNumbersStayUnique();
    void levelCellAddsKeyAndDropsGroup();
    void groupCellAppliesGroupPerController();
    void coloursCells();
    void sortsByPersonnelNumberAndKeyLength();
    void headersAndEditRoleChoices();
};

// Runs sorting, edits through the proxy and reloading while two model testers watch both layers,
// so a wrong row or change signal fails the test even where no line here compares anything.
void TestBmKey::passesModelTesterThroughEdits()
{
    Tables t;
    DataKeys *a = t.addController(3, "Вход");
    DataKeys *b = t.addController(9, "Склад");
    a->loadDevBlock(keySet(plainRecords({"1111", "2222", "3333"})));
    b->loadDevBlock(keySet(plainRecords({"3333", "4444"})));
    a->setKey("1111", 1, 0, false, false, {}, {});
    a->setKey("5555", 2, 1, true, false, {}, {});
    a->groupLevel.insert("Охрана", 1);
    t.model.nameByKey.insert("1111", "Иванов И.И.");
    t.model.nameByKey.insert(fullCode("000012345678"), "Петров П.П.");
    t.model.numberByKey.insert("1111", "12");
    t.model.groupByKey.insert("1111", "Охрана");
    t.model.levelNames = {{0, "+/+"}, {1, "+/-"}, {2, "-/+"}};
    t.bind();

    // Attached after bind(), so the testers start from a filled table and follow the changes made
    // from here on.
    QAbstractItemModelTester modelTester(&t.model,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester proxyTester(&t.proxy,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Five codes come from the controllers or are set on them (1111 to 5555, with 3333 read by
    // both but counted once), and the full code comes from a name alone: 6 rows. Five fixed
    // columns and two controllers make 7.
    QCOMPARE(t.model.rowCount(), 6);
    QCOMPARE(t.model.columnCount(), 7);

    for (int column = 0; column < t.model.columnCount(); ++column) {
        t.proxy.sort(column, Qt::AscendingOrder);
        t.proxy.sort(column, Qt::DescendingOrder);
    }
    t.proxy.sort(0);
    // Renaming through the proxy moves the row in the source model. The indexes below are
    // therefore looked up again under the new code and not kept from before the edit.
    QVERIFY(t.proxy.setData(t.proxy.mapFromSource(t.cell("5555", 3)), "7777"));
    QVERIFY(t.cell("7777", 5).isValid());
    QVERIFY(t.proxy.mapFromSource(t.cell("7777", 5)).isValid());
    QVERIFY(t.proxy.setData(t.proxy.mapFromSource(t.cell("7777", 5)), "2"));
    QVERIFY(t.proxy.setData(t.proxy.mapFromSource(t.cell("4444", 4)), "Охрана"));
    t.model.update2();
    t.model.update();
    t.model.loadKeys(); // no files in this folder: the records go, the controllers' keys stay
    QVERIFY(t.model.rowCount() > 0);

    QTableView view;
    view.setModel(&t.proxy);
    view.resize(900, 300);
    QVERIFY(!morvtest::saveScreenshot(&view, "keytool", "keyholders").isEmpty());
}

// One row per entry typed into the code cell of the holder 1234. An expected code of 1234 means
// that the entry changes nothing; keyCodeEntry() derives the expected result of setData() and the
// signal count from that.
void TestBmKey::keyCodeEntry_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("autoCrc");
    QTest::addColumn<QByteArray>("code");     // the row's code afterwards
    QTest::addColumn<QString>("message");     // info message, empty for none

    const QByteArray good = fullCode("00abcdef1234");
    QByteArray bad = good;
    // Changes the first digit, which belongs to the check byte, and leaves the body alone: a 0
    // becomes 1, anything else becomes 0, so the result is sure to differ.
    bad[0] = bad[0] == '0' ? '1' : '0';
    const QString badCrc = "Неверная контрольная сумма ключа.";

    // With the automatic check on, ten digits are completed to sixteen: 00 before them, 01 after
    // them, and the check byte d4 in front.
    QTest::newRow("check digit added") << "0123456789" << true << QByteArray("d400012345678901")
                                       << QString();
    // The same ten digits stay a short code when the automatic check is off.
    QTest::newRow("ten kept without automatic check")
        << "0123456789" << false << QByteArray("0123456789") << QString();
    // Eleven and twelve digits are not completed, although the automatic check is on.
    QTest::newRow("eleven kept") << "12345678901" << true << QByteArray("12345678901") << QString();
    QTest::newRow("twelve kept") << "123456789012" << true << QByteArray("123456789012") << QString();
    // Only a key code is taken: a text of another length or with another character would be
    // written as some other key.
    const QString badCode = "Неверный код ключа: %1";
    QTest::newRow("thirteen refused")
        << "1234567890123" << true << QByteArray("1234") << badCode.arg("1234567890123");
    QTest::newRow("fifteen refused")
        << "123456789012345" << true << QByteArray("1234") << badCode.arg("123456789012345");
    QTest::newRow("sixteen checked") << QString::fromLatin1(good) << true << good << QString();
    QTest::newRow("seventeen refused")
        << QString::fromLatin1(good + "9") << true << QByteArray("1234")
        << badCode.arg(QString::fromLatin1(good + "9"));
    // The first sixteen digits carry a wrong check byte, yet the message is about the code as
    // such: the length is judged before the check byte.
    QTest::newRow("eighteen refused")
        << QString::fromLatin1(bad + "99") << true << QByteArray("1234")
        << badCode.arg(QString::fromLatin1(bad + "99"));
    QTest::newRow("letters past f refused")
        << "zzqqnotakey" << true << QByteArray("1234") << badCode.arg("zzqqnotakey");
    QTest::newRow("ten with a letter past f refused")
        << "01234g6789" << true << QByteArray("1234") << badCode.arg("01234g6789");
    QTest::newRow("Latin-1 letter refused")
        << "12é4" << true << QByteArray("1234") << badCode.arg("12é4");
    // This letter does not share a keyboard key with any of a to f, so it has no digit to stand
    // for. The message repeats the entry with the letter as typed.
    QTest::newRow("other Cyrillic letter refused")
        << "12ж4" << true << QByteArray("1234") << badCode.arg("12ж4");
    QTest::newRow("wrong check byte") << QString::fromLatin1(bad) << true << QByteArray("1234")
                                      << badCrc;
    // Letters typed with the Russian layout on are taken as the Latin letters on the same keys,
    // here a to f in order.
    QTest::newRow("upper-case Cyrillic letters") << "ФИСВУА" << true << QByteArray("abcdef")
                                                 << QString();
    QTest::newRow("lower-case Cyrillic letters") << "фисвуа" << true << QByteArray("abcdef")
                                                 << QString();
    QTest::newRow("upper-case hexadecimal") << "ABC1" << true << QByteArray("abc1") << QString();
    // Runs of blanks shrink to one and outer blanks go before the code is judged, so the message
    // shows "12 34". The blank left inside still makes it no key code.
    QTest::newRow("inner blank refused")
        << "  12   34 " << true << QByteArray("1234") << badCode.arg("12 34");
    QTest::newRow("outer blanks dropped") << "  1235 " << true << QByteArray("1235") << QString();
    QTest::newRow("code of another row") << "9999" << true << QByteArray("1234")
                                         << "Ключ с таким номером уже присутствует в программе.";
    // After trimming this is the row's own code: setData() returns false, but nothing is reported,
    // unlike a code taken by another row.
    QTest::newRow("same code") << " 1234 " << true << QByteArray("1234") << QString();
    // An entry of blanks is empty after trimming and is dropped without a message.
    QTest::newRow("empty code refused") << "   " << true << QByteArray("1234") << QString();
}

// Enters one text into the code cell and checks that a refused entry leaves the record where it
// was, while an accepted one carries the name to the new code.
void TestBmKey::keyCodeEntry()
{
    QFETCH(QString, entry);
    QFETCH(bool, autoCrc);
    QFETCH(QByteArray, code);
    QFETCH(QString, message);

    Tables t;
    t.model.nameByKey.insert("1234", "Сидоров");
    t.model.nameByKey.insert("9999", "Кузнецов");
    t.bind();
    t.model.autoCrc = autoCrc;
    QSignalSpy renames(&t.model, &BmKEY::signalRenameKey);
    QSignalSpy changes(&t.model, &BmKEY::signalChange);
    MessageRecorder recorder;

    // The holder starts as 1234, so any other expected code means an accepted entry, a true result
    // and one signal.
    const bool renamed = code != "1234";
    QCOMPARE(t.model.setData(t.cell("1234", 3), entry), renamed);
    QCOMPARE(recorder.texts(QtInfoMsg), message.isEmpty() ? QStringList() : QStringList{message});
    // Holds in both cases: the name is found under the new code after a rename and under 1234
    // after a refusal.
    QCOMPARE(t.model.nameByKey.value(code), QString("Сидоров"));
    QCOMPARE(renames.size(), renamed ? 1 : 0);
    // A rename is announced by signalRenameKey, with the old and the new code, and not by
    // signalChange as well.
    QCOMPARE(changes.size(), 0);
    if (renamed) {
        QCOMPARE(renames.at(0).at(0).toByteArray(), QByteArray("1234"));
        QCOMPARE(renames.at(0).at(1).toByteArray(), code);
        QVERIFY(!t.model.nameByKey.contains("1234"));
        QVERIFY(t.model.keys.contains(code));
    }
}

// A new code must take along the six record fields and, on both controllers, level, type and
// period. Controller b has read 1111 from its device and a has not, so the old code remains as a
// row on account of b.
void TestBmKey::renameMovesRecordAndKeysToProgram()
{
    Tables t;
    DataKeys *a = t.addController(2, "A");
    DataKeys *b = t.addController(4, "B");
    b->loadDevBlock(keySet(plainRecords({"1111"})));
    const QDate from(2030, 1, 1), to(2031, 1, 1);
    a->setKey("1111", 3, 2, true, true, from, to);
    b->setKey("1111", 5, 0, false, false, {}, {});
    t.model.nameByKey.insert("1111", "Иванов");
    t.model.noteByKey.insert("1111", "стажёр");
    t.model.departmentByKey.insert("1111", "Охрана");
    t.model.positionByKey.insert("1111", "Сторож");
    t.model.numberByKey.insert("1111", "42");
    t.model.groupByKey.insert("1111", "Ночь");
    t.bind();
    QAbstractItemModelTester tester(&t.model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Taken before the edit, at row 0. Afterwards 1111 still has row 0 and 2222 is row 1, so the
    // index has to move with the record and not stay with the position.
    const QPersistentModelIndex selected = t.cell("1111", 1);

    QVERIFY(t.model.setData(t.cell("1111", 3), "2222"));

    // Comparing whole maps also proves that nothing is left under the old code.
    QCOMPARE(t.model.nameByKey, (QMap<QByteArray, QString>{{"2222", "Иванов"}}));
    QCOMPARE(t.model.noteByKey.value("2222"), QString("стажёр"));
    QCOMPARE(t.model.departmentByKey.value("2222"), QString("Охрана"));
    QCOMPARE(t.model.positionByKey.value("2222"), QString("Сторож"));
    QCOMPARE(t.model.numberByKey, (QMap<QByteArray, QString>{{"2222", "42"}}));
    QCOMPARE(t.model.groupByKey, (QMap<QByteArray, QString>{{"2222", "Ночь"}}));
    for (DataKeys *dk : {a, b}) {
        QVERIFY(!dk->levelByKey.contains("1111"));
        QVERIFY(!dk->typeByKey.contains("1111"));
        QVERIFY(!dk->fromByKey.contains("1111"));
        QVERIFY(!dk->toByKey.contains("1111"));
    }
    QCOMPARE(a->levelByKey.value("2222"), qint8(3));
    QCOMPARE(a->typeByKey.value("2222"), qint8(0x24));
    QCOMPARE(a->fromByKey.value("2222"), from);
    QCOMPARE(a->toByKey.value("2222"), to);
    QCOMPARE(b->levelByKey.value("2222"), qint8(5));
    QVERIFY(b->differs); // the controller still holds the old code
    // The old code stays a row, held by the controller that read it, without record data.
    QCOMPARE(t.model.keys, (QList<QByteArray>{"1111", "2222"}));
    // The old row has lost its name, and its cell for b is blank because b no longer has a level
    // to program for that code. The level 5 shows under 2222, as a number since no level names are
    // set.
    QCOMPARE(t.cell("1111", 1).data().toString(), QString());
    QCOMPARE(t.cell("1111", 6).data().toString(), QString());
    QCOMPARE(t.cell("2222", 6).data().toString(), QString("5"));
    // A view's selection follows the renamed key.
    QCOMPARE(selected.row(), t.row("2222"));
}

// A personnel number may belong to one holder. The test also covers what clearing a cell does to
// the record and what decides whether column 2 can be edited.
void TestBmKey::personnelNumbersStayUnique()
{
    Tables t;
    t.model.nameByKey.insert("11", "А");
    t.model.nameByKey.insert("22", "Б");
    t.model.numberByKey.insert("11", "100");
    t.bind();
    QSignalSpy changes(&t.model, &BmKEY::signalChange);
    MessageRecorder recorder;

    QVERIFY(!t.model.setData(t.cell("22", 0), "100"));
    QCOMPARE(recorder.texts(QtInfoMsg), QStringList{"Такой табельный номер уже есть"});
    QVERIFY(!t.model.numberByKey.contains("22"));
    QCOMPARE(changes.size(), 0);

    recorder.clear();
    // The row's own number does not count as taken, so writing it again succeeds and is signalled
    // like any other accepted edit.
    QVERIFY(t.model.setData(t.cell("11", 0), "100"));
    // Numbers are compared and stored as typed: with its trailing blank "100 " differs from "100"
    // and is accepted.
    QVERIFY(t.model.setData(t.cell("22", 0), "100 "));
    QVERIFY(recorder.messages.isEmpty());
    QCOMPARE(t.model.numberByKey.value("22"), QString("100 "));

    QVERIFY(t.model.setData(t.cell("11", 0), ""));
    QVERIFY(!t.model.numberByKey.contains("11"));
    // Three accepted edits, three signals; the refused one gave none. The argument is the column
    // that was edited.
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes.at(0).at(0).value<uchar>(), uchar(0));

    // Name cleared: the record stays with an empty name; other record fields cleared go.
    QVERIFY(t.model.setData(t.cell("11", 1), ""));
    QVERIFY(t.model.nameByKey.contains("11"));
    QVERIFY(!t.model.setData(t.cell("11", 2), "x")); // column 2 shows nothing
    // This value puts the position into column 2, so the edit refused a moment ago now succeeds
    // and lands in positionByKey.
    t.model.noteColumn = 2;
    QVERIFY(t.model.setData(t.cell("11", 2), "Инженер"));
    QCOMPARE(t.model.positionByKey.value("11"), QString("Инженер"));
    QVERIFY(t.model.setData(t.cell("11", 2), ""));
    QVERIFY(!t.model.positionByKey.contains("11"));
    // Edits under another role than Qt::EditRole, the default of setData(), are refused.
    QVERIFY(!t.model.setData(t.cell("11", 1), "x", Qt::DisplayRole));
}

// Typing a level for a holder creates the key on that controller if it is not there yet and takes
// the holder out of the access group, since the level no longer comes from the group.
void TestBmKey::levelCellAddsKeyAndDropsGroup()
{
    Tables t;
    DataKeys *a = t.addController(1, "A");
    // An empty block counts as read from the device, so the controller starts with nothing to
    // program and differs tells later whether an edit really changed something.
    a->loadDevBlock(keySet(plainRecords({})));
    t.model.nameByKey.insert("77", "Орлов");
    t.model.groupByKey.insert("77", "Днём");
    t.model.nameByKey.insert("zzqqnotakey", "Опечатка");
    t.bind();
    QSignalSpy changes(&t.model, &BmKEY::signalChange);

    QVERIFY(!t.model.setData(t.cell("77", 5), "abc"));
    QVERIFY(!t.model.setData(t.cell("77", 6), "1")); // no such controller column
    {
        // A holder whose code is no key code gets no level anywhere.
        MessageRecorder recorder;
        QVERIFY(!t.model.setData(t.cell("zzqqnotakey", 5), "1"));
        QCOMPARE(recorder.texts(QtInfoMsg), QStringList{"Неверный код ключа: zzqqnotakey"});
        QVERIFY(!a->levelByKey.contains("zzqqnotakey"));
    }
    QCOMPARE(changes.size(), 0);
    QVERIFY(!a->differs);

    // The level is kept in one byte: 300 - 256 = 44, and 44 is also what the cell shows for
    // editing afterwards.
    QVERIFY(t.model.setData(t.cell("77", 5), "300"));
    QCOMPARE(a->levelByKey.value("77"), qint8(44));
    // A key created by a level alone gets type 0 and an unlimited period. The period has an entry
    // of its own, holding an invalid date.
    QCOMPARE(a->typeByKey.value("77"), qint8(0));
    QVERIFY(a->fromByKey.contains("77") && !a->fromByKey.value("77").isValid());
    QVERIFY(!a->toByKey.value("77").isValid());
    QVERIFY(!t.model.groupByKey.contains("77"));
    QVERIFY(a->differs);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).at(0).value<uchar>(), uchar(5));
    QCOMPARE(t.cell("77", 5).data(Qt::EditRole).toString(), QString("44"));

    // A key already to program keeps its type and period; only the level changes.
    a->setKey("77", 1, 2, true, true, QDate(2030, 1, 1), QDate(2031, 1, 1));
    // A number is accepted as well as text, as different editors may deliver either.
    QVERIFY(t.model.setData(t.cell("77", 5), 7));
    QCOMPARE(a->levelByKey.value("77"), qint8(7));
    QCOMPARE(a->typeByKey.value("77"), qint8(0x24));
    QCOMPARE(a->toByKey.value("77"), QDate(2031, 1, 1));
}

// Choosing a group sets the holder's key on each controller by that controller's own settings. The
// three controllers stand for the three cases: key added (a), key removed (b), key already right
// (c).
void TestBmKey::groupCellAppliesGroupPerController()
{
    Tables t;
    DataKeys *a = t.addController(1, "A");
    DataKeys *b = t.addController(2, "B");
    DataKeys *c = t.addController(3, "C");
    for (DataKeys *dk : {a, b, c})
        dk->loadDevBlock(keySet(plainRecords({})));
    a->groupLevel.insert("Днём", 2);
    a->groupType.insert("Днём", 0x20);
    // There is no type entry for the group here; the key set below with type 0 and level 1 already
    // matches.
    c->groupLevel.insert("Днём", 1);
    c->setKey("55", 1, 0, false, false, {}, {}); // already as the group has it
    b->setKey("55", 9, 0, false, false, {}, {});
    t.model.nameByKey.insert("55", "Белов");
    t.bind();
    QSignalSpy changes(&t.model, &BmKEY::signalChange);

    QVERIFY(t.model.setData(t.cell("55", 4), "Днём"));
    QCOMPARE(t.model.groupByKey.value("55"), QString("Днём"));
    QCOMPARE(a->levelByKey.value("55"), qint8(2));
    QCOMPARE(a->typeByKey.value("55"), qint8(0x20));
    QVERIFY(a->differs);
    QVERIFY(!b->levelByKey.contains("55")); // no settings for the group there
    // With the key removed, b is back to the empty set it read, so there is nothing to program.
    QVERIFY(!b->differs);
    QCOMPARE(c->levelByKey.value("55"), qint8(1));
    // One signal for the whole edit, although two controllers changed; it names the group column
    // and not the controllers'.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).at(0).value<uchar>(), uchar(4));

    // Clearing the group keeps the levels where they are.
    QVERIFY(t.model.setData(t.cell("55", 4), ""));
    QVERIFY(!t.model.groupByKey.contains("55"));
    QCOMPARE(a->levelByKey.value("55"), qint8(2));
}

// Red marks a code that cannot be right, a blocked key or an expired one; yellow marks a key whose
// state to program differs from what was read. The dates are counted from today, so the expired
// periods lie in the past on whatever day the test runs.
void TestBmKey::coloursCells()
{
    const QDate today = QDate::currentDate();
    Tables t;
    DataKeys *a = t.addController(1, "A");
    QList<Record> records = plainRecords({"10", "20", "30", "40", "50"});
    records[1].from = today.addDays(-30);
    records[1].to = today.addDays(-1); // expired in the controller
    records[3].type = 0x20;            // blocked, and to stay so
    a->loadDevBlock(keySet(records));
    a->setKey("10", 1, 0, false, false, {}, {});               // in step
    // Same period as in the record read, so nothing differs here; the cell must be red for the
    // expiry alone.
    a->setKey("20", 1, 0, false, true, today.addDays(-30), today.addDays(-1));
    a->setKey("30", 2, 0, false, false, {}, {});               // level differs
    a->setKey("40", 1, 0, true, false, {}, {});                // blocked
    // This key was never read, so it differs as well as being expired. Red is expected: expiry
    // takes precedence over the difference.
    a->setKey("60", 1, 0, false, true, today.addDays(-9), today.addDays(-2)); // expired to program
    QByteArray bad = fullCode("000000000001");
    // Alters the second digit, the lower half of the check byte, which leaves a code of the right
    // length with a wrong check.
    bad[1] = bad[1] == '0' ? '1' : '0';
    t.model.nameByKey.insert(bad, "Плохой");
    t.model.nameByKey.insert(fullCode("000000000002"), "Хороший");
    t.model.nameByKey.insert("zzqqnotakey", "Опечатка");
    t.model.nameByKey.insert("1234567890123", "Длинный");
    t.bind();

    const auto colour = [&](const QByteArray &key, int column) {
        return t.cell(key, column).data(Qt::BackgroundRole);
    };
    QCOMPARE(colour(bad, 3).value<QColor>(), QColor(Qt::red));
    // A full code with a right check byte stays uncoloured, and so does the short code 10 below,
    // which has no check byte to compare.
    QVERIFY(!colour(fullCode("000000000002"), 3).isValid());
    // Texts that are no key codes: red, never written.
    QCOMPARE(colour("zzqqnotakey", 3).value<QColor>(), QColor(Qt::red));
    QCOMPARE(colour("1234567890123", 3).value<QColor>(), QColor(Qt::red));
    QVERIFY(!colour("10", 3).isValid());
    QVERIFY(!colour("10", 5).isValid());
    QCOMPARE(colour("20", 5).value<QColor>(), QColor(Qt::red));
    QCOMPARE(colour("30", 5).value<QColor>(), QColor(Qt::yellow));
    QCOMPARE(colour("40", 5).value<QColor>(), QColor(Qt::red));
    QCOMPARE(colour("50", 5).value<QColor>(), QColor(Qt::yellow)); // read, not to program
    QCOMPARE(colour("60", 5).value<QColor>(), QColor(Qt::red));
    // The name cell stays uncoloured; colours belong to the code and controller cells.
    QVERIFY(!colour("10", 1).isValid());
    // 132 is Qt::AlignCenter, 128 for vertical plus 4 for horizontal. Personnel number and level
    // are centred, names are not.
    QCOMPARE(t.cell("10", 0).data(Qt::TextAlignmentRole).toInt(), 132);
    QVERIFY(!t.cell("10", 1).data(Qt::TextAlignmentRole).isValid());
    QCOMPARE(t.cell("10", 5).data(Qt::TextAlignmentRole).toInt(), 132);
}

// Column 0 sorts by number value, with unnumbered keys at the end in the order in which the
// controllers hold them. Column 3 sorts by code length before text.
void TestBmKey::sortsByPersonnelNumberAndKeyLength()
{
    Tables t;
    DataKeys *a = t.addController(1, "A");
    DataKeys *b = t.addController(2, "B");
    // Keys without numbers: A holds 33 and 44 in the order 44, 33; B holds 55 and 66 as 66, 55,
    // and 33 and 44 the other way round (A, the lower address, decides for those).
    a->loadDevBlock(keySet(plainRecords({"44", "33"})));
    b->loadDevBlock(keySet(plainRecords({"33", "44", "66", "55"})));
    for (const QByteArray key : {"a1", "a2", "a3", "a4"})
        t.model.nameByKey.insert(key, "x");
    t.model.numberByKey = {{"a1", "9"}, {"a2", "10"}, {"a3", "100"}, {"a4", "11"}};
    t.bind();
    QAbstractItemModelTester tester(&t.proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // Reads the codes from the proxy top to bottom, so the comparison is with what a view would
    // show.
    const auto order = [&]() {
        QList<QByteArray> keys;
        for (int row = 0; row < t.proxy.rowCount(); ++row)
            keys.append(t.proxy.index(row, 3).data().toString().toUtf8());
        return keys;
    };
    t.proxy.sort(0, Qt::AscendingOrder);
    // By value 9, 10, 11, 100; as text 10 and 100 would come before 11 and 9 would be last. Then
    // come 44, 33 from A and 66, 55 from B.
    QCOMPARE(order(), (QList<QByteArray>{"a1", "a2", "a4", "a3", "44", "33", "66", "55"}));

    t.model.nameByKey.insert("123", "x");
    t.model.nameByKey.insert("1", "x");
    // The two names went straight into the map after bind(), so the model has to rebuild its rows
    // before the proxy can sort them.
    t.model.update();
    t.proxy.sort(3, Qt::AscendingOrder);
    const QList<QByteArray> byKey = order();
    QCOMPARE(byKey.first(), QByteArray("1"));
    // As plain text 123 would come before 33. It is last because it is the one code with three
    // digits.
    QCOMPARE(byKey.last(), QByteArray("123"));
}

// Headings follow the controllers' descriptions in address order, and the third one depends on
// noteColumn. The test also separates what a cell shows from what it offers for editing.
void TestBmKey::headersAndEditRoleChoices()
{
    Tables t;
    DataKeys *a = t.addController(5, "Проходная");
    DataKeys *b = t.addController(8, "Гараж");
    a->groupLevel = {{"Ночь", 1}, {"День", 2}};
    b->groupLevel = {{"День", 0}, {"Авто", 3}};
    a->setKey("12", 1, 0, false, false, {}, {});
    a->setKey("13", 7, 0, false, false, {}, {});
    t.model.levelNames = {{1, "+/-"}};
    t.bind();

    // Addresses 5 and 8 become columns 5 and 6 here. The third heading is empty until noteColumn
    // selects a field.
    const QStringList expected{"Таб.№", "Ф.И.О.", "", "Ключ", "Группа доступа", "Проходная",
                               "Гараж"};
    for (int s = 0; s < expected.size(); ++s)
        QCOMPARE(t.model.headerData(s, Qt::Horizontal).toString(), expected.at(s));
    QVERIFY(!t.model.headerData(0, Qt::Vertical).isValid());
    QCOMPARE(t.model.headerData(9, Qt::Horizontal).toString(), QString());
    t.model.noteColumn = 3;
    QCOMPARE(t.model.headerData(2, Qt::Horizontal).toString(), QString("Примечание"));

    // For editing, the group cell offers the group names of both controllers, sorted and without
    // repeats, and not the row's own group.
    QCOMPARE(t.cell("12", 4).data(Qt::EditRole).toStringList(),
             (QStringList{"Авто", "День", "Ночь"}));
    QCOMPARE(t.cell("12", 5).data().toString(), QString("+/-"));
    // Level 7 has no name in levelNames, so the number itself is shown.
    QCOMPARE(t.cell("13", 5).data().toString(), QString("7"));
    QCOMPARE(t.cell("13", 5).data(Qt::EditRole).toString(), QString("7"));
    // Key 13 has no level on the second controller: its cell is blank, yet cells of that column
    // remain editable so that a level can be entered.
    QCOMPARE(t.cell("13", 6).data().toString(), QString());
    QVERIFY(t.model.flags(t.cell("13", 3)) & Qt::ItemIsEditable);
    QVERIFY(t.proxy.flags(t.proxy.index(0, 6)) & Qt::ItemIsEditable);
}

// The table view needs an application with widgets, hence this macro. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestBmKey)
#include "tst_bmkey.moc"
