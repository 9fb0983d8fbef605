/*
 * Serves journal records as table rows without storing any of their text: the model holds the row
 * count, the column set and the colour mode, and reads the rest per cell. The journal either comes
 * from an events source, which may switch it, or is fixed at construction; journal() hides the
 * difference. Growth, reorders and switches arrive through slotUpdateEvents(), which hands the new
 * count to followCount(). Colours are worked out from the record's event code, class bit and kind.
 */
#include "client/models/bmevents.h"

#include "client/link/zuvivstatic.h"
#include "client/models/journalcells.h"
#include "server/journal/zuvivievents.h"

#include <QColor>

#include <iterator>

namespace {

// Codes shown brown on white in modes 1 and 2 whatever their kind.
bool isMarkedCode(quint8 code)
{
    return code == 14 || code == 26 || code == 27 || code == 29 || code == 33;
}

} // namespace

bmEvents::bmEvents(ZuvivSEvents *eventsSource, QObject *parent)
    : JournalRowsModel(parent)
    , source(eventsSource)
{
    if (eventsSource) {
        rows = clampedRows(eventsSource->source()->getCount());
        connect(eventsSource, &ZuvivSEvents::signalUpdateEvents, this,
                &bmEvents::slotUpdateEvents);
        // The guarded pointer already reads null when destroyed arrives, so the count has to be
        // given as 0 here rather than asked for.
        connect(eventsSource, &QObject::destroyed, this, [this] { followCount(0, true); });
    }
}

bmEvents::bmEvents(ZuvivIEvents *journal, QObject *parent)
    : JournalRowsModel(parent)
    , fixedJournal(journal)
{
    if (journal) {
        rows = clampedRows(journal->getCount());
        connect(journal, &ZuvivIEvents::signalUpdateEvents, this, &bmEvents::slotUpdateEvents);
        // Rows of a journal that is gone would only show empty cells.
        connect(journal, &QObject::destroyed, this, [this] { followCount(0, true); });
    }
}

// Null once the source or the fixed journal is destroyed, so callers test the result each time
// instead of keeping it.
ZuvivIEvents *bmEvents::journal() const
{
    if (source)
        return source->source();
    return fixedJournal.data();
}

int bmEvents::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

void bmEvents::setColorMode(quint8 colorMode)
{
    // A layout change makes views repaint all cells yet lets them keep their selection, which a
    // reset would lose.
    emit layoutAboutToBeChanged();
    mode = colorMode;
    emit layoutChanged();
}

void bmEvents::setColumnCount(int count)
{
    // The two extra columns come as a pair, so 10 is refused as well.
    if (count != 9 && count != 11)
        return;
    beginResetModel();
    columns = count;
    endResetModel();
}

void bmEvents::setShowPkuName(bool show)
{
    beginResetModel();
    pkuNames = show;
    endResetModel();
}

void bmEvents::slotUpdateEvents(ushort pkuNum)
{
    ZuvivIEvents *current = journal();
    // A missing journal counts as empty. Only number 0 sets the flag for a new layout; a console's
    // number is followed as plain growth.
    followCount(current ? current->getCount() : 0, pkuNum == 0);
}

QVariant bmEvents::data(const QModelIndex &index, int role) const
{
    ZuvivIEvents *j = journal();
    if (!j || !index.isValid() || index.row() >= rows || index.column() >= columns)
        return {};
    const int r = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 0: return j->getDateText(r);
        case 1: return j->getTimeText(r);
        case 2: return j->getEventText(r);
        case 3: return j->getPartText(r);
        case 4: return j->getZoneName(r);
        case 5: return j->getDescr(r);
        case 6:
            // The path is fetched only when it will be shown, as this runs each time a view asks
            // for the cell.
            return journalcells::consoleText(journalcells::consoleKey(j, r), pkuNames,
                                             pkuNames ? journalcells::consolePath(j, r)
                                                      : QString());
        case 7: return j->getAddr(r);
        case 8: return j->getUser(r);
        case 9: return j->getCDateText(r);
        case 10: return j->getCTimeText(r);
        default: return {};
        }
    case Qt::TextAlignmentRole:
        if (column == 2 || column == 5 || column == 8)
            return {};
        return journalcells::centred();
    case Qt::BackgroundRole:
    case Qt::ForegroundRole:
        return colour(j, r, column, role);
    default:
        return {};
    }
}

QVariant bmEvents::colour(ZuvivIEvents *j, int row, int column, int role) const
{
    if (mode == 0)
        return {};
    // In modes 2 and 4 a record without class bit 0 keeps its colour in the date column only.
    if (column != 0 && (mode == 2 || mode == 4) && !j->isClassBit0(row))
        return {};
    const bool background = role == Qt::BackgroundRole;
    // Tested before the kind: a record with code 26 gets this fixed pair in modes 1 and 2, but the
    // colours of its kind in modes 3 and 4.
    if ((mode == 1 || mode == 2) && isMarkedCode(j->getEvent(row)))
        return stateColor(background ? 8 : 11, Qt::black);
    const quint8 kind = j->getKindValue(row);
    return background ? journalcells::kindBackground(kind) : journalcells::kindForeground(kind);
}

QVariant bmEvents::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *const titles[] = {"Дата",     "Время",  "Событие", "Раздел",
                                         "Зона",     "Описание", "ПК/ПКУ", "Прибор",
                                         "Хозорган", "Дата2",  "Время2"};
    if (section < 0 || section >= int(std::size(titles)))
        return QString();
    return QString::fromUtf8(titles[section]);
}
