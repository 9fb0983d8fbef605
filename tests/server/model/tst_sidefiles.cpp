/*
 * Checks the files kept beside the configuration: passwords, remembered states, notes and the
 * paths of plans and key photos. For each test init() points the program folder at a new temporary
 * folder, and the path functions and ZuvivPKU then work below it. Files are made with
 * bindata::saveBinFile() around a payload from payloadOf(), loaded by the tested code, and read
 * back with containerPayload() to check what was stored. The loaders treat damage differently:
 * passwords keep the maps before it, while states and notes are taken whole or not at all.
 */
#include "server/model/bindata.h"
#include "server/model/sidefiles.h"
#include "server/model/zuvivpaswd.h"
#include "server/model/zuvivpku.h"
#include "server/service/morvconstants.h"
#include "tests/support/fixturewriter.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Adds no format byte of its own, so callers pass qint8(12) first, or another number to be
// refused. A bare quint32 among the items acts as a map count with no entries to match.
QByteArray payloadOf(auto... items)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(12);
    (out << ... << items);
    return payload;
}

// Loads a container and checks its type and version byte; returns the payload.
QByteArray containerPayload(const QString &path, quint8 type)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The third byte of the file is the type and the fourth the version. They are checked on the
    // raw file, so the test does not depend on the loader for them.
    const QByteArray head = file.read(4);
    // On a mismatch the empty result makes the caller's comparison fail.
    if (head.size() != 4 || quint8(head.at(2)) != type || quint8(head.at(3)) != 1)
        return {};
    QByteArray payload;
    qint64 stamp = 0;
    bindata::loadBinFile(path, type, payload, stamp);
    return payload;
}

// Writes plain bytes without a container. The parent folders are made first because opening a file
// does not create them.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestSideFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formsPaths_data();
    void formsPaths();
    void refusesNamesLeavingTheirFolder_data();
    void refusesNamesLeavingTheirFolder();
    void nameExistsFollowsTitleFile();
    void loadsPasswordFile();
    void refusesPasswordFile_data();
    void refusesPasswordFile();
    void damagedPasswordMapsStayEmpty();
    void openBaseOpensJournalsAndFolders();
    void rememberedStatesSurviveRestart();
    void damagedStateFileLeavesMapsEmpty_data();
    void damagedStateFileLeavesMapsEmpty();
    void savesNotes();
    void damagedNotesFileLeavesNotes_data();
    void damagedNotesFileLeavesNotes();

private:
    QString base() const { return dir->path() + "/Base/"; }
    // Held by pointer so that each test can have a new folder and cleanup() can delete the old
    // one.
    std::unique_ptr<QTemporaryDir> dir;
};

// Qt Test runs this before every test function and every data row, so no row finds files of an
// earlier one.
void TestSideFiles::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The program folder is shared by the path functions, so it must be set before a path is
    // formed.
    setProgramFolder(dir->path());
    bindata::initTypeVersions();
}

// By now the test function has returned and its local objects are gone, so no ZuvivPKU of the test
// still holds a file in the folder that is deleted here.
void TestSideFiles::cleanup()
{
    dir.reset();
}

void TestSideFiles::formsPaths_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("expected"); // below the program folder

    QTest::newRow("password file") << "pwd"
                                   << "" << 5 << "Base/PWD005.bin";
    // 261 is 0x0105; only the low byte 5 goes into the name, so both rows give the same file.
    QTest::newRow("password file, low byte") << "pwd"
                                             << "" << 261 << "Base/PWD005.bin";
    QTest::newRow("notes") << "notes"
                           << "" << 5 << "Base/Note/Note005.bin";
    QTest::newRow("notes 255") << "notes"
                               << "" << 255 << "Base/Note/Note255.bin";
    QTest::newRow("plan background") << "photo"
                                     << "План 1" << 0 << "Base/План 1/image.png";
    QTest::newRow("plan title") << "name"
                                << "План 1" << 0 << "Base/План 1/name.txt";
    QTest::newRow("plan contents") << "plan"
                                   << "План 1" << 5 << "Base/План 1/sPKU005.bin";
    // The hex code of the key is written in lower case, whatever the caller passes.
    QTest::newRow("key photo") << "key"
                               << "01020A0BFF" << 0 << "Base/KEYS/01020a0bff.jpg";
    // A title may contain %1. It must stay as typed and not be taken for a place to insert
    // something.
    QTest::newRow("placeholder in a name") << "photo"
                                           << "%1%2" << 0 << "Base/%1%2/image.png";
}

