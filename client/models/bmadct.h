#pragma once

#include "client/models/bmadctable.h"

#include <QStringList>

// A growing log of live analog measurements, one row per measurement (time, zone, raw value,
// value text), as the window makes the texts. It keeps at most limit() rows and drops the
// oldest first: while the window is hidden, a plan's requests keep adding rows, and an operator
// station runs for months.
class bmADCT : public BmADCTable
{
    Q_OBJECT

public:
    static constexpr int defaultLimit = 100000;

    explicit bmADCT(QObject *parent = nullptr);

    // One row at the end, after dropping the oldest rows beyond the limit.
    void append(const QString &time, const QString &zone, const QString &raw, const QString &value);
    // No rows, inside one reset.
    void clear();

    int limit() const { return maxRows; }
    // At least 1; rows beyond a lowered limit are dropped at once, oldest first.
    void setLimit(int rows);

private:
    QString cellText(int row, int column) const override;
    void dropOldest(int count);

    QStringList times;
    QStringList zones;
    QStringList raws;
    QStringList values;
    int maxRows = defaultLimit;
};
