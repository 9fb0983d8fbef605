// The cache writer: jobs in the order posted, one at a time, drain waiting for what was posted
// before it (from inside a job too), and the writer's end finishing what was still posted (the
// program's exit).
#include "client/link/cachewriter.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class TestCacheWriter : public QObject
{
    Q_OBJECT

private slots:
    void jobsRunInOrderOneAtATime()
    {
        CacheWriter writer;
        std::vector<int> order; // touched by the writer's thread alone until the drain
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
        for (int i = 0; i < 200; ++i) {
            writer.post([&, i] {
                if (running.fetch_add(1) != 0)
                    overlapped = true;
                if (i % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                order.push_back(i);
                running.fetch_sub(1);
            });
        }
        writer.drain();
        QCOMPARE(int(order.size()), 200);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(order.at(size_t(i)), i);
        QVERIFY(!overlapped);
    }

    void drainWaitsForTheJobUnderWay()
    {
        CacheWriter writer;
        std::mutex gate;
        std::unique_lock closed(gate);
        std::atomic<bool> done{false};
        writer.post([&] {
            std::lock_guard wait(gate);
            done = true;
        });
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            closed.unlock();
        });
        writer.drain();
        QVERIFY(done);
        opener.join();
        writer.drain(); // nothing posted: at once
    }

    // A fatal message raised inside a job drains the writer from its own thread: the jobs
    // posted after that one run there, and the drain returns.
    void drainFromInsideAJobRunsTheRest()
    {
        CacheWriter writer;
        std::vector<int> order; // the writer's thread alone until the drain below
        std::atomic<bool> drained{false};
        writer.post([&] {
            order.push_back(1);
            writer.post([&] { order.push_back(2); });
            writer.post([&] { order.push_back(3); });
            writer.drain();
            order.push_back(4);
            drained = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(drained, 5000);
        writer.drain();
        QCOMPARE(order, (std::vector<int>{1, 2, 3, 4}));
    }

    void endFinishesWhatIsPosted()
    {
        std::atomic<int> ran{0};
        {
            CacheWriter writer;
            for (int i = 0; i < 20; ++i)
                writer.post([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    ++ran;
                });
        }
        QCOMPARE(ran.load(), 20);
        CacheWriter unused; // never started: ends at once
    }
};

QTEST_GUILESS_MAIN(TestCacheWriter)
#include "tst_cachewriter.moc"
