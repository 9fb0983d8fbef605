/*
 * Checks the table that assigns a wave file to each event code, from the stored settings through
 * the editable model and back to the settings. soundtable::fill merges stored files with defaults
 * into a name map and a file map, and mSoundList shows these and takes edits. toStore then picks
 * what must be written, and readStored has to return the same map after writeStored. The event
 * classes and names come from global dictionaries, which are filled once before the tests and
 * decide which codes default to an alarm sound.
 */
#include "client/scripts/msoundlist.h"
#include "client/scripts/soundtable.h"
#include "server/journal/dictionaries.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using FileMap = QMap<quint8, QString>;

class TestMSoundList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void passesModelTester();
    void showsCodesNamesAndFiles();
    void coloursCodeZeroYellowAndAlarmStatesRed();
    void acceptsOnlyTheFileColumnInEditRole_data();
    void acceptsOnlyTheFileColumnInEditRole();

    void fillsFromStoredDefaultsAndCodeZero();
    void choicesAreNoneThenWaveFilesByName();
    void storedArrayKeepsWhatTheNextStartNeeds_data();
    void storedArrayKeepsWhatTheNextStartNeeds();
    void laterElementOfOneCodeWins();

private:
    // Rows follow ascending codes, as QMap sorts its keys: code 0 is row 0, code 3 row 1, code 40
    // row 2 and code 90 row 3. The tests address rows by these positions.
    FileMap names{{0, "Разрыв сетевого соединения"}, {3, "Пожар"}, {40, "Взлом"}, {90, "Норма"}};
};

// The dictionaries are global, so they are emptied first. Codes 3 and 40, of classes 1 and 3,
// count as alarm states below; code 90, of class 2, does not. Code 0 gets no entry, so fill has to
// supply its name itself.
void TestMSoundList::initTestCase()
{
    EventClass.clear();
    eventNames.clear();
    EventClass[3] = 1;
    EventClass[40] = 3;
    EventClass[90] = 2;
    eventNames[3] = "Пожар";
    eventNames[40] = "Взлом";
    eventNames[90] = "Норма";
}

// The tester is attached before the edit, so it also watches the signals that setData sends. In
// QtTest mode a broken model rule fails the test.
void TestMSoundList::passesModelTester()
{
    mSoundList list(names, {{0, "alarm.wav"}}, {"Нет", "a.wav"});
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(list.setData(list.index(1, 2), "a.wav", Qt::EditRole));
}

