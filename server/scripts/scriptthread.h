#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <memory>

class ScriptEngines;
class ZuvivPKU;
class ZuvivScript;

// Hosts the script API object in the thread it is moved to: process() builds it there, loads
// the scripts and wires the consoles; the object goes with this one.
class ScriptThread : public QObject
{
    Q_OBJECT

public:
    // How long the shutdown waits for the thread once its scripts are interrupted.
    static constexpr int stopWaitMs = 100;

    ScriptThread();
    ~ScriptThread() override;

    // Set before the thread starts.
    void setConsoles(const QMap<quint8, ZuvivPKU *> *map) { consoles = map; }
    // Interrupts every running and future script; callable from any thread. The shutdown
    // calls it before it quits the thread, so a script stuck in a loop lets the thread end.
    void interruptScripts();
    // The API object once process() has run; for use in the script thread.
    ZuvivScript *scriptObject() const;

public slots:
    void process();
    void stop();

private:
    QMutex mutex;
    const QMap<quint8, ZuvivPKU *> *consoles = nullptr;
    QPointer<ZuvivScript> script;
    // Shared with the API object; outlives both for whichever thread still holds it.
    std::shared_ptr<ScriptEngines> engines;
};
