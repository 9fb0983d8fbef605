#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QPointer>
#include <QString>

class ZuvivPKU;

// Where the key holders of one console were last seen, by holder (kind 0), by reader (kind 1)
// or by access zone (kind 2). Holds the console through a guarded pointer; once it is gone the
// tree keeps its contents and stops following pushes.
class BmZones : public QAbstractItemModel
{
    Q_OBJECT

public:
    BmZones() = default;

    void setPKU(ZuvivPKU *pku);
    void clearPKU(bool reset);
    void setViewKind(quint8 kind);
    void updateNameList();
    void rebuild();

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

public slots:
    void slotZone(ushort numPKU, ushort frd, ushort zone, QString name);

private:
    QString readerText(quint16 reader) const;
    QStringList namesUnder(int topRow) const;

    quint8 viewKind = 0;
    QPointer<ZuvivPKU> console;
    QMap<QString, quint16> lastReaders;
    QMap<QString, quint16> lastZones;
    QList<QString> names;
    QMultiMap<quint16, QString> groups;
    QList<quint16> groupKeys;
};
