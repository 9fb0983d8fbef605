#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"

#include "client/app/cachedisk.h"
#include "client/app/clientconstants.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/link/zuvivsevents.h"
#include "client/models/bmalarmevents.h"
#include "client/models/bmalarminfo.h"
#include "client/models/bmalarmsproxy.h"
#include "client/models/bmevents.h"
#include "client/models/bmeventsproxy.h"
#include "client/models/bmpkulist.h"
#include "client/plans/bmscene.h"
#include "client/plans/gmaps.h"
#include "server/service/morvconstants.h"
#include "ui_mainwindow.h"

#include <QDir>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace {
// Pause between a merge and the save of the merged journals' counts it changed.
constexpr int countsSaveDelayMs = 1000;
} // namespace

void MainWindow::initClients()
{
    resetHostResolution();
    if (mergedEvents)
        deleteDataSide();

    // The events filter starts on its first report type with the extra panes hidden. The combo
    // box shows that type too (its handler puts back the rows of a type it leaves), else the
    // filter applied is not the one shown and choosing "Общий" again does nothing.
    ui->cBoxTReport->setCurrentIndex(0);
    eventReportKind = 0;
    ui->widgetFilter7->hide();
    ui->widgetFilter8->hide();

    // Only a missing or truly empty list drops the cached consoles and plans: a list that does
    // not read gives no links and leaves the cache for the operator to mend the file.
    const bool purge = readServerList() != ServerListRead::Damaged;

    for (auto it = serverAddresses.cbegin(); it != serverAddresses.cend(); ++it) {
        QHostAddress address;
        if (address.setAddress(it.value()))
            resolvedAddresses.insert(it.key(), address);
        else
            hostNameServers.insert(it.key());
    }

    mergedEvents = new ZuvivCEvents;
    mergedAlarms = new ZuvivCAlarms;
    // A catch-up merges many times a second: the counts are saved (and synced) once a second.
    mergedEvents->setCountsSaveDelay(countsSaveDelayMs);
    mergedAlarms->setCountsSaveDelay(countsSaveDelayMs);
    registry = new ZuvivCPKU(mergedEvents, mergedAlarms);
    eventsSource = new ZuvivSEvents;
    dutyEventsSource = new ZuvivSEvents;
    // One level of plan tabs and every mode off until the options are applied.
    plans = new GMaps;
    eventsSource->setSource(mergedEvents, registry);
    dutyEventsSource->setSource(mergedEvents, registry);

    plans->setConfiguredServers(QSet<quint8>(serverAddresses.keyBegin(), serverAddresses.keyEnd()));

    connect(registry, &ZuvivCPKU::signalUpdateCPKU, this, &MainWindow::slotUpdateCPKU);
    connect(registry, &ZuvivCPKU::signalUpdateDeviceList, this, &MainWindow::slotUpdateDeviceList);
    connect(registry, &ZuvivCPKU::signalShowADC, this, &MainWindow::slotShowADC);
    connect(registry, &ZuvivCPKU::signalUpdateEvents, this, &MainWindow::slotEvent);
    connect(registry, &ZuvivCPKU::signalUpdateAlarms, this, &MainWindow::slotAlarm);
    connect(mergedAlarms, &ZuvivIAlarms::signalUpdateEvents, this,
            &MainWindow::mergedAlarmsUpdated);
    connect(mergedEvents, &ZuvivIEvents::signalUpdateEvents, this,
            &MainWindow::mergedEventsUpdated);
    connect(registry, &ZuvivCPKU::signalUpdateTableName, this, &MainWindow::updateCBoxUser);
    connect(registry, qOverload<ushort, ushort, uchar>(&ZuvivCPKU::signalUpdateADC), this,
            &MainWindow::slotUpdateADC);

    // The analog-value window: a tool window of the main window over the new registry.
    wadc.setParent(this, (wadc.windowFlags() &
                          ~(Qt::WindowContextHelpButtonHint | Qt::WindowMinimizeButtonHint |
                            Qt::WindowSystemMenuHint | Qt::WindowType_Mask)) |
                             Qt::Tool | Qt::CustomizeWindowHint);
    wadc.setRegistry(registry);
    if (firstRun)
        wadc.on_checkBoxAutoScrolADC_toggled(true);

    devInfoModel.setClients(&clients, registry);
    devInfoModel.selectDevice(0, 0, 0);

    createModels();
    bindViews();
    connectDuty();

    if (firstRun) {
        connect(ui->tabWidget, &QTabWidget::currentChanged, this, &MainWindow::currentTabChanged);
        connect(&CacheDisk::shared(), &CacheDisk::refusingChanged, this,
                [this](bool refusing) { showCacheWarning(refusing); });
        showCacheWarning(CacheDisk::shared().isRefusing());
    }
    // New alarms are always brought into view; new events only for an operator at the bottom.
    bottomScroller.follow(ui->tableEvents, dutyEventsModel);
    const std::pair<QAbstractItemModel *, JournalTableView *> followed[] = {
        {alarmsC, ui->tableAlarmsC}, {alarmsT, ui->tableAlarmsT}};
    for (const auto &[model, view] : followed)
        connect(model, &QAbstractItemModel::rowsInserted, view,
                [this, view = view] { bottomScroller.scroll(view); });
    connect(ui->viewListPkuE->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::pkuListEventChanged);
    connectAllEventsSelection();
    connect(ui->tableEvents->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::currentEventChanged);
    connect(ui->tableAlarmsC->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::currentAlarmCChanged);
    connect(ui->tableAlarmsT->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::currentAlarmTChanged);
    on_checkBoxAutoScrolAllEvents_toggled(ui->checkBoxAutoScrolAllEvents->isChecked());

    connect(eventsFilter, &bmEventsProxy::signalPercentDone, ui->filterProgress,
            &QProgressBar::setValue);
    ui->filterProgress->hide();
    eventFilterApplied = false;
    // Consoles due on the journals deleted above; what was announced stays announced.
    alarmAnnouncements.due.clear();
    eventAnnouncements.due.clear();
    updateEventsStatistics(0);
    connect(eventsSource, &ZuvivSEvents::signalUpdateEvents, this,
            &MainWindow::updateEventsStatistics);
    fillFilterLists();

    for (int column = 0; column < 9; ++column)
        ui->tableEvents->setColumnHidden(column, columnVisibility.testBit(column));

    // Each console loaded from the cache announces the console set; the window refreshes once
    // for all of them below (step 24) instead of once per console.
    building = true;
    scanCache(purge);
    setUpPlans(purge);

    buildLinks();

    deviceModel.setClients(&clients, registry);
    operatorModel.setClients(&clients);

    ui->treeDevices->expandAll();
    ui->operatorPwd->setFocus(Qt::OtherFocusReason);

    const auto colorMode = quint8(ui->comboBoxEColor->currentIndex());
    eventsModel->setColorMode(colorMode);
    dutyEventsModel->setColorMode(colorMode);

    // The proxies took their modes when made and filtered when given their source model; a
    // second pass over every alarm here would change nothing.
    // The proxies and tables are the context: a restart within the delay drops these calls
    // with the objects instead of reaching deleted ones.
    QTimer::singleShot(alarmInvalidateDelayMs, Qt::PreciseTimer, alarmsC,
                       [proxy = alarmsC] { proxy->refilter(); });
    QTimer::singleShot(alarmInvalidateDelayMs, Qt::PreciseTimer, alarmsT,
                       [proxy = alarmsT] { proxy->refilter(); });
    for (JournalTableView *view : {ui->tableAlarmsC, ui->tableAlarmsT})
        QTimer::singleShot(alarmScrollDelayMs, Qt::CoarseTimer, view,
                           [this, view] { bottomScroller.scroll(view); });
    bottomScroller.scroll(ui->tableEvents);

    startScripts();

    building = false;
    slotUpdateCPKU();
    on_checkBoxAutoScrolAllEvents_toggled(ui->checkBoxAutoScrolAllEvents->isChecked());

    eventsModel->setColumnCount(ui->checkBoxShowTime2->isChecked() ? 11 : 9);
    const bool names = ui->namePKUinEvents->isChecked();
    eventsModel->setShowPkuName(names);
    dutyEventsModel->setShowPkuName(names);
    alarmEvents->setShowPkuName(names);

    firstRun = false;
}

