/*
 * Holds one process-wide hook that can refuse disk steps; an atomic flag lets the usual hookless
 * call return without taking the mutex.
 */
#include "server/model/diskfault.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <utility>

namespace {
QMutex faultHookMutex;
std::function<int(int, int)> faultHook;
std::atomic<bool> faultHookSet{false};
} // namespace

void diskfault::setHook(std::function<int(int step, int fd)> h)
{
    QMutexLocker lock(&faultHookMutex);
    faultHookSet.store(bool(h), std::memory_order_release);
    faultHook = std::move(h);
}

int diskfault::injected(int step, int fd)
{
    if (!faultHookSet.load(std::memory_order_acquire))
        return 0;
    std::function<int(int, int)> h;
    {
        QMutexLocker lock(&faultHookMutex);
        h = faultHook;
    }
    // Runs on a copy with the mutex released, so a hook may itself call setHook without deadlock.
    return h ? h(step, fd) : 0;
}
