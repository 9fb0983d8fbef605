#pragma once

#include <QAbstractTableModel>
#include <QMap>
#include <QPointer>

class ZuvivClient;
class ZuvivCPKU;
class ZuvivPKU;

// Parameters and values of what is selected in the device tree: a server's link, a console's
// line and exchange rate, or a device with the states and readings of its power inputs.
// Read-only. The registry and the console are held through guarded pointers: consoles are
// deleted when they are removed and whenever the server links restart, and a console gone
// reads as none (its cells empty).
class bmDevInfo : public QAbstractTableModel
{
public:
    using ClientMap = QMap<quint8, ZuvivClient *>;

    bmDevInfo() = default;

    void setClients(const ClientMap *clients, ZuvivCPKU *registry);
    void selectDevice(quint8 server, quint8 pku, quint8 device);
    void setRS(quint16 pkuAddr, quint32 speed1, quint32 speed60);
    void setADC(quint16 pkuAddr, quint16 zone, quint8 value);
    void requestADC();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // "n байт" up to 1023, else "n÷1024,n mod 1024 Кбайт".
    static QString byteText(quint32 count);
    static QString portTypeName(quint8 kind);

    quint8 mode() const { return displayMode; }

private:
    QString parameterText(int row) const;
    QString valueText(int row) const;
    QString readingText(quint8 channel) const;
    QString zoneStateText(quint8 zone) const;
    // Zone of a state row, 0 when the row is not one.
    quint8 stateRowZone(int row) const;

    int rows = 0;
    int columns = 2;
    const ClientMap *clients = nullptr;
    QPointer<ZuvivCPKU> registry;
    QPointer<ZuvivPKU> console;
    quint8 displayMode = 0;
    quint8 serverNum = 0;
    quint8 pkuNum = 0;
    quint8 deviceNum = 0;
    quint8 deviceType = 0;
    quint16 deviceVersion = 0;
    quint8 firstPowerZone = 0;
    quint32 speed1 = 0;
    quint32 speed60 = 0;
    QMap<quint8, quint8> powerValues;
};
