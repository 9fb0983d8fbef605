/*
 * Drives the key tool's main window: it keeps the device, key and group tables in step with the
 * key sets in dataKeys, one per controller address, and moves keys to and from the controllers. A
 * job goes either through the device thread (connection types 0 and 1, serial line and converter)
 * or through keyService over a local or TCP socket (types 2 and 3), and both report to the same
 * slots. Starting a job disables buttons and slotStop enables them again. Edits stay in memory
 * until they are saved, and the enabled state of the save buttons marks them as unsaved.
 */
#include "keytool/app/mainwindow.h"

#include "keytool/app/datakeys.h"
#include "keytool/app/keytoolconstants.h"
#include "keytool/app/keytoolfiles.h"
#include "keytool/app/keytoolmessages.h"
#include "server/requests/canalname.h"
#include "server/service/morvconstants.h"
#include "ui_mainwindow.h"

#include "server/model/checkedstream.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QSerialPortInfo>
#include <QSettings>
#include <QStyle>

#include <sys/stat.h>

namespace {

// A password is a few bytes; nothing stored for it needs to uncompress to more.
constexpr qsizetype passwordCap = 64 * 1024;

const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Qt adds the User flags for the process's own files; only the mode bits count here.
void makeOwnerOnly(const QString &path)
{
    // For the process's own file of mode 0600, Qt reports ReadUser and WriteUser beside the two
    // owner flags, so without the mask the comparison would fail and the mode would be set again
    // on every call.
    const QFileDevice::Permissions userFlags =
        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    // A missing path is left alone. A file of mode 0644 still has ReadGroup and ReadOther after
    // the mask, so it differs from ownerOnly and is reset to 0600.
    if (QFileInfo::exists(path) && (QFile::permissions(path) & ~userFlags) != ownerOnly)
        QFile::setPermissions(path, ownerOnly);
}

} // namespace

QString MainWindow::settingsPath()
{
    return QStringLiteral("%1/%2GUI.ini").arg(programFolder(), keytool::settingsStem);
}

// Read once, in the constructor, for the digest of the configuration password; nothing in this
// class writes to this file.
QString MainWindow::clientSettingsPath()
{
    return QStringLiteral("%1/%2.ini").arg(programFolder(), keytool::clientSettingsStem);
}

// Keys are the type codes that a search reports to slotFindDev. The codes have gaps, so a look-up
// needs a default: type 5 is absent and is listed as "Неизвестный". Only code 16 can become a row
// of the device table, see addDev.
QMap<quint8, QString> MainWindow::deviceTypeNames()
{
    return {
        {0, QStringLiteral("С2000")},          {1, QStringLiteral("Сигнал-20")},
        {2, QStringLiteral("Сигнал-20П")},     {3, QStringLiteral("С2000-СП1")},
        {4, QStringLiteral("С2000-4")},        {7, QStringLiteral("С2000-К")},
        {8, QStringLiteral("С2000-ИТ")},       {9, QStringLiteral("С2000-КДЛ")},
        {10, QStringLiteral("С2000-БИ/БКИ")},  {11, QStringLiteral("Сигнал-20(вер. 02)")},
        {13, QStringLiteral("С2000-КС")},      {14, QStringLiteral("С2000-АСПТ")},
        {15, QStringLiteral("С2000-КПБ")},     {16, QStringLiteral("С2000-2")},
        {19, QStringLiteral("УО-ОРИОН")},      {20, QStringLiteral("Рупор")},
        {22, QStringLiteral("С2000-ПТ")},      {24, QStringLiteral("УО-4С")},
        {25, QStringLiteral("Поток-3Н")},      {26, QStringLiteral("Сигнал-20М")},
        {28, QStringLiteral("С2000-БИ-01")},   {30, QStringLiteral("Рупор исп.01")},
        {31, QStringLiteral("С2000-Adem")},    {33, QStringLiteral("РИП-12 RS")},
        {34, QStringLiteral("Сигнал-10")},     {36, QStringLiteral("С2000-ПП")},
        {38, QStringLiteral("РИП-12-2А RS")},  {39, QStringLiteral("РИП-24-2А RS")},
        {41, QStringLiteral("С2000-КДЛ-2И")},  {43, QStringLiteral("С2000-PGE")},
        {44, QStringLiteral("С2000-БКИ")},     {45, QStringLiteral("Поток-БКИ")},
        {46, QStringLiteral("Рупор-200")},     {47, QStringLiteral("С2000-Периметр")},
        {48, QStringLiteral("МИП-12")},        {49, QStringLiteral("МИП-24")},
        {54, QStringLiteral("РИП-12 исп.56")}, {55, QStringLiteral("РИП-24 исп.56")},
        {59, QStringLiteral("Рупор исп.02")},  {66, QStringLiteral("Рупор исп.03")},
    };
}

