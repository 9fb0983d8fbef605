#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QMap>
#include <QStringList>

// The sound table of the settings page: one row per event code with its name and the wave file
// that announces it. Only the file column is edited, with a choice from the given list.
class mSoundList : public QAbstractTableModel
{
    Q_OBJECT

public:
    mSoundList(const QMap<quint8, QString> &eventNames, const QMap<quint8, QString> &files,
               const QStringList &choices, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    bool isEdited() const { return edited; }
    // -1 for a row outside the table.
    int codeAt(int row) const;
    // Empty when the code has no file.
    QString fileOf(quint8 code) const { return files.value(code); }
    QList<quint8> codes() const { return codeList; }

private:
    QMap<quint8, QString> names;
    QMap<quint8, QString> files;
    QStringList choices;
    QList<quint8> codeList;
    bool edited = false;
};
