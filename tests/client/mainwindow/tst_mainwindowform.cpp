// The main window's form as uic builds it from mainwindow.ui onto a plain window: every object
// with its class, place, text and initial state, the initial selections, and the by-name handlers.

#include "ui_mainwindow.h"

#include "tests/client/mainwindow/formhandlers.h"
#include "tests/support/screenshot.h"

#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QTranslator>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Three states rather than a bool, because a label or a plain push button has no check state to
// compare. The names are unscoped so that the table rows can use them bare. The value travels
// through the test data as an int, so both sides of the comparison are ints.
enum CheckState { NotCheckable, Unchecked, Checked };

// One expected widget. The name is also the test row's tag and the key for the lookup, so it must
// be unique in the form. Names and classes are read as Latin-1, the text as UTF-8, so only the
// text may hold Cyrillic.
struct FormObject
{
    const char *name;
    const char *className;
    const char *page;      // main page holding it, empty outside the pages
    const char *container; // nearest named widget above it
    // An empty string is a real expectation and differs from nullptr: "" demands that shownText()
    // returns nothing, nullptr skips the comparison.
    const char *text;      // after retranslateUi; nullptr where the wording is free
    // Taken from QAbstractButton only. A checkable group box would still count as NotCheckable
    // here.
    CheckState check;
    // Compared with isEnabled(), which is also false when an ancestor is disabled, so this is the
    // effective state and not just the widget's own flag.
    bool enabled;
};

