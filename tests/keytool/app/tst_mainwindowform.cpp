// The key tool's form as uic builds it from mainwindow.ui onto a plain window: objects with their
// classes, texts and initial states, the tabs and connection types, the focus order, and the
// by-name connection of every slot of the form's slot table.

#include "ui_mainwindow.h"

#include <QToolBar>
#include <QtTest>

namespace {

// One row of the expected form: which object to look up, the class it must have, and the two
// properties that can be checked the same way across differing widget types. Values particular to
// one widget are checked in initialSelectionsAndValues instead.
struct FormObject
{
    // Serves both as the key for findChild and as the tag of the test row, so a failing row
    // reports the object's name. Names in the table therefore have to be unique.
    const char *name;
    // Compared with the object's dynamic class name, so it must be the exact class. A QTextBrowser
    // would not pass as "QTextEdit", although it derives from it.
    const char *className;
    // An empty string and nullptr differ here: "" demands that the widget show no text, as for
    // btnAddDev, while nullptr skips the comparison altogether.
    const char *text; // after retranslation; nullptr where the object has none
    // The widget's own flag, not its effective state. A control inside a disabled group box keeps
    // true here as long as it was not disabled itself.
    bool enabled;
};

// Rows whose class has no branch in textOf, such as the spin boxes, combo boxes and views, carry
// nullptr. The rows with false are the paired save and cancel buttons of the devices, keys and
// groups, plus the two parameter boxes groupBoxKey and gBoxFroup.
const FormObject formObjects[] = {
    {"stackedWidget", "QStackedWidget", nullptr, true},
    {"page1", "QWidget", nullptr, true},
    {"groupBoxPWD", "QGroupBox", "Доступ к программе ограничен", true},
    {"labelPWD", "QLabel", "Введите пароль:", true},
    {"checkConfigPassword", "QLineEdit", "", true},
    {"page2", "QWidget", nullptr, true},
    {"tabWidget", "QTabWidget", nullptr, true},
    {"groupBox", "QGroupBox", "Приборы в базе данных программы", true},
    {"tViewDev", "QTableView", nullptr, true},
    {"progressKey", "QProgressBar", nullptr, true},
    {"btnSyncDevKey", "QPushButton", "Записать ключи в выделенные приборы", true},
    {"btnReadDevKey", "QPushButton", "Считать ключи из выделенных приборов", true},
    {"btnAddDev", "QPushButton", "", true},
    {"btnRmDev", "QPushButton", "", true},
    {"btnDevSave", "QPushButton", "Сохранить", false},
    {"btnDevLoad", "QPushButton", "Отменить", false},
    {"groupBoxDev", "QGroupBox", "Поиск приборов:", true},
    {"listRsDev", "QListWidget", nullptr, true},
    {"btnAddFindDev", "QPushButton", "Добавить выделенные приборы в базу данных", true},
    {"progressRS", "QProgressBar", nullptr, true},
    {"labelEth1", "QLabel", "IP адрес:", true},
    {"lineEditIP", "QLineEdit", "", true},
    {"labelEth2", "QLabel", "Порт:", true},
    {"spinBoxPort", "QSpinBox", nullptr, true},
    {"labelSP", "QLabel", "Пароль:", true},
    {"lineEditPWD", "QLineEdit", "", true},
    {"pushButtonNetSave", "QPushButton", "Применить", true},
    {"comboBoxConType", "QComboBox", nullptr, true},
    {"btnRsFindDev", "QPushButton", "Поиск приборов", true},
    {"tViewKey", "QTableView", nullptr, true},
    {"label_6", "QLabel", "Поиск:", true},
    {"leFindKey", "QLineEdit", "", true},
    {"btnAddKey", "QPushButton", "", true},
    {"btnRmKey", "QPushButton", "", true},
    {"btnLoadPhoto", "QPushButton", "Загрузить фото", true},
    {"btnKeySave", "QPushButton", "Сохранить", false},
    {"btnKeyLoad", "QPushButton", "Отменить", false},
    {"gViewKeyImg", "QGraphicsView", nullptr, true},
    {"labelSubdivision", "QLabel", "Подразделение:", true},
    {"lineEditSubdivision", "QLineEdit", "", true},
    {"rBtnSubdivision", "QRadioButton", "", true},
    {"labelPosition", "QLabel", "Должность:", true},
    {"lineEditPosition", "QLineEdit", "", true},
    {"rBtnPosition", "QRadioButton", "", true},
    {"labelNote", "QLabel", "Примечание:", true},
    {"lineEditNote", "QLineEdit", "", true},
    {"rBtnNote", "QRadioButton", "", true},
    {"checkBoxOther", "QCheckBox", "Отображать в таблице", true},
    {"btnNote", "QPushButton", "Задать", true},
    {"groupBoxKey", "QGroupBox", "Параметры ключа", false},
    {"label5", "QLabel", "В приборе:", true},
    {"label6", "QLabel", "В программе:", true},
    {"label0", "QLabel", "Уровень доступа:", true},
    {"labelLevel", "QLabel", "-", true},
    {"cBoxLevel", "QComboBox", nullptr, true},
    {"label1", "QLabel", "Тип ключа:", true},
    {"labelKeyType", "QLabel", "-", true},
    {"cBoxKeyType", "QComboBox", nullptr, true},
    {"label2", "QLabel", "Ключ блокирован:", true},
    {"labelLocked", "QLabel", "-", true},
    {"cBoxLocked", "QCheckBox", "Блокировать ключ", true},
    {"cBoxDate", "QCheckBox", "Срок действия", true},
    {"label3", "QLabel", "Срок действия с:", true},
    {"labelDate1", "QLabel", "-", true},
    {"dateEdit1", "QDateEdit", nullptr, true},
    {"tBtnDate1", "QToolButton", "...", true},
    {"label4", "QLabel", "Срок действия по:", true},
    {"labelDate2", "QLabel", "-", true},
    {"dateEdit2", "QDateEdit", nullptr, true},
    {"tBtnDate2", "QToolButton", "...", true},
    {"btnChangeKey", "QPushButton", "Задать", true},
    {"checkBoxAutoCRC", "QCheckBox",
     "Если длина кода ключа 10 символов, то к коду ключа\nавтоматически добавляется контрольная "
     "сумма.\nЭто нужно для добавления ключей с USB-считывателя.",
     true},
    {"textEdit", "QTextEdit", nullptr, true},
    {"tViewGroup", "QTableView", nullptr, true},
    {"btnAddGroup", "QPushButton", "Добавить", true},
    {"btnRmGroup", "QPushButton", "Удалить", true},
    {"btnGroupSave", "QPushButton", "Сохранить", false},
    {"btnGroupLoad", "QPushButton", "Отменить", false},
    {"gBoxFroup", "QGroupBox", "Параметры группы доступа", false},
    {"label", "QLabel", "Уровень доступа:", true},
    {"cBoxGLevel", "QComboBox", nullptr, true},
    {"label_4", "QLabel", "Тип ключа:", true},
    {"cBoxGType", "QComboBox", nullptr, true},
    {"cBoxGLocked", "QCheckBox", "Блокировать ключ", true},
    {"cBoxGDate", "QCheckBox", "Срок действия", true},
    {"label_7", "QLabel", "Срок действия с:", true},
    {"dateGEdit1", "QDateEdit", nullptr, true},
    {"tBtnGDate1", "QToolButton", "...", true},
    {"label_8", "QLabel", "Срок действия по:", true},
    {"dateGEdit2", "QDateEdit", nullptr, true},
    {"tBtnGDate2", "QToolButton", "...", true},
    {"btnChangeGroup", "QPushButton", "Задать", true},
    {"groupBox_2", "QGroupBox", "Названия уровней доступа", true},
    {"tableViewLevel", "QTableView", nullptr, true},
    {"btnRemoveLevel", "QPushButton", "Удалить выделенный уровень доступа", true},
    {"spinBoxLevel", "QSpinBox", nullptr, true},
    {"lineEditLevel", "QLineEdit", "", true},
    {"btnAddLevel", "QPushButton", "Добавить", true},
    {"textBrowser", "QTextBrowser", nullptr, true},
    {"textBrowserInfoSQL", "QTextBrowser", nullptr, true},
    {"groupBoxSQL", "QGroupBox", "Записывать ключи в контроллеры из внешней базы данных SQL", true},
    {"labelBD1", "QLabel", "Тип базы данных:", true},
    {"comboBoxBdType", "QComboBox", nullptr, true},
    {"labelBD2", "QLabel", "Имя базы данных:", true},
    {"lineEditBdName", "QLineEdit", "", true},
    {"labelBD3", "QLabel", "Таблица:", true},
    {"lineEditBdTable", "QLineEdit", "", true},
    {"labelBD4", "QLabel", "IP адрес", true},
    {"lineEditBdHost", "QLineEdit", "", true},
    {"labelBD5", "QLabel", "Порт:", true},
    {"spinBoxBdPort", "QSpinBox", nullptr, true},
    {"labelBD6", "QLabel", "Логин:", true},
    {"lineEditBdLogin", "QLineEdit", "", true},
    {"labelBD7", "QLabel", "Пароль:", true},
    {"lineEditBdPassword", "QLineEdit", "", true},
    {"labelBD8", "QLabel", "Состояние:", true},
    {"labelBD_state", "QLabel", "-", true},
    {"plainTextEditBdErr", "QPlainTextEdit", nullptr, true},
    {"pushButtonBD", "QPushButton", "Применить", true},
    {"statusBar", "QStatusBar", nullptr, true},
};

// Reads the visible caption or content of whichever widget type the object turns out to be, by
// trying casts in turn. The four base classes are unrelated to each other, so the order of the
// branches does not affect the result.
QString textOf(QObject *object)
{
    // The common button base covers push buttons, check boxes, radio buttons and tool buttons in
    // one branch.
    if (auto *b = qobject_cast<QAbstractButton *>(object))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(object))
        return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(object))
        return e->text();
    if (auto *g = qobject_cast<QGroupBox *>(object))
        return g->title();
    // A null QString compares equal to an empty one, so a table row with "" for a class not
    // handled above would pass without checking anything. Such rows need nullptr, or a new branch
    // here.
    return {};
}

