#include "client/models/bmadcd.h"

bmADCD::bmADCD(QObject *parent) : QAbstractTableModel(parent) {}

int bmADCD::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int bmADCD::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant bmADCD::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0)
        return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() == 1 ? QVariant() : QVariant(int(Qt::AlignCenter));
    if (role != Qt::DisplayRole)
        return {};
    const quint16 zone = zoneAt(index.row());
    switch (index.column()) {
    case 0:
        return times.value(zone);
    case 1:
        return zoneNames.value(zone);
    case 2:
        return raws.value(zone);
    case 3:
        return values.value(zone);
    default:
        return QString();
    }
}

QVariant bmADCD::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("Время");
    case 1:
        return QStringLiteral("Шлейф сигнализации");
    case 2:
        return QStringLiteral("АЦП");
    case 3:
        return QStringLiteral("Значение");
    default:
        return QString();
    }
}

void bmADCD::setZones(const QMap<quint16, QString> &names)
{
    beginResetModel();
    times.clear();
    raws.clear();
    values.clear();
    zoneNames = names;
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
