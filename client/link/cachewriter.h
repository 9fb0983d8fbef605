#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Writes of the operator program's synced cache files, off the window thread: a synced write
// waits for the disk, and on a disk busy with a catch-up's journal copies a single one held the
// window for most of a second. Jobs run one at a time in the order they were posted, so a later
// copy of a file always replaces an earlier one. A job must not touch objects of the window
// thread; what it reports goes through the (thread-safe) message log or a queued call.
class CacheWriter
{
public:
    // The program's one writer; its jobs are done before the program ends.
    static CacheWriter &shared();

    CacheWriter() = default;
    // Runs what is still posted, then stops.
    ~CacheWriter();
    CacheWriter(const CacheWriter &) = delete;
    CacheWriter &operator=(const CacheWriter &) = delete;

    void post(std::function<void()> job);
    // Returns once every job posted before the call has run; from inside a job, once the jobs
    // posted after it have.
    void drain();

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    bool busy = false;
    bool stopping = false;
    std::thread thread;
};