// The order matters: the models are bound to their views first, then the files are loaded, then
// the edit signals of the key and group tables are connected, so that filling these tables is not
// taken for an edit. The settings come last, because they need the column counts and open the
// connection.
MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), form(new Ui::MainWindow)
{
    form->setupUi(this);

    QStyle *appStyle = style();
    const QIcon saveIcon = appStyle->standardIcon(QStyle::SP_DialogSaveButton);
    const QIcon resetIcon = appStyle->standardIcon(QStyle::SP_DialogResetButton);
    const QIcon reloadIcon = appStyle->standardIcon(QStyle::SP_BrowserReload);
    const QIcon applyIcon = appStyle->standardIcon(QStyle::SP_DialogApplyButton);
    for (QPushButton *b : {form->btnDevSave, form->btnKeySave, form->btnGroupSave})
        b->setIcon(saveIcon);
    for (QPushButton *b : {form->btnDevLoad, form->btnKeyLoad, form->btnGroupLoad})
        b->setIcon(resetIcon);
    for (QPushButton *b : {form->btnRsFindDev, form->btnReadDevKey})
        b->setIcon(reloadIcon);
    form->tabWidget->setTabIcon(3, appStyle->standardIcon(QStyle::SP_MessageBoxInformation));
    for (QPushButton *b : {form->btnNote, form->btnChangeKey, form->btnChangeGroup})
        b->setIcon(applyIcon);

    // The check-digit table of key codes is the shared CRC-8 table (keyCrcTable, keycode.h).
    devTypeNames = deviceTypeNames();

    calendar.setWindowTitle(QStringLiteral("Дата"));

    // The key panel colours these to show how the controller and the program differ.
    for (QWidget *widget : std::initializer_list<QWidget *>{
             form->labelLevel, form->labelKeyType, form->labelLocked, form->labelDate1,
             form->labelDate2, form->cBoxLevel, form->cBoxKeyType, form->cBoxLocked, form->cBoxDate,
             form->dateEdit1, form->dateEdit2})
        widget->setAutoFillBackground(true);

    // The list is filled before the box is shown and again on each mouse-press signal of the box,
    // so a port plugged in later is offered without a restart.
    updatePortRS();
    // The layout gives the box a parent widget, yet it stays a member of this class: it is
    // destroyed with the members and takes itself off its parent before the base class deletes the
    // remaining children.
    form->hlLayoutRS->insertWidget(1, &portCombo);
    connect(&portCombo, &MQComBobox::signalMousePressEvent, this, &MainWindow::updatePortRS);

    // Both transports are wired to the same slots, so the slots cannot tell which one reported.
    // Only keyService has a connection state to show.
    connect(&keyService, &ZuvivCSKD::signalError, this, &MainWindow::slotError);
    connect(&keyService, &ZuvivCSKD::signalStop, this, &MainWindow::slotStop);
    connect(&keyService, &ZuvivCSKD::signalProgtess1, this, &MainWindow::slotProgtess1);
    connect(&keyService, &ZuvivCSKD::signalProgtess2, this, &MainWindow::slotProgtess2);
    connect(&keyService, &ZuvivCSKD::signalFoundDev, this, &MainWindow::slotFindDev);
    connect(&keyService, &ZuvivCSKD::signalKeys, this, &MainWindow::slotKeys);
    connect(&keyService, &ZuvivCSKD::signalKeysProgrammed, this, &MainWindow::slotKeysProgrammed);
    connect(&keyService, &ZuvivCSKD::changeConnectionState, this,
            &MainWindow::changeConnectionState);
    connect(&device, &ZuvivDevice::signalError, this, &MainWindow::slotError);
    connect(&device, &ZuvivDevice::signalStop, this, &MainWindow::slotStop);
    connect(&device, &ZuvivDevice::signalProgtess1, this, &MainWindow::slotProgtess1);
    connect(&device, &ZuvivDevice::signalProgtess2, this, &MainWindow::slotProgtess2);
    connect(&device, &ZuvivDevice::signalFoundDev, this, &MainWindow::slotFindDev);
    connect(&device, &ZuvivDevice::signalKeys, this, &MainWindow::slotKeys);
    connect(&device, &ZuvivDevice::signalKeysProgrammed, this, &MainWindow::slotKeysProgrammed);

    // The model gets the addresses of these maps, not copies. They must therefore be changed in
    // place, and the model told through updateDevList().
    devModel.bind(devTypeNames, &devTypes, &devDescriptions, &dataKeys);
    form->tViewDev->setModel(&devModel);
    connect(&devModel, &BmDev::signalChangeAddr, this, &MainWindow::slotChangeAddr);
    connect(&devModel, &BmDev::signalChangeDescr, this, &MainWindow::slotChangeDescrDev);

    levelModel.loadLevels();
    form->tableViewLevel->setModel(&levelModel);
    // Needs the levels loaded just above: it copies them into the key and group models and fills
    // both level boxes.
    refreshLevelChoices();

    keyModel.setup(&devDescriptions, &dataKeys);
    keyProxy.keySets = &dataKeys;
    keyProxy.setSourceModel(&keyModel);
    form->tViewKey->setModel(&keyProxy);
    form->tViewKey->setItemDelegate(&keyDelegate);
    // A delegate set for a column takes precedence over the view's own, so column 4 uses
    // keyComboDelegate and the other columns keep keyDelegate.
    form->tViewKey->setItemDelegateForColumn(4, &keyComboDelegate);

    form->gViewKeyImg->setScene(&photoScene);

    groupModel.setup(&devDescriptions, &dataKeys);
    groupProxy.setSourceModel(&groupModel);
    form->tViewGroup->setModel(&groupProxy);
    form->tViewGroup->sortByColumn(0, Qt::AscendingOrder);
    form->tViewGroup->setItemDelegate(&groupDelegate);

    // The device list comes first, because loading it creates the key sets and the controller
    // columns that the key and group tables are built on.
    on_btnDevLoad_clicked();
    setKeyFileButtonsEnabled(false);
    keyModel.loadKeys();
    on_btnGroupLoad_clicked();

    // A view gets a new selection model with each setModel(), so this connection is made only
    // after the proxy has been set; an earlier one would hang on the replaced object.
    connect(form->tViewKey->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::changeKey);
    connect(&keyModel, &BmKEY::signalChange, this, &MainWindow::slotChangeKey);
    connect(&keyModel, &BmKEY::signalRenameKey, this, &MainWindow::slotRenameKey);
    connect(&calendar, &QCalendarWidget::selectionChanged, this, &MainWindow::slotDateChanged);
    connect(form->tViewGroup->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::changeGroup);
    connect(&groupModel, &BmGroup::signalChange, this, &MainWindow::slotChangeGroup);
    connect(&groupModel, &BmGroup::signalRenameGroup, this, &MainWindow::slotRenameGroup);

    auto *clientSettings = new QSettings(clientSettingsPath(), QSettings::IniFormat, this);
    // The stored value is the base64 text of a SHA-1 digest, the form
    // on_checkConfigPassword_returnPressed() builds from the typed password.
    configPasswordDigest = clientSettings->value(keytool::keyConfigPwd).toByteArray();
    clientSettings->deleteLater();
    // Without a stored digest page 1 opens at once. Otherwise page 0 stays until a typed password
    // matches.
    form->stackedWidget->setCurrentIndex(configPasswordDigest.isEmpty() ? 1 : 0);

    // Owned by the window as its child. It has to exist before settingsDamaged(), readSettings()
    // and writeSettings(), which use it without a null test.
    guiSettings = new QSettings(settingsPath(), QSettings::IniFormat, this);
    // A file of an older run may have been left readable by others; it holds passwords.
    makeOwnerOnly(settingsPath());
    // A damaged file gives no setting: the defaults hold, and the next write replaces it.
    if (settingsDamaged()) {
        qCritical("%s", qUtf8Printable(keytool::fileReadErrorText.arg(settingsPath())));
        guiSettings->clear();
    }
    readSettings();
    setupSqlPage();
}

MainWindow::~MainWindow()
{
    // The window owns the key sets. The map is cleared as well, since the models hold its address
    // and are destroyed only after this body has run; they then find an empty map, not dangling
    // pointers.
    qDeleteAll(dataKeys);
    dataKeys.clear();
    // This frees only the structure of widget pointers; the widgets themselves are children of the
    // window and go with the base class.
    delete form;
    form = nullptr;
}

