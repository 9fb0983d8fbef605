/*
 * Keeps the latest texts of a fixed set of zones, one row each. setZones() fixes the rows and
 * updateZone() fills them; the texts are keyed by zone, and the zones list turns a row into its
 * key.
 */
#include "client/models/bmadcd.h"

bmADCD::bmADCD(QObject *parent) : BmADCTable(liveCaptions(), 1, parent) {}

QString bmADCD::cellText(int row, int column) const
{
    const quint16 zone = zoneAt(row);
    switch (column) {
    case 0:
        return times.value(zone);
    case 1:
        return zoneNames.value(zone);
    case 2:
        return raws.value(zone);
    default:
        return values.value(zone);
    }
}

void bmADCD::setZones(const QMap<quint16, QString> &names)
{
    beginResetModel();
    times.clear();
    raws.clear();
    values.clear();
    zoneNames = names;
    // QMap returns its keys sorted, so zones 7, 2 and 5 become rows 0, 1 and 2 as 2, 5 and 7.
    zones = zoneNames.keys();
    rows = int(zones.size());
    endResetModel();
}

void bmADCD::updateZone(quint16 zone, const QString &time, const QString &raw, const QString &value)
{
    if (!zoneNames.contains(zone))
        return;
    times.insert(zone, time);
    raws.insert(zone, raw);
    values.insert(zone, value);
    const int row = int(zones.indexOf(zone));
    emit dataChanged(index(row, 0), index(row, columns - 1));
}
