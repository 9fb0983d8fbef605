/*
 * Keeps the live state tables and derives summary states from them: a zone, exit or device change
 * is stored, then carried up into the device state, the partition, its partition groups and the
 * device summary. Each update returns early when the stored value is unchanged, so the cascade
 * stops where nothing moves. Tables are written before anything derived from them is recomputed,
 * because the summaries read them back. Signals are not emitted during the cascade but queued as
 * closures, which emitDeferredSignals() later runs in order. Only that queue is locked here; the
 * tables rely on the caller's lock.
 */
#include "server/model/zuvivstate.h"

#include "server/journal/dictionaries.h"

#include <QMutexLocker>

namespace {

// State of a device, partition member or summary with no state of its own.
constexpr quint8 noStateCode = 152;

// Picks the most important of several states: a candidate wins only with a strictly
// smaller priority, starting from state 0 at priority 255.
class StatePicker
{
public:
    // missingRank: the rank of a code without a priority entry (255 or 0 by rule).
    explicit StatePicker(quint8 missingRank) : missing(missingRank) {}

    void offer(quint8 state)
    {
        // With missing = 255 an unlisted code can never win, since 255 is not below the starting
        // rank; with missing = 0 it beats every listed code of rank 1 or more. On equal ranks the
        // state offered first stays.
        const quint8 rank = eventPriorities.value(state, missing);
        if (rank < bestRank) {
            bestRank = rank;
            bestState = state;
        }
    }
    quint8 state() const { return bestState; }

private:
    quint8 missing;
    quint8 bestRank = 255;
    quint8 bestState = 0;
};

} // namespace

ZuvivState::ZuvivState() = default;

ZuvivState::~ZuvivState() = default;

bool ZuvivState::isRipType(quint8 type)
{
    return ZuvivData::isPowerSupplyType(type);
}

// The type the device reports live takes precedence over the configured one. The result is an int
// so that -1 can mean "unknown" without colliding with a quint8 type, and callers must test for it
// before narrowing.
int ZuvivState::effectiveDeviceType(quint8 device) const
{
    if (liveDeviceTypes.contains(device))
        return liveDeviceTypes.value(device);
    if (config.deviceTypes.contains(device))
        return config.deviceTypes.value(device);
    return -1;
}

bool ZuvivState::isDeviceRip(quint8 device) const
{
    const int type = effectiveDeviceType(device);
    return type >= 0 && isRipType(quint8(type));
}

bool ZuvivState::isDeviceType14(quint8 device) const
{
    return effectiveDeviceType(device) == 14;
}

// Looks at live data only, never at the configured type; a device not yet reported is judged as
// type 0, version 0.
bool ZuvivState::isDeviceVersionLow(quint8 device) const
{
    return ZuvivData::isVersionLow(liveDeviceTypes.value(device, 0),
                                   liveDeviceVersions.value(device, 0));
}

bool ZuvivState::isDeviceVersionNew(quint8 device) const
{
    // Unlike the low-version check, missing live data gives a plain false here instead of being
    // judged as zeros.
    if (!liveDeviceTypes.contains(device) || !liveDeviceVersions.contains(device))
        return false;
    return ZuvivData::isVersionNew(liveDeviceTypes.value(device), liveDeviceVersions.value(device));
}

quint8 ZuvivState::getDeviceByte(quint8 device, quint8 which) const
{
    // The pair packs two codes: 0x9805 gives 152 for which == 1 and 5 for any other value. An
    // unknown device reads as 0 for both.
    const quint16 pair = deviceSupply.value(device, 0);
    return which == 1 ? quint8(pair >> 8) : quint8(pair);
}

void ZuvivState::updateDeviceState(quint8 device, quint16 pair)
{
    // A device without an entry counts as changed even for pair 0, so its first report always goes
    // through the cascade.
    const auto found = deviceSupply.constFind(device);
    if (found != deviceSupply.cend() && found.value() == pair)
        return;
    deviceSupply.insert(device, pair);

    // The low code wins only with a strictly smaller priority. Ranks 20 (low) and 30 (high) choose
    // low; equal ranks, or two codes without an entry, choose high.
    const quint8 low = quint8(pair);
    const quint8 high = quint8(pair >> 8);
    const quint8 state =
        eventPriorities.value(low, 255) < eventPriorities.value(high, 255) ? low : high;
    deviceStates.insert(device, state);

    if (config.devicePart.contains(device))
        updatePartStates(config.devicePart.value(device));
    updateDeviceAgreg(device);
    deferSignal(StateSignal::DeviceState, device);

    // Relays without an exit state of their own follow the device.
    const QList<quint8> exits = config.deviceExits.value(device);
    for (quint8 relay : config.deviceRelays.value(device)) {
        if (!exits.contains(relay))
            deferSignal(StateSignal::Ex, quint16(device * 256 + relay));
    }
}