// Three things count as damage: a format error found by QSettings, a size above the cap, and
// content that is not text. A file that cannot be opened, such as the missing one of a first run,
// does not count.
bool MainWindow::settingsDamaged() const
{
    if (guiSettings->status() == QSettings::FormatError)
        return true;
    QFile file(settingsPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Far above what the tool writes; the settings class would read it whole.
    constexpr qint64 settingsCap = 16 * 1024 * 1024;
    // The size is tested first, so a file above 16777216 bytes is judged damaged without being
    // read here.
    return file.size() > settingsCap || !keytoolfiles::isText(file.readAll());
}

// Sets the widths of the first columns of a view from a settings array, with the defaults filling
// the gaps. For three columns, nothing stored and defaults {150}, the widths become 150, 120 and
// 120.
void MainWindow::restoreWidths(const QString &array, QTableView *view, int columns,
                               const QList<int> &defaults)
{
    const int stored = guiSettings->beginReadArray(array);
    for (int column = 0; column < columns; ++column) {
        int width = 0;
        // Entries past the stored count are not looked up. The table may have gained columns since
        // the last run, and these keep width 0 here and so take their default below.
        if (column < stored) {
            guiSettings->setArrayIndex(column);
            width = guiSettings->value(QStringLiteral("width"), 0).toInt();
        }
        // A missing, zero or negative width gives the column's default.
        if (width <= 0)
            width = column < defaults.size() ? defaults.at(column) : 120;
        view->setColumnWidth(column, width);
    }
    // Must pair with beginReadArray(): while the array is open, its name is put before each key,
    // and the later look-ups in readSettings() would miss their values.
    guiSettings->endArray();
}

// Applies the stored settings to the widgets. The steps depend on each other: the port name
// precedes the port list, the models are already set up for the column counts, and the addresses
// and password are in place before the connection type opens a link.
void MainWindow::readSettings()
{
    QSettings &settings = *guiSettings;

    const QString portName = settings.value(keytool::keyPortName).toString();
    // Set before updatePortRS(), which offers this port even if the system does not list it.
    storedPortName = portName;
    updatePortRS();
    // A stored port that is not in the list gives -1, which leaves the box with nothing selected.
    portCombo.setCurrentIndex(
        portCombo.findData(portName, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));

    // The device model's last column stretches; the others keep their widths.
    restoreWidths(keytool::groupDeviceTable, form->tViewDev, devModel.columnCount() - 1,
                  {80, 180, 140, 170});
    restoreWidths(keytool::groupKeyTable, form->tViewKey, keyModel.columnCount(),
                  {80, 180, 180, 140});

    const Qt::SortOrder order = settings.value(keytool::keySortOrder, 0).toInt() == 0
                                    ? Qt::AscendingOrder
                                    : Qt::DescendingOrder;
    // The number of columns follows the number of controllers, so a column stored earlier may no
    // longer exist. The -1 that Qt reports for an unsorted table is caught too; both sort by
    // column 0.
    int sortColumn = settings.value(keytool::keySortColumn, 0).toInt();
    if (sortColumn < 0 || sortColumn >= keyModel.columnCount())
        sortColumn = 0;
    form->tViewKey->sortByColumn(sortColumn, order);

    // The numbers are those storeSettings() writes. Without a stored value the result is 0, and
    // the choice made in the form stays.
    switch (settings.value(keytool::keyNoteType, 0).toInt()) {
    case 1:
        form->rBtnSubdivision->setChecked(true);
        break;
    case 2:
        form->rBtnPosition->setChecked(true);
        break;
    case 3:
        form->rBtnNote->setChecked(true);
        break;
    default:
        break;
    }
    form->checkBoxOther->setChecked(settings.value(keytool::keyShowNote, false).toBool());
    // setChecked() does not emit clicked(), so the handler is called by hand to bring the view in
    // line with the box.
    on_checkBoxOther_clicked(form->checkBoxOther->isChecked());

    restoreWidths(keytool::groupGroupTable, form->tViewGroup, groupModel.columnCount(), {150});

    // Each field is its own default: a key missing from the file leaves the address or port the
    // field already has.
    ethIP1 = settings.value(keytool::keyEthIP1, ethIP1).toString();
    ethIP2 = settings.value(keytool::keyEthIP2, ethIP2).toString();
    ethIP3 = settings.value(keytool::keyEthIP3, ethIP3).toString();
    ethPort1 = quint16(settings.value(keytool::keyEthPort1, ethPort1).toUInt());
    ethPort2 = quint16(settings.value(keytool::keyEthPort2, ethPort2).toUInt());
    ethPort3 = quint16(settings.value(keytool::keyEthPort3, ethPort3).toUInt());

    // Reverses on_pushButtonNetSave_clicked(), which compresses the password and then encodes it:
    // decode first, uncompress second.
    const QByteArray stored = QByteArray::fromBase64(settings.value(keytool::keyPwd).toByteArray());
    QByteArray password;
    // A value that does not uncompress gives an empty password.
    if (!stored.isEmpty() && keytoolfiles::uncompress(stored, &password, passwordCap)) {
        keyService.password = password;
        form->lineEditPWD->setText(QString::fromUtf8(password));
    }

    for (QWidget *widget : std::initializer_list<QWidget *>{
             form->labelEth1, form->labelEth2, form->lineEditIP, form->spinBoxPort,
             form->lineEditPWD, form->pushButtonNetSave})
        widget->hide();

    // Types: 0 serial line, 1 converter, 2 local socket, 3 TCP socket. They are the indexes of the
    // connection box.
    int type = settings.value(keytool::keyPortType, 0).toInt();
    // A type this tool does not know contacts nothing: it becomes the serial line.
    if (type < 0 || type > 3)
        type = 0;
    // setCurrentIndex() signals only a real change. If the box already stands at the stored type,
    // the handler is called directly; otherwise the fields for that type would not be shown and no
    // link would be made.
    if (form->comboBoxConType->currentIndex() == type)
        on_comboBoxConType_currentIndexChanged(type);
    else
        form->comboBoxConType->setCurrentIndex(type);

    messageBoxesEnabled = !form->groupBoxSQL->isChecked();

    form->checkBoxAutoCRC->setChecked(settings.value(keytool::keyAutoCrc, true).toBool());
    // Copied explicitly, because toggled() is emitted only when the state changes: a stored value
    // equal to the box's initial state would not reach the key model.
    keyModel.autoCrc = form->checkBoxAutoCRC->isChecked();
}

// Writes the pending settings to disk and returns whether that worked; a failure is logged here,
// so callers need not report it again.
bool MainWindow::writeSettings()
{
    const QString path = settingsPath();
    // Created owner-only before the first write: the settings class keeps the permissions of
    // the file it replaces.
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // An empty file is enough. The aim is that the file exists with owner-only access before
        // any value is written to it.
        if (file.open(QIODevice::WriteOnly, ownerOnly))
            file.close();
    }
    // setValue() only changes values in memory. sync() writes them and sets the status, so the
    // status must be read after it.
    guiSettings->sync();
    makeOwnerOnly(path);
    if (guiSettings->status() != QSettings::NoError) {
        qCritical().noquote() << keytool::fileSaveErrorText.arg(path);
        return false;
    }
    return true;
}

// For the key holders the enabled state is also the mark of unsaved changes: closeEvent() offers
// to save them only while btnKeySave is enabled.
void MainWindow::setKeyFileButtonsEnabled(bool on)
{
    form->btnKeySave->setEnabled(on);
    form->btnKeyLoad->setEnabled(on);
}

