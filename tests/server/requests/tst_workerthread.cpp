/*
 * Checks the two outcomes of finishWorkerThread(): true for a thread that ends when asked, false
 * with one critical log line for a thread that had to be terminated after its time ran out.
 */
#include "server/requests/workerthread.h"
#include "tests/support/pollerrig.h"

#include <QThread>
#include <QtTest>

#include <atomic>

using pollerrig::LogCapture;

namespace {

// A thread whose loop never looks at its event queue, as a listener stuck in a call would.
class StuckThread : public QThread
{
public:
    std::atomic<bool> release{false};

protected:
    // Does not enter exec(), so quit() has no effect here, and while release is false the loop
    // ends by termination alone.
    void run() override
    {
        while (!release)
            QThread::msleep(5);
    }
};

} // namespace

class TestWorkerThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LogCapture::instance().install(); }
    void init() { LogCapture::instance().clear(); }

    void threadThatQuitsIsWaitedFor();
    void stuckThreadIsTerminatedWithACriticalLine();
};

void TestWorkerThread::threadThatQuitsIsWaitedFor()
{
    QThread thread;
    thread.start();
    QVERIFY(finishWorkerThread(&thread, "TcpThread", 5000));
    QVERIFY(thread.isFinished());
    QVERIFY(LogCapture::instance().matching('C', QStringLiteral("TcpThread")).isEmpty());
    // No thread at all counts as finished.
    QVERIFY(finishWorkerThread(nullptr, "none", 10));
}

void TestWorkerThread::stuckThreadIsTerminatedWithACriticalLine()
{
    StuckThread thread;
    thread.start();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!finishWorkerThread(&thread, "WebThread", 100));
    // The thread must get its full time before it is terminated.
    QVERIFY(clock.elapsed() >= 100);
    // Required before the StuckThread leaves scope, as a QThread must not be destroyed while
    // running.
    QVERIFY(thread.isFinished());
    QCOMPARE(
        LogCapture::instance()
            .matching('C',
                      QStringLiteral(
                          "[ZuvivServer] Поток WebThread не завершился за 100 мс и будет прерван"))
            .size(),
        1);
}

QTEST_GUILESS_MAIN(TestWorkerThread)
#include "tst_workerthread.moc"
