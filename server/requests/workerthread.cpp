/*
 * Ends a worker thread in two stages: a quit with a bounded wait, then termination followed by an
 * unbounded wait.
 */
#include "server/requests/workerthread.h"

#include <QThread>

bool finishWorkerThread(QThread *thread, const char *name, unsigned long waitMs)
{
    if (!thread || !thread->isRunning())
        return true;
    thread->quit();
    if (thread->wait(waitMs))
        return true;
    qCritical("[ZuvivServer] Поток %s не завершился за %lu мс и будет прерван", name, waitMs);
    thread->terminate();
    thread->wait();
    return false;
}
