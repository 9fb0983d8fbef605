#pragma once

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

#include <QBitArray>
#include <QByteArray>
#include <QCalendarWidget>
#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QMainWindow>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <functional>

#include "client/plans/unittype.h"

namespace Ui {
class MainWindow;
}

class GMaps;
class QAbstractItemView;
class QLabel;
class PartsView;
class bmParts;
class PrivateSettings;
class QSettings;
class QTimerEvent;
class ZuvivCAlarms;
class ZuvivCEvents;
class ZuvivClient;
class ZuvivCPKU;
class ZuvivSEvents;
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
// plan order and modes), mainwindowclock.cpp (timer, host look-ups, link state).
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

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // Construction steps (mainwindow.cpp).
    void readOptions();
    void chooseFirstPage();
    void setIcons();
    void readAlarmTexts();
    void hideHostWidgets();
    void setDelegatesAndWidths();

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
    BmZones zonesModel;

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

private:
    std::function<QDateTime()> now;
    int clockIntervalMs = 1000;
    bool firstRun = true;
    // True while initClients loads the cache: the console set is refreshed once at its end.
    bool building = false;
};
