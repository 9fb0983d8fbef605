/*
 * Checks the level table through its load, its display as numbers and names, and its save. Each
 * test sets up a ProgramFolder before the model and then calls loadLevels, which lays the file's
 * names over three standard levels. A save is judged by the exact bytes on disk and by a second
 * model that reads them back.
 */
#include "keytool/app/bmlevel.h"
#include "keytool/app/keytoolconstants.h"
#include "tests/keytool/support/keytoolfixtures.h"
#include "tests/keytool/support/messagerecorder.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QSortFilterProxyModel>
#include <QtTest>

using namespace keytoolfixtures;

using Levels = QMap<quint8, QString>;

// The level table and the levels file.
class TestBmLevel : public QObject
{
    Q_OBJECT

private slots:
    void loadsFile_data();
    void loadsFile();
    void showsNumbersAndNames();
    void savesAndReadsBack();
    void savingWithoutBaseReports();
};

void TestBmLevel::loadsFile_data()
{
    QTest::addColumn<QByteArray>("file"); // "-" for no file
    QTest::addColumn<Levels>("levels");

    // Levels 0 to 2 are in each expected result: a line of the file renames or adds a level but
    // takes none away.
    const Levels standard{{0, "+/+"}, {1, "+/-"}, {2, "-/+"}};
    QTest::newRow("no file") << QByteArray("-") << standard;
    QTest::newRow("level 1 named, level 5 added")
        << QByteArray("5,\"Склад\"\n1,\"Только вход\"\n")
        << Levels{{0, "+/+"}, {1, "Только вход"}, {2, "-/+"}, {5, "Склад"}};
    // Of these seven lines only the one for 9 counts, despite its leading blank. 150 is out of
    // range, 7 has no name, and +8 is refused although it could be read as 8.
    QTest::newRow("bad lines skipped")
        << QByteArray("150,\"Много\"\nabc,\"Буквы\"\n7\n\n-1,\"x\"\n+8,\"x\"\n 9,\"Девять\"\n")
        << Levels{{0, "+/+"}, {1, "+/-"}, {2, "-/+"}, {9, "Девять"}};
    QTest::newRow("carriage return and blanks")
        << QByteArray("   3,\"Три   слова  \"\r\n")
        << Levels{{0, "+/+"}, {1, "+/-"}, {2, "-/+"}, {3, "Три слова"}};
    QTest::newRow("later line wins") << QByteArray("4,\"a\"\n4,\"b\"\n")
                                     << Levels{{0, "+/+"}, {1, "+/-"}, {2, "-/+"}, {4, "b"}};
    QTest::newRow("level 99 is the last") << QByteArray("99,\"x\"\n100,\"y\"\n")
                                          << Levels{{0, "+/+"}, {1, "+/-"}, {2, "-/+"}, {99, "x"}};
}

void TestBmLevel::loadsFile()
{
    QFETCH(QByteArray, file);
    // The alias is needed here: the comma in QMap<quint8, QString> would split the macro's
    // arguments.
    QFETCH(Levels, levels);
    ProgramFolder folder;
    if (file != "-")
        QVERIFY(writeFile(folder.file(keytool::pathLevelsFile), file));
    BmLevel model;
    // Attached before the load, so that the model's signals are checked while loadLevels changes
    // the rows.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    MessageRecorder recorder;
    model.loadLevels();
    QVERIFY(recorder.messages.isEmpty());
    QCOMPARE(model.levels, levels);
    QCOMPARE(model.rowCount(), levels.size());
    // Rows follow the sorted map: with levels 0, 1, 2 and 5, row 3 shows 5.
    for (int row = 0; row < model.rowCount(); ++row)
        QCOMPARE(model.index(row, 0).data().toInt(), int(levels.keys().at(row)));
}

void TestBmLevel::showsNumbersAndNames()
{
    ProgramFolder folder;
    BmLevel model;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.loadLevels();
    // The first choice is no level of the table, so the text for row n stands at index n + 1.
    QCOMPARE(model.choiceTexts(), (QStringList{"Запрет", "0 (+/+)", "1 (+/-)", "2 (-/+)"}));
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString("№"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("Название"));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QCOMPARE(model.index(1, 0).data().userType(), QMetaType::Int);
    QCOMPARE(model.index(1, 1).data().toString(), QString("+/-"));
    // 132 is 0x84, Qt::AlignCenter.
    QCOMPARE(model.index(1, 0).data(Qt::TextAlignmentRole).toInt(), 132);
    QVERIFY(!model.index(1, 1).data(Qt::TextAlignmentRole).isValid());
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
}

void TestBmLevel::savesAndReadsBack()
{
    ProgramFolder folder;
    QVERIFY(QDir().mkpath(folder.file(keytool::pathBase)));
    BmLevel model;
    model.loadLevels();
    model.levels.insert(12, "a\"b");
    model.levels.insert(7, "a\",b");
    model.levels.insert(8, "Проход, гараж");
    // The inserts above went straight into the map, so the row numbers are rebuilt before the
    // model is used further.
    model.rebuildNumbers();
    QVERIFY(model.saveLevels());
    QCOMPARE(readFile(folder.file(keytool::pathLevelsFile)),
             QByteArray("0,\"+/+\"\n1,\"+/-\"\n2,\"-/+\"\n7,\"a\"\",b\"\n8,\"Проход, гараж\"\n"
                        "12,\"a\"\"b\"\n"));
    BmLevel back;
    back.loadLevels();
    QCOMPARE(back.levels, model.levels);
}

void TestBmLevel::savingWithoutBaseReports()
{
    ProgramFolder folder;
    BmLevel model;
    model.loadLevels();
    MessageRecorder recorder;
    // Unlike savesAndReadsBack, nothing has created the Base folder, and the save must not create
    // it either.
    QVERIFY(!model.saveLevels());
    QCOMPARE(recorder.texts(QtCriticalMsg),
             QStringList{"Ошибка при сохранении файла: " + folder.file(keytool::pathLevelsFile)});
    QVERIFY(!QFile::exists(folder.file(keytool::pathLevelsFile)));
    QVERIFY(!QFile::exists(folder.file(keytool::pathBase)));
}

QTEST_GUILESS_MAIN(TestBmLevel)
#include "tst_bmlevel.moc"