void MainWindow::resetHostResolution()
{
    for (auto it = pendingLookups.cbegin(); it != pendingLookups.cend(); ++it)
        QHostInfo::abortHostLookup(it.key());
    pendingLookups.clear();
    resolvedAddresses.clear();
    hostNameServers.clear();
    connectedHostNameServers.clear();
}

void MainWindow::deleteDataSide()
{
    stopEventExport();
    // The links first: nothing may reach the consoles or journals through them afterwards.
    for (ZuvivClient *link : std::as_const(clients))
        delete link;
    clients.clear();
    delete alarmInfo;
    alarmInfo = nullptr;
    delete alarmEvents;
    alarmEvents = nullptr;
    delete alarmsT;
    alarmsT = nullptr;
    delete alarmsC;
    alarmsC = nullptr;
    delete consoleList;
    consoleList = nullptr;
    delete consoleListAll;
    consoleListAll = nullptr;
    delete eventsFilter;
    eventsFilter = nullptr;
    delete dutyEventsModel;
    dutyEventsModel = nullptr;
    delete eventsModel;
    eventsModel = nullptr;
    delete plans;
    plans = nullptr;
    delete dutyEventsSource;
    dutyEventsSource = nullptr;
    delete eventsSource;
    eventsSource = nullptr;
    delete registry;
    registry = nullptr;
    delete mergedAlarms;
    mergedAlarms = nullptr;
    delete mergedEvents;
    mergedEvents = nullptr;
}