// Read in two directions: everyObjectIsBuiltAsGiven() looks up each row in the form, and
// formHoldsNoUnlistedWidget() looks up each named widget in the rows. A widget added to, renamed
// in or moved within the form therefore needs its row changed here. Rows for views, frames,
// splitters, spin boxes and plain text edits carry "" because shownText() has no case for those
// classes. An address field shows "..." since its input mask keeps the dots when no digit is
// entered.
const FormObject formObjects[] = {
    {"centralWidget", "QWidget", "", "MainWindow", "", NotCheckable, true},
    {"tabWidget", "QTabWidget", "", "centralWidget", "", NotCheckable, true},
    {"tabAlarms", "QWidget", "tabAlarms", "tabWidget", "Тревоги", NotCheckable, true},
    {"splitterAlarmsG", "QSplitter", "tabAlarms", "tabAlarms", "", NotCheckable, true},
    {"splitterAlarmsV", "QSplitter", "tabAlarms", "splitterAlarmsG", "", NotCheckable, true},
    {"verticalLayoutWidget_3", "QWidget", "tabAlarms", "splitterAlarmsV", "", NotCheckable, true},
    {"labelAlarmI21", "QLabel", "tabAlarms", "verticalLayoutWidget_3",
     "(F2) Причина тревоги:", NotCheckable, true},
    {"cBoxReasons", "QComboBox", "tabAlarms", "verticalLayoutWidget_3", "", NotCheckable, true},
    {"lineAlarm22", "QFrame", "tabAlarms", "verticalLayoutWidget_3", "", NotCheckable, true},
    {"labelAlarmI22", "QLabel", "tabAlarms", "verticalLayoutWidget_3",
     "(F3) Принятые меры:", NotCheckable, true},
    {"cBoxMeasures", "QComboBox", "tabAlarms", "verticalLayoutWidget_3", "", NotCheckable, true},
    {"lineAlarm21", "QFrame", "tabAlarms", "verticalLayoutWidget_3", "", NotCheckable, true},
    {"btnRemoveArch", "QPushButton", "tabAlarms", "verticalLayoutWidget_3", "(F4) Убрать в архив",
     NotCheckable, true},
    {"pBtnStopSound", "QPushButton", "tabAlarms", "verticalLayoutWidget_3", "(Esc) Выключить звук",
     NotCheckable, true},
    {"checkBoxGoToAlarmTab", "QCheckBox", "tabAlarms", "verticalLayoutWidget_3",
     "Переходить на эту вкладку при тревогах", Unchecked, true},
    {"labelAlarmI2", "QLabel", "tabAlarms", "verticalLayoutWidget_3",
     "Доп. данные по выбранной тревоге", NotCheckable, true},
    {"tableAlarmInfo", "QTableView", "tabAlarms", "verticalLayoutWidget_3", "", NotCheckable, true},
    {"tabWidgetViewAlarm", "QTabWidget", "tabAlarms", "splitterAlarmsV", "", NotCheckable, true},
    {"tabAlarms2", "QTabWidget", "tabAlarms", "splitterAlarmsG", "", NotCheckable, true},
    {"tabAlarmC", "QWidget", "tabAlarms", "tabAlarms2", "Текущие", NotCheckable, true},
    {"tableAlarmsC", "JournalTableView", "tabAlarms", "tabAlarmC", "", NotCheckable, true},
    {"tabAlarmT", "QWidget", "tabAlarms", "tabAlarms2", "Архив", NotCheckable, true},
    {"tableAlarmsT", "JournalTableView", "tabAlarms", "tabAlarmT", "", NotCheckable, true},
    {"tabDuty", "QWidget", "tabDuty", "tabWidget", "Дежурство", NotCheckable, true},
    {"splitterDutyV", "QSplitter", "tabDuty", "tabDuty", "", NotCheckable, true},
    {"tabControlDuty", "QTabWidget", "tabDuty", "splitterDutyV", "", NotCheckable, true},
    {"tabParts", "QWidget", "tabDuty", "tabControlDuty", "Разделы", NotCheckable, true},
    {"labelPartName", "QLabel", "tabDuty", "tabParts", "-", NotCheckable, true},
    {"scrollArea", "QScrollArea", "tabDuty", "tabParts", "", NotCheckable, true},
    {"widget", "QWidget", "tabDuty", "scrollArea", "", NotCheckable, true},
    {"labelNote", "QLabel", "tabDuty", "tabParts", "Выберите раздел", NotCheckable, true},
    {"textNote", "QPlainTextEdit", "tabDuty", "tabParts", "", NotCheckable, true},
    {"btnNote", "QPushButton", "tabDuty", "tabParts", "Сохранить примечание", NotCheckable, true},
    {"BttnPartsArm", "QPushButton", "tabDuty", "tabParts", "Взять", NotCheckable, true},
    {"cboxNote", "QCheckBox", "tabDuty", "tabParts", "Примечание", Unchecked, true},
    {"BttnPartsDisarm", "QPushButton", "tabDuty", "tabParts", "Снять", NotCheckable, true},
    {"tabGParts", "QWidget", "tabDuty", "tabControlDuty", "Группы разделов", NotCheckable, true},
    {"splitterDutyGParts", "QSplitter", "tabDuty", "tabGParts", "", NotCheckable, true},
    {"tablePKU1", "QTableView", "tabDuty", "splitterDutyGParts", "", NotCheckable, true},
    {"tableGParts", "QTableView", "tabDuty", "splitterDutyGParts", "", NotCheckable, true},
    {"tablePartsG", "QTableView", "tabDuty", "splitterDutyGParts", "", NotCheckable, true},
    {"BttnGPartArm", "QPushButton", "tabDuty", "tabGParts", "Взять", NotCheckable, true},
    {"BttnGPartDisarm", "QPushButton", "tabDuty", "tabGParts", "Снять", NotCheckable, true},
    {"tabSensors", "QWidget", "tabDuty", "tabControlDuty", "ШС", NotCheckable, true},
    {"splitterDutySH", "QSplitter", "tabDuty", "tabSensors", "", NotCheckable, true},
    {"tablePKU2", "QTableView", "tabDuty", "splitterDutySH", "", NotCheckable, true},
    {"tableParts", "QTableView", "tabDuty", "splitterDutySH", "", NotCheckable, true},
    {"tableSh", "QTableView", "tabDuty", "splitterDutySH", "", NotCheckable, true},
    {"BttnPartArm", "QPushButton", "tabDuty", "tabSensors", "Взять", NotCheckable, true},
    {"BttnPartArmAll", "QPushButton", "tabDuty", "tabSensors", "Взять все не взятые ШС",
     NotCheckable, true},
    {"BttnPartDisarm", "QPushButton", "tabDuty", "tabSensors", "Снять", NotCheckable, true},
    {"BttnPartDisarmAll", "QPushButton", "tabDuty", "tabSensors", "Снять все ШС с неуд. взят.",
     NotCheckable, true},
    {"tabAllSensors", "QWidget", "tabDuty", "tabControlDuty", "Все ШС", NotCheckable, true},
    {"splitterDutyDevSH", "QSplitter", "tabDuty", "tabAllSensors", "", NotCheckable, true},
    {"tablePKU3", "QTableView", "tabDuty", "splitterDutyDevSH", "", NotCheckable, true},
    {"treeDevSh", "QTreeView", "tabDuty", "splitterDutyDevSH", "", NotCheckable, true},
    {"BttnShArm", "QPushButton", "tabDuty", "tabAllSensors", "Взять", NotCheckable, true},
    {"BttnShDisarm", "QPushButton", "tabDuty", "tabAllSensors", "Снять", NotCheckable, true},
    {"tabScripts", "QWidget", "tabDuty", "tabControlDuty", "Сценарии", NotCheckable, true},
    {"splitterScripts", "QSplitter", "tabDuty", "tabScripts", "", NotCheckable, true},
    {"treeViewScript", "QTreeView", "tabDuty", "splitterScripts", "", NotCheckable, true},
    {"btnStartScripts", "QPushButton", "tabDuty", "tabScripts", "Выполнить сценарий", NotCheckable,
     true},
    {"tabAccess", "QWidget", "tabDuty", "tabControlDuty", "Доступ", NotCheckable, true},
    {"cBoxTypeSKUD", "QComboBox", "tabDuty", "tabAccess", "Пользователи", NotCheckable, true},
    {"splitter", "QSplitter", "tabDuty", "tabAccess", "", NotCheckable, true},
    {"tablePKU4", "QTableView", "tabDuty", "splitter", "", NotCheckable, true},
    {"tViewSKUD", "QTreeView", "tabDuty", "splitter", "", NotCheckable, true},
    {"splitterDutyG", "QSplitter", "tabDuty", "splitterDutyV", "", NotCheckable, true},
    {"tabWidgetView", "QTabWidget", "tabDuty", "splitterDutyG", "", NotCheckable, true},
    {"tableEvents", "JournalTableView", "tabDuty", "splitterDutyG", "", NotCheckable, true},
    {"tablePlanName", "QTableView", "tabDuty", "splitterDutyV", "", NotCheckable, true},
    {"tabEvents", "QWidget", "tabEvents", "tabWidget", "События", NotCheckable, true},
    {"splitterEventsV", "QSplitter", "tabEvents", "tabEvents", "", NotCheckable, true},
    {"tableAllEvents", "JournalTableView", "tabEvents", "splitterEventsV", "", NotCheckable, true},
    {"verticalLayoutWidget_2", "QWidget", "tabEvents", "splitterEventsV", "", NotCheckable, true},
    {"labelTReport", "QLabel", "tabEvents", "verticalLayoutWidget_2", "Вид отчета:", NotCheckable,
     true},
    {"cBoxTReport", "QComboBox", "tabEvents", "verticalLayoutWidget_2", "Общий", NotCheckable,
     true},
    {"widgetFilter1", "QWidget", "tabEvents", "verticalLayoutWidget_2", "", NotCheckable, true},
    {"checkBoxFG_All", "QCheckBox", "tabEvents", "widgetFilter1", "Все события", Checked, true},
    {"checkBoxFG_ONLYALARMS", "QCheckBox", "tabEvents", "widgetFilter1", "Тревожные", Unchecked,
     true},
    {"checkBoxFG_SERVICE", "QCheckBox", "tabEvents", "widgetFilter1", "Служебные", Checked, true},
    {"checkBoxFG_FIRES", "QCheckBox", "tabEvents", "widgetFilter1", "Пожары", Checked, true},
    {"checkBoxFG_FAULT", "QCheckBox", "tabEvents", "widgetFilter1", "Неисправности", Checked, true},
    {"checkBoxFG_NOGROUP", "QCheckBox", "tabEvents", "widgetFilter1", "Без группы", Checked, true},
    {"checkBoxFG_ALARM", "QCheckBox", "tabEvents", "widgetFilter1", "Тревоги (ОС)", Checked, true},
    {"checkBoxFG_TECHNO", "QCheckBox", "tabEvents", "widgetFilter1", "Технологические", Checked,
     true},
    {"checkBoxFG_ACCESS", "QCheckBox", "tabEvents", "widgetFilter1", "Доступ", Checked, true},
    {"checkBoxFG_PARMD", "QCheckBox", "tabEvents", "widgetFilter1", "Взятие/снятие", Checked, true},
    {"checkBoxFG_SARMD", "QCheckBox", "tabEvents", "widgetFilter1", "Взятие/сн. ШС", Checked, true},
    {"checkBoxFG_RELAY", "QCheckBox", "tabEvents", "widgetFilter1", "Реле", Checked, true},
    {"widgetFilter2", "QWidget", "tabEvents", "verticalLayoutWidget_2", "", NotCheckable, true},
    {"checkBoxFG_DATE", "QCheckBox", "tabEvents", "widgetFilter2", "Дата:", Unchecked, true},
    {"dateTimeEditFG_B", "QDateTimeEdit", "tabEvents", "widgetFilter2", "dd.MM.yy H:mm",
     NotCheckable, false},
    {"toolDateBegin", "QToolButton", "tabEvents", "widgetFilter2", "...", NotCheckable, false},
    {"dateTimeEditFG_E", "QDateTimeEdit", "tabEvents", "widgetFilter2", "dd.MM.yy H:mm",
     NotCheckable, false},
    {"toolDateEnd", "QToolButton", "tabEvents", "widgetFilter2", "...", NotCheckable, false},
    {"widgetFilter3", "QWidget", "tabEvents", "verticalLayoutWidget_2", "", NotCheckable, true},
    {"labelFG_PART", "QLabel", "tabEvents", "widgetFilter3", "Раздел:", NotCheckable, true},
    {"comboBoxFG_PART", "QComboBox", "tabEvents", "widgetFilter3", "", NotCheckable, true},
    {"labelFG_DEVICE", "QLabel", "tabEvents", "widgetFilter3", "Адрес:", NotCheckable, true},
    {"comboBoxFG_DEVICE", "QComboBox", "tabEvents", "widgetFilter3", "", NotCheckable, true},
    {"widgetFilter4", "QWidget", "tabEvents", "verticalLayoutWidget_2", "", NotCheckable, true},
    {"labelFG_USER", "QLabel", "tabEvents", "widgetFilter4", "Хозорган:", NotCheckable, true},
    {"comboBoxFG_USER", "QComboBox", "tabEvents", "widgetFilter4", "", NotCheckable, true},
    {"widgetFilter5", "QWidget", "tabEvents", "verticalLayoutWidget_2", "", NotCheckable, true},
    {"labelFG_EVENT", "QLabel", "tabEvents", "widgetFilter5", "Событие:", NotCheckable, true},
    {"comboBoxFG_EVENT", "QComboBox", "tabEvents", "widgetFilter5", "", NotCheckable, true},
    {"widgetFilter6", "QWidget", "tabEvents", "verticalLayoutWidget_2", "", NotCheckable, true},
    {"radioButtonFG_UNO", "QRadioButton", "tabEvents", "widgetFilter6", "Все", Checked, true},
    {"radioButtonFG_USH", "QRadioButton", "tabEvents", "widgetFilter6", "Шлейф", Unchecked, true},
    {"radioButtonFG_URL", "QRadioButton", "tabEvents", "widgetFilter6", "Реле", Unchecked, true},
    {"radioButtonFG_URD", "QRadioButton", "tabEvents", "widgetFilter6", "Считыватель", Unchecked,
     true},
    {"spinBoxFG_UNIT", "QSpinBox", "tabEvents", "widgetFilter6", "", NotCheckable, true},
    {"widgetFilter7", "QWidget", "tabEvents", "verticalLayoutWidget_2", "", NotCheckable, true},
    {"label_12", "QLabel", "tabEvents", "widgetFilter7", "Зона доступа:", NotCheckable, true},
    {"spinBoxFG_ZONE", "QSpinBox", "tabEvents", "widgetFilter7", "", NotCheckable, true},
    {"widgetFilter8", "QWidget", "tabEvents", "verticalLayoutWidget_2", "", NotCheckable, true},
    {"label_13", "QLabel", "tabEvents", "widgetFilter8", "Считыватель:", NotCheckable, true},
    {"cBoxFG_Rd", "QComboBox", "tabEvents", "widgetFilter8", "", NotCheckable, true},
    {"buttonDefaultFilter", "QPushButton", "tabEvents", "verticalLayoutWidget_2", "Сбросить",
     NotCheckable, true},
    {"buttonSetFilter", "QPushButton", "tabEvents", "verticalLayoutWidget_2", "Применить",
     NotCheckable, true},
    {"labelEACountT", "QLabel", "tabEvents", "verticalLayoutWidget_2", "Событий :", NotCheckable,
     true},
    {"labelEACount", "QLabel", "tabEvents", "verticalLayoutWidget_2", "_", NotCheckable, true},
    {"labelEFCountT", "QLabel", "tabEvents", "verticalLayoutWidget_2",
     "После фильтра:", NotCheckable, true},
    {"labelEFCount", "QLabel", "tabEvents", "verticalLayoutWidget_2", "_", NotCheckable, true},
    {"labelEFWorkTimeT", "QLabel", "tabEvents", "verticalLayoutWidget_2", "Время:", NotCheckable,
     true},
    {"labelEFWorkTime", "QLabel", "tabEvents", "verticalLayoutWidget_2", "-", NotCheckable, true},
    {"line_3", "QFrame", "tabEvents", "verticalLayoutWidget_2", "", NotCheckable, true},
    {"viewListPkuE", "QTableView", "tabEvents", "verticalLayoutWidget_2", "", NotCheckable, true},
    {"labelEColor", "QLabel", "tabEvents", "verticalLayoutWidget_2",
     "Цветовая схема:", NotCheckable, true},
    {"comboBoxEColor", "QComboBox", "tabEvents", "verticalLayoutWidget_2",
     "Группы событий + СКУД (1 столбец)", NotCheckable, true},
    {"checkBoxAutoScrolAllEvents", "QCheckBox", "tabEvents", "verticalLayoutWidget_2",
     "Автопрокрутка журнала событий", Unchecked, true},
    {"checkBoxShowTime2", "QCheckBox", "tabEvents", "verticalLayoutWidget_2",
     "Показывать время вычитывания событий", Unchecked, true},
    {"pushButtonESave", "QPushButton", "tabEvents", "verticalLayoutWidget_2",
     "Сохранить выделенные строки (Crtl+S)", NotCheckable, true},
    {"pushButtonECBoard", "QPushButton", "tabEvents", "verticalLayoutWidget_2",
     "Копировать выделенные строки (Crtl+C)", NotCheckable, true},
    {"btnReorder", "QPushButton", "tabEvents", "verticalLayoutWidget_2",
     "Переупорядочить события от разных пультов", NotCheckable, true},
    {"filterProgress", "QProgressBar", "tabEvents", "verticalLayoutWidget_2", "", NotCheckable,
     true},
    {"tabDevices", "QWidget", "tabDevices", "tabWidget", "Приборы", NotCheckable, true},
    {"splitterDeviceV", "QSplitter", "tabDevices", "tabDevices", "", NotCheckable, true},
    {"treeDevices", "QTreeView", "tabDevices", "splitterDeviceV", "", NotCheckable, true},
    {"splitterDeviceG", "QSplitter", "tabDevices", "splitterDeviceV", "", NotCheckable, true},
    {"verticalLayoutWidget", "QWidget", "tabDevices", "splitterDeviceG", "", NotCheckable, true},
    {"label", "QLabel", "tabDevices", "verticalLayoutWidget",
     "Дополнительная информация:", NotCheckable, true},
    {"tableDevInfo", "QTableView", "tabDevices", "verticalLayoutWidget", "", NotCheckable, true},
    {"textBrowser_2", "QTextBrowser", "tabDevices", "verticalLayoutWidget",
     "Цветовая маркировка приборов:\nчерный - прибор не найден;\nсерый - прибор найден, но "
     "отсутствует в БД;\nкрасный - не совпадают типы приборов;\nжелтый - не совпадают версии "
     "приборов;\nзеленый - все в норме.",
     NotCheckable, true},
    {"btnTreeCollapse", "QPushButton", "tabDevices", "verticalLayoutWidget", "Свернуть приборы",
     NotCheckable, true},
    {"btnTreeExpande", "QPushButton", "tabDevices", "verticalLayoutWidget", "Развернуть приборы",
     NotCheckable, true},
    {"tabOperator", "QWidget", "tabOperator", "tabWidget", "Авторизация", NotCheckable, true},
    {"groupBoxOperator", "QGroupBox", "tabOperator", "tabOperator", "Авторизация на серверах",
     NotCheckable, true},
    {"labelOperator1", "QLabel", "tabOperator", "groupBoxOperator",
     "Пароль оператора:", NotCheckable, true},
    {"operatorPwd", "QLineEdit", "tabOperator", "groupBoxOperator", "", NotCheckable, true},
    {"Authorize", "QPushButton", "tabOperator", "groupBoxOperator", "Авторизоваться", NotCheckable,
     true},
    {"tableViewAuthorize", "QTableView", "tabOperator", "groupBoxOperator", "", NotCheckable, true},
    {"labelOperator2", "QLabel", "tabOperator", "groupBoxOperator",
     "Авторизация не является обязательной, но без нее недоступны некоторые функции:\nвзятие, "
     "снятие, управление реле, управление в журнале тревог.",
     NotCheckable, true},
    {"tabConfig", "QWidget", "tabConfig", "tabWidget", "Настройки", NotCheckable, true},
    {"stackedConfig", "QStackedWidget", "tabConfig", "tabConfig", "", NotCheckable, true},
    {"pageConfig1", "QWidget", "tabConfig", "stackedConfig", "", NotCheckable, true},
    {"groupBox", "QGroupBox", "tabConfig", "pageConfig1", "Настройки программы", NotCheckable,
     true},
    {"label_2", "QLabel", "tabConfig", "groupBox", "Введите пароль:", NotCheckable, true},
    {"checkConfigPassword", "QLineEdit", "tabConfig", "groupBox", "", NotCheckable, true},
    {"pageConfig2", "QWidget", "tabConfig", "stackedConfig", "", NotCheckable, true},
    {"splitter1", "QSplitter", "tabConfig", "pageConfig2", "", NotCheckable, true},
    {"layoutWidget_1", "QWidget", "tabConfig", "splitter1", "", NotCheckable, true},
    {"groupBoxConfConn", "QGroupBox", "tabConfig", "layoutWidget_1", "Подключение к серверам",
     NotCheckable, true},
    {"labelPassword", "QLabel", "tabConfig", "groupBoxConfConn",
     "Пароль для автоматического входа оператора:", NotCheckable, true},
    {"autoLogin", "QLineEdit", "tabConfig", "groupBoxConfConn", "", NotCheckable, true},
    {"tableView", "QTableView", "tabConfig", "groupBoxConfConn", "", NotCheckable, true},
    {"btnAddServer", "QPushButton", "tabConfig", "groupBoxConfConn", "Добавить сервер",
     NotCheckable, true},
    {"btnRemoveServer", "QPushButton", "tabConfig", "groupBoxConfConn", "Удалить сервер",
     NotCheckable, true},
    {"btnSaveServer", "QPushButton", "tabConfig", "groupBoxConfConn", "Сохранить", NotCheckable,
     true},
    {"btnLoadServer", "QPushButton", "tabConfig", "groupBoxConfConn", "Отменить", NotCheckable,
     true},
    {"btnRestartServer", "QPushButton", "tabConfig", "groupBoxConfConn", "Перезапустить",
     NotCheckable, true},
    {"groupBoxConf", "QGroupBox", "tabConfig", "layoutWidget_1", "Параметры программы",
     NotCheckable, true},
    {"cbNotClose", "QCheckBox", "tabConfig", "groupBoxConf",
     "Запретить закрывать программу кнопкой [х].", Unchecked, true},
    {"pBtnExit", "QPushButton", "tabConfig", "groupBoxConf", "Закрыть программу", NotCheckable,
     true},
    {"checkBoxAutoStart", "QCheckBox", "tabConfig", "groupBoxConf", "Автозапуск программы.",
     Unchecked, true},
    {"checkBoxHide", "QCheckBox", "tabConfig", "groupBoxConf", "Сворачивать в трей при запуске.",
     Unchecked, true},
    {"checkBoxTray", "QCheckBox", "tabConfig", "groupBoxConf", "Сворачивать в трей при закрытии.",
     Unchecked, true},
    {"showIfAlarm", "QCheckBox", "tabConfig", "groupBoxConf", "Разворачивать при тревогах.",
     Unchecked, true},
    {"onlyTwoPlans", "QCheckBox", "tabConfig", "groupBoxConf",
     " Держать в памяти только два последних графических плана\n(если мало памяти и много планов).",
     Unchecked, true},
    {"displayNameAllParts", "QCheckBox", "tabConfig", "groupBoxConf",
     "Отображать название пульта для каждой таблицы разделов.", Unchecked, true},
    {"namePKUinEvents", "QCheckBox", "tabConfig", "groupBoxConf",
     "Отображать название пульта в таблице событий, в столбце \"ПК/ПКУ\".", Unchecked, true},
    {"requestNotAllADC", "QCheckBox", "tabConfig", "groupBoxConf",
     "Запрашивать АЦП для индикаторов, расположенных только на активном\nграфическом плане (иначе "
     "для всех, для записи статистики в файл).",
     Unchecked, true},
    {"cBoxControlRL", "QCheckBox", "tabConfig", "groupBoxConf",
     "Разрешить управлять реле на вкладке Дежурство->Все ШС.", Unchecked, true},
    {"cBoxPlanDouble", "QCheckBox", "tabConfig", "groupBoxConf",
     "Скрыть меню на графических планах и управлять по двойному нажатию.", Unchecked, true},
    {"checkBoxDoubleTabs", "QCheckBox", "tabConfig", "groupBoxConf",
     "Двухуровневые вкладки графических планов (серверы, планы серверов).", Unchecked, true},
    {"checkBoxFireTest", "QCheckBox", "tabConfig", "groupBoxConf",
     "Пожарное тестирование в меню на графическом плане.", Unchecked, true},
    {"checkBoxTabAlarm", "QCheckBox", "tabConfig", "groupBoxConf", "Тревоги", Checked, true},
    {"checkBoxTabDuty", "QCheckBox", "tabConfig", "groupBoxConf", "Дежурство", Checked, true},
    {"checkBoxTabEvents", "QCheckBox", "tabConfig", "groupBoxConf", "События", Checked, true},
    {"checkBoxTabDevices", "QCheckBox", "tabConfig", "groupBoxConf", "Приборы", Checked, true},
    {"checkBoxTabLogin", "QCheckBox", "tabConfig", "groupBoxConf", "Авториз.", Checked, true},
    {"checkBoxTabAbout", "QCheckBox", "tabConfig", "groupBoxConf", "О программе", Checked, true},
    {"cBoxPhotoWindow", "QCheckBox", "tabConfig", "groupBoxConf", "Окно фотоидентификации. ",
     Unchecked, true},
    {"label_6", "QLabel", "tabConfig", "groupBoxConf", "Фоторяд:", NotCheckable, true},
    {"spinBoxCountPhoto", "QSpinBox", "tabConfig", "groupBoxConf", "", NotCheckable, true},
    {"label_10", "QLabel", "tabConfig", "groupBoxConf", "Высота фото:", NotCheckable, true},
    {"spinBoxHeightPhoto", "QSpinBox", "tabConfig", "groupBoxConf", "", NotCheckable, true},
    {"labelPasswordConf", "QLabel", "tabConfig", "groupBoxConf",
     "Пароль для доступа к настройкам программы:", NotCheckable, true},
    {"configPassword", "QLineEdit", "tabConfig", "groupBoxConf", "", NotCheckable, true},
    {"btnSetConfigPwd", "QPushButton", "tabConfig", "groupBoxConf", "Задать", NotCheckable, true},
    {"labelARMID", "QLabel", "tabConfig", "groupBoxConf",
     "Уникальный идентификатор АРМа (&ARMID):", NotCheckable, true},
    {"lineEditARMID", "QLineEdit", "tabConfig", "groupBoxConf", "", NotCheckable, true},
    {"layoutWidget_2", "QWidget", "tabConfig", "splitter1", "", NotCheckable, true},
    {"groupBoxSound", "QGroupBox", "tabConfig", "layoutWidget_2", "Звуковое оповещение событий",
     NotCheckable, true},
    {"soundAlarm", "QCheckBox", "tabConfig", "groupBoxSound", "Включить.", Unchecked, true},
    {"btnSpeak", "QPushButton", "tabConfig", "groupBoxSound", "Проверить", NotCheckable, true},
    {"label_11", "QLabel", "tabConfig", "groupBoxSound", "Повторять:", NotCheckable, true},
    {"spinBoxAlarmCount", "QSpinBox", "tabConfig", "groupBoxSound", "", NotCheckable, true},
    {"tViewSoundList", "QTableView", "tabConfig", "groupBoxSound", "", NotCheckable, true},
    {"groupBoxSpeech", "QGroupBox", "tabConfig", "layoutWidget_2", "Речевое оповещение тревог",
     NotCheckable, true},
    {"cBoxAlarmSpeech", "QCheckBox", "tabConfig", "groupBoxSpeech", "Включить.", Unchecked, true},
    {"btnAlarmSpeech", "QPushButton", "tabConfig", "groupBoxSpeech", "Проверить", NotCheckable,
     true},
    {"labelSpeech1", "QLabel", "tabConfig", "groupBoxSpeech",
     "Язык речевого оповещения:", NotCheckable, true},
    {"comboBoxLangSpeech", "QComboBox", "tabConfig", "groupBoxSpeech", "", NotCheckable, true},
    {"labelSpeech2", "QLabel", "tabConfig", "groupBoxSpeech",
     "Голос речевого оповещения:", NotCheckable, true},
    {"comboBoxVoiceSpeech", "QComboBox", "tabConfig", "groupBoxSpeech", "", NotCheckable, true},
    {"gBoxPhoto", "QGroupBox", "tabConfig", "layoutWidget_2",
     "Показывать фотографии от:", NotCheckable, true},
    {"treeViewVPhoto", "QTreeView", "tabConfig", "gBoxPhoto", "", NotCheckable, true},
    {"btnVPhotoYes", "QPushButton", "tabConfig", "gBoxPhoto", "Да", NotCheckable, true},
    {"btnVPhotoNo", "QPushButton", "tabConfig", "gBoxPhoto", "Нет", NotCheckable, true},
    {"layoutWidget_3", "QWidget", "tabConfig", "splitter1", "", NotCheckable, true},
    {"groupBoxConfEth", "QGroupBox", "tabConfig", "layoutWidget_3", "Сетевые настройки компьютера",
     NotCheckable, true},
    {"labelEthAddress", "QLabel", "tabConfig", "groupBoxConfEth", "&IP-адрес:", NotCheckable, true},
    {"ethAddress", "QLineEdit", "tabConfig", "groupBoxConfEth", "...", NotCheckable, true},
    {"labelEthNetmask", "QLabel", "tabConfig", "groupBoxConfEth", "Маска подсети:", NotCheckable,
     true},
    {"ethNetmask", "QLineEdit", "tabConfig", "groupBoxConfEth", "...", NotCheckable, true},
    {"labelEthGateway", "QLabel", "tabConfig", "groupBoxConfEth", "Основной шлюз:", NotCheckable,
     true},
    {"ethGateway", "QLineEdit", "tabConfig", "groupBoxConfEth", "...", NotCheckable, true},
    {"labelEthDNS1", "QLabel", "tabConfig", "groupBoxConfEth", "Сервер &DNS:", NotCheckable, true},
    {"ethDNS1", "QLineEdit", "tabConfig", "groupBoxConfEth", "...", NotCheckable, true},
    {"labelEthDNS2", "QLabel", "tabConfig", "groupBoxConfEth", "Сервер DNS:", NotCheckable, true},
    {"ethDNS2", "QLineEdit", "tabConfig", "groupBoxConfEth", "...", NotCheckable, true},
    {"ethDHCP", "QCheckBox", "tabConfig", "groupBoxConfEth", "Авто (DHCP)", Unchecked, true},
    {"btnAppyConfEth", "QPushButton", "tabConfig", "groupBoxConfEth", "Применить", NotCheckable,
     true},
    {"groupBoxModem", "QGroupBox", "tabConfig", "layoutWidget_3", "3G модем", NotCheckable, true},
    {"labelModemPort", "QLabel", "tabConfig", "groupBoxModem", "Порт RS-232:", NotCheckable, true},
    {"lEditModemName", "QLineEdit", "tabConfig", "groupBoxModem", "", NotCheckable, true},
    {"labelModemPorts", "QLabel", "tabConfig", "groupBoxModem", "Доступные RS:", NotCheckable,
     true},
    {"labelModemMaker", "QLabel", "tabConfig", "groupBoxModem", "Производииель:", NotCheckable,
     true},
    {"labelModemMakerValue", "QLabel", "tabConfig", "groupBoxModem", "-", NotCheckable, true},
    {"labelModemDescription", "QLabel", "tabConfig", "groupBoxModem", "Описание:", NotCheckable,
     true},
    {"labelModemDescriptionValue", "QLabel", "tabConfig", "groupBoxModem", "-", NotCheckable, true},
    {"labelModemMode", "QLabel", "tabConfig", "groupBoxModem", "Режим:", NotCheckable, true},
    {"rbtn3G_Off", "QRadioButton", "tabConfig", "groupBoxModem", "выкл", Unchecked, true},
    {"rbtn3G_RAS", "QRadioButton", "tabConfig", "groupBoxModem", "&PPP", Checked, true},
    {"rbtn3G_NDIS", "QRadioButton", "tabConfig", "groupBoxModem", "&Stick", Unchecked, true},
    {"rbtn3G_HiLink", "QRadioButton", "tabConfig", "groupBoxModem", "&HiLink", Unchecked, true},
    {"labelModemLan", "QLabel", "tabConfig", "groupBoxModem", "Сетевой интерфейс:", NotCheckable,
     true},
    {"lEditLan", "QLineEdit", "tabConfig", "groupBoxModem", "", NotCheckable, true},
    {"labelModemLans", "QLabel", "tabConfig", "groupBoxModem", "Достуные сети:", NotCheckable,
     true},
    {"labelModemAPN", "QLabel", "tabConfig", "groupBoxModem", "APN:", NotCheckable, true},
    {"cBoxAPN", "QComboBox", "tabConfig", "groupBoxModem", "internet.mts.ru", NotCheckable, true},
    {"btnStartModem", "QPushButton", "tabConfig", "groupBoxModem", "Подключить", NotCheckable,
     true},
    {"btnStopModem", "QPushButton", "tabConfig", "groupBoxModem", "Отключить", NotCheckable, true},
    {"groupBoxReset", "QGroupBox", "tabConfig", "layoutWidget_3",
     "Если недоступен один из адресов:", NotCheckable, true},
    {"ethPing1", "QLineEdit", "tabConfig", "groupBoxReset", "...", NotCheckable, true},
    {"btnPing1", "QPushButton", "tabConfig", "groupBoxReset", "проверить", NotCheckable, true},
    {"ethPing2", "QLineEdit", "tabConfig", "groupBoxReset", "...", NotCheckable, true},
    {"btnPing2", "QPushButton", "tabConfig", "groupBoxReset", "проверить", NotCheckable, true},
    {"cBoxResetEth", "QCheckBox", "tabConfig", "groupBoxReset",
     "Перезагрузить сеть через, мин:", Unchecked, true},
    {"timeResetEth", "QSpinBox", "tabConfig", "groupBoxReset", "", NotCheckable, true},
    {"cBoxResetPC", "QCheckBox", "tabConfig", "groupBoxReset",
     "Перезагрузить ПК через, мин:", Unchecked, true},
    {"timeResetPC", "QSpinBox", "tabConfig", "groupBoxReset", "", NotCheckable, true},
    {"verticalLayoutWidget_4", "QWidget", "tabConfig", "splitter1", "", NotCheckable, true},
    {"groupBoxTZData", "QGroupBox", "tabConfig", "verticalLayoutWidget_4", "Часовой пояс",
     NotCheckable, true},
    {"labelTzRegion", "QLabel", "tabConfig", "groupBoxTZData", "Регион:", NotCheckable, true},
    {"cBoxTzRegion", "QComboBox", "tabConfig", "groupBoxTZData", "", NotCheckable, true},
    {"labelTzData", "QLabel", "tabConfig", "groupBoxTZData", "Город:", NotCheckable, true},
    {"cBoxTzData", "QComboBox", "tabConfig", "groupBoxTZData", "", NotCheckable, true},
    {"groupBoxConfTime", "QGroupBox", "tabConfig", "verticalLayoutWidget_4",
     "Синхронизация времени", NotCheckable, true},
    {"labelTimeServer", "QLabel", "tabConfig", "groupBoxConfTime", "Сервер:", NotCheckable, true},
    {"timeServer", "QComboBox", "tabConfig", "groupBoxConfTime", "", NotCheckable, true},
    {"btnAppyTimeSync", "QPushButton", "tabConfig", "groupBoxConfTime",
     "Применить и синхронизировать", NotCheckable, true},
    {"dateTimeEdit", "QDateTimeEdit", "tabConfig", "groupBoxConfTime", "d MMM yyyy HH:mm:ss",
     NotCheckable, true},
    {"btnAppyDateTime", "QPushButton", "tabConfig", "groupBoxConfTime", "Задать вручную",
     NotCheckable, true},
    {"rBtnTimeSync1", "QRadioButton", "tabConfig", "groupBoxConfTime", "Не синхронизировать",
     Checked, true},
    {"rBtnTimeSync2", "QRadioButton", "tabConfig", "groupBoxConfTime", "Сервер в интернет (&ntp)",
     Unchecked, true},
    {"rBtnTimeSync3", "QRadioButton", "tabConfig", "groupBoxConfTime", "Сервер АРМ \"Морв\"",
     Unchecked, true},
    {"groupBoxConfTools", "QGroupBox", "tabConfig", "verticalLayoutWidget_4", "Управление",
     NotCheckable, true},
    {"btnConfigServer", "QPushButton", "tabConfig", "groupBoxConfTools", "Конфигуратор сервера",
     NotCheckable, true},
    {"btnVantrix", "QPushButton", "tabConfig", "groupBoxConfTools", "Программирование ключей",
     NotCheckable, true},
    {"btnExit", "QPushButton", "tabConfig", "groupBoxConfTools", "Выйти в консоль", NotCheckable,
     true},
    {"btnRestartPC", "QPushButton", "tabConfig", "groupBoxConfTools", "Перезагрузить компьютер",
     NotCheckable, true},
    {"btnPowerOffPC", "QPushButton", "tabConfig", "groupBoxConfTools", "Выключить компьютер",
     NotCheckable, true},
    {"labelRootPassword", "QLabel", "tabConfig", "groupBoxConfTools",
     "Пароль пользователя root:", NotCheckable, true},
    {"rootPassword", "QLineEdit", "tabConfig", "groupBoxConfTools", "", NotCheckable, true},
    {"btnSetRoot", "QPushButton", "tabConfig", "groupBoxConfTools", "Задать", NotCheckable, true},
    {"textBrowser_RPI", "QTextBrowser", "tabConfig", "verticalLayoutWidget_4", nullptr,
     NotCheckable, true},
    {"layoutWidget_4", "QWidget", "tabConfig", "splitter1", "", NotCheckable, true},
    {"btnExitConfig", "QToolButton", "tabConfig", "layoutWidget_4", "X", NotCheckable, true},
    {"tabAbout", "QWidget", "tabAbout", "tabWidget", "О программе", NotCheckable, true},
    {"textBrowser", "QTextBrowser", "tabAbout", "tabAbout", nullptr, NotCheckable, true},
};

