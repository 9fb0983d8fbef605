/*
 * Checks how the key table model saves and loads its two files, the holders' text file and the
 * compressed groups file, inside a program folder made afresh for each test. A typical test fills
 * a model or writes a file by hand, calls saveKeys() or loadKeys(), and compares the bytes on
 * disk, the record maps and the recorded messages. Controllers live in maps that belong to the
 * test object and are emptied by cleanup(). They matter here because loading also carries the
 * holders' groups over to the controllers' keys.
 */
#include "keytool/app/bmkey.h"
#include "keytool/app/datakeys.h"
#include "keytool/app/keytoolconstants.h"
#include "keytool/app/keytoolfiles.h"
#include "tests/keytool/support/keytoolfixtures.h"
#include "tests/keytool/support/messagerecorder.h"

#include <QDataStream>
#include <QDir>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

using namespace keytoolfixtures;

namespace {

using Map = QMap<QByteArray, QString>;

// The groups file's payload written field by field, as a reader in another program would see it.
QByteArray groupsPayloadByHand(const Map &groups)
{
    // The layout is a count, then for each entry the key length, the key bytes, the text length
    // and the text. For {"1", "A"} that is 4 + 4 + 1 + 4 + 2 = 15 bytes.
    QByteArray bytes;
    // Highest byte first: the shift goes 24, 16, 8, 0, and the cast to char keeps the low eight
    // bits.
    const auto u32 = [&bytes](quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(char(v >> shift));
    };
    u32(quint32(groups.size()));
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        u32(quint32(it.key().size()));
        bytes.append(it.key());
        // The text length counts bytes and not characters, two for each UTF-16 unit, so "Днём" is
        // written with length 8.
        u32(quint32(it.value().size() * 2));
        for (const QChar c : it.value()) {
            // Written by shifting, so the byte order in the payload does not depend on the
            // machine.
            bytes.append(char(c.unicode() >> 8));
            bytes.append(char(c.unicode() & 0xFF));
        }
    }
    return bytes;
}

} // namespace

// The key holders' file and the groups file.
class TestBmKeyFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void writesRecordsQuotedAndReadsThemBack();
    void readsLines_data();
    void readsLines();
    void controllerOnlyKeyKeepsItsGroupOnly();
    void unwritableKeysFileStillSavesTheRest();
    void writesGroupsFileInItsLayout();
    void damagedGroupsFileGivesNoGroups_data();
    void damagedGroupsFileGivesNoGroups();
    void rowsWithoutKeyCodesNamed();
    void damagedKeysFileGivesNoHolders_data();
    void damagedKeysFileGivesNoHolders();
    void loadingAppliesGroupsToControllers();

private:
    ProgramFolder *folder = nullptr;
    // Shared with the models by address through setup(). The models are locals of the tests, so
    // they are gone before cleanup() deletes the controllers.
    QMap<quint8, DataKeys *> keySets;
    QMap<quint8, QString> descriptions;
    // The controller belongs to keySets until cleanup(). Its description is just the address as
    // text, since these tests do not look at headings.
    DataKeys *addController(quint8 address)
    {
        auto *dk = new DataKeys(address);
        keySets.insert(address, dk);
        descriptions.insert(address, QString::number(address));
        return dk;
    }
};

// Runs before every test and every data row, so no row sees files left by another. When a check
// fails here, Qt Test skips the test function itself.
void TestBmKeyFiles::init()
{
    folder = new ProgramFolder;
    QVERIFY(folder->isValid());
    QVERIFY(QDir().mkpath(folder->file(keytool::pathBase)));
}

// Runs after failed tests too, which is why the controllers are deleted here and not at the end of
// the tests. The maps must be cleared after the deletion, or the next model would be given dead
// pointers.
void TestBmKeyFiles::cleanup()
{
    qDeleteAll(keySets);
    keySets.clear();
    descriptions.clear();
    delete folder;
    folder = nullptr;
}

