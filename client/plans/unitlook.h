#pragma once

#include "client/plans/unittype.h"

#include <QList>
#include <QSet>
#include <QtGlobal>

class PKUItem;
class ZuvivPKU;

// How a console's live state shows on a plan: per unit the raw byte that some placed symbols
// draw by, the display byte (two colour codes) and whether the unit blinks; and the plan's
// summary, the most urgent partition, device and relay state among the units on it.

struct UnitLook
{
    quint8 raw = 0;
    quint8 display = 0;
    bool blink = false;
};

// The look of one unit of a console; relays are coloured and made to blink by the exit of the
// same number, their raw byte is the relay's own state.
UnitLook unitLook(const ZuvivPKU &pku, quint16 unit, unitType type);
// A reader's display byte from its state bits (0x88 when its device was not found).
quint8 readerDisplayByte(const ZuvivPKU &pku, quint16 reader);
// A device's state code: its shown code (152 when absent) when the console found it, or for
// device 0 once the console reported a version; else 0.
quint8 deviceCode(const ZuvivPKU &pku, quint8 device);

// A state code with its urgency rank (lower is more urgent); 0 / 255 when nothing was chosen.
struct SummaryChoice
{
    quint8 state = 0;
    quint8 rank = 255;
    bool operator==(const SummaryChoice &) const = default;
};

// One console on the plan as the summary sees it: its object (null when the registry does not
// hold it: such a console adds nothing) and its symbols.
struct PlanConsole
{
    const ZuvivPKU *pku = nullptr;
    const PKUItem *symbols = nullptr;
};

// Consoles in ascending key order. Partitions take a code of rank 0 never, devices and relays
// do; relays count only when their output is in the device's configured relay list.
SummaryChoice partsSummary(const QList<PlanConsole> &consoles);
SummaryChoice devicesSummary(const QList<PlanConsole> &consoles);
SummaryChoice relaysSummary(const QList<PlanConsole> &consoles);
// The plan's state: the partitions' choice, replaced by the devices' and then the relays' when
// their state is not 0 and their rank is below.
quint8 sceneSummary(SummaryChoice parts, SummaryChoice devices, SummaryChoice relays);

// What a double click on a unit sends, with the relays that a click switched on while their live
// state was 0 (element: console key << 16 | relay).
void doubleClickControl(ZuvivPKU &pku, quint16 key, quint16 unit, unitType type,
                        QSet<quint32> &relaysSwitchedOn);