// Children that Qt's own widgets give themselves.
const QSet<QString> qtInternalNames = {QStringLiteral("ScrollLeftButton"),
                                       QStringLiteral("ScrollRightButton")};

// Climbs from the parent, so a widget is never its own container. Unnamed widgets and those Qt
// names with the prefix qt_ are passed over. For example tabAlarms sits in
// qt_tabwidget_stackedwidget, which is skipped, and the answer is tabWidget. Without a named
// ancestor the result is empty.
QString nearestNamedAncestor(const QWidget *widget)
{
    for (const QWidget *p = widget->parentWidget(); p; p = p->parentWidget()) {
        if (!p->objectName().isEmpty() && !p->objectName().startsWith(QLatin1String("qt_")))
            return p->objectName();
    }
    return {};
}

// Starts at the widget itself, so a main page reports its own name. Only pages of the given tab
// widget count: a button in tabParts climbs past tabControlDuty and ends at tabDuty. The central
// widget and the tab widget itself lie outside the pages and give an empty string, as their rows
// expect.
QString mainPageOf(QWidget *widget, const QTabWidget *tabWidget)
{
    for (QWidget *p = widget; p; p = p->parentWidget()) {
        // indexOf() gives -1 for a widget that is not a page of this tab widget, and 0 is the
        // first page, hence the comparison with zero.
        if (tabWidget->indexOf(p) >= 0)
            return p->objectName();
    }
    return {};
}