void TestBmKeyFiles::writesRecordsQuotedAndReadsThemBack()
{
    BmKEY model;
    model.setup(&descriptions, &keySets);
    // The name holds the troublesome characters at once: a double blank, quotes and a comma.
    model.nameByKey = {{"0a1b", "Иванов  \"Ваня\", мл."}, {"1c", "Пётр"}, {"1c0", "Только имя"}};
    model.departmentByKey = {{"0a1b", "Отдел, 1"}};
    model.noteByKey = {{"1c", "a\"b"}};
    model.positionByKey = {{"1c", "Сторож"}};
    model.numberByKey = {{"1c", "17"}, {"1c0", "a,\"b"}};
    MessageRecorder recorder;
    QVERIFY(model.saveKeys());
    QVERIFY(recorder.texts(QtCriticalMsg).isEmpty());

    // The fields are code, name, note, department, position, number. Empty ones are still written
    // as "", so each keeps its place, and a quote inside a field is doubled. Lines go in the text
    // order of the codes.
    QCOMPARE(readFile(folder->file(keytool::pathKeysFile)),
             QByteArray("\"0a1b\",\"Иванов  \"\"Ваня\"\", мл.\",\"\",\"Отдел, 1\",\"\",\"\"\n"
                        "\"1c\",\"Пётр\",\"a\"\"b\",\"\",\"Сторож\",\"17\"\n"
                        "\"1c0\",\"Только имя\",\"\",\"\",\"\",\"a,\"\"b\"\n"));

    // A second model, so that whatever it holds must have come from the file.
    BmKEY back;
    back.setup(&descriptions, &keySets);
    back.loadKeys();
    // The double blank was written as it stood but is read back as one. The other maps return
    // unchanged, which also shows that empty fields make no entries.
    QCOMPARE(back.nameByKey,
             (Map{{"0a1b", "Иванов \"Ваня\", мл."}, {"1c", "Пётр"}, {"1c0", "Только имя"}}));
    QCOMPARE(back.departmentByKey, model.departmentByKey);
    QCOMPARE(back.noteByKey, model.noteByKey);
    QCOMPARE(back.positionByKey, model.positionByKey);
    QCOMPARE(back.numberByKey, model.numberByKey);
    // Rows are ordered by code length before text, unlike the lines in the file.
    QCOMPARE(back.keys, (QList<QByteArray>{"1c", "1c0", "0a1b"}));
}

// Each row gives the file's bytes and the names, numbers and notes expected from them.
void TestBmKeyFiles::readsLines_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Map>("names");
    QTest::addColumn<Map>("numbers");
    QTest::addColumn<Map>("notes");

    QTest::newRow("old form: code and number unquoted")
        << QByteArray("0a1b,\"Иванов\",\"\",\"\",\"\",17\n") << Map{{"0a1b", "Иванов"}}
        << Map{{"0a1b", "17"}} << Map{};
    QTest::newRow("upper-case code lower-cased")
        << QByteArray("\"D400012345678901\",\"Имя\"\n") << Map{{"d400012345678901", "Имя"}}
        << Map{} << Map{};
    // Blanks before the code are dropped, while the one before the comma stays part of it. The
    // empty second line makes no record.
    QTest::newRow("carriage returns and blanks")
        << QByteArray("  12 ,\"a   b\",\"\"\r\n\r\n") << Map{{"12 ", "a b"}} << Map{} << Map{};
    QTest::newRow("code alone makes a record with an empty name")
        << QByteArray("77\n") << Map{{"77", ""}} << Map{} << Map{};
    QTest::newRow("empty code skipped") << QByteArray(",\"Имя\"\n\"\",\"Имя\"\n") << Map{} << Map{}
                                        << Map{};
    // The second line gives a new name but leaves the other fields empty, and an empty field does
    // not clear what the first line gave.
    QTest::newRow("later line replaces what it gives")
        << QByteArray("5,\"Старое\",\"заметка\",,,1\n5,\"Новое\",,,,\n") << Map{{"5", "Новое"}}
        << Map{{"5", "1"}} << Map{{"5", "заметка"}};
    QTest::newRow("code not a key code text kept")
        << QByteArray("x-1,\"Гость\"\n") << Map{{"x-1", "Гость"}} << Map{} << Map{};
    QTest::newRow("more fields ignored") << QByteArray("9,\"A\",\"n\",\"d\",\"p\",\"3\",\"x\"\n")
                                         << Map{{"9", "A"}} << Map{{"9", "3"}} << Map{{"9", "n"}};
}

