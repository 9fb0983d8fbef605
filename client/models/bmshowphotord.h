#pragma once

#include <QAbstractItemModel>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QModelIndexList>
#include <QSet>

class ZuvivPKU;

// Consoles, their access controllers (types 4 and 16) and readers, in which the operator
// chooses the readers whose key presentations are reported. Keeps the excluded readers as
// reader keys (console key << 16 | device << 8 | reader), which outlive rebuilds of the tree.
class BmShowPhotoRD : public QAbstractItemModel
{
    Q_OBJECT

public:
    BmShowPhotoRD() = default;

    void setVerify(const QModelIndexList &indexes, bool verify);
    QByteArray toByteArray() const;
    // A short or damaged value leaves the set empty (every reader verified).
    void fromByteArray(const QByteArray &data);
    const QSet<quint32> &excludedReaders() const { return excluded; }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

public slots:
    void update(QMap<quint16, ZuvivPKU *> mPku);
    void update();

private:
    ZuvivPKU *consoleAt(int row) const;
    quint8 deviceAt(int consoleRow, int deviceRow) const;
    QList<quint8> readersOf(ZuvivPKU *pku, quint8 device) const;
    void collect(const QModelIndex &index, QSet<quint32> &keys) const;

    QMap<quint16, ZuvivPKU *> consoles;
    QList<quint16> consoleKeys;
    QMap<quint16, QByteArray> readerDevices;
    QSet<quint32> excluded;
};
