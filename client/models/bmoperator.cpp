/*
 * Presents a map of server links as a table. setClients takes the map's keys as the row order and
 * connects each link's signals; a signal then names its server by number, which is turned back
 * into a row to refresh. Cell contents are read from the link on each call of data, so nothing
 * about a link's state is cached here.
 */
#include "client/models/bmoperator.h"

#include "client/link/zuvivclient.h"

#include <QApplication>
#include <QStyle>

// Keeps the pointer, not a copy, so the map has to outlive its use here. Rows are counted only in
// this call: after keys are added or removed, set the map again. Null empties the table.
void bmOperator::setClients(const ClientMap *newClients)
{
    beginResetModel();
    clients = newClients;
    serverNumbers.clear();
    if (clients) {
        for (auto it = clients->cbegin(); it != clients->cend(); ++it) {
            // One byte holds a key; 200 may be stored as a negative char, and the quint8 cast in
            // data restores it. A null link still gets its row, with blank cells.
            serverNumbers.append(char(it.key()));
            // Links of an earlier map are deleted by their owner, which ends their connections;
            // a link kept in the new map is connected once.
            if (!it.value())
                continue;
            connect(it.value(), &ZuvivClient::signalChangedStateAccess, this,
                    &bmOperator::slotChangedStateAccess, Qt::UniqueConnection);
            connect(it.value(), &ZuvivClient::signalChangedConnection, this,
                    &bmOperator::slotChangedStateAccess, Qt::UniqueConnection);
        }
    }
    rows = int(serverNumbers.size());
    endResetModel();
}

void bmOperator::slotChangedStateAccess(uchar serverNum)
{
    // The number needs the same cast to char as in setClients to be found. One without a row is
    // ignored.
    const int row = int(serverNumbers.indexOf(char(serverNum)));
    if (row < 0)
        return;
    emit dataChanged(index(row, 0), index(row, columns - 1));
}

int bmOperator::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int bmOperator::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant bmOperator::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0: return QStringLiteral("№");
    case 1: return QStringLiteral("Сервер");
    case 2: return QStringLiteral("Адрес");
    case 3: return QStringLiteral("Подключение");
    case 4: return QStringLiteral("Авторизация оператора");
    default: return QString();
    }
}

QVariant bmOperator::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows || index.column() >= columns)
        return {};
    const int column = index.column();
    if (role == Qt::TextAlignmentRole)
        return column <= 2 ? QVariant(int(Qt::AlignCenter)) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::DecorationRole)
        return {};
    const quint8 number = quint8(serverNumbers.at(index.row()));
    // Looked up by number each time, so a key gone from the map yields blank cells.
    ZuvivClient *link = clients ? clients->value(number, nullptr) : nullptr;
    if (!link)
        return {};
    const auto icon = [](bool yes) {
        return QApplication::style()->standardIcon(yes ? QStyle::SP_DialogApplyButton
                                                       : QStyle::SP_DialogCancelButton);
    };
    if (role == Qt::DecorationRole) {
        if (column == 3)
            return icon(link->isConnected());
        // An empty operator name counts as nobody authorised.
        if (column == 4)
            return icon(!link->operatorName().isEmpty());
        return {};
    }
    switch (column) {
    case 0: return QString::number(number);
    case 1: return link->serverName;
    case 2:
        return QStringLiteral("%1:%2").arg(link->link.address.toString()).arg(link->link.port);
    case 3:
        return link->isConnected() ? QStringLiteral("Подключен") : QStringLiteral("Не подключен");
    default: return link->operatorName();
    }
}
