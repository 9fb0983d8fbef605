/*
 * Shows one zone's stored samples by reading the history files for each cell, so only the row
 * count is cached here. bind() picks the store and zone, refresh() compares the cached count with
 * the stored one and chooses the matching model signal, and the destruction of the store empties
 * the table.
 */
#include "client/models/bmadc.h"

#include "client/link/zuvivadc.h"
#include "server/journal/adcvaluetext.h"
#include "server/model/packeddatetime.h"

bmADC::bmADC(QObject *parent)
    : BmADCTable({QStringLiteral("Дата"), QStringLiteral("Время"), QStringLiteral("АЦП"),
                  QStringLiteral("Значение")},
                 -1, parent)
{
}

QString bmADC::cellText(int row, int column) const
{
    quint32 packed = 0;
    quint8 value = 0;
    // The map entries are dereferenced unchecked, so openHistory has to succeed first; otherwise
    // the cell is built from zeros.
    if (adc && adc->openHistory(fsh, false)) {
        packed = adc->mapFileD.value(fsh)->readRecord32(row);
        value = adc->mapFileA.value(fsh)->readRecord8(row);
    }
    switch (column) {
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

int bmADC::storedCount() const
{
    return adc ? qMax(adc->historyCount(fsh), 0) : 0;
}

void bmADC::bind(ZuvivADC *store, quint16 zone, quint8 deviceType, quint16 deviceVersion)
{
    beginResetModel();
    // Rebinding to another zone of the same store keeps the one existing connection instead of
    // adding a second.
    if (adc != store) {
        disconnect(storeWatch);
        storeWatch = store ? connect(store, &QObject::destroyed, this, [this] { storeDestroyed(); })
                           : QMetaObject::Connection();
    }
    type = deviceType;
    adc = store;
    version = deviceVersion;
    fsh = zone;
    // storedCount() reads adc and fsh, so both must be set by now.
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
        // An equal count can still hide changed samples, so views are made to read the cells
        // again.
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
