#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QMap>
#include <QStringList>

class DataKeys;

// The access groups' table: one row per group name, column 0 the name, column k the group's
// level in the controller at addresses[k - 1]. A group's settings live in each controller's key
// set; the model points at the main window's maps.
class BmGroup : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit BmGroup(QObject *parent = nullptr);

    int rowTotal = 0;
    int columnTotal = 1;
    QByteArray addresses;
    QMap<quint8, DataKeys *> *keySets = nullptr;
    QMap<quint8, QString> *descriptions = nullptr;
    QStringList headers;
    QStringList groups;
    QMap<quint8, QString> levelNames;

    void setup(QMap<quint8, QString> *descriptionMap, QMap<quint8, DataKeys *> *keySetMap);
    // groups = the names of groups plus every group a controller has settings for, sorted.
    void rebuildRows();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Column 0 renames the group on every controller; column k sets its level there.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void signalRenameGroup(QString oldName, QString newName);
    void signalChange(uchar col);

public slots:
    void update();
    void update2();

private:
    DataKeys *controllerAt(int column) const;
    void rebuildHeaders();
};