// The text a user sees on the widget: a tab page's title, a label's, button's or group's text,
// an editor's contents, a date edit's format, a combo box's current item.
QString shownText(QWidget *widget)
{
    // Tab pages come first because their title is not a property of the page: it is kept by the
    // tab widget, two levels up, above the internal stack. The pages are plain QWidget objects
    // that would otherwise fall through to the empty result. Pages of stackedConfig have a
    // differently named parent and do fall through.
    if (QWidget *stack = widget->parentWidget();
        stack && stack->objectName() == QLatin1String("qt_tabwidget_stackedwidget")) {
        // The cast guards against another widget that happens to contain a stack of that name;
        // then the search goes on with the class tests below.
        if (auto tabs = qobject_cast<QTabWidget *>(stack->parentWidget()))
            return tabs->tabText(tabs->indexOf(widget));
    }
    if (auto label = qobject_cast<QLabel *>(widget))
        return label->text();
    // The common base covers push buttons, tool buttons, check boxes and radio buttons in one
    // test. The text keeps its mnemonic ampersand, so a row must spell it too, as in "&PPP".
    if (auto button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto group = qobject_cast<QGroupBox *>(widget))
        return group->title();
    if (auto edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    // The format is compared and not the date, because the format is the part that goes through
    // translation when the form sets its texts.
    if (auto dateEdit = qobject_cast<QDateTimeEdit *>(widget))
        return dateEdit->displayFormat();
    // Also matches QTextBrowser, which derives from QTextEdit. QPlainTextEdit does not derive from
    // it, so textNote gives the empty string.
    if (auto textEdit = qobject_cast<QTextEdit *>(widget))
        return textEdit->toPlainText();
    // For a combo box without a selection this is empty; for cBoxAPN, whose second item is
    // preselected, it is "internet.mts.ru".
    if (auto combo = qobject_cast<QComboBox *>(widget))
        return combo->currentText();
    // A null string, which QString compares as equal to the empty string of a row, so "" in the
    // table matches classes not handled above.
    return {};
}

// Owns a window and the pointers into it. The ui pointers refer to children of the window and are
// valid only as long as this object lives. A test that types, clicks, shows the window or changes
// pages makes a Form of its own, so that the shared one keeps its initial state.
struct Form
{
    QMainWindow window;
    Ui_MainWindow ui;
    // Both members exist by the time the body runs, so setupUi() gets a fully constructed window.
    // The window is a plain QMainWindow without handler slots, so connecting by name attaches
    // nothing to it.
    Form() { ui.setupUi(&window); }
    // Searches all levels below the window. The result is null both when the name is missing and
    // when the object has another class than T, so callers check it before use.
    template <typename T = QWidget>
    T *find(const QString &name)
    {
        return window.findChild<T *>(name);
    }
};

// A window with a few of the real window's handler slots, counting their calls.
class FormProbe : public QMainWindow
{
    Q_OBJECT
public:
    // The three counters tell which slot ran and how often; they must still be zero right after
    // setupUi().
    int allToggled = 0;
    int reportChanged = 0;
    int countPhotoChanged = 0;
    // Filled by all three slots in the order of the calls, so one comparison at the end of the
    // test checks both the values and their sequence. QVariant lets the bool and the ints share a
    // list.
    QList<QVariant> arguments;

public slots:
    // The slot names follow the pattern on_object_signal that connecting by name looks for.
    // Renaming one, or the object it names, silently leaves it unconnected and its counter at
    // zero.
    void on_checkBoxFG_All_toggled(bool checked)
    {
        ++allToggled;
        arguments << checked;
    }
    void on_cBoxTReport_currentIndexChanged(int index)
    {
        ++reportChanged;
        arguments << index;
    }
    void on_spinBoxCountPhoto_valueChanged(int value)
    {
        ++countPhotoChanged;
        arguments << value;
    }
};

// Marks every text it is asked for with its context, and counts the form's requests.
class MarkingTranslator : public QTranslator
{
public:
    // Mutable, because translate() is const in QTranslator and still has to count.
    mutable int formCalls = 0;
    mutable int formDisambiguations = 0;
    // Answers for any context, so texts that Qt's own widgets request are marked as well, but only
    // requests in the context MainWindow are counted. The source "Архив" in that context becomes
    // "[MainWindow:Архив]", which shows both that the text went through translation and under
    // which context. The plural number is ignored.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int) const override
    {
        const QString name = QString::fromUtf8(context);
        if (name == QLatin1String("MainWindow")) {
            ++formCalls;
            // Adds 1 when a disambiguation is passed and 0 when it is null.
            formDisambiguations += disambiguation != nullptr;
        }
        return QLatin1Char('[') + name + QLatin1Char(':') + QString::fromUtf8(sourceText) +
               QLatin1Char(']');
    }
    // A translator with no file loaded reports itself as empty, and installTranslator() then
    // returns false. This override makes the installation count as successful.
    bool isEmpty() const override { return false; }
};

// Types text as key presses carrying it, for texts beyond ASCII that QTest::keyClicks refuses.
void typeText(QWidget *widget, const QString &text)
{
    // Each QChar is sent as one click, that is a press and a release, with an unknown key code, so
    // the receiver can only go by the text. This works for Cyrillic, where a letter is one QChar;
    // a character outside the basic plane would arrive as two halves.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// In a Qt input mask 0 stands for a digit that is allowed but not required, and the dots are fixed
// separators. Twelve digits and three dots make 15 characters, which is also the maximum length
// expected of these fields. With no digit entered the text is "...".
const QString ipMask = QStringLiteral("000.000.000.000");

} // namespace

// Qt Test runs the private slots in the order of their declaration and feeds each test from the
// slot of the same name ending in _data. Most tests look up a widget by the current row's tag, so
// in those tables the tag must be the object's exact name and not a free description.
class TestMainWindowForm : public QObject
{
    Q_OBJECT

private:
    // Built once and shared by the tests that only read the initial state. Typing into it, showing
    // it or switching its pages in one test would change what later tests see. It is destroyed
    // with the test object, before the application object goes.
    std::unique_ptr<Form> form;

private slots:
    void initTestCase();

    void everyObjectIsBuiltAsGiven_data();
    void everyObjectIsBuiltAsGiven();
    void formHoldsNoUnlistedWidget();
    void combosHoldTheirItemsInOrder_data();
    void combosHoldTheirItemsInOrder();
    void spinBoxesHaveTheirRanges_data();
    void spinBoxesHaveTheirRanges();
    void lineEditsHaveTheirModes_data();
    void lineEditsHaveTheirModes();
    void typedTextIsLimited_data();
    void typedTextIsLimited();
    void viewsHaveTheirSelectionModes_data();
    void viewsHaveTheirSelectionModes();
    void tableHeadersHaveTheirSizes_data();
    void tableHeadersHaveTheirSizes();
    void treeHeadersHaveTheirSizes_data();
    void treeHeadersHaveTheirSizes();
    void widgetsHaveTheirSettings_data();
    void widgetsHaveTheirSettings();

    void setupSelectsInitialPagesAndItems();
    void setupKeepsTheWindowsOwnName();
    void labelsLeadToTheirBuddies_data();
    void labelsLeadToTheirBuddies();
    void altAMovesTheFocusToTheWorkstationIdentifier();
    void mainPagesComeInOrderWithTitlesAndIcons();
    void buttonsCarryTheirIcons();
    void planTabsAndPartitionGridStartEmpty();
    void eventFilterStartsAtItsDefaults();
    void hostManagementWidgetsStayHidden();
    void textsComeFromTheMainWindowContext();
    void aboutTextPresentsTheSystem();
    void hostHelpTextNamesItsSubjects();

    void everyHandlerNamesAnObjectAndItsSignal_data();
    void everyHandlerNamesAnObjectAndItsSignal();
    void handlersRunOnlyForChangesAfterSetup();
    void reasonCombosInsertTypedTextAlphabetically_data();
    void reasonCombosInsertTypedTextAlphabetically();

    void savesPicturesOfEveryPage();
};

// Qt Test calls this before the first test, so the shared form is there for all of them.
void TestMainWindowForm::initTestCase()
{
    form = std::make_unique<Form>();
}

// The values streamed into a row must follow the order of the columns declared here, and their
// types must match those fetched by the test.
void TestMainWindowForm::everyObjectIsBuiltAsGiven_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("container");
    // A QString cannot carry the difference between no expectation and an expected empty text
    // clearly enough for the test, so the null pointer of a row becomes a flag of its own.
    QTest::addColumn<bool>("textGiven");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("check");
    QTest::addColumn<bool>("enabled");
    for (const FormObject &o : formObjects) {
        // A null text must not be used as an expectation, so it is passed as an empty string, and
        // textGiven tells the test to leave it alone.
        QTest::newRow(o.name) << QString::fromLatin1(o.className) << QString::fromLatin1(o.page)
                              << QString::fromLatin1(o.container) << (o.text != nullptr)
                              << (o.text ? QString::fromUtf8(o.text) : QString()) << int(o.check)
                              << o.enabled;
    }
}

// Checks one row: that the object exists once, then its class, place, text and state. The first
// failing comparison ends the row, while the other rows still run.
void TestMainWindowForm::everyObjectIsBuiltAsGiven()
{
    QFETCH(QString, className);
    QFETCH(QString, page);
    QFETCH(QString, container);
    QFETCH(bool, textGiven);
    QFETCH(QString, text);
    QFETCH(int, check);
    QFETCH(bool, enabled);

    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // All matches are collected and not just the first, so that a second widget with the same name
    // fails the count instead of staying unnoticed.
    const QList<QWidget *> found = form->window.findChildren<QWidget *>(name);
    QCOMPARE(found.size(), 1);
    QWidget *widget = found.first();
    // Compares the exact class and not an inheritance relation: a plain QTableView in place of a
    // JournalTableView fails here, and so would a subclass in place of the expected class.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(mainPageOf(widget, form->ui.tabWidget), page);
    QCOMPARE(nearestNamedAncestor(widget), container);
    if (textGiven)
        QCOMPARE(shownText(widget), text);
    auto button = qobject_cast<QAbstractButton *>(widget);
    // A push button is a QAbstractButton too but is not checkable, so it yields NotCheckable just
    // as a label does. For example checkBoxFG_All is checkable and checked, which gives Checked,
    // while btnNote gives NotCheckable.
    const int actualCheck = button && button->isCheckable()
                                ? (button->isChecked() ? Checked : Unchecked)
                                : NotCheckable;
    QCOMPARE(actualCheck, check);
    QCOMPARE(widget->isEnabled(), enabled);
}

// The reverse of everyObjectIsBuiltAsGiven(): that test finds widgets missing from the form, this
// one finds widgets missing from the table.
void TestMainWindowForm::formHoldsNoUnlistedWidget()
{
    // Collects the names first, so that each widget of the form needs only one lookup in the set.
    QSet<QString> listed;
    for (const FormObject &o : formObjects)
        listed.insert(QString::fromLatin1(o.name));
    const auto widgets = form->window.findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        const QString name = widget->objectName();
        // These are parts that Qt's widgets create for themselves, such as viewports, tab bars and
        // scroll buttons. They are not objects of the form and have no row.
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) ||
            qtInternalNames.contains(name))
            continue;
        // The name is the failure message, since this test has no data rows that would tell which
        // widget is meant.
        QVERIFY2(listed.contains(name), qPrintable(name));
    }
}

