/*
 * Builds the main window step by step and takes it down again. The constructor sets up the form,
 * loads the tables and folders it cannot run without, opens the two settings stores and lets
 * readOptions push the stored values into widgets and fields. The data side and the models follow,
 * then the widths and the window state, and last the clock timer and the quit connections. Most of
 * the other methods are single steps of that sequence: they share the form and the stores, so they
 * cannot run before these exist.
 */
#include "client/mainwindow/mainwindow.h"

#include "client/app/cachefolder.h"
#include "client/app/clientconstants.h"
#include "client/app/privatefiles.h"
#include "client/link/linkidentity.h"
#include "client/link/zuvivstatic.h"
#include "client/mainwindow/mainwindowmedia.h"
#include "client/models/deviceicons.h"
#include "server/journal/dictionaries.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStyle>
#include <QTextStream>
#include <QTransform>

#include <algorithm>
#include <iterator>

namespace {

// The maker's web address, the organisation of the program while the about page is shown.
constexpr auto makerAddress = "morv-arm.ru";

// Turns the picture clockwise by a quarter: one of 16 by 24 pixels becomes 24 by 16. A null
// picture stays null and gives an empty icon.
QIcon turned(const QPixmap &picture)
{
    return QIcon(picture.transformed(QTransform().rotate(90)));
}

// The non-empty simplified lines of a text file below the program folder; false when it does
// not open.
bool readLines(const QString &relative, QStringList &lines)
{
    // Emptied before the file is opened, so a failed read leaves an empty list and not the lines
    // of an earlier one.
    lines.clear();
    QFile file(QStringLiteral("%1/%2").arg(programFolder(), relative));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        // Inner runs of white space shrink to one space as well: "  a   b " becomes "a b", and a
        // line of blanks alone counts as empty.
        const QString line = in.readLine().simplified();
        if (!line.isEmpty())
            lines.append(line);
    }
    return true;
}

} // namespace

// The clock is set in the initialiser list because hideHostWidgets already calls it during
// construction; setClock can replace it only afterwards.
MainWindow::MainWindow()
    : QMainWindow(nullptr), ui(new Ui::MainWindow), now([] { return QDateTime::currentDateTime(); })
{
    // The form connects the handler slots by name at its end: every state set from the settings
    // below runs its toggled and value-changed handlers as a user's change would.
    ui->setupUi(this);

    calendar.setWindowTitle(QStringLiteral("Дата"));
    calendar.setGridVisible(true);
    connect(&calendar, &QCalendarWidget::selectionChanged, this, &MainWindow::slotDateChanged);

    bindata::initTypeVersions();
    // The operator is told which file or folder to mend, not only that the start failed.
    if (!loadDataTables())
        qFatal("%s", qUtf8Printable(dictionariesFailure()));
    // qFatal ends the process, so every step below can count on the tables and the cache folder.
    if (!makeDataDirs(pathCacheNote, pathCacheBase))
        qFatal("Ошибка инициализации инфраструктуры ZuvivPKU: не создаётся папка %s",
               qUtf8Printable(QDir::toNativeSeparators(programFolder() + QLatin1Char('/') +
                                                       pathCacheBase)));
    initDeviceIcons();

    // The options file holds the configuration password digest: owner-only.
    options = new PrivateSettings(clientOptionsFile(), this);
    // Both stores must be open before readOptions, which takes the column state from this one and
    // the rest from options.
    guiSettings = new QSettings(clientGuiFile(), QSettings::IniFormat, this);

    readOptions();
    startTray();
    setIcons();
    readAlarmTexts();
    hideHostWidgets();
    // Made after readOptions, so a handler that runs while the stored states are applied still
    // finds media null.
    media = new MainWindowMedia(this);

    ui->lineEditARMID->setText(idToHex(workstationId()));
    QStringList names = eventNames.values();
    std::sort(names.begin(), names.end());
    // Added after the sort and ahead of the names, so this entry keeps index 0 whatever the names
    // are.
    ui->comboBoxFG_EVENT->addItem(QStringLiteral("Все события"));
    ui->comboBoxFG_EVENT->addItems(names);

    initClients();
    showScriptTree();

    setDelegatesAndWidths();

    serverModel.setMaps(&serverDescriptions, &serverAddresses, &serverPorts,
                        &serverPasswordDigests);
    serverModel.update();
    ui->tableView->setModel(&serverModel);
    // Opening and leaving the password cell never wipes a password.
    ui->tableView->setItemDelegateForColumn(4, &passwordDelegate);
    // Widths after the models: a view without a model has no columns to keep them.
    const int servers[] = {50, 150, 140, 65, 50};
    for (int i = 0; i < 5; ++i)
        ui->tableView->setColumnWidth(i, servers[i]);
    // A view has no selection model until it has a model, and setModel makes a new one. The
    // connection therefore belongs after the table got its model and would not carry over to a
    // later one.
    connect(ui->tablePlanName->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &MainWindow::planNameChanged);
    ui->treeViewVPhoto->setModel(&photoReaders);
    // Expands the rows the model holds now, so it has to follow setModel.
    ui->treeViewVPhoto->expandAll();
    ui->treeViewVPhoto->setColumnWidth(0, 200);

    readWindowState();
    layOutForScreen();
    readColumnWidths();
    // While the window has not been shown the table is not visible, so this request waits in
    // bottomScroller for the table's first Show event.
    bottomScroller.scroll(ui->tableAllEvents);

    // A coarse timer may be off by about 5 percent, which is 50 ms at the default interval of 1000
    // ms.
    clockTimerId = startTimer(clockIntervalMs, Qt::CoarseTimer);

    // Queued, so the code that emits the signal finishes before quit runs. A request made before
    // the event loop starts is kept until it does, where a direct call to quit would have no
    // effect.
    connect(this, &MainWindow::queuedQuit, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::aboutToQuit);
}

