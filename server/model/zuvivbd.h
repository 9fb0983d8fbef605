#pragma once

#include "server/journal/zuvivalarms.h"
#include "server/journal/zuvivevents.h"
#include "server/model/zuvivadc.h"
#include "server/model/zuvivstate.h"

// The console's journals and analog store; built and destroyed with the console object.
class ZuvivBD : public ZuvivState
{
    Q_OBJECT

public:
    ZuvivBD();
    ~ZuvivBD() override;

    // Event journal (names key holders through the console's password tables).
    ZuvivEvents events;
    ZuvivAlarms alarms;
    ZuvivADC adc;
};
