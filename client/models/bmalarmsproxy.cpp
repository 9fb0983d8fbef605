#include "client/models/bmalarmsproxy.h"

#include "client/link/zuvivcalarms.h"

#include <algorithm>
#include <utility>

namespace {

// Rows tested between two looks at the clock: reading it costs more than a row's test.
constexpr int clockRows = 2048;

} // namespace

bmAlarmsProxy::bmAlarmsProxy(ZuvivCAlarms *journal, bool treated, QObject *parent)
    : QAbstractProxyModel(parent)
    , wantTreated(treated)
    , journal(journal)
{
    sliceTimer.setSingleShot(true);
    sliceTimer.setInterval(0);
    connect(&sliceTimer, &QTimer::timeout, this, &bmAlarmsProxy::runSlice);
}

bool bmAlarmsProxy::accepts(int sourceRow) const
{
    if (!journal)
        return false;
    // The treated marks of this workstation are those of number 0.
    return quint8(journal->isTreated(0, sourceRow)) == quint8(wantTreated);
}

void bmAlarmsProxy::setSourceModel(QAbstractItemModel *model)
{
    if (model == sourceModel())
        return;
    stopPass();
    for (const QMetaObject::Connection &connection : std::as_const(sourceConnections))
        disconnect(connection);
    sourceConnections.clear();

    beginResetModel();
    QAbstractProxyModel::setSourceModel(model);
    rows.clear();
    endResetModel();
    if (!model)
        return;

    sourceConnections
        << connect(model, &QAbstractItemModel::rowsInserted, this,
                   &bmAlarmsProxy::sourceRowsInserted)
        << connect(model, &QAbstractItemModel::dataChanged, this,
                   &bmAlarmsProxy::sourceDataChanged)
        << connect(model, &QAbstractItemModel::headerDataChanged, this,
                   &QAbstractItemModel::headerDataChanged)
        // Laid out anew: the same row numbers stand for other alarms, tested at once, as the
        // table's own new layout was made at once.
        << connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this,
                   [this] {
                       stopPass();
                       emit layoutAboutToBeChanged();
                   })
        << connect(model, &QAbstractItemModel::layoutChanged, this, [this] { rebuildNow(); });
    // Rows gone or columns changed: everything shown goes.
    const auto aboutToReset = [this] {
        stopPass();
        beginResetModel();
    };
    const auto reset = [this] {
        rows.clear();
        endResetModel();
        startPass();
    };
    sourceConnections << connect(model, &QAbstractItemModel::modelAboutToBeReset, this, aboutToReset)
                      << connect(model, &QAbstractItemModel::modelReset, this, reset)
                      << connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, aboutToReset)
                      << connect(model, &QAbstractItemModel::rowsRemoved, this, reset)
                      << connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, aboutToReset)
                      << connect(model, &QAbstractItemModel::rowsMoved, this, reset)
                      << connect(model, &QAbstractItemModel::columnsAboutToBeInserted, this, aboutToReset)
                      << connect(model, &QAbstractItemModel::columnsInserted, this, reset)
                      << connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this, aboutToReset)
                      << connect(model, &QAbstractItemModel::columnsRemoved, this, reset);
    // A table deleted first leaves nothing to show (the base class has let go of it already).
    sourceConnections << connect(model, &QObject::destroyed, this, [this] {
        stopPass();
        beginResetModel();
        rows.clear();
        endResetModel();
    });
    startPass();
}

void bmAlarmsProxy::refilter()
{
    // A pass under way runs to its end and another follows: restarting it at every mark
    // confirmed would never let a pass over a large journal end.
    if (passing) {
        passAgain = true;
        return;
    }
    startPass();
}

void bmAlarmsProxy::startPass()
{
    stopPass();
    if (!sourceModel())
        return;
    passing = true;
    passRow = 0;
    found.clear();
    passShowsAsItGoes = rows.empty();
    runSlice();
}

void bmAlarmsProxy::runSlice()
{
    QAbstractItemModel *model = sourceModel();
    if (!passing || !model)
        return;
    QElapsedTimer clock;
    clock.start();
    // New alarms come in while the pass runs: it goes to the table's end as it is now.
    const int end = model->rowCount();
    const int before = int(found.size());
    while (passRow < end) {
        const int stop = qMin(end, passRow + clockRows);
        for (; passRow < stop; ++passRow)
            if (accepts(passRow))
                found.push_back(passRow);
        if (passRow < end && clock.elapsed() >= sliceMs)
            break;
    }
    if (passShowsAsItGoes && int(found.size()) > before) {
        beginInsertRows(QModelIndex(), int(rows.size()), int(found.size()) - 1);
        rows.insert(rows.end(), found.begin() + before, found.end());
        endInsertRows();
    }
    if (passRow < end) {
        sliceTimer.start();
        return;
    }
    finishPass();
}

