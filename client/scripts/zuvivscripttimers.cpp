// The script timers of the operator program's host: the tables shared with the server's host,
// with the calls guarded like any script code on the stack.
#include "client/scripts/zuvivscript.h"

#include <QTimer>

namespace {

// A replaced engine goes on return to the event loop; its timers are swept after it.
constexpr int badTimerSweepMs = 1000;

} // namespace

void ZuvivScript::initTimers()
{
    // A callback may open a message box: an engine stopped meanwhile waits until it returns.
    timers.setCaller([this](QJSValue &function) {
        NestedLoop running(this);
        function.call();
    });
}

void ZuvivScript::armBadTimerSweep()
{
    QTimer::singleShot(badTimerSweepMs, this, &ZuvivScript::clearBadTimers);
}

void ZuvivScript::clearBadTimers()
{
    timers.clearBad();
}
