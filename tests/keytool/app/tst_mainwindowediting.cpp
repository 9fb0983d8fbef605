// Editing from the key tool's window: the key panel and setting keys on controllers, the date
// picker, adding, removing and renaming keys with their photos, groups, levels, key holder
// details, photos and the search; pictures of the key and group tabs.

#include "keytool/app/datakeys.h"
#include "keytool/app/keycode.h"
#include "keytool/app/keytoolmessages.h"
#include "keytool/app/mainwindow.h"
#include "server/service/morvconstants.h"
#include "tests/keytool/device/canaltestsupport.h"
#include "tests/keytool/support/keytoolfixtures.h"
#include "tests/keytool/support/messagerecorder.h"
#include "tests/support/keytoolfolderwriter.h"
#include "tests/support/screenshot.h"
#include "ui_mainwindow.h"

#include <QAbstractItemModelTester>
#include <QImage>
#include <QSettings>
#include <QtTest>

#include <memory>
#include <vector>

using keytoolfixtures::Record;

namespace {

// Builds a key code's text from a small number, by way of the program's own conversions, so the
// keys in the tests have the same form as the codes the window stores and shows. Tests name a key
// by its number, and equal numbers give equal codes.
QByteArray code(int n)
{
    return keyCodeToText(keyTextToCode(QByteArray::number(n)));
}

// Fixed days well to both sides of today, because the panel judges a last day against the current
// date. Within each pair the first is earlier than the second, so each pair is a valid period.
const QDate past1(2020, 1, 1);
const QDate past2(2020, 2, 1);
const QDate future1(2090, 1, 1);
const QDate future2(2099, 12, 31);

// One key to be programmed into a controller. The level comes before the type here, while Record
// in the device lists has the type before the level: {k, 1, 3} is level 1 of type 3, but the
// Record {k, 0, 3, {}, {}} is level 3 of type 0.
struct Programmed
{
    QByteArray key;
    qint8 level;
    // Holds the kind and the blocking together: 0x20 is the blocking bit, so 0x23 is a blocked key
    // of kind 3.
    qint8 type = 0;
    // A date left out stays an invalid QDate, which stands for a key without a period.
    QDate from;
    QDate to;
};

} // namespace

// Drives a real MainWindow through its form and checks the models, the DataKeys of each controller
// and the files. A test first calls prepare(), which writes the program folder, then makeWindow(),
// whose window reads it; the cell helpers turn a key or group and a controller address into a view
// index to select. Edits stay in memory until a save button is clicked, and the load buttons act
// as cancel by reading the files again. Each test, and each data row, gets a new folder from
// init().
class TestMainWindowEditing : public QObject
{
    Q_OBJECT

private:
    // One folder for the whole run, handed to useOwnTempFolder(); the program folder below is a
    // separate one, made anew for each test.
    QTemporaryDir tmp;
    std::unique_ptr<keytoolfixtures::ProgramFolder> folder;
    std::unique_ptr<KeyToolFolderWriter> writer;
    // Kept in the fixture so that the checks go on through the whole test, not just while
    // makeWindow() runs.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;

    // Controllers 1 and 2 with three key holders; the device lists and the keys to program
    // each test gives.
    void prepare(const QMap<quint8, QList<Record>> &device = {},
                 const QMap<quint8, QList<Programmed>> &program = {},
                 const QMap<quint8, QMap<QString, qint8>> &groups = {})
    {
        // Must come before makeWindow(), since the window takes its controllers, keys, groups and
        // levels from these files.
        writer = std::make_unique<KeyToolFolderWriter>(folder->path());
        writer->addDevice(1, 16, QStringLiteral("Вход"));
        writer->addDevice(2, 16, QStringLiteral("Склад"));
        // The fields are code, name, note, department, position and personnel number. Each holder
        // has just one of note, department and position filled, so a value shown in the wrong
        // field or taken from the wrong row is noticed.
        writer->addKeyHolder({code(1), QStringLiteral("Иванов"), {}, QStringLiteral("Охрана"), {}, "10"});
        writer->addKeyHolder({code(2), QStringLiteral("Петров"), {}, {}, QStringLiteral("Мастер"), "20"});
        writer->addKeyHolder({code(3), QStringLiteral("Сидоров"), QStringLiteral("ночь"), {}, {}, "30"});
        // Level 3 has the same word as controller 2. Tests of the level boxes expect it as "3
        // (Склад)", and levelEntriesRefused() relies on both its number and its name being taken.
        writer->setLevel(3, QStringLiteral("Склад"));
        QVERIFY(writer->writeAll());
        for (quint8 address : {quint8(1), quint8(2)}) {
            DataKeys keys(address);
            // A controller given an empty list gets a saved, empty device list; one missing from
            // the map gets no saved list here.
            if (device.contains(address))
                QVERIFY(keys.saveDev(keytoolfixtures::keySet(device.value(address))));
            for (const Programmed &p : program.value(address)) {
                // A key counts as set for the controller when levelByKey holds it; the other three
                // maps add its details. They are filled even for default values, so all four have
                // the same keys.
                keys.levelByKey.insert(p.key, p.level);
                keys.typeByKey.insert(p.key, p.type);
                keys.fromByKey.insert(p.key, p.from);
                keys.toByKey.insert(p.key, p.to);
            }
            QVERIFY(keys.saveProg());
            const QMap<QString, qint8> g = groups.value(address);
            for (auto it = g.cbegin(); it != g.cend(); ++it) {
                // Groups get just a level and type 0, with no dates, so a test that needs a period
                // for a group sets it through the panel.
                keys.groupLevel.insert(it.key(), it.value());
                keys.groupType.insert(it.key(), 0);
            }
            QVERIFY(keys.saveGroups());
        }
    }

