/*
 * Answers a two-level tree from copies of one console's last-seen maps. setPKU, and slotZone on a
 * push from that console, take fresh copies and then derive either the name list (kind 0) or the
 * groups with their keys (other kinds), inside one model reset. Row counts, indexes and most texts
 * come from these copies; the live console is asked only for reader descriptions. An index carries
 * its whole place in its internal id, so parent() needs no stored nodes.
 */
#include "client/models/bmzones.h"

#include "client/link/zuvivpku.h"

#include <QIcon>

namespace {

// Identifiers in the index's 64-bit internal id: a top row r is r * 2; child c of top row r is
// (r * 2) << 16 | (c * 2 + 1). A child row beyond 32,767 (a name table holds up to 65,534)
// takes a wide form flagged by the top bit, with the top row in bits 32-62.
constexpr quint64 wideFlag = quint64(1) << 63;

// Even by construction, because the low bit is what tells a child id from a top one.
quintptr topId(int row)
{
    return quintptr(quint64(row) * 2);
}

quintptr childId(int topRow, int row)
{
    // Up to row 32,767 the value row * 2 + 1 fits in 16 bits; row 32,768 would give 65,537 and
    // spill into the top row's bits. Top row 3, child 2 gives 6 << 16 | 5 = 393,221, and 393,221
    // >> 17 is 3 again.
    if (row < 32768)
        return quintptr((quint64(topRow) * 2) << 16 | quint64(row * 2 + 1));
    return quintptr(wideFlag | quint64(topRow) << 32 | quint64(row) << 1 | 1);
}

bool isChild(quintptr id)
{
    return id & 1;
}

int topRowOfChild(quintptr id)
{
    if (quint64(id) & wideFlag)
        return int((quint64(id) >> 32) & 0x7FFFFFFF);
    // 17 is the 16-bit shift plus one for the doubling of the top row.
    return int(quint64(id) >> 17);
}

} // namespace

void BmZones::setPKU(ZuvivPKU *pku)
{
    beginResetModel();
    // No nested reset, as one is already open here. The call also drops the connection to the
    // previous console.
    clearPKU(false);
    if (pku) {
        console = pku;
        lastReaders = pku->holderReaders;
        lastZones = pku->holderZones;
        if (viewKind != 0)
            rebuild();
        else
            updateNameList();
        connect(pku, &ZuvivState::signalZone, this, &BmZones::slotZone, Qt::UniqueConnection);
    }
    endResetModel();
}

void BmZones::clearPKU(bool reset)
{
    // When the console object has already gone, the guarded pointer is null and the copies are
    // left as they are.
    if (console) {
        if (reset)
            beginResetModel();
        disconnect(console.data(), &ZuvivState::signalZone, this, &BmZones::slotZone);
        lastReaders.clear();
        lastZones.clear();
        names.clear();
        groups.clear();
        groupKeys.clear();
        if (reset)
            endResetModel();
    }
    console = nullptr;
}

void BmZones::setViewKind(quint8 kind)
{
    beginResetModel();
    viewKind = kind;
    if (viewKind != 0)
        rebuild();
    else
        updateNameList();
    endResetModel();
}

void BmZones::updateNameList()
{
    // The keys of a QMap ascend, so row r of kind 0 is the r-th name in sorted order. rowCount
    // takes its number from lastReaders, so the two must be refreshed together.
    names = lastReaders.keys();
    groups.clear();
    groupKeys.clear();
}

void BmZones::rebuild()
{
    groups.clear();
    const QMap<QString, quint16> &source = viewKind == 1 ? lastReaders : lastZones;
    // Turns name-to-value into value-to-names: A = 5, B = 5, C = 7 gives group 5 with A and B,
    // group 7 with C, and keys 5, 7.
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        groups.insert(it.value(), it.key());
    groupKeys = groups.uniqueKeys();
}

void BmZones::slotZone(ushort numPKU, ushort, ushort, QString)
{
    if (!console || numPKU != console->numPKU)
        return;
    // A holder may move between groups, and groups appear and vanish: the rows change, so the
    // views are reset rather than told of a layout change.
    beginResetModel();
    // The maps are copied whole from the console; of the signal's arguments just the console
    // number is used.
    lastReaders = console->holderReaders;
    lastZones = console->holderZones;
    if (viewKind != 0)
        rebuild();
    else
        updateNameList();
    endResetModel();
}

QStringList BmZones::namesUnder(int topRow) const
{
    if (topRow < 0 || topRow >= groupKeys.size())
        return {};
    // A multi-map returns the values of one key newest first; sorting gives the child rows a
    // stable order.
    QStringList list = groups.values(groupKeys.at(topRow));
    list.sort();
    return list;
}

int BmZones::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(viewKind == 0 ? lastReaders.size() : groupKeys.size());
    if (parent.column() != 0 || isChild(parent.internalId()))
        return 0;
    return viewKind == 0 ? 2 : int(groups.count(groupKeys.value(parent.row())));
}

int BmZones::columnCount(const QModelIndex &) const
{
    return 1;
}

QModelIndex BmZones::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex asks rowCount and columnCount, so a child used as parent yields no index.
    if (!hasIndex(row, column, parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, topId(row));
    return createIndex(row, column, childId(parent.row(), row));
}

QModelIndex BmZones::parent(const QModelIndex &child) const
{
    if (!child.isValid() || !isChild(child.internalId()))
        return {};
    const int top = topRowOfChild(child.internalId());
    // Must carry the same column and id that index() gives a top row, or the view would take them
    // for two different items.
    return createIndex(top, 0, topId(top));
}

QString BmZones::readerText(quint16 reader) const
{
    QString description = console ? console->getReaderDescription(reader) : QString();
    if (description.isEmpty())
        description = QStringLiteral("Описание не задано");
    return QStringLiteral("Счит: %1/%2 (%3)").arg(reader >> 8).arg(reader & 0xFF).arg(description);
}

QVariant BmZones::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0)
        return {};
    const bool child = isChild(index.internalId());
    // A child's own row counts within its parent, so the top row has to come from the id.
    const int top = child ? topRowOfChild(index.internalId()) : index.row();
    if (role == Qt::DecorationRole) {
        const QString user = QStringLiteral(":/icons/user");
        const QString rd = QStringLiteral(":/icons/Rd");
        const QString sh = QStringLiteral(":/icons/Sh");
        if (viewKind == 0)
            return QIcon(!child ? user : index.row() == 0 ? rd : sh);
        if (child)
            return QIcon(user);
        return QIcon(viewKind == 1 ? rd : sh);
    }
    if (role != Qt::DisplayRole)
        return {};
    if (viewKind == 0) {
        if (top >= names.size())
            return {};
        const QString &name = names.at(top);
        if (!child)
            return name;
        if (index.row() == 0)
            return readerText(lastReaders.value(name, 0));
        return QStringLiteral("Зона: %1").arg(lastZones.value(name, 0));
    }
    if (top >= groupKeys.size())
        return {};
    if (child) {
        const QStringList under = namesUnder(top);
        return index.row() < under.size() ? QVariant(under.at(index.row())) : QVariant();
    }
    if (viewKind == 1)
        return readerText(groupKeys.at(top));
    return QStringLiteral("Зона доступа: %1").arg(groupKeys.at(top));
}
