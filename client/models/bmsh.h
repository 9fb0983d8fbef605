#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QMap>
#include <QPointer>

#include "client/link/zuvivpku.h"

// The duty tab's tree of one console: its configured devices, under each first its zones, then
// its relays, with descriptions and live states in their colours. The main window binds one
// console at a time and turns the current row into a zone or relay command.
//
// Internal id: a device row r is r * 2; a unit row r under device row p is
// ((p * 2) << 16) | (r * 2) | 1, so its device row is (id >> 17) & 0x7FFF.
//
// The devices and their zone and relay lists are taken at binding, so rows change only inside
// the resets of setPKU and clearPKU. A console destroyed while bound unbinds the model.
class bmSh : public QAbstractItemModel
{
    Q_OBJECT

public:
    bmSh();
    ~bmSh() override;

    // Null does nothing; a bound model is unbound first.
    void setPKU(ZuvivPKU *pku);
    void clearPKU();
    ZuvivPKU *pku() const { return console; }

    // 4 for a device row, 0 for a zone, 1 for a relay (the unitType values); -1 unbound.
    int unitType(int row, quint32 id) const;
    int unitType(const QModelIndex &index) const
    {
        return unitType(index.row(), quint32(index.internalId()));
    }
    // The unit a row stands for: a device address, or device * 256 + zone or relay number;
    // 0 when the row is beyond its list or the model is unbound.
    quint16 unitNumber(int row, quint32 id) const;
    // A zone row arms (2) or disarms (0) its zone, a device row all its zones.
    void controlSh(int row, quint32 id, quint8 command);
    // A relay row switches its relay with the program.
    void controlRelay(int row, quint32 id, quint8 program);

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

public slots:
    void slotUpdateDeviceAgreg(ushort pkuAddr, uchar device);
    void slotUpdateSh(ushort pkuAddr, ushort sh);
    void slotUpdateRl(ushort pkuAddr, ushort rl);

private:
    static bool isUnit(quint32 id) { return id & 1; }
    static int deviceRowOf(quint32 id) { return int((id >> 17) & 0x7FFF); }
    quint8 deviceAt(int row) const { return devices.value(row); }
    void consoleGone();
    void relayout();

    QPointer<ZuvivPKU> console;
    QList<quint8> devices;
    QMap<quint8, QList<quint8>> zones;
    QMap<quint8, QList<quint8>> relays;
};