// The lists are compared in order because a combo box reports its choice as an index; the handler
// for cBoxTReport, for one, receives only that number. Moving an item would change what an index
// means without changing the texts.
void TestMainWindowForm::combosHoldTheirItemsInOrder_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("editable");

    QTest::newRow("cBoxTReport") << QStringList{u"Общий"_s, u"СКУД: по пользователям (Вход)"_s,
                                                u"СКУД: по считывателям (Вход)"_s,
                                                u"СКУД: по зонам доступа (Вход)"_s,
                                                u"СКУД: по зонам доступа (Вход/Выход)"_s}
                                 << 0 << false;
    // Index 2 is the third entry, the same text that the row of comboBoxEColor in formObjects
    // expects as its current one.
    QTest::newRow("comboBoxEColor")
        << QStringList{u"Нет"_s, u"Группы событий + СКУД"_s, u"Группы событий + СКУД (1 столбец)"_s,
                       u"Группы событий"_s, u"Группы событий (1 столбец)"_s}
        << 2 << false;
    QTest::newRow("cBoxTypeSKUD") << QStringList{u"Пользователи"_s, u"Считыватели"_s,
                                                 u"Зоны доступа"_s}
                                  << 0 << false;
    // The only combo box here that is both filled in the form and open to typing; its second entry
    // is preselected.
    QTest::newRow("cBoxAPN") << QStringList{u"internet"_s, u"internet.mts.ru"_s,
                                            u"internet.beeline.ru"_s}
                             << 1 << true;
    // These start without items, so there is no current index (-1), but they accept typed text.
    for (const char *empty : {"cBoxReasons", "cBoxMeasures", "timeServer"})
        QTest::newRow(empty) << QStringList() << -1 << true;
    // Also empty at the start, but the user can only pick from items that are added later.
    for (const char *empty :
         {"comboBoxFG_PART", "comboBoxFG_DEVICE", "comboBoxFG_USER", "comboBoxFG_EVENT",
          "cBoxFG_Rd", "comboBoxLangSpeech", "comboBoxVoiceSpeech", "cBoxTzRegion", "cBoxTzData"})
        QTest::newRow(empty) << QStringList() << -1 << false;
}

// Gathers the texts while checking that the items hold nothing besides text. For an empty combo
// box the loop does not run and the two empty lists compare equal.
void TestMainWindowForm::combosHoldTheirItemsInOrder()
{
    QFETCH(QStringList, items);
    QFETCH(int, current);
    QFETCH(bool, editable);
    auto combo = form->find<QComboBox>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(combo);
    QStringList actual;
    for (int i = 0; i < combo->count(); ++i) {
        actual << combo->itemText(i);
        // An item without user data returns an invalid QVariant. Code that reads data from these
        // items would get nothing, so the index and the text are all an item offers.
        QVERIFY(!combo->itemData(i).isValid());
        QVERIFY(combo->itemIcon(i).isNull());
    }
    QCOMPARE(actual, items);
    QCOMPARE(combo->currentIndex(), current);
    QCOMPARE(combo->isEditable(), editable);
}

// The start value must lie within the range, or the spin box would clamp it. For timeResetPC the
// start value 10 is also the minimum, so it can only be raised. The value 10 of spinBoxCountPhoto
// is relied on by handlersRunOnlyForChangesAfterSetup(), which steps it to 11.
void TestMainWindowForm::spinBoxesHaveTheirRanges_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::newRow("spinBoxFG_UNIT") << 0 << 255 << 0;
    QTest::newRow("spinBoxFG_ZONE") << 0 << 65535 << 0;
    QTest::newRow("spinBoxCountPhoto") << 1 << 99 << 10;
    QTest::newRow("spinBoxHeightPhoto") << 16 << 1000 << 256;
    QTest::newRow("spinBoxAlarmCount") << 1 << 10 << 1;
    QTest::newRow("timeResetEth") << 2 << 99 << 3;
    QTest::newRow("timeResetPC") << 10 << 99 << 10;
}

void TestMainWindowForm::spinBoxesHaveTheirRanges()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, value);
    auto spin = form->find<QSpinBox>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(spin);
    QCOMPARE(spin->minimum(), minimum);
    QCOMPARE(spin->maximum(), maximum);
    QCOMPARE(spin->value(), value);
}

// Lists for each line edit how it shows typed characters, its length limit, whether it is
// read-only, its mask and its alignment.
void TestMainWindowForm::lineEditsHaveTheirModes_data()
{
    QTest::addColumn<int>("echoMode");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("inputMask");
    QTest::addColumn<bool>("centred");

    // Qt's default limit is read from a fresh line edit instead of being written as a number, so
    // the rows say "not limited by the form" whatever that default is.
    const int unlimited = QLineEdit().maxLength();
    // Password hides the characters at all times, while PasswordEchoOnEdit, used further down,
    // shows them while they are being typed. The two must not be swapped, since the difference is
    // visible on the screen.
    QTest::newRow("operatorPwd") << int(QLineEdit::Password) << unlimited << false << QString()
                                 << true;
    QTest::newRow("checkConfigPassword")
        << int(QLineEdit::Password) << unlimited << false << QString() << true;
    QTest::newRow("autoLogin") << int(QLineEdit::PasswordEchoOnEdit) << 32 << false << QString()
                               << true;
    QTest::newRow("configPassword")
        << int(QLineEdit::PasswordEchoOnEdit) << 32 << false << QString() << true;
    QTest::newRow("rootPassword") << int(QLineEdit::PasswordEchoOnEdit) << unlimited << false
                                  << QString() << false;
    // Read-only, but not disabled: the identifier can still take the focus, which
    // altAMovesTheFocusToTheWorkstationIdentifier() depends on.
    QTest::newRow("lineEditARMID")
        << int(QLineEdit::Normal) << unlimited << true << QString() << true;
    // The limit of 15 follows from the mask, because a line edit with a mask takes its maximum
    // length from it.
    for (const char *address :
         {"ethAddress", "ethNetmask", "ethGateway", "ethDNS1", "ethDNS2", "ethPing1", "ethPing2"})
        QTest::newRow(address) << int(QLineEdit::Normal) << 15 << false << ipMask << true;
    QTest::newRow("lEditModemName")
        << int(QLineEdit::Normal) << unlimited << false << QString() << false;
    QTest::newRow("lEditLan") << int(QLineEdit::Normal) << unlimited << false << QString() << false;
}

void TestMainWindowForm::lineEditsHaveTheirModes()
{
    QFETCH(int, echoMode);
    QFETCH(int, maxLength);
    QFETCH(bool, readOnly);
    QFETCH(QString, inputMask);
    QFETCH(bool, centred);
    auto edit = form->find<QLineEdit>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(edit);
    QCOMPARE(int(edit->echoMode()), echoMode);
    QCOMPARE(edit->maxLength(), maxLength);
    QCOMPARE(edit->isReadOnly(), readOnly);
    QCOMPARE(edit->inputMask(), inputMask);
    // Only an exact AlignCenter counts as centred. Any other alignment, including one centred just
    // horizontally, gives false.
    QCOMPARE(edit->alignment() == Qt::AlignCenter, centred);
}

// Covers the kinds of limit set in the form: a maximum length, no limit, read-only and an input
// mask.
void TestMainWindowForm::typedTextIsLimited_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    // Forty characters are longer than the limit of 32, so a limited field keeps the first 32 and
    // drops 8, while an unlimited field keeps all 40.
    const QString forty(40, QLatin1Char('k'));
    QTest::newRow("autoLogin") << forty << QString(32, QLatin1Char('k'));
    QTest::newRow("configPassword") << forty << QString(32, QLatin1Char('k'));
    QTest::newRow("operatorPwd") << forty << forty;
    // A read-only field ignores the keys, so its text stays empty.
    QTest::newRow("lineEditARMID") << forty << QString();
    // The digits fill the mask from the left and the cursor steps over the dots: 192, 168, 001,
    // 010. The dots need not be typed, yet they are part of the returned text.
    QTest::newRow("ethAddress") << QStringLiteral("192168001010")
                                << QStringLiteral("192.168.001.010");
}

void TestMainWindowForm::typedTextIsLimited()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    // A form of its own, because the typed text would stay in the shared one. The window need not
    // be shown, as the key events are sent to the line edit directly.
    Form fresh;
    auto edit = fresh.find<QLineEdit>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(edit);
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), kept);
}

// Selecting by rows or by items decides what a click marks, and the mode decides whether several
// can be marked at once. This list is not compared with formObjects, so a view added to the form
// needs a row in both.
void TestMainWindowForm::viewsHaveTheirSelectionModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("behavior");
    const int single = QAbstractItemView::SingleSelection,
              extended = QAbstractItemView::ExtendedSelection;
    const int rows = QAbstractItemView::SelectRows, items = QAbstractItemView::SelectItems;
    // A local struct keeps the table compact and lets the short constants above stand in its
    // columns; the loop at the end turns it into test rows.
    struct Row
    {
        const char *name;
        int mode;
        int behavior;
    };
    const Row table[] = {
        {"tableAlarmInfo", extended, items},
        {"tableAlarmsC", extended, rows},
        {"tableAlarmsT", single, rows},
        {"tablePKU1", single, rows},
        {"tableGParts", extended, rows},
        {"tablePartsG", extended, rows},
        {"tablePKU2", single, rows},
        {"tableParts", extended, rows},
        {"tableSh", extended, rows},
        {"tablePKU3", single, rows},
        {"treeDevSh", single, rows},
        {"treeViewScript", extended, rows},
        {"tablePKU4", single, rows},
        {"tViewSKUD", single, rows},
        {"tableEvents", single, rows},
        {"tablePlanName", single, items},
        {"tableAllEvents", extended, rows},
        {"viewListPkuE", single, rows},
        {"treeDevices", single, rows},
        {"tableDevInfo", extended, items},
        {"tableViewAuthorize", extended, items},
        {"tableView", extended, items},
        {"tViewSoundList", single, rows},
        {"treeViewVPhoto", extended, rows},
    };
    for (const Row &r : table)
        QTest::newRow(r.name) << r.mode << r.behavior;
}

void TestMainWindowForm::viewsHaveTheirSelectionModes()
{
    QFETCH(int, mode);
    QFETCH(int, behavior);
    // The lookup goes through the base class, so one test serves tables, trees and the journal
    // views alike.
    auto view = form->find<QAbstractItemView>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(view);
    QCOMPARE(int(view->selectionMode()), mode);
    QCOMPARE(int(view->selectionBehavior()), behavior);
}

// Holds the header settings of the table views and the journal views together. A width of 0 is not
// an expectation but leaves the default width unchecked, because it comes from the style and may
// differ between systems. Most rows are 22 high; tablePlanName has 30 with a minimum of 22, and
// tableDevInfo 29 with a minimum of 21.
void TestMainWindowForm::tableHeadersHaveTheirSizes_data()
{
    QTest::addColumn<bool>("horizontalShown");
    QTest::addColumn<int>("minimumWidth");
    QTest::addColumn<int>("defaultWidth"); // 0: the style's
    QTest::addColumn<bool>("stretchLast");
    QTest::addColumn<int>("rowHeight");
    QTest::addColumn<int>("minimumRowHeight");
    QTest::addColumn<bool>("highlight");
    struct Row
    {
        const char *name;
        bool shown;
        int minWidth;
        int width;
        bool stretch;
        int row;
        int minRow;
        bool highlight;
    };
    const Row table[] = {
        {"tableAlarmInfo", true, 27, 150, true, 22, 22, true},
        {"tableAlarmsC", true, 27, 0, true, 22, 22, true},
        {"tableAlarmsT", true, 27, 0, true, 22, 22, true},
        {"tablePKU1", true, 27, 0, true, 22, 22, true},
        {"tableGParts", true, 27, 0, true, 22, 22, true},
        {"tablePartsG", true, 27, 0, true, 22, 22, true},
        {"tablePKU2", true, 27, 0, true, 22, 22, true},
        {"tableParts", true, 27, 0, true, 22, 22, true},
        {"tableSh", true, 27, 100, true, 22, 22, true},
        {"tablePKU3", true, 27, 0, true, 22, 22, true},
        {"tablePKU4", true, 27, 0, true, 22, 22, true},
        {"tableEvents", true, 18, 0, true, 22, 22, true},
        {"tablePlanName", false, 27, 0, true, 30, 22, true},
        {"tableAllEvents", true, 27, 0, true, 22, 22, true},
        {"viewListPkuE", true, 27, 0, true, 22, 22, true},
        {"tableDevInfo", true, 27, 0, true, 29, 21, true},
        {"tableViewAuthorize", true, 27, 0, true, 22, 22, true},
        {"tableView", true, 27, 150, true, 22, 22, true},
        {"tViewSoundList", true, 35, 50, true, 22, 22, true},
    };
    for (const Row &r : table)
        QTest::newRow(r.name) << r.shown << r.minWidth << r.width << r.stretch << r.row << r.minRow
                              << r.highlight;
}