// Hands the current levels to both table models and both level boxes. Call it after each change of
// levelModel, since each model works on its own copy of the list.
void MainWindow::refreshLevelChoices()
{
    // The pair of layout signals encloses the change, so that views and proxies know that what
    // they show may differ and fetch it again.
    emit keyModel.layoutAboutToBeChanged();
    keyModel.levelNames = levelModel.levels;
    emit keyModel.layoutChanged();
    emit groupModel.layoutAboutToBeChanged();
    groupModel.levelNames = levelModel.levels;
    emit groupModel.layoutChanged();
    const QStringList choices = levelModel.choiceTexts();
    // Refilling loses the former choice: after clear() the first added text becomes the current
    // one, here and in cBoxGLevel.
    form->cBoxLevel->clear();
    form->cBoxLevel->addItems(choices);
    form->cBoxGLevel->clear();
    form->cBoxGLevel->addItems(choices);
}

// Takes a socket out of service in a fixed order: cut the signals in both directions, schedule the
// deletion, then tell the service. Data still arriving before the deletion can no longer reach
// keyService.link. The caller must clear its own pointer.
void MainWindow::dropLink(CanalClientSocket *socket, QObject *transport)
{
    disconnect(&keyService.link, nullptr, socket, nullptr);
    disconnect(transport, nullptr, &keyService.link, nullptr);
    socket->deleteLater();
    // With the signals cut, the service would not hear of the loss, so it is told directly. This
    // is skipped if it was neither linked nor busy.
    if (keyService.linked || keyService.busy)
        keyService.disconnected();
}

// Registers the service's link object with the socket. The direct call is made only if both live
// in one thread; across threads the request goes out as a signal, which Qt can queue to the
// receiver's thread.
void MainWindow::registerKeyService(CanalClientSocket *socket)
{
    if (keyService.link.thread() == socket->thread())
        socket->slotReg(&keyService.link, ZuvivCSKD::canal);
    else
        emit socket->signalReg(&keyService.link, ZuvivCSKD::canal);
}

// Makes the link for a mode and drops the others: 0 means no link, 1 a local socket, 2 a TCP
// socket. The connection types map to it as 0 and 1 to mode 0, 2 to mode 1 and 3 to mode 2.
void MainWindow::createLink(quint8 mode)
{
    changeConnectionState(false, QString());
    // The guards are cleared at once: a socket scheduled for deletion is no longer the link,
    // even before control returns to the event loop.
    if (mode != 1 && localLink) {
        dropLink(localLink, localLink->socket);
        localLink = nullptr;
    }
    if (mode != 2 && tcpLink) {
        dropLink(tcpLink, tcpLink->socket);
        tcpLink = nullptr;
    }

    if (mode == 1) {
        // An existing local link is kept, unlike in mode 2, which builds a new socket with the
        // address and port now in the form.
        if (localLink)
            return;
        localLink = new CanalLocalSocket(this);
        localLink->log.open(QStringLiteral("CanalLocalSocket.log"));
        localLink->log.write(QStringLiteral("===================="));
        localLink->serverName = canalServerName(programFolder());
        localLink->reconnect();
        keyService.isLocal = true;
        registerKeyService(localLink);
    } else if (mode == 2) {
        // A TCP socket of an earlier type 3 is already gone: leaving type 3 always drops it.
        if (tcpLink) {
            dropLink(tcpLink, tcpLink->socket);
            tcpLink = nullptr;
        }
        tcpLink = new CanalTcpSocket(this);
        tcpLink->log.open(QStringLiteral("CanalTcpSocket.log"));
        tcpLink->log.write(QStringLiteral("===================="));
        // QHostAddress takes only a numeric address. A host name is not looked up and gives a null
        // address.
        tcpLink->host = QHostAddress(form->lineEditIP->text());
        tcpLink->port = quint16(form->spinBoxPort->value());
        tcpLink->reconnect();
        keyService.isLocal = false;
        registerKeyService(tcpLink);
    }
}

void MainWindow::changeConnectionState(bool state, QString info)
{
    // The text is kept even while types 0 and 1 show no status; updateStatusBar() decides whether
    // it appears.
    linkStatus = state
                     ? QStringLiteral("✅ подключено к Quorvantelis/Морв. ")
                     : QStringLiteral("🛑 не подключено к Quorvantelis/Морв. ");
    linkStatus += info;
    updateStatusBar();
}

void MainWindow::updateStatusBar()
{
    // Only types 2 and 3 use the service, so for the other types the status bar is emptied.
    if (form->comboBoxConType->currentIndex() > 1)
        form->statusBar->showMessage(linkStatus);
    else
        form->statusBar->clearMessage();
}

// Shows the fields the chosen type needs, fills them and then sets the link. The fields must be
// filled before createLink(2), which reads the address and port from them.
void MainWindow::on_comboBoxConType_currentIndexChanged(int index)
{
    const bool serial = index == 0;
    const bool converter = index == 1;
    const bool network = index == 3;
    // One label serves two fields: it names the port box for type 0 and the password field for
    // type 3.
    form->labelSP->setVisible(serial || network);
    if (serial)
        form->labelSP->setText(QStringLiteral("Порт:"));
    else if (network)
        form->labelSP->setText(QStringLiteral("Пароль:"));
    portCombo.setVisible(serial);
    for (QWidget *widget : std::initializer_list<QWidget *>{form->labelEth1, form->labelEth2,
                                                            form->lineEditIP, form->spinBoxPort})
        widget->setVisible(converter || network);
    form->lineEditPWD->setVisible(network);
    form->pushButtonNetSave->setVisible(network);

    if (converter) {
        // setText() does not emit textEdited(), so ethIP1 is not written back. setValue() does
        // emit valueChanged(), but the box already stands at the new type, so the number returns
        // to the field it came from.
        form->lineEditIP->setText(ethIP1);
        form->spinBoxPort->setValue(ethPort1);
        createLink(0);
    } else if (index == 2) {
        createLink(1);
    } else if (network) {
        form->lineEditIP->setText(ethIP2);
        form->spinBoxPort->setValue(ethPort2);
        createLink(2);
    } else {
        createLink(0);
    }
}

// The one address field serves two types, and the current type decides which stored address an
// edit changes: type 1 goes to ethIP1, type 3 to ethIP2. The edit takes effect without
// reconnecting the link.
void MainWindow::on_lineEditIP_textEdited(QString arg1)
{
    const int type = form->comboBoxConType->currentIndex();
    if (type == 1)
        ethIP1 = arg1;
    else if (type == 3)
        ethIP2 = arg1;
}

void MainWindow::on_spinBoxPort_valueChanged(int arg1)
{
    const int type = form->comboBoxConType->currentIndex();
    if (type == 1)
        ethPort1 = quint16(arg1);
    else if (type == 3)
        ethPort2 = quint16(arg1);
}

// Stores the password at once and reconnects with the values in the form. The address and port
// themselves are written to the file by storeSettings() when the window closes.
void MainWindow::on_pushButtonNetSave_clicked()
{
    const QByteArray password = form->lineEditPWD->text().toUtf8();
    guiSettings->setValue(keytool::keyPwd, qCompress(password).toBase64());
    writeSettings();
    // Set before the reconnect below, so the service already has the new password when the link
    // comes up again.
    keyService.password = password;
    if (tcpLink) {
        tcpLink->host = QHostAddress(form->lineEditIP->text());
        tcpLink->port = quint16(form->spinBoxPort->value());
        tcpLink->reconnect();
    }
}

