#pragma once

#include "server/scripts/morvscriptapi.h"
#include "server/scripts/scriptconstants.h"
#include "server/scripts/scriptqueries.h"
#include "server/scripts/scripthttpgets.h"

#include <QJSValue>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class QJSEngine;
class QNetworkReply;
class ZuvivCPKU;
class ZuvivPKU;

// The registry of all servers' consoles as the script queries read it.
class ClientScriptConsoles : public ScriptConsoles
{
public:
    explicit ClientScriptConsoles(const QPointer<ZuvivCPKU> &cpku) : registry(cpku) {}
    QList<int> consoleNumbers() const override;
    Console console(quint16 number) const override;

private:
    const QPointer<ZuvivCPKU> &registry;
};

// The operator program's script host and the API object its scripts see as "armMorv" (not
// the server's object of the same name: the two never share a binary). Every script file runs
// in an engine of its own in the window's thread and lives on after its top-level code: its
// handlers and timers work until its engine goes, at the next run of the same file, at
// runAutoRun or with the host.
//
// Engines are stopped by interrupting them; one whose code may still be on the stack (a nested
// event loop a script opened, see NestedLoop) is deleted only once that code has returned.
class ZuvivScript : public MorvScriptApi
{
    Q_OBJECT
    MORV_SCRIPT_CONSTANTS

public:
    ZuvivScript();
    ~ZuvivScript() override;

    // Not reachable from scripts: a script can neither restart nor stop other scripts.
    // Stores the registry and connects its ten state signals to the scripts' signals.
    void setCPKU(ZuvivCPKU *registry);
    // Runs one file in a new engine; an engine of the same path string is replaced.
    void runScript(const QString &path);
    // Stops everything, then runs every readable "*.js" file of the autorun folder.
    void runAutoRun();
    // Stops every engine and every script timer.
    void stopAll();

    // "<program folder>/Scripts/ScriptsClientAutoRun/" and ".../ScriptsClientMenu".
    static QString autoRunFolder();
    static QString menuFolder();

    // The engine of a path string, null when none.
    QJSEngine *engine(const QString &path) const { return engines.value(path); }
    QStringList enginePaths() const { return engines.keys(); }
    // Engines stopped while script code was on the stack, waiting for it to return.
    int retiredCount() const { return int(retired.size()); }

    // The script timers; the clock gives setSheduler its time of day (tests set it).
    ScriptTimers &scriptTimers() { return timers; }
    void setClock(ScriptTimers::Clock clock) { timers.setClock(std::move(clock)); }
    // The HTTP client of networkRequestGET, whose finished replies a test may watch.
    QNetworkAccessManager &httpClient() { return networkManager; }
    // The time-out of each networkRequestGET from now on (tests shorten it).
    void setRequestTimeout(int ms) { requests.setTimeout(ms); }

    // Held by C++ code that runs a nested event loop on behalf of a script (a message box):
    // while one lives, engines stopped meanwhile are interrupted at once and deleted when the
    // last one ends, so that no engine is deleted under its own running code.
    class NestedLoop
    {
    public:
        explicit NestedLoop(ZuvivScript *host);
        ~NestedLoop();
        NestedLoop(const NestedLoop &) = delete;
        NestedLoop &operator=(const NestedLoop &) = delete;

    private:
        QPointer<ZuvivScript> host;
    };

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
    void signalUpdateDust(ushort numPKU, ushort fsh, uchar val);
    void signalUpdateCount(ushort numPKU, ushort fsh, qulonglong val);
    void signalUpdateInterval(ushort numPKU, ushort fsh, uint val);
    void signalAnswerGET(QByteArray data);
    void signalKeyPress(int key, int modifiers);
    void signalKeyRelease(int key, int modifiers);
    void signalPlayWav(QString fileName);
    void signalTextToSpech(QString text);

public slots:
    // Stops the timers whose script engine is gone.
    void clearBadTimers();

    // Message boxes, modal, without parent window; they go through the program's dialog hook.
    void messageWarning(const QString &title, const QString &text);
    void messageCritical(const QString &title, const QString &text);
    void messageInformation(const QString &title, const QString &text);
    bool messageQuestion(const QString &title, const QString &text);

    // Lists.
    QList<int> getListPKU();
    QList<int> getListDevices(ushort numPKU);
    QList<int> getListParts(ushort numPKU);
    QList<int> getListGParts(ushort numPKU);
    QList<int> getListPartSh(ushort numPKU, ushort part);
    QList<int> getListPartExit(ushort numPKU, ushort part);
    QList<int> getListPartDev(ushort numPKU, ushort part);
    QList<int> getListGPartParts(ushort numPKU, ushort gpart);
    QList<int> getListSh(ushort numPKU, uchar dev);
    QList<int> getListExit(ushort numPKU, uchar dev);
    QList<int> getListRelay(ushort numPKU, uchar dev);
    QList<int> getListReader(ushort numPKU, uchar dev);