MainWindow::~MainWindow()
{
    // mergedEvents stands for the whole data side: while it is null there is nothing to take down.
    // The data side goes first, while the form, the options and media still exist.
    if (mergedEvents)
        deleteDataSide();
    // media and options are children of the window too; deleting a child takes it off its parent's
    // list, so the base class does not delete it again.
    delete media;
    media = nullptr;
    delete options;
    options = nullptr;
    // Frees only the structure of pointers. The widgets are children of the window and are deleted
    // by the base class, after the held models and delegates.
    delete ui;
    ui = nullptr;
}

// Each value has a default for a key the file lacks, so an empty options file still gives a
// complete state. setChecked emits toggled only when the state changes and never emits clicked: a
// stored value equal to the form's runs no toggled handler, and the clicked handlers do not run
// here at all. Fields such as soundAlarmOn are therefore set directly.
void MainWindow::readOptions()
{
    using namespace optionkeys;
    soundAlarmOn = options->value(soundAlarm, true).toBool();
    ui->soundAlarm->setChecked(soundAlarmOn);
    // Keeps the low byte before the spin box applies its own range: 257 becomes 1 and -1 becomes
    // 255.
    ui->spinBoxAlarmCount->setValue(options->value(soundAlarmCount, 1).toInt() & 0xFF);

    configPwdDigest = options->value(configPwd).toByteArray();
    ui->stackedConfig->setCurrentIndex(configPwdDigest.isEmpty() ? 1 : 0);

    ui->onlyTwoPlans->setChecked(options->value(onlyTwoPlans, false).toBool());
    ui->requestNotAllADC->setChecked(options->value(requestNotAllADC, true).toBool());
    ui->displayNameAllParts->setChecked(options->value(displayNameAllParts, false).toBool());

    ui->spinBoxCountPhoto->setValue(options->value(photoCount, 10).toInt());
    // Read back from the spin box, not from the options: the box has already clamped the number to
    // its range. The height below goes the same way.
    photoModel.setPhotoCount(quint16(ui->spinBoxCountPhoto->value()));
    ui->spinBoxHeightPhoto->setValue(options->value(photoHeight, 256).toInt());
    photoModel.setPhotoHeight(quint16(ui->spinBoxHeightPhoto->value()));

    photoReaders.fromByteArray(options->value(photoAccess).toByteArray());
    // Taken after the stored bytes are loaded, or the set would miss the exclusions they hold.
    photoVerification = photoReaders.excludedReaders();

    columnVisibility = guiSettings->value(guikeys::columnState, QBitArray(16)).toBitArray();
    // A shorter stored array grows with false bits: one of 12 gets bits 12 to 15 as false. A
    // longer one keeps its size.
    if (columnVisibility.size() < 16)
        columnVisibility.resize(16);

    ui->cBoxPhotoWindow->setChecked(options->value(photoWindow, false).toBool());
    ui->gBoxPhoto->setEnabled(ui->cBoxPhotoWindow->isChecked());

    ui->cBoxControlRL->setChecked(options->value(controlRl, false).toBool());
    ui->cBoxPlanDouble->setChecked(options->value(planDoubleClick, false).toBool());
    ui->checkBoxDoubleTabs->setChecked(options->value(planDoubleTabs, false).toBool());
    ui->checkBoxFireTest->setChecked(options->value(planMenuFireTest, false).toBool());

    // The key needs its namespace here because the member of the same name hides it; the same
    // holds for minimizeToTray and minimizeStartup below.
    setHideAbout(options->value(optionkeys::hideAbout, false).toBool());

    ui->checkBoxTabAlarm->setChecked(options->value(showTabAlarms, true).toBool());
    ui->checkBoxTabDuty->setChecked(options->value(showTabDuty, true).toBool());
    ui->checkBoxTabEvents->setChecked(options->value(showTabEvents, true).toBool());
    ui->checkBoxTabDevices->setChecked(options->value(showTabDevices, true).toBool());
    ui->checkBoxTabLogin->setChecked(options->value(showTabLogin, true).toBool());
    ui->checkBoxTabAbout->setChecked(options->value(showTabAbout, true).toBool());
    // Goes by the page boxes, so it has to follow their stored states.
    chooseFirstPage();

    for (QWidget *widget :
         {static_cast<QWidget *>(ui->labelSpeech1), static_cast<QWidget *>(ui->labelSpeech2),
          static_cast<QWidget *>(ui->comboBoxLangSpeech),
          static_cast<QWidget *>(ui->comboBoxVoiceSpeech),
          static_cast<QWidget *>(ui->btnAlarmSpeech)})
        widget->setEnabled(false);
    // Only true is applied: with false or no stored value the box keeps the state the form gave
    // it.
    if (options->value(alarmSpeech, false).toBool())
        ui->cBoxAlarmSpeech->setChecked(true);

    ui->cbNotClose->setChecked(options->value(notClose, false).toBool());
    ui->showIfAlarm->setChecked(options->value(showIfAlarm, true).toBool());

    minimizeToTray = options->value(optionkeys::minimizeToTray, false).toBool();
    ui->checkBoxHide->setChecked(minimizeToTray);
    minimizeStartup = options->value(optionkeys::minimizeStartup, false).toBool();
    // A window that starts hidden must be reachable: the tray is switched on with it.
    if (minimizeToTray && !minimizeStartup) {
        // The corrected value is stored as well, so the next start reads true for both options and
        // skips this branch. The box below is set afterwards and shows the corrected value.
        minimizeStartup = true;
        options->setValue(optionkeys::minimizeStartup, true);
        options->syncPrivate();
    }
    ui->checkBoxTray->setChecked(minimizeStartup);
}

