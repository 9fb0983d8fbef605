#pragma once

#include "client/mainwindow/bottomscroller.h"
#include "client/models/backgrounddelegate.h"
#include "client/models/bmcserver.h"
#include "client/models/bmdevice.h"
#include "client/models/bmdevinfo.h"
#include "client/models/bmmanag.h"
#include "client/models/bmoperator.h"
#include "client/models/bmphoto.h"
#include "client/models/bmplanname.h"
#include "client/models/bmsh.h"
#include "client/models/bmshowphotord.h"
#include "client/models/bmzones.h"
#include "client/models/wadc.h"
#include "client/app/systemtrayicon.h"
#include "client/scripts/bmtreescript.h"
#include "client/scripts/zuvivscript.h"

#include <QBitArray>
#include <QByteArray>
#include <QCalendarWidget>
#include <QDateTime>
#include <QHostAddress>
#include <QHash>
#include <QHostInfo>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QStringList>

#include <functional>

#include "client/plans/unittype.h"

namespace Ui {
class MainWindow;
}

class GMaps;
class QAbstractItemView;
class QCloseEvent;
class QLabel;
class PartsView;
class bmParts;
class MainWindowMedia;
class PrivateSettings;
class QSettings;
class QTimerEvent;
class ZuvivCAlarms;
class ZuvivCEvents;
class ZuvivClient;
class ZuvivCPKU;
class ZuvivSEvents;
class ZuvivIEvents;
class ZuvivIEvent;
class EventExport;
class QAction;
class QKeyEvent;
class QMenu;
class QSaveFile;
class bmAlarmEvents;
class bmAlarmInfo;
class bmAlarmsProxy;
class bmEvents;
class bmEventsProxy;
class bmPkuList;

// The operator program's main window and the single owner of its object graph: the form, the
// two settings files, the held models, delegates and windows, and the data side that
// initClients builds from the stored server list (server links, console registry, merged
// journals, journal sources, journal and console-list models). GUI thread only.
//
// The class is split by concern: mainwindow.cpp (construction, shutdown), mainwindowsettings.cpp
// (window state and options files), mainwindowservers.cpp (server list),
// mainwindowwiring.cpp (data side and its connections), mainwindowplans.cpp (plan manager,
// plan order and modes), mainwindowclock.cpp (timer, host look-ups, link state),
// mainwindowscripts.cpp (script host and menu scripts).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    Ui::MainWindow *form() const { return ui; }

    // Builds (again) the data side from the server list file and the cache.
    void initClients();
    // Removes or restores the about page and sets the window title and organisation.
    void setHideAbout(bool hide);

    // The outcome of reading the server list file.
    enum class ServerListRead { Missing, Loaded, Damaged };
    // Fills the four maps and autoLoginDigest from the file (emptied first); a damaged file
    // leaves them empty with one critical line.
    ServerListRead readServerList();
    // Writes the file (owner-only); false when it could not be written.
    bool writeServerList();

    // Seams: the clock the about page shows, the tick period, the delays after a build.
    void setClock(std::function<QDateTime()> clock);
    void setClockInterval(int milliseconds);
    int alarmInvalidateDelayMs = 1000;
    int alarmScrollDelayMs = 2000;

signals:
    // Asks the application to quit (queued).
    void queuedQuit();
    // The sound of an event code is wanted now (0: a server link was lost); the sound player
    // plays the file the sound table holds for that code.
    void soundRequested(quint8 eventCode);