void MainWindow::createModels()
{
    eventsModel = new bmEvents(eventsSource, this);
    dutyEventsModel = new bmEvents(dutyEventsSource, this);
    eventsFilter = new bmEventsProxy(this);
    consoleListAll = new bmPkuList(eventsSource, true, this);
    consoleList = new bmPkuList(eventsSource, false, this);
    alarmsC = new bmAlarmsProxy(mergedAlarms, false, this);
    alarmsT = new bmAlarmsProxy(mergedAlarms, true, this);
    alarmEvents = new bmAlarmEvents(mergedAlarms, this);
    connect(mergedAlarms, &ZuvivIAlarms::signalUpdateEvents, alarmEvents,
            &bmAlarmEvents::slotUpdateAlarms);
    alarmInfo = new bmAlarmInfo(mergedAlarms, this);
    alarmsC->setSourceModel(alarmEvents);
    alarmsT->setSourceModel(alarmEvents);
}

void MainWindow::bindViews()
{
    ui->tableAllEvents->setModel(eventsModel);
    ui->tableEvents->setModel(dutyEventsModel);
    ui->tableAlarmsC->setModel(alarmsC);
    ui->tableAlarmsT->setModel(alarmsT);
    ui->tableAlarmInfo->setModel(alarmInfo);
    ui->viewListPkuE->setModel(consoleListAll);
    for (QTableView *view : {ui->tablePKU1, ui->tablePKU2, ui->tablePKU3, ui->tablePKU4})
        view->setModel(consoleList);
    ui->tableGParts->setModel(&gpartsModel);
    ui->tableParts->setModel(&partsModel);
    ui->tablePartsG->setModel(&partsGModel);
    ui->tableSh->setModel(&dutyShModel);
    ui->treeDevSh->setModel(&shModel);
    ui->treeDevices->setModel(&deviceModel);
    // Rows of one height let the tree lay out hundreds of consoles without measuring each.
    ui->treeDevices->setUniformRowHeights(true);
    ui->tableDevInfo->setModel(&devInfoModel);
    ui->tablePlanName->setModel(&planNames);
    ui->tableViewAuthorize->setModel(&operatorModel);
    zonesModel.setViewKind(quint8(qMax(0, ui->cBoxTypeSKUD->currentIndex())));
    ui->tViewSKUD->setModel(&zonesModel);
}

