#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QMap>
#include <QString>

class DataKeys;

// The device tab's table: one row per controller of the device list, ascending by address.
// Address and description edits are checked here and handed to the main window by signal; the
// model changes no data of its own.
class BmDev : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit BmDev(QObject *parent = nullptr);

    int rowTotal = 0;
    int columnTotal = 5;
    QMap<quint8, QString> typeNames;
    QMap<quint8, quint8> *types = nullptr;
    QMap<quint8, QString> *descriptions = nullptr;
    QMap<quint8, DataKeys *> *keySets = nullptr;
    QByteArray addresses;

    // Takes a copy of the type names and the main window's maps, and fills the rows.
    void bind(const QMap<quint8, QString> &deviceTypeNames, QMap<quint8, quint8> *deviceTypes,
              QMap<quint8, QString> *deviceDescriptions, QMap<quint8, DataKeys *> *keySetMap);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void signalChangeAddr(uchar addr, uchar addr2);
    void signalChangeDescr(uchar addr, QString value);

public slots:
    void update();

private:
    void fillRows();
    bool flagAnswer(quint8 address, int column) const;
};