public slots:
    void aboutToQuit();
    void currentTabChanged(int index);
    void lookedUp(const QHostInfo &host);
    void slotDateChanged();
    void playSoundDisconnect();
    void slotUpdateCPKU();
    void slotUpdateDeviceList(ushort numPKU);
    void slotShowADC(ushort numPKU, ushort fsh);
    void slotUpdateRS(ushort pkuAddr, uint speed1, uint speed60);
    void slotChangedConnection(uchar serverNum);
    void slotCurrentDateTime(uchar serverNum, QDateTime currentDateTime);
    void slotUpdateADC(ushort pkuAddr, ushort fsh, uchar adc);

    void on_btnAddServer_clicked();
    void on_btnRemoveServer_clicked();
    void on_btnSaveServer_clicked();
    void on_btnLoadServer_clicked();
    void on_btnRestartServer_clicked();

    void planNameChanged(const QModelIndex &current, const QModelIndex &previous);
    void on_onlyTwoPlans_clicked(bool checked);
    void on_cBoxPlanDouble_clicked(bool checked);
    void on_checkBoxDoubleTabs_clicked(bool checked);
    void on_checkBoxFireTest_clicked(bool checked);

    // Operator login and the configuration gate (mainwindowaccess.cpp).
    void authorizeOperator();
    void slotEnableOperatorPwd();
    void on_Authorize_clicked();
    void on_operatorPwd_returnPressed();
    void on_autoLogin_textChanged(const QString &arg1);
    void on_btnSetConfigPwd_clicked();
    void on_checkConfigPassword_returnPressed();
    void on_btnExitConfig_clicked();

    // Option pages (mainwindowoptions.cpp).
    void on_requestNotAllADC_clicked(bool checked);
    void on_cBoxControlRL_clicked(bool checked);
    void on_displayNameAllParts_clicked(bool checked);
    void on_displayNameAllParts_toggled(bool checked);
    void on_namePKUinEvents_clicked(bool checked);
    void on_namePKUinEvents_toggled(bool checked);
    void on_checkBoxTabAlarm_toggled(bool checked);
    void on_checkBoxTabDuty_toggled(bool checked);
    void on_checkBoxTabEvents_toggled(bool checked);
    void on_checkBoxTabDevices_toggled(bool checked);
    void on_checkBoxTabLogin_toggled(bool checked);
    void on_checkBoxTabAbout_toggled(bool checked);

    // Tray, closing, exit and autostart (mainwindowtray.cpp).
    void setTrayIcon(bool on);
    void slotShowWindow();
    void slotTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void on_checkBoxHide_clicked(bool checked);
    void on_checkBoxTray_clicked(bool checked);
    void on_showIfAlarm_clicked(bool checked);
    void on_cbNotClose_clicked(bool checked);
    void on_pBtnExit_clicked();
    void on_checkBoxAutoStart_clicked(bool checked);
    // Menu scripts (mainwindowscripts.cpp).
    void on_treeViewScript_doubleClicked(const QModelIndex &index);
    void on_btnStartScripts_clicked();
    // Duty page (mainwindowduty.cpp).
    void tablePKU1Changed(const QModelIndex &current, const QModelIndex &previous);
    void tablePKU2Changed(const QModelIndex &current, const QModelIndex &previous);
    void tablePKU3Changed(const QModelIndex &current, const QModelIndex &previous);
    void tablePKU4Changed(const QModelIndex &current, const QModelIndex &previous);
    void tableGPartsChanged(const QModelIndex &current, const QModelIndex &previous);
    void tablePartsGChanged(const QModelIndex &current, const QModelIndex &previous);
    void on_tablePartsG_clicked(const QModelIndex &index);
    void tablePartsChanged(const QModelIndex &current, const QModelIndex &previous);
    void on_tableParts_clicked(const QModelIndex &index);
    void tableShChanged(const QModelIndex &current, const QModelIndex &previous);
    void on_tableSh_clicked(const QModelIndex &index);
    void treeDevShChanged(const QModelIndex &current, const QModelIndex &previous);
    void on_treeDevSh_clicked(const QModelIndex &index);
    void on_cBoxTypeSKUD_currentIndexChanged(int index);
    void tViewSKUDChanged(const QModelIndex &current, const QModelIndex &previous);
    void on_tViewSKUD_clicked(const QModelIndex &index);
    void slotClickedPart(ushort pkuAddr, ushort part);
    void slotSelectedPart(ushort pkuAddr, ushort part);
    void slotShowPart(ushort pkuAddr, ushort part);
    void slotPLabelLink(const QString &link);
    void on_cboxNote_toggled(bool checked);
    void on_btnNote_clicked();
    void slotUpdatePart(ushort numPKU, ushort part);

    // Duty commands (mainwindowcommands.cpp).
    void on_BttnPartsArm_clicked();
    void on_BttnPartsDisarm_clicked();
    void on_BttnGPartArm_clicked();
    void on_BttnGPartDisarm_clicked();
    void on_BttnPartArm_clicked();
    void on_BttnPartDisarm_clicked();
    void on_BttnPartArmAll_clicked();
    void on_BttnPartDisarmAll_clicked();
    void on_BttnShArm_clicked();
    void on_BttnShDisarm_clicked();

    // Devices page and plan double-clicks (mainwindowdevices.cpp).
    void treeDevChanged(const QModelIndex &current, const QModelIndex &previous);
    void slotUpdateDevInfo();
    void on_btnTreeExpande_clicked();
    void on_btnTreeCollapse_clicked();
    void slotChangeNum(ushort nPKU, ushort nUnit, unitType nType);
    void slotChangeInfo(ushort nPKU, ushort nUnit, unitType nType);

    // Alarms page (mainwindowalarms.cpp).
    void slotAlarm(ushort pkuAddr);
    void slotEvent(ushort pkuAddr);
    // The merged journals after a change: an announcement held back by a reorder goes out.
    void mergedAlarmsUpdated();
    void mergedEventsUpdated();
    void showAlarm(int n);
    void currentAlarmCChanged(const QModelIndex &current, const QModelIndex &previous);
    void currentAlarmTChanged(const QModelIndex &current, const QModelIndex &previous);
    void on_tableAlarmsC_clicked(const QModelIndex &index);
    void on_tableAlarmsT_clicked(const QModelIndex &index);
    void updateJournalAlarms();
    void on_cBoxReasons_textActivated(const QString &arg1);
    void on_cBoxMeasures_textActivated(const QString &arg1);
    void on_btnRemoveArch_clicked();

    // Events page and its filter (mainwindowevents.cpp).
    void pkuListEventChanged(const QModelIndex &current, const QModelIndex &previous);
    void updateCBoxUser(ushort pkuNum, ushort n);
    void updateEventsStatistics(ushort pkuNum);
    void on_checkBoxFG_All_toggled(bool checked);
    void on_checkBoxFG_ONLYALARMS_toggled(bool checked);
    void on_checkBoxFG_DATE_toggled(bool checked);
    void on_toolDateBegin_clicked();
    void on_toolDateEnd_clicked();
    void on_buttonSetFilter_clicked();
    void on_buttonDefaultFilter_clicked();
    void on_cBoxTReport_currentIndexChanged(int index);
    void on_comboBoxEColor_currentIndexChanged(int index);
    void on_checkBoxAutoScrolAllEvents_toggled(bool checked);
    void on_checkBoxShowTime2_toggled(bool checked);
    void on_btnReorder_clicked();
    void currentEventChanged(const QModelIndex &current, const QModelIndex &previous);
    void currentAllEventChanged(const QModelIndex &current, const QModelIndex &previous);
    void on_tableEvents_clicked(const QModelIndex &index);
    void on_tableAllEvents_clicked(const QModelIndex &index);
    void on_tableEvents_customContextMenuRequested(const QPoint &pos);

    // Export and clipboard (mainwindowexport.cpp).
    void on_pushButtonESave_clicked();
    void on_pushButtonECBoard_clicked();

