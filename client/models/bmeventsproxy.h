#pragma once

#include <QBitArray>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

#include <memory>

class ZuvivIEvents;

// Filters the event table by the operator's criteria, asking the journal of the source table
// (a bmEvents) directly. The owner sets the parameters, then filters again by attaching the
// source model anew: one pass over all records in order.
class bmEventsProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit bmEventsProxy(QObject *parent = nullptr);
    ~bmEventsProxy() override;

    // Every criterion at the value that restricts nothing; the follow set emptied.
    void resetParameters();
    // The journal whose records the source rows are; null without a bmEvents source.
    ZuvivIEvents *journal() const;

    // Parameters, written directly by the owner before it filters.
    qint32 total = 0;          // record count the percentage refers to
    bool showProgress = false; // emit signalPercentDone while filtering
    bool onlyAlarms = false;   // alarm-class records only; the kinds are then not looked at
    bool useDates = false;
    QBitArray kinds;           // accepted kind values 0 to 9
    const QBitArray allKinds;  // every kind
    quint16 part = 0;          // 0: any partition
    quint8 device = 255;       // 255: any device
    quint8 event = 0;          // 0: any event code
    quint8 classSel = 0;       // 0: no unit test; 8 zone, 16 relay, 32 reader; others: unit only
    quint8 unit = 0;
    quint32 dateFrom = 0;      // packed console date-times, both inclusive
    quint32 dateTo = 0;
    QString user;              // exact key holder text; empty: anyone
    quint16 zone = 0;          // 0: any zone
    bool zoneFollow = false;   // also each holder's next record after the zone
    // Holders seen in the zone during the pass; none until the first one.
    mutable std::unique_ptr<QSet<QString>> followNames;

signals:
    // Filtering progress in whole percent, 1 to 100.
    void signalPercentDone(int percent);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    void reportProgress(int row) const;

    mutable qint64 progressStep = 0;
    mutable qint64 progressThreshold = 0;
};
