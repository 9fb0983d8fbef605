#include "tests/keytool/support/devicewait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace devicewait {

bool waitUntil(const std::function<bool()> &done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer timer;
    timer.start();
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() > ms)
            loop.quit();
    });
    tick.start(2);
    loop.exec();
    return done();
}

ZuvivDevice::Timing fastTiming()
{
    ZuvivDevice::Timing t;
    t.searchTimeoutSerial = 20;
    t.searchTimeoutUdp = 20;
    t.jobTimeout = 250;
    t.answerPause = 0;
    t.cyclePause = 50;
    return t;
}

} // namespace devicewait