void MainWindow::on_checkBoxAutoCRC_toggled(bool checked)
{
    keyModel.autoCrc = checked;
}

// Compares digests, never the plain text: the entry is hashed with SHA-1 and encoded, which gives
// 28 characters. An empty entry stays empty and so cannot match a stored digest. The field is
// cleared whether or not the password was right.
void MainWindow::on_checkConfigPassword_returnPressed()
{
    QString entry = form->checkConfigPassword->text();
    form->checkConfigPassword->clear();
    if (!entry.isEmpty())
        entry = QString::fromLatin1(
            QCryptographicHash::hash(entry.toUtf8(), QCryptographicHash::Sha1).toBase64());
    if (entry == QString::fromLatin1(configPasswordDigest))
        form->stackedWidget->setCurrentIndex(1);
}

// ---- Device tab ----

void MainWindow::updatePortRS()
{
    QMap<QString, QString> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        if (!ports.contains(info.portName()))
            ports.insert(info.portName(), info.description());
    }
    // The system lists no pseudo-terminals; a stored one that exists is offered as well.
    struct stat st
    {
    };
    // The file system is asked only if a name is stored and not already listed. The name has to be
    // a path such as /dev/pts/3, as a bare ttyUSB0 would be sought in the current folder. Anything
    // but a character device is refused.
    if (!storedPortName.isEmpty() && !ports.contains(storedPortName) &&
        ::stat(QFile::encodeName(storedPortName).constData(), &st) == 0 && S_ISCHR(st.st_mode))
        ports.insert(storedPortName, QString());
    if (ports == portList)
        return;
    portList = ports;
    portCombo.clear();
    for (auto it = portList.cbegin(); it != portList.cend(); ++it) {
        const QString text =
            it.value().isEmpty() ? it.key() : QStringLiteral("%1 (%2)").arg(it.key(), it.value());
        // The shown text may carry a description, as in "ttyUSB0 (USB Serial)", while the item's
        // data holds the bare name. Code that needs the port must use currentData(), not the text.
        portCombo.addItem(text, it.key());
    }
}

// Has to follow each insertion, removal or change of address in dataKeys, because the controller
// columns of the key and group tables are built from that map.
void MainWindow::rebuildKeySetColumns()
{
    keyModel.setup(&devDescriptions, &dataKeys);
    keyProxy.forgetPositions();
    groupModel.setup(&devDescriptions, &dataKeys);
}

void MainWindow::updateDevList()
{
    devModel.update();
    keyModel.update();
    groupModel.update();
}

// Returns the key set of an address and creates it if there is none, so the result is never null.
// The map owns the new set. Nothing here loads its files, unlike in on_btnDevLoad_clicked(). A
// plain look-up that must not create anything uses dataKeys.value().
DataKeys *MainWindow::getDataKeys(quint8 address)
{
    if (DataKeys *keys = dataKeys.value(address))
        return keys;
    auto *keys = new DataKeys(address);
    dataKeys.insert(address, keys);
    rebuildKeySetColumns();
    return keys;
}

// Gives the device thread its transport just before a job. Types 2 and 3 need nothing here, since
// their jobs go through keyService.
void MainWindow::setDevicePort()
{
    // A running job keeps its transport: the thread refuses changes until it has finished.
    switch (form->comboBoxConType->currentIndex()) {
    case 0:
        device.setSerialPort(portCombo.currentData().toString());
        break;
    case 1:
        device.setEthernet(QHostAddress(form->lineEditIP->text()),
                           quint16(form->spinBoxPort->value()));
        break;
    default:
        break;
    }
}

// Asks only the transport of the current type; a job left on the other one does not count.
bool MainWindow::jobRunning() const
{
    return form->comboBoxConType->currentIndex() > 1 ? keyService.busy : device.isRunning();
}

// One button starts and stops the search. While either transport works, a press stops it;
// otherwise the former results are cleared and a new search begins.
void MainWindow::on_btnRsFindDev_clicked()
{
    // A search stopped by the operator did not run to its end.
    if (device.isRunning() || keyService.busy)
        sqlInterrupted = true;
    if (device.isRunning()) {
        device.stop();
        if (!keyService.busy)
            return;
    }
    if (keyService.busy) {
        keyService.stopJob();
        keyService.busy = false;
        // Leads to slotStop(), which restores the buttons and the caption, just as at the normal
        // end of a job.
        emit keyService.signalStop();
        return;
    }
    form->btnReadDevKey->setEnabled(false);
    form->btnSyncDevKey->setEnabled(false);
    form->btnRsFindDev->setText(QStringLiteral("Стоп"));
    form->progressRS->setValue(0);
    form->listRsDev->clear();
    // These three are emptied together with the list widget: findList holds the address for each
    // row of it, the two maps hold type and version by address.
    findList.clear();
    findTypes.clear();
    findVersions.clear();
    setDevicePort();
    if (form->comboBoxConType->currentIndex() > 1) {
        if (!keyService.linked || !keyService.authorised) {
            keyService.errorNoConnection();
            return;
        }
        keyService.busy = true;
        keyService.sendRequest(ZuvivCSKD::skdFindDev);
        return;
    }
    // slotStop() undoes the changes made to the buttons above; no search runs that would do it
    // later.
    if (!device.startSearch()) // the thread still finishes an earlier job
        slotStop();
}

// Takes one answer of a search. Only the first answer of an address counts, so a repeated one adds
// no second row.
void MainWindow::slotFindDev(uchar addr, uchar type, ushort ver)
{
    if (findTypes.contains(addr))
        return;
    // Must be appended together with the list item below: on_btnAddFindDev_clicked() uses the row
    // number as the index into findList.
    findList.append(char(addr));
    findTypes.insert(addr, type);
    findVersions.insert(addr, ver);
    const QString name = devTypeNames.value(type, QStringLiteral("Неизвестный"));
    // The version comes as one number with two digits for the minor part: 203 gives 2 and 03,
    // shown as "2.03".
    form->listRsDev->addItem(QStringLiteral("%1. %2 (версия %3.%4)")
                                 .arg(addr)
                                 .arg(name)
                                 .arg(ver / 100)
                                 .arg(ver % 100, 2, 10, QLatin1Char('0')));
}

void MainWindow::slotProgtess1(signed char n)
{
    form->progressRS->setValue(n);
}

void MainWindow::slotProgtess2(signed char n)
{
    form->progressKey->setValue(n);
}

void MainWindow::on_btnAddFindDev_clicked()
{
    const QModelIndexList rows = form->listRsDev->selectionModel()->selectedRows(0);
    for (const QModelIndex &row : rows)
        addDev(row.row() < findList.size() ? quint8(findList.at(row.row())) : 0);
}

