#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QMap>
#include <QStringList>

// The names of the access levels (0-99), shown in a table of number and name and kept in the
// levels file. Levels 0, 1 and 2 always exist. Not editable through the model: the editing
// slots change levels inside a reset and call rebuildNumbers.
class BmLevel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit BmLevel(QObject *parent = nullptr);

    int rowTotal = 0;
    int columnTotal = 2;
    QMap<quint8, QString> levels;
    QByteArray numbers; // the keys of levels, one per row

    static constexpr int maxLevel = 99;

    void rebuildNumbers();
    // Replaces the table by the levels file, plus the standard levels it does not name.
    void loadLevels();
    // Writes the levels file; false (reported, the old file kept) when it cannot be written.
    bool saveLevels();
    // "Запрет", then "%1 (%2)" for every level: the choices of the level combo boxes.
    QStringList choiceTexts() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
};
