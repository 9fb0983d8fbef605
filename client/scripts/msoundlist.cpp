/*
 * Keeps the event-to-file assignment as a flat table edited in place. The codes are taken once
 * from the name map's keys, so rows run in ascending code order and stay fixed. Reading and
 * editing both turn the row into a code first, then look in the maps. An edit goes into the file
 * map and raises a flag that nothing here lowers again.
 */
#include "client/scripts/msoundlist.h"

#include "server/journal/dictionaries.h"

#include <QColor>

mSoundList::mSoundList(const QMap<quint8, QString> &eventNames, const QMap<quint8, QString> &fileMap,
                       const QStringList &choiceList, QObject *parent)
    : QAbstractTableModel(parent),
      names(eventNames),
      files(fileMap),
      choices(choiceList),
      codeList(eventNames.keys())
{
}

int mSoundList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(codeList.size());
}

int mSoundList::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 3;
}

int mSoundList::codeAt(int row) const
{
    // With three codes, rows 0 to 2 give a code and row 3 gives -1, which callers must test before
    // narrowing to quint8, where -1 would become 255.
    return row >= 0 && row < codeList.size() ? codeList.at(row) : -1;
}

QVariant mSoundList::data(const QModelIndex &index, int role) const
{
    const int code = index.isValid() ? codeAt(index.row()) : -1;
    if (code < 0)
        return {};
    if (role == Qt::BackgroundRole) {
        // Tested before the class, so code 0 is yellow whatever its class bits say.
        if (code == 0)
            return QColor(Qt::yellow);
        if (EventClass.value(quint8(code)) & 1)
            return QColor(Qt::red);
        return {};
    }
    switch (index.column()) {
    case 0:
        if (role == Qt::DisplayRole)
            return uint(code);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        break;
    case 1:
        if (role == Qt::DisplayRole)
            return names.value(quint8(code));
        break;
    case 2:
        if (role == Qt::DisplayRole)
            return files.value(quint8(code));
        // The edit role hands out the whole choice list, not the present file; setData takes back
        // the one chosen string.
        if (role == Qt::EditRole)
            return choices;
        break;
    default:
        break;
    }
    return {};
}

bool mSoundList::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const int code = index.isValid() ? codeAt(index.row()) : -1;
    if (code < 0 || role != Qt::EditRole || index.column() != 2)
        return false;
    files.insert(quint8(code), value.toString());
    edited = true;
    emit dataChanged(index, index);
    return true;
}

QVariant mSoundList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("№");
    case 1:
        return QStringLiteral("Событие");
    case 2:
        return QStringLiteral("Файл");
    default:
        return {};
    }
}

Qt::ItemFlags mSoundList::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 2)
        f |= Qt::ItemIsEditable;
    return f;
}
