#include "server/scripts/scriptthread.h"

#include "server/scripts/zuvivscript.h"

#include <QMutexLocker>

ScriptThread::ScriptThread() : engines(std::make_shared<ScriptEngines>()) {}

ScriptThread::~ScriptThread()
{
    QMutexLocker lock(&mutex);
    delete script.data();
    script.clear();
}

void ScriptThread::interruptScripts()
{
    // Not under the mutex: process() holds it while the scripts are first evaluated.
    engines->interruptAll();
}

ZuvivScript *ScriptThread::scriptObject() const
{
    return script.data();
}

void ScriptThread::process()
{
    QMutexLocker lock(&mutex);
    if (script)
        return;
    script = new ZuvivScript;
    script->setEngineRegistry(engines);
    script->connectModel(consoles);
    script->setupEngine();
}

void ScriptThread::stop()
{
    QMutexLocker lock(&mutex);
    delete script.data();
    script.clear();
}