// Journal views and ordinary table views take separate paths, since the row height comes from the
// view itself in the one and from the vertical header in the other.
void TestMainWindowForm::tableHeadersHaveTheirSizes()
{
    QFETCH(bool, horizontalShown);
    QFETCH(int, minimumWidth);
    QFETCH(int, defaultWidth);
    QFETCH(bool, stretchLast);
    QFETCH(int, rowHeight);
    QFETCH(int, minimumRowHeight);
    QFETCH(bool, highlight);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // The journal tables have no row header: their rows are of one height.
    if (auto journal = form->find<JournalTableView>(name)) {
        // isHidden() tells whether the header was hidden on purpose. isVisible() would not do
        // here, because the shared window is not shown and everything in it counts as invisible.
        QCOMPARE(!journal->horizontalHeader()->isHidden(), horizontalShown);
        QCOMPARE(journal->horizontalHeader()->minimumSectionSize(), minimumWidth);
        QCOMPARE(journal->horizontalHeader()->stretchLastSection(), stretchLast);
        QCOMPARE(journal->horizontalHeader()->highlightSections(), highlight);
        QCOMPARE(journal->rowHeight(), rowHeight);
        // One height serves as both, so the two row numbers of a journal view in the table must be
        // equal, as in 22 and 22. The default width is not compared for these views at all, and
        // their rows carry 0 there.
        QCOMPARE(journal->rowHeight(), minimumRowHeight);
        // Leaves before the lookup as a QTableView, whose checks need a vertical header.
        return;
    }
    // Reached for names that are not journal views. A row with a misspelled name ends up here as
    // well and fails on the null pointer.
    auto view = form->find<QTableView>(name);
    QVERIFY(view);
    // Expected of all ordinary tables in the list, so it has no column of its own.
    QVERIFY(view->verticalHeader()->isHidden());
    QCOMPARE(!view->horizontalHeader()->isHidden(), horizontalShown);
    QCOMPARE(view->horizontalHeader()->minimumSectionSize(), minimumWidth);
    // A width of 0 marks a default that the form does not set, so there is no number to compare
    // with.
    if (defaultWidth)
        QCOMPARE(view->horizontalHeader()->defaultSectionSize(), defaultWidth);
    QCOMPARE(view->horizontalHeader()->stretchLastSection(), stretchLast);
    QCOMPARE(view->horizontalHeader()->highlightSections(), highlight);
    QCOMPARE(view->verticalHeader()->defaultSectionSize(), rowHeight);
    QCOMPARE(view->verticalHeader()->minimumSectionSize(), minimumRowHeight);
}

// The tree views have one header only, so there are no row heights. treeDevices is the one tree
// whose last column is not stretched to the edge.
void TestMainWindowForm::treeHeadersHaveTheirSizes_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("minimumWidth");
    QTest::addColumn<int>("defaultWidth"); // 0: the style's
    QTest::addColumn<bool>("stretchLast");
    struct Row
    {
        const char *name;
        bool shown;
        int minWidth;
        int width;
        bool stretch;
    };
    const Row table[] = {
        {"treeDevSh", true, 27, 130, true},      {"treeViewScript", false, 27, 0, true},
        {"tViewSKUD", false, 27, 0, true},       {"treeDevices", true, 27, 0, false},
        {"treeViewVPhoto", true, 27, 150, true},
    };
    for (const Row &r : table)
        QTest::newRow(r.name) << r.shown << r.minWidth << r.width << r.stretch;
}

// Works like the test for the tables: the hidden flag stands for visibility, because the window is
// not on the screen, and a default width of 0 is skipped.
void TestMainWindowForm::treeHeadersHaveTheirSizes()
{
    QFETCH(bool, shown);
    QFETCH(int, minimumWidth);
    QFETCH(int, defaultWidth);
    QFETCH(bool, stretchLast);
    auto view = form->find<QTreeView>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(view);
    QCOMPARE(!view->header()->isHidden(), shown);
    QCOMPARE(view->header()->minimumSectionSize(), minimumWidth);
    if (defaultWidth)
        QCOMPARE(view->header()->defaultSectionSize(), defaultWidth);
    QCOMPARE(view->header()->stretchLastSection(), stretchLast);
}

// Collects the settings that have no table of their own, as triples of object, Qt property name
// and expected value. Properties are read by name, so a setting can be added as a single row
// without new code in the test.
void TestMainWindowForm::widgetsHaveTheirSettings_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    // Builds the tag from object and property, as in "tabWidget.movable", because one object has
    // several rows and its name alone would not be unique. The tag is only for the report; the
    // test reads the object and the property from their columns.
    const auto row = [](const char *object, const char *property, const QVariant &expected) {
        QTest::addRow("%s.%s", object, property)
            << QString::fromLatin1(object) << QByteArray(property) << expected;
    };
    const int centre = Qt::AlignCenter;
    // In Qt AlignTrailing is another name for AlignRight, and AlignLeading for AlignLeft, so the
    // doubled flags add no bits. They are written as a form spells them out, and the comparison is
    // by the resulting number.
    const int right = Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter;
    const int left = Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter;

    // The same size is expected of the pictures in savesPicturesOfEveryPage(), so a new window
    // size has to be entered in both places.
    row("MainWindow", "size", QSize(1681, 894));
    row("MainWindow", "focusPolicy", int(Qt::StrongFocus));
    row("MainWindow", "documentMode", false);
    row("MainWindow", "windowTitle", u"MainWindow"_s);
    row("tabWidget", "tabPosition", int(QTabWidget::North));
    row("tabWidget", "tabShape", int(QTabWidget::Rounded));
    row("tabWidget", "elideMode", int(Qt::ElideNone));
    row("tabWidget", "documentMode", true);
    row("tabWidget", "movable", false);

    row("tabAlarms", "focusPolicy", int(Qt::StrongFocus));
    for (const char *label : {"labelAlarmI21", "labelAlarmI22", "labelAlarmI2"})
        row(label, "alignment", centre);
    for (const char *combo : {"cBoxReasons", "cBoxMeasures"}) {
        row(combo, "maxVisibleItems", 20);
        row(combo, "maxCount", 32767);
        // This policy decides where text typed by the user is placed in the list. Its effect is
        // tested in reasonCombosInsertTypedTextAlphabetically().
        row(combo, "insertPolicy", int(QComboBox::InsertAlphabetically));
    }
    for (const char *line : {"lineAlarm22", "lineAlarm21", "line_3"}) {
        row(line, "frameShape", int(QFrame::HLine));
        row(line, "frameShadow", int(QFrame::Sunken));
    }
    row("tableAlarmInfo", "focusPolicy", int(Qt::NoFocus));
    // Without a horizontal scroll bar, columns that do not fit cannot be reached by it; the
    // stretched last column expected in the header table fills the width instead.
    row("tableAlarmInfo", "horizontalScrollBarPolicy", int(Qt::ScrollBarAlwaysOff));
    row("tableAlarmInfo", "autoScroll", false);
    row("tabWidgetViewAlarm", "tabPosition", int(QTabWidget::South));
    row("tabWidgetViewAlarm", "documentMode", true);
    row("tabWidgetViewAlarm", "focusPolicy", int(Qt::NoFocus));
    row("tabAlarms2", "tabPosition", int(QTabWidget::West));
    for (const char *table : {"tableAlarmsC", "tableAlarmsT", "tableEvents", "tableAllEvents"}) {
        row(table, "verticalScrollBarPolicy", int(Qt::ScrollBarAlwaysOn));
        row(table, "autoScroll", true);
    }

    row("tabControlDuty", "tabPosition", int(QTabWidget::West));
    row("tabControlDuty", "focusPolicy", int(Qt::WheelFocus));
    row("tabControlDuty", "elideMode", int(Qt::ElideNone));
    row("tabControlDuty", "documentMode", true);
    for (const char *page : {"tabParts", "tabGParts", "tabSensors", "tabAllSensors"})
        row(page, "focusPolicy", int(Qt::NoFocus));
    row("scrollArea", "focusPolicy", int(Qt::NoFocus));
    row("scrollArea", "widgetResizable", true);
    for (const char *view : {"tableGParts", "tablePartsG", "tableParts", "tableSh", "treeDevSh"}) {
        row(view, "minimumHeight", 150);
        row(view, "autoScroll", true);
    }
    row("tableParts", "showGrid", true);
    row("tableParts", "gridStyle", int(Qt::SolidLine));
    row("BttnPartArm", "focusPolicy", int(Qt::StrongFocus));
    row("tabWidgetView", "tabPosition", int(QTabWidget::South));
    row("tabWidgetView", "elideMode", int(Qt::ElideNone));
    row("tabWidgetView", "documentMode", true);
    row("tabWidgetView", "movable", true);
    row("tabWidgetView", "focusPolicy", int(Qt::NoFocus));
    // With this policy the view does not show a menu by itself but emits
    // customContextMenuRequested, so the menu depends on somebody connecting to that signal.
    row("tableEvents", "contextMenuPolicy", int(Qt::CustomContextMenu));

    row("tableAllEvents", "showGrid", true);
    row("tableAllEvents", "gridStyle", int(Qt::SolidLine));
    row("tableAllEvents", "wordWrap", true);
    for (const char *combo :
         {"comboBoxFG_PART", "comboBoxFG_DEVICE", "comboBoxFG_USER", "comboBoxFG_EVENT"}) {
        row(combo, "maxVisibleItems", 20);
        // The width follows a minimum contents length instead of the longest item, so long names
        // loaded later do not widen the filter column.
        row(combo, "sizeAdjustPolicy", int(QComboBox::AdjustToMinimumContentsLengthWithIcon));
    }
    row("comboBoxEColor", "sizeAdjustPolicy",
        int(QComboBox::AdjustToMinimumContentsLengthWithIcon));
    row("labelEACountT", "alignment", left);
    row("labelEACountT", "wordWrap", false);
    for (const char *label : {"labelEACount", "labelEFCount", "labelEFWorkTime"})
        row(label, "alignment", right);
    row("filterProgress", "minimum", 0);
    row("filterProgress", "maximum", 100);
    row("filterProgress", "value", 0);

    // A negative delay turns off the opening of branches while something is dragged over them.
    row("treeDevices", "autoExpandDelay", -1);
    row("tableDevInfo", "minimumWidth", 350);
    row("tableDevInfo", "horizontalScrollBarPolicy", int(Qt::ScrollBarAlwaysOff));
    row("tableDevInfo", "autoScroll", false);
    row("textBrowser_2", "readOnly", true);

    row("groupBoxOperator", "maximumWidth", 950);
    row("labelOperator1", "alignment", right);
    row("labelOperator2", "alignment", centre);
    row("labelOperator2", "wordWrap", true);
    // The button can be reached with the Tab key, but a click does not move the focus to it.
    row("Authorize", "focusPolicy", int(Qt::TabFocus));
    row("tableViewAuthorize", "focusPolicy", int(Qt::NoFocus));
    row("tableViewAuthorize", "horizontalScrollBarPolicy", int(Qt::ScrollBarAlwaysOff));
    row("tableViewAuthorize", "editTriggers", int(QAbstractItemView::NoEditTriggers));

    row("tableView", "minimumWidth", 320);
    row("tableView", "focusPolicy", int(Qt::NoFocus));
    for (const char *label : {"label_6", "label_10", "label_11"})
        row(label, "alignment", right);
    for (const char *spin : {"spinBoxCountPhoto", "spinBoxHeightPhoto", "spinBoxAlarmCount"})
        row(spin, "alignment", right);
    row("groupBoxSound", "maximumWidth", 450);
    row("tViewSoundList", "horizontalScrollBarPolicy", int(Qt::ScrollBarAlwaysOff));
    row("tViewSoundList", "sortingEnabled", true);
    // Checked here because the check state in formObjects looks at buttons only and would not
    // notice a checkable group box.
    row("groupBoxSpeech", "checkable", false);
    // A click on a link is then reported by a signal but does not make the browser load the target
    // itself.
    row("textBrowser_RPI", "openLinks", false);
    row("textBrowser_RPI", "frameShape", int(QFrame::NoFrame));
    row("textBrowser", "readOnly", true);
}

void TestMainWindowForm::widgetsHaveTheirSettings()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);
    // findChild() searches below the window and does not return the window itself, so that one
    // name is handled separately.
    QObject *target = object == QLatin1String("MainWindow")
                          ? &form->window
                          : form->window.findChild<QObject *>(object);
    QVERIFY(target);
    const QVariant actual = target->property(property.constData());
    // An unknown property gives an invalid QVariant. Without this check a misspelled name would
    // show up as a confusing difference of values.
    QVERIFY(actual.isValid());
    // The rows give enumerations as int, while the property returns its own type, and two variants
    // of different types need not compare as equal. So tabPosition goes through this branch and is
    // compared by number, whereas maxVisibleItems is an int on both sides and is compared
    // directly.
    if (expected.typeId() == QMetaType::Int && actual.typeId() != QMetaType::Int) {
        // Enumerations and flags compare by their number.
        QVERIFY(actual.metaType().flags() & QMetaType::IsEnumeration);
        QCOMPARE(actual.toInt(), expected.toInt());
    } else {
        QCOMPARE(actual, expected);
    }
}

// A name given before setupUi() must survive it, while a window without a name, such as the shared
// form's, receives "MainWindow". Code that finds its window by name relies on the first case, and
// the lookups in this test on the second.
void TestMainWindowForm::setupKeepsTheWindowsOwnName()
{
    QMainWindow named;
    named.setObjectName(u"operatorWindow"_s);
    Ui_MainWindow ui;
    ui.setupUi(&named);
    QCOMPARE(named.objectName(), u"operatorWindow"_s);
    QCOMPARE(form->window.objectName(), u"MainWindow"_s);
}

// A buddy is the widget that gets the focus when the label's mnemonic is pressed. Only labels with
// an ampersand in the text, such as "&IP-адрес:", have such a key; for the others the link is
// still part of the form.
void TestMainWindowForm::labelsLeadToTheirBuddies_data()
{
    QTest::addColumn<QString>("buddy");
    const char *pairs[][2] = {
        {"labelFG_PART", "comboBoxFG_PART"}, {"labelFG_DEVICE", "comboBoxFG_DEVICE"},
        {"labelFG_USER", "comboBoxFG_USER"}, {"labelFG_EVENT", "comboBoxFG_EVENT"},
        {"labelEColor", "comboBoxEColor"},   {"labelOperator1", "operatorPwd"},
        {"labelPassword", "autoLogin"},      {"labelPasswordConf", "configPassword"},
        {"labelARMID", "lineEditARMID"},     {"labelEthAddress", "ethAddress"},
        {"labelEthDNS1", "ethDNS1"},
    };
    for (const auto &pair : pairs)
        QTest::newRow(pair[0]) << QString::fromLatin1(pair[1]);
}

