#pragma once

#include "server/scripts/morvscriptapi.h"
#include "server/scripts/scriptconstants.h"
#include "server/scripts/scripthttpgets.h"
#include "server/scripts/scriptqueries.h"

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

// The server's console map as the script queries read it: live tables under each console's
// state lock; numbers above 255 name no console.
class ServerScriptConsoles : public ScriptConsoles
{
public:
    QList<int> consoleNumbers() const override;
    Console console(quint16 number) const override;

    const QMap<quint8, ZuvivPKU *> *map = nullptr;
};

// The script API object that every server script sees as the global "armMorv": console and
// journal reads, console control, timers, logs and small utilities, and the console signals
// re-emitted into the script thread. Lives in the script thread; see ScriptThread.
class ZuvivScript : public MorvScriptApi
{
    Q_OBJECT
    MORV_SCRIPT_CONSTANTS

public:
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

    // Time-out of each HTTP GET, 30 s unless set.
    void setRequestTimeout(int ms) { requests.setTimeout(ms); }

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

    // Tests and the network; the other conversions are MorvScriptApi's.
    bool isTypeSKD(uchar type);
    void networkRequestGET(const QString &data);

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

    ServerScriptConsoles consoleMap;
    const ScriptQueries queries{consoleMap};
    QList<QJSEngine *> engines;
    QNetworkAccessManager network;
    ScriptHttpGets requests{network};
    std::shared_ptr<ScriptEngines> registry;
};
