/*
 * Shows details of one chosen alarm as four fixed rows, a label and a value in each. setCurrent()
 * only stores the alarm's index and signals the views, which then fetch the values through data()
 * from the journal.
 */
#include "client/models/bmalarminfo.h"

#include "client/link/zuvivcalarms.h"
#include "server/model/packeddatetime.h"

namespace {

constexpr int infoRows = 4;
constexpr int infoColumns = 2;

QString momentText(quint32 packed)
{
    // A packed value of 0 counts as no moment and gives an empty text instead of a formatted date.
    if (packed == 0)
        return {};
    return QStringLiteral("%1, %2").arg(dateText(packed), timeText(packed));
}

} // namespace

bmAlarmInfo::bmAlarmInfo(ZuvivCAlarms *journal, QObject *parent)
    : QAbstractTableModel(parent)
    , journal(journal)
{
}

int bmAlarmInfo::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : infoRows;
}

int bmAlarmInfo::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : infoColumns;
}

void bmAlarmInfo::setCurrent(int n)
{
    if (n == alarm)
        return;
    // The table always has four rows, so a layout change is enough to make views read the values
    // again.
    emit layoutAboutToBeChanged();
    alarm = n;
    emit layoutChanged();
}

QVariant bmAlarmInfo::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.column() >= infoColumns)
        return {};
    const int row = index.row();
    if (index.column() == 0) {
        switch (row) {
        case 0: return QStringLiteral("Оператор причины");
        case 1: return QStringLiteral("Оператор меры");
        case 2: return QStringLiteral("Время причины");
        case 3: return QStringLiteral("Время меры");
        default: return QString();
        }
    }
    // Labels were returned above, so with no alarm or no journal they stay visible beside blank
    // values.
    if (alarm < 0 || !journal)
        return QString();
    switch (row) {
    case 0: return journal->getOperatorRText(alarm);
    case 1: return journal->getOperatorMText(alarm);
    case 2: return momentText(journal->getDateR(alarm));
    case 3: return momentText(journal->getDateM(alarm));
    default: return QString();
    }
}