void TestMainWindowForm::labelsLeadToTheirBuddies()
{
    QFETCH(QString, buddy);
    auto label = form->find<QLabel>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(label);
    // A label without a buddy returns null, which must fail here and not be dereferenced in the
    // next comparison.
    QVERIFY(label->buddy());
    QCOMPARE(label->buddy()->objectName(), buddy);
}

// Follows the whole path from the ampersand in "(&ARMID)" through the label's buddy to the line
// edit. It needs a window that is really active, because shortcuts and the focus widget belong to
// the active window.
void TestMainWindowForm::altAMovesTheFocusToTheWorkstationIdentifier()
{
    Form shown;
    // The form starts on the page tabOperator, and a shortcut of a label on a hidden page does not
    // fire.
    shown.ui.tabWidget->setCurrentWidget(shown.ui.tabConfig);
    shown.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    // The focus is first put into a neighbouring field, so that finding it in lineEditARMID
    // afterwards proves a move and not a lucky starting point.
    shown.ui.configPassword->setFocus();
    QTest::keyClick(&shown.window, Qt::Key_A, Qt::AltModifier);
    // Waits and compares repeatedly, so the test does not depend on the focus having moved by the
    // time keyClick() returns.
    QTRY_COMPARE(QApplication::focusWidget(), shown.ui.lineEditARMID);
}

// The selections are checked both by index and by widget where both are known, so reordering the
// pages is noticed as well as a changed start page. Index 4 is the fifth main page, tabOperator,
// and index 1 of stackedConfig is pageConfig2, not the page that asks for the password.
void TestMainWindowForm::setupSelectsInitialPagesAndItems()
{
    const Ui_MainWindow &ui = form->ui;
    QCOMPARE(ui.tabWidget->currentWidget(), ui.tabOperator);
    QCOMPARE(ui.tabWidget->currentIndex(), 4);
    QCOMPARE(ui.tabAlarms2->currentIndex(), 0);
    QCOMPARE(ui.tabControlDuty->currentIndex(), 0);
    QCOMPARE(ui.comboBoxEColor->currentIndex(), 2);
    QCOMPARE(ui.stackedConfig->currentIndex(), 1);
    QCOMPARE(ui.stackedConfig->currentWidget(), ui.pageConfig2);
    QCOMPARE(ui.cBoxAPN->currentIndex(), 1);
}

// The three arrays run in parallel: entry i of each describes the main page at index i. Adding a
// page means extending all three and the count of 7.
void TestMainWindowForm::mainPagesComeInOrderWithTitlesAndIcons()
{
    const Ui_MainWindow &ui = form->ui;
    const QWidget *pages[] = {ui.tabAlarms,   ui.tabDuty,   ui.tabEvents, ui.tabDevices,
                              ui.tabOperator, ui.tabConfig, ui.tabAbout};
    const QString titles[] = {u"Тревоги"_s,     u"Дежурство"_s, u"События"_s,    u"Приборы"_s,
                              u"Авторизация"_s, u"Настройки"_s, u"О программе"_s};
    // An empty entry means that the page must have no icon, not that the icon is unchecked.
    const QString icons[] = {
        {}, {}, {}, u":/icons/device.png"_s, u":/icons/user.png"_s, u":/icons/tools"_s, {}};
    QCOMPARE(ui.tabWidget->count(), 7);
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(ui.tabWidget->widget(i), pages[i]);
        QCOMPARE(ui.tabWidget->tabText(i), titles[i]);
        const QIcon icon = ui.tabWidget->tabIcon(i);
        if (icons[i].isEmpty()) {
            QVERIFY(icon.isNull());
            continue;
        }
        // Makes sure that the resource is built into the test program. Otherwise both icons could
        // come out empty and look alike.
        QVERIFY2(QFile::exists(icons[i]), qPrintable(icons[i]));
        // Icons have no comparison of their own, so both are drawn at the same 32 by 32 pixels and
        // the images are compared.
        const QImage expected = QIcon(icons[i]).pixmap(32, 32).toImage();
        QVERIFY(!expected.isNull());
        QCOMPARE(icon.pixmap(32, 32).toImage(), expected);
    }
    QCOMPARE(ui.tabAlarms2->count(), 2);
    QCOMPARE(ui.tabAlarms2->widget(0), ui.tabAlarmC);
    QCOMPARE(ui.tabAlarms2->widget(1), ui.tabAlarmT);
    const QWidget *dutyPages[] = {ui.tabParts,      ui.tabGParts,  ui.tabSensors,
                                  ui.tabAllSensors, ui.tabScripts, ui.tabAccess};
    QCOMPARE(ui.tabControlDuty->count(), 6);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(ui.tabControlDuty->widget(i), dutyPages[i]);
    QCOMPARE(ui.stackedConfig->count(), 2);
    QCOMPARE(ui.stackedConfig->widget(0), ui.pageConfig1);
    QCOMPARE(ui.stackedConfig->widget(1), ui.pageConfig2);
}

void TestMainWindowForm::buttonsCarryTheirIcons()
{
    // A desktop theme of two icons stands in for the desktop's own.
    QTemporaryDir themes;
    // The directory and its files are removed when this object is destroyed at the end of the
    // test. It is declared first and so goes last, after the form that uses the icons.
    QVERIFY(themes.isValid());
    // The directory bears the name under which the theme is chosen below; Qt looks for the theme
    // as a subdirectory of the search path.
    const QDir theme(themes.filePath(u"formtheme"_s));
    QVERIFY(theme.mkpath(u"16x16"_s));
    QFile index(theme.filePath(u"index.theme"_s));
    QVERIFY(index.open(QIODevice::WriteOnly));
    // The smallest index that makes this a usable icon theme: it names one directory and gives its
    // icon size of 16.
    index.write(
        "[Icon Theme]\nName=formtheme\nDirectories=16x16\n\n[16x16]\nSize=16\nType=Fixed\n");
    // Closing writes out the buffered text before Qt reads the index.
    index.close();
    QImage picture(16, 16, QImage::Format_ARGB32);
    for (const char *name : {"list-add", "list-remove"}) {
        // A different plain colour for each file lets one pixel tell later which of the two was
        // loaded.
        picture.fill(QByteArray(name) == "list-add" ? Qt::green : Qt::red);
        QVERIFY(picture.save(theme.filePath(u"16x16/"_s + QLatin1String(name) + u".png"_s)));
    }
    // The current theme is remembered before it is changed, because these settings are global to
    // the application and not bound to a form.
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(u"formtheme"_s);
    // Built only after the theme is set, so that setupUi() finds the two names in it. The shared
    // form was made under the desktop's theme and cannot be used here.
    Form themed;
    // The guard runs on any way out of the function, including the return that a failed comparison
    // makes, so later tests get the former theme back. Nothing between the change and this point
    // can leave the function early.
    const auto restoreTheme = qScopeGuard([&] {
        QIcon::setThemeName(themeName);
        QIcon::setThemeSearchPaths(searchPaths);
    });

    const Ui_MainWindow &ui = themed.ui;
    QCOMPARE(ui.btnAddServer->icon().name(), u"list-add"_s);
    // Pixel (8, 8) lies in the middle of the 16 by 16 picture, away from its edges, and is enough
    // for a picture of a single colour.
    QCOMPARE(ui.btnAddServer->icon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::green));
    QCOMPARE(ui.btnRemoveServer->icon().name(), u"list-remove"_s);
    QCOMPARE(ui.btnRemoveServer->icon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
    QVERIFY(QFile::exists(u":/icons/key1"_s));
    QCOMPARE(ui.btnVantrix->icon().pixmap(32, 32).toImage(),
             QIcon(u":/icons/key1"_s).pixmap(32, 32).toImage());
    // Every other button gets its icon from the window.
    QVERIFY(ui.btnRemoveArch->icon().isNull());
    QVERIFY(ui.Authorize->icon().isNull());
}

// The plan tabs and the list of partitions are filled at run time. The test also holds on to where
// they are filled: the layout must belong to the widget inside the scroll area, or its contents
// would not scroll.
void TestMainWindowForm::planTabsAndPartitionGridStartEmpty()
{
    const Ui_MainWindow &ui = form->ui;
    QCOMPARE(ui.tabWidgetViewAlarm->count(), 0);
    QCOMPARE(ui.tabWidgetView->count(), 0);
    QCOMPARE(ui.verticalLayoutParts->count(), 0);
    QCOMPARE(ui.verticalLayoutParts->parentWidget(), ui.widget);
    QCOMPARE(ui.scrollArea->widget(), ui.widget);
}

void TestMainWindowForm::eventFilterStartsAtItsDefaults()
{
    const Ui_MainWindow &ui = form->ui;
    // Takes all check boxes of the first filter row, so a new one changes the count of 12 and has
    // to be considered here.
    const QList<QCheckBox *> groups = ui.widgetFilter1->findChildren<QCheckBox *>();
    QCOMPARE(groups.size(), 12);
    // The expected state is written as one condition: a box is checked exactly when it is not
    // checkBoxFG_ONLYALARMS. That makes eleven checked and one unchecked, as in formObjects.
    for (QCheckBox *group : groups)
        QVERIFY2(group->isChecked() == (group != ui.checkBoxFG_ONLYALARMS),
                 qPrintable(group->objectName()));
    QVERIFY(ui.checkBoxFG_All->font().bold());
    QVERIFY(ui.checkBoxFG_ONLYALARMS->font().bold());
    QVERIFY(!ui.checkBoxFG_SERVICE->font().bold());
    QVERIFY(!ui.checkBoxFG_DATE->isChecked());
    // The date fields and their buttons start disabled, in step with the unchecked checkBoxFG_DATE
    // above.
    for (QDateTimeEdit *edit : {ui.dateTimeEditFG_B, ui.dateTimeEditFG_E}) {
        QVERIFY(!edit->isEnabled());
        QCOMPARE(edit->displayFormat(), u"dd.MM.yy H:mm"_s);
    }
    QVERIFY(!ui.toolDateBegin->isEnabled());
    QVERIFY(!ui.toolDateEnd->isEnabled());
    QVERIFY(ui.radioButtonFG_UNO->isChecked());
    // Automatic exclusion works among the buttons with the same parent. That is why the loop below
    // also compares the parents: in a different container a button could be checked together with
    // this one.
    QVERIFY(ui.radioButtonFG_UNO->autoExclusive());
    for (QRadioButton *kind : {ui.radioButtonFG_USH, ui.radioButtonFG_URL, ui.radioButtonFG_URD}) {
        QVERIFY(!kind->isChecked());
        QCOMPARE(kind->parentWidget(), ui.radioButtonFG_UNO->parentWidget());
    }
    QCOMPARE(ui.comboBoxEColor->currentText(), u"Группы событий + СКУД (1 столбец)"_s);
    QVERIFY(!ui.checkBoxAutoScrolAllEvents->isChecked());
    // isHidden() is asked because the shared window is not shown; it tells whether the form hides
    // the row itself. The cast gives all entries of the list one pointer type, which the loop
    // needs to deduce the list.
    for (QWidget *row : {ui.widgetFilter1, ui.widgetFilter2, ui.widgetFilter3, ui.widgetFilter4,
                         ui.widgetFilter5, ui.widgetFilter6, ui.widgetFilter7, ui.widgetFilter8,
                         static_cast<QWidget *>(ui.filterProgress)})
        QVERIFY2(!row->isHidden(), qPrintable(row->objectName()));
}

// Shows the window in a form of its own, because only on a visible page can a widget that stays
// invisible be told from one that simply has no shown parent.
void TestMainWindowForm::hostManagementWidgetsStayHidden()
{
    Form fresh;
    const Ui_MainWindow &ui = fresh.ui;
    const QWidget *host[] = {ui.groupBoxConfEth, ui.groupBoxModem,    ui.groupBoxReset,
                             ui.groupBoxTZData,  ui.groupBoxConfTime, ui.groupBoxConfTools,
                             ui.textBrowser_RPI};
    ui.tabWidget->setCurrentWidget(ui.tabConfig);
    fresh.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh.window));
    // The counter-check: the page holding the widgets is on the screen, so their absence is due to
    // their own hidden flag.
    QVERIFY(ui.pageConfig2->isVisible());
    for (const QWidget *widget : host) {
        // isHidden() confirms that the widget itself was hidden explicitly, isVisible() that
        // nothing of it is on the screen. Code that wants to use these groups has to show them
        // first.
        QVERIFY2(widget->isHidden(), qPrintable(widget->objectName()));
        QVERIFY(!widget->isVisible());
    }
    // Neighbours on the same page are visible, so the page as a whole was not emptied.
    QVERIFY(ui.groupBoxConf->isVisible());
    QVERIFY(ui.btnExitConfig->isVisible());
}