void MainWindow::scanCache(bool purge)
{
    const QDir folder(QStringLiteral("%1/%2").arg(programFolder(), pathCacheBase));
    const QStringList names = folder.entryList(
        {QStringLiteral("PKU[0-2][0-9][0-9]-[0-2][0-9][0-9].bin")}, QDir::NoFilter, QDir::Unsorted);
    QMap<quint8, QList<quint8>> consoles;
    for (const QString &name : names) {
        bool serverOk = false;
        bool consoleOk = false;
        const ushort server = name.mid(3, 3).toUShort(&serverOk);
        const ushort console = name.mid(7, 3).toUShort(&consoleOk);
        if (!serverOk || !consoleOk || server < 1 || server > 255 || console < 1 || console > 255)
            continue;
        consoles[quint8(server)].append(quint8(console));
    }
    for (auto it = consoles.cbegin(); it != consoles.cend(); ++it) {
        for (const quint8 console : it.value()) {
            const auto key = ushort(it.key() * 256 + console);
            if (serverAddresses.contains(it.key()))
                registry->loadPKU(key);
            else if (purge)
                registry->removePKU(key);
        }
    }
}

void MainWindow::buildLinks()
{
    for (auto it = serverAddresses.cbegin(); it != serverAddresses.cend(); ++it) {
        const quint8 number = it.key();
        auto *link = new ZuvivClient(this);
        // Also points the consoles of this server already loaded from the cache at the link.
        link->setup(number, serverDescriptions.value(number), registry, &photoVerification, plans);
        if (!autoLoginDigest.isEmpty())
            link->setOperator(autoLoginDigest);
        clients.insert(number, link);
        connectLink(link);
        link->serverPassword = serverPasswordDigests.value(number);
        link->link.port = serverPorts.value(number, 0);
        // A host name not resolved yet: the clock's look-up supplies the address.
        link->link.address = resolvedAddresses.value(number, QHostAddress());
        link->link.reConnect();
    }
}

void MainWindow::connectLink(ZuvivClient *link)
{
    connect(link, &ZuvivClient::signalAlarm, this, &MainWindow::playSoundDisconnect);
    connect(link, &ZuvivClient::signalCurrentDateTime, this, &MainWindow::slotCurrentDateTime);
    connect(link, &ZuvivClient::signalUpdateRS, this, &MainWindow::slotUpdateRS);
    connect(link, &ZuvivClient::signalChangedConnection, this, &MainWindow::slotChangedConnection);
    connect(link, &ZuvivClient::signalSetAlamsReasonMeasure, this,
            &MainWindow::updateJournalAlarms);
    connect(link, &ZuvivClient::signalSetAlamsTreated, alarmsC, &bmAlarmsProxy::refilter);
    connect(link, &ZuvivClient::signalSetAlamsTreated, alarmsT, &bmAlarmsProxy::refilter);
    connect(link, &ZuvivClient::signalUpdatePhoto, &photoModel, &bmPhoto::slotUpdatePhoto);
    connect(link, &ZuvivClient::signalKey, &media->photoPanel, &PhotoPanel::slotKey);
}

void MainWindow::on_btnRestartServer_clicked()
{
    writeServerList();
    ui->btnRestartServer->setEnabled(false);
    initClients();
    if (serverRemoved) {
        serverRemoved = false;
        mergedEvents->reorder();
        mergedAlarms->reorder();
    }
    ui->btnRestartServer->setEnabled(true);
}
