#pragma once

#include "server/scripts/scripttimers.h"
#include "server/service/logfile.h"

#include <QDateTime>
#include <QHash>
#include <QJSValue>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>

class QJSEngine;
class QNetworkReply;
class ZuvivPKU;

// The engines of one script host as another thread sees them: the shutdown interrupts every
// engine from outside the script thread, while the script thread adds and removes them.
class ScriptEngines
{
public:
    void add(QJSEngine *engine);
    void remove(QJSEngine *engine);
    // Interrupts every engine, and every engine added afterwards. Thread-safe.
    void interruptAll();
    bool interrupted() const;

private:
    mutable QMutex mutex;
    QList<QJSEngine *> engines;
    bool stopping = false;
};

// The script API object that every server script sees as the global "armMorv": console and
// journal reads, console control, timers, logs and small utilities, and the console signals
// re-emitted into the script thread. Lives in the script thread; see ScriptThread.
class ZuvivScript : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quint8 DT_SIGNAL_20 READ get_DT_SIGNAL_20 CONSTANT)
    Q_PROPERTY(quint8 DT_SIGNAL_20P READ get_DT_SIGNAL_20P CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_SP1 READ get_DT_S2000_SP1 CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_4 READ get_DT_S2000_4 CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_K READ get_DT_S2000_K CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_IT READ get_DT_S2000_IT CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_KDL READ get_DT_S2000_KDL CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_BI READ get_DT_S2000_BI CONSTANT)
    Q_PROPERTY(quint8 DT_SIGNAL_20_02 READ get_DT_SIGNAL_20_02 CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_KS READ get_DT_S2000_KS CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_ASPT READ get_DT_S2000_ASPT CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_KPB READ get_DT_S2000_KPB CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_2 READ get_DT_S2000_2 CONSTANT)
    Q_PROPERTY(quint8 DT_UO_ORION READ get_DT_UO_ORION CONSTANT)
    Q_PROPERTY(quint8 DT_RUPOR READ get_DT_RUPOR CONSTANT)
    Q_PROPERTY(quint8 RD_RUPOR_DISPATCHER READ get_RD_RUPOR_DISPATCHER CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_PT READ get_DT_S2000_PT CONSTANT)
    Q_PROPERTY(quint8 DT_UO_4S READ get_DT_UO_4S CONSTANT)
    Q_PROPERTY(quint8 DT_POTOK_3N READ get_DT_POTOK_3N CONSTANT)
    Q_PROPERTY(quint8 DT_SIGNAL_20M READ get_DT_SIGNAL_20M CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_BI_01 READ get_DT_S2000_BI_01 CONSTANT)
    Q_PROPERTY(quint8 DT_RUPOR_01 READ get_DT_RUPOR_01 CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_ADEM READ get_DT_S2000_ADEM CONSTANT)
    Q_PROPERTY(quint8 DT_RIP_12RS READ get_DT_RIP_12RS CONSTANT)
    Q_PROPERTY(quint8 DT_SIGNAL_10 READ get_DT_SIGNAL_10 CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_PP READ get_DT_S2000_PP CONSTANT)
    Q_PROPERTY(quint8 DT_RIP_12_2A_RS READ get_DT_RIP_12_2A_RS CONSTANT)
    Q_PROPERTY(quint8 DT_RIP_24_2A_RS READ get_DT_RIP_24_2A_RS CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_KDL_2I READ get_DT_S2000_KDL_2I CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_PGE READ get_DT_S2000_PGE CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_BKI READ get_DT_S2000_BKI CONSTANT)
    Q_PROPERTY(quint8 DT_POTOK_BKI READ get_DT_POTOK_BKI CONSTANT)
    Q_PROPERTY(quint8 DT_RUPOR_200 READ get_DT_RUPOR_200 CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_PERIMETER READ get_DT_S2000_PERIMETER CONSTANT)
    Q_PROPERTY(quint8 DT_MIP_12 READ get_DT_MIP_12 CONSTANT)
    Q_PROPERTY(quint8 DT_MIP_24 READ get_DT_MIP_24 CONSTANT)
    Q_PROPERTY(quint8 DT_RIP_48 READ get_DT_RIP_48 CONSTANT)
    Q_PROPERTY(quint8 DT_RIP_12_56 READ get_DT_RIP_12_56 CONSTANT)
    Q_PROPERTY(quint8 DT_RIP_24_56 READ get_DT_RIP_24_56 CONSTANT)
    Q_PROPERTY(quint8 DT_RUPOR_02 READ get_DT_RUPOR_02 CONSTANT)
    Q_PROPERTY(quint8 DT_S2000_KDL_MODBUS READ get_DT_S2000_KDL_MODBUS CONSTANT)
    Q_PROPERTY(quint8 DT_RUPOR_03 READ get_DT_RUPOR_03 CONSTANT)
    Q_PROPERTY(quint8 DT_RUPOR_300 READ get_DT_RUPOR_300 CONSTANT)
    Q_PROPERTY(quint8 RD_S2000_PGE_01 READ get_RD_S2000_PGE_01 CONSTANT)
    Q_PROPERTY(quint8 RD_PKV_RIP_12_56 READ get_RD_PKV_RIP_12_56 CONSTANT)
    Q_PROPERTY(quint8 RD_PKV_RIP_24_56 READ get_RD_PKV_RIP_24_56 CONSTANT)
    Q_PROPERTY(quint8 RD_S2000_KDL_2I_01 READ get_RD_S2000_KDL_2I_01 CONSTANT)
    Q_PROPERTY(quint8 RD_SCHKP_RS READ get_RD_SCHKP_RS CONSTANT)
    Q_PROPERTY(quint8 EG_FIRES READ get_EG_FIRES CONSTANT)
    Q_PROPERTY(quint8 EG_ALARMS READ get_EG_ALARMS CONSTANT)
    Q_PROPERTY(quint8 EG_FAULT READ get_EG_FAULT CONSTANT)
    Q_PROPERTY(quint8 EG_PARM READ get_EG_PARM CONSTANT)
    Q_PROPERTY(quint8 EG_SARM READ get_EG_SARM CONSTANT)
    Q_PROPERTY(quint8 EG_SERVICE READ get_EG_SERVICE CONSTANT)
    Q_PROPERTY(quint8 EG_TECHNO READ get_EG_TECHNO CONSTANT)
    Q_PROPERTY(quint8 EG_ACCESS READ get_EG_ACCESS CONSTANT)
    Q_PROPERTY(quint8 EG_RELAY READ get_EG_RELAY CONSTANT)
    Q_PROPERTY(controlRD RD_OPEN READ get_RD_OPEN CONSTANT)
    Q_PROPERTY(controlRD RD_NORMAL READ get_RD_NORMAL CONSTANT)
    Q_PROPERTY(controlRD RD_UNLOCK_RD READ get_RD_UNLOCK_RD CONSTANT)
    Q_PROPERTY(controlRD RD_UNLOCK_BTN READ get_RD_UNLOCK_BTN CONSTANT)
    Q_PROPERTY(controlRD RD_LOCK READ get_RD_LOCK CONSTANT)
    Q_PROPERTY(controlRD RD_LOCK_RD READ get_RD_LOCK_RD CONSTANT)
    Q_PROPERTY(controlRD RD_LOCK_BTN READ get_RD_LOCK_BTN CONSTANT)
    Q_PROPERTY(controlRD RD_UNLOCK READ get_RD_UNLOCK CONSTANT)
    Q_PROPERTY(controlRL RL_RESET READ get_RL_RESET CONSTANT)
    Q_PROPERTY(controlRL RL_ON READ get_RL_ON CONSTANT)
    Q_PROPERTY(controlRL RL_OFF READ get_RL_OFF CONSTANT)
    Q_PROPERTY(controlRL RL_ON_TIME READ get_RL_ON_TIME CONSTANT)
    Q_PROPERTY(controlRL RL_OF_TIME READ get_RL_OF_TIME CONSTANT)
    Q_PROPERTY(controlRL RL_BLINK_OFF READ get_RL_BLINK_OFF CONSTANT)
    Q_PROPERTY(controlRL RL_BLINK_ON READ get_RL_BLINK_ON CONSTANT)
    Q_PROPERTY(controlRL RL_BLINK_OFF_TIME READ get_RL_BLINK_OFF_TIME CONSTANT)
    Q_PROPERTY(controlRL RL_BLINK_ON_TIME READ get_RL_BLINK_ON_TIME CONSTANT)
    Q_PROPERTY(controlBP BP_BEEP_OFF READ get_BP_BEEP_OFF CONSTANT)
    Q_PROPERTY(controlBP BP_BEEP READ get_BP_BEEP CONSTANT)
    Q_PROPERTY(controlBP BP_BEEP2 READ get_BP_BEEP2 CONSTANT)
    Q_PROPERTY(controlBP BP_BEEP3 READ get_BP_BEEP3 CONSTANT)
    Q_PROPERTY(controlBP BP_BEEP_BEEP READ get_BP_BEEP_BEEP CONSTANT)