void TestSideFiles::formsPaths()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(int, number);
    QFETCH(QString, expected);
    QString path;
    if (kind == "pwd")
        path = pwdPath(quint16(number));
    else if (kind == "notes")
        path = notesPath(quint16(number));
    else if (kind == "photo")
        path = photoPath(name);
    else if (kind == "name")
        path = namePath(name);
    else if (kind == "plan")
        path = pkuPlanPath(name, quint16(number));
    else if (kind == "key")
        path = keyPhotoPath(name);
    // A kind that matches no branch leaves the path empty and fails here.
    QCOMPARE(path, dir->path() + "/" + expected);
}

void TestSideFiles::refusesNamesLeavingTheirFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "..";
    QTest::newRow("parent and beyond") << "../Base";
    QTest::newRow("current") << ".";
    QTest::newRow("empty") << "";
    QTest::newRow("slash") << "a/b";
    QTest::newRow("absolute") << "/etc";
    // A backslash separates folders on Windows, so it is refused on all platforms.
    QTest::newRow("backslash") << "a\\..\\b";
    QTest::newRow("line feed") << "a\nb";
    // Built from a QChar because a zero at the start of a literal would end it at once.
    QTest::newRow("nul") << QString(QChar(0)) + "x";
    QTest::newRow("delete") << "a\x7f";
}

void TestSideFiles::refusesNamesLeavingTheirFolder()
{
    QFETCH(QString, name);
    // A title that "../name.txt" below Base would reach.
    QVERIFY(writeFile(dir->path() + "/name.txt", "title"));
    QVERIFY(!isPlainPathComponent(name));
    // A refused name gives an empty path from all four functions, which callers have to expect.
    QCOMPARE(photoPath(name), QString());
    QCOMPARE(namePath(name), QString());
    QCOMPARE(pkuPlanPath(name, 5), QString());
    QCOMPARE(keyPhotoPath(name), QString());
    QVERIFY(!nameExists(name));
}

void TestSideFiles::nameExistsFollowsTitleFile()
{
    QVERIFY(QDir().mkpath(base() + "План"));
    // The folder alone does not count; the name is taken only once name.txt is in it.
    QVERIFY(!nameExists("План"));
    QVERIFY(writeFile(base() + "План/name.txt", "Склад"));
    QVERIFY(nameExists("План"));
    QVERIFY(!nameExists("Другой"));
}

void TestSideFiles::loadsPasswordFile()
{
    FixtureWriter writer(dir->path());
    ConsoleFixture console(5);
    console.user(7, "Иванов", QByteArray::fromHex("01020304050607c8"))
        .user(9, "Петров", QByteArray::fromHex("a1a2"));
    // The small tables differ from each other in keys or values, so two maps read in the wrong
    // order would not match.
    console.paswdLevels = {{7, 1}, {9, 3}};
    console.paswdKinds = {{7, 4}};
    console.paswdKeys.insert(9, QByteArray::fromHex("b1"));
    QVERIFY(writer.writeConsole(console));

    ZuvivPaswd paswd;
    QVERIFY(loadPaswd(paswd, pwdPath(5)));
    QCOMPARE(paswd.keyCodes, console.keyCodes);
    QCOMPARE(paswd.userNames, console.userNames);
    QCOMPARE(paswd.paswdLevels, console.paswdLevels);
    QCOMPARE(paswd.paswdKinds, console.paswdKinds);
    QCOMPARE(paswd.paswdKeys, console.paswdKeys);
    // The way a key leads to its holder: code a1a2 gives user number 9, and 9 gives the name.
    QCOMPARE(paswd.userNames.value(paswd.keyCodes.value(QByteArray::fromHex("a1a2"))),
             QStringLiteral("Петров"));
    QCOMPARE(qint64(paswd.paswdSize), QFileInfo(pwdPath(5)).size());
    QVERIFY(paswd.paswdStamp > 0);
}

void TestSideFiles::refusesPasswordFile_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("payload"); // empty: no file at all
    // A good map without a format byte, placed behind one in the last row.
    const QByteArray maps = payloadOf(QMap<QByteArray, quint16>{{"k", 1}});
    QTest::newRow("missing") << 0x87 << QByteArray();
    // Differs from a valid start of the file only in the format number.
    QTest::newRow("format 11") << 0x87 << payloadOf(qint8(11), QMap<QByteArray, quint16>{{"k", 1}});
    QTest::newRow("another container type") << 0x80 << payloadOf(qint8(12)) + maps;
}

void TestSideFiles::refusesPasswordFile()
{
    QFETCH(int, type);
    QFETCH(QByteArray, payload);
    QVERIFY(QDir().mkpath(base()));
    // An empty payload leaves the folder without the file, which is the "missing" row.
    if (!payload.isEmpty())
        QVERIFY(bindata::saveBinFile(pwdPath(5), quint8(type), payload, 0) > 0);
    ZuvivPaswd paswd;
    QVERIFY(!loadPaswd(paswd, pwdPath(5)));
    QVERIFY(paswd.keyCodes.isEmpty());
}

