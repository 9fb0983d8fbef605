#pragma once

#include "client/models/journalrowsmodel.h"

#include <QPointer>

#include "client/link/zuvivsevents.h"
#include "server/journal/zuvivievents.h"

// The event table: row r is record r of the journal shown, every cell read from the journal
// when asked. 9 columns, or 11 with the reception date and time.
class bmEvents : public JournalRowsModel
{
    Q_OBJECT

public:
    // Over the journal an events source currently selects.
    explicit bmEvents(ZuvivSEvents *source, QObject *parent = nullptr);
    // Over one journal for its whole life.
    explicit bmEvents(ZuvivIEvents *journal, QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The journal whose records the rows are now.
    ZuvivIEvents *journal() const;

    // 0 no colours; 1 to 4 the colour modes. Views are told through a layout change.
    quint8 colorMode() const { return mode; }
    void setColorMode(quint8 colorMode);
    // 9 or 11 (with "Дата2" and "Время2"); other counts are refused. Resets the model.
    void setColumnCount(int count);
    // The console column also shows the journal's path. Resets the model.
    bool showPkuName() const { return pkuNames; }
    void setShowPkuName(bool show);

public slots:
    // A console journal's number after appended records; 0 after a reorder or a change of
    // journal, which lays the whole table out again.
    void slotUpdateEvents(ushort pkuNum);

private:
    QVariant colour(ZuvivIEvents *journal, int row, int column, int role) const;

    int columns = 9;
    QPointer<ZuvivSEvents> source;
    QPointer<ZuvivIEvents> fixedJournal;
    quint8 mode = 0;
    bool pkuNames = false;
};