// Zones 7 and 8 supply the low code; for device 3 these are elements 775 and 776. Zone 8 replaces
// zone 7 only if it has a priority entry that is strictly more important, so zone 7 stands on a
// tie.
void ZuvivState::updateDeviceState2(quint8 device)
{
    const quint8 a = zoneStates.value(quint16(device * 256 + 7), 0);
    const quint8 b = zoneStates.value(quint16(device * 256 + 8), 0);
    quint8 low = a;
    if (eventPriorities.contains(b) && eventPriorities.value(b) < eventPriorities.value(a, 255))
        low = b;
    // The high code is not derived from zones, so it is carried over from the stored pair;
    // dropping it would lose the last reported value.
    const quint8 high = quint8(deviceSupply.value(device, 0) >> 8);
    updateDeviceState(device, quint16(high * 256 + low));
}

// The low code is the most important state among all configured zones of the device, or 0 when it
// has none or none of their codes has a priority.
void ZuvivState::updateDeviceState3(quint8 device)
{
    StatePicker picker(255); // codes without a priority are no candidates
    for (quint8 zone : config.deviceShs.value(device))
        picker.offer(zoneStates.value(quint16(device * 256 + zone), 0));
    const quint8 high = quint8(deviceSupply.value(device, 0) >> 8);
    updateDeviceState(device, quint16(high * 256 + picker.state()));
}

void ZuvivState::updateShState(quint16 fsh, quint8 state)
{
    const auto found = zoneStates.constFind(fsh);
    if (found != zoneStates.cend() && found.value() == state)
        return;
    zoneStates.insert(fsh, state);
    deferSignal(StateSignal::Sh, fsh);

    const quint8 device = quint8(fsh >> 8);
    const int type = effectiveDeviceType(device);
    // For these types the zones also determine the device state, so that must be refreshed before
    // the partition and device summary below read it.
    if (type >= 0 && isRipType(quint8(type)))
        updateDeviceState3(device);
    else if (type == 14)
        updateDeviceState2(device);
    if (config.shPart.contains(fsh))
        updatePartStates(config.shPart.value(fsh));
    // Still needed after the device update above, which returns early when its pair is unchanged
    // although this zone's own state did change.
    updateDeviceAgreg(device);
}

void ZuvivState::updateExState(quint16 fex, quint8 state)
{
    const auto found = exitStates.constFind(fex);
    if (found != exitStates.cend() && found.value() == state)
        return;
    exitStates.insert(fex, state);
    deferSignal(StateSignal::Ex, fex);

    if (config.exitPart.contains(fex))
        updatePartStates(config.exitPart.value(fex));
    updateDeviceAgreg(quint8(fex >> 8));
}

void ZuvivState::updatePartStates(quint16 part)
{
    // A state without a priority entry counts as the most important of all here.
    StatePicker picker(0);
    for (quint16 zone : config.partShs.value(part))
        picker.offer(zoneStates.value(zone, 0));
    for (quint16 exit : config.partExits.value(part))
        picker.offer(exitStates.value(exit, 0));
    for (char raw : config.partDevices.value(part)) {
        // The addresses are stored as chars, which may be signed: without the cast, address 200
        // would become -56 and miss every lookup.
        const quint8 device = quint8(raw);
        // Address 0 counts as present once liveVersion is set, other addresses once they have a
        // live type. A present device without a state offers noStateCode, an absent one offers 0.
        if (device == 0)
            picker.offer(liveVersion != 0 ? deviceStates.value(0, noStateCode) : 0);
        else if (liveDeviceTypes.contains(device))
            picker.offer(deviceStates.value(device, noStateCode));
        else
            picker.offer(0);
    }

    const quint8 state = picker.state();
    // A partition without an entry compares as 0, so a first result of 0 stores and signals
    // nothing.
    if (partStates.value(part, 0) == state)
        return;
    partStates.insert(part, state);
    deferSignal(StateSignal::Part, part);

    // Groups keep their states in partStates too, under their own numbers. They are recomputed
    // only after the member's new state is stored, and only when it changed.
    for (quint16 group : config.partGParts.value(part)) {
        StatePicker groupPicker(0);
        for (quint16 member : config.gpartParts.value(group))
            groupPicker.offer(partStates.value(member, 0));
        if (partStates.value(group, 0) != groupPicker.state()) {
            partStates.insert(group, groupPicker.state());
            deferSignal(StateSignal::GPart, group);
        }
    }
}