    // Console and devices.
    int getPKUVersion(ushort numPKU);
    QString getPKUTypeStr(ushort numPKU);
    QString getPKUDescription(ushort numPKU);
    QString getDeviceDescription(ushort numPKU, uchar dev);
    QString getDeviceTypeStr(ushort numPKU, uchar dev);
    int getDeviceType(ushort numPKU, uchar dev);
    int getDeviceVersion(ushort numPKU, uchar dev);
    int getDevicePart(ushort numPKU, uchar dev);
    int getDeviceTamperState(ushort numPKU, uchar dev);
    int getDevicePowerState(ushort numPKU, uchar dev);

    // Zones.
    int getShState(ushort numPKU, ushort fsh);
    int getShPart(ushort numPKU, ushort fsh);
    QString getShDescription(ushort numPKU, ushort fsh);
    int getShState(ushort numPKU, uchar dev, uchar sh);
    int getShPart(ushort numPKU, uchar dev, uchar sh);
    QString getShDescription(ushort numPKU, uchar dev, uchar sh);
    void requestShADC(ushort numPKU, ushort fsh);
    void requestShADC(ushort numPKU, uchar dev, uchar sh);
    void requestDust(ushort numPKU, ushort fsh);
    void requestCount(ushort numPKU, ushort fsh);
    void requestInterval(ushort numPKU, ushort fsh);
    void requestDust(ushort numPKU, uchar dev, uchar sh);
    void requestCount(ushort numPKU, uchar dev, uchar sh);
    void requestInterval(ushort numPKU, uchar dev, uchar sh);

    // Relays, exits, readers, partitions.
    int getRelayState(ushort numPKU, ushort frl);
    int getExitState(ushort numPKU, ushort frl);
    int getExitPart(ushort numPKU, ushort frl);
    QString getRelayDescription(ushort numPKU, ushort frl);
    int getRelayState(ushort numPKU, uchar dev, uchar rl);
    int getExitState(ushort numPKU, uchar dev, uchar rl);
    int getExitPart(ushort numPKU, uchar dev, uchar rl);
    QString getRelayDescription(ushort numPKU, uchar dev, uchar rl);
    int getReaderState(ushort numPKU, ushort frd);
    int getReaderState(ushort numPKU, uchar dev, uchar rd);
    QString getReaderDescription(ushort numPKU, ushort frd);
    QString getReaderDescription(ushort numPKU, uchar dev, uchar rd);
    int getPartState(ushort numPKU, ushort part);
    QString getPartDescription(ushort numPKU, ushort part);

    // Control through the console's server link; the server tests the operator's rights.
    void controlSh_Arm(ushort numPKU, ushort fsh);
    void controlSh_DisArm(ushort numPKU, ushort fsh);
    void controlSh_Arm(ushort numPKU, uchar dev, uchar sh);
    void controlSh_DisArm(ushort numPKU, uchar dev, uchar sh);
    void controlPart_Arm(ushort numPKU, ushort part);
    void controlPart_DisArm(ushort numPKU, ushort part);
    void controlRelay(ushort numPKU, ushort frl, controlRL prog);
    void controlRelay(ushort numPKU, uchar dev, uchar rl, controlRL prog);
    void controlRelay(ushort numPKU, ushort frl, controlRL prog, uchar mask, uchar delay,
                      ushort time);
    void controlRelay(ushort numPKU, uchar dev, uchar rl, controlRL prog, uchar mask, uchar delay,
                      ushort time);
    void controlReader(ushort numPKU, ushort frd, controlRD prog);
    void controlReader(ushort numPKU, uchar dev, uchar rd, controlRD prog);
    void sendDeviceBeep(ushort numPKU, uchar dev, controlBP prog);
    void sendDeviceText(ushort numPKU, uchar dev, const QString &text);

    // Tests, the network, sound and speech; the other conversions are MorvScriptApi's.
    bool isTypeSKD(uchar type);
    void networkRequestGET(const QString &data);
    void playWav(const QString &fileName);
    void textToSpech(const QString &text);

    // The registry's analog values as the scripts get them; scripts may call them too.
    void slotUpdateADC(ushort numPKU, ushort fsh, uchar adc);
    void slotUpdateADCV(ushort numPKU, ushort fsh, const QVariant &adc, uchar type);
    // The end of an HTTP request; without a reply (a script's call) nothing.
    void networkRequestFinished(QNetworkReply *reply);

private:
    ZuvivPKU *console(ushort numPKU) const;
    // Interrupts an engine taken out of the table and deletes it now, or when the script code
    // that may be on the stack has returned (deferred: on return to the event loop).
    void retire(QJSEngine *engine, bool deferred);
    void deleteRetired();
    // Timer calls run like script code on the stack; a replaced engine's timers are swept a
    // second later.
    void initTimers();
    void armBadTimerSweep();

    QMap<QString, QJSEngine *> engines;
    QPointer<ZuvivCPKU> cpku;
    ClientScriptConsoles consoles{cpku};
    const ScriptQueries queries{consoles};
    QNetworkAccessManager networkManager;
    // A script storm of GETs must not hold the window's sockets without end.
    ScriptHttpGets requests{networkManager};

    // Nested event loops opened for scripts, and evaluations, now running.
    int scriptDepth = 0;
    QList<QPointer<QJSEngine>> retired;
};
