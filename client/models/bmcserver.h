#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStyledItemDelegate>

// The editable server list: number, description, address, port and password digest of each
// configured server, edited straight in the maps the main window owns and saves.
class BmCServer : public QAbstractTableModel
{
    Q_OBJECT

public:
    BmCServer() = default;

    void setMaps(QMap<quint8, QString> *descriptions, QMap<quint8, QString> *addresses,
                 QMap<quint8, quint16> *ports, QMap<quint8, QByteArray> *passwords);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

public slots:
    void update();

private:
    int rows = 0;
    int columns = 5;
    QByteArray serverNumbers;
    QMap<quint8, QString> *descriptions = nullptr;
    QMap<quint8, QString> *addresses = nullptr;
    QMap<quint8, quint16> *ports = nullptr;
    QMap<quint8, QByteArray> *passwords = nullptr;
};

// Editor of the password column: shows dots and writes to the model only when the operator
// typed, so that opening the cell and leaving it keeps the stored password.
class ServerPasswordDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
};