void ZuvivState::updateDeviceAgreg(quint8 device)
{
    // A device missing from the live types falls back to 0, which also clears and signals an
    // earlier nonzero summary.
    quint8 summary = 0;
    if (liveDeviceTypes.contains(device)) {
        StatePicker picker(0);
        for (quint8 zone : config.deviceShs.value(device)) {
            const quint16 fsh = quint16(device * 256 + zone);
            const quint8 state = zoneStates.value(fsh, 0);
            // A zone in state 0 that belongs to no partition is left out, so it cannot influence
            // the summary through the rank of code 0.
            if (state != 0 || config.shPart.contains(fsh))
                picker.offer(state);
        }
        for (quint8 exit : config.deviceExits.value(device))
            picker.offer(exitStates.value(quint16(device * 256 + exit), 0));
        picker.offer(deviceStates.value(device, noStateCode));
        summary = picker.state();
    }
    if (deviceAgreg.value(device, 0) == summary)
        return;
    deviceAgreg.insert(device, summary);
    deferSignal(StateSignal::DeviceAgreg, device);
}

void ZuvivState::deferSignal(StateSignal kind, quint16 element)
{
    // The closure captures this, so the object must outlive the queue; numPKU is read at emission,
    // not when the signal is queued.
    deferCall([this, kind, element] {
        const ushort number = numPKU;
        switch (kind) {
        case StateSignal::PollFinished:
            emit signalPollFinished(number);
            break;
        case StateSignal::DeviceList:
            emit signalUpdateDeviceList(number);
            break;
        case StateSignal::DeviceState:
            emit signalUpdateDeviceState(number, uchar(element));
            break;
        case StateSignal::DeviceAgreg:
            emit signalUpdateDeviceAgreg(number, uchar(element));
            break;
        case StateSignal::Rd:
            emit signalUpdateRd(number, element);
            break;
        case StateSignal::Rl:
            emit signalUpdateRl(number, element);
            break;
        case StateSignal::Ex:
            emit signalUpdateEx(number, element);
            break;
        case StateSignal::Sh:
            emit signalUpdateSh(number, element);
            break;
        case StateSignal::Part:
            emit signalUpdatePart(number, element);
            break;
        case StateSignal::GPart:
            emit signalUpdateGPart(number, element);
            break;
        case StateSignal::Info:
            emit signalUpdateInfo(number, uchar(element));
            break;
        case StateSignal::Key:
        case StateSignal::Zone:
            break; // carry more than an element: deferKey / deferZone
        }
    });
}

void ZuvivState::deferKey(quint16 frd, const QByteArray &key, const QString &name)
{
    // Key and name are captured by value, so the emission does not depend on the caller's
    // variables still existing.
    deferCall([this, frd, key, name] { emit signalKey(numPKU, frd, key, name); });
}

void ZuvivState::deferZone(quint16 frd, quint16 zone, const QString &name)
{
    deferCall([this, frd, zone, name] { emit signalZone(numPKU, frd, zone, name); });
}

void ZuvivState::deferCall(std::function<void()> emitter)
{
    QMutexLocker lock(&deferredMutex);
    deferred.append(std::move(emitter));
}

void ZuvivState::emitDeferredSignals()
{
    QList<std::function<void()>> batch;
    {
        // The queue is swapped out under the lock and run after its release, so a slot may defer
        // further signals without blocking on this mutex. Those wait for the next call.
        QMutexLocker lock(&deferredMutex);
        batch.swap(deferred);
    }
    for (const auto &emitter : batch)
        emitter();
}

bool ZuvivState::hasDeferredSignals() const
{
    QMutexLocker lock(&deferredMutex);
    return !deferred.isEmpty();
}

// Drops the queued notifications without emitting them; the state tables keep their new values.
void ZuvivState::discardDeferredSignals()
{
    QMutexLocker lock(&deferredMutex);
    deferred.clear();
}