void bmAlarmsProxy::finishPass()
{
    passing = false;
    sliceTimer.stop();
    if (!passShowsAsItGoes) {
        // Alarms that came during the pass were shown already and are in what it found.
        replaceRows(std::move(found));
    }
    found = {};
    if (std::exchange(passAgain, false)) {
        startPass();
        return;
    }
    emit filtered();
}

void bmAlarmsProxy::stopPass()
{
    passing = false;
    passAgain = false;
    sliceTimer.stop();
    found = {};
}

void bmAlarmsProxy::rebuildNow()
{
    std::vector<int> all;
    if (QAbstractItemModel *model = sourceModel()) {
        const int end = model->rowCount();
        for (int row = 0; row < end; ++row)
            if (accepts(row))
                all.push_back(row);
    }
    // The table announced its new layout; ours goes with it.
    showRows(std::move(all));
}

void bmAlarmsProxy::replaceRows(std::vector<int> &&newRows)
{
    if (newRows == rows)
        return;
    emit layoutAboutToBeChanged();
    showRows(std::move(newRows));
}

void bmAlarmsProxy::showRows(std::vector<int> &&newRows)
{
    // A place a view holds follows its alarm, or goes with it.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &index : from) {
        const int sourceRow = index.row() < int(rows.size()) ? rows[size_t(index.row())] : -1;
        const auto it = std::lower_bound(newRows.begin(), newRows.end(), sourceRow);
        to << (it != newRows.end() && *it == sourceRow
                   ? createIndex(int(it - newRows.begin()), index.column())
                   : QModelIndex());
    }
    rows = std::move(newRows);
    changePersistentIndexList(from, to);
    emit layoutChanged();
}

void bmAlarmsProxy::sourceRowsInserted(const QModelIndex &parent, int first, int last)
{
    QAbstractItemModel *model = sourceModel();
    if (parent.isValid() || !model)
        return;
    if (last != model->rowCount() - 1) {
        // Rows within the table move the others: every row is tested again at once.
        stopPass();
        emit layoutAboutToBeChanged();
        rebuildNow();
        return;
    }
    // The first pass reaches them itself.
    if (passing && passShowsAsItGoes)
        return;
    std::vector<int> added;
    for (int row = first; row <= last; ++row)
        if (accepts(row))
            added.push_back(row);
    if (added.empty())
        return;
    beginInsertRows(QModelIndex(), int(rows.size()), int(rows.size() + added.size()) - 1);
    rows.insert(rows.end(), added.begin(), added.end());
    endInsertRows();
}

std::pair<int, int> bmAlarmsProxy::proxyRange(int first, int last) const
{
    const auto begin = std::lower_bound(rows.begin(), rows.end(), first);
    const auto end = std::upper_bound(begin, rows.end(), last);
    return {int(begin - rows.begin()), int(end - rows.begin())};
}

void bmAlarmsProxy::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                      const QList<int> &roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid() || topLeft.parent().isValid())
        return;
    const auto [begin, end] = proxyRange(topLeft.row(), bottomRight.row());
    if (begin < end)
        emit dataChanged(index(begin, topLeft.column()), index(end - 1, bottomRight.column()),
                         roles);
}

QModelIndex bmAlarmsProxy::mapToSource(const QModelIndex &proxyIndex) const
{
    QAbstractItemModel *model = sourceModel();
    if (!model || !proxyIndex.isValid() || proxyIndex.model() != this ||
        proxyIndex.row() >= int(rows.size()))
        return {};
    return model->index(rows[size_t(proxyIndex.row())], proxyIndex.column());
}

QModelIndex bmAlarmsProxy::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.model() != sourceModel() ||
        sourceIndex.parent().isValid())
        return {};
    const auto it = std::lower_bound(rows.begin(), rows.end(), sourceIndex.row());
    if (it == rows.end() || *it != sourceIndex.row())
        return {};
    return createIndex(int(it - rows.begin()), sourceIndex.column());
}

QModelIndex bmAlarmsProxy::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= int(rows.size()) || column < 0 ||
        column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex bmAlarmsProxy::parent(const QModelIndex &) const
{
    return {};
}

QModelIndex bmAlarmsProxy::sibling(int row, int column, const QModelIndex &idx) const
{
    return idx.isValid() ? index(row, column) : QModelIndex();
}

int bmAlarmsProxy::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int bmAlarmsProxy::columnCount(const QModelIndex &parent) const
{
    QAbstractItemModel *model = sourceModel();
    return parent.isValid() || !model ? 0 : model->columnCount();
}

bool bmAlarmsProxy::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && !rows.empty() && columnCount() > 0;
}

QVariant bmAlarmsProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    QAbstractItemModel *model = sourceModel();
    if (!model)
        return {};
    // Column titles are the table's; a row's title is its alarm's in the table.
    if (orientation == Qt::Horizontal)
        return model->headerData(section, orientation, role);
    if (section < 0 || section >= int(rows.size()))
        return {};
    return model->headerData(rows[size_t(section)], orientation, role);
}
