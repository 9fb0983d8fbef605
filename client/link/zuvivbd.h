#pragma once

#include "client/link/zuvivadc.h"
#include "client/link/zuvivalarms.h"
#include "client/link/zuvivevents.h"
#include "server/model/zuvivstate.h"

// The operator program's console base: the shared state tables and update rules with the
// console's event journal, alarm journal and analog-value store, built and destroyed with it.
//
// Everything runs on the GUI thread, so the updates below send the signals the shared rules
// note right after each call, without a lock. They hide the shared ones of the same names: call
// them through this class (or a class derived from it), never through a ZuvivState pointer.
class ZuvivBD : public ZuvivState
{
    Q_OBJECT

public:
    ZuvivBD();
    ~ZuvivBD() override;

    void updateDeviceState(quint8 device, quint16 word);
    void updateDeviceState2(quint8 device);
    void updateDeviceState3(quint8 device);
    void updateShState(quint16 fsh, quint8 state);
    void updateExState(quint16 fex, quint8 state);
    void updatePartStates(quint16 part);
    void updateDeviceAgreg(quint8 device);

    ZuvivEvents events;
    ZuvivAlarms alarms;
    ZuvivADC adc;
};