void MainWindow::addDev(uchar addr)
{
    const quint8 type = findTypes.value(addr, 0);
    // Only type 16 gets a key set and a row in the device table. An address already present is
    // skipped, which keeps its description and keys.
    if (type == 16 && !devTypes.contains(addr)) {
        devTypes.insert(addr, 16);
        devDescriptions.insert(addr, QString());
        getDataKeys(addr);
        form->btnDevSave->setEnabled(true);
        form->btnDevLoad->setEnabled(true);
        updateDevList();
    }
    // Every found device gets its row, controllers of other types as well.
    if (sql.isConnected() && sqlTableReachable())
        sql_setDevType(sqlTableName(), addr, type, findVersions.value(addr, 0));
}

// Adds a new controller under address 0 and opens the address cell for editing; slotChangeAddr()
// then moves it to the address entered. While a row with address 0 exists, another press only
// returns to it.
void MainWindow::on_btnAddDev_clicked()
{
    // The map is sorted by address, so a row with address 0, if there is one, is its first key.
    if (devTypes.isEmpty() || devTypes.firstKey() != 0) {
        devTypes.insert(0, 16);
        devDescriptions.insert(0, QString());
        getDataKeys(0);
        form->btnDevSave->setEnabled(true);
        form->btnDevLoad->setEnabled(true);
        updateDevList();
    }
    const QModelIndex first = devModel.index(0, 0);
    form->tViewDev->setCurrentIndex(first);
    form->tViewDev->edit(first);
}

void MainWindow::on_btnRmDev_clicked()
{
    const QModelIndexList rows = form->tViewDev->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return;
    // The addresses are collected before anything is removed, since each removal changes the rows
    // that the indexes refer to. A row without an address gives 255, the value
    // selectedDeviceAddresses() leaves out.
    QByteArray addresses;
    for (const QModelIndex &row : rows)
        addresses.append(row.row() < devModel.addresses.size() ? devModel.addresses.at(row.row())
                                                               : char(255));
    for (char a : std::as_const(addresses)) {
        // Addresses travel as char, which is signed on many platforms: address 200 is held as -56,
        // and the cast turns it back into 200.
        const quint8 address = quint8(a);
        // take() removes the entry before the set is deleted, so the map never holds a deleted
        // pointer. The columns are rebuilt before the next address is handled.
        if (DataKeys *keys = dataKeys.take(address)) {
            delete keys;
            rebuildKeySetColumns();
        }
        devTypes.remove(address);
        devDescriptions.remove(address);
    }
    form->btnDevSave->setEnabled(true);
    form->btnDevLoad->setEnabled(true);
    updateDevList();
}

// Returns the addresses of the selected rows and leaves out rows the model has no address for, and
// address 255. An empty result makes the callers choose the controllers themselves.
QByteArray MainWindow::selectedDeviceAddresses() const
{
    QByteArray addresses;
    const QModelIndexList rows = form->tViewDev->selectionModel()->selectedRows(0);
    for (const QModelIndex &row : rows) {
        if (row.row() >= devModel.addresses.size())
            continue;
        const char address = devModel.addresses.at(row.row());
        if (quint8(address) != 255)
            addresses.append(address);
    }
    return addresses;
}

void MainWindow::on_btnReadDevKey_clicked()
{
    QByteArray addresses = selectedDeviceAddresses();
    // With nothing usable selected, the keys of the whole device table are read.
    if (addresses.isEmpty())
        addresses = devModel.addresses;
    if (addresses.isEmpty())
        return;
    // Disabled before the job starts, because slotStop() enables them again, and it may run as
    // soon as readKeys() finds that the thread cannot start.
    form->btnReadDevKey->setEnabled(false);
    form->btnSyncDevKey->setEnabled(false);
    form->groupBoxDev->setEnabled(false);
    setDevicePort();
    readKeys(addresses);
}

void MainWindow::readKeys(const QByteArray &addresses)
{
    if (form->comboBoxConType->currentIndex() > 1) {
        if (!keyService.linked || !keyService.authorised) {
            keyService.errorNoConnection();
            return;
        }
        if (keyService.busy)
            return;
        // Marked busy before the request goes out, so that a second request is refused from this
        // moment.
        keyService.busy = true;
        keyService.readQueue.clear();
        for (char a : addresses)
            keyService.readQueue.append(quint8(a));
        keyService.readKeys();
        return;
    }
    // Handed over only once the thread has finished its last job.
    if (device.isRunning())
        return;
    if (!device.startRead(addresses))
        slotStop();
}

// Writes the selected controllers whether or not they differ. If the selection yields none, it
// writes those whose key set is marked as different from the controller.
void MainWindow::on_btnSyncDevKey_clicked()
{
    QByteArray addresses;
    QList<QByteArray> blocks;
    for (char a : selectedDeviceAddresses()) {
        if (DataKeys *keys = dataKeys.value(quint8(a))) {
            // The two lists run in parallel: the block at a position belongs to the address at the
            // same position, so both are always extended together.
            addresses.append(a);
            blocks.append(keys->writeData());
        }
    }
    if (addresses.isEmpty()) {
        for (char a : std::as_const(devModel.addresses)) {
            DataKeys *keys = dataKeys.value(quint8(a));
            if (keys && keys->differs) {
                addresses.append(a);
                blocks.append(keys->writeData());
            }
        }
    }
    if (addresses.isEmpty())
        return;
    form->btnReadDevKey->setEnabled(false);
    form->btnSyncDevKey->setEnabled(false);
    form->groupBoxDev->setEnabled(false);
    setDevicePort();
    writeKeys(addresses, blocks);
}

// Starts writing and sets up the bookkeeping its end relies on. writtenBlocks holds what each
// controller will contain, unfinishedWrites the addresses not yet confirmed; slotKeysProgrammed()
// shortens both and slotStop() judges what is left.
void MainWindow::writeKeys(const QByteArray &addresses, const QList<QByteArray> &blocks)
{
    const bool service = form->comboBoxConType->currentIndex() > 1;
    if (service && (!keyService.linked || !keyService.authorised)) {
        keyService.errorNoConnection();
        return;
    }
    if (service ? keyService.busy : device.isRunning())
        return;
    // What each controller will hold: the programming list its block was computed from, kept
    // now, since the key tab may rebuild the list while the job runs.
    writtenBlocks.clear();
    for (char a : addresses) {
        if (DataKeys *keys = dataKeys.value(quint8(a)))
            writtenBlocks.insert(quint8(a), keys->progBlock());
    }
    unfinishedWrites = addresses;
    writeErrorReported = false;
    if (service) {
        keyService.busy = true;
        keyService.writeAddresses.clear();
        for (char a : addresses)
            keyService.writeAddresses.append(quint8(a));
        keyService.writeBlocks = blocks;
        keyService.writeKeys();
        return;
    }
    if (!device.startWrite(addresses, blocks)) {
        // Cleared before slotStop(), which would otherwise take the first address for a broken
        // write, drop its copy and report it.
        unfinishedWrites.clear(); // nothing went out
        slotStop();
    }
}