// Records the form slots that fire, by name; setupUi connects them.
class SlotRecorder : public QMainWindow
{
    Q_OBJECT

public:
    // Keeps the names in firing order and keeps duplicates, so a slot connected twice shows up as
    // two entries instead of passing unnoticed.
    QStringList fired;

// The same token yields the method name and the recorded string, so the two cannot drift apart.
// moc expands macros while parsing, which is how slots declared this way still enter the
// meta-object that the by-name connection searches.
#define FORM_SLOT(name)                                                                            \
    void name()                                                                                    \
    {                                                                                              \
        fired.append(QStringLiteral(#name));                                                       \
    }
// The argument stays unnamed because its value is not recorded, but its type matters:
// connectSlotsByName matches the slot's signature against the control's signals, so an int slot
// pairs with currentIndexChanged(int) and a wrong type would leave the slot unconnected.
#define FORM_SLOT_ARG(name, type)                                                                  \
    void name(type)                                                                                \
    {                                                                                              \
        fired.append(QStringLiteral(#name));                                                       \
    }

public slots:
    // This list and slotNames in eachControlFiresItsOwnSlot_data must stay in step. A name only
    // here is connected but not exercised; a name only there fails, because nothing is recorded.
    // Qt merely prints a warning when a slot name matches no object and signal, so the comparison
    // in the test is what turns a mismatch into a failure.
    FORM_SLOT(on_checkConfigPassword_returnPressed)
    FORM_SLOT_ARG(on_comboBoxConType_currentIndexChanged, int)
    FORM_SLOT_ARG(on_lineEditIP_textEdited, QString)
    FORM_SLOT_ARG(on_spinBoxPort_valueChanged, int)
    FORM_SLOT(on_pushButtonNetSave_clicked)
    FORM_SLOT_ARG(on_checkBoxAutoCRC_toggled, bool)
    FORM_SLOT(on_btnRsFindDev_clicked)
    FORM_SLOT(on_btnAddFindDev_clicked)
    FORM_SLOT(on_btnAddDev_clicked)
    FORM_SLOT(on_btnRmDev_clicked)
    FORM_SLOT(on_btnReadDevKey_clicked)
    FORM_SLOT(on_btnSyncDevKey_clicked)
    FORM_SLOT(on_btnDevSave_clicked)
    FORM_SLOT(on_btnDevLoad_clicked)
    FORM_SLOT(on_btnAddKey_clicked)
    FORM_SLOT(on_btnRmKey_clicked)
    FORM_SLOT(on_btnKeySave_clicked)
    FORM_SLOT(on_btnKeyLoad_clicked)
    FORM_SLOT(on_tBtnDate1_clicked)
    FORM_SLOT(on_tBtnDate2_clicked)
    FORM_SLOT(on_btnChangeKey_clicked)
    FORM_SLOT(on_btnLoadPhoto_clicked)
    FORM_SLOT(on_btnNote_clicked)
    FORM_SLOT_ARG(on_cBoxDate_toggled, bool)
    FORM_SLOT_ARG(on_leFindKey_textChanged, QString)
    FORM_SLOT_ARG(on_cBoxLevel_currentIndexChanged, int)
    FORM_SLOT_ARG(on_checkBoxOther_clicked, bool)
    FORM_SLOT(on_rBtnSubdivision_pressed)
    FORM_SLOT(on_rBtnPosition_pressed)
    FORM_SLOT(on_rBtnNote_pressed)
    FORM_SLOT(on_btnAddGroup_clicked)
    FORM_SLOT(on_btnRmGroup_clicked)
    FORM_SLOT(on_btnChangeGroup_clicked)
    FORM_SLOT(on_btnGroupSave_clicked)
    FORM_SLOT(on_btnGroupLoad_clicked)
    FORM_SLOT(on_tBtnGDate1_clicked)
    FORM_SLOT(on_tBtnGDate2_clicked)
    FORM_SLOT_ARG(on_cBoxGDate_toggled, bool)
    FORM_SLOT_ARG(on_cBoxGLevel_currentIndexChanged, int)
    FORM_SLOT(on_btnAddLevel_clicked)
    FORM_SLOT(on_btnRemoveLevel_clicked)
    FORM_SLOT_ARG(on_groupBoxSQL_clicked, bool)
    FORM_SLOT(on_pushButtonBD_clicked)
    FORM_SLOT_ARG(on_comboBoxBdType_currentIndexChanged, int)
};

} // namespace

// Each test builds its own window and form, so no test depends on what another one changed. The
// windows are not shown, which limits the checks to properties that hold before display. The form
// object only holds pointers; the widgets belong to the window and are deleted with it.
class TestMainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    void objectsTextsAndStates_data()
    {
        // The row index is passed rather than the struct, since an int is already known to the
        // meta-type system that carries test data, and FormObject would have to be registered
        // first.
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(formObjects)); ++i)
            QTest::newRow(formObjects[i].name) << i;
    }