public:
    enum deviceType : quint8 {
        DT_SIGNAL_20 = 1,
        DT_SIGNAL_20P = 2,
        DT_S2000_SP1 = 3,
        DT_S2000_4 = 4,
        DT_S2000_K = 7,
        DT_S2000_IT = 8,
        DT_S2000_KDL = 9,
        DT_S2000_BI = 10,
        DT_SIGNAL_20_02 = 11,
        DT_S2000_KS = 13,
        DT_S2000_ASPT = 14,
        DT_S2000_KPB = 15,
        DT_S2000_2 = 16,
        DT_UO_ORION = 19,
        DT_RUPOR = 20,
        RD_RUPOR_DISPATCHER = 21,
        DT_S2000_PT = 22,
        DT_UO_4S = 24,
        DT_POTOK_3N = 25,
        DT_SIGNAL_20M = 26,
        DT_S2000_BI_01 = 28,
        DT_RUPOR_01 = 30,
        DT_S2000_ADEM = 31,
        DT_RIP_12RS = 33,
        DT_SIGNAL_10 = 34,
        DT_S2000_PP = 36,
        DT_RIP_12_2A_RS = 38,
        DT_RIP_24_2A_RS = 39,
        DT_S2000_KDL_2I = 41,
        DT_S2000_PGE = 43,
        DT_S2000_BKI = 44,
        DT_POTOK_BKI = 45,
        DT_RUPOR_200 = 46,
        DT_S2000_PERIMETER = 47,
        DT_MIP_12 = 48,
        DT_MIP_24 = 49,
        DT_RIP_48 = 53,
        DT_RIP_12_56 = 54,
        DT_RIP_24_56 = 55,
        DT_RUPOR_02 = 59,
        DT_S2000_KDL_MODBUS = 61,
        DT_RUPOR_03 = 66,
        DT_RUPOR_300 = 67,
        RD_S2000_PGE_01 = 76,
        RD_PKV_RIP_12_56 = 79,
        RD_PKV_RIP_24_56 = 80,
        RD_S2000_KDL_2I_01 = 81,
        RD_SCHKP_RS = 82,
    };
    Q_ENUM(deviceType)

    enum groupEvents : quint8 {
        EG_FIRES = 1,
        EG_ALARMS = 2,
        EG_FAULT = 3,
        EG_PARM = 4,
        EG_SARM = 5,
        EG_SERVICE = 6,
        EG_TECHNO = 7,
        EG_ACCESS = 8,
        EG_RELAY = 9,
    };
    Q_ENUM(groupEvents)

    enum controlRD : quint8 {
        RD_OPEN = 0,
        RD_NORMAL = 1,
        RD_UNLOCK_RD = 2,
        RD_UNLOCK_BTN = 3,
        RD_LOCK = 4,
        RD_LOCK_RD = 5,
        RD_LOCK_BTN = 6,
        RD_UNLOCK = 7,
    };
    Q_ENUM(controlRD)

    enum controlRL : quint8 {
        RL_RESET = 0,
        RL_ON = 1,
        RL_OFF = 2,
        RL_ON_TIME = 3,
        RL_OF_TIME = 4,
        RL_BLINK_OFF = 5,
        RL_BLINK_ON = 6,
        RL_BLINK_OFF_TIME = 7,
        RL_BLINK_ON_TIME = 8,
    };
    Q_ENUM(controlRL)

    enum controlBP : quint8 {
        BP_BEEP_OFF = 0,
        BP_BEEP = 1,
        BP_BEEP2 = 2,
        BP_BEEP3 = 3,
        BP_BEEP_BEEP = 5,
    };
    Q_ENUM(controlBP)

    quint8 get_DT_SIGNAL_20() const { return DT_SIGNAL_20; }
    quint8 get_DT_SIGNAL_20P() const { return DT_SIGNAL_20P; }
    quint8 get_DT_S2000_SP1() const { return DT_S2000_SP1; }
    quint8 get_DT_S2000_4() const { return DT_S2000_4; }
    quint8 get_DT_S2000_K() const { return DT_S2000_K; }
    quint8 get_DT_S2000_IT() const { return DT_S2000_IT; }
    quint8 get_DT_S2000_KDL() const { return DT_S2000_KDL; }
    quint8 get_DT_S2000_BI() const { return DT_S2000_BI; }
    quint8 get_DT_SIGNAL_20_02() const { return DT_SIGNAL_20_02; }
    quint8 get_DT_S2000_KS() const { return DT_S2000_KS; }
    quint8 get_DT_S2000_ASPT() const { return DT_S2000_ASPT; }
    quint8 get_DT_S2000_KPB() const { return DT_S2000_KPB; }
    quint8 get_DT_S2000_2() const { return DT_S2000_2; }
    quint8 get_DT_UO_ORION() const { return DT_UO_ORION; }
    quint8 get_DT_RUPOR() const { return DT_RUPOR; }
    quint8 get_RD_RUPOR_DISPATCHER() const { return RD_RUPOR_DISPATCHER; }
    quint8 get_DT_S2000_PT() const { return DT_S2000_PT; }
    quint8 get_DT_UO_4S() const { return DT_UO_4S; }
    quint8 get_DT_POTOK_3N() const { return DT_POTOK_3N; }
    quint8 get_DT_SIGNAL_20M() const { return DT_SIGNAL_20M; }
    quint8 get_DT_S2000_BI_01() const { return DT_S2000_BI_01; }
    quint8 get_DT_RUPOR_01() const { return DT_RUPOR_01; }
    quint8 get_DT_S2000_ADEM() const { return DT_S2000_ADEM; }
    quint8 get_DT_RIP_12RS() const { return DT_RIP_12RS; }
    quint8 get_DT_SIGNAL_10() const { return DT_SIGNAL_10; }
    quint8 get_DT_S2000_PP() const { return DT_S2000_PP; }
    quint8 get_DT_RIP_12_2A_RS() const { return DT_RIP_12_2A_RS; }
    quint8 get_DT_RIP_24_2A_RS() const { return DT_RIP_24_2A_RS; }
    quint8 get_DT_S2000_KDL_2I() const { return DT_S2000_KDL_2I; }
    quint8 get_DT_S2000_PGE() const { return DT_S2000_PGE; }
    quint8 get_DT_S2000_BKI() const { return DT_S2000_BKI; }
    quint8 get_DT_POTOK_BKI() const { return DT_POTOK_BKI; }
    quint8 get_DT_RUPOR_200() const { return DT_RUPOR_200; }
    quint8 get_DT_S2000_PERIMETER() const { return DT_S2000_PERIMETER; }
    quint8 get_DT_MIP_12() const { return DT_MIP_12; }
    quint8 get_DT_MIP_24() const { return DT_MIP_24; }
    quint8 get_DT_RIP_48() const { return DT_RIP_48; }
    quint8 get_DT_RIP_12_56() const { return DT_RIP_12_56; }
    quint8 get_DT_RIP_24_56() const { return DT_RIP_24_56; }
    quint8 get_DT_RUPOR_02() const { return DT_RUPOR_02; }
    quint8 get_DT_S2000_KDL_MODBUS() const { return DT_S2000_KDL_MODBUS; }
    quint8 get_DT_RUPOR_03() const { return DT_RUPOR_03; }
    quint8 get_DT_RUPOR_300() const { return DT_RUPOR_300; }
    quint8 get_RD_S2000_PGE_01() const { return RD_S2000_PGE_01; }
    quint8 get_RD_PKV_RIP_12_56() const { return RD_PKV_RIP_12_56; }
    quint8 get_RD_PKV_RIP_24_56() const { return RD_PKV_RIP_24_56; }
    quint8 get_RD_S2000_KDL_2I_01() const { return RD_S2000_KDL_2I_01; }
    quint8 get_RD_SCHKP_RS() const { return RD_SCHKP_RS; }
    quint8 get_EG_FIRES() const { return EG_FIRES; }
    quint8 get_EG_ALARMS() const { return EG_ALARMS; }
    quint8 get_EG_FAULT() const { return EG_FAULT; }
    quint8 get_EG_PARM() const { return EG_PARM; }
    quint8 get_EG_SARM() const { return EG_SARM; }
    quint8 get_EG_SERVICE() const { return EG_SERVICE; }
    quint8 get_EG_TECHNO() const { return EG_TECHNO; }
    quint8 get_EG_ACCESS() const { return EG_ACCESS; }
    quint8 get_EG_RELAY() const { return EG_RELAY; }
    controlRD get_RD_OPEN() const { return RD_OPEN; }
    controlRD get_RD_NORMAL() const { return RD_NORMAL; }
    controlRD get_RD_UNLOCK_RD() const { return RD_UNLOCK_RD; }
    controlRD get_RD_UNLOCK_BTN() const { return RD_UNLOCK_BTN; }
    controlRD get_RD_LOCK() const { return RD_LOCK; }
    controlRD get_RD_LOCK_RD() const { return RD_LOCK_RD; }
    controlRD get_RD_LOCK_BTN() const { return RD_LOCK_BTN; }
    controlRD get_RD_UNLOCK() const { return RD_UNLOCK; }
    controlRL get_RL_RESET() const { return RL_RESET; }
    controlRL get_RL_ON() const { return RL_ON; }
    controlRL get_RL_OFF() const { return RL_OFF; }
    controlRL get_RL_ON_TIME() const { return RL_ON_TIME; }
    controlRL get_RL_OF_TIME() const { return RL_OF_TIME; }
    controlRL get_RL_BLINK_OFF() const { return RL_BLINK_OFF; }
    controlRL get_RL_BLINK_ON() const { return RL_BLINK_ON; }
    controlRL get_RL_BLINK_OFF_TIME() const { return RL_BLINK_OFF_TIME; }
    controlRL get_RL_BLINK_ON_TIME() const { return RL_BLINK_ON_TIME; }
    controlBP get_BP_BEEP_OFF() const { return BP_BEEP_OFF; }
    controlBP get_BP_BEEP() const { return BP_BEEP; }
    controlBP get_BP_BEEP2() const { return BP_BEEP2; }
    controlBP get_BP_BEEP3() const { return BP_BEEP3; }
    controlBP get_BP_BEEP_BEEP() const { return BP_BEEP_BEEP; }

    using Clock = ScriptTimers::Clock;

    ZuvivScript();
    ~ZuvivScript() override;

    // Stores the console map and connects every console's signals; once, and not for null.
    void connectModel(const QMap<quint8, ZuvivPKU *> *consoles);
    // Stops every timer, discards every engine and loads the script files anew.
    void setupEngine();
    // Stops and forgets every script timer and deletes every engine.
    void clearTimers();

    // The engine registry the shutdown interrupts; set before setupEngine.
    void setEngineRegistry(std::shared_ptr<ScriptEngines> registry);
    // The engines of the loaded files, in load order.
    QList<QJSEngine *> scriptEngines() const { return engines; }

    // Wall clock of setSheduler; tests replace it.
    void setClock(Clock clock);
    // Milliseconds from `now` to the next `at` time of day: tomorrow's when less than
    // 1.1 s ahead or already passed.
    static qint64 shedulerDelay(const QTime &now, const QTime &at);

    // Whether a script's file name stays inside the log folder (see writeFile).
    static bool isInsideLogFolder(const QString &fileName);