// Takes the first checked page in the fixed order duty, alarms, events, devices. With duty and
// alarms off and the other two on, events is opened; with none of them on, the current page stays.
void MainWindow::chooseFirstPage()
{
    // The operator page the form selects stays while it is shown.
    if (ui->checkBoxTabLogin->isChecked())
        return;
    const std::pair<QCheckBox *, QWidget *> order[] = {
        {ui->checkBoxTabDuty, ui->tabDuty},
        {ui->checkBoxTabAlarm, ui->tabAlarms},
        {ui->checkBoxTabEvents, ui->tabEvents},
        {ui->checkBoxTabDevices, ui->tabDevices},
    };
    for (const auto &[box, page] : order) {
        if (box->isChecked()) {
            ui->tabWidget->setCurrentWidget(page);
            page->setFocus();
            return;
        }
    }
}

// Can be called again with the same value: the page is taken out first and added only when wanted,
// so it is never there twice. When shown it becomes the last tab.
void MainWindow::setHideAbout(bool hide)
{
    hideAbout = hide;
    const int aboutIndex = ui->tabWidget->indexOf(ui->tabAbout);
    // removeTab does not delete the page, so ui->tabAbout stays valid and can be added again. The
    // index is -1 when the page is already out.
    if (aboutIndex >= 0)
        ui->tabWidget->removeTab(aboutIndex);
    QString title;
    if (hide) {
        title = QStringLiteral("Мониторинг v %1");
        QCoreApplication::setOrganizationName(QStringLiteral("Rorododude"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("Rorododude"));
    } else {
        ui->tabWidget->addTab(ui->tabAbout, style()->standardIcon(QStyle::SP_MessageBoxInformation),
                              QStringLiteral("About"));
        title = QStringLiteral("АРМ \"Морв\" v %1");
        QCoreApplication::setOrganizationName(QLatin1String(makerAddress));
        QCoreApplication::setOrganizationDomain(QLatin1String(makerAddress));
    }
    // Both titles carry the %1 filled here. The version is read at this moment, so one set on the
    // application later does not reach the title until the next call.
    setWindowTitle(title.arg(QCoreApplication::applicationVersion()));
}

void MainWindow::setIcons()
{
    QStyle *look = style();
    const auto standard = [look](QStyle::StandardPixmap kind) { return look->standardIcon(kind); };
    ui->btnSaveServer->setIcon(standard(QStyle::SP_DialogSaveButton));
    // The casts give the list a single element type, as the buttons may be of different classes.
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(ui->btnLoadServer),
                                    static_cast<QAbstractButton *>(ui->buttonDefaultFilter)})
        button->setIcon(standard(QStyle::SP_DialogResetButton));
    ui->btnRestartServer->setIcon(standard(QStyle::SP_BrowserReload));
    ui->btnVPhotoNo->setIcon(standard(QStyle::SP_DialogCancelButton));
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(ui->btnVPhotoYes),
                                    static_cast<QAbstractButton *>(ui->btnSetConfigPwd),
                                    static_cast<QAbstractButton *>(ui->btnAppyDateTime),
                                    static_cast<QAbstractButton *>(ui->btnAppyTimeSync),
                                    static_cast<QAbstractButton *>(ui->btnAppyConfEth),
                                    static_cast<QAbstractButton *>(ui->btnStartModem),
                                    static_cast<QAbstractButton *>(ui->btnStartScripts),
                                    static_cast<QAbstractButton *>(ui->buttonSetFilter)})
        button->setIcon(standard(QStyle::SP_DialogApplyButton));
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(ui->btnExitConfig),
                                    static_cast<QAbstractButton *>(ui->pBtnExit),
                                    static_cast<QAbstractButton *>(ui->btnStopModem)})
        button->setIcon(standard(QStyle::SP_DialogCloseButton));
    ui->btnPing1->setIcon(standard(QStyle::SP_MessageBoxQuestion));
    ui->btnPing2->setIcon(standard(QStyle::SP_MessageBoxQuestion));
    ui->btnAlarmSpeech->setIcon(standard(QStyle::SP_MediaVolume));
    ui->btnSpeak->setIcon(standard(QStyle::SP_MediaVolume));
    ui->pBtnStopSound->setIcon(standard(QStyle::SP_MediaVolumeMuted));
    ui->pushButtonESave->setIcon(standard(QStyle::SP_DriveFDIcon));
    ui->pushButtonECBoard->setIcon(standard(QStyle::SP_FileDialogListView));

    const QIcon arm(QStringLiteral(":/icons/shield_green.png"));
    const QIcon disarm(QStringLiteral(":/icons/shield_blue.png"));
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(ui->BttnPartsArm),
                                    static_cast<QAbstractButton *>(ui->BttnGPartArm),
                                    static_cast<QAbstractButton *>(ui->BttnPartArm),
                                    static_cast<QAbstractButton *>(ui->BttnPartArmAll),
                                    static_cast<QAbstractButton *>(ui->BttnShArm)})
        button->setIcon(arm);
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(ui->BttnPartsDisarm),
                                    static_cast<QAbstractButton *>(ui->BttnGPartDisarm),
                                    static_cast<QAbstractButton *>(ui->BttnPartDisarm),
                                    static_cast<QAbstractButton *>(ui->BttnPartDisarmAll),
                                    static_cast<QAbstractButton *>(ui->BttnShDisarm)})
        button->setIcon(disarm);

    const char *dutyIcons[] = {":/icons/rubiks", ":/icons/Puzzle", ":/icons/Sh",
                               ":/icons/FSh",    ":/icons/Rl",     ":/icons/user"};
    // Icons are paired with tabs by position, and the smaller of the two counts ends the loop:
    // with four tabs the last two icons are left out.
    for (int i = 0; i < 6 && i < ui->tabControlDuty->count(); ++i)
        ui->tabControlDuty->setTabIcon(i, turned(QPixmap(QLatin1String(dutyIcons[i]))));
    const QStyle::StandardPixmap alarmIcons[] = {QStyle::SP_MessageBoxWarning,
                                                 QStyle::SP_DriveFDIcon};
    // The style gives an icon, while turned needs a picture, so it is drawn at up to 16 by 16
    // pixels first.
    for (int i = 0; i < 2 && i < ui->tabAlarms2->count(); ++i)
        ui->tabAlarms2->setTabIcon(i, turned(standard(alarmIcons[i]).pixmap(16, 16)));
    const QStyle::StandardPixmap pageIcons[] = {
        QStyle::SP_MessageBoxWarning, QStyle::SP_ComputerIcon, QStyle::SP_FileDialogListView};
    // Also by position and not by page: a new tab order in the form needs the same change in
    // pageIcons. An index past the last tab is ignored.
    for (int i = 0; i < 3; ++i)
        ui->tabWidget->setTabIcon(i, standard(pageIcons[i]));
}