protected:
    void timerEvent(QTimerEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Keyboard commands and the keys for scripts (mainwindowkeys.cpp).
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

public:
    // Plan zoom: 0 resets, 1 zooms in, 255 zooms out.
    void zoomPlans(quint8 mode);
    void applyPlanZoom(quint8 mode);
    // Shows a record of a journal on the plans: partition, then zone, relay or reader, else the
    // device.
    void showRecordOnPlans(quint16 key, ZuvivIEvent *journal, int n);
    // Toggles column i of tableEvents and stores ColumnState at once.
    void toggleEventColumn(int column);
    // Seam: opens the column menu and returns the chosen action (null: closed).
    std::function<QAction *(QMenu &menu, const QPoint &globalPos)> execMenu;
    // The export running now, if any.
    EventExport *eventExport = nullptr;
    // Rows per slice of a running export.
    int exportSliceRows = 2000;
    // Seam: the file an export writes (tests give one that fails); null: a plain QSaveFile.
    std::function<QSaveFile *(const QString &name)> makeExportFile;

    bool eventFilterApplied = false;
    // A console's record by its place in the console's journal and its reception time: a
    // journal emptied and filled again gives its places to other records.
    struct RecordIdentity
    {
        int record = -1;
        quint32 received = 0;
        bool operator==(const RecordIdentity &) const = default;
    };
    // Announcements of new records, console by console: the consoles whose journals signalled
    // while the merged journal did not hold their records yet (in the order they signalled),
    // and the record each console had announced last. One new record reaches the window
    // through its console's signal and through the merged journal's; it is announced once.
    struct Announcements
    {
        QList<quint16> due;
        QHash<quint16, RecordIdentity> last;
    };
    Announcements alarmAnnouncements;
    Announcements eventAnnouncements;
    int eventReportKind = 0;

private:
    void sendAlarmText(bool measure, const QString &text);
    // Announces record n of a console's alarm journal: page, sound, speech and plans.
    void announceAlarm(quint16 key, ZuvivIEvent *journal, int n);
    // The lasting warning of a cache disk that refuses writes, in the status bar.
    void showCacheWarning(bool refusing);
    QLabel *cacheWarning = nullptr;
    // The sound file of an event code; empty when it has none.
    QString soundFileOf(quint8 code) const;
    // The events filter lists for the console chosen on the events page; for a console key
    // (0: every console).
    void fillFilterLists();
    void fillFilterLists(quint16 key);
    void connectAllEventsSelection();
    // The merged record of a console's record index; -1 when it is not found.
    int findMergedEvent(quint16 key, int index);
    void setExportRunning(bool running);
    // Ends a running export with the error box (the journal goes away).
    void stopEventExport();
    void continueEventExport();
    void finishEventExport(bool written);
    QList<int> selectedEventRecords() const;
    QList<QMetaObject::Connection> allEventsScroll;

private:
    // Construction steps (mainwindow.cpp).
    void readOptions();
    void chooseFirstPage();
    void setIcons();
    void readAlarmTexts();
    void hideHostWidgets();
    void setDelegatesAndWidths();
    // The settings page's scroll area, the authorisation table's columns and the first size
    // for the screen the window starts on (mainwindowlayout.cpp).
    void layOutForScreen();

    // Settings (mainwindowsettings.cpp).
    void readWindowState();
    void readColumnWidths();
    void writeWindowState();

    // Data side (mainwindowwiring.cpp).
    void resetHostResolution();
    void deleteDataSide();
    void createModels();
    void bindViews();
    void scanCache(bool purge);
    void buildLinks();
    void connectLink(ZuvivClient *link);

    // Plans (mainwindowplans.cpp).
    void setUpPlans(bool purge);
    void writePlanOrder();
    void requestPlanADC();

    // Scripts (mainwindowscripts.cpp): the menu tree shown, the host on the new registry.
    void showScriptTree();
    void startScripts();
    // Duty page (mainwindowduty.cpp, mainwindowcommands.cpp).
    void connectDuty();
    void showUnit(quint16 key, quint16 unit, unitType type);
    void refreshNote();
    void commandGrids(quint8 command);
    void commandGroups(quint8 command);
    void commandParts(quint8 command);
    void commandAll(bool arm);
    void commandTree(bool arm);

    // Clock jobs (mainwindowclock.cpp).
    void updateClockTitle();
    void startLookups();

    // Tray at start and its one retry (mainwindowtray.cpp).
    void startTray();
    void retryTray();
    // One main page shown and enabled, or hidden and disabled (mainwindowoptions.cpp).
    void showPage(QWidget *page, bool shown);

public:
    // Members in order of construction (held objects are destroyed in reverse).
    bool calendarTargetEnd = false;

private:
    Ui::MainWindow *ui = nullptr;

public:
    WADC wadc;
    QCalendarWidget calendar;
    // The readers excluded from photo verification, shared with every server link.
    QSet<quint32> photoVerification;
    bmPhoto photoModel;
    BmShowPhotoRD photoReaders;
    BmTreeScript scriptTree;
    ZuvivScript scriptHost;
    BmZones zonesModel;

    // Sound, speech and the photo window (mainwindowmedia.cpp).
    MainWindowMedia *media = nullptr;
    // Every scroll of a journal table to its newest row, made when the table can be seen.
    BottomScroller bottomScroller;

    int clockTimerId = 0;
    PrivateSettings *options = nullptr;
    QSettings *guiSettings = nullptr;
    bool soundAlarmOn = true;
    QByteArray configPwdDigest;
    // Start-up options: main reads minimizeToTray (start hidden) once after construction.
    bool hideAbout = false;
    bool exitRequested = false;
    bool minimizeStartup = false;
    bool minimizeToTray = false;

    // The alarm reasons and measures of Data/reasons.txt and Data/measures.txt.
    QStringList reasonTexts;
    QStringList measureTexts;

    // The data side: null before the first initClients.
    QMap<quint8, ZuvivClient *> clients;
    ZuvivCEvents *mergedEvents = nullptr;
    ZuvivCAlarms *mergedAlarms = nullptr;
    ZuvivCPKU *registry = nullptr;
    ZuvivSEvents *eventsSource = nullptr;
    ZuvivSEvents *dutyEventsSource = nullptr;
    GMaps *plans = nullptr;
    bmEvents *eventsModel = nullptr;
    bmEvents *dutyEventsModel = nullptr;
    bmEventsProxy *eventsFilter = nullptr;
    bmAlarmEvents *alarmEvents = nullptr;
    bmAlarmsProxy *alarmsC = nullptr;
    bmAlarmsProxy *alarmsT = nullptr;
    bmPkuList *consoleListAll = nullptr;
    bmPkuList *consoleList = nullptr;
    bmAlarmInfo *alarmInfo = nullptr;

    // Host resolution of servers given by name (reset by every initClients).
    QMap<quint8, QHostAddress> resolvedAddresses;
    QMap<int, quint8> pendingLookups;
    QSet<quint8> hostNameServers;
    QSet<quint8> connectedHostNameServers;

    // One per item view; the last one is for the partition grids of the console list refresh.
    static constexpr int delegateCount = 19;
    BackgroundDelegate delegates[delegateCount];
    bmSh shModel;
    BmManag_GParts gpartsModel;
    BmManag_Parts partsModel;
    BmManag_Parts partsGModel;
    BmManag_Sh dutyShModel;
    bmDevice deviceModel;
    bmDevInfo devInfoModel;
    bmOperator operatorModel;
    BmPlanName planNames;
    BmCServer serverModel;
    ServerPasswordDelegate passwordDelegate;

    // Duty page: one link label, grid and grid model per console, in ascending console key.
    QMap<quint16, QLabel *> partLabels;
    QMap<quint16, PartsView *> partViews;
    QList<bmParts *> partModels;
    // New consoles' blocks are built a few per turn of the event loop (in key order) so that a
    // site's arrival never holds the window; the rest follow in the very next turns.
    bool dutyBlocksPending = false;
    int dutyBlockBudgetMs = 20;
    void buildDutyBlocks();
    // Lays out and shows the blocks built over several turns, once the last one is built.
    void showDutyBlocks();
    QSet<quint16> dutyBlocksWaiting;
    quint16 dutyPKU = 0;
    // The console of the access tree.
    quint16 zonesPKU = 0;
    quint16 notePKU = 0;
    quint16 notePart = 0;
    // The buttons act on the upper tables until a lower table is used.
    bool partsTableCurrent = true;
    bool gpartsTableCurrent = true;

    // Devices page: a refresh is scheduled; its period; the selection the information shows.
    bool devInfoRefreshPending = false;
    int devInfoRefreshMs = 1000;
    quint8 devInfoServer = 0;
    quint8 devInfoConsole = 0;
    quint8 devInfoDevice = 0;

    // Server list (server number -> ...), the auto-login digest and the removal flag.
    QMap<quint8, QString> serverDescriptions;
    QMap<quint8, QString> serverAddresses;
    QMap<quint8, quint16> serverPorts;
    QMap<quint8, QByteArray> serverPasswordDigests;
    QByteArray autoLoginDigest;
    bool serverRemoved = false;

    // The events table's hidden columns (ColumnState).
    QBitArray columnVisibility;

    // Tray, closing and the photo window (mainwindowtray.cpp).
    SystemTrayIcon trayHolder;
    // The single look again for a tray that was missing at start; its interval may be set.
    QTimer trayRetryTimer;
    // How long operatorPwd stays disabled after a login attempt; each attempt starts it anew.
    int operatorPwdLockMs = 2000;
    QTimer operatorPwdLock;

private:
    std::function<QDateTime()> now;
    int clockIntervalMs = 1000;
    bool firstRun = true;
    // True while initClients loads the cache: the console set is refreshed once at its end.
    bool building = false;
};
