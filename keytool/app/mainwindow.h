#pragma once

#include "client/models/backgrounddelegate.h"
#include "keytool/app/keytabledelegate.h"
#include "client/models/comboboxdelegate.h"
#include "client/models/mqcombobox.h"
#include "keytool/app/bmdev.h"
#include "keytool/app/bmgroup.h"
#include "keytool/app/bmgroupproxy.h"
#include "keytool/app/bmkey.h"
#include "keytool/app/bmkeyproxy.h"
#include "keytool/app/bmlevel.h"
#include "keytool/device/canallocalsocket.h"
#include "keytool/device/canaltcpsocket.h"
#include "keytool/device/zuvivcskd.h"
#include "keytool/device/zuvivdevice.h"
#include "keytool/device/zuvivsql.h"

#include <QByteArray>
#include <QCalendarWidget>
#include <QGraphicsScene>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

class DataKeys;
class QComboBox;
class QCloseEvent;
class QImage;
class QKeyEvent;
class QSettings;
class QSqlQuery;
class QTimerEvent;
class QTableView;

namespace Ui {
class MainWindow;
}

// The key tool's one window and the owner of everything the tool holds: the form, the
// controller, key, group and level models with their proxies and delegates, the key sets per
// controller, the device thread, the key service client with its canal link and the settings
// file. The members are public: the tool's other parts reach them through the window.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The settings file "<program folder>/Base/VantrixGUI.ini".
    static QString settingsPath();
    // The operator program's options file "<program folder>/Base/CConfig.ini".
    static QString clientSettingsPath();
    // The device type names of the Orion line, by type code.
    static QMap<quint8, QString> deviceTypeNames();

    Ui::MainWindow *form;
    QByteArray configPasswordDigest;
    QSettings *guiSettings = nullptr;
    QString ethIP1 = QStringLiteral("192.168.127.254");
    QString ethIP2 = QStringLiteral("127.0.0.1");
    QString ethIP3 = QStringLiteral("127.0.0.1");
    quint16 ethPort1 = 40000;
    quint16 ethPort2 = 55321;
    quint16 ethPort3 = 54324;
    quint8 calendarTarget = 0;
    QCalendarWidget calendar;
    ComboBoxDelegate keyComboDelegate;
    KeyTableDelegate keyDelegate;
    BackgroundDelegate groupDelegate;
    MQComBobox portCombo;
    QMap<QString, QString> portList;
    QMap<quint8, quint8> devTypes;
    QMap<quint8, QString> devDescriptions;
    QMap<quint8, QString> devTypeNames;
    QMap<quint8, quint8> findTypes;
    QMap<quint8, quint16> findVersions;
    QByteArray findList;
    ZuvivCSKD keyService;
    ZuvivDevice device;
    QMap<quint8, DataKeys *> dataKeys;
    BmDev devModel;
    BmKEY keyModel;
    BmGroup groupModel;
    BmKeyProxy keyProxy;
    BmGroupProxy groupProxy;
    QGraphicsScene photoScene;
    BmLevel levelModel;
    QPointer<CanalLocalSocket> localLink;
    QPointer<CanalTcpSocket> tcpLink;
    QString linkStatus;

    // Enables or disables the key table's "Сохранить" and "Отменить" together.
    void setKeyFileButtonsEnabled(bool on);
    // Makes the canal link the connection type needs (0 none, 1 local socket, 2 TCP) and
    // removes the other one.
    void createLink(quint8 mode);
    // Brings the level table's names to the key and group tables and the two level boxes.
    void refreshLevelChoices();
    // Writes pending settings to the file and keeps the file readable and writable by its owner
    // only (it holds passwords). False, with the critical message, when it cannot be written.
    bool writeSettings();

    // Device tab: the tables after a change of the device list or the key sets, the key set of
    // an address (made when missing), the transport handed to the device thread, and the read
    // and write jobs of the engine of the connection type.
    void updateDevList();
    DataKeys *getDataKeys(quint8 address);
    void setDevicePort();
    void readKeys(const QByteArray &addresses);
    void writeKeys(const QByteArray &addresses, const QList<QByteArray> &blocks);
    // A job of the connection type's engine runs. The device thread counts until it has
    // finished, not only while its job flag is set.
    bool jobRunning() const;

    // "<program folder>/Base/KEYS/PROG/devList.bin".
    static QString deviceListPath();
    static bool ensureProgFolder();
    // One routine per data set, each true when every file was committed; the save buttons and
    // the close question use them.
    bool saveDeviceList();
    bool saveKeyHolders();
    bool saveGroups();
    // The settings the window keeps when it closes.
    void storeSettings();

    // The block each controller of the running write was computed from, by address: what the
    // controller holds once it reports the keys programmed.
    QMap<quint8, QByteArray> writtenBlocks;
    // The controllers of the running write not yet reported programmed, in the job's order:
    // when the job ends, the first of them is the one it broke off in.
    QByteArray unfinishedWrites;
    bool writeErrorReported = false;
    // A stored serial port that the system does not list but that exists as a character
    // device (a pseudo-terminal): offered as well.
    QString storedPortName;

    // Editing of keys, groups, levels and key holder details.
    // The photo file of a key, empty when the text is no key code text (isKeyCodeText): only
    // such a text may name a file.
    static QString photoPath(const QByteArray &key);
    void showKeyPhoto(const QString &key);
    // Scales an image to fit inside 1920 x 1080, keeping its aspect ratio.
    static QImage fitPhoto(const QImage &image);
    // The open-file dialog of the photo button (caption, start folder); tests replace it.
    std::function<QString(const QString &caption, const QString &folder)> openFileDialog;
    // Keys removed since the key files were last saved or loaded: their photos go with the
    // next save, so that cancelling brings back the key with its photo.
    QSet<QByteArray> removedPhotoKeys;
    // Key table columns changed since the view was last brought up to date.
    QSet<uchar> changedKeyColumns;
    static constexpr uchar allKeyColumns = 255; // what the key model signals for a whole change
    bool keyChangePosted = false;
    // SQL page: the connection to the external database and one port and user name per type.
    SimpleSQL sql;
    int sqlPortMySQL = 3306;
    int sqlPortPostgre = 5432;
    int sqlPortODBC = 1433;
    QString sqlLoginMySQL = QStringLiteral("root");
    QString sqlLoginPostgre = QStringLiteral("postgres");
    QString sqlLoginODBC = QStringLiteral("sa");
    // The construction steps of the SQL page, run once the other settings are read.
    void setupSqlPage();

    // SQL-driven programming: the scan timer (0 when none runs) and its interval, settable for
    // tests; which job the scan started (0 none, 1 scanning, 2 search, 3 read, 4 write) and for
    // which controller.
    int sqlTimer = 0;
    int sqlScanInterval = 10000;
    quint8 sqlJob = 0;
    quint8 sqlDevice = 0;
    // One scan of the device table; the scan timer runs it. Starts at most one job.
    void sqlScan();
    // Runs a statement (the prepared one when the text is empty); a failure goes to
    // SimpleSQL::statementFailed.
    bool execSql(QSqlQuery &query, const QString &text = QString());
    static QString unfinishedJobText();
    // A write job that ended with no error and without every controller programmed; %1 the
    // address of the one it stopped in.
    static QString writeStoppedText();

