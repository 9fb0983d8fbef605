#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>

// The latest key presentations with the holders' photos, newest first, at most photoCount rows.
class bmPhoto : public QAbstractListModel
{
    Q_OBJECT

public:
    bmPhoto() = default;

    // 0 counts as 1; rows beyond the count go at the next presentation.
    void setPhotoCount(quint16 n);
    void setPhotoHeight(quint16 h);

    // The console key and the reader of a row; 0 outside the list.
    quint16 consoleAt(int row) const { return row >= 0 && row < rows ? consoles.at(row) : 0; }
    quint16 readerAt(int row) const { return row >= 0 && row < rows ? readers.at(row) : 0; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

public slots:
    void slotKey(ushort numPKU, ushort frd, QByteArray key, QString name, QString sNote,
                 QString sSubdivision, QString sPosition);
    // A photo file arrived: every view reloads its photos.
    void slotUpdatePhoto(QString key);

private:
    int rows = 0;
    quint16 photoCount = 3;
    quint16 photoHeight = 128;
    QList<quint16> consoles;
    QList<quint16> readers;
    QList<QByteArray> keys;
    QList<QString> names;
    QList<QString> notes;
    QList<QString> subdivisions;
    QList<QString> positions;
};
