#include "server/model/zuvivbd.h"

ZuvivBD::ZuvivBD()
{
    // Children follow the console into its poller's thread. Members are destroyed before
    // the QObject base, and each leaves its parent's child list on the way.
    events.setParent(this);
    alarms.setParent(this);
    adc.setParent(this);
}

ZuvivBD::~ZuvivBD() = default;
