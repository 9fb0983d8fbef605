/*
 * Each update here has two steps in a fixed order: the inherited rule changes the tables, then the
 * signals it noted go out before the call returns.
 */
#include "client/link/zuvivbd.h"

ZuvivBD::ZuvivBD()
{
    // The analog store opens history files only for the zones this configuration lists.
    adc.setConfiguration(this);
}

// Members go in reverse order, adc first, while the ZuvivState base is still alive.
ZuvivBD::~ZuvivBD() = default;

void ZuvivBD::updateDeviceState(quint8 device, quint16 word)
{
    // The qualifier is needed: without it the call would be to this same method and recurse
    // without end.
    ZuvivState::updateDeviceState(device, word);
    emitDeferredSignals();
}

void ZuvivBD::updateDeviceState2(quint8 device)
{
    ZuvivState::updateDeviceState2(device);
    emitDeferredSignals();
}

void ZuvivBD::updateDeviceState3(quint8 device)
{
    ZuvivState::updateDeviceState3(device);
    emitDeferredSignals();
}

void ZuvivBD::updateShState(quint16 fsh, quint8 state)
{
    ZuvivState::updateShState(fsh, state);
    emitDeferredSignals();
}

void ZuvivBD::updateExState(quint16 fex, quint8 state)
{
    ZuvivState::updateExState(fex, state);
    emitDeferredSignals();
}

void ZuvivBD::updatePartStates(quint16 part)
{
    ZuvivState::updatePartStates(part);
    emitDeferredSignals();
}

void ZuvivBD::updateDeviceAgreg(quint8 device)
{
    ZuvivState::updateDeviceAgreg(device);
    emitDeferredSignals();
}