void TestBmKeyFiles::readsLines()
{
    QFETCH(QByteArray, file);
    QFETCH(Map, names);
    QFETCH(Map, numbers);
    QFETCH(Map, notes);
    QVERIFY(writeFile(folder->file(keytool::pathKeysFile), file));
    BmKEY model;
    model.setup(&descriptions, &keySets);
    // Must be gone after loading: the file's records replace the model's and are not merged with
    // them.
    model.nameByKey.insert("stale", "из прошлого");
    model.loadKeys();
    QCOMPARE(model.nameByKey, names);
    QCOMPARE(model.numberByKey, numbers);
    QCOMPARE(model.noteByKey, notes);
}

// Key 88 is known from the controller and has no name, so it is no holder. Its group survives
// saving and loading through the groups file, but its number is lost, because the holders' file
// has lines for named keys alone.
void TestBmKeyFiles::controllerOnlyKeyKeepsItsGroupOnly()
{
    DataKeys *a = addController(4);
    a->groupLevel.insert("Смена", 1);
    a->setKey("88", 1, 0, false, false, {}, {});
    BmKEY model;
    model.setup(&descriptions, &keySets);
    model.nameByKey.insert("11", "Holder");
    model.groupByKey = {{"11", "Смена"}, {"88", "Смена"}};
    model.numberByKey = {{"88", "5"}};
    QVERIFY(model.saveKeys());
    QCOMPARE(readFile(folder->file(keytool::pathKeysFile)),
             QByteArray("\"11\",\"Holder\",\"\",\"\",\"\",\"\"\n"));

    model.loadKeys();
    QCOMPARE(model.groupByKey, (Map{{"11", "Смена"}, {"88", "Смена"}}));
    QCOMPARE(model.keys, (QList<QByteArray>{"11", "88"}));
    QVERIFY(model.numberByKey.isEmpty());
}

// A failure in one file must not stop the others from being saved, but it must be reported and
// make saveKeys() return false.
void TestBmKeyFiles::unwritableKeysFileStillSavesTheRest()
{
    DataKeys *a = addController(6);
    a->setKey("42", 3, 0, false, false, {}, {});
    const QString keysFile = folder->file(keytool::pathKeysFile);
    QVERIFY(writeFile(keysFile, "\"1\",\"Старый\",\"\",\"\",\"\",\"\"\n"));
    // The key holders' file fails after its first bytes; every other file saves as usual.
    keytoolfiles::setSaveFileFactory([keysFile](const QString &path) {
        return path == keysFile ? std::make_unique<FailingSaveFile>(path, 10)
                                : std::make_unique<QSaveFile>(path);
    });
    BmKEY model;
    model.setup(&descriptions, &keySets);
    model.nameByKey.insert("2", "Новый");
    model.groupByKey.insert("2", "Гости");
    MessageRecorder recorder;
    // The result is kept and the factory reset before anything is compared: a failing QCOMPARE
    // leaves the function at once, and the failing factory would then stay in force for later
    // tests.
    const bool saved = model.saveKeys();
    keytoolfiles::setSaveFileFactory({});
    QCOMPARE(recorder.texts(QtCriticalMsg),
             QStringList{"Ошибка при сохранении файла: " + keysFile});
    QVERIFY(!saved);
    // The former content is intact, since a QSaveFile replaces its target at commit and not while
    // writing.
    QCOMPARE(readFile(keysFile), QByteArray("\"1\",\"Старый\",\"\",\"\",\"\",\"\"\n"));
    QVERIFY(QFile::exists(progKeysPath(6)));
    QVERIFY(QFile::exists(folder->file(keytool::pathGroupsFile)));
}

