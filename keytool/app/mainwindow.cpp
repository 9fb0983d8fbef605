#include "keytool/app/mainwindow.h"

#include "keytool/app/datakeys.h"
#include "keytool/app/keytoolconstants.h"
#include "keytool/app/keytoolfiles.h"
#include "keytool/app/keytoolmessages.h"
#include "server/requests/canalname.h"
#include "server/service/morvconstants.h"
#include "ui_mainwindow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>
#include <QStyle>

namespace {

// A password is a few bytes; nothing stored for it needs to uncompress to more.
constexpr qsizetype passwordCap = 64 * 1024;

const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Qt adds the User flags for the process's own files; only the mode bits count here.
void makeOwnerOnly(const QString &path)
{
    const QFileDevice::Permissions userFlags =
        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    if (QFileInfo::exists(path) && (QFile::permissions(path) & ~userFlags) != ownerOnly)
        QFile::setPermissions(path, ownerOnly);
}

} // namespace

QString MainWindow::settingsPath()
{
    return QStringLiteral("%1/%2GUI.ini").arg(programFolder(), keytool::settingsStem);
}

QString MainWindow::clientSettingsPath()
{
    return QStringLiteral("%1/%2.ini").arg(programFolder(), keytool::clientSettingsStem);
}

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

    form->hlLayoutRS->insertWidget(1, &portCombo);

    connect(&keyService, &ZuvivCSKD::changeConnectionState, this,
            &MainWindow::changeConnectionState);

    devModel.bind(devTypeNames, &devTypes, &devDescriptions, &dataKeys);
    form->tViewDev->setModel(&devModel);

    levelModel.loadLevels();
    form->tableViewLevel->setModel(&levelModel);
    refreshLevelChoices();

    keyModel.setup(&devDescriptions, &dataKeys);
    keyProxy.keySets = &dataKeys;
    keyProxy.setSourceModel(&keyModel);
    form->tViewKey->setModel(&keyProxy);
    form->tViewKey->setItemDelegate(&keyDelegate);
    form->tViewKey->setItemDelegateForColumn(4, &keyComboDelegate);

    form->gViewKeyImg->setScene(&photoScene);

    groupModel.setup(&devDescriptions, &dataKeys);
    groupProxy.setSourceModel(&groupModel);
    form->tViewGroup->setModel(&groupProxy);
    form->tViewGroup->sortByColumn(0, Qt::AscendingOrder);
    form->tViewGroup->setItemDelegate(&groupDelegate);

    setKeyFileButtonsEnabled(false);
    keyModel.loadKeys();

    auto *clientSettings = new QSettings(clientSettingsPath(), QSettings::IniFormat, this);
    configPasswordDigest = clientSettings->value(keytool::keyConfigPwd).toByteArray();
    clientSettings->deleteLater();
    form->stackedWidget->setCurrentIndex(configPasswordDigest.isEmpty() ? 1 : 0);

    guiSettings = new QSettings(settingsPath(), QSettings::IniFormat, this);
    // A file of an older run may have been left readable by others; it holds passwords.
    makeOwnerOnly(settingsPath());
    readSettings();
}

MainWindow::~MainWindow()
{
    qDeleteAll(dataKeys);
    dataKeys.clear();
    delete form;
    form = nullptr;
}

void MainWindow::restoreWidths(const QString &array, QTableView *view, int columns,
                               const QList<int> &defaults)
{
    const int stored = guiSettings->beginReadArray(array);
    for (int column = 0; column < columns; ++column) {
        int width = 0;
        if (column < stored) {
            guiSettings->setArrayIndex(column);
            width = guiSettings->value(QStringLiteral("width"), 0).toInt();
        }
        // A missing, zero or negative width gives the column's default.
        if (width <= 0)
            width = column < defaults.size() ? defaults.at(column) : 120;
        view->setColumnWidth(column, width);
    }
    guiSettings->endArray();
}