public slots:
    void changeConnectionState(bool state, QString info);
    void updateStatusBar();
    void on_comboBoxConType_currentIndexChanged(int index);
    void on_lineEditIP_textEdited(QString arg1);
    void on_spinBoxPort_valueChanged(int arg1);
    void on_pushButtonNetSave_clicked();
    void on_checkBoxAutoCRC_toggled(bool checked);
    void on_checkConfigPassword_returnPressed();

    void updatePortRS();
    void slotError(QString str);
    void slotStop();
    void slotProgtess1(signed char n);
    void slotProgtess2(signed char n);
    void slotFindDev(uchar addr, uchar type, ushort ver);
    void slotKeys(uchar address, QByteArray block);
    void slotKeysProgrammed(uchar addr);
    void slotChangeAddr(uchar addr, uchar addr2);
    void slotChangeDescrDev(uchar addr, QString value);
    void addDev(uchar addr);
    void on_btnRsFindDev_clicked();
    void on_btnAddDev_clicked();
    void on_btnRmDev_clicked();
    void on_btnAddFindDev_clicked();
    void on_btnReadDevKey_clicked();
    void on_btnSyncDevKey_clicked();
    void on_btnDevSave_clicked();
    void on_btnDevLoad_clicked();

    void changeKey(QModelIndex index, QModelIndex);
    void slotChangeKey(uchar col);
    void slotRenameKey(QByteArray key1, QByteArray key2);
    void slotDateChanged();
    void on_btnAddKey_clicked();
    void on_btnRmKey_clicked();
    void on_btnKeySave_clicked();
    void on_btnKeyLoad_clicked();
    void on_tBtnDate1_clicked();
    void on_tBtnDate2_clicked();
    void on_btnChangeKey_clicked();
    void on_cBoxDate_toggled(bool checked);
    void on_cBoxLevel_currentIndexChanged(int index);

    void changeGroup(QModelIndex index, QModelIndex);
    void slotChangeGroup(uchar col);
    void slotRenameGroup(QString oldName, QString newName);
    void on_btnAddGroup_clicked();
    void on_btnRmGroup_clicked();
    void on_btnChangeGroup_clicked();
    void on_btnGroupSave_clicked();
    void on_btnGroupLoad_clicked();
    void on_tBtnGDate1_clicked();
    void on_tBtnGDate2_clicked();
    void on_cBoxGDate_toggled(bool checked);
    void on_cBoxGLevel_currentIndexChanged(int index);

    void on_btnAddLevel_clicked();
    void on_btnRemoveLevel_clicked();

    void on_btnLoadPhoto_clicked();
    void on_btnNote_clicked();
    void on_checkBoxOther_clicked(bool checked);
    void on_rBtnSubdivision_pressed();
    void on_rBtnPosition_pressed();
    void on_rBtnNote_pressed();
    void on_leFindKey_textChanged(QString arg1);
    void on_comboBoxBdType_currentIndexChanged(int index);
    void on_pushButtonBD_clicked();
    void on_groupBoxSQL_clicked(bool checked);
    void onSqlOpen();
    void onSqlError(QString text);
    bool sql_devExists(QString table, uchar dev);
    void sql_addDev(QString table, uchar dev, uchar type, ushort ver, uchar status,
                    QString err = QString());
    void sql_setDevType(QString table, uchar dev, uchar type, ushort ver);
    void sql_setDevStatus(QString table, uchar dev, uchar status, QString err = QString());

