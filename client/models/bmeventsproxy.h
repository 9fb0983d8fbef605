#pragma once

#include <QBitArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class ZuvivIEvents;

// Filters the event table by the operator's criteria, asking the journal of the source table
// (a bmEvents) directly. The owner sets the parameters, then filters again by attaching the
// source model anew: one pass over all records in order. startFiltering makes that pass in slices
// from the event loop, so a million records never hold the window: the source is attached
// when the pass is done, with the rows it accepted.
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

    // Drops the rows of a finished slice pass and stops a running one.
    void setSourceModel(QAbstractItemModel *model) override;

    // Filters model in slices of about sliceMs each, the event loop served between them, and
    // attaches it when done (signalFilterDone). What fits in the first slice is done at once.
    // A reset or new layout of model meanwhile starts the pass again; records appended
    // meanwhile are tested when the model is attached.
    void startFiltering(QAbstractItemModel *model);
    bool isFiltering() const { return passModel != nullptr; }
    // Milliseconds of the last pass, from its start to the model attached.
    qint64 lastPassMs() const { return passMs; }
    int sliceMs = 20;
    // Rows tested between two looks at the slice's clock.
    int sliceCheckRows = 2048;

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
    // A pass of startFiltering is done and its model attached.
    void signalFilterDone();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    void reportProgress(int row) const;
    // The criteria for record r of j, in row order (the zone follow mode keeps state).
    bool accepts(ZuvivIEvents *j, int r) const;
    void runSlice();
    void stopPass();
    void dropAccepted();

    mutable qint64 progressStep = 0;
    mutable qint64 progressThreshold = 0;

    // The slice pass: its model, the next row, the rows it covers and what it found.
    QPointer<QAbstractItemModel> passModel;
    int passRow = 0;
    int passEnd = 0;
    bool passRestart = false;
    std::vector<bool> passAccepted;
    QList<QMetaObject::Connection> passWatch;
    QTimer passTimer;
    QElapsedTimer passClock;
    qint64 passMs = 0;
    bool attaching = false;
    // The result of the finished pass, answered for rows below its size while its model
    // stays attached and unchanged; the follow set as the pass left it, for the rows after.
    std::vector<bool> accepted;
    std::unique_ptr<QSet<QString>> followAfterPass;
    QList<QMetaObject::Connection> acceptedWatch;
};