// The two files differ when they are missing: without reasons.txt its list stays empty, while an
// empty file still yields the one entry for an unknown reason. The measures have no such entry, so
// the result of their read is not needed.
void MainWindow::readAlarmTexts()
{
    if (readLines(QStringLiteral("Data/reasons.txt"), reasonTexts)) {
        // Compares character codes, not the rules of a language, so a line that begins with "Ё"
        // comes before one that begins with "А". The unknown reason is put in front afterwards, or
        // it would be sorted in among the others.
        std::sort(reasonTexts.begin(), reasonTexts.end());
        reasonTexts.prepend(QStringLiteral("Причина неизвестна"));
    }
    ui->cBoxReasons->addItems(reasonTexts);
    // Filling an empty combo box selects its first entry; -1 clears that, so no reason is chosen
    // until the operator picks one.
    ui->cBoxReasons->setCurrentIndex(-1);

    readLines(QStringLiteral("Data/measures.txt"), measureTexts);
    std::sort(measureTexts.begin(), measureTexts.end());
    ui->cBoxMeasures->addItems(measureTexts);
    ui->cBoxMeasures->setCurrentIndex(-1);
}

// An explicit hide lasts: showing the window or the page around them does not bring these widgets
// back. The date field is set once here, from the replaceable clock.
void MainWindow::hideHostWidgets()
{
    for (QWidget *widget :
         {static_cast<QWidget *>(ui->groupBoxConfEth), static_cast<QWidget *>(ui->groupBoxTZData),
          static_cast<QWidget *>(ui->groupBoxConfTime),
          static_cast<QWidget *>(ui->groupBoxConfTools), static_cast<QWidget *>(ui->groupBoxModem),
          static_cast<QWidget *>(ui->groupBoxReset), static_cast<QWidget *>(ui->textBrowser_RPI)})
        widget->hide();
    ui->dateTimeEdit->setDateTime(now());
}

