#pragma once

#include <QAbstractItemModel>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>

#include "client/link/zuvivclient.h"
class ZuvivCPKU;
#include "client/link/zuvivpku.h"

// The devices tab's tree: every server of the server list, under each the consoles it
// reported, under each console its configured and found devices. Six columns compare the
// configuration with what the consoles found and show tamper and power states in their
// colours. Read-only; GUI thread only.
//
// Internal id of an index: bits 0-1 the level (0 server, 1 console, 2 device), bits 2-9 the row,
// bits 10-31 the parent's id. Server row r: r * 4; console row: (r * 4) | (server id << 10) | 1;
// device row: (r * 4) | (console id << 10) | 2.
//
// A console's device rows change only with a signal: its list is rebuilt when the console
// announces a new device list (and at a reset), and the change goes out as row removals and
// insertions under the console row. Links, registry and consoles are guarded: one destroyed
// while bound is never read again.
class bmDevice : public QAbstractItemModel
{
    Q_OBJECT

public:
    bmDevice();
    ~bmDevice() override;

    // Binds once: a second call while the registry lives does nothing. The map stays the
    // caller's; it is read again at every change of the registry's console set.
    void setClients(const QMap<quint8, ZuvivClient *> *clients, ZuvivCPKU *registry);

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // What a row stands for: level 0 server, 1 console, 2 device (-1 for an invalid index), and
    // its server, console and device numbers (0 where the level has none or the row is gone).
    struct Row
    {
        int level = -1;
        quint8 server = 0;
        quint8 console = 0;
        quint8 device = 0;
    };
    Row rowOf(const QModelIndex &index) const;

public slots:
    void slotlUpdateCPKU();
    void slotChangedConnection(uchar serverNum);
    void slotUpdateDeviceList(ushort pkuAddr);
    void slotUpdateDeviceState(ushort pkuAddr, uchar device);

private:
    static quint32 idOf(const QModelIndex &index) { return quint32(index.internalId()); }
    ZuvivPKU *console(quint8 server, quint8 number) const;
    ZuvivClient *link(quint8 server) const;
    int serverRow(quint8 server) const;
    int consoleRow(quint8 server, quint8 number) const;
    QModelIndex consoleIndex(quint8 server, quint8 number) const;
    void disconnectConsoles();
    void unbind();
    void consoleGone(ushort key);
    // Brings the stored device list of the console to target through removals and insertions.
    void applyDeviceList(ushort key, const QList<quint8> &target);
    void relayout();

    const QMap<quint8, ZuvivClient *> *clientMap = nullptr;
    QPointer<ZuvivCPKU> registry;
    QMap<ushort, QPointer<ZuvivPKU>> consoles;
    QMap<uchar, QByteArray> consoleLists;
    QByteArray servers;
    QMap<quint8, QPointer<ZuvivClient>> links;
    // Console key -> its device list as last built, the rows under the console.
    QMap<ushort, QList<quint8>> deviceLists;
};
