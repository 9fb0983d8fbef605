#include "client/link/zuvivsevents.h"

#include "client/link/zuvivcevents.h"
#include "client/link/zuvivcpku.h"

ZuvivSEvents::ZuvivSEvents(QObject *parent) : QObject(parent)
{
    current = &standIn;
}

ZuvivSEvents::~ZuvivSEvents() = default;

ZuvivCPKU *ZuvivSEvents::consoleRegistry() const
{
    return registry;
}

ZuvivIEvents *ZuvivSEvents::source() const
{
    ZuvivIEvents *journal = current.data();
    return journal ? journal : const_cast<EmptyEventJournal *>(&standIn);
}

void ZuvivSEvents::setSource(ZuvivCEvents *journal, ZuvivCPKU *consoles)
{
    if (registry || !consoles)
        return;
    registry = consoles;
    merged = journal;
    connect(consoles, &ZuvivCPKU::signalUpdateCPKU, this, &ZuvivSEvents::slotUpdateCPKU);
    setCurrent(journal);
}

void ZuvivSEvents::setCurrent(ZuvivIEvents *journal)
{
    if (current)
        disconnect(current, &ZuvivIEvents::signalUpdateEvents, this,
                   &ZuvivSEvents::signalUpdateEvents);
    current = journal ? journal : &standIn;
    if (current != &standIn)
        connect(current, &ZuvivIEvents::signalUpdateEvents, this,
                &ZuvivSEvents::signalUpdateEvents);
}

void ZuvivSEvents::selectPKU(int choice)
{
    const quint16 n = quint16(choice);
    if (n == 0) {
        selected = 0;
        setCurrent(merged.data());
    } else {
        selected = n <= consoleList.size() ? consoleList.at(n - 1) : 0;
        // Only a journal the merged journal holds is read: one whose configuration has loaded.
        setCurrent(merged && selected != 0 ? merged->journalOf(selected) : nullptr);
    }
    emit signalUpdateEvents(0);
}

void ZuvivSEvents::slotUpdateCPKU()
{
    // Already all consoles: the view's rows are those it has, and laying them out anew would
    // cost what the merged journal holds at every console that joins.
    if (selected != 0 || current.data() != static_cast<ZuvivIEvents *>(merged.data()))
        selectPKU(0);
    consoleList = registry ? registry->mapPKU.keys() : QList<quint16>();
    emit signalUpdateCPKU();
}
