#pragma once

// For a test that has hung where nobody watched: once `seconds` have passed, every thread's
// stack goes to standard error (through gdb, when installed) and the test aborts, so that the
// log of the run shows where it stood instead of only ctest's timeout. Set it below the test's
// ctest timeout. Header-only.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

class HangReport
{
public:
    explicit HangReport(int seconds)
    {
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0); // gdb may look at this process
        watcher = std::thread([this, seconds] {
            std::unique_lock lock(mutex);
            if (wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return done; }))
                return;
            std::fprintf(stderr, "HangReport: still running after %d s; the stacks:\n", seconds);
            std::fflush(stderr);
            const std::string pid = std::to_string(::getpid());
            const char *arguments[] = {
                "gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex", "thread apply all bt", nullptr};
            pid_t child = 0;
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
            if (posix_spawnp(&child, "gdb", &actions, nullptr, const_cast<char **>(arguments),
                             environ) == 0) {
                int status = 0;
                ::waitpid(child, &status, 0);
            } else {
                std::fprintf(stderr, "HangReport: gdb is not installed\n");
            }
            posix_spawn_file_actions_destroy(&actions);
            std::fflush(stderr);
            std::abort();
        });
    }

    ~HangReport()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        wake.notify_all();
        watcher.join();
    }

    HangReport(const HangReport &) = delete;
    HangReport &operator=(const HangReport &) = delete;

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread watcher;
};