    // Opens the window on the prepared folder and puts a model tester on four of its models. A
    // model that breaks the rules of QAbstractItemModel during an edit, for instance by changing
    // rows without announcing it, then fails the running test.
    std::unique_ptr<MainWindow> makeWindow()
    {
        auto window = std::make_unique<MainWindow>();
        // Testers of an earlier window watch models that belong to that window, so they go before
        // new ones are made.
        testers.clear();
        for (QAbstractItemModel *model : std::initializer_list<QAbstractItemModel *>{
                 &window->keyModel, &window->keyProxy, &window->groupModel, &window->levelModel})
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                model, QAbstractItemModelTester::FailureReportingMode::QtTest));
        return window;
    }

    // Finds the key by its code in the source model and maps the cell to the proxy, because the
    // view works with proxy indexes and may order the rows differently. The column is the source
    // one. An unknown key gives an invalid index, which the removal and search tests can compare
    // with.
    static QModelIndex keyCell(MainWindow &w, const QByteArray &key, int column)
    {
        const qsizetype row = w.keyModel.keys.indexOf(key);
        if (row < 0)
            return {};
        return w.keyProxy.mapFromSource(w.keyModel.index(int(row), column));
    }
    // Columns 0 to 4 hold the key's details and the controllers follow in the order of the
    // addresses. With controllers 1 and 2, address 2 is at position 1 and so in column 6. The
    // address must be in the model: a missing one would give 5 - 1 = 4, a detail column.
    static int controllerColumn(MainWindow &w, quint8 address)
    {
        return 5 + int(w.keyModel.addresses.indexOf(char(address)));
    }
    // Selects several cells as a user would with Ctrl held. The last one also becomes the current
    // cell, which matters because the panel follows the current cell while the buttons work on the
    // selection. The list must not be empty, as last() needs an element.
    static void selectKeys(MainWindow &w, const QList<QModelIndex> &cells)
    {
        QItemSelectionModel *selection = w.form->tViewKey->selectionModel();
        selection->clearSelection();
        for (const QModelIndex &cell : cells)
            selection->select(cell, QItemSelectionModel::Select);
        // Plain Select adds the current cell to the others; ClearAndSelect here would leave just
        // this one selected.
        selection->setCurrentIndex(cells.last(), QItemSelectionModel::Select);
    }
    // Moves the current cell and makes it the whole selection, which is what a single click does.
    static void setCurrentKey(MainWindow &w, const QModelIndex &cell)
    {
        w.form->tViewKey->selectionModel()->setCurrentIndex(cell,
                                                            QItemSelectionModel::ClearAndSelect);
    }
    // Column 0 is the group's name and the controllers start at column 1; address 0 asks for the
    // name cell. With controllers 1 and 2, address 2 gives column 2. An unknown group gives an
    // invalid index.
    static QModelIndex groupCell(MainWindow &w, const QString &group, quint8 address)
    {
        const int row = int(w.groupModel.groups.indexOf(group));
        const int column = address ? 1 + int(w.groupModel.addresses.indexOf(char(address))) : 0;
        return row < 0 ? QModelIndex() : w.groupProxy.mapFromSource(w.groupModel.index(row, column));
    }
    // The same as selectKeys() for the group view: the last cell becomes current without dropping
    // the others, and the list must hold at least one cell.
    static void selectGroups(MainWindow &w, const QList<QModelIndex> &cells)
    {
        QItemSelectionModel *selection = w.form->tViewGroup->selectionModel();
        selection->clearSelection();
        for (const QModelIndex &cell : cells)
            selection->select(cell, QItemSelectionModel::Select);
        selection->setCurrentIndex(cells.last(), QItemSelectionModel::Select);
    }

    // Names of the panel's widgets whose background is the colour.
    static QStringList coloured(MainWindow &w, Qt::GlobalColor colour)
    {
        QStringList names;
        Ui::MainWindow *f = w.form;
        // Takes the labels, which show what the controller holds, and the editors, which show what
        // is to be programmed. A difference colours both sides, so both must be looked at.
        for (QWidget *widget : std::initializer_list<QWidget *>{
                 f->labelLevel, f->labelKeyType, f->labelLocked, f->labelDate1, f->labelDate2,
                 f->cBoxLevel, f->cBoxLocked, f->cBoxKeyType, f->cBoxDate, f->dateEdit1,
                 f->dateEdit2}) {
            // The colour is read from the Button role of the palette for labels and editors alike,
            // so the panel has to set that role on both.
            if (widget->palette().color(QPalette::Button) == QColor(colour))
                names.append(widget->objectName());
        }
        // Sorted so that the result doesn't depend on the order above. The lists expected in the
        // data rows must therefore be alphabetical too: cBox, dateEdit, label.
        names.sort();
        return names;
    }

    void saveShot(QWidget *widget, const QString &name)
    {
        QVERIFY(!morvtest::saveScreenshot(widget, QStringLiteral("keytool"), name).isEmpty());
    }

    // Writes PNG whatever the extension of the path is, as the format is named outright. That lets
    // the tests put a picture at any path photoPath() returns.
    static bool writeImage(const QString &path, int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        return image.save(path, "PNG");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        useOwnTempFolder(tmp);
        // Message boxes and questions would wait for a click and stop the run. Messages are
        // swallowed and each question is answered with No, so a test sees what the window does
        // when the user declines.
        setMessageBoxHook([](QMessageBox::Icon, QWidget *, const QString &, const QString &) {});
        setQuestionHook([](QWidget *, const QString &, const QString &,
                           QMessageBox::StandardButtons, QMessageBox::StandardButton) {
            return QMessageBox::No;
        });
    }

    void init()
    {
        // QtTest calls this before every data row as well, so rows can't see each other's files.
        folder = std::make_unique<keytoolfixtures::ProgramFolder>();
        QVERIFY(folder->isValid());
    }

    void cleanup()
    {
        // The testers go first, and the folder last, after the writer that was set up on its path.
        testers.clear();
        writer.reset();
        folder.reset();
    }

    // ----- key panel -----

    void keyPanelShowsControllerAndProgram_data()
    {
        QTest::addColumn<QList<Record>>("device");
        QTest::addColumn<QList<Programmed>>("program");
        QTest::addColumn<QStringList>("yellow");
        QTest::addColumn<QStringList>("red");
        QTest::addColumn<QStringList>("labels"); // level, locked, kind, first, last
        QTest::addColumn<bool>("labelsEnabled");
        QTest::addColumn<bool>("editorsEnabled");
        QTest::addColumn<int>("kindItem");

        const QByteArray k = code(1);
        // With nothing to program, the difference shows in the level alone: the controller has 3,
        // the editor stands at refusal. The labels are live and the editors are off; in
        // "onlyToProgram" it is the reverse.
        QTest::newRow("onlyInController")
            << QList<Record>{{k, 0, 3, {}, {}}} << QList<Programmed>{}
            << QStringList{"cBoxLevel", "labelLevel"} << QStringList{}
            << QStringList{"3 (Склад)", "-", "Основной", "-", "-"} << true << false << 0;
        QTest::newRow("onlyToProgram")
            << QList<Record>{} << QList<Programmed>{{k, 1}}
            << QStringList{"cBoxLevel", "labelLevel"} << QStringList{}
            << QStringList{"-", "-", "-", "-", "-"} << false << true << 0;
        // Type 3 is the second item of the kind box, index 1, while the label still gives the
        // controller's type 0 as "Основной".
        QTest::newRow("otherKind")
            << QList<Record>{{k, 0, 1, {}, {}}} << QList<Programmed>{{k, 1, 3}}
            << QStringList{"cBoxKeyType", "labelKeyType"} << QStringList{}
            << QStringList{"1 (+/-)", "-", "Основной", "-", "-"}
            << true << true << 1;
        QTest::newRow("otherBlocking")
            << QList<Record>{{k, 0x20, 1, {}, {}}} << QList<Programmed>{{k, 1, 0}}
            << QStringList{"cBoxLocked", "labelLocked"} << QStringList{}
            << QStringList{"1 (+/-)", "Да", "Основной", "-", "-"} << true << true << 0;
        // The periods differ by one day at the end, so just the last-day pair is yellow and the
        // equal first day stays plain.
        QTest::newRow("otherLastDay")
            << QList<Record>{{k, 0, 1, future1, future2}}
            << QList<Programmed>{{k, 1, 0, future1, future2.addDays(-1)}}
            << QStringList{"dateEdit2", "labelDate2"} << QStringList{}
            << QStringList{"1 (+/-)", "-", "Основной", "01.01.2090", "31.12.2099"} << true << true << 0;
        // When the controller alone has a period, the date box is coloured in place of the two
        // date editors. In the next row the period is on the other side, and the editors
        // themselves are coloured.
        QTest::newRow("periodOnlyInController")
            << QList<Record>{{k, 0, 1, future1, future2}} << QList<Programmed>{{k, 1, 0}}
            << QStringList{"cBoxDate", "labelDate1", "labelDate2"} << QStringList{}
            << QStringList{"1 (+/-)", "-", "Основной", "01.01.2090", "31.12.2099"} << true << true << 0;
        QTest::newRow("periodOnlyToProgram")
            << QList<Record>{{k, 0, 1, {}, {}}}
            << QList<Programmed>{{k, 1, 0, future1, future2}}
            << QStringList{"dateEdit1", "dateEdit2", "labelDate1", "labelDate2"} << QStringList{}
            << QStringList{"1 (+/-)", "-", "Основной", "-", "-"} << true << true << 0;
        // Both days differ, but the controller's last day, 01.02.2020, is past, and red takes the
        // place of yellow on its label. The first day is past too and is still only yellow: just
        // the end of a period makes a key expired.
        QTest::newRow("pastInController")
            << QList<Record>{{k, 0, 1, past1, past2}} << QList<Programmed>{{k, 1, 0, future1, future2}}
            << QStringList{"dateEdit1", "dateEdit2", "labelDate1"} << QStringList{"labelDate2"}
            << QStringList{"1 (+/-)", "-", "Основной", "01.01.2020", "01.02.2020"} << true << true << 0;
        QTest::newRow("pastToProgram")
            << QList<Record>{} << QList<Programmed>{{k, 1, 0, past1, past2}}
            << QStringList{"cBoxLevel", "labelLevel"} << QStringList{"dateEdit2"}
            << QStringList{"-", "-", "-", "-", "-"} << false << true << 0;
        // Both sides agree, so nothing is yellow; the red on cBoxLocked is a warning about the
        // blocking itself and not about a difference.
        QTest::newRow("blocked")
            << QList<Record>{{k, 0x20, 1, {}, {}}} << QList<Programmed>{{k, 1, 0x20}}
            << QStringList{} << QStringList{"cBoxLocked"}
            << QStringList{"1 (+/-)", "Да", "Основной", "-", "-"} << true << true << 0;
        // Type 1 matches none of the kinds. The label shows the number as "(1)?", and the kind box
        // has no item chosen, index -1, so it doesn't pretend that the key is of a known kind.
        QTest::newRow("kindCodeOne")
            << QList<Record>{{k, 1, 1, {}, {}}} << QList<Programmed>{}
            << QStringList{"cBoxLevel", "labelLevel"} << QStringList{}
            << QStringList{"1 (+/-)", "-", "(1)?", "-", "-"} << true << false << -1;
    }

    void keyPanelShowsControllerAndProgram()
    {
        QFETCH(QList<Record>, device);
        QFETCH(QList<Programmed>, program);
        QFETCH(QStringList, yellow);
        QFETCH(QStringList, red);
        QFETCH(QStringList, labels);
        QFETCH(bool, labelsEnabled);
        QFETCH(bool, editorsEnabled);
        QFETCH(int, kindItem);
        prepare({{1, device}}, {{1, program}});
        auto w = makeWindow();
        Ui::MainWindow *f = w->form;
        // The panel compares the two sides for the controller of the current cell, so the cell
        // must be in the column of controller 1.
        setCurrentKey(*w, keyCell(*w, code(1), controllerColumn(*w, 1)));
        QVERIFY(f->groupBoxKey->isEnabled());
        QCOMPARE(coloured(*w, Qt::yellow), yellow);
        QCOMPARE(coloured(*w, Qt::red), red);
        const QStringList shown{f->labelLevel->text(), f->labelLocked->text(),
                                f->labelKeyType->text(), f->labelDate1->text(),
                                f->labelDate2->text()};
        QCOMPARE(shown, labels);
        QCOMPARE(f->labelLevel->isEnabled(), labelsEnabled);
        QCOMPARE(f->cBoxKeyType->isEnabled(), editorsEnabled);
        QCOMPARE(f->cBoxLocked->isEnabled(), editorsEnabled);
        QCOMPARE(f->cBoxDate->isEnabled(), editorsEnabled);
        QCOMPARE(f->cBoxKeyType->currentIndex(), kindItem);
        // The date editors follow the date box, whether it was ticked for a period to program or
        // for one read from the controller.
        QCOMPARE(f->dateEdit1->isEnabled(), f->cBoxDate->isChecked());
        // A key that isn't to be programmed reads as refusal in the level box, even when the
        // controller still holds it with a level.
        if (!editorsEnabled)
            QCOMPARE(f->cBoxLevel->currentText(), QStringLiteral("Запрет"));
    }

    void detailColumnsFillFieldsAndDisablePanel()
    {
        prepare({{1, keytoolfixtures::plainRecords({code(1)})}});
        auto w = makeWindow();
        Ui::MainWindow *f = w->form;
        // Only code(2) gets a photo, so the scene must hold one item for it and none for code(1).
        QVERIFY(writeImage(MainWindow::photoPath(code(2)), 40, 30));
        // The panel is first brought to life on a controller's cell; without that, the checks
        // below would pass on a panel that had been disabled from the start.
        setCurrentKey(*w, keyCell(*w, code(1), controllerColumn(*w, 1)));
        QVERIFY(f->groupBoxKey->isEnabled());
        // All five detail columns behave alike: the fields and the photo come from the row, and
        // the panel goes off as no controller is meant.
        for (int column = 0; column < 5; ++column) {
            setCurrentKey(*w, keyCell(*w, code(2), column));
            QVERIFY(!f->groupBoxKey->isEnabled());
            QCOMPARE(f->lineEditPosition->text(), QStringLiteral("Мастер"));
            QCOMPARE(f->lineEditSubdivision->text(), QString());
            QCOMPARE(w->photoScene.items().size(), 1);
        }
        setCurrentKey(*w, keyCell(*w, code(1), 1));
        QCOMPARE(f->lineEditSubdivision->text(), QStringLiteral("Охрана"));
        QVERIFY(w->photoScene.items().isEmpty());
        setCurrentKey(*w, keyCell(*w, code(3), 1));
        QCOMPARE(f->lineEditNote->text(), QStringLiteral("ночь"));
        f->lineEditSubdivision->setText("x");
        // Losing the current cell empties the note but leaves the department as typed, which is
        // why "x" is put in before it.
        f->tViewKey->selectionModel()->setCurrentIndex(QModelIndex(),
                                                       QItemSelectionModel::Clear);
        QCOMPARE(f->lineEditNote->text(), QString());
        QCOMPARE(f->lineEditSubdivision->text(), QStringLiteral("x"));
        QVERIFY(!f->groupBoxKey->isEnabled());
    }

    // ----- setting keys -----

    void changeKeySetsSelectedControllers_data()
    {
        QTest::addColumn<QString>("levelText");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("level");
        QTest::newRow("300") << QStringLiteral("300") << true << 44;
        QTest::newRow("numberAndWords") << QStringLiteral("5 что-то") << true << 5;
        QTest::newRow("refusal") << QStringLiteral("Запрет") << false << 0;
        QTest::newRow("noNumber") << QStringLiteral("abc 5") << false << 0;
    }

    void changeKeySetsSelectedControllers()
    {
        QFETCH(QString, levelText);
        QFETCH(bool, kept);
        QFETCH(int, level);
        const QList<Record> both = keytoolfixtures::plainRecords({code(1), code(2)});
        // Both controllers hold exactly what is to be programmed, so both start as synchronised
        // and any later "Нет" comes from the click.
        prepare({{1, both}, {2, both}},
                {{1, {{code(1), 1}, {code(2), 1}}}, {2, {{code(1), 1}, {code(2), 1}}}},
                {{1, {{"Г", 1}}}, {2, {{"Г", 1}}}});
        auto w = makeWindow();
        // Put straight into the model, as prepare() writes groups but no membership of keys.
        w->keyModel.groupByKey.insert(code(1), "Г");
        Ui::MainWindow *f = w->form;
        QCOMPARE(w->devModel.data(w->devModel.index(0, 3)).toString(), QStringLiteral("Да"));
        // A detail cell in the selection is passed over; the current cell is a controller's.
        selectKeys(*w, {keyCell(*w, code(1), 1), keyCell(*w, code(1), controllerColumn(*w, 1)),
                        keyCell(*w, code(2), controllerColumn(*w, 1))});
        f->cBoxLevel->setEditText(levelText);
        // Item 2 of the kind box is stored as type 4. With the blocking box off, 0x20 isn't added,
        // so 4 is the whole value.
        f->cBoxKeyType->setCurrentIndex(2);
        f->cBoxLocked->setChecked(false);
        f->cBoxDate->setChecked(false);
        f->btnChangeKey->click();

        DataKeys *one = w->dataKeys.value(1);
        DataKeys *two = w->dataKeys.value(2);
        for (const QByteArray &k : {code(1), code(2)}) {
            QCOMPARE(one->levelByKey.contains(k), kept);
            if (kept) {
                // The level is kept in a signed byte; the step through quint8 compares it as 0 to
                // 255.
                QCOMPARE(int(quint8(one->levelByKey.value(k))), level);
                QCOMPARE(int(one->typeByKey.value(k)), 4);
                QVERIFY(!one->fromByKey.value(k).isValid());
            }
            QCOMPARE(int(two->levelByKey.value(k)), 1); // not selected: unchanged
        }
        // A key set by hand leaves its group, with a refusal too, so that a later change to the
        // group can't overwrite the hand setting.
        QVERIFY(!w->keyModel.groupByKey.contains(code(1)));
        // The mark is kept per controller: the second one was not in the selection and must stay
        // synchronised.
        QVERIFY(one->differs);
        QVERIFY(!two->differs);
        // The device table's synchronised column follows.
        QCOMPARE(w->devModel.data(w->devModel.index(0, 3)).toString(), QStringLiteral("Нет"));
        QCOMPARE(w->devModel.data(w->devModel.index(1, 3)).toString(), QStringLiteral("Да"));
        QVERIFY(f->btnKeySave->isEnabled());
        QVERIFY(f->btnKeyLoad->isEnabled());
        // After a level is set, the panel stays usable for the current cell; after a refusal it
        // ends disabled.
        QCOMPARE(f->groupBoxKey->isEnabled(), kept);
    }

    void periodStoredOnlyWithDateBox_data()
    {
        QTest::addColumn<bool>("box");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<bool>("stored");
        QTest::newRow("checked") << true << future1 << true;
        QTest::newRow("unchecked") << false << future1 << false;
    }

    void periodStoredOnlyWithDateBox()
    {
        QFETCH(bool, box);
        QFETCH(QDate, from);
        QFETCH(bool, stored);
        prepare({}, {{1, {{code(1), 1}}}});
        auto w = makeWindow();
        Ui::MainWindow *f = w->form;
        selectKeys(*w, {keyCell(*w, code(1), controllerColumn(*w, 1))});
        // The editors get dates in both rows. With the box off they must be ignored, so what
        // decides is the box and not the contents of the editors.
        f->cBoxDate->setChecked(box);
        f->dateEdit1->setDate(from);
        f->dateEdit2->setDate(future2);
        f->btnChangeKey->click();
        DataKeys *one = w->dataKeys.value(1);
        QCOMPARE(one->fromByKey.value(code(1)).isValid(), stored);
        QCOMPARE(one->toByKey.value(code(1)) == future2, stored);
    }

    void calendarWritesItsTarget_data()
    {
        QTest::addColumn<int>("target");
        for (int t = 1; t <= 4; ++t)
            QTest::newRow(qPrintable(QString::number(t))) << t;
    }

    void calendarWritesItsTarget()
    {
        QFETCH(int, target);
        prepare();
        auto w = makeWindow();
        Ui::MainWindow *f = w->form;
        // Editors and buttons are listed in the order of the target numbers, 1 and 2 for the key
        // panel, 3 and 4 for the group panel. The arrays must keep that order, as target - 1
        // indexes both.
        QDateEdit *edits[] = {f->dateEdit1, f->dateEdit2, f->dateGEdit1, f->dateGEdit2};
        QToolButton *buttons[] = {f->tBtnDate1, f->tBtnDate2, f->tBtnGDate1, f->tBtnGDate2};
        QDateEdit *edit = edits[target - 1];
        edit->setDate(future1);
        // click() does nothing on a disabled button, and a button in a disabled group box is
        // disabled as well. Nothing is selected here, so the boxes and the buttons are switched on
        // by hand.
        f->groupBoxKey->setEnabled(true);
        f->gBoxFroup->setEnabled(true);
        for (QToolButton *b : buttons)
            b->setEnabled(true);
        buttons[target - 1]->click();
        QCOMPARE(int(w->calendarTarget), target);
        // The calendar opens on the date of its own editor; choosing another day then writes back
        // to that editor alone.
        QCOMPARE(w->calendar.selectedDate(), future1);
        w->calendar.setSelectedDate(future2);
        QCOMPARE(edit->date(), future2);
        // One calendar serves all four editors, so a wrong or stale target would show as future2
        // in one of the others.
        for (QDateEdit *other : edits) {
            if (other != edit)
                QVERIFY(other->date() != future2);
        }
        w->calendar.close();
    }

    void lastDayPickerStartsNoEarlierThanToday()
    {
        prepare();
        auto w = makeWindow();
        Ui::MainWindow *f = w->form;
        f->dateEdit2->setDate(past1);
        // A new calendar already stands on today, and the check below would then pass without any
        // work by the button. A past day makes the change visible.
        w->calendar.setSelectedDate(past2);
        f->groupBoxKey->setEnabled(true);
        f->tBtnDate2->setEnabled(true);
        f->tBtnDate2->click();
        QCOMPARE(w->calendar.selectedDate(), QDate::currentDate());
        // The editor gets today as well, through the same path as a day chosen by the user: moving
        // the calendar writes to its target.
        QCOMPARE(f->dateEdit2->date(), QDate::currentDate());
        w->calendar.close();
    }

    // ----- adding, removing, renaming keys -----

    void placeholderKeyAddedOnce()
    {
        prepare();
        auto w = makeWindow();
        const int rows = w->keyModel.rowCount();
        w->form->btnAddKey->click();
        // The second click finds the placeholder's code already in the model and adds no second
        // row; codes identify the rows, so two equal ones can't stand side by side.
        w->form->btnAddKey->click();
        QCOMPARE(w->keyModel.rowCount(), rows + 1);
        const QByteArray placeholder(16, '0');
        QCOMPARE(w->keyModel.nameByKey.value(placeholder), QStringLiteral("Ф.И.О."));
        // Column 3 is the key's code, the cell the user has to fill in next.
        QCOMPARE(w->form->tViewKey->currentIndex(), keyCell(*w, placeholder, 3));
        QVERIFY(w->form->btnKeySave->isEnabled());
    }

    void removedKeysComeBackWithPhotosOnCancel()
    {
        prepare({}, {{1, {{code(1), 1}}}});
        auto w = makeWindow();
        const QString photo = MainWindow::photoPath(code(1));
        QVERIFY(writeImage(photo, 20, 20));
        // The cells are in different columns on purpose: removal works on the rows of the
        // selection, whichever cell was picked.
        selectKeys(*w, {keyCell(*w, code(1), 0), keyCell(*w, code(2), 1)});
        w->form->btnRmKey->click();
        QVERIFY(!w->keyModel.keys.contains(code(1)));
        QVERIFY(!w->dataKeys.value(1)->levelByKey.contains(code(1)));
        QVERIFY(QFile::exists(photo)); // not before the save
        // This button is the cancel: it reads the files again. That can bring everything back only
        // because the removal touched no file, neither the key files nor the photo.
        w->form->btnKeyLoad->click();
        QVERIFY(w->keyModel.keys.contains(code(1)));
        QVERIFY(w->keyModel.keys.contains(code(2)));
        QVERIFY(w->dataKeys.value(1)->levelByKey.contains(code(1)));
        QVERIFY(QFile::exists(photo));
        // Memory and files agree again, so there is nothing to save.
        QVERIFY(!w->form->btnKeySave->isEnabled());

        // Removed and saved: the photo goes with the key.
        selectKeys(*w, {keyCell(*w, code(1), 0)});
        w->form->btnRmKey->click();
        w->form->btnKeySave->click();
        QVERIFY(!QFile::exists(photo));
        QVERIFY(!w->keyModel.keys.contains(code(1)));
    }

    void failedKeySaveKeepsEdits()
    {
        prepare();
        auto w = makeWindow();
        selectKeys(*w, {keyCell(*w, code(1), 0)});
        w->form->btnRmKey->click();
        {
            // The failure and the recorder act only inside this block, so they cover this one save
            // and nothing after it.
            keytoolfixtures::SaveFailure failure(0);
            keytoolfixtures::MessageRecorder recorder;
            w->form->btnKeySave->click();
            QVERIFY(!recorder.texts(QtCriticalMsg).isEmpty());
        }
        // The removal stays in memory and both buttons stay on, so the user can try the save again
        // or cancel it.
        QVERIFY(!w->keyModel.keys.contains(code(1)));
        QVERIFY(w->form->btnKeySave->isEnabled());
        QVERIFY(w->form->btnKeyLoad->isEnabled());
    }

    void renamingCopiesPhotoAndKeepsOld()
    {
        prepare();
        auto w = makeWindow();
        const QString oldPhoto = MainWindow::photoPath(code(1));
        QVERIFY(writeImage(oldPhoto, 20, 20));
        const int row = int(w->keyModel.keys.indexOf(code(1)));
        QVERIFY(row >= 0);
        // Writing to column 3 of the source model is the same as editing the code in the table,
        // and it renames the key.
        QVERIFY(w->keyModel.setData(w->keyModel.index(row, 3), QString::fromLatin1(code(7))));
        // The photo is copied and not moved: until a save, cancel can still bring the old code
        // back, and it needs its picture.
        QVERIFY(QFile::exists(oldPhoto));
        QVERIFY(QFile::exists(MainWindow::photoPath(code(7))));
        // The cell is looked up anew by the new code, as the proxy may have moved the row.
        QCOMPARE(w->form->tViewKey->currentIndex(), keyCell(*w, code(7), 3));
        QVERIFY(w->form->btnKeySave->isEnabled());
    }

    // The code becomes a file name, so anything but a short run of lower-case hex digits gives an
    // empty path. "1a2" passes; "1A2", a text with a path in it, 17 characters and an empty code
    // don't.
    void onlyKeyCodeTextsNamePhotos_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("named");
        QTest::newRow("full") << code(1) << true;
        QTest::newRow("short") << QByteArray("1a2") << true;
        QTest::newRow("upper") << QByteArray("1A2") << false;
        QTest::newRow("path") << QByteArray("../x") << false;
        QTest::newRow("long") << QByteArray(17, 'a') << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void onlyKeyCodeTextsNamePhotos()
    {
        QFETCH(QByteArray, key);
        QFETCH(bool, named);
        QCOMPARE(!MainWindow::photoPath(key).isEmpty(), named);
    }

    // ----- groups -----

    void addGroupProposesNextNameOrOpensExisting()
    {
        prepare({}, {}, {{1, {{"А", 1}, {"Б", 1}, {"В", 1}}}});
        auto w = makeWindow();
        QCOMPARE(w->groupModel.groups.size(), 3);
        w->form->btnAddGroup->click();
        // The proposed name is the number of groups plus one: 3 + 1 gives "Группа 4".
        QVERIFY(w->groupModel.groups.contains(QStringLiteral("Группа 4")));
        QCOMPARE(w->form->tViewGroup->currentIndex(), groupCell(*w, QStringLiteral("Группа 4"), 0));
        QVERIFY(w->form->btnGroupSave->isEnabled());
        // "Группа 4" exists with four groups... remove "А": three groups again, name taken.
        selectGroups(*w, {groupCell(*w, "А", 0)});
        w->form->btnRmGroup->click();
        QCOMPARE(w->groupModel.groups.size(), 3);
        w->form->btnAddGroup->click();
        QCOMPARE(w->groupModel.groups.size(), 3);
        QCOMPARE(w->form->tViewGroup->currentIndex(), groupCell(*w, QStringLiteral("Группа 4"), 0));
    }

    void groupRefusalOnOneControllerOnly()
    {
        prepare({}, {{1, {{code(1), 1}}}, {2, {{code(1), 1}}}}, {{1, {{"Г", 1}}}, {2, {{"Г", 1}}}});
        auto w = makeWindow();
        w->keyModel.groupByKey.insert(code(1), "Г");
        selectGroups(*w, {groupCell(*w, "Г", 1)});
        QVERIFY(w->form->gBoxFroup->isEnabled());
        // Item 0 of the level box is the refusal. It takes the group off controller 1 together
        // with its members' entries there, so both the group files and the key files need saving.
        w->form->cBoxGLevel->setCurrentIndex(0);
        w->form->btnChangeGroup->click();
        QVERIFY(!w->dataKeys.value(1)->groupLevel.contains("Г"));
        QVERIFY(!w->dataKeys.value(1)->levelByKey.contains(code(1)));
        // The cell picked belongs to controller 1, so the same group and the same key on
        // controller 2 stay as they were.
        QVERIFY(w->dataKeys.value(2)->groupLevel.contains("Г"));
        QVERIFY(w->dataKeys.value(2)->levelByKey.contains(code(1)));
        QVERIFY(w->form->btnGroupSave->isEnabled());
        QVERIFY(w->form->btnKeySave->isEnabled());
    }

    void groupLevelReachesMembersNotHandSetKeys()
    {
        prepare({}, {{1, {{code(1), 1}, {code(2), 1}}}}, {{1, {{"Г", 1}, {"Пусто", 1}}}});
        auto w = makeWindow();
        w->keyModel.groupByKey.insert(code(1), "Г");
        w->keyModel.groupByKey.insert(code(2), "Г");
        // code(2) is set by hand and leaves the group.
        selectKeys(*w, {keyCell(*w, code(2), controllerColumn(*w, 1))});
        w->form->cBoxLevel->setEditText("7");
        w->form->btnChangeKey->click();
        // Clears the mark left by the hand setting above, as that click had already switched the
        // save button on.
        w->form->btnKeySave->setEnabled(false);

        selectGroups(*w, {groupCell(*w, "Г", 1)});
        w->form->cBoxGLevel->setEditText("9");
        w->form->cBoxGDate->setChecked(false);
        w->form->btnChangeGroup->click();
        DataKeys *one = w->dataKeys.value(1);
        QCOMPARE(int(one->levelByKey.value(code(1))), 9);
        QCOMPARE(int(one->levelByKey.value(code(2))), 7);
        // With the date box off, neither the group nor its member may be left with a first day.
        QVERIFY(!one->groupFrom.value("Г").isValid());
        QVERIFY(!one->fromByKey.value(code(1)).isValid());

        // A group without members changes no key but marks the key files.
        w->form->btnKeySave->setEnabled(false);
        // A copy and not a reference, so the click below can't change it along with the
        // controller's own map.
        const auto before = one->levelByKey;
        selectGroups(*w, {groupCell(*w, "Пусто", 1)});
        w->form->cBoxGLevel->setEditText("4");
        w->form->btnChangeGroup->click();
        QCOMPARE(one->levelByKey, before);
        QCOMPARE(int(one->groupLevel.value("Пусто")), 4);
        QVERIFY(w->form->btnKeySave->isEnabled());
    }

    // The window brings a group to many keys at once; each key must end as the controller's
    // own applyGroup leaves it.
    void groupChangeMatchesApplyGroupPerKey_data()
    {
        QTest::addColumn<QString>("levelText");
        QTest::addColumn<bool>("period");
        QTest::newRow("levelWithPeriod") << QStringLiteral("5") << true;
        QTest::newRow("levelWithoutPeriod") << QStringLiteral("1 (+/-)") << false;
        QTest::newRow("refusal") << QStringLiteral("Запрет") << false;
    }

    void groupChangeMatchesApplyGroupPerKey()
    {
        QFETCH(QString, levelText);
        QFETCH(bool, period);
        // The members start from different states: code(1) has no period; code(2) already has
        // level 5 and the same dates, so in the first row only its type is new; code(3) is a
        // blocked key with a past period. code(5) belongs to another group and must not change.
        const QList<Programmed> program{{code(1), 1, 0, {}, {}},
                                        {code(2), 5, 0, future1, future2},
                                        {code(3), 7, 0x23, past1, past2},
                                        {code(5), 2, 0, {}, {}}};
        prepare({}, {{1, program}}, {{1, {{"Г", 1}}}});
        auto w = makeWindow();
        // Keys 4 and 6 are members with nothing set on the controller, so the change must also add
        // entries where there were none.
        for (int n : {1, 2, 3, 4, 6})
            w->keyModel.groupByKey.insert(code(n), "Г");
        w->keyModel.groupByKey.insert(code(5), "Другая");

        DataKeys expected(1);
        DataKeys *one = w->dataKeys.value(1);
        // Taken before the click, so that applyGroup() starts from the same state as the window
        // did.
        expected.levelByKey = one->levelByKey;
        expected.typeByKey = one->typeByKey;
        expected.fromByKey = one->fromByKey;
        expected.toByKey = one->toByKey;

        selectGroups(*w, {groupCell(*w, "Г", 1)});
        w->form->cBoxGLevel->setEditText(levelText);
        w->form->cBoxGType->setCurrentIndex(1);
        w->form->cBoxGLocked->setChecked(true);
        w->form->cBoxGDate->setChecked(period);
        w->form->dateGEdit1->setDate(future1);
        w->form->dateGEdit2->setDate(future2);
        w->form->btnChangeGroup->click();

        // The group's settings are copied after the click, since the window reads them from the
        // panel and stores them. What is compared is then how they reach the keys, not how the
        // panel is read.
        expected.groupLevel = one->groupLevel;
        expected.groupType = one->groupType;
        expected.groupFrom = one->groupFrom;
        expected.groupTo = one->groupTo;
        for (int n : {1, 2, 3, 4, 6})
            expected.applyGroup(code(n), "Г");
        QCOMPARE(one->levelByKey, expected.levelByKey);
        QCOMPARE(one->typeByKey, expected.typeByKey);
        QCOMPARE(one->fromByKey, expected.fromByKey);
        QCOMPARE(one->toByKey, expected.toByKey);
        QCOMPARE(int(one->levelByKey.value(code(5))), 2); // another group's key stays
        // The selected cell belongs to controller 1, so nothing may appear on the other one.
        QCOMPARE(w->dataKeys.value(2)->levelByKey.size(), 0);
    }

    void removedGroupKeepsKeysAndCancelDropsUnset()
    {
        prepare({}, {{1, {{code(1), 1}}}}, {{1, {{"Г", 1}}}});
        auto w = makeWindow();
        w->keyModel.groupByKey.insert(code(1), "Г");
        selectGroups(*w, {groupCell(*w, "Г", 0)});
        w->form->btnRmGroup->click();
        QVERIFY(!w->groupModel.groups.contains("Г"));
        // Removing a group takes away its settings, not its members: the key keeps both the
        // group's name and its level on the controller.
        QCOMPARE(w->keyModel.groupByKey.value(code(1)), QStringLiteral("Г"));
        QVERIFY(w->dataKeys.value(1)->levelByKey.contains(code(1)));

        w->form->btnAddGroup->click();
        // No group is left after the removal, so the count gives 0 + 1 and the name "Группа 1".
        QVERIFY(w->groupModel.groups.contains(QStringLiteral("Группа 1")));
        w->form->btnGroupLoad->click();
        QVERIFY(!w->groupModel.groups.contains(QStringLiteral("Группа 1")));
        QVERIFY(w->groupModel.groups.contains(QStringLiteral("Г"))); // not saved: comes back
        QVERIFY(!w->form->btnGroupSave->isEnabled());
    }

    void groupPanelShowsSettings()
    {
        prepare({}, {}, {{1, {{"Г", 3}}}});
        auto w = makeWindow();
        Ui::MainWindow *f = w->form;
        selectGroups(*w, {groupCell(*w, "Г", 1)});
        QVERIFY(f->gBoxFroup->isEnabled());
        QCOMPARE(f->cBoxGLevel->currentText(), QStringLiteral("3 (Склад)"));
        QVERIFY(f->cBoxGType->isEnabled());
        // The group has no settings on controller 2, so the level box falls back to item 0, the
        // refusal, and the other settings are off. The panel itself stays on, as a level can still
        // be chosen.
        selectGroups(*w, {groupCell(*w, "Г", 2)});
        QCOMPARE(f->cBoxGLevel->currentIndex(), 0);
        QVERIFY(!f->cBoxGType->isEnabled());
        // The name cell belongs to no controller, so there is nothing for the panel to set.
        selectGroups(*w, {groupCell(*w, "Г", 0)});
        QVERIFY(!f->gBoxFroup->isEnabled());
    }

    // ----- levels -----

    void levelEntriesRefused_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("added");
        QTest::newRow("nameOfLevel3") << 5 << QStringLiteral("Склад") << false;
        QTest::newRow("number3Again") << 3 << QStringLiteral("Другой") << false;
        QTest::newRow("new") << 5 << QStringLiteral("Двор") << true;
    }

    void levelEntriesRefused()
    {
        QFETCH(int, number);
        QFETCH(QString, name);
        QFETCH(bool, added);
        prepare();
        auto w = makeWindow();
        const auto before = w->levelModel.levels;
        w->form->spinBoxLevel->setValue(number);
        w->form->lineEditLevel->setText(name);
        w->form->btnAddLevel->click();
        QCOMPARE(w->levelModel.levels.size(), before.size() + (added ? 1 : 0));
        // Comparing the whole map also catches a refused entry that renamed the old level, which
        // the size alone would miss.
        if (!added)
            QCOMPARE(w->levelModel.levels, before);
    }

    void emptyLevelNameOnceAndNewLevelEverywhere()
    {
        prepare({}, {{1, {{code(1), 5}}}}, {{1, {{"Г", 5}}}});
        auto w = makeWindow();
        Ui::MainWindow *f = w->form;
        // An empty name is allowed, but it counts as a name: level 5 takes it, and level 6 is then
        // refused as a repeat.
        f->spinBoxLevel->setValue(5);
        f->lineEditLevel->clear();
        f->btnAddLevel->click();
        QVERIFY(w->levelModel.levels.contains(5));
        f->spinBoxLevel->setValue(6);
        f->btnAddLevel->click();
        QVERIFY(!w->levelModel.levels.contains(6));

        f->spinBoxLevel->setValue(4);
        f->lineEditLevel->setText("Двор");
        f->btnAddLevel->click();
        // Both level boxes must be filled again from the same list after an addition; a box left
        // out would still offer the old choices.
        const QStringList expected = w->levelModel.choiceTexts();
        QCOMPARE(f->cBoxLevel->count(), expected.size());
        QCOMPARE(f->cBoxGLevel->count(), expected.size());
        const int at = f->cBoxLevel->findText(QStringLiteral("4 (Двор)"));
        // Above 0, because the first item is the refusal. Level 4 was added after 5 and yet stands
        // before it, so the choices go by number and not by order of entry.
        QVERIFY(at > 0);
        QCOMPARE(f->cBoxLevel->itemText(at + 1), QStringLiteral("5 ()"));
        QCOMPARE(f->cBoxGLevel->itemText(at), QStringLiteral("4 (Двор)"));
        // The key and group models keep copies of the names for their cells, so they have to be
        // given the new one too.
        QCOMPARE(w->keyModel.levelNames.value(4), QStringLiteral("Двор"));
        QCOMPARE(w->groupModel.levelNames.value(4), QStringLiteral("Двор"));
        // The levels file holds it at once.
        BmLevel reread;
        reread.loadLevels();
        QCOMPARE(reread.levels.value(4), QStringLiteral("Двор"));
    }

    void removingLevelKeepsKeyNumber()
    {
        prepare({}, {{1, {{code(1), 3}}}});
        auto w = makeWindow();
        Ui::MainWindow *f = w->form;
        const int row = int(w->levelModel.numbers.indexOf(char(3)));
        f->tableViewLevel->selectRow(row);
        f->btnRemoveLevel->click();
        QVERIFY(!w->levelModel.levels.contains(3));
        // A level's name is just a label: removing it leaves the key's number as it is.
        QCOMPARE(int(w->dataKeys.value(1)->levelByKey.value(code(1))), 3);
        setCurrentKey(*w, keyCell(*w, code(1), controllerColumn(*w, 1)));
        // Without a name the box shows the bare "3". Its text still begins with the number, so the
        // click below stores 3 again and doesn't turn the key into a refusal.
        QCOMPARE(f->cBoxLevel->currentText(), QStringLiteral("3"));
        QVERIFY(f->cBoxKeyType->isEnabled());
        selectKeys(*w, {keyCell(*w, code(1), controllerColumn(*w, 1))});
        f->btnChangeKey->click();
        QCOMPARE(int(w->dataKeys.value(1)->levelByKey.value(code(1))), 3);
    }

    void removingNoLevelWritesNothing()
    {
        prepare();
        auto w = makeWindow();
        const QString path = folder->file("Base/KEYS/levels.csv");
        const QByteArray before = keytoolfixtures::readFile(path);
        // The file is removed first, so that any write would show by bringing it back, even one
        // with the same contents.
        QFile::remove(path);
        const auto levels = w->levelModel.levels;
        w->form->tableViewLevel->clearSelection();
        w->form->btnRemoveLevel->click();
        QCOMPARE(w->levelModel.levels, levels);
        QVERIFY(!QFile::exists(path));
        Q_UNUSED(before);
    }

    // ----- photos -----

    void photosFitInsideLimit_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("fitted");
        QTest::newRow("wide") << QSize(4000, 1000) << QSize(1920, 480);
        QTest::newRow("tall") << QSize(1000, 2000) << QSize(540, 1080);
        QTest::newRow("both") << QSize(3000, 1500) << QSize(1920, 960);
        QTest::newRow("limit") << QSize(1920, 1080) << QSize(1920, 1080);
        QTest::newRow("small") << QSize(30, 20) << QSize(30, 20);
    }

    void photosFitInsideLimit()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, fitted);
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QCOMPARE(MainWindow::fitPhoto(image).size(), fitted);
    }

    void loadedPhotoIsStoredScaledAndFolderRemembered()
    {
        prepare();
        auto w = makeWindow();
        QTemporaryDir pictures;
        const QString source = pictures.path() + "/p.png";
        QVERIFY(writeImage(source, 4000, 1000));
        QStringList folders;
        // Stands in for the file dialog and records where it would open: the caption and the start
        // folder, joined by '|'.
        w->openFileDialog = [&](const QString &caption, const QString &start) {
            folders.append(caption + '|' + start);
            return source;
        };
        setCurrentKey(*w, keyCell(*w, code(2), controllerColumn(*w, 2)));
        w->form->btnLoadPhoto->click();
        QImage stored(MainWindow::photoPath(code(2)));
        // The file kept for the key is already fitted: 4000 by 1000 became 1920 by 480. The source
        // is left where it was chosen.
        QCOMPARE(stored.size(), QSize(1920, 480));
        QCOMPARE(w->photoScene.items().size(), 1);
        QCOMPARE(w->guiSettings->value("fileOpenPath").toString(), pictures.path());
        w->form->btnLoadPhoto->click();
        // The first time no folder is remembered and the start is empty; the second time the
        // dialog starts in the folder of the last picture.
        QCOMPARE(folders.value(0), QStringLiteral("Загрузить фотографию.|"));
        QCOMPARE(folders.value(1), QStringLiteral("Загрузить фотографию.|") + pictures.path());
        // Read through a separate QSettings, to tie the window's settings to settingsPath() and
        // the INI format.
        QSettings file(MainWindow::settingsPath(), QSettings::IniFormat);
        QCOMPARE(file.value("fileOpenPath").toString(), pictures.path());
    }

    void missingPhotoFileIsReported()
    {
        prepare();
        auto w = makeWindow();
        const QString missing = folder->file("none.jpg");
        w->openFileDialog = [&](const QString &, const QString &) { return missing; };
        setCurrentKey(*w, keyCell(*w, code(1), 1));
        // Made just before the click, so that messages from opening the window don't count.
        // Comparing the whole list also requires that the error is reported once.
        keytoolfixtures::MessageRecorder recorder;
        w->form->btnLoadPhoto->click();
        QCOMPARE(recorder.texts(QtCriticalMsg),
                 QStringList{QStringLiteral("Не удалось открыть файл, файл \"%1\" не существует.")
                                 .arg(missing)});
        QVERIFY(!QFile::exists(MainWindow::photoPath(code(1))));
    }

    // ----- details and search -----

    void noteButtonWritesEverySelectedRow()
    {
        prepare();
        auto w = makeWindow();
        Ui::MainWindow *f = w->form;
        // One cell in each row is enough, in any column: the button writes to the rows of the
        // selection.
        selectKeys(*w, {keyCell(*w, code(1), 0), keyCell(*w, code(2), 1)});
        f->lineEditSubdivision->setText("Цех");
        f->lineEditPosition->clear();
        f->lineEditNote->setText("н");
        f->btnNote->click();
        for (const QByteArray &k : {code(1), code(2)}) {
            QCOMPARE(w->keyModel.departmentByKey.value(k), QStringLiteral("Цех"));
            // An empty field removes the entry and doesn't store an empty text. code(2) had a
            // position before, so this shows a real removal.
            QVERIFY(!w->keyModel.positionByKey.contains(k));
            QCOMPARE(w->keyModel.noteByKey.value(k), QStringLiteral("н"));
        }
        QCOMPARE(w->keyModel.noteByKey.value(code(3)), QStringLiteral("ночь"));
        QVERIFY(f->btnKeySave->isEnabled());
    }

    void thirdColumnChoice()
    {
        prepare();
        auto w = makeWindow();
        Ui::MainWindow *f = w->form;
        // Chosen while the column is still hidden; ticking the box must then take up this choice.
        f->rBtnPosition->setChecked(true);
        f->checkBoxOther->click(); // on
        QVERIFY(f->checkBoxOther->isChecked());
        QVERIFY(!f->tViewKey->isColumnHidden(2));
        // isHidden() is used because the window isn't shown here: isVisible() would be false for
        // every widget.
        QVERIFY(!f->rBtnNote->isHidden());
        // noteColumn says what the third column holds: 1 is the department, 2 the position, 3 the
        // note, and 0 means the column is off.
        QCOMPARE(int(w->keyModel.noteColumn), 2);
        f->checkBoxOther->click(); // off
        QVERIFY(f->tViewKey->isColumnHidden(2));
        QVERIFY(f->rBtnNote->isHidden());
        QCOMPARE(int(w->keyModel.noteColumn), 0);
        f->checkBoxOther->click();
        // Switching the column off and on again returns to the last choice, because the radio
        // buttons keep it while noteColumn is 0.
        QCOMPARE(int(w->keyModel.noteColumn), 2);
        // The choice hangs on pressed(), which setChecked() doesn't send, so the signal is sent
        // directly.
        emit f->rBtnNote->pressed();
        QCOMPARE(int(w->keyModel.noteColumn), 3);
        emit f->rBtnSubdivision->pressed();
        QCOMPARE(int(w->keyModel.noteColumn), 1);
    }

    void searchPassesInOrder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("noteColumn");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("column");
        // The column expected tells which field was matched: 0 the number, 1 the name, 2 the third
        // column, 3 the code. The texts "петр" and "НОЧ" differ in case from what is stored, so
        // the search must ignore it.
        QTest::newRow("number") << QStringLiteral("20") << 0 << code(2) << 0;
        QTest::newRow("name") << QStringLiteral("петр") << 0 << code(2) << 1;
        QTest::newRow("nameAndCode") << QString::fromLatin1(code(3).left(6).toUpper()) << 0 << code(3) << 3;
        QTest::newRow("emptyNoDetail") << QString() << 0 << QByteArray() << 3;
        QTest::newRow("emptyWithNote") << QString() << 3 << code(3) << 2;
        QTest::newRow("note") << QStringLiteral("НОЧ") << 3 << code(3) << 2;
        // The "-" and the column -1 mean that no cell is expected.
        QTest::newRow("nothing") << QStringLiteral("нет такого") << 0 << QByteArray("-") << -1;
    }

    void searchPassesInOrder()
    {
        QFETCH(QString, text);
        QFETCH(int, noteColumn);
        QFETCH(QByteArray, key);
        QFETCH(int, column);
        prepare();
        auto w = makeWindow();
        // Applies to the "nameAndCode" row alone: the text is put into the key's name as well, so
        // both name and code match and the result shows that the code's cell is the one chosen.
        if (!key.isEmpty() && key != "-" && column == 3)
            w->keyModel.nameByKey.insert(key, w->keyModel.nameByKey.value(key) + text);
        w->keyModel.noteColumn = quint8(noteColumn);
        w->form->leFindKey->setText("x");
        // The slot is called directly because setText() with an unchanged text sends no signal, so
        // an empty search on an empty field would not run. The "x" before it leaves a search
        // behind that this one has to replace.
        w->on_leFindKey_textChanged(text);
        const QModelIndex current = w->form->tViewKey->currentIndex();
        if (column < 0) {
            QVERIFY(!current.isValid());
            // A search without a result must also drop the old selection, or the buttons would go
            // on working on a key that doesn't match.
            QVERIFY(w->form->tViewKey->selectionModel()->selectedIndexes().isEmpty());
            return;
        }
        const QModelIndex source = w->keyProxy.mapToSource(current);
        // An empty key in the data stands for the first row of the model, whichever code that is.
        const QByteArray expected = key.isEmpty() ? w->keyModel.keys.value(0) : key;
        QCOMPARE(w->keyModel.keys.value(source.row()), expected);
        QCOMPARE(source.column(), column);
        QCOMPARE(w->form->tViewKey->selectionModel()->selectedIndexes().size(), 1);
    }

    // ----- pictures -----

    void picturesOfKeyAndGroupTabs()
    {
        // The two sides differ in level, kind and blocking and agree on the period, so the picture
        // shows coloured and plain fields together.
        prepare({{1, {{code(1), 0x20, 3, future1, future2}}}},
                {{1, {{code(1), 1, 3, future1, future2}}}}, {{1, {{"Г", 3}}}});
        auto w = makeWindow();
        w->keyModel.groupByKey.insert(code(1), "Г");
        QVERIFY(writeImage(MainWindow::photoPath(code(1)), 300, 400));
        w->resize(1280, 800);
        w->show();
        w->form->stackedWidget->setCurrentIndex(1);
        // The tab is found by the view it contains and not by a fixed number, so the test goes on
        // working when tabs are moved.
        for (int i = 0; i < w->form->tabWidget->count(); ++i) {
            if (w->form->tabWidget->widget(i)->isAncestorOf(w->form->tViewKey))
                w->form->tabWidget->setCurrentIndex(i);
        }
        setCurrentKey(*w, keyCell(*w, code(1), controllerColumn(*w, 1)));
        QVERIFY(w->form->groupBoxKey->isEnabled());
        saveShot(w.get(), "editing-keys");
        for (int i = 0; i < w->form->tabWidget->count(); ++i) {
            if (w->form->tabWidget->widget(i)->isAncestorOf(w->form->tViewGroup))
                w->form->tabWidget->setCurrentIndex(i);
        }
        selectGroups(*w, {groupCell(*w, "Г", 1)});
        QVERIFY(w->form->gBoxFroup->isEnabled());
        saveShot(w.get(), "editing-groups");
    }
};

// Widgets need a QApplication, which this macro creates before running the slots. The .moc file
// has to be included after the class, as Q_OBJECT stands in a .cpp file here.
QTEST_MAIN(TestMainWindowEditing)
#include "tst_mainwindowediting.moc"
