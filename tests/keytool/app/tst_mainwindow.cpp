// The key tool's window as its constructor leaves it: start page, connection type widgets,
// stored settings and their defaults, the tables and their models, the by-name slots, and
// pictures of every page for review.

#include "keytool/app/keycode.h"
#include "keytool/app/keytoolmessages.h"
#include "keytool/app/keytoolstartup.h"
#include "keytool/app/mainwindow.h"
#include "server/service/morvconstants.h"
#include "tests/keytool/device/canaltestsupport.h"
#include "tests/support/keytoolfolderwriter.h"
#include "tests/support/screenshot.h"
#include "ui_mainwindow.h"

#include <QAbstractItemModelTester>
#include <QtTest>

#include <memory>

// Builds the main window over a temporary program folder and checks what its constructor made of
// the files there. Most tests follow one path: a KeyToolFolderWriter sets values, writes them, and
// only then is the window created, because it reads them while being built. The tests look
// straight into the window's form, models and proxies. Pages and connection types are compared by
// index: page 0 asks for the password and page 1 holds the tabs; type 0 is the serial line and
// type 1 a converter.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    // Replaced by init(), so settings written by one test are not seen by the next.
    std::unique_ptr<keytoolfixtures::ProgramFolder> folder;
    // Title and text of the boxes raised since init(), joined by a colon.
    QList<QString> boxes;

    // Call it after the folder has been written. The window belongs to the test and is gone before
    // cleanup() drops the folder.
    std::unique_ptr<MainWindow> makeWindow() { return std::make_unique<MainWindow>(); }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        useOwnTempFolder(tmp);
        // Records the boxes instead of failing, so a test that cares has to look at the list
        // itself.
        setMessageBoxHook([this](QMessageBox::Icon, QWidget *, const QString &title,
                                 const QString &text) { boxes.append(title + ": " + text); });
    }

    void init()
    {
        folder = std::make_unique<keytoolfixtures::ProgramFolder>();
        QVERIFY(folder->isValid());
        boxes.clear();
        // A program-wide flag, set here so that a test does not start with what an earlier one
        // left behind.
        messageBoxesEnabled = true;
    }

    void cleanup() { folder.reset(); }

    // Nothing has been written to the folder, so the values below are the built-in defaults.
    void firstStartInEmptyFolder()
    {
        auto window = makeWindow();
        Ui::MainWindow *form = window->form;
        // With no password stored, the window opens on the tabs and skips the password page.
        QCOMPARE(form->stackedWidget->currentIndex(), 1);
        QCOMPARE(form->tabWidget->currentIndex(), 0);
        QCOMPARE(form->comboBoxConType->currentIndex(), 0);

        // The serial line: "Порт:" with the port box right beside it, no network widgets.
        QCOMPARE(form->labelSP->text(), QStringLiteral("Порт:"));
        // isHidden() is used because the window is never shown: isVisible() would be false for any
        // of its widgets and prove nothing.
        QVERIFY(!form->labelSP->isHidden());
        QVERIFY(!window->portCombo.isHidden());
        // Positions 0 and 1 in the layout put the box directly after its label.
        QCOMPARE(form->hlLayoutRS->indexOf(form->labelSP), 0);
        QCOMPARE(form->hlLayoutRS->indexOf(&window->portCombo), 1);
        // These belong to the network connection types and have to be hidden explicitly, not just
        // be invisible along with their window.
        for (QWidget *w : std::initializer_list<QWidget *>{
                 form->labelEth1, form->labelEth2, form->lineEditIP, form->spinBoxPort,
                 form->lineEditPWD, form->pushButtonNetSave})
            QVERIFY2(w->isHidden(), qPrintable(w->objectName()));

        // Converter defaults kept, but nothing is contacted for the serial line.
        QCOMPARE(window->ethIP1, QStringLiteral("192.168.127.254"));
        QCOMPARE(window->ethPort1, quint16(40000));
        QCOMPARE(window->ethIP2, QStringLiteral("127.0.0.1"));
        QCOMPARE(window->ethPort2, quint16(55321));
        QCOMPARE(window->ethPort3, quint16(54324));
        // No link object may exist for the serial line, although default addresses are already
        // filled in.
        QVERIFY(window->localLink.isNull());
        QVERIFY(window->tcpLink.isNull());
        QVERIFY(form->statusBar->currentMessage().isEmpty());

        const QList<int> deviceWidths{80, 180, 140, 170};
        for (int c = 0; c < deviceWidths.size(); ++c)
            QCOMPARE(form->tViewDev->columnWidth(c), deviceWidths.at(c));
        QCOMPARE(form->tViewKey->columnWidth(0), 80);
        QCOMPARE(form->tViewKey->columnWidth(1), 180);
        // Column 2 is hidden while no detail is shown; it keeps its width.
        QVERIFY(form->tViewKey->isColumnHidden(2));
        // Qt reports a width of 0 for a hidden column, so it has to be shown before its width can
        // be compared.
        form->tViewKey->setColumnHidden(2, false);
        QCOMPARE(form->tViewKey->columnWidth(2), 180);
        QCOMPARE(form->tViewKey->columnWidth(3), 140);
        QCOMPARE(form->tViewKey->columnWidth(4), 120);
        QCOMPARE(form->tViewGroup->columnWidth(0), 150);

        QCOMPARE(form->tViewKey->horizontalHeader()->sortIndicatorSection(), 0);
        QCOMPARE(form->tViewKey->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
        // The header's arrow and the proxy's real sorting are separate states; both are checked so
        // that they cannot disagree.
        QCOMPARE(window->keyProxy.sortColumn(), 0);
        QCOMPARE(window->groupProxy.sortColumn(), 0);

        QVERIFY(form->checkBoxAutoCRC->isChecked());
        // The check box and the model's flag have to agree from the start, before anything has
        // been toggled.
        QVERIFY(window->keyModel.autoCrc);
        QVERIFY(!form->groupBoxSQL->isChecked());
        QVERIFY(messageBoxesEnabled);
        QVERIFY(form->rBtnSubdivision->isChecked());
        QVERIFY(!form->checkBoxOther->isChecked());
        QVERIFY(!form->btnKeySave->isEnabled());
        QVERIFY(!form->btnKeyLoad->isEnabled());

        // The three standard levels and their choices.
        QCOMPARE(window->levelModel.rowCount(), 3);
        // Four entries for three levels: the first one, the ban, has no row in the level model.
        const QStringList choices{"Запрет", "0 (+/+)", "1 (+/-)", "2 (-/+)"};
        // The key page and the group page offer the same choices in the same order.
        for (QComboBox *box : {form->cBoxLevel, form->cBoxGLevel}) {
            QStringList items;
            for (int i = 0; i < box->count(); ++i)
                items.append(box->itemText(i));
            QCOMPARE(items, choices);
        }
        // The key and group tables take their level names from the level model, so the three have
        // to hold the same ones.
        QCOMPARE(window->keyModel.levelNames, window->levelModel.levels);
        QCOMPARE(window->groupModel.levelNames, window->levelModel.levels);

        // Building the window stores nothing.
        QVERIFY(!QFileInfo::exists(MainWindow::settingsPath()));
        // A first start without any files is a normal case and must not bring up a message.
        QVERIFY(boxes.isEmpty());
    }

    // A stored width of 0 stands for the default, as does a missing one. The device list has three
    // entries for four columns: 0 gives 80, 99 stays, 0 gives 140, and the absent fourth gives
    // 170.
    void storedWidthsAndZeroes()
    {
        KeyToolFolderWriter writer(folder->path());
        writer.setWidths("deviceTable", {0, 99, 0});
        writer.setWidths("keyTable", {0, 0, 77, 0, 0});
        // A single zero for the only column checked: 150 has to come back.
        writer.setWidths("groupTable", {0});
        QVERIFY(writer.writeAll());
        auto window = makeWindow();
        const QList<int> device{80, 99, 140, 170};
        for (int c = 0; c < device.size(); ++c)
            QCOMPARE(window->form->tViewDev->columnWidth(c), device.at(c));
        // Shown for the same reason as in firstStartInEmptyFolder(): hidden, the column would
        // report 0 and not the stored 77.
        window->form->tViewKey->setColumnHidden(2, false);
        const QList<int> key{80, 180, 77, 140, 120};
        for (int c = 0; c < key.size(); ++c)
            QCOMPARE(window->form->tViewKey->columnWidth(c), key.at(c));
        QCOMPARE(window->form->tViewGroup->columnWidth(0), 150);
    }

    // Stores values that differ from the defaults checked in firstStartInEmptyFolder(), so
    // ignoring a setting cannot pass unnoticed.
    void storedSortAndOptions()
    {
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("keyTable/sortColumn", 1);
        // The order is stored as Qt's own number, where 1 is Qt::DescendingOrder.
        writer.setSetting("keyTable/sortOrder", 1);
        writer.setSetting("keyTable/showNote", true);
        writer.setSetting("Options/autoCRC", false);
        QVERIFY(writer.writeAll());
        auto window = makeWindow();
        QCOMPARE(window->keyProxy.sortColumn(), 1);
        QCOMPARE(window->keyProxy.sortOrder(), Qt::DescendingOrder);
        QVERIFY(window->form->checkBoxOther->isChecked());
        QVERIFY(!window->form->checkBoxAutoCRC->isChecked());
        QVERIFY(!window->keyModel.autoCrc);
        // Besides the stored value, a later click has to reach the model too, and in the other
        // direction.
        window->form->checkBoxAutoCRC->setChecked(true);
        QVERIFY(window->keyModel.autoCrc);
    }

    // Only 1, 2 and 3 choose a button. Values outside that range, here 0, 4 and -1, leave the
    // choice made in the form.
    void noteTypeChoosesRadioButton_data()
    {
        QTest::addColumn<int>("noteType");
        QTest::addColumn<QString>("checked");
        QTest::newRow("0 keeps the form's choice") << 0 << "rBtnSubdivision";
        QTest::newRow("1 department") << 1 << "rBtnSubdivision";
        QTest::newRow("2 position") << 2 << "rBtnPosition";
        QTest::newRow("3 note") << 3 << "rBtnNote";
        QTest::newRow("4 keeps the form's choice") << 4 << "rBtnSubdivision";
        QTest::newRow("-1 keeps the form's choice") << -1 << "rBtnSubdivision";
    }

    void noteTypeChoosesRadioButton()
    {
        QFETCH(int, noteType);
        QFETCH(QString, checked);
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("keyTable/noteType", noteType);
        QVERIFY(writer.writeAll());
        auto window = makeWindow();
        // Checks the three buttons by name, so the right one must be on and the other two off.
        for (QRadioButton *b :
             {window->form->rBtnSubdivision, window->form->rBtnPosition, window->form->rBtnNote})
            QCOMPARE(b->isChecked(), b->objectName() == checked);
    }

    // Numbers below and above the known types, among them 4 as a near miss, have to end up at
    // index 0.
    void unknownConnectionTypeBecomesSerialLine_data()
    {
        QTest::addColumn<int>("stored");
        QTest::newRow("-1") << -1;
        QTest::newRow("4") << 4;
        QTest::newRow("200") << 200;
    }

    void unknownConnectionTypeBecomesSerialLine()
    {
        QFETCH(int, stored);
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("Options/portType", stored);
        QVERIFY(writer.writeAll());
        auto window = makeWindow();
        QCOMPARE(window->form->comboBoxConType->currentIndex(), 0);
        // The widgets must follow the corrected type as well, not only the combo box.
        QCOMPARE(window->form->labelSP->text(), QStringLiteral("Порт:"));
        QVERIFY(window->localLink.isNull());
        QVERIFY(window->tcpLink.isNull());
    }

    void converterTypeFillsItsFields()
    {
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("Options/portType", 1);
        writer.setSetting("Options/ethIP1", "127.0.0.5");
        writer.setSetting("Options/ethPort1", 40123);
        QVERIFY(writer.writeAll());
        auto window = makeWindow();
        Ui::MainWindow *form = window->form;
        QCOMPARE(form->comboBoxConType->currentIndex(), 1);
        // The reverse of the serial line: the port label and box go, address and port appear, and
        // the password field stays hidden for this type.
        QVERIFY(form->labelSP->isHidden());
        QVERIFY(window->portCombo.isHidden());
        QVERIFY(!form->lineEditIP->isHidden());
        QVERIFY(!form->spinBoxPort->isHidden());
        QVERIFY(form->lineEditPWD->isHidden());
        QCOMPARE(form->lineEditIP->text(), QStringLiteral("127.0.0.5"));
        QCOMPARE(form->spinBoxPort->value(), 40123);
        // Choosing a converter at start only fills the fields; no link is opened and the status
        // bar stays empty.
        QVERIFY(window->localLink.isNull());
        QVERIFY(window->tcpLink.isNull());
        QVERIFY(form->statusBar->currentMessage().isEmpty());
    }

    // The password is stored as the base64 text of a qCompress() block. The damaged rows have to
    // give an empty password, not a crash or leftover bytes.
    void storedNetworkPasswordIsRestored_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("password") << QVariant(qCompress(QByteArray("пароль")).toBase64())
                                  << QStringLiteral("пароль");
        QTest::newRow("empty") << QVariant(QByteArray()) << QString();
        // Valid base64, but it yields only three bytes, fewer than the four-byte length that
        // starts a qCompress() block.
        QTest::newRow("not base64 of a compressed block")
            << QVariant(QByteArray("////")) << QString();
        // The length field claims 2147483647 bytes while only two bytes of data follow. Restoring
        // must end with an empty password.
        QTest::newRow("claims a huge size")
            << QVariant(QByteArray::fromHex("7fffffff789c").toBase64()) << QString();
    }

    void storedNetworkPasswordIsRestored()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("Options/pwd", stored);
        QVERIFY(writer.writeAll());
        auto window = makeWindow();
        QCOMPARE(window->form->lineEditPWD->text(), expected);
        // The field and the key service must hold the same password, the latter as UTF-8 bytes.
        QCOMPARE(window->keyService.password, expected.toUtf8());
    }

    void deviceTypeNames()
    {
        auto window = makeWindow();
        // The numbering has gaps: 5 and 67 carry no name, so code using the table must cope with a
        // missing type.
        QCOMPARE(window->devTypeNames.size(), 40);
        QVERIFY(!window->devTypeNames.contains(5));
        QVERIFY(!window->devTypeNames.contains(67));
        QCOMPARE(window->devTypeNames.value(11), QStringLiteral("Сигнал-20(вер. 02)"));
        QCOMPARE(window->devTypeNames.value(16), QStringLiteral("С2000-2"));
        QCOMPARE(window->devTypeNames.value(38), QStringLiteral("РИП-12-2А RS"));
        // The device table's model has to show names from the same table as the window.
        QCOMPARE(window->devModel.typeNames, window->devTypeNames);
    }

    // Rebuilds the table bit by bit, lowest bit first, with the constant 0x8C. For 128, seven
    // plain shifts leave 1 and the eighth step gives 0x8C. For 1 the first step already gives
    // 0x8C, and seven more lead to 0x5E.
    void keyCheckDigitTableIsCrc8Maxim()
    {
        QCOMPARE(keyCrcTable[1], quint8(0x5E));
        QCOMPARE(keyCrcTable[128], quint8(0x8C));
        QCOMPARE(keyCrcTable[255], quint8(0x35));
        // The start value matters as much as the table: another one would change the check digit
        // of a code.
        QCOMPARE(keyCrcInit, quint8(0));
        for (int i = 0; i < 256; ++i) {
            quint8 c = quint8(i);
            for (int b = 0; b < 8; ++b)
                c = (c & 1) ? quint8((c >> 1) ^ 0x8C) : quint8(c >> 1);
            QCOMPARE(keyCrcTable[size_t(i)], c);
        }
        // One table for frames and key codes.
        QCOMPARE(&keyCrcTable, &crc8Table);
    }

    void windowTitle()
    {
        // The application name is shared by the whole process, so it is kept here and put back
        // after the check.
        const QString name = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QStringLiteral("Vantrix"));
        QCoreApplication::setApplicationVersion(QStringLiteral("2.2.3"));
        QCOMPARE(keyToolWindowTitle(),
                 QStringLiteral("Vantrix 2.2.3 - запись ключей в контроллеры доступа С2000-2"));
        QCoreApplication::setApplicationName(name);
    }

    // The page is the one expected after a single try: 1 for the tabs, 0 for staying at the
    // password.
    void configPasswordOpensTabs_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("page");
        QTest::newRow("right") << "1234" << 1;
        QTest::newRow("wrong") << "12345" << 0;
        QTest::newRow("empty") << "" << 0;
        // Typing the stored digest must not work: the entry has to be digested before it is
        // compared.
        QTest::newRow("digest itself") << "cRIzsKReKpcu9UESoOQfcY1aXqK=" << 0;
    }

    void configPasswordOpensTabs()
    {
        QFETCH(QString, entry);
        QFETCH(int, page);
        // Only the operator program's options file: the key tool's own settings are absent.
        KeyToolFolderWriter writer(folder->path());
        writer.setConfigPassword("1234");
        QVERIFY(writer.writeClientOptions());
        // Pins the digest to a fixed text. If the writer and the window changed together,
        // comparing them with each other alone would not show it.
        QCOMPARE(KeyToolFolderWriter::configPasswordDigest("1234"),
                 QByteArray("cRIzsKReKpcu9UESoOQfcY1aXqK="));
        // Makes sure the password below can only have come from the options file.
        QVERIFY(!QFileInfo::exists(writer.settingsPath()));

        auto window = makeWindow();
        QCOMPARE(window->configPasswordDigest, QByteArray("cRIzsKReKpcu9UESoOQfcY1aXqK="));
        QLineEdit *field = window->form->checkConfigPassword;
        QCOMPARE(window->form->stackedWidget->currentIndex(), 0);
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        // Goes through real key events and Return, so the field's returnPressed() connection is
        // tested along with the check itself.
        QTest::keyClicks(field, entry);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(window->form->stackedWidget->currentIndex(), page);
        // The entry is cleared after a right and a wrong try alike; the second try below relies on
        // starting from an empty field.
        QVERIFY(field->text().isEmpty());
        if (page == 0) {
            // Tries are not limited: the right one still opens the tabs.
            QTest::keyClicks(field, "1234");
            QTest::keyClick(field, Qt::Key_Return);
            QCOMPARE(window->form->stackedWidget->currentIndex(), 1);
        }
    }

    // An empty password has to be kept as an empty digest, not as the digest of an empty text,
    // since that would lock the tabs.
    void emptyConfigPasswordLeavesTabsOpen()
    {
        KeyToolFolderWriter writer(folder->path());
        writer.setConfigPassword("");
        QVERIFY(writer.writeAll());
        auto window = makeWindow();
        QVERIFY(window->configPasswordDigest.isEmpty());
        QCOMPARE(window->form->stackedWidget->currentIndex(), 1);
    }

    // A control's object name and signal have to fit the slot name on_object_signal. A control
    // renamed in the form or a slot renamed in the class breaks the link without a compile error,
    // which is why the pairs are listed here.
    void formSlotsAreConnectedByName_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QByteArray>("slot");
        // Signatures are in Qt's normalized form: types only, without parameter names, const or
        // references.
        const QList<std::array<const char *, 3>> rows{
            {"checkConfigPassword", "returnPressed()", "on_checkConfigPassword_returnPressed()"},
            {"comboBoxConType", "currentIndexChanged(int)",
             "on_comboBoxConType_currentIndexChanged(int)"},
            {"lineEditIP", "textEdited(QString)", "on_lineEditIP_textEdited(QString)"},
            {"spinBoxPort", "valueChanged(int)", "on_spinBoxPort_valueChanged(int)"},
            {"pushButtonNetSave", "clicked()", "on_pushButtonNetSave_clicked()"},
            {"checkBoxAutoCRC", "toggled(bool)", "on_checkBoxAutoCRC_toggled(bool)"},
            {"btnRsFindDev", "clicked()", "on_btnRsFindDev_clicked()"},
            {"btnAddFindDev", "clicked()", "on_btnAddFindDev_clicked()"},
            {"btnAddDev", "clicked()", "on_btnAddDev_clicked()"},
            {"btnRmDev", "clicked()", "on_btnRmDev_clicked()"},
            {"btnReadDevKey", "clicked()", "on_btnReadDevKey_clicked()"},
            {"btnSyncDevKey", "clicked()", "on_btnSyncDevKey_clicked()"},
            {"btnDevSave", "clicked()", "on_btnDevSave_clicked()"},
            {"btnDevLoad", "clicked()", "on_btnDevLoad_clicked()"},
            {"btnAddKey", "clicked()", "on_btnAddKey_clicked()"},
            {"btnRmKey", "clicked()", "on_btnRmKey_clicked()"},
            {"btnKeySave", "clicked()", "on_btnKeySave_clicked()"},
            {"btnKeyLoad", "clicked()", "on_btnKeyLoad_clicked()"},
            {"tBtnDate1", "clicked()", "on_tBtnDate1_clicked()"},
            {"tBtnDate2", "clicked()", "on_tBtnDate2_clicked()"},
            {"btnChangeKey", "clicked()", "on_btnChangeKey_clicked()"},
            {"cBoxDate", "toggled(bool)", "on_cBoxDate_toggled(bool)"},
            {"cBoxLevel", "currentIndexChanged(int)", "on_cBoxLevel_currentIndexChanged(int)"},
            {"btnAddGroup", "clicked()", "on_btnAddGroup_clicked()"},
            {"btnRmGroup", "clicked()", "on_btnRmGroup_clicked()"},
            {"btnChangeGroup", "clicked()", "on_btnChangeGroup_clicked()"},
            {"btnGroupSave", "clicked()", "on_btnGroupSave_clicked()"},
            {"btnGroupLoad", "clicked()", "on_btnGroupLoad_clicked()"},
            {"tBtnGDate1", "clicked()", "on_tBtnGDate1_clicked()"},
            {"tBtnGDate2", "clicked()", "on_tBtnGDate2_clicked()"},
            {"cBoxGDate", "toggled(bool)", "on_cBoxGDate_toggled(bool)"},
            {"cBoxGLevel", "currentIndexChanged(int)", "on_cBoxGLevel_currentIndexChanged(int)"},
            {"btnAddLevel", "clicked()", "on_btnAddLevel_clicked()"},
            {"btnRemoveLevel", "clicked()", "on_btnRemoveLevel_clicked()"},
            {"btnLoadPhoto", "clicked()", "on_btnLoadPhoto_clicked()"},
            {"btnNote", "clicked()", "on_btnNote_clicked()"},
            {"checkBoxOther", "clicked(bool)", "on_checkBoxOther_clicked(bool)"},
            {"rBtnSubdivision", "pressed()", "on_rBtnSubdivision_pressed()"},
            {"rBtnPosition", "pressed()", "on_rBtnPosition_pressed()"},
            {"rBtnNote", "pressed()", "on_rBtnNote_pressed()"},
            {"leFindKey", "textChanged(QString)", "on_leFindKey_textChanged(QString)"},
        };
        for (const auto &row : rows)
            QTest::newRow(row[0]) << QString::fromLatin1(row[0]) << QByteArray(row[1])
                                  << QByteArray(row[2]);
    }

    void formSlotsAreConnectedByName()
    {
        QFETCH(QString, object);
        QFETCH(QByteArray, signal);
        QFETCH(QByteArray, slot);
        auto window = makeWindow();
        QObject *control = window->findChild<QObject *>(object);
        QVERIFY(control);
        // Looks for the slot first, so that a missing slot can be told from a missing connection.
        QVERIFY(window->metaObject()->indexOfSlot(slot) >= 0);
        // The constructor connects none of these itself: only the by-name connection exists,
        // and disconnecting it succeeds exactly once.
        const QByteArray signalName = QByteArray::number(QSIGNAL_CODE) + signal;
        // Builds what the SIGNAL and SLOT macros would give, a code digit followed by the
        // signature. The macros cannot be used because the names are only known at run time.
        const QByteArray slotName = QByteArray::number(QSLOT_CODE) + slot;
        // disconnect() returns true only if there was such a connection, which makes it a test for
        // one.
        QVERIFY(QObject::disconnect(control, signalName, window.get(), slotName));
        QVERIFY(!QObject::disconnect(control, signalName, window.get(), slotName));
    }

    // Fills the tables first, because the testers have little to check on empty models.
    void boundModelsPassTheTester()
    {
        KeyToolFolderWriter writer(folder->path());
        writer.addKeyHolder({"3a00000012345601", "Иванов И. И.", "", "Склад", "", "17"});
        writer.addKeyHolder({"c100000abcdef002", "Петров П. П.", "ночная смена", "", "", ""});
        // A code much shorter than the others must still be loaded, as the three rows below show.
        writer.addKeyHolder({"123", "Сидоров", "", "", "охрана", "3"});
        writer.setLevel(5, "Склад");
        QVERIFY(writer.writeAll());
        auto window = makeWindow();
        QCOMPARE(window->keyModel.rowCount(), 3);
        QCOMPARE(window->keyProxy.rowCount(), 3);
        // The three standard levels plus the one added. The combo box has one entry more for the
        // ban, so level 5 stands at index 4: an index is not a level number.
        QCOMPARE(window->levelModel.rowCount(), 4);
        QCOMPARE(window->form->cBoxLevel->count(), 5);
        QCOMPARE(window->form->cBoxLevel->itemText(4), QStringLiteral("5 (Склад)"));
        // Keys and groups are shown through sorting proxies, so a row in the view is not a row in
        // the model. Devices and levels are bound directly.
        QCOMPARE(window->form->tViewKey->model(), &window->keyProxy);
        QCOMPARE(window->form->tViewGroup->model(), &window->groupProxy);
        QCOMPARE(window->form->tViewDev->model(), &window->devModel);
        QCOMPARE(window->form->tableViewLevel->model(), &window->levelModel);
        QCOMPARE(window->form->tViewKey->itemDelegate(), &window->keyDelegate);
        // Column 4 has a delegate of its own, which takes precedence over the one for the whole
        // view.
        QCOMPARE(window->form->tViewKey->itemDelegateForColumn(4), &window->keyComboDelegate);
        QCOMPARE(window->form->tViewGroup->itemDelegate(), &window->groupDelegate);
        QCOMPARE(window->form->gViewKeyImg->scene(), &window->photoScene);

        QAbstractItemModelTester::FailureReportingMode mode =
            QAbstractItemModelTester::FailureReportingMode::QtTest;
        // The testers watch the models' signals from here on and report a broken rule as a test
        // failure. Being declared after the window, they are destroyed before it.
        QAbstractItemModelTester devTester(&window->devModel, mode);
        QAbstractItemModelTester keyTester(&window->keyModel, mode);
        QAbstractItemModelTester keyProxyTester(&window->keyProxy, mode);
        QAbstractItemModelTester groupTester(&window->groupModel, mode);
        QAbstractItemModelTester groupProxyTester(&window->groupProxy, mode);
        QAbstractItemModelTester levelTester(&window->levelModel, mode);
        // A reload and a level refresh under the testers.
        window->keyModel.loadKeys();
        // Refills the level choices while the testers are attached, so a wrongly announced change
        // is caught.
        window->refreshLevelChoices();
        // Sorting goes through the key proxy and must reorder the rows without losing any.
        window->form->tViewKey->sortByColumn(1, Qt::DescendingOrder);
        QCOMPARE(window->keyProxy.rowCount(), 3);
    }

    void screenshotsOfEveryPage()
    {
        KeyToolFolderWriter writer(folder->path());
        // The password makes the window open on page 0, which could not be pictured otherwise.
        writer.setConfigPassword("1234");
        writer.addKeyHolder({"3a00000012345601", "Иванов И. И.", "", "Склад", "", "17"});
        writer.addKeyHolder({"c100000abcdef002", "Петров П. П.", "", "", "", ""});
        QVERIFY(writer.writeAll());
        auto window = makeWindow();
        window->resize(1447, 891);
        window->show();
        // Taking the picture earlier could catch a window that has not been laid out or painted
        // yet.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QString file = morvtest::saveScreenshot(window.get(), "keytool", "password-page");
        QVERIFY(!file.isEmpty());
        // Unlocks the tabs as a user would; the password page has been saved by then.
        QTest::keyClicks(window->form->checkConfigPassword, "1234");
        QTest::keyClick(window->form->checkConfigPassword, Qt::Key_Return);
        // In the order of the tabs, since the position in this list is used as the tab index.
        const QStringList names{"tab-devices", "tab-keys", "tab-groups", "tab-about"};
        for (int i = 0; i < names.size(); ++i) {
            window->form->tabWidget->setCurrentIndex(i);
            // Lets the newly chosen tab handle its pending layout and paint events before it is
            // saved.
            QCoreApplication::processEvents();
            file = morvtest::saveScreenshot(window.get(), "keytool", names.at(i));
            QVERIFY2(!file.isEmpty(), qPrintable(names.at(i)));
            // A file name alone is not enough: the picture must also have been written with some
            // content.
            QVERIFY(QFileInfo(file).size() > 0);
        }
    }
};

// Creates the QApplication that the widgets need and then runs the private slots as tests.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
