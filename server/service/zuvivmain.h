#pragma once

#include "server/polling/zuvivskd.h"
#include "server/service/serverfolderlock.h"

#include <QMap>
#include <QObject>
#include <QString>

class QSettings;
struct PkuConfig;
class QThread;
class ScriptThread;
class ZuvivCOM;
class ZuvivPKU;
class ZuvivServer;

// Builds and owns the server's object graph: its constructor is the whole start-up (consoles,
// pollers, script thread, request server), its destructor the ordered shutdown.
class ZuvivMain : public QObject
{
    Q_OBJECT
public:
    // folder: the program folder; empty means the folder of the running executable.
    explicit ZuvivMain(QObject *parent = nullptr, const QString &folder = QString());
    ~ZuvivMain() override;

    // The settings of "Base/config.ini" that the start-up reads, with their defaults.
    struct Options
    {
        bool onlyShInPart = true;
        int nonResponse = 20;
        int hysteresisADC = 3;
        int pkuSKUD = 1;
        bool webTls = false;
        int webPort = 54322;
        int serverPort = 54321;
    };
    // Every option that does not read as its kind, or lies outside its range, gives one
    // critical line (option, text found, value taken) and its default.
    static Options readOptions(QSettings &settings);

    const QMap<quint8, ZuvivPKU *> &consoleMap() const { return consoles; }
    const QMap<QString, ZuvivCOM *> &serialPollerMap() const { return serialPollers; }
    const QMap<QString, ZuvivCOM *> &tcpClientPollerMap() const { return tcpClientPollers; }
    const QMap<quint16, ZuvivCOM *> &tcpServerPollerMap() const { return tcpServerPollers; }
    const QMap<quint16, ZuvivCOM *> &udpPollerMap() const { return udpPollers; }
    const QMap<quint16, ZuvivCOM *> &tcpPeerPollerMap() const { return tcpPeerPollers; }
    ZuvivSKD &keyService() { return skd; }
    const Options &options() const { return opts; }

    // Exit codes of a start-up that gave up before it polled, ran scripts or listened.
    static constexpr int exitFolderTaken = 2;   // another server runs from the folder
    static constexpr int exitFolderRefused = 3; // a folder of the program cannot be written
    // 0 while the server runs; else the exit code of the start-up that gave up.
    int startFailure() const { return failure; }

private:
    struct Groups;

    bool prepareProcess(const QString &folder);
    bool claimFolder();
    bool folderWritable(const QString &path);
    void refuseFolder(const QString &folder, const QString &reason);
    static void checkSettingsFile(const QString &path, const QSettings &settings);
    void loadConsoles(Groups &groups);
    ZuvivPKU *loadConsole(const QString &fileName, quint8 number);
    void startPollers(Groups &groups);
    void startScriptThread();
    void startRequestServer();
    static QString linkText(const PkuConfig &config);

    QMap<quint8, ZuvivPKU *> consoles;
    ZuvivSKD skd;
    QMap<QString, ZuvivCOM *> serialPollers;
    QMap<QString, ZuvivCOM *> tcpClientPollers;
    QMap<quint16, ZuvivCOM *> tcpServerPollers;
    QMap<quint16, ZuvivCOM *> udpPollers;
    QMap<quint16, ZuvivCOM *> tcpPeerPollers;
    ZuvivServer *server = nullptr;
    ScriptThread *script = nullptr;
    QThread *scriptThread = nullptr;
    Options opts;
    ServerFolderLock folderLock;
    int failure = 0;
};
