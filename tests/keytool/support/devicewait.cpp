/*
 * Pumps the event loop through eventwait and supplies the shortened device timings that let tests
 * against an emulated line finish quickly.
 */
#include "tests/keytool/support/devicewait.h"

#include "tests/support/eventwait.h"

namespace devicewait {

bool waitUntil(const std::function<bool()> &done, int ms)
{
    return eventwait::waitUntil(done, ms, 2);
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
