/*
 * Holds plan titles and states in maps keyed by row number, with rowByUid leading from a plan's
 * uid to its row. Callers that change a plan name it by uid, and an unknown uid is ignored; data
 * goes straight from the row to the title and state. Row numbers must stay unique and run from 0
 * to rows - 1 without gaps, so removal renumbers all three maps while adding only takes the next
 * number.
 */
#include "client/models/bmplanname.h"

#include "client/link/zuvivstatic.h"

#include <QBrush>

BmPlanName::BmPlanName(QObject *parent) : QAbstractTableModel(parent) {}

void BmPlanName::addPlan(const QString &uid, const QString &title)
{
    // A uid holds one row; a second add would leave a row without a uid.
    if (rowByUid.contains(uid))
        return;
    // The new row is the old count, so it goes at the end. No state is stored yet, and data reads
    // a missing one as 0.
    const quint16 r = rows;
    beginInsertRows(QModelIndex(), r, r);
    rowByUid.insert(uid, r);
    titles.insert(r, title);
    rows = quint16(r + 1);
    endInsertRows();
}

void BmPlanName::removePlan(const QString &uid)
{
    const auto found = rowByUid.constFind(uid);
    if (found == rowByUid.cend())
        return;
    // Copied before the entry is removed, as found is invalid after that.
    const quint16 r = found.value();
    beginRemoveRows(QModelIndex(), r, r);
    rowByUid.remove(uid);
    titles.remove(r);
    states.remove(r);
    // Close the gap: after row 1 of 0, 1, 2 is removed, the uid at row 2 moves to 1 and row 0
    // stays.
    for (auto it = rowByUid.begin(); it != rowByUid.end(); ++it)
        if (it.value() > r)
            --it.value();
    // The keys of a map can't be changed in place, so the entries are copied under their new
    // numbers into a fresh map.
    QMap<quint16, QString> movedTitles;
    for (auto it = titles.cbegin(); it != titles.cend(); ++it)
        movedTitles.insert(it.key() > r ? quint16(it.key() - 1) : it.key(), it.value());
    titles = movedTitles;
    QMap<quint16, quint8> movedStates;
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        movedStates.insert(it.key() > r ? quint16(it.key() - 1) : it.key(), it.value());
    states = movedStates;
    rows = quint16(rows - 1);
    endRemoveRows();
}

void BmPlanName::setTitle(const QString &uid, const QString &title)
{
    const auto found = rowByUid.constFind(uid);
    if (found == rowByUid.cend())
        return;
    titles.insert(found.value(), title);
    const QModelIndex cell = index(found.value(), 0);
    emit dataChanged(cell, cell);
}

void BmPlanName::clear()
{
    beginResetModel();
    rows = 0;
    rowByUid.clear();
    titles.clear();
    states.clear();
    endResetModel();
}

std::optional<int> BmPlanName::rowOf(const QString &uid) const
{
    const auto found = rowByUid.constFind(uid);
    if (found == rowByUid.cend())
        return std::nullopt;
    return found.value();
}

QStringList BmPlanName::uids() const
{
    return rowByUid.keys();
}

QString BmPlanName::uidAt(int row) const
{
    for (auto it = rowByUid.cbegin(); it != rowByUid.cend(); ++it)
        if (it.value() == row)
            return it.key();
    return {};
}

int BmPlanName::rowCount(const QModelIndex &parent) const
{
    // A list: items have no children.
    return parent.isValid() ? 0 : rows;
}

int BmPlanName::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant BmPlanName::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows || index.column() != 0)
        return {};
    const quint16 r = quint16(index.row());
    const quint8 s = states.value(r, 0);
    const quint8 pair = deviceTypeClass(s);
    switch (role) {
    case Qt::DisplayRole: {
        QString name = stateDescriptions.value(s);
        // A state listed with an empty description keeps it; the event name stands in only for a
        // state that is not listed.
        if (!stateDescriptions.contains(s))
            name = eventNames.value(s);
        return QStringLiteral("%1 (%2)").arg(titles.value(r), name);
    }
    case Qt::BackgroundRole:
        return QBrush(stateColor(backgroundIndex(pair), Qt::transparent));
    case Qt::ForegroundRole:
        return QBrush(stateColor(foregroundIndex(pair), Qt::black));
    default:
        return {};
    }
}

void BmPlanName::slotUpdateSceneState(QString uid, uchar state)
{
    const auto found = rowByUid.constFind(uid);
    if (found == rowByUid.cend())
        return;
    states.insert(found.value(), quint8(state));
    const QModelIndex cell = index(found.value(), 0);
    emit dataChanged(cell, cell);
}
