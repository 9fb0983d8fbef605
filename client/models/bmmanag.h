#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>

#include "client/link/zuvivpku.h"

// The duty tab's three linked tables of one console: its partition groups, the partitions of
// a group, and the zones, exits and devices of a partition. Each row shows a number and a
// description with the live state; its first cell is coloured by that state. Every model
// guards its console: one destroyed while bound leaves the model unbound and empty.
class BmManagTable : public QAbstractTableModel
{
    Q_OBJECT

public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    ZuvivPKU *pku() const { return console; }

    // Binds the console (a null one only unbinds).
    void setPKU(ZuvivPKU *pku);
    void clearPKU();

protected:
    BmManagTable(const QString &firstHeader);
    void relayout();
    void refreshRow(int row);
    // An update of the item at `position` of its list, whose rows start at `offset`: item 0
    // means every item changed, an item not listed (position -1) changes no row.
    void refreshItem(quint16 item, qsizetype position, int offset = 0);
    // Column 0's colours for a display byte, on the given defaults.
    static QVariant cellColour(int role, quint8 colourByte, Qt::GlobalColor background,
                               Qt::GlobalColor text);
    // Fills the lists of a newly bound console, inside the model reset.
    virtual void fillFrom(ZuvivPKU &) {}
    virtual void connectConsole(ZuvivPKU *pku) = 0;
    // Empties the lists and selection, inside the model reset.
    virtual void clearLists() = 0;

    int rows = 0;
    int columns = 2;
    QPointer<ZuvivPKU> console;

private:
    QString header;
};

class BmManag_GParts : public BmManagTable
{
    Q_OBJECT

public:
    BmManag_GParts();

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The group of a row, 0 beyond the list.
    quint16 groupAt(int row) const { return groups.value(row); }
    const QList<quint16> &groupList() const { return groups; }

public slots:
    void slotUpdateGPart(ushort pkuAddr, ushort gpart);

private:
    void fillFrom(ZuvivPKU &pku) override;
    void connectConsole(ZuvivPKU *pku) override;
    void clearLists() override;

    QList<quint16> groups;
};

class BmManag_Parts : public BmManagTable
{
    Q_OBJECT

public:
    // The group that stands for every partition.
    static constexpr quint16 allParts = 0xFFFF;

    BmManag_Parts();

    // The partitions of the group (allParts: every configured partition).
    void setGPart(quint16 gpart);
    quint16 gpart() const { return selectedGroup; }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    quint16 partAt(int row) const { return partList.value(row); }
    const QList<quint16> &parts() const { return partList; }

public slots:
    void slotUpdatePart(ushort pkuAddr, ushort part);

private:
    void connectConsole(ZuvivPKU *pku) override;
    void clearLists() override;

    quint16 selectedGroup = 0;
    QList<quint16> partList;
};

class BmManag_Sh : public BmManagTable
{
    Q_OBJECT

public:
    BmManag_Sh();

    // Lists the partition's zones, exits and devices from the console's configuration.
    void setPart(quint16 part);
    quint16 part() const { return selectedPart; }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Rows 0 .. zoneCount - 1 are zones, then exits up to zoneExitCount - 1, then devices.
    quint16 zoneBoundary() const { return zoneCount; }
    quint16 exitBoundary() const { return zoneExitCount; }
    const QList<quint16> &zones() const { return zoneList; }
    const QList<quint16> &exits() const { return exitList; }
    const QList<quint8> &devices() const { return deviceList; }

public slots:
    void slotUpdateSh(ushort pkuAddr, ushort fsh);
    void slotUpdateEx(ushort pkuAddr, ushort fex);
    void slotUpdateDev(ushort pkuAddr, uchar dev);

private:
    void connectConsole(ZuvivPKU *pku) override;
    void clearLists() override;
    // The state code a device row names: its shown state when the console found it (152
    // without one), else 0.
    quint8 deviceCode(quint8 device) const;

    quint16 selectedPart = 0;
    QList<quint16> zoneList;
    QList<quint16> exitList;
    QList<quint8> deviceList;
    quint16 zoneCount = 0;
    quint16 zoneExitCount = 0;
};
