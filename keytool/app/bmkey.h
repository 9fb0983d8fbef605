#pragma once

#include "keytool/app/bmcontrollertable.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

// Row order of the key holders' table: shorter codes first, then by unsigned bytes.
bool keyCodeLess(const QByteArray &a, const QByteArray &b);

// The key holders' table: one row per key code known from a holder record or from a
// controller's key set. Columns 0-4: personnel number, name, department/position/note, key code,
// access group; column 5 + i: the level of the key in the controller at addresses[i]. Edits
// report through signalChange and signalRenameKey, not dataChanged.
class BmKEY : public BmControllerTable
{
    Q_OBJECT

public:
    explicit BmKEY(QObject *parent = nullptr);

    quint8 noteColumn = 0; // column 2: 0 nothing, 1 department, 2 position, 3 note

    // The holder records: a record exists exactly for the codes of nameByKey.
    QMap<QByteArray, QString> nameByKey;
    QMap<QByteArray, QString> noteByKey;
    QMap<QByteArray, QString> departmentByKey;
    QMap<QByteArray, QString> positionByKey;
    QMap<QByteArray, QString> groupByKey;
    QMap<QByteArray, QString> numberByKey;

    QList<QByteArray> keys; // one per row, by keyCodeLess; rebuilt by rebuildRows only

    bool autoCrc = true; // a 10-digit entry gets family code 01 and its check byte

    void rebuildRows() override;

    // The key holders' file, every controller's keys to program and the groups file. A step
    // that fails is reported and the others still run; false when any failed, so the caller
    // keeps the edits.
    bool saveKeys();
    // Every controller's keys to program, the key holders' file and the groups file; the groups
    // are applied to the controllers. One model reset.
    void loadKeys();

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The code an entry of the key column comes to (letters, length rules, check byte added);
    // empty when the entry is refused, with *error the text for the operator.
    QByteArray keyFromEntry(const QString &entry, QString *error) const;

signals:
    void signalRenameKey(QByteArray key1, QByteArray key2);
    void signalChange(uchar col);

private:
    QByteArray keyAt(int row) const;
    bool hasRow(const QByteArray &key) const;
    bool setNumber(const QByteArray &key, const QString &number);
    bool setKeyCode(const QByteArray &key, const QString &entry);
    bool setGroup(const QByteArray &key, const QString &group);
    bool setLevel(const QByteArray &key, int column, const QVariant &value);
    bool blockedInController(const DataKeys *keys, const QByteArray &key) const;

    // First slot of each text in a controller's device list, built when a cell first asks and
    // dropped with every rebuild of the rows.
    mutable QHash<quint8, QHash<QByteArray, qsizetype>> devSlots;
};