void MainWindow::slotKeys(uchar address, QByteArray block)
{
    // The set is created if it is missing, for example because the controller was removed from the
    // table while the job ran. A block that is not taken does not confirm the SQL job.
    const bool taken = getDataKeys(address)->saveDev(block);
    if (taken && sqlJob == 3 && address == sqlDevice)
        sqlConfirmed = true;
    updateDevList();
}

void MainWindow::slotKeysProgrammed(uchar addr)
{
    // What remains in this list when the job stops is what was not completed.
    if (const qsizetype done = unfinishedWrites.indexOf(char(addr)); done >= 0)
        unfinishedWrites.remove(done, 1);
    if (sqlJob == 4 && addr == sqlDevice)
        sqlConfirmed = true;
    DataKeys *keys = dataKeys.value(addr);
    if (!keys)
        return;
    // The block kept at the start of the write is used, as the programming list may have changed
    // since. Without one, the present list is taken.
    const QByteArray block =
        writtenBlocks.contains(addr) ? writtenBlocks.take(addr) : keys->progBlock();
    // The written block becomes the copy of the controller's content, without reading the
    // controller again.
    keys->saveDev(block);
    updateDevList();
}

QString MainWindow::writeStoppedText()
{
    return QStringLiteral("Запись ключей в прибор №%1 остановлена до её завершения. "
                          "Ключи прибора нужно считать заново.");
}

// Records an error, but does not end the job for the window: the buttons stay as they are until
// slotStop() comes.
void MainWindow::slotError(QString str)
{
    if (sqlTableReachable()) {
        if (sqlJob == 2)
            sql_setDevStatus(sqlTableName(), 0, 3, str);
        else if ((sqlJob == 3 || sqlJob == 4) && sqlDevice != 0)
            sql_setDevStatus(sqlTableName(), sqlDevice, 3, str);
    }
    // The stop that follows changes no row: the error's status stays.
    sqlJob = 0;
    // Tells slotStop() that the operator already has a message, so that a broken write is not
    // reported twice.
    if (!unfinishedWrites.isEmpty())
        writeErrorReported = true;
    // The text is passed as an argument, not as the format, so a percent sign in it cannot be read
    // as a placeholder.
    qCritical("%s", str.toUtf8().constData());
}

// The common end of a job, whether finished, failed, stopped or never started. It deals with a
// broken write first, then returns the window to its idle state and lets the SQL job finish.
void MainWindow::slotStop()
{
    // A write that broke off has changed an unknown part of its controller: the copy the
    // window holds is dropped, so that nothing shows keys the controller may not hold.
    if (!unfinishedWrites.isEmpty()) {
        // Confirmed addresses have left the list, so the first one left counts as broken. Writing
        // 3, 5 and 9 with only 3 confirmed drops the copy of 5; that of 9 is kept.
        const quint8 broken = quint8(unfinishedWrites.at(0));
        unfinishedWrites.clear();
        writtenBlocks.clear();
        if (DataKeys *keys = dataKeys.value(broken)) {
            keys->forgetDev();
            updateDevList();
        }
        if (!writeErrorReported)
            qCritical("%s", qUtf8Printable(writeStoppedText().arg(broken)));
    }
    form->btnReadDevKey->setEnabled(true);
    form->btnSyncDevKey->setEnabled(true);
    form->progressKey->setValue(0);
    form->progressRS->setValue(0);
    form->btnRsFindDev->setText(QStringLiteral("Поиск приборов"));
    form->btnRsFindDev->setEnabled(true);
    form->groupBoxDev->setEnabled(true);
    finishSqlJob();
}

// ---- Device list file ----

QString MainWindow::deviceListPath()
{
    return QStringLiteral("%1/%2/devList.bin").arg(programFolder(), keytool::pathProgKeys);
}

bool MainWindow::ensureProgFolder()
{
    return keytoolfiles::ensureFolder(programFolder() + QLatin1Char('/') + keytool::pathProgKeys);
}

// Writes both maps one after the other into one compressed file. on_btnDevLoad_clicked() must read
// them in the same order.
bool MainWindow::saveDeviceList()
{
    ensureProgFolder();
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << devTypes << devDescriptions;
    // The save reports a failure itself; the list then stays marked as changed.
    if (!keytoolfiles::saveCompressed(deviceListPath(), payload))
        return false;
    form->btnDevSave->setEnabled(false);
    form->btnDevLoad->setEnabled(false);
    return true;
}

void MainWindow::on_btnDevSave_clicked()
{
    saveDeviceList();
}

// Replaces the device list and the key sets with what is on disk, dropping unsaved changes. If
// there is no file, everything stays as it is; if the file is damaged, the error is logged and the
// list is left empty.
void MainWindow::on_btnDevLoad_clicked()
{
    ensureProgFolder();
    QByteArray payload;
    const keytoolfiles::Read result = keytoolfiles::readCompressed(deviceListPath(), &payload);
    if (result == keytoolfiles::Read::Missing)
        return;
    devTypes.clear();
    devDescriptions.clear();
    // Both maps read whole, or the file is damaged and none of it is taken.
    QMap<quint8, quint8> types;
    // Both maps go into local variables first, so that a file which breaks off after the types
    // does not leave types without descriptions.
    QMap<quint8, QString> descriptions;
    QDataStream in(payload);
    if (result == keytoolfiles::Read::Ok && checkedstream::read(in, types) &&
        checkedstream::read(in, descriptions)) {
        devTypes = std::move(types);
        devDescriptions = std::move(descriptions);
    } else {
        qCritical("%s", qUtf8Printable(keytool::fileReadErrorText.arg(deviceListPath())));
    }
    // Each old set is deleted, even for an address that is in the new list, because the sets are
    // loaded afresh from their files below.
    qDeleteAll(dataKeys);
    dataKeys.clear();
    // The key sets are made first and the tables' controller columns rebuilt once: each
    // rebuild goes through every key holder.
    for (auto it = devTypes.cbegin(); it != devTypes.cend(); ++it) {
        auto *keys = new DataKeys(it.key());
        dataKeys.insert(it.key(), keys);
        keys->loadDev();
        keys->loadProg();
        keys->loadGroups();
    }
    rebuildKeySetColumns();
    form->btnDevSave->setEnabled(false);
    form->btnDevLoad->setEnabled(false);
    updateDevList();
}

// Moves a controller from addr to addr2: its key set, its files, its type and its description. The
// key set keeps its contents and only changes its address.
void MainWindow::slotChangeAddr(uchar addr, uchar addr2)
{
    if (DataKeys *keys = dataKeys.take(addr)) {
        // Changed before the saves below, so that the files are written for the new address.
        keys->address = addr2;
        dataKeys.insert(addr2, keys);
        // The controller's files follow it from memory and replace whatever an older
        // controller left at the new address.
        if (keys->read)
            keys->saveDev(keys->devBlock());
        else
            QFile::remove(devKeysPath(addr2));
        keys->saveProg();
        keys->saveGroups();
        rebuildKeySetColumns();
    }
    // The values are copied to the new address before the old entries are removed, since they are
    // read from those entries.
    devTypes.insert(addr2, devTypes.value(addr, 0));
    devDescriptions.insert(addr2, devDescriptions.value(addr));
    devTypes.remove(addr);
    devDescriptions.remove(addr);
    form->btnDevSave->setEnabled(true);
    form->btnDevLoad->setEnabled(true);
    setKeyFileButtonsEnabled(true);
    updateDevList();
}