// Runs after initClients, since the widths need tables that already have their columns.
void MainWindow::setDelegatesAndWidths()
{
    QAbstractItemView *views[] = {
        ui->tablePKU1,    ui->tablePKU2,      ui->tablePKU3,      ui->tablePKU4,   ui->viewListPkuE,
        ui->treeDevSh,    ui->treeDevices,    ui->tableGParts,    ui->tableParts,  ui->tablePartsG,
        ui->tableSh,      ui->tableDevInfo,   ui->tablePlanName,  ui->tableEvents, ui->tableAlarmsC,
        ui->tableAlarmsT, ui->tableAllEvents, ui->tViewSoundList,
    };
    // The 18 views take delegates 0 to 17, and number 18 stays free for the partition grids. A
    // view added to the list without raising delegateCount stops the build.
    static_assert(std::size(views) == delegateCount - 1);
    // A view does not own its delegate, so the array in the window has to keep them alive. Each
    // view gets its own, at the index of its place in the list.
    for (size_t i = 0; i < std::size(views); ++i)
        views[i]->setItemDelegate(&delegates[i]);

    for (QTableView *view : {ui->viewListPkuE, ui->tablePKU1, ui->tablePKU2, ui->tablePKU3,
                             ui->tablePKU4, ui->tableGParts, ui->tableParts, ui->tablePartsG})
        view->setColumnWidth(0, 65);
    ui->tableSh->setColumnWidth(0, 80);
    ui->tableDevInfo->setColumnWidth(0, 150);
}
