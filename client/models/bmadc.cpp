#include "client/models/bmadc.h"

#include "client/link/zuvivadc.h"
#include "server/journal/adcvaluetext.h"
#include "server/model/packeddatetime.h"

bmADC::bmADC(QObject *parent) : QAbstractTableModel(parent) {}

int bmADC::rowCount(const QModelIndex &parent) const
{
    // Cells have no children: a table that gave them rows would read as a tree.
    return parent.isValid() ? 0 : rows;
}

int bmADC::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant bmADC::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    if (index.column() > 3)
        return QString();
    quint32 packed = 0;
    quint8 value = 0;
    if (adc && adc->openHistory(fsh, false)) {
        packed = adc->mapFileD.value(fsh)->readRecord32(index.row());
        value = adc->mapFileA.value(fsh)->readRecord8(index.row());
    }
    switch (index.column()) {
    case 0:
        return dateText(packed);
    case 1:
        return timeText(packed);
    case 2:
        return QString::number(value);
    default:
        return adcValueText(type, quint8(fsh & 0xFF), value, version);
    }
}

QVariant bmADC::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("Дата");
    case 1:
        return QStringLiteral("Время");
    case 2:
        return QStringLiteral("АЦП");
    case 3:
        return QStringLiteral("Значение");
    default:
        return QString();
    }
}

int bmADC::storedCount() const
{
    return adc ? qMax(adc->historyCount(fsh), 0) : 0;
}

void bmADC::bind(ZuvivADC *store, quint16 zone, quint8 deviceType, quint16 deviceVersion)
{
    beginResetModel();
    if (adc != store) {
        disconnect(storeWatch);
        storeWatch = store ? connect(store, &QObject::destroyed, this, [this] { storeDestroyed(); })
                           : QMetaObject::Connection();
    }
    type = deviceType;
    adc = store;
    version = deviceVersion;
    fsh = zone;
    rows = storedCount();
    endResetModel();
}

void bmADC::refresh()
{
    const int count = storedCount();
    if (count > rows) {
        beginInsertRows(QModelIndex(), rows, count - 1);
        rows = count;
        endInsertRows();
    } else if (count == rows) {
        emit layoutAboutToBeChanged();
        emit layoutChanged();
    } else {
        // A layout change must not change the row count: views and proxies would keep rows
        // that no longer exist.
        beginResetModel();
        rows = count;
        endResetModel();
    }
}

void bmADC::storeDestroyed()
{
    // The guarded pointer is already null here, so nothing reads the store while the views
    // take the reset.
    beginResetModel();
    rows = 0;
    endResetModel();
}