void TestSideFiles::damagedPasswordMapsStayEmpty()
{
    QVERIFY(QDir().mkpath(base()));
    // The first map is fine, the second claims more entries than there are bytes.
    const QByteArray payload =
        payloadOf(qint8(12), QMap<QByteArray, quint16>{{"k", 1}}, quint32(0x40000000), quint16(1));
    QVERIFY(bindata::saveBinFile(pwdPath(5), 0x87, payload, 0) > 0);
    ZuvivPaswd paswd;
    // An old entry, to show that loading also empties maps it never reaches in the file.
    paswd.userNames.insert(1, "старое");
    // Damage inside the maps is not a refusal: the call succeeds and keeps the one key code read
    // before it. Only the format number, the type or a missing file make it fail in these tests.
    QVERIFY(loadPaswd(paswd, pwdPath(5)));
    QCOMPARE(paswd.keyCodes.size(), 1);
    QVERIFY(paswd.paswdLevels.isEmpty());
    QVERIFY(paswd.userNames.isEmpty());
    QVERIFY(paswd.paswdKeys.isEmpty());
}

void TestSideFiles::openBaseOpensJournalsAndFolders()
{
    ZuvivPKU pku;
    // One call sets the number here and in both journals, makes the folders and opens the journal
    // files.
    pku.openBase(5);
    QCOMPARE(pku.numPKU, quint16(5));
    QCOMPARE(pku.events.getNumPKU(), quint16(5));
    QCOMPARE(pku.alarms.getNumPKU(), quint16(5));
    QCOMPARE(pku.statePath, dir->path() + "/Events/P005/tState.bin");
    QVERIFY(QFile::exists(dir->path() + "/Events/P005/eEvent.bin"));
    QVERIFY(QFile::exists(dir->path() + "/Events/P005/ePaswd.bin"));
    QVERIFY(QFile::exists(dir->path() + "/Events/P005/aMark.bin"));
    QVERIFY(QFileInfo(dir->path() + "/ADC/P005").isDir());
    // The state file appears only when states are saved.
    QVERIFY(!QFile::exists(pku.statePath)); // nothing to remember yet

    // The event journal names key holders from the console's password tables.
    pku.keyCodes.insert(QByteArray::fromHex("0102"), 3);
    pku.userNames.insert(3, QStringLiteral("Иванов"));
    JournalRecord record;
    record.flags = 0x10;
    QString name;
    pku.events.addConsoleEvent(record, QByteArray::fromHex("0102"), name);
    QCOMPARE(name, QStringLiteral("Иванов"));
}

void TestSideFiles::rememberedStatesSurviveRestart()
{
    // Number 3 is in both maps with different values, so mixing up the two would show.
    const QMap<quint8, quint8> high{{3, 0x95}, {7, 0x18}};
    const QMap<quint8, quint8> low{{3, 0x01}};
    const QMap<quint16, quint8> exits{{0x0302, 0x1B}};
    {
        ZuvivPKU pku;
        // Without a number there is no folder for the file, and the call must do nothing. The
        // check after the block looks for a stray file in the program folder.
        pku.saveState(); // no number yet: no file anywhere
        pku.openBase(5);
        pku.rememberedHigh = high;
        pku.rememberedLow = low;
        pku.rememberedExits = exits;
        pku.saveState();
    }
    QVERIFY(!QFile::exists(dir->path() + "/tState.bin"));
    const QByteArray payload =
        containerPayload(dir->path() + "/Events/P005/tState.bin", bindata::TypeState);
    // The stored order is part of the format: 12, then high, low and exits.
    QCOMPARE(payload, payloadOf(qint8(12), high, low, exits));

    ZuvivPKU pku;
    pku.openBase(5);
    QCOMPARE(pku.rememberedHigh, high);
    QCOMPARE(pku.rememberedLow, low);
    QCOMPARE(pku.rememberedExits, exits);
}

void TestSideFiles::damagedStateFileLeavesMapsEmpty_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("container");
    const QMap<quint8, quint8> high{{3, 0x95}};
    QTest::newRow("format 13") << payloadOf(qint8(13), high, high, QMap<quint16, quint8>{}) << true;
    // The first map is whole and the second claims over four billion entries. Unlike the password
    // file, the good first map is dropped too.
    QTest::newRow("huge count") << payloadOf(qint8(12), high, quint32(0xFFFFFFFF), quint8(1))
                                << true;
    // The third map is missing altogether. That also empties the other two, so states are never
    // restored in part.
    QTest::newRow("ends early") << payloadOf(qint8(12), high, high) << true;
    QTest::newRow("not a container") << QByteArray("\xA8\xD5\x8E\x01garbage") << false;
}

