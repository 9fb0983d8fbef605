/*
 * Keeps the latest key presentations in seven lists that share one row order, and shows each row
 * as text beside a photo read from disk. slotKey first drops rows from the tail and then puts the
 * new one at the front, while rows repeats the length of the lists for the bounds checks. data
 * builds its answer afresh on each request and keeps no pictures, which is why slotUpdatePhoto
 * only has to make the views ask again.
 */
#include "client/models/bmphoto.h"

#include "client/app/clientconstants.h"
#include "server/model/keyphoto.h"

#include <QApplication>
#include <QPixmap>
#include <QStyle>

void bmPhoto::setPhotoCount(quint16 n)
{
    beginResetModel();
    photoCount = n == 0 ? 1 : n;
    endResetModel();
}

void bmPhoto::setPhotoHeight(quint16 h)
{
    beginResetModel();
    photoHeight = h;
    endResetModel();
}

void bmPhoto::slotKey(ushort numPKU, ushort frd, QByteArray key, QString name, QString sNote,
                      QString sSubdivision, QString sPosition)
{
    // One place is freed before the insert: with photoCount 3 and three rows, the last row goes
    // and the new one makes three again. After a smaller count several rows go here. A photoCount
    // of at least 1 ends the loop at an empty list.
    while (rows >= photoCount) {
        beginRemoveRows(QModelIndex(), rows - 1, rows - 1);
        consoles.removeLast();
        readers.removeLast();
        keys.removeLast();
        names.removeLast();
        notes.removeLast();
        subdivisions.removeLast();
        positions.removeLast();
        rows = int(keys.size());
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), 0, 0);
    consoles.prepend(numPKU);
    readers.prepend(frd);
    keys.prepend(key);
    names.prepend(name);
    notes.prepend(sNote);
    subdivisions.prepend(sSubdivision);
    positions.prepend(sPosition);
    rows = int(keys.size());
    endInsertRows();
}

void bmPhoto::slotUpdatePhoto(QString)
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

int bmPhoto::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int bmPhoto::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant bmPhoto::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows || index.column() != 0)
        return {};
    const int i = index.row();
    const QString keyText = QString::fromLatin1(keys.at(i));
    if (role == Qt::DisplayRole) {
        const QString first = names.at(i).isEmpty() ? keyText : names.at(i);
        return first + QStringLiteral("\n%1\n%2\n%3")
                           .arg(subdivisions.at(i), positions.at(i), notes.at(i));
    }
    if (role != Qt::DecorationRole)
        return {};
    // The shared path rule refuses key texts that are not plain file names: such a key shows
    // the missing-photo icon.
    const QString path =
        keyPhotoPath(programFolder() + QLatin1Char('/') + pathCacheBase, keyText);
    QPixmap photo;
    // A file that is absent or can't be read falls through to the icon.
    if (!path.isEmpty() && photo.load(path))
        return photo.scaledToHeight(photoHeight, Qt::FastTransformation);
    return QApplication::style()
        ->standardIcon(QStyle::SP_MessageBoxCritical)
        .pixmap(photoHeight, photoHeight, QIcon::Normal, QIcon::Off);
}