void TestBmKeyFiles::writesGroupsFileInItsLayout()
{
    BmKEY model;
    model.setup(&descriptions, &keySets); // no controllers: the folder is made all the same
    const Map groups{{"0a", "Днём"}, {"d400012345678901", "Ночь \"А\""}, {"1", ""}};
    model.groupByKey = groups;
    QVERIFY(model.saveKeys());
    const QByteArray file = readFile(folder->file(keytool::pathGroupsFile));
    const QByteArray payload = groupsPayloadByHand(groups);
    // Both directions are compared: unpacking proves the layout of the payload, and packing it
    // again proves that the file is exactly what qCompress() gives.
    QCOMPARE(qUncompress(file), payload);
    QCOMPARE(file, qCompress(payload));
    // qCompress() puts the unpacked size in front as four bytes, highest first. The payload here
    // has 71 bytes, so the first three are zero and the size fits the fourth.
    QCOMPARE(file.left(4), QByteArray::fromHex("000000") + char(payload.size()));

    model.groupByKey.clear();
    model.loadKeys();
    QCOMPARE(model.groupByKey, groups);
}

// Each row damages another layer: the compressed stream, the entries inside it, or the size
// declared in front.
void TestBmKeyFiles::damagedGroupsFileGivesNoGroups_data()
{
    QTest::addColumn<QByteArray>("file");
    const QByteArray good = qCompress(groupsPayloadByHand({{"1", "A"}, {"2", "B"}}));
    QTest::newRow("not compressed") << QByteArray("just some text that is not zlib");
    QTest::newRow("compressed stream cut") << good.left(good.size() - 5);
    // The stream itself is whole here. The three bytes missing from the payload are the last text
    // and one byte of its length.
    QTest::newRow("entries cut") << qCompress(groupsPayloadByHand({{"1", "A"}, {"2", "B"}}).chopped(3));
    QByteArray count = groupsPayloadByHand({{"1", "A"}});
    // Turns the count 1 into 0x7F000001, over two thousand million entries, with data for a single
    // one behind it.
    count[0] = char(0x7F);
    QTest::newRow("count far above the entries") << qCompress(count);
    QByteArray huge = good;
    // The first byte of the declared size. The stream behind it is unchanged, so the claim of
    // almost 4 GiB is the one thing wrong.
    huge[0] = char(0xFF);
    QTest::newRow("declares 4 GiB uncompressed") << huge;
    // Just the size field, with no stream after it.
    QTest::newRow("four bytes") << QByteArray::fromHex("00000009");
    // An existing but empty file counts as damaged and is reported.
    QTest::newRow("empty") << QByteArray();
}

// A damaged groups file costs the groups, including those the model had before, but not the
// holders, whose file is read as usual.
void TestBmKeyFiles::damagedGroupsFileGivesNoGroups()
{
    QFETCH(QByteArray, file);
    QVERIFY(writeFile(folder->file(keytool::pathGroupsFile), file));
    QVERIFY(writeFile(folder->file(keytool::pathKeysFile), "1,\"A\"\n"));
    BmKEY model;
    model.setup(&descriptions, &keySets);
    model.groupByKey.insert("old", "x");
    MessageRecorder recorder;
    model.loadKeys();
    QVERIFY(model.groupByKey.isEmpty());
    QCOMPARE(model.nameByKey, (Map{{"1", "A"}}));
    QCOMPARE(recorder.texts(QtCriticalMsg),
             QStringList{"Ошибка при чтении файла: " + folder->file(keytool::pathGroupsFile)});
}