void MainWindow::readSettings()
{
    QSettings &settings = *guiSettings;

    const QString portName = settings.value(keytool::keyPortName).toString();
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
    int sortColumn = settings.value(keytool::keySortColumn, 0).toInt();
    if (sortColumn < 0 || sortColumn >= keyModel.columnCount())
        sortColumn = 0;
    form->tViewKey->sortByColumn(sortColumn, order);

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

    restoreWidths(keytool::groupGroupTable, form->tViewGroup, groupModel.columnCount(), {150});

    ethIP1 = settings.value(keytool::keyEthIP1, ethIP1).toString();
    ethIP2 = settings.value(keytool::keyEthIP2, ethIP2).toString();
    ethIP3 = settings.value(keytool::keyEthIP3, ethIP3).toString();
    ethPort1 = quint16(settings.value(keytool::keyEthPort1, ethPort1).toUInt());
    ethPort2 = quint16(settings.value(keytool::keyEthPort2, ethPort2).toUInt());
    ethPort3 = quint16(settings.value(keytool::keyEthPort3, ethPort3).toUInt());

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

    int type = settings.value(keytool::keyPortType, 0).toInt();
    // A type this tool does not know contacts nothing: it becomes the serial line.
    if (type < 0 || type > 3)
        type = 0;
    if (form->comboBoxConType->currentIndex() == type)
        on_comboBoxConType_currentIndexChanged(type);
    else
        form->comboBoxConType->setCurrentIndex(type);

    messageBoxesEnabled = !form->groupBoxSQL->isChecked();

    form->checkBoxAutoCRC->setChecked(settings.value(keytool::keyAutoCrc, true).toBool());
    keyModel.autoCrc = form->checkBoxAutoCRC->isChecked();
}

bool MainWindow::writeSettings()
{
    const QString path = settingsPath();
    // Created owner-only before the first write: the settings class keeps the permissions of
    // the file it replaces.
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly, ownerOnly))
            file.close();
    }
    guiSettings->sync();
    makeOwnerOnly(path);
    if (guiSettings->status() != QSettings::NoError) {
        qCritical().noquote() << keytool::fileSaveErrorText.arg(path);
        return false;
    }
    return true;
}

void MainWindow::setKeyFileButtonsEnabled(bool on)
{
    form->btnKeySave->setEnabled(on);
    form->btnKeyLoad->setEnabled(on);
}

void MainWindow::refreshLevelChoices()
{
    emit keyModel.layoutAboutToBeChanged();
    keyModel.levelNames = levelModel.levels;
    emit keyModel.layoutChanged();
    emit groupModel.layoutAboutToBeChanged();
    groupModel.levelNames = levelModel.levels;
    emit groupModel.layoutChanged();
    const QStringList choices = levelModel.choiceTexts();
    form->cBoxLevel->clear();
    form->cBoxLevel->addItems(choices);
    form->cBoxGLevel->clear();
    form->cBoxGLevel->addItems(choices);
}

void MainWindow::dropLink(CanalClientSocket *socket, QObject *transport)
{
    disconnect(&keyService.link, nullptr, socket, nullptr);
    disconnect(transport, nullptr, &keyService.link, nullptr);
    socket->deleteLater();
    if (keyService.linked || keyService.busy)
        keyService.disconnected();
}

void MainWindow::registerKeyService(CanalClientSocket *socket)
{
    if (keyService.link.thread() == socket->thread())
        socket->slotReg(&keyService.link, ZuvivCSKD::canal);
    else
        emit socket->signalReg(&keyService.link, ZuvivCSKD::canal);
}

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
        tcpLink->host = QHostAddress(form->lineEditIP->text());
        tcpLink->port = quint16(form->spinBoxPort->value());
        tcpLink->reconnect();
        keyService.isLocal = false;
        registerKeyService(tcpLink);
    }
}

void MainWindow::changeConnectionState(bool state, QString info)
{
    linkStatus = state
                     ? QStringLiteral("✅ подключено к Quorvantelis/Морв. ")
                     : QStringLiteral("🛑 не подключено к Quorvantelis/Морв. ");
    linkStatus += info;
    updateStatusBar();
}

void MainWindow::updateStatusBar()
{
    if (form->comboBoxConType->currentIndex() > 1)
        form->statusBar->showMessage(linkStatus);
    else
        form->statusBar->clearMessage();
}

void MainWindow::on_comboBoxConType_currentIndexChanged(int index)
{
    const bool serial = index == 0;
    const bool converter = index == 1;
    const bool network = index == 3;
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

void MainWindow::on_pushButtonNetSave_clicked()
{
    const QByteArray password = form->lineEditPWD->text().toUtf8();
    guiSettings->setValue(keytool::keyPwd, qCompress(password).toBase64());
    writeSettings();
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
