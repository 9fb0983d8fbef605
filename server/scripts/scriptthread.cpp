#include "server/scripts/scriptthread.h"

#include "server/scripts/zuvivscript.h"

#include <QMutexLocker>

#include <pthread.h>

ScriptThread::ScriptThread() : engines(std::make_shared<ScriptEngines>()) {}

ScriptThread::~ScriptThread()
{
    // Runs as the thread ends. A termination that met the teardown half way would unwind
    // through destructors and abort the program; once here the thread ends by itself.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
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