// A row whose code is no key code stays a holder (nothing of the file is lost) and its line is
// named; its key never goes into a controller (DataKeys::buildProgList).
void TestBmKeyFiles::rowsWithoutKeyCodesNamed()
{
    const QByteArray file = "0a1b,\"Иванов\"\n"
                            "zzqqnotakey,\"Опечатка\"\n"
                            "\n"
                            "123456789012345,\"Пятнадцать\"\n"
                            "d40001234567890199,\"Семнадцать\"\n"
                            "d400012345678901,\"Полный\"\n";
    QVERIFY(writeFile(folder->file(keytool::pathKeysFile), file));
    BmKEY model;
    model.setup(&descriptions, &keySets);
    MessageRecorder recorder;
    model.loadKeys();
    QCOMPARE(model.nameByKey.size(), 5);
    const QString path = folder->file(keytool::pathKeysFile);
    QCOMPARE(recorder.texts(QtCriticalMsg),
             (QStringList{"Неверный код ключа в строке 2 файла " + path + ": zzqqnotakey",
                          "Неверный код ключа в строке 4 файла " + path + ": 123456789012345",
                          "Неверный код ключа в строке 5 файла " + path + ": d40001234567890199"}));
}

void TestBmKeyFiles::damagedKeysFileGivesNoHolders_data()
{
    QTest::addColumn<QByteArray>("file");
    // The fixed seed makes the noise the same in every run, so a failure can be repeated.
    QRandomGenerator generator(77);
    QByteArray noise(5000, Qt::Uninitialized);
    for (char &c : noise)
        c = char(generator.generate());
    QTest::newRow("random bytes") << noise;
    // The zero byte is added as a separate array, because a QByteArray made from a literal would
    // end at it.
    QTest::newRow("zero byte") << QByteArray("0a1b,\"Иванов\"\n") + QByteArray(1, '\0') +
                                      QByteArray("12,\"Петров\"\n");
    // C8 opens a two-byte sequence in UTF-8 and E2 cannot continue one, so the text is invalid.
    QTest::newRow("not UTF-8") << QByteArray("0a1b,\"\xc8\xe2\xe0\xed\xee\xe2\"\n");
}

// The file is refused as a whole: even the good line before a zero byte makes no holder. With no
// controllers either, the table has no rows.
void TestBmKeyFiles::damagedKeysFileGivesNoHolders()
{
    QFETCH(QByteArray, file);
    QVERIFY(writeFile(folder->file(keytool::pathKeysFile), file));
    BmKEY model;
    model.setup(&descriptions, &keySets);
    MessageRecorder recorder;
    model.loadKeys();
    QVERIFY(model.nameByKey.isEmpty());
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(recorder.texts(QtCriticalMsg),
             QStringList{"Ошибка при чтении файла: " + folder->file(keytool::pathKeysFile)});
}

// After loading, the holder's key is brought into line with the group: a has settings for it and
// gets the key, while b has none and loses the key it had at level 9.
void TestBmKeyFiles::loadingAppliesGroupsToControllers()
{
    DataKeys *a = addController(1);
    DataKeys *b = addController(2);
    a->groupLevel.insert("Днём", 2);
    a->groupType.insert("Днём", 3);
    a->saveGroups();
    b->setKey("55", 9, 0, false, false, {}, {});
    BmKEY model;
    model.setup(&descriptions, &keySets);
    model.nameByKey.insert("55", "Белов");
    model.groupByKey.insert("55", "Днём");
    QVERIFY(model.saveKeys());

    QSignalSpy changes(&model, &BmKEY::signalChange);
    model.loadKeys();
    QCOMPARE(changes.size(), 1);
    // One signal for the whole load, with 255 in place of a column number.
    QCOMPARE(changes.at(0).at(0).value<uchar>(), uchar(255));
    QCOMPARE(a->levelByKey.value("55"), qint8(2));
    QCOMPARE(a->typeByKey.value("55"), qint8(3));
    QVERIFY(!b->levelByKey.contains("55")); // the group has no settings on b
    QVERIFY(a->differs);

    // Saved as applied: loading again changes nothing and says nothing.
    QVERIFY(model.saveKeys());
    changes.clear();
    model.loadKeys();
    QCOMPARE(changes.size(), 0);
    QCOMPARE(a->levelByKey.value("55"), qint8(2));
}

// No widgets are used in these tests, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestBmKeyFiles)
#include "tst_bmkeyfiles.moc"
