/*
 * Builds the rows of access groups, shows their level per controller and writes edits back into
 * the controllers' key sets. rebuildRows merges the names already in groups with those of the key
 * sets; data and setData then turn a row into its name and a column into a key set. An edit goes
 * straight into that key set's four group maps, which have to hold the same names, and a signal
 * reports it afterwards.
 */
#include "keytool/app/bmgroup.h"

#include "keytool/app/datakeys.h"

#include <QSet>

BmGroup::BmGroup(QObject *parent) : BmControllerTable(1, parent) {}

void BmGroup::rebuildRows()
{
    // Starting from the present names keeps the row of a group that no controller has a level for
    // yet.
    QSet<QString> names(groups.cbegin(), groups.cend());
    forEachKeySet([&names](const DataKeys &dk) {
        for (auto it = dk.groupLevel.keyBegin(); it != dk.groupLevel.keyEnd(); ++it)
            names.insert(*it);
    });
    groups = sortedRows(names);
    rowTotal = int(groups.size());
}

QVariant BmGroup::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0)
        return {};
    const int column = index.column();
    const QString name = groups.value(index.row());
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        if (column == 0)
            return name;
        const DataKeys *dk = controllerAt(column);
        if (!dk)
            return QString();
        return levelCell(dk->groupLevel, name, role);
    }
    if (role == Qt::TextAlignmentRole && column >= 1)
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
    return {};
}

bool BmGroup::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= groups.size())
        return false;
    const int column = index.column();
    const QString oldName = groups.at(index.row());

    if (column >= 1) {
        qint8 level = 0;
        DataKeys *dk = levelEdit(column, value, &level);
        if (!dk)
            return false;
        // The first level of a group in a controller also creates its type and dates, so that a
        // later rename finds the name in the four maps.
        if (!dk->groupLevel.contains(oldName)) {
            dk->groupType.insert(oldName, 0);
            dk->groupFrom.insert(oldName, QDate());
            dk->groupTo.insert(oldName, QDate());
        }
        dk->groupLevel.insert(oldName, level);
        dk->checkSync();
        emit signalChange(uchar(column));
        return true;
    }

    // A name already in the list is refused, since the moves below would overwrite that group's
    // settings.
    const QString newName = value.toString();
    if (newName.isEmpty() || groups.contains(newName))
        return false;
    groups.removeOne(oldName);
    // The renamed group stays in its row until rebuildRows sorts again. With three rows, renaming
    // row 2 leaves two names, and inserting at 2 appends.
    groups.insert(qMin<qsizetype>(index.row(), groups.size()), newName);
    if (keySets) {
        for (DataKeys *dk : std::as_const(*keySets)) {
            if (!dk || !dk->groupLevel.contains(oldName))
                continue;
            dk->groupLevel.insert(newName, dk->groupLevel.take(oldName));
            dk->groupType.insert(newName, dk->groupType.take(oldName));
            dk->groupFrom.insert(newName, dk->groupFrom.take(oldName));
            dk->groupTo.insert(newName, dk->groupTo.take(oldName));
        }
    }
    emit signalRenameGroup(oldName, newName);
    return true;
}

QVariant BmGroup::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == 0)
        return QStringLiteral("Группа доступа");
    if (section < 0)
        return {};
    return headers.value(section - 1);
}

Qt::ItemFlags BmGroup::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid())
        f |= Qt::ItemIsEditable;
    return f;
}
