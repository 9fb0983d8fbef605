#pragma once

#include <QAbstractProxyModel>
#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <vector>

#include "client/link/zuvivcalarms.h"

// The current (untreated) or the treated alarms of the alarm table, as the merged alarm journal
// marks them, in the table's order. The owner filters again when a server confirms a treated
// alarm. It holds the accepted rows of the table: new alarms at the table's end are tested and
// appended alone, and a pass over every alarm (the first one, and each filtering again) runs in
// slices of a few milliseconds, so a journal of a million alarms holds the window no longer
// than a slice. During a new pass the rows found before stay shown (new alarms join them at
// once) and are replaced when the pass is through; the first pass shows its rows as it finds
// them.
class bmAlarmsProxy : public QAbstractProxyModel
{
    Q_OBJECT

public:
    bmAlarmsProxy(ZuvivCAlarms *journal, bool treated, QObject *parent = nullptr);

    bool treated() const { return wantTreated; }
    // Runs the test again over every row.
    void refilter();
    // Whether a pass over the rows is under way.
    bool isFiltering() const { return passing; }
    // How long one slice of a pass may hold the thread.
    int sliceMs = 8;

    void setSourceModel(QAbstractItemModel *model) override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    // A pass over every row is through.
    void filtered();

private:
    bool accepts(int sourceRow) const;
    // Starts a pass; the first one (nothing shown yet) shows rows as it finds them.
    void startPass();
    void runSlice();
    void finishPass();
    void stopPass();
    // Tests every row now (the table was laid out anew) and shows the result.
    void rebuildNow();
    // Shows `found` instead of the rows shown, keeping the places the views hold.
    void replaceRows(std::vector<int> &&found);
    // The same within a layout change already announced.
    void showRows(std::vector<int> &&found);
    void sourceRowsInserted(const QModelIndex &parent, int first, int last);
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                           const QList<int> &roles);
    // Proxy rows of source rows first to last: [begin, end).
    std::pair<int, int> proxyRange(int first, int last) const;

    bool wantTreated;
    QPointer<ZuvivCAlarms> journal;
    // Source rows shown, ascending.
    std::vector<int> rows;
    // The pass under way: rows found so far and the next source row to test.
    std::vector<int> found;
    int passRow = 0;
    bool passing = false;
    bool passShowsAsItGoes = false;
    // A refilter asked while the pass ran: one more pass after it.
    bool passAgain = false;
    QTimer sliceTimer;
    QList<QMetaObject::Connection> sourceConnections;
};
