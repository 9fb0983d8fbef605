/*
 * Runs posted jobs one after another on a single worker thread: post queues a job, run takes it
 * from the front, and drain waits for the rest. The queue and both flags change only under the
 * mutex, which is let go while a job runs, so a job may itself post.
 */
#include "client/link/cachewriter.h"

#include <utility>

CacheWriter &CacheWriter::shared()
{
    static CacheWriter writer;
    return writer;
}

CacheWriter::~CacheWriter()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void CacheWriter::post(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        // Started by the first job, so a writer that was never used has no thread to join.
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
    }
    wake.notify_one();
}

void CacheWriter::drain()
{
    std::unique_lock lock(mutex);
    if (thread.get_id() == std::this_thread::get_id()) {
        // From inside one of its own jobs (a fatal message raised there): waiting would never
        // end, so what is still posted runs here.
        while (!jobs.empty()) {
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
        return;
    }
    // An empty queue is not enough: the job taken last may still be running.
    idle.wait(lock, [this] { return jobs.empty() && !busy; });
}

void CacheWriter::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty())
            return; // stopping, with everything written
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        busy = true;
        lock.unlock();
        job();
        lock.lock();
        busy = false;
        if (jobs.empty())
            idle.notify_all();
    }
}
