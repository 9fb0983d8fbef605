/*
 * Turns the state codes held for a console into what a plan shows and what a double click sends.
 * unitLook() answers for one unit; the three summary functions scan the placed symbols of the
 * given consoles for the code with the lowest rank, and sceneSummary() merges their results. Ranks
 * are compared with a strict "less than", so on a tie the earlier candidate stays and the order of
 * consoles and keys matters. doubleClickControl() picks its command from the same stored states.
 */
#include "client/plans/unitlook.h"

#include "client/link/zuvivpku.h"
#include "client/link/zuvivstatic.h"
#include "client/plans/pkuitem.h"

namespace {

// Bit 0 of the code's class decides; a code without an entry does not blink.
bool blinks(quint8 code)
{
    return (EventClass.value(code, 0) & 1) != 0;
}

// A code without an entry gets 0, the same as a true rank 0. partsSummary() skips that value,
// while the other two summaries let it win.
quint8 rankOf(quint8 code)
{
    return eventPriorities.value(code, 0);
}

} // namespace

quint8 readerDisplayByte(const ZuvivPKU &pku, quint16 reader)
{
    // The high byte is the device address: reader 0x0305 belongs to device 3.
    if (!pku.liveDeviceTypes.contains(quint8(reader >> 8)))
        return 0x88;
    const auto found = pku.readerStates.constFind(reader);
    if (found == pku.readerStates.cend())
        return 0x44;
    const quint8 s = *found;
    const bool b0 = s & 1;
    const bool b1 = s & 2;
    const bool b2 = s & 4;
    // The order of the tests decides: state 7 stops here with 0x11, though bit 2 is set too. State
    // 6 gives 0x16, 5 gives 0x61, and 0 ends at 0x44 like a reader with no stored state.
    if (b1 && b0)
        return 0x11;
    if (b1 && b2)
        return 0x16;
    if (b1)
        return 0x14;
    if (b2 && b0)
        return 0x61;
    if (b2)
        return 0x66;
    if (b0)
        return 0x41;
    return 0x44;
}

quint8 deviceCode(const ZuvivPKU &pku, quint8 device)
{
    if (pku.liveDeviceTypes.contains(device) || (device == 0 && pku.liveVersion != 0))
        return pku.deviceStates.value(device, 152);
    return 0;
}

UnitLook unitLook(const ZuvivPKU &pku, quint16 unit, unitType type)
{
    // Fields a case does not set keep their zeros: readers do not blink, partitions and devices
    // have no raw byte, and a type outside the enum returns an empty look.
    UnitLook look;
    switch (type) {
    case unitZone:
        look.raw = pku.zoneStates.value(unit, 0);
        look.display = pku.getShState(unit);
        look.blink = blinks(look.raw);
        break;
    case unitReader:
        look.raw = pku.readerStates.value(unit, 0);
        look.display = readerDisplayByte(pku, unit);
        break;
    case unitRelay:
        look.raw = pku.relayStates.value(unit, 0);
        look.display = pku.getExitState(unit);
        look.blink = blinks(pku.exitStates.value(unit, 0));
        break;
    case unitPartition:
        look.display = pku.getPartState(unit);
        look.blink = blinks(pku.partStates.value(unit, 0));
        break;
    case unitDevice: {
        // Only the low byte addresses the device, so unit 0x0103 means device 3.
        const quint8 device = quint8(unit & 0xFF);
        look.display = pku.getDeviceState(device);
        look.blink = blinks(deviceCode(pku, device));
        break;
    }
    }
    return look;
}

SummaryChoice partsSummary(const QList<PlanConsole> &consoles)
{
    SummaryChoice choice;
    for (const PlanConsole &console : consoles) {
        if (!console.pku || !console.symbols)
            continue;
        for (auto it = console.symbols->partitions.cbegin();
             it != console.symbols->partitions.cend(); ++it) {
            const quint8 code = console.pku->partStates.value(it.key(), 0);
            const quint8 rank = rankOf(code);
            // The choice starts at rank 255, so a code of that rank is not taken. Ranks 7, 3, 3
            // leave the first 3 chosen.
            if (rank != 0 && rank < choice.rank)
                choice = {code, rank};
        }
    }
    return choice;
}

SummaryChoice devicesSummary(const QList<PlanConsole> &consoles)
{
    SummaryChoice choice;
    for (const PlanConsole &console : consoles) {
        if (!console.pku || !console.symbols)
            continue;
        for (auto it = console.symbols->devices.cbegin(); it != console.symbols->devices.cend();
             ++it) {
            const quint8 code = deviceCode(*console.pku, quint8(it.key() & 0xFF));
            const quint8 rank = rankOf(code);
            // Rank 0 is accepted here and, once chosen, cannot be displaced by a later device.
            if (rank < choice.rank)
                choice = {code, rank};
        }
    }
    return choice;
}

SummaryChoice relaysSummary(const QList<PlanConsole> &consoles)
{
    SummaryChoice choice;
    for (const PlanConsole &console : consoles) {
        if (!console.pku || !console.symbols)
            continue;
        for (auto it = console.symbols->relays.cbegin(); it != console.symbols->relays.cend();
             ++it) {
            const quint16 relay = it.key();
            // Relay 0x0205 counts only if the list of device 2 contains 5.
            if (!console.pku->getListRelay(quint8(relay >> 8)).contains(quint8(relay & 0xFF)))
                continue;
            const quint8 code = console.pku->exitStates.value(relay, 0);
            const quint8 rank = rankOf(code);
            if (rank < choice.rank)
                choice = {code, rank};
        }
    }
    return choice;
}

quint8 sceneSummary(SummaryChoice parts, SummaryChoice devices, SummaryChoice relays)
{
    SummaryChoice chosen = parts;
    // With ranks 5, 3 and 3 and states other than 0, the devices replace the partitions and the
    // relays do not replace the devices.
    if (devices.state != 0 && devices.rank < chosen.rank)
        chosen = devices;
    if (relays.state != 0 && relays.rank < chosen.rank)
        chosen = relays;
    return chosen.state;
}

void doubleClickControl(ZuvivPKU &pku, quint16 key, quint16 unit, unitType type,
                        QSet<quint32> &relaysSwitchedOn)
{
    switch (type) {
    case unitZone: {
        const quint8 code = pku.zoneStates.value(unit, 0);
        // Codes 109 and 112 send 2; any other code, including the 0 of an unknown zone, sends 0.
        pku.controlShOne(unit, code == 109 || code == 112 ? 2 : 0);
        break;
    }
    case unitPartition: {
        const quint8 code = pku.partStates.value(unit, 0);
        pku.controlPartOne(unit, code == 109 || code == 112 ? 2 : 0);
        break;
    }
    case unitRelay: {
        const quint8 state = pku.relayStates.value(unit, 0);
        quint8 program = 2;
        if (state == 2) {
            program = 1;
        } else if (state == 0) {
            // No state reported: a click toggles what the previous click sent.
            const quint32 element = (quint32(key) << 16) | unit;
            // remove() reports whether the relay was in the set: the first click inserts it and
            // sends 1, the second takes it out and sends 2, the third sends 1 again. Console 2
            // with relay 0x0103 is stored as 0x00020103.
            if (relaysSwitchedOn.remove(element)) {
                program = 2;
            } else {
                relaysSwitchedOn.insert(element);
                program = 1;
            }
        }
        pku.controlRelay(unit, program, 0, 0, 0);
        break;
    }
    case unitReader:
        pku.controlReader(unit, 0);
        break;
    case unitDevice:
        break;
    }
}