void TestSideFiles::damagedStateFileLeavesMapsEmpty()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, container);
    const QString path = dir->path() + "/Events/P005/tState.bin";
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (container)
        QVERIFY(bindata::saveBinFile(path, bindata::TypeState, payload, 0) > 0);
    else
        QVERIFY(writeFile(path, payload));
    ZuvivPKU pku;
    // A damaged state file does not stop the console from opening; it starts with nothing
    // remembered.
    pku.openBase(5);
    QVERIFY(pku.rememberedHigh.isEmpty());
    QVERIFY(pku.rememberedLow.isEmpty());
    QVERIFY(pku.rememberedExits.isEmpty());
}

void TestSideFiles::savesNotes()
{
    QVERIFY(QDir().mkpath(dir->path() + "/Base/Note"));
    ZuvivPKU pku;
    // Notes are accepted only for partitions named here, so this has to be filled before saving.
    pku.config.partDescriptions = {{1, "Склад"}, {2, "Офис"}};
    pku.openBase(5);
    QCOMPARE(pku.notePath(), dir->path() + "/Base/Note/Note005.bin");
    // Counts the updates sent to clients. Each carries the console number and then the partition.
    QSignalSpy parts(&pku, &ZuvivState::signalUpdatePart);

    pku.saveNotes(1, QStringLiteral("ключ у охраны"));
    pku.saveNotes(2, QStringLiteral("до 18:00"));
    QCOMPARE(parts.count(), 2);
    QCOMPARE(parts.at(0).at(0).value<ushort>(), ushort(5));
    QCOMPARE(parts.at(0).at(1).value<ushort>(), ushort(1));
    QMap<quint16, QString> both{{1, "ключ у охраны"}, {2, "до 18:00"}};
    // Each save writes the whole map, so the file holds both notes after the second call.
    QCOMPARE(containerPayload(pku.notePath(), bindata::TypeNotes), payloadOf(qint8(12), both));

    // An empty text removes the note, writes the file and still tells the clients.
    pku.saveNotes(1, QString());
    QCOMPARE(parts.count(), 3);
    QCOMPARE(parts.at(2).at(1).value<ushort>(), ushort(1));
    QCOMPARE(pku.notes, (QMap<quint16, QString>{{2, "до 18:00"}}));
    QMap<quint16, QString> read;
    QVERIFY(loadNotes(read, pku.notePath()));
    QCOMPARE(read, pku.notes);

    // A partition the configuration does not know: nothing at all.
    const QByteArray before = containerPayload(pku.notePath(), bindata::TypeNotes);
    // Neither 0 nor 3 is a known partition: no signal, no entry in the map and no change in the
    // file.
    pku.saveNotes(0, QStringLiteral("чужой"));
    pku.saveNotes(3, QStringLiteral("чужой"));
    QCOMPARE(parts.count(), 3);
    QCOMPARE(containerPayload(pku.notePath(), bindata::TypeNotes), before);
    QVERIFY(!pku.notes.contains(0));
}

void TestSideFiles::damagedNotesFileLeavesNotes_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("format 11") << payloadOf(qint8(11), QMap<quint16, QString>{{1, "x"}});
    // Over two billion notes are claimed, with two bytes behind the count.
    QTest::newRow("huge count") << payloadOf(qint8(12), quint32(0x7FFFFFFF), quint16(1));
    // The count and key are good, but the text claims 0x7FFFFFF0 bytes and none follow. The damage
    // is inside an entry, so checking the count alone would not find it.
    QTest::newRow("text runs past the end")
        << payloadOf(qint8(12), quint32(1), quint16(1), quint32(0x7FFFFFF0));
}

void TestSideFiles::damagedNotesFileLeavesNotes()
{
    QFETCH(QByteArray, payload);
    QVERIFY(QDir().mkpath(dir->path() + "/Base/Note"));
    if (!payload.isEmpty())
        QVERIFY(bindata::saveBinFile(notesPath(5), bindata::TypeNotes, payload, 0) > 0);
    QMap<quint16, QString> notes;
    // All rows must fail here, the missing file included, so a caller can tell such a file from
    // one that was read.
    QVERIFY(!loadNotes(notes, notesPath(5)));
    QVERIFY(notes.isEmpty());
}

// Runs without a GUI application object, so the tests need no display.
QTEST_GUILESS_MAIN(TestSideFiles)
#include "tst_sidefiles.moc"
