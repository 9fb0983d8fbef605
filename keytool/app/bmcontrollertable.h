#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <functional>

class DataKeys;

// What the key holders' and the groups' tables have alike: a few fixed columns, then one column
// per controller headed by its description, and rows rebuilt from the model's own names and
// every controller's key set. The key sets and descriptions belong to the main window; the
// model points at them.
class BmControllerTable : public QAbstractTableModel
{
    Q_OBJECT

public:
    int rowTotal = 0;
    int columnTotal;
    QByteArray addresses; // controller of the first controller column + i
    QMap<quint8, DataKeys *> *keySets = nullptr;
    QMap<quint8, QString> *descriptions = nullptr;
    QStringList headers;
    QMap<quint8, QString> levelNames;

    // Inside one reset: both pointers, the addresses of the key sets in ascending order, the
    // headers, then the rows.
    void setup(QMap<quint8, QString> *descriptionMap, QMap<quint8, DataKeys *> *keySetMap);
    virtual void rebuildRows() = 0;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;

public slots:
    // The rows and headers again, inside one reset; the addresses stay.
    void update();
    void update2();

protected:
    BmControllerTable(int fixedColumns, QObject *parent);

    // The key set of a controller column; null for a fixed column or a controller without one.
    DataKeys *controllerAt(int column) const;
    // Calls `visit` with every controller's key set.
    void forEachKeySet(const std::function<void(const DataKeys &)> &visit) const;
    // The key set that an edit of a controller column goes to, with the entered level cut to
    // 8 bits; null when the column names no controller or the entry is no number.
    DataKeys *levelEdit(int column, const QVariant &value, qint8 *level) const;
    // A controller cell: the name of the level that `levels` holds for `key` (for editing, its
    // number); an empty text where it holds none.
    template <typename Levels, typename Key>
    QVariant levelCell(const Levels &levels, const Key &key, int role) const
    {
        const auto it = levels.constFind(key);
        if (it == levels.cend())
            return QString();
        const quint8 level = quint8(it.value());
        if (role == Qt::EditRole)
            return QString::number(level);
        return levelNames.value(level, QString::number(level));
    }
    template <typename T, typename Less = std::less<T>>
    static QList<T> sortedRows(const QSet<T> &names, Less less = Less())
    {
        QList<T> rows(names.cbegin(), names.cend());
        std::sort(rows.begin(), rows.end(), less);
        return rows;
    }

private:
    void rebuildHeaders();

    const int fixedColumns;
};