// In the file column the display role gives the current file, empty if there is none, while the
// edit role gives the whole list of choices for the editor. Only that column is editable.
void TestMSoundList::showsCodesNamesAndFiles()
{
    mSoundList list(names, {{0, "alarm.wav"}, {40, "b.wav"}}, {"Нет", "a.wav"});
    QCOMPARE(list.rowCount(), 4);
    QCOMPARE(list.columnCount(), 3);
    QCOMPARE(list.headerData(0, Qt::Horizontal).toString(), "№");
    QCOMPARE(list.headerData(1, Qt::Horizontal).toString(), "Событие");
    QCOMPARE(list.headerData(2, Qt::Horizontal).toString(), "Файл");
    QVERIFY(!list.headerData(0, Qt::Vertical).isValid());
    QCOMPARE(list.data(list.index(2, 0)).toUInt(), 40u);
    QCOMPARE(list.data(list.index(2, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QCOMPARE(list.data(list.index(2, 1)).toString(), "Взлом");
    QCOMPARE(list.data(list.index(2, 2)).toString(), "b.wav");
    QCOMPARE(list.data(list.index(1, 2)).toString(), QString());
    QCOMPARE(list.data(list.index(1, 2), Qt::EditRole).toStringList(), QStringList({"Нет", "a.wav"}));
    QVERIFY(list.flags(list.index(0, 2)) & Qt::ItemIsEditable);
    QVERIFY(!(list.flags(list.index(0, 1)) & Qt::ItemIsEditable));
}

// Both maps of files and choices are empty, so the colour depends on the code and its class alone.
// It covers the whole row, and an ordinary code has no background at all.
void TestMSoundList::coloursCodeZeroYellowAndAlarmStatesRed()
{
    mSoundList list(names, {}, {});
    for (int column = 0; column < 3; ++column) {
        QCOMPARE(list.data(list.index(0, column), Qt::BackgroundRole).value<QColor>(), QColor(Qt::yellow));
        QCOMPARE(list.data(list.index(1, column), Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
        QCOMPARE(list.data(list.index(2, column), Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
        QVERIFY(!list.data(list.index(3, column), Qt::BackgroundRole).isValid());
    }
}

void TestMSoundList::acceptsOnlyTheFileColumnInEditRole_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("file column, edit role") << 1 << 2 << int(Qt::EditRole) << true;
    QTest::newRow("file column, display role") << 1 << 2 << int(Qt::DisplayRole) << false;
    QTest::newRow("name column") << 1 << 1 << int(Qt::EditRole) << false;
    QTest::newRow("code column") << 1 << 0 << int(Qt::EditRole) << false;
    QTest::newRow("row outside") << 9 << 2 << int(Qt::EditRole) << false;
}

// A refused edit must leave both the file and the edited mark untouched. The list of choices is
// empty here and "x.wav" is still taken, so setData does not check the name against the choices.
void TestMSoundList::acceptsOnlyTheFileColumnInEditRole()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(bool, accepted);
    mSoundList list(names, {{3, "alarm.wav"}}, {});
    // Row 9 lies beyond the four rows and is passed as an invalid index, which setData has to
    // refuse.
    const QModelIndex index = row < list.rowCount() ? list.index(row, column) : QModelIndex();
    QCOMPARE(list.setData(index, "x.wav", role), accepted);
    QCOMPARE(list.isEdited(), accepted);
    QCOMPARE(list.fileOf(3), accepted ? "x.wav" : "alarm.wav");
}

// A stored file wins over a default. Without one, code 0 and the alarm states get alarm.wav: in
// the first call codes 0 and 3 do, while 40 and 90 keep their stored files.
void TestMSoundList::fillsFromStoredDefaultsAndCodeZero()
{
    FileMap tableNames;
    FileMap files;
    soundtable::fill({{40, "b.wav"}, {90, "c.wav"}}, tableNames, files);
    QCOMPARE(tableNames.keys(), QList<quint8>({0, 3, 40, 90}));
    QCOMPARE(tableNames.value(0), "Разрыв сетевого соединения");
    QCOMPARE(tableNames.value(40), "Взлом");
    QCOMPARE(files, FileMap({{0, "alarm.wav"}, {3, "alarm.wav"}, {40, "b.wav"}, {90, "c.wav"}}));

    files.clear();
    // A stored "Нет" counts as a choice and is not replaced by alarm.wav. Code 90 has no entry
    // this time.
    soundtable::fill({{0, "Нет"}}, tableNames, files);
    // No stored file and no alarm state: no file.
    QCOMPARE(files, FileMap({{0, "Нет"}, {3, "alarm.wav"}, {40, "alarm.wav"}}));
}

// The files are empty, so the selection goes by name; the ending matches in either case, and
// notes.txt is left out. A missing folder still offers "Нет".
void TestMSoundList::choicesAreNoneThenWaveFilesByName()
{
    QTemporaryDir dir;
    for (const char *name : {"b.wav", "A.WAV", "c.wav", "notes.txt", "a2.wav"}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(soundtable::choices(dir.path()), QStringList({"Нет", "A.WAV", "a2.wav", "b.wav", "c.wav"}));
    QCOMPARE(soundtable::choices(dir.filePath("missing")), QStringList({"Нет"}));
}

// "Нет" must be stored for code 0 and the alarm states, because fill would otherwise give them
// alarm.wav again at the next start. Code 90 has no default, so dropping its entry means the same
// as "Нет".
void TestMSoundList::storedArrayKeepsWhatTheNextStartNeeds_data()
{
    QTest::addColumn<FileMap>("edits");
    QTest::addColumn<FileMap>("stored");
    QTest::newRow("code 0 as Нет is kept")
        << FileMap{{0, "Нет"}} << FileMap{{0, "Нет"}, {3, "alarm.wav"}, {40, "alarm.wav"}};
    QTest::newRow("alarm state as Нет is kept")
        << FileMap{{3, "Нет"}} << FileMap{{0, "alarm.wav"}, {3, "Нет"}, {40, "alarm.wav"}};
    QTest::newRow("other code kept only with a wave file")
        << FileMap{{90, "Norma.WAV"}}
        << FileMap{{0, "alarm.wav"}, {3, "alarm.wav"}, {40, "alarm.wav"}, {90, "Norma.WAV"}};
    QTest::newRow("other code as Нет is dropped")
        << FileMap{{90, "Нет"}} << FileMap{{0, "alarm.wav"}, {3, "alarm.wav"}, {40, "alarm.wav"}};
}

void TestMSoundList::storedArrayKeepsWhatTheNextStartNeeds()
{
    QFETCH(FileMap, edits);
    QFETCH(FileMap, stored);
    FileMap tableNames;
    FileMap files;
    soundtable::fill({}, tableNames, files);
    mSoundList list(tableNames, files, {});
    // The row is looked up by code, for example code 90 in row 3. setData is called with its
    // default role, the edit role.
    for (auto it = edits.cbegin(); it != edits.cend(); ++it)
        QVERIFY(list.setData(list.index(int(list.codes().indexOf(it.key())), 2), it.value()));
    QVERIFY(list.isEdited());
    QCOMPARE(soundtable::toStore(list), stored);

    QTemporaryDir dir;
    {
        // The inner block ends the life of this QSettings object, which writes its values to the
        // file before the file is opened again.
        QSettings options(dir.filePath("o.ini"), QSettings::IniFormat);
        soundtable::writeStored(options, soundtable::toStore(list));
    }
    QSettings again(dir.filePath("o.ini"), QSettings::IniFormat);
    // QSettings keeps the number of array elements under "size", so leftover or missing elements
    // would show here.
    QCOMPARE(again.value("Sound/size").toInt(), stored.size());
    again.beginReadArray("Sound");
    again.setArrayIndex(0);
    QCOMPARE(again.value("alarm").toInt(), 0); // ascending code order
    again.endArray();
    QCOMPARE(soundtable::readStored(again), stored);
}

// Elements are read in order into a map with 8-bit keys. 296 - 256 = 40, so all three elements
// meet in one entry, and the last one, "c.wav", stays.
void TestMSoundList::laterElementOfOneCodeWins()
{
    QTemporaryDir dir;
    QSettings options(dir.filePath("o.ini"), QSettings::IniFormat);
    options.beginWriteArray("Sound");
    const QList<QPair<int, QString>> elements{{40, "a.wav"}, {296, "b.wav"}, {40, "c.wav"}};
    for (int i = 0; i < elements.size(); ++i) {
        options.setArrayIndex(i);
        options.setValue("alarm", elements.at(i).first);
        options.setValue("file", elements.at(i).second);
    }
    options.endArray();
    // 296 is code 40 in its low 8 bits.
    QCOMPARE(soundtable::readStored(options), FileMap({{40, "c.wav"}}));
}

QTEST_MAIN(TestMSoundList)
#include "tst_msoundlist.moc"