// Builds a form while the marking translator is installed. A text set without translation would
// keep its plain wording and miss the brackets. The shared form keeps its texts, since a plain
// QMainWindow does not react to a change of language by setting them again.
void TestMainWindowForm::textsComeFromTheMainWindowContext()
{
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    Form marked;
    // Removed as soon as the form is built, so that later tests and messages are not marked. The
    // texts already set in this form remain.
    QCoreApplication::removeTranslator(&translator);

    // A lower bound and not the exact number, so adding or removing a few texts does not break the
    // test.
    QVERIFY(translator.formCalls > 200);
    // Translations are looked up by context, source text and disambiguation together, so one added
    // in the form would no longer match entries made without it.
    QCOMPARE(translator.formDisambiguations, 0);
    const Ui_MainWindow &ui = marked.ui;
    QCOMPARE(marked.window.windowTitle(), u"[MainWindow:MainWindow]"_s);
    QCOMPARE(ui.tabWidget->tabText(0), u"[MainWindow:Тревоги]"_s);
    QCOMPARE(ui.tabAlarms2->tabText(1), u"[MainWindow:Архив]"_s);
    QCOMPARE(ui.labelAlarmI21->text(), u"[MainWindow:(F2) Причина тревоги:]"_s);
    QCOMPARE(ui.cBoxTReport->itemText(4), u"[MainWindow:СКУД: по зонам доступа (Вход/Выход)]"_s);
    QCOMPARE(ui.groupBoxConf->title(), u"[MainWindow:Параметры программы]"_s);
    // The date format is itself a translated text, so a translation can change how the date is
    // written.
    QCOMPARE(ui.dateTimeEditFG_B->displayFormat(), u"[MainWindow:dd.MM.yy H:mm]"_s);
    QVERIFY(ui.textBrowser_2->toPlainText().startsWith(u"[MainWindow:"_s));
}

// The row of textBrowser in formObjects leaves the wording open, and this test pins down the parts
// that matter: some key phrases, the beginning, and the formatting of the headline, the body and
// the closing line.
void TestMainWindowForm::aboutTextPresentsTheSystem()
{
    const QString text = form->ui.textBrowser->toPlainText();
    const QStringList quoted = {
        u"Новое ПО для работы с приборами ЗАО НВП «Zeruz» под Linux, Mac OS X, Windows"_s,
        u"АРМ «Морв»"_s,
        u"к одному серверу может подключиться до 255 клиентов, один клиент может подключиться максимум к 255 серверам"_s,
        u"до 255 последовательных портов/пультов на сервер, до 127 пультов на один последовательный порт"_s,
        u"«Орион Про»"_s,
        u"zlib"_s,
    };
    for (const QString &sentence : quoted)
        QVERIFY2(text.contains(sentence), qPrintable(sentence));
    // The first phrase is not only contained but must open the text, which makes the entry's place
    // in the list significant.
    QVERIFY(text.startsWith(quoted.first()));

    // The headline is bold at 16 points, the body at 12, the closing line bold.
    QTextDocument *document = form->ui.textBrowser->document();
    const QTextBlock first = document->firstBlock();
    // The format is read from the first fragment of the block, the first run of evenly formatted
    // text; later fragments of the headline are not checked.
    QCOMPARE(first.begin().fragment().charFormat().fontPointSize(), 16.0);
    QVERIFY(first.begin().fragment().charFormat().fontWeight() >= QFont::Bold);
    const QTextBlock second = first.next();
    QCOMPARE(second.begin().fragment().charFormat().fontPointSize(), 12.0);
    const QTextBlock last = document->lastBlock();
    QVERIFY(last.text().contains(u"«Орион Про»"_s));
    QVERIFY(last.begin().fragment().charFormat().fontWeight() >= QFont::Bold);
    int listed = 0;
    // Walks over all paragraphs and counts those that belong to a list, wherever they stand. The
    // comparison adds 1 for a list entry and 0 for other paragraphs, which must come to 7.
    for (QTextBlock block = first; block.isValid(); block = block.next())
        listed += block.textList() != nullptr;
    QCOMPARE(listed, 7);
}

// The browser is hidden in the form, but its text and palette can be read all the same. Only the
// subjects are looked for, so the sentences around them may change.
void TestMainWindowForm::hostHelpTextNamesItsSubjects()
{
    const QString text = form->ui.textBrowser_RPI->toPlainText();
    for (const QString &subject : {u"Ctrl+Alt+F2"_s, u"Ctrl+Alt+F1"_s, u"ssh"_s, u"sftp"_s,
                                   u"/etc/inittab"_s, u"ServerMorv"_s, u"ClientMorv"_s})
        QVERIFY2(text.contains(subject), qPrintable(subject));
    const QPalette palette = form->ui.textBrowser_RPI->palette();
    // An alpha of 0 makes the background fully transparent, so the browser shows what lies behind
    // it; only in the disabled state is it an opaque grey. The comparison of colours includes the
    // alpha value.
    QCOMPARE(palette.color(QPalette::Active, QPalette::Base), QColor(255, 255, 255, 0));
    QCOMPARE(palette.color(QPalette::Inactive, QPalette::Base), QColor(255, 255, 255, 0));
    QCOMPARE(palette.color(QPalette::Disabled, QPalette::Base), QColor(0xF4, 0xF4, 0xF4));
}

// Takes its rows from formHandlers, the list shared through the included header, and uses the
// slot's name as the tag.
void TestMainWindowForm::everyHandlerNamesAnObjectAndItsSignal_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QByteArray>("slot");
    for (const FormHandler &h : formHandlers)
        QTest::newRow(h.slot) << QString::fromLatin1(h.object) << QByteArray(h.signal)
                              << QByteArray(h.slot);
}

void TestMainWindowForm::everyHandlerNamesAnObjectAndItsSignal()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, signal);
    QFETCH(QByteArray, slot);
    // The expected name is put together and not split, because object names contain underscores
    // themselves: on_checkBoxFG_All_toggled consists of checkBoxFG_All and toggled, which cannot
    // be read off the slot alone.
    QCOMPARE(slot, "on_" + object.toLatin1() + '_' + signal);
    // Searches for QObject and not QWidget, so a handler may also belong to an object that is not
    // a widget. Exactly one match is demanded, since a second object of that name would make it
    // unclear which one the slot serves.
    const QList<QObject *> found = form->window.findChildren<QObject *>(object);
    QCOMPARE(found.size(), 1);
    QVERIFY(objectHasSignal(found.first(), signal.constData()));
}

void TestMainWindowForm::handlersRunOnlyForChangesAfterSetup()
{
    FormProbe probe;
    Ui_MainWindow ui;
    // The probe is the window itself, so connecting by name finds its slots.
    ui.setupUi(&probe);
    // During setup the box is checked, the report list gets its items and the photo count is set
    // to 10. These changes would call the slots if they were connected earlier, so the zeros show
    // that the connections are made after the initial values.
    QCOMPARE(probe.allToggled, 0);
    QCOMPARE(probe.reportChanged, 0);
    QCOMPARE(probe.countPhotoChanged, 0);

    // The probe's slots are among the handlers, and connecting by name found each.
    for (const FormHandler &h : formHandlers) {
        // Only the probe's three slots are examined. The list names handlers that this small
        // window does not have, and asking for those would fail.
        const QByteArray slot(h.slot);
        if (slot == "on_checkBoxFG_All_toggled" || slot == "on_cBoxTReport_currentIndexChanged" ||
            slot == "on_spinBoxCountPhoto_valueChanged")
            QVERIFY(receiverHasHandlerSlot(probe.metaObject(), probe.findChild<QObject *>(h.object),
                                           h));
    }

    // The form starts on another page, and a mouse click needs the check box to be visible and
    // laid out.
    ui.tabWidget->setCurrentWidget(ui.tabEvents);
    probe.show();
    QVERIFY(QTest::qWaitForWindowExposed(&probe));
    QVERIFY(ui.checkBoxFG_All->isVisible());

    // A check box takes clicks on its box and text only.
    const QPoint onBox(4, ui.checkBoxFG_All->height() / 2);
    QTest::mouseClick(ui.checkBoxFG_All, Qt::LeftButton, {}, onBox);
    // The box starts checked, so the first click unchecks it and sends false; the second one
    // checks it again and sends true.
    QCOMPARE(probe.allToggled, 1);
    QVERIFY(!ui.checkBoxFG_All->isChecked());
    QTest::mouseClick(ui.checkBoxFG_All, Qt::LeftButton, {}, onBox);
    QCOMPARE(probe.allToggled, 2);

    ui.cBoxTReport->setFocus();
    // One step down from the first entry, index 0, selects index 1 and calls the slot once.
    QTest::keyClick(ui.cBoxTReport, Qt::Key_Down);
    QCOMPARE(ui.cBoxTReport->currentIndex(), 1);
    QCOMPARE(probe.reportChanged, 1);

    ui.tabWidget->setCurrentWidget(ui.tabConfig);
    // Lets the page change take effect before the spin box gets the focus.
    QCoreApplication::processEvents();
    ui.spinBoxCountPhoto->setFocus();
    // One step up from the start value 10 gives 11.
    QTest::keyClick(ui.spinBoxCountPhoto, Qt::Key_Up);
    QCOMPARE(ui.spinBoxCountPhoto->value(), 11);
    QCOMPARE(probe.countPhotoChanged, 1);

    // The order is that of the actions: two clicks, the changed report and the changed photo
    // count. It also shows that each slot got the new value and that none was called in between.
    QCOMPARE(probe.arguments, (QList<QVariant>{false, true, 1, 11}));
}

// The tag is a free label here and the object's name has its own column, unlike in most of the
// other tables.
void TestMainWindowForm::reasonCombosInsertTypedTextAlphabetically_data()
{
    QTest::addColumn<QString>("object");
    QTest::newRow("reasons") << u"cBoxReasons"_s;
    QTest::newRow("measures") << u"cBoxMeasures"_s;
}

// Plays through what a user does: types a new text and confirms it with Return. The text must join
// the list at its sorted place and be reported once.
void TestMainWindowForm::reasonCombosInsertTypedTextAlphabetically()
{
    QFETCH(QString, object);
    Form fresh;
    auto combo = fresh.find<QComboBox>(object);
    QVERIFY(combo);
    // The two items are already in alphabetical order, which the policy needs, as it finds the
    // place by comparing with the entries present.
    combo->addItems({u"Ложное срабатывание"_s, u"Проверка"_s});
    fresh.ui.tabWidget->setCurrentWidget(fresh.ui.tabAlarms);
    fresh.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh.window));

    // Must exist before Return is pressed, because it records only signals sent after it was
    // created.
    QSignalSpy activated(combo, &QComboBox::textActivated);
    combo->setFocus();
    // Adding the first item to an empty combo box selects it and puts its text into the edit line;
    // without clearing, the typed text would be appended to it.
    combo->lineEdit()->clear();
    typeText(combo, u"Неисправность"_s);
    QTest::keyClick(combo, Qt::Key_Return);
    // Н lies between Л and П, so the new text becomes the second of three. Inserting at the end,
    // which is Qt's default, would put it last.
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), u"Ложное срабатывание"_s);
    QCOMPARE(combo->itemText(1), u"Неисправность"_s);
    QCOMPARE(combo->itemText(2), u"Проверка"_s);
    QCOMPARE(activated.count(), 1);
    QCOMPARE(activated.first().first().toString(), u"Неисправность"_s);

    // Items added by code go to the end, as the insert policy applies only to typed text. The
    // names run from "Причина 00" to "Причина 29", which makes 33 entries, more than the 20 shown
    // at once, and the limits must not change with them.
    for (int i = 0; i < 30; ++i)
        combo->addItem(QStringLiteral("Причина %1").arg(i, 2, 10, QLatin1Char('0')));
    QCOMPARE(combo->maxVisibleItems(), 20);
    QCOMPARE(combo->maxCount(), 32767);
}

// Saves a picture of each main page and of both configuration pages, eight in all. The checks
// cover only that the file was written and has the window's size; what it shows is left to the
// eye.
void TestMainWindowForm::savesPicturesOfEveryPage()
{
    Form shown;
    Ui_MainWindow &ui = shown.ui;
    shown.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    const QSize size(1681, 894);
    // The checks inside the lambda return only from the lambda when they fail, not from the test.
    // That is why the loop asks for a failure after saving.
    const auto save = [&](const QString &name) {
        // Handles the pending layout and paint events of the page just selected, before the
        // picture is taken.
        QCoreApplication::processEvents();
        const QString file = morvtest::saveScreenshot(&shown.window, u"client/form"_s, name);
        QVERIFY2(!file.isEmpty(), qPrintable(name));
        // Reads the file back, so the size is checked on what was really written and not on the
        // window.
        const QImage picture(file);
        QCOMPARE(picture.size(), size);
    };
    for (int i = 0; i < ui.tabWidget->count(); ++i) {
        ui.tabWidget->setCurrentIndex(i);
        // This page holds two pages in a stack, so it is saved twice under its own names. Other
        // pages are saved once, under the name of their widget.
        if (ui.tabWidget->widget(i) == ui.tabConfig) {
            ui.stackedConfig->setCurrentWidget(ui.pageConfig1);
            save(u"tabConfig-pageConfig1"_s);
            ui.stackedConfig->setCurrentWidget(ui.pageConfig2);
            save(u"tabConfig-pageConfig2"_s);
        } else {
            save(ui.tabWidget->widget(i)->objectName());
        }
        // Stops after the first page that fails instead of reporting the same trouble again for
        // the rest.
        if (QTest::currentTestFailed())
            return;
    }
}

// Creates the application object before the test object, as widgets need one. The moc file is
// included below because the classes with Q_OBJECT are defined in this source file and not in a
// header.
QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
