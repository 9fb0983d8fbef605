/*
 * Presents the merged alarm journal as a ten-column table without copying any alarm data. The
 * journal's update signal leads to slotUpdateAlarms(), which hands the new count to the base
 * class's followCount(), and data() then reads each requested cell from the journal. The journal
 * is held by a guarded pointer, so its destruction leaves an empty table.
 */
#include "client/models/bmalarmevents.h"

#include "client/link/zuvivcalarms.h"
#include "client/models/journalcells.h"

#include <QColor>

#include <iterator>

namespace {
constexpr int alarmColumns = 10;
}

bmAlarmEvents::bmAlarmEvents(ZuvivCAlarms *journal, QObject *parent)
    : JournalRowsModel(parent)
    , alarms(journal)
{
    // A null journal is allowed: nothing is connected and data() returns empty variants.
    if (journal) {
        rows = clampedRows(journal->getCount());
        connect(journal, &ZuvivIAlarms::signalUpdateEvents, this,
                &bmAlarmEvents::slotUpdateAlarms);
        connect(journal, &QObject::destroyed, this, [this] { followCount(0, true); });
    }
}

int bmAlarmEvents::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : alarmColumns;
}

void bmAlarmEvents::setShowPkuName(bool show)
{
    // The switch changes the text of column 6 in every row, so views have to read everything
    // again.
    beginResetModel();
    pkuNames = show;
    endResetModel();
}

void bmAlarmEvents::slotUpdateAlarms(ushort pkuNum)
{
    // A pkuNum of 0 passes true, the same flag the destruction handler uses with a count of zero.
    followCount(alarms ? alarms->getCount() : 0, pkuNum == 0);
}

QVariant bmAlarmEvents::data(const QModelIndex &index, int role) const
{
    ZuvivCAlarms *j = alarms.data();
    if (!j || !index.isValid() || index.row() >= rows || index.column() >= alarmColumns)
        return {};
    const int r = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 0: {
            // The key holds two numbers, one per byte: row 12 with key 0x0305 starts as "12
            // (3/5-", and the level follows.
            const quint16 key = j->getNumPKU(r);
            return QStringLiteral("%1 (%2/%3-%4)")
                .arg(r)
                .arg(key >> 8)
                .arg(key & 0xFF)
                .arg(j->getLevel(r));
        }
        case 1: return j->getDateText(r);
        case 2: return j->getTimeText(r);
        case 3: return j->getEventText(r);
        case 4: return j->getPartText(r);
        case 5: return j->getDescr(r);
        case 6:
            // The path is fetched only when it will be shown.
            return journalcells::consoleText(j->getNumPKU(r), pkuNames,
                                             pkuNames ? j->getPath(r) : QString());
        case 7: return j->getAddr(r);
        case 8: return j->hasReason(r) ? j->getReasonText(r) : QString();
        case 9: return j->hasMeasure(r) ? j->getMeasureText(r) : QString();
        default: return {};
        }
    case Qt::TextAlignmentRole:
        // The event and description columns keep the view's own alignment.
        if (column == 3 || column == 5)
            return {};
        return journalcells::centred();
    case Qt::BackgroundRole:
        // Only the number column takes its colours from the alarm's kind; the rest are red on
        // white.
        if (column == 0)
            return journalcells::kindBackground(j->getKindValue(r));
        return QColor(Qt::white);
    case Qt::ForegroundRole:
        if (column == 0)
            return journalcells::kindForeground(j->getKindValue(r));
        return QColor(Qt::red);
    default:
        return {};
    }
}

QVariant bmAlarmEvents::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order must match the column cases in data(), and the number of titles must match
    // alarmColumns.
    static const char *const titles[] = {"Номер",  "Дата",     "Время",  "Событие",
                                         "Раздел", "Описание", "ПК/ПКУ", "Адрес",
                                         "Причина тревоги", "Принятые меры"};
    if (section < 0 || section >= int(std::size(titles)))
        return QString();
    return QString::fromUtf8(titles[section]);
}