    void objectsTextsAndStates()
    {
        QFETCH(int, row);
        const FormObject &expected = formObjects[row];
        QMainWindow window;
        Ui::MainWindow form;
        form.setupUi(&window);
        // The search is recursive and asks for QObject, so it finds the object at whatever depth
        // it sits and leaves the type check to the class name comparison below.
        QObject *object = window.findChild<QObject *>(QString::fromLatin1(expected.name));
        QVERIFY(object);
        QCOMPARE(QByteArray(object->metaObject()->className()), QByteArray(expected.className));
        // The table's Cyrillic text is held as UTF-8 bytes, so it is decoded with fromUtf8;
        // fromLatin1, which is enough for the ASCII object names, would garble it.
        if (expected.text)
            QCOMPARE(textOf(object), QString::fromUtf8(expected.text));
        // The widget's own setting; children of a disabled box are disabled through it.
        if (auto *widget = qobject_cast<QWidget *>(object))
            QCOMPARE(!widget->testAttribute(Qt::WA_ForceDisabled), expected.enabled);
    }

    void initialSelectionsAndValues()
    {
        QMainWindow window;
        Ui::MainWindow form;
        form.setupUi(&window);
        QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
        // The window has not been shown, so this is the size set by the form, before a window
        // manager can adjust it.
        QCOMPARE(window.size(), QSize(1447, 891));
        QCOMPARE(window.windowTitle(), QStringLiteral("Vantrix"));
        // menuWidget() returns null when there is no menu bar, whereas menuBar() would create an
        // empty one on demand and so change what is being tested.
        QVERIFY(!window.menuWidget());
        QVERIFY(window.findChildren<QToolBar *>().isEmpty());
        // Pages count from zero, so index 1 is the second page. The next line ties that index to
        // page2 itself, so swapping the two pages would fail even with the index unchanged.
        QCOMPARE(form.stackedWidget->currentIndex(), 1);
        QCOMPARE(form.stackedWidget->currentWidget(), form.page2);
        QCOMPARE(form.tabWidget->currentIndex(), 0);
        QCOMPARE(form.comboBoxConType->currentIndex(), 0);
        QVERIFY(form.rBtnSubdivision->isChecked());
        QVERIFY(!form.rBtnPosition->isChecked() && !form.rBtnNote->isChecked());
        // A checkable group box that is unchecked disables its children, so the box has to be both
        // checkable and unchecked for its contents to start out unavailable.
        QVERIFY(form.groupBoxSQL->isCheckable());
        QVERIFY(!form.groupBoxSQL->isChecked());
        QCOMPARE(form.progressKey->value(), 0);
        QCOMPARE(form.progressRS->value(), 0);
        // A spin box clamps its value to its range, and the default maximum is 99, so reading back
        // 40000 also shows that the range was widened before the value was set.
        QCOMPARE(form.spinBoxPort->value(), 40000);
        QCOMPARE(form.spinBoxPort->minimum(), 1);
        QCOMPARE(form.spinBoxPort->maximum(), 65535);
        QCOMPARE(form.spinBoxBdPort->value(), 3306);
        QCOMPARE(form.spinBoxBdPort->minimum(), 1024);
        QCOMPARE(form.spinBoxLevel->minimum(), 0);
        QCOMPARE(form.spinBoxLevel->maximum(), 99);
        // Fifteen characters are exactly enough for the longest dotted IPv4 address: four groups
        // of three digits plus three dots, as in 255.255.255.255.
        QCOMPARE(form.lineEditIP->maxLength(), 15);
        // The echo modes differ on purpose in this comparison: Password masks the characters even
        // while they are typed, while PasswordEchoOnEdit, expected of the two fields below, shows
        // them during editing and masks them afterwards.
        QCOMPARE(form.checkConfigPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(form.lineEditPWD->echoMode(), QLineEdit::PasswordEchoOnEdit);
        QCOMPARE(form.lineEditBdPassword->echoMode(), QLineEdit::PasswordEchoOnEdit);
        QCOMPARE(form.btnRsFindDev->minimumWidth(), 160);
        QCOMPARE(form.gViewKeyImg->minimumHeight(), 200);
        QCOMPARE(form.plainTextEditBdErr->maximumHeight(), 60);
        QCOMPARE(form.plainTextEditBdErr->toPlainText(),
                 QStringLiteral("В случае ошибки здесь будет текст ошибки."));
        for (QLineEdit *e :
             {form.lineEditBdName, form.lineEditBdTable, form.lineEditBdHost, form.lineEditBdLogin})
            QVERIFY(e->text().isEmpty());
        QVERIFY(form.cBoxLevel->isEditable());
        QVERIFY(form.cBoxGLevel->isEditable());
        // The form supplies no entries for this box, which is why eachControlFiresItsOwnSlot adds
        // two of its own before it changes the index.
        QCOMPARE(form.comboBoxBdType->count(), 0);
        // Right-to-left layout puts the radio indicator on the right-hand side of the widget
        // instead of the left.
        for (QRadioButton *r : {form.rBtnSubdivision, form.rBtnPosition, form.rBtnNote})
            QCOMPARE(r->layoutDirection(), Qt::RightToLeft);
        QVERIFY(form.textEdit->isReadOnly());
        // toPlainText drops the rich text markup, and just a fragment is compared, so this check
        // and the two below survive changes of formatting or of the surrounding wording.
        QVERIFY(form.textEdit->toPlainText().contains(QStringLiteral("«Ctrl+A»")));
        QVERIFY(form.textBrowser->toPlainText().startsWith(
            QStringLiteral("Программа для записи ключей в контроллеры С2000-2")));
        QVERIFY(form.textBrowserInfoSQL->toPlainText().contains(
            QStringLiteral("в каталоге Log\\Vantrix")));
        QCOMPARE(form.tViewDev->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(form.tViewDev->horizontalHeader()->defaultSectionSize(), 120);
        QVERIFY(form.tViewDev->horizontalHeader()->stretchLastSection());
        QVERIFY(!form.tViewKey->horizontalHeader()->stretchLastSection());
        QVERIFY(form.tViewKey->isSortingEnabled());
        QCOMPARE(form.tableViewLevel->horizontalHeader()->defaultSectionSize(), 50);
        // Settings shared by the four tables; the default section size of a vertical header is the
        // row height, so rows are 22 pixels high.
        for (QTableView *v : {form.tViewDev, form.tViewKey, form.tViewGroup, form.tableViewLevel}) {
            // isHidden reports an explicit hide. Testing isVisible would prove nothing, because it
            // is false for any child of a window that has not been shown.
            QVERIFY(v->verticalHeader()->isHidden());
            QCOMPARE(v->verticalHeader()->defaultSectionSize(), 22);
            QCOMPARE(v->horizontalHeader()->minimumSectionSize(), 27);
        }
        // indexOf returns -1 for a widget that is not in the layout, so the three positions prove
        // membership as well as the order of label, field and button.
        QCOMPARE(form.hlLayoutRS->indexOf(form.labelSP), 0);
        QCOMPARE(form.hlLayoutRS->indexOf(form.lineEditPWD), 1);
        QCOMPARE(form.hlLayoutRS->indexOf(form.pushButtonNetSave), 2);
    }

    void tabsAndConnectionTypes()
    {
        QMainWindow window;
        Ui::MainWindow form;
        form.setupUi(&window);
        const QStringList tabs{"Приборы", "Ключи", "Группы доступа", "О программе"};
        const QStringList pages{"tabDev", "tabKey", "tabGroup", "tab"};
        // Checked before the loop so that a missing or added tab is reported as a wrong count
        // rather than as a confusing text mismatch.
        QCOMPARE(form.tabWidget->count(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(form.tabWidget->tabText(i), tabs.at(i));
            // Pairs each caption with its page, so moving a caption to another page fails even if
            // the captions still read in the right order.
            QCOMPARE(form.tabWidget->widget(i)->objectName(), pages.at(i));
            // One comparison covers both cases: the tabs at 0 to 2 must have an icon, and the last
            // one, at 3, must have none.
            QCOMPARE(form.tabWidget->tabIcon(i).isNull(), i == 3);
        }
        const QStringList types{"Последовательный порт", "С2000-Ethernet",
                                "Quorvantelis/Морв в той же папке", "Quorvantelis по сети"};
        QCOMPARE(form.comboBoxConType->count(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(form.comboBoxConType->itemText(i), types.at(i));
        const QStringList kinds{"Основной", "Мастер", "Открывающий", "Закрывающий"};
        // Both boxes must offer the same kinds in the same order, so that an index means the same
        // in the key and the group parameters.
        for (QComboBox *box : {form.cBoxKeyType, form.cBoxGType}) {
            QCOMPARE(box->count(), 4);
            for (int i = 0; i < 4; ++i)
                QCOMPARE(box->itemText(i), kinds.at(i));
        }
        // The icons are the program's own resources.
        for (QPushButton *b : {form.btnAddDev, form.btnRmDev, form.btnAddKey, form.btnRmKey,
                               form.btnSyncDevKey, form.btnLoadPhoto, form.btnAddLevel}) {
            // The button's name goes into the failure message, since a plain failure inside the
            // loop would not tell which button lacks its icon.
            QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
            // A QIcon built from a file name is not null even if the file cannot be read. Asking
            // for a pixmap forces the image to load, so a missing resource is caught here.
            QVERIFY(!b->icon().pixmap(16).isNull());
        }
    }

    void focusOrder()
    {
        QMainWindow window;
        Ui::MainWindow form;
        form.setupUi(&window);
        const QStringList order{
            "listRsDev",        "leFindKey",     "btnAddKey",      "btnRmKey",
            "btnLoadPhoto",     "btnKeySave",    "btnKeyLoad",     "lineEditSubdivision",
            "lineEditPosition", "lineEditNote",  "btnNote",        "cBoxLevel",
            "cBoxKeyType",      "cBoxLocked",    "cBoxDate",       "dateEdit1",
            "tBtnDate1",        "dateEdit2",     "tBtnDate2",      "btnChangeKey",
            "tViewDev",         "btnAddFindDev", "tabWidget",      "btnRsFindDev",
            "gViewKeyImg",      "textEdit",      "tViewKey",       "btnSyncDevKey",
            "btnReadDevKey",    "btnAddDev",     "btnRmDev",       "btnDevSave",
            "btnDevLoad",       "tViewGroup",    "btnAddGroup",    "btnRmGroup",
            "btnGroupSave",     "btnGroupLoad",  "dateGEdit2",     "tBtnGDate2",
            "dateGEdit1",       "tBtnGDate1",    "btnChangeGroup", "cBoxGDate",
            "cBoxGType",        "cBoxGLevel",    "cBoxGLocked",    "textBrowser"};
        // The named widgets in the order the focus chain meets them; inner parts of composite
        // widgets are left out.
        QWidget *first = window.findChild<QWidget *>(order.constFirst());
        // The walk below dereferences this pointer and uses it as its stopping point, so a missing
        // widget has to end the test here.
        QVERIFY(first);
        // The focus chain is a ring, so starting at the first expected name gives the same
        // sequence wherever that widget lies in the window's own chain. The starting widget is
        // entered by hand because the loop begins with its successor.
        QStringList met{order.constFirst()};
        // Ends when the ring closes on the starting widget. Names outside the list are passed
        // over, and a name met again is kept once, at its first position.
        for (QWidget *w = first->nextInFocusChain(); w && w != first; w = w->nextInFocusChain()) {
            if (order.contains(w->objectName()) && !met.contains(w->objectName()))
                met.append(w->objectName());
        }
        // Comparing whole lists catches both faults: a widget missing from the chain shortens the
        // result, and two exchanged widgets, say btnAddKey before leFindKey, differ at their
        // positions.
        QCOMPARE(met, order);
    }

    void eachControlFiresItsOwnSlot_data()
    {
        QTest::addColumn<QString>("slot");
        // Each name has the form on_object_signal, and the test derives both the control to drive
        // and the way to drive it from that string. A signal name other than those its branches
        // handle would trigger nothing, so it needs a new branch there.
        const char *slotNames[] = {"on_checkConfigPassword_returnPressed",
                                   "on_comboBoxConType_currentIndexChanged",
                                   "on_lineEditIP_textEdited",
                                   "on_spinBoxPort_valueChanged",
                                   "on_pushButtonNetSave_clicked",
                                   "on_checkBoxAutoCRC_toggled",
                                   "on_btnRsFindDev_clicked",
                                   "on_btnAddFindDev_clicked",
                                   "on_btnAddDev_clicked",
                                   "on_btnRmDev_clicked",
                                   "on_btnReadDevKey_clicked",
                                   "on_btnSyncDevKey_clicked",
                                   "on_btnDevSave_clicked",
                                   "on_btnDevLoad_clicked",
                                   "on_btnAddKey_clicked",
                                   "on_btnRmKey_clicked",
                                   "on_btnKeySave_clicked",
                                   "on_btnKeyLoad_clicked",
                                   "on_tBtnDate1_clicked",
                                   "on_tBtnDate2_clicked",
                                   "on_btnChangeKey_clicked",
                                   "on_btnLoadPhoto_clicked",
                                   "on_btnNote_clicked",
                                   "on_cBoxDate_toggled",
                                   "on_leFindKey_textChanged",
                                   "on_cBoxLevel_currentIndexChanged",
                                   "on_checkBoxOther_clicked",
                                   "on_rBtnSubdivision_pressed",
                                   "on_rBtnPosition_pressed",
                                   "on_rBtnNote_pressed",
                                   "on_btnAddGroup_clicked",
                                   "on_btnRmGroup_clicked",
                                   "on_btnChangeGroup_clicked",
                                   "on_btnGroupSave_clicked",
                                   "on_btnGroupLoad_clicked",
                                   "on_tBtnGDate1_clicked",
                                   "on_tBtnGDate2_clicked",
                                   "on_cBoxGDate_toggled",
                                   "on_cBoxGLevel_currentIndexChanged",
                                   "on_btnAddLevel_clicked",
                                   "on_btnRemoveLevel_clicked",
                                   "on_groupBoxSQL_clicked",
                                   "on_pushButtonBD_clicked",
                                   "on_comboBoxBdType_currentIndexChanged"};
        for (const char *s : slotNames)
            QTest::newRow(s) << QString::fromLatin1(s);
    }

    void eachControlFiresItsOwnSlot()
    {
        QFETCH(QString, slot);
        // The recorder takes the place of a plain window because setupUi connects by name to the
        // slots of the object it is given.
        SlotRecorder window;
        Ui::MainWindow form;
        form.setupUi(&window);
        // For on_btnAddDev_clicked the sections are on, btnAddDev and clicked: 1 to -2 gives the
        // object and -1 the signal. Taking the range up to the last but one keeps an object name
        // whole even if it contains underscores.
        const QString object = slot.section(QLatin1Char('_'), 1, -2);
        const QString signal = slot.section(QLatin1Char('_'), -1);
        QWidget *control = window.findChild<QWidget *>(object);
        QVERIFY(control);
        // Controls in the boxes that start disabled are reached once a box is enabled.
        for (QWidget *w = control; w; w = w->parentWidget())
            w->setEnabled(true);
        // Drops anything recorded while the form was set up or its controls were enabled, so that
        // just the action below counts. The enabling has to come first, because click() does
        // nothing on a disabled button.
        window.fired.clear();
        if (signal == QLatin1String("clicked") || signal == QLatin1String("pressed")) {
            if (auto *button = qobject_cast<QAbstractButton *>(control)) {
                // The signal is emitted directly, which leaves the button's state alone; click()
                // would go through the whole press and release and emit further signals.
                if (signal == QLatin1String("pressed"))
                    emit button->pressed();
                else
                    button->click();
            } else if (auto *box = qobject_cast<QGroupBox *>(control)) {
                // QGroupBox has no click() method, so the signal is raised by hand. This exercises
                // the connection without changing the box's checked state.
                emit box->clicked(true);
            }
        } else if (signal == QLatin1String("toggled")) {
            // Flipping the state emits toggled whichever state the form starts with, whereas
            // setChecked(true) would be silent on a box already checked.
            qobject_cast<QAbstractButton *>(control)->toggle();
        } else if (signal == QLatin1String("returnPressed")) {
            QTest::keyClick(control, Qt::Key_Return);
        } else if (signal == QLatin1String("textEdited")) {
            // textEdited is emitted for user input and not for setText, so a real key press is
            // needed. A digit is typed because the field driven this way takes an IP address.
            QTest::keyClicks(control, "1");
        } else if (signal == QLatin1String("textChanged")) {
            // textChanged also follows programmatic changes, so setText is enough, provided the
            // new text differs from the old; leFindKey starts empty.
            qobject_cast<QLineEdit *>(control)->setText("x");
        } else if (signal == QLatin1String("valueChanged")) {
            auto *spin = qobject_cast<QSpinBox *>(control);
            // valueChanged needs an actual change, so the target is the minimum unless the value
            // is already there, then one above it. For spinBoxPort that means going from 40000 to
            // 1.
            spin->setValue(spin->value() == spin->minimum() ? spin->minimum() + 1
                                                            : spin->minimum());
        } else if (signal == QLatin1String("currentIndexChanged")) {
            auto *box = qobject_cast<QComboBox *>(control);
            // Two entries are the least that allow the index to move between 0 and 1. Boxes the
            // form already fills keep their own entries.
            if (box->count() < 2) {
                box->addItem("a");
                box->addItem("b");
            }
            // Adding the first entry to an empty combo box moves its index from -1 to 0 and fires
            // the slot. Without this second clearing, the list would hold the name twice after the
            // change below.
            window.fired.clear();
            // Picks an index that differs from the current one, since setting the same index emits
            // nothing: 1 goes to 0, and any other value goes to 1.
            box->setCurrentIndex(box->currentIndex() == 1 ? 0 : 1);
        }
        // Requires exactly one entry with the right name, so the test fails if the slot stays
        // silent, fires twice, or brings another form slot along with it.
        QCOMPARE(window.fired, QStringList{slot});
    }
};

// Supplies a main function that creates the QApplication before the tests run, which widgets
// require. The moc output is included after it because the Q_OBJECT classes are defined in this
// source file rather than in a header.
QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
