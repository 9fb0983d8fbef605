#pragma once

#include <QAbstractTableModel>

// A table whose rows are records of a journal (or entries of a list) that it does not hold: it
// keeps only the row count and follows the journal's count when told to. Qt's model contract
// never lets the count change inside a layout change, so a change of count is always an
// insertion or a reset.
class JournalRowsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit JournalRowsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;

protected:
    // Appended records (whole false): rows count … newCount - 1 are inserted; the same count
    // does nothing. A reorder or another journal (whole true): the old rows are laid out anew,
    // then the new ones inserted. A smaller count in either case resets the model.
    void followCount(qint64 newCount, bool whole);
    // Counts beyond what a view can address stay at the last addressable row.
    static int clampedRows(qint64 count);

    int rows = 0;
};
