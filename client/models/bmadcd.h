#pragma once

#include "client/models/bmadctable.h"

#include <QList>
#include <QMap>
#include <QString>

// The latest live analog measurement of each zone of a fixed set (the zones of a partition or
// of a device), one row per zone in ascending zone-key order: time, caption, raw value, value
// text, as the window makes them.
class bmADCD : public BmADCTable
{
    Q_OBJECT

public:
    explicit bmADCD(QObject *parent = nullptr);

    // Zone key -> caption becomes the set of zones, all without a value, inside one reset.
    void setZones(const QMap<quint16, QString> &names);
    // A listed zone's measurement replaces its texts and changes its row; others are ignored.
    void updateZone(quint16 zone, const QString &time, const QString &raw, const QString &value);

    // The zone of a row; 0 outside the list.
    quint16 zoneAt(int row) const { return zones.value(row, 0); }

private:
    QString cellText(int row, int column) const override;

    QList<quint16> zones;
    QMap<quint16, QString> times;
    QMap<quint16, QString> zoneNames;
    QMap<quint16, QString> raws;
    QMap<quint16, QString> values;
};
