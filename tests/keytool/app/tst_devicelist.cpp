// The key tool's device list: its file, controllers added, moved and removed, the close
// question with the settings it writes, and copying key table cells.

#include "keytool/app/datakeys.h"
#include "keytool/app/keytoolfiles.h"
#include "keytool/app/keytoolmessages.h"
#include "keytool/app/mainwindow.h"
#include "server/service/morvconstants.h"
#include "tests/keytool/device/canaltestsupport.h"
#include "tests/keytool/support/keytoolfixtures.h"
#include "tests/keytool/support/messagerecorder.h"
#include "tests/support/keytoolfolderwriter.h"
#include "ui_mainwindow.h"

#include <QClipboard>
#include <QDataStream>
#include <QRandomGenerator>
#include <QSettings>
#include <QtTest>

#include <memory>

using keytoolfixtures::keySet;
using keytoolfixtures::plainRecords;

// Builds a real MainWindow over a fresh program folder for each test, calls its slots directly as
// the operator's clicks would, and compares the maps, table models, buttons and files that result.
// The window reads its settings and device list while it is constructed, so a test that needs them
// at start writes them first. Question boxes go to a hook that logs the text in questions and
// replies with answer, which lets close() run without an operator. Both members and the folder are
// set anew before each test, so tests don't depend on their order.
class TestDeviceList : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    std::unique_ptr<keytoolfixtures::ProgramFolder> folder;
    // Each entry is "title: text". Because init() empties the list, a test can compare the whole
    // list and so also prove that nothing was asked twice.
    QStringList questions;
    // Read by the hook at the moment the question comes up, so a test has to set it before it
    // calls close().
    QMessageBox::StandardButton answer = QMessageBox::Cancel;

    // The uncompressed content of the list file: types first, then descriptions, each map written
    // as a 32-bit count followed by its entries. The types {5: 16} alone give 00 00 00 01 05 10.
    static QByteArray payloadOf(const QMap<quint8, quint8> &types,
                                const QMap<quint8, QString> &descriptions)
    {
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << types << descriptions;
        return payload;
    }

    // The directory has to exist before the file can be created. The result of mkpath is not
    // looked at; the caller learns of trouble from the returned value.
    static bool writeDeviceList(const QMap<quint8, quint8> &types,
                                const QMap<quint8, QString> &descriptions)
    {
        QDir().mkpath(programFolder() + "/Base/KEYS/PROG");
        return keytoolfiles::saveCompressed(MainWindow::deviceListPath(),
                                            payloadOf(types, descriptions));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        useOwnTempFolder(tmp);
        // Message boxes are swallowed here. Tests that check an error's wording take it from a
        // MessageRecorder instead.
        setMessageBoxHook([](QMessageBox::Icon, QWidget *, const QString &, const QString &) {});
        setQuestionHook([this](QWidget *, const QString &title, const QString &text,
                               QMessageBox::StandardButtons, QMessageBox::StandardButton) {
            questions.append(title + ": " + text);
            return answer;
        });
    }

    void init()
    {
        folder = std::make_unique<keytoolfixtures::ProgramFolder>();
        QVERIFY(folder->isValid());
        questions.clear();
        answer = QMessageBox::Cancel;
    }

    // Runs after the test function has returned, when its local MainWindow is already destroyed,
    // so the window does not outlive the folder it works in.
    void cleanup() { folder.reset(); }

    void emptyListSavesTwoZeroCounts()
    {
        MainWindow window;
        QVERIFY(window.saveDeviceList());
        QByteArray payload;
        QCOMPARE(keytoolfiles::readCompressed(MainWindow::deviceListPath(), &payload),
                 keytoolfiles::Read::Ok);
        // Two empty maps are two 32-bit zero counts, 2 x 4 = 8 bytes.
        QCOMPARE(payload, QByteArray(8, '\0'));
        QVERIFY(!window.form->btnDevSave->isEnabled());
    }

    void loadsListAndKeySets()
    {
        // Two controllers are listed but a key file is written for 5 alone, so the two rows must
        // differ in their read state.
        QVERIFY(writeDeviceList({{5, 16}, {9, 16}}, {{5, "Вход"}, {9, "Склад"}}));
        QVERIFY(keytoolfixtures::writeFile(devKeysPath(5),
                                           qCompress(keySet(plainRecords({"3a00000012345601"})))));
        MainWindow window;
        QCOMPARE(window.devTypes.keys(), (QList<quint8>{5, 9}));
        QCOMPARE(window.devDescriptions.value(9), QStringLiteral("Склад"));
        // Being listed is enough to get a key set; the key file decides only whether that set
        // counts as read.
        QCOMPARE(window.dataKeys.keys(), (QList<quint8>{5, 9}));
        QVERIFY(window.dataKeys.value(5)->read);
        QVERIFY(!window.dataKeys.value(9)->read);
        QCOMPARE(window.devModel.rowCount(), 2);
        QCOMPARE(window.devModel.index(0, 2).data().toString(), QStringLiteral("Да"));
        QCOMPARE(window.devModel.index(1, 2).data().toString(), QStringLiteral("Нет"));
        // The key table has a column per controller.
        QCOMPARE(window.keyModel.columnCount(), 7);
        // The row comes from the one key in controller 5's file, as this test writes no key
        // holder. The 7 columns are five fixed ones plus those of controllers 5 and 9.
        QCOMPARE(window.keyModel.rowCount(), 1);
        QVERIFY(!window.form->btnDevSave->isEnabled());
    }

    // A missing file is treated differently from a damaged one: the list in memory stays, and so
    // does the mark that it has unsaved changes.
    void loadWithoutFileChangesNothing()
    {
        MainWindow window;
        // Written straight into the map, without a slot, so the buttons have to be set by hand
        // below.
        window.devTypes.insert(3, 16);
        window.getDataKeys(3);
        window.form->btnDevSave->setEnabled(true);
        window.form->btnDevLoad->setEnabled(true);
        window.on_btnDevLoad_clicked();
        QCOMPARE(window.devTypes.keys(), QList<quint8>{3});
        QCOMPARE(window.dataKeys.keys(), QList<quint8>{3});
        QVERIFY(window.form->btnDevSave->isEnabled());
    }

    // The fixed seed gives the same bytes on each run, so a failing row can be repeated. Qt Test
    // does not take this for a test although it stands among the slots, since it has parameters
    // and returns a value.
    static QByteArray randomBytes(int size, quint32 seed)
    {
        QRandomGenerator generator(seed);
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(generator.generate());
        return bytes;
    }

    void damagedFileEmptiesList_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("not compressed") << QByteArray("garbage, not a compressed block");
        QTest::newRow("random bytes") << randomBytes(4096, 77);
        // qCompress puts the unpacked size in front as four big-endian bytes. Here they say 0x400
        // = 1024, a believable size, so the failure has to be found in the compressed data itself.
        QTest::newRow("random bytes behind a size")
            << QByteArray::fromHex("00000400") + randomBytes(900, 78);
        // The types are whole, the descriptions are not: nothing of the file is taken.
        QTest::newRow("descriptions cut")
            << qCompress(payloadOf({{5, 16}, {9, 16}}, {{5, "Вход"}, {9, "Склад"}}).chopped(3));
        // This block unpacks without error and fails only when the maps are read: it announces
        // 2147483647 entries and holds two bytes, enough for one.
        QByteArray hugeCount;
        QDataStream out(&hugeCount, QIODevice::WriteOnly);
        out << quint32(0x7FFFFFFF) << quint8(5) << quint8(16);
        QTest::newRow("count beyond the data") << qCompress(hugeCount);
        // The size field claims 2147483647 bytes while four bytes follow it. Loading must end in
        // the ordinary read error.
        QTest::newRow("claims a huge size") << QByteArray::fromHex("7fffffff789c0300");
    }

    void damagedFileEmptiesList()
    {
        QFETCH(QByteArray, file);
        // The window is made before the file exists, so the one message expected below can come
        // only from the click on load. Controller 3 is put in to show that the list is emptied,
        // not merely left empty.
        MainWindow window;
        window.devTypes.insert(3, 16);
        window.getDataKeys(3);
        QVERIFY(keytoolfixtures::writeFile(MainWindow::deviceListPath(), file));
        keytoolfixtures::MessageRecorder recorder;
        window.on_btnDevLoad_clicked();
        QVERIFY(window.devTypes.isEmpty());
        QVERIFY(window.devDescriptions.isEmpty());
        QVERIFY(window.dataKeys.isEmpty());
        QCOMPARE(window.devModel.rowCount(), 0);
        // Once, naming the file: the operator learns why the list is empty.
        QCOMPARE(recorder.texts(QtCriticalMsg),
                 QStringList{"Ошибка при чтении файла: " + MainWindow::deviceListPath()});
    }

    // A settings file that is no settings file of the tool is reported once and gives nothing:
    // the window starts with its defaults.
    void damagedSettingsFileGivesDefaults_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("random bytes") << randomBytes(3000, 7) << true;
        // The lines are the same as in the sound row; the one added byte makes the whole file
        // count as damaged.
        QTest::newRow("text with a zero byte")
            << QByteArray("[Options]\nportType=1\nethIP1=10.0.0.9\n") + QByteArray(1, '\0') << true;
        // The bytes FF and FE do not occur in UTF-8 text.
        QTest::newRow("not UTF-8")
            << QByteArray("[Options]\nportType=1\nethIP1=\xff\xfe\n") << true;
        QTest::newRow("sound file")
            << QByteArray("[Options]\nportType=1\nethIP1=10.0.0.9\n") << false;
    }

    void damagedSettingsFileGivesDefaults()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, damaged);
        QVERIFY(keytoolfixtures::writeFile(MainWindow::settingsPath(), file));
        // The recorder has to be in place before the window, whose constructor reads the settings
        // and reports the damage.
        keytoolfixtures::MessageRecorder recorder;
        MainWindow window;
        const QStringList expected{"Ошибка при чтении файла: " + MainWindow::settingsPath()};
        QCOMPARE(recorder.texts(QtCriticalMsg), damaged ? expected : QStringList());
        QCOMPARE(window.form->comboBoxConType->currentIndex(), damaged ? 0 : 1);
        QCOMPARE(window.ethIP1,
                 damaged ? QStringLiteral("192.168.127.254") : QStringLiteral("10.0.0.9"));
        // The readable lines of a damaged file, such as portType=1, are not taken over either.
        if (damaged)
            QVERIFY(window.guiSettings->allKeys().isEmpty());
    }

    void newControllerMovesToItsAddress()
    {
        MainWindow window;
        window.show();
        window.on_btnAddDev_clicked();
        // A new controller starts at address 0 with the editor of its address cell already open.
        QVERIFY(window.form->tViewDev->indexWidget(window.devModel.index(0, 0)));
        // Closed by hand so that the next click must open it again. As address 0 is still taken,
        // that click adds no second controller but returns to the waiting one.
        window.form->tViewDev->closePersistentEditor(window.devModel.index(0, 0));
        window.on_btnAddDev_clicked();
        QCOMPARE(window.devTypes.keys(), QList<quint8>{0});
        QCOMPARE(window.form->tViewDev->currentIndex(), window.devModel.index(0, 0));
        QVERIFY(window.form->tViewDev->indexWidget(window.devModel.index(0, 0)));
        QVERIFY(window.form->btnDevSave->isEnabled());

        // Adding has already enabled the buttons; switching them off makes the check below prove
        // that the move enables them itself.
        window.form->btnDevSave->setEnabled(false);
        window.form->btnDevLoad->setEnabled(false);
        window.slotChangeAddr(0, 5);
        QCOMPARE(window.devTypes.keys(), QList<quint8>{5});
        QCOMPARE(window.devTypes.value(5), quint8(16));
        QCOMPARE(window.dataKeys.keys(), QList<quint8>{5});
        QCOMPARE(window.dataKeys.value(5)->address, quint8(5));
        for (QPushButton *b : {window.form->btnDevSave, window.form->btnDevLoad,
                               window.form->btnKeySave, window.form->btnKeyLoad})
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
        // Five fixed columns and one for the single controller: the move renames its column and
        // leaves none behind for address 0.
        QCOMPARE(window.keyModel.columnCount(), 6);
        // Never read: no DEV file under the new address.
        QVERIFY(!QFileInfo::exists(devKeysPath(5)));
    }

    void moveReplacesOlderControllersFiles()
    {
        QVERIFY(writeDeviceList({{5, 16}}, {{5, "Вход"}}));
        const QByteArray own = keySet(plainRecords({"3a00000012345601"}));
        QVERIFY(keytoolfixtures::writeFile(devKeysPath(5), qCompress(own)));
        // An older controller left its files at address 7.
        const QByteArray older = keySet(plainRecords({"c100000abcdef002", "0100000000000003"}));
        QVERIFY(keytoolfixtures::writeFile(devKeysPath(7), qCompress(older)));
        QVERIFY(keytoolfixtures::writeFile(progKeysPath(7), qCompress(older)));
        MainWindow window;
        // The keys of controller 5 must replace the file found at 7. If the older file stayed, the
        // next load would show a stranger's two keys as this controller's.
        window.slotChangeAddr(5, 7);
        QByteArray dev;
        QCOMPARE(keytoolfiles::readCompressed(devKeysPath(7), &dev), keytoolfiles::Read::Ok);
        QCOMPARE(dev, own);
        QVERIFY(QFileInfo::exists(groupSettingsPath(7)));
        QCOMPARE(window.devDescriptions.value(7), QStringLiteral("Вход"));
        QVERIFY(!window.devTypes.contains(5));
        // Saved and loaded again, the controller at 7 is this one.
        QVERIFY(window.saveDeviceList());
        // Loading goes back to the files, so the check below covers what is on disk and not just
        // what the move left in memory.
        window.on_btnDevLoad_clicked();
        QCOMPARE(window.dataKeys.value(7)->devTexts, QList<QByteArray>{"3a00000012345601"});
    }

    void descriptionChangeMarksList()
    {
        MainWindow window;
        window.on_btnAddDev_clicked();
        // Adding the controller enabled the button, which would hide whether the description
        // change does so.
        window.form->btnDevSave->setEnabled(false);
        window.slotChangeDescrDev(0, "Проходная");
        QCOMPARE(window.devDescriptions.value(0), QStringLiteral("Проходная"));
        QVERIFY(window.form->btnDevSave->isEnabled());
        QCOMPARE(window.devModel.index(0, 4).data().toString(), QStringLiteral("Проходная"));
    }

    // Removing takes a controller out of the list and the key table but leaves its key file on
    // disk.
    void removingKeepsFiles()
    {
        QVERIFY(writeDeviceList({{5, 16}, {9, 16}}, {{5, ""}, {9, ""}}));
        QVERIFY(keytoolfixtures::writeFile(devKeysPath(5),
                                           qCompress(keySet(plainRecords({"3a00000012345601"})))));
        MainWindow window;
        // Rows follow the addresses in ascending order, so row 0 is controller 5.
        window.form->tViewDev->selectRow(0);
        window.on_btnRmDev_clicked();
        QCOMPARE(window.devTypes.keys(), QList<quint8>{9});
        QCOMPARE(window.dataKeys.keys(), QList<quint8>{9});
        QVERIFY(QFileInfo::exists(devKeysPath(5)));
        QVERIFY(window.form->btnDevSave->isEnabled());
        QCOMPARE(window.keyModel.columnCount(), 6);
        // No selection: nothing.
        window.form->tViewDev->clearSelection();
        window.on_btnRmDev_clicked();
        QCOMPARE(window.devTypes.keys(), QList<quint8>{9});
    }

    void closingWithoutChangesWritesSettings()
    {
        {
            // The inner block destroys the window before the settings file is opened again for
            // checking.
            MainWindow window;
            window.form->tViewKey->sortByColumn(1, Qt::DescendingOrder);
            window.form->rBtnPosition->setChecked(true);
            QVERIFY(window.close());
            QVERIFY(questions.isEmpty());
        }
        QSettings settings(MainWindow::settingsPath(), QSettings::IniFormat);
        QCOMPARE(settings.value("Options/portType").toInt(), 0);
        QCOMPARE(settings.value("Options/ethIP1").toString(), QStringLiteral("192.168.127.254"));
        QCOMPARE(settings.value("Options/ethPort2").toInt(), 55321);
        QCOMPARE(settings.value("keyTable/sortColumn").toInt(), 1);
        // Qt::DescendingOrder has the value 1.
        QCOMPARE(settings.value("keyTable/sortOrder").toInt(), 1);
        QCOMPARE(settings.value("keyTable/noteType").toInt(), 2);
        QCOMPARE(settings.value("Options/autoCRC").toBool(), true);
        const int widths = settings.beginReadArray("deviceTable");
        QCOMPARE(widths, 4);
        // Array indexes count from 0, so this is the width of the second column.
        settings.setArrayIndex(1);
        QCOMPARE(settings.value("width").toInt(), 180);
        settings.endArray();
        // The name keyTable serves both as a group of single values, read above, and as an array
        // of widths. Each array must be ended before the next begins, or the next name would be
        // looked up inside it.
        QCOMPARE(settings.beginReadArray("keyTable"), 5);
        settings.endArray();
        QCOMPARE(settings.beginReadArray("groupTable"), 1);
        settings.endArray();
        QFileDevice::Permissions perms = QFile::permissions(MainWindow::settingsPath());
        // The file must not be readable by the group or by other users.
        QVERIFY(!(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
    }

    void closeQuestion_data()
    {
        QTest::addColumn<int>("reply");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("listSaved");
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << false;
        // A box closed without a choice returns NoButton, which has to count as cancel and not as
        // discard.
        QTest::newRow("escape") << int(QMessageBox::NoButton) << false << false;
        // Discard gives up the list alone: the window closes and its settings are still written.
        QTest::newRow("discard") << int(QMessageBox::Discard) << true << false;
        QTest::newRow("save") << int(QMessageBox::Save) << true << true;
    }

    void closeQuestion()
    {
        QFETCH(int, reply);
        QFETCH(bool, closes);
        QFETCH(bool, listSaved);
        answer = QMessageBox::StandardButton(reply);
        MainWindow window;
        window.show();
        window.on_btnAddDev_clicked();
        // The move marks the key holders as changed as well as the list, yet a single question has
        // to cover both.
        window.slotChangeAddr(0, 12);
        QCOMPARE(window.close(), closes);
        QCOMPARE(questions, QStringList{"Vantrix: Сохранить изменения?"});
        // The settings file appears exactly when the window really closes, so a cancelled close
        // leaves none.
        QCOMPARE(QFileInfo::exists(MainWindow::settingsPath()), closes);
        QCOMPARE(QFileInfo::exists(MainWindow::deviceListPath()), listSaved);
        if (listSaved) {
            // Emptied first, so that address 12 below can come only from the saved file.
            window.devTypes.clear();
            window.on_btnDevLoad_clicked();
            QCOMPARE(window.devTypes.keys(), QList<quint8>{12});
            // The key holders were saved too (the move marked them changed).
            QVERIFY(!window.form->btnKeySave->isEnabled());
        }
    }

    // When the operator chooses to save and saving fails, the window must stay open with the list
    // still marked unsaved, so no change is lost and saving can be tried again. The settings are
    // not written either.
    void failingSaveKeepsWindowOpen()
    {
        answer = QMessageBox::Save;
        MainWindow window;
        window.show();
        window.on_btnAddDev_clicked();
        keytoolfixtures::SaveFailure failure(4);
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QVERIFY(window.form->btnDevSave->isEnabled());
        QVERIFY(!QFileInfo::exists(MainWindow::settingsPath()));
    }

    void copiesSelectedCells()
    {
        KeyToolFolderWriter writer(folder->path());
        // The last field gives the numbers 10 to 14, which column 0 shows; the row with i = 3 has
        // 13.
        for (int i = 0; i < 5; ++i)
            writer.addKeyHolder({QByteArray::number(i + 1), QStringLiteral("Имя %1").arg(i), "", "",
                                 "", QString::number(10 + i)});
        QVERIFY(writer.writeAll());
        MainWindow window;
        QTableView *view = window.form->tViewKey;
        QCOMPARE(window.keyProxy.rowCount(), 5);
        auto *selection = view->selectionModel();
        // Two cells in different rows and columns are chosen on purpose: the copy takes the
        // selected rows crossed with the selected columns, four cells here. Row 3, selected first,
        // also comes first in the text.
        selection->select(view->model()->index(3, 2), QItemSelectionModel::Select);
        selection->select(view->model()->index(1, 0), QItemSelectionModel::Select);
        QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
        const auto cell = [&](int row, int column) {
            return window.keyProxy.index(row, column).data().toString();
        };
        // A tab follows every cell, the last of a row included, and CR LF ends each row.
        const QString expected =
            cell(3, 0) + '\t' + cell(3, 2) + "\t\r\n" + cell(1, 0) + '\t' + cell(1, 2) + "\t\r\n";
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        QVERIFY(expected.startsWith(QStringLiteral("13\t")));

        // A marker text shows that Ctrl+Shift+C leaves the clipboard alone. Plain Ctrl+C with
        // nothing selected, further down, does replace it, with empty text.
        QGuiApplication::clipboard()->setText("kept");
        QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
        view->clearSelection();
        QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }
};

// Supplies main() with the QApplication that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestDeviceList)
#include "tst_devicelist.moc"