signals:
    void signalPollFinished(ushort numPKU);
    void signalUpdateDeviceState(ushort numPKU, uchar device);
    void signalUpdateSh(ushort numPKU, ushort fsh);
    void signalUpdateExit(ushort numPKU, ushort frl);
    void signalUpdateRelay(ushort numPKU, ushort frl);
    void signalUpdateReader(ushort numPKU, ushort frd);
    void signalUpdatePart(ushort numPKU, ushort part);
    void signalUpdateGPart(ushort numPKU, ushort gpart);
    void signalUpdateADC(ushort numPKU, ushort fsh, uchar adc, QString value);
    void signalNewEvent(ushort numPKU, int count);
    void signalUpdateDust(ushort numPKU, ushort fsh, uchar val);
    void signalUpdateCount(ushort numPKU, ushort fsh, qulonglong val);
    void signalUpdateInterval(ushort numPKU, ushort fsh, uint val);
    void signalAnswerGET(QByteArray data);

public slots:
    // Logs and timers.
    void writeLog(const QString &str);
    void writeFile(const QString &fileName, const QString &str);
    bool fileExists(const QString &fileName);
    int setSheduler(const QJSValue &expression, const QDateTime &dateTime);
    void clearSheduler(int timerId);
    int setTimeout(const QJSValue &expression, int delay);
    void clearTimeout(int timerId);
    int setInterval(const QJSValue &expression, int delay);
    void clearInterval(int timerId);

    // Lists.
    QList<int> getListPKU();
    QList<int> getListDevices(uchar numPKU);
    QList<int> getListParts(uchar numPKU);
    QList<int> getListGParts(uchar numPKU);
    QList<int> getListPartSh(uchar numPKU, ushort part);
    QList<int> getListPartExit(uchar numPKU, ushort part);
    QList<int> getListPartDev(uchar numPKU, ushort part);
    QList<int> getListGPartParts(uchar numPKU, ushort gpart);
    QList<int> getListSh(uchar numPKU, uchar dev);
    QList<int> getListExit(uchar numPKU, uchar dev);
    QList<int> getListRelay(uchar numPKU, uchar dev);
    QList<int> getListReader(uchar numPKU, uchar dev);

    // Console and devices.
    int getPKUVersion(uchar numPKU);
    QString getPKUTypeStr(uchar numPKU);
    QString getPKUDescription(uchar numPKU);
    QString getDeviceDescription(uchar numPKU, uchar dev);
    QString getDeviceTypeStr(uchar numPKU, uchar dev);
    int getDeviceType(uchar numPKU, uchar dev);
    int getDeviceVersion(uchar numPKU, uchar dev);
    int getDevicePart(uchar numPKU, uchar dev);
    int getDeviceTamperState(uchar numPKU, uchar dev);
    int getDevicePowerState(uchar numPKU, uchar dev);

    // Zones and their readings.
    int getShState(uchar numPKU, ushort fsh);
    int getShPart(uchar numPKU, ushort fsh);
    QString getShDescription(uchar numPKU, ushort fsh);
    void requestShADC(uchar numPKU, ushort fsh);
    int getShState(uchar numPKU, uchar dev, uchar sh);
    int getShPart(uchar numPKU, uchar dev, uchar sh);
    QString getShDescription(uchar numPKU, uchar dev, uchar sh);
    void requestShADC(uchar numPKU, uchar dev, uchar sh);
    void requestDust(uchar numPKU, ushort fsh);
    void requestCount(uchar numPKU, ushort fsh);
    void requestInterval(uchar numPKU, ushort fsh);
    void requestDust(uchar numPKU, uchar dev, uchar sh);
    void requestCount(uchar numPKU, uchar dev, uchar sh);
    void requestInterval(uchar numPKU, uchar dev, uchar sh);

    // Relays, exits, readers, partitions.
    int getRelayState(uchar numPKU, ushort frl);
    int getExitState(uchar numPKU, ushort frl);
    int getExitPart(uchar numPKU, ushort frl);
    QString getRelayDescription(uchar numPKU, ushort frl);
    int getRelayState(uchar numPKU, uchar dev, uchar rl);
    int getExitState(uchar numPKU, uchar dev, uchar rl);
    int getExitPart(uchar numPKU, uchar dev, uchar rl);
    QString getRelayDescription(uchar numPKU, uchar dev, uchar rl);
    int getReaderState(uchar numPKU, ushort frd);
    int getReaderState(uchar numPKU, uchar dev, uchar rd);
    QString getReaderDescription(uchar numPKU, ushort frd);
    QString getReaderDescription(uchar numPKU, uchar dev, uchar rd);
    int getPartState(uchar numPKU, ushort part);
    QString getPartDescription(uchar numPKU, ushort part);

    // Control.
    void controlSh_Arm(uchar numPKU, ushort fsh);
    void controlSh_DisArm(uchar numPKU, ushort fsh);
    void controlSh_Arm(uchar numPKU, uchar dev, uchar sh);
    void controlSh_DisArm(uchar numPKU, uchar dev, uchar sh);
    void controlPart_Arm(uchar numPKU, ushort part);
    void controlPart_DisArm(uchar numPKU, ushort part);
    void controlRelay(uchar numPKU, ushort frl, controlRL prog);
    void controlRelay(uchar numPKU, uchar dev, uchar rl, controlRL prog);
    void controlRelay(uchar numPKU, ushort frl, controlRL prog, uchar mask, ushort delay,
                      ushort time);
    void controlRelay(uchar numPKU, uchar dev, uchar rl, controlRL prog, uchar mask, ushort delay,
                      ushort time);
    void controlReader(uchar numPKU, ushort frd, controlRD prog);
    void controlReader(uchar numPKU, uchar dev, uchar rd, controlRD prog);
    void sendDeviceBeep(uchar numPKU, uchar dev, controlBP prog);
    void sendDeviceText(uchar numPKU, uchar dev, const QString &text);

    // Programs and the operating system.
    bool runProgram(const QString &program);
    bool isOsLinux() { return true; }
    bool isOsWindows() { return false; }
    bool isOsMac() { return false; }

    // Event journal.
    int getEventCount(uchar numPKU);
    int getEvent(uchar numPKU, int num);
    int getEventPart(uchar numPKU, int num);
    int getEventZone(uchar numPKU, int num);
    int getEventDev(uchar numPKU, int num);
    int getEventUnit(uchar numPKU, int num);
    bool isUnitSh(uchar numPKU, int num);
    bool isUnitRl(uchar numPKU, int num);
    bool isUnitRd(uchar numPKU, int num);
    QString getEventKey(uchar numPKU, int num);
    QString getEventAddr(uchar numPKU, int num);
    QString getEventDescr(uchar numPKU, int num);
    QString getEventUser(uchar numPKU, int num);
    QDateTime getEventDate(uchar numPKU, int num);

    // Conversions.
    ushort convert2ByteToWord(uchar b1, uchar b2) { return ushort(b1 * 256 + b2); }
    QString convertStateToDescript(uchar state);
    int convertStateToPriority(uchar state);
    int convertStateToGroup(uchar state);
    bool isAlarmState(uchar state);
    bool isTypeRip(uchar type);
    bool isTypeSKD(uchar type);
    void networkRequestGET(const QString &data);
    QString translit(const QString &str);

private slots:
    // The journal and analog signals carry 16-bit console numbers; numbers above 255 name
    // no console here.
    void slotUpdateEvents(ushort pkuNum);
    void slotUpdateADC(ushort numPKU, ushort fsh, uchar adc);
    void slotUpdateADCV(ushort numPKU, ushort fsh, const QVariant &adc, uchar type);
    void networkRequestFinished(QNetworkReply *reply);

private:
    ZuvivPKU *console(uchar numPKU) const;
    void loadScript(const QString &folder, const QString &name);

    LogFile scriptLog;
    const QMap<quint8, ZuvivPKU *> *consoles = nullptr;
    QList<QJSEngine *> engines;
    QNetworkAccessManager network;
    ScriptTimers timers;
    std::shared_ptr<ScriptEngines> registry;
};
