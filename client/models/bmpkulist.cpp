/*
 * Lists consoles by reading an events source on demand: keys and descriptions are not stored here
 * but looked up for each request. A change of the source's list reaches slotUpdateCPKU, which
 * recounts the rows and hands the number to the base class. keyAt turns a row into a console key,
 * and data splits that key again to find the description.
 */
#include "client/models/bmpkulist.h"

#include "client/link/zuvivpku.h"
#include "client/models/journalcells.h"

namespace {
constexpr int listColumns = 2;
}

bmPkuList::bmPkuList(ZuvivSEvents *eventsSource, bool withAll, QObject *parent)
    : JournalRowsModel(parent)
    , allRow(withAll)
    , source(eventsSource)
{
    rows = listRows();
    if (eventsSource) {
        connect(eventsSource, &ZuvivSEvents::signalUpdateCPKU, this, &bmPkuList::slotUpdateCPKU);
        // Qt clears a QPointer before destroyed is emitted, so source is already null in the slot
        // and only the all-consoles row, if there is one, is counted.
        connect(eventsSource, &QObject::destroyed, this, &bmPkuList::slotUpdateCPKU);
    }
}

int bmPkuList::listRows() const
{
    const int consoles = source ? int(source->consoles().size()) : 0;
    return consoles + (allRow ? 1 : 0);
}

int bmPkuList::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : listColumns;
}

void bmPkuList::slotUpdateCPKU()
{
    followCount(listRows(), true);
}

quint16 bmPkuList::keyAt(int row) const
{
    // The extra first row shifts the list by one: with it, row 1 is position 0, while row 0
    // becomes -1 and gives key 0.
    const int position = allRow ? row - 1 : row;
    if (!source || position < 0 || position >= source->consoles().size())
        return 0;
    return source->consoles().at(position);
}

QVariant bmPkuList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows || index.column() >= listColumns)
        return {};
    const bool all = allRow && index.row() == 0;
    if (role == Qt::TextAlignmentRole)
        return index.column() == 0 ? journalcells::centred() : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    const quint16 key = keyAt(index.row());
    if (index.column() == 0)
        return all ? QString() : QStringLiteral("%1/%2").arg(key >> 8).arg(key & 0xFF);
    if (all)
        return QStringLiteral("Все пульты");
    ZuvivCPKU *registry = source ? source->consoleRegistry() : nullptr;
    const ZuvivPKU *pku = registry ? registry->getPKU(quint8(key >> 8), quint8(key & 0xFF)) : nullptr;
    if (pku)
        return pku->getPKUDescription();
    return allRow ? QStringLiteral("Описание") : QString();
}

QVariant bmPkuList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? QStringLiteral("ПК/ПКУ") : QStringLiteral("Описание");
}