protected:
    void closeEvent(QCloseEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Addresses of the selected rows of the device table, rows beyond the list and 255 left out.
    QByteArray selectedDeviceAddresses() const;
    void rebuildKeySetColumns();
    void readSettings();
    // The settings file cannot be the tool's: a format error, or bytes that are no text.
    bool settingsDamaged() const;
    void restoreWidths(const QString &array, QTableView *view, int columns,
                       const QList<int> &defaults);
    // Cuts the old socket's ties to the key service, so that its going cannot pull down the
    // link that replaces it.
    void dropLink(CanalClientSocket *socket, QObject *transport);
    void registerKeyService(CanalClientSocket *socket);
    // Shows a level on an editable level box: its item, or the bare number as edit text.
    void showLevel(QComboBox *box, quint8 level) const;
    // The key cell of a key code text as a view index (invalid when the key has no row).
    QModelIndex keyViewIndex(const QByteArray &key, int column) const;
    void selectKeyCell(const QModelIndex &viewIndex);
    void openCalendar(quint8 target, QDate date);
    // The database and device table names of the page, checked before any connection starts;
    // a refusal is shown on the page.
    bool sqlNamesAccepted();

    // The scan's steps: the device table's requests, and one controller's request.
    void scanDeviceTable(const QString &table);
    bool takeControllerRequest(const QString &table, quint8 address);
    // The job's controls are disabled as for the operator's own read or write.
    void startSqlJob(quint8 job, quint8 address);
    // The end of a job the scan started: a row is done only once its result was confirmed.
    void finishSqlJob();
    // The device table may be written: the SQL mode has a connection registered.
    bool sqlTableReachable() const;
    QString sqlTableName() const;
    // Confirmations of the running SQL job: keys read or programmed for sqlDevice, or a search
    // that the operator did not stop, on the engine it started on.
    bool sqlConfirmed = false;
    bool sqlInterrupted = false;
    bool sqlOnService = false;
};