void MainWindow::slotChangeDescrDev(uchar addr, QString value)
{
    devDescriptions.insert(addr, value);
    form->btnDevSave->setEnabled(true);
    form->btnDevLoad->setEnabled(true);
    updateDevList();
}

// Saves the key holders, then deletes photos no longer needed, then reloads the holders from the
// file. The photos wait for the save, because after a failed one the holders on disk still need
// them.
bool MainWindow::saveKeyHolders()
{
    setKeyFileButtonsEnabled(false);
    const bool saved = keyModel.saveKeys();
    // A failed file keeps the edits in memory, marked as changed; nothing is read back.
    if (!saved) {
        setKeyFileButtonsEnabled(true);
        return false;
    }
    // The photos of removed keys go once the removal is on disk.
    for (const QByteArray &key : std::as_const(removedPhotoKeys)) {
        const QString photo = photoPath(key);
        // A key that was removed and then entered again is back in nameByKey, so its photo stays.
        if (!photo.isEmpty() && !keyModel.nameByKey.contains(key))
            QFile::remove(photo);
    }
    removedPhotoKeys.clear();
    keyModel.loadKeys();
    devModel.update();
    return true;
}

bool MainWindow::saveGroups()
{
    bool saved = true;
    for (DataKeys *keys : std::as_const(dataKeys))
        saved = keys->saveGroups() && saved;
    form->btnGroupSave->setEnabled(!saved);
    form->btnGroupLoad->setEnabled(!saved);
    return saved;
}

// Collects the state of the window into the settings and writes them; readSettings() is its
// counterpart and expects the same keys and numbers.
void MainWindow::storeSettings()
{
    QSettings &settings = *guiSettings;
    settings.setValue(keytool::keyPortType, form->comboBoxConType->currentIndex());
    settings.setValue(keytool::keyPortName, portCombo.currentData().toString());
    settings.setValue(keytool::keyEthIP1, ethIP1);
    settings.setValue(keytool::keyEthIP2, ethIP2);
    settings.setValue(keytool::keyEthIP3, ethIP3);
    settings.setValue(keytool::keyEthPort1, int(ethPort1));
    settings.setValue(keytool::keyEthPort2, int(ethPort2));
    settings.setValue(keytool::keyEthPort3, int(ethPort3));
    auto writeWidths = [&settings](const QString &array, QTableView *view, int columns) {
        settings.beginWriteArray(array, columns);
        for (int c = 0; c < columns; ++c) {
            settings.setArrayIndex(c);
            // A hidden column reports no width; the view keeps the one it had.
            const bool hidden = view->isColumnHidden(c);
            if (hidden)
                view->setColumnHidden(c, false);
            settings.setValue(QStringLiteral("width"), view->columnWidth(c));
            if (hidden)
                view->setColumnHidden(c, true);
        }
        settings.endArray();
    };
    // The last device column is left out, as in readSettings(): it stretches with the view, so its
    // width is not a choice to keep.
    writeWidths(keytool::groupDeviceTable, form->tViewDev, devModel.columnCount() - 1);
    writeWidths(keytool::groupKeyTable, form->tViewKey, keyModel.columnCount());
    settings.setValue(keytool::keySortColumn, keyProxy.sortColumn());
    settings.setValue(keytool::keySortOrder, int(keyProxy.sortOrder()));
    settings.setValue(keytool::keyShowNote, form->checkBoxOther->isChecked());
    // Anything but the first two buttons is stored as 3, so readSettings() will check rBtnNote
    // next time even if no button was checked.
    settings.setValue(keytool::keyNoteType, form->rBtnSubdivision->isChecked() ? 1
                                            : form->rBtnPosition->isChecked()  ? 2
                                                                               : 3);
    writeWidths(keytool::groupGroupTable, form->tViewGroup, groupModel.columnCount());
    settings.setValue(keytool::keyAutoCrc, form->checkBoxAutoCRC->isChecked());
    writeSettings();
}

// Asks about unsaved edits before closing. The state of each save button is read up front, as the
// saves themselves switch the buttons.
void MainWindow::closeEvent(QCloseEvent *event)
{
    const bool devices = form->btnDevSave->isEnabled();
    const bool holders = form->btnKeySave->isEnabled();
    const bool groups = form->btnGroupSave->isEnabled();
    if (devices || holders || groups) {
        const QMessageBox::StandardButton answer = askQuestion(
            this, QStringLiteral("Vantrix"), QStringLiteral("Сохранить изменения?"),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        // An answer other than Save or Discard, closing the question included, keeps the window
        // open.
        if (answer != QMessageBox::Save && answer != QMessageBox::Discard) {
            event->ignore();
            return;
        }
        if (answer == QMessageBox::Save) {
            // Each changed part is saved even if an earlier one failed, since the save stands
            // before && in each line; one failure is enough to cancel the closing.
            bool saved = true;
            if (devices)
                saved = saveDeviceList() && saved;
            if (holders)
                saved = saveKeyHolders() && saved;
            if (groups)
                saved = saveGroups() && saved;
            // A file that was not committed keeps the window open with its edits.
            if (!saved) {
                event->ignore();
                return;
            }
        }
    }
    // Also reached after Discard: that drops the edits of devices, holders and groups, while
    // widths, sorting and connection settings are still stored.
    storeSettings();
    event->accept();
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->modifiers() != Qt::ControlModifier || event->key() != Qt::Key_C)
        return;
    // The view's selection counts rows in the sorted and filtered proxy, but the text is read from
    // keyModel, so it is mapped to source rows first.
    const QItemSelection selection =
        keyProxy.mapSelectionToSource(form->tViewKey->selectionModel()->selection());
    QList<int> rows;
    QList<int> columns;
    for (const QModelIndex &index : selection.indexes()) {
        if (!rows.contains(index.row()))
            rows.append(index.row());
        if (!columns.contains(index.column()))
            columns.append(index.column());
    }
    // Columns are put in table order, whatever order the cells were selected in; the rows stay in
    // the order the selection gives them.
    std::sort(columns.begin(), columns.end());
    QString text;
    for (int row : std::as_const(rows)) {
        // Copies the full grid of rows and columns found: selecting just the cells (0,1) and (2,3)
        // gives two lines of two cells each. Each cell is followed by a tab, the last one in a
        // line included.
        for (int column : std::as_const(columns))
            text += QStringLiteral("%1\t").arg(keyModel.index(row, column).data().toString());
        text += QStringLiteral("\r\n");
    }
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}
