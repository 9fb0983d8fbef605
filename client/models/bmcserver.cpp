/*
 * Shows and edits the server list as a table over four maps keyed by server number. setMaps()
 * hands over the map pointers, and update() must follow, because it takes the numbers from the
 * address map and fixes the row count. From then on data() and setData() turn a row into a number
 * and go straight to the maps. The delegate replaces the stock editing of the password cell, and
 * what it passes on is hashed in setData().
 */
#include "client/models/bmcserver.h"

#include <QCryptographicHash>
#include <QLineEdit>

void BmCServer::setMaps(QMap<quint8, QString> *newDescriptions,
                        QMap<quint8, QString> *newAddresses, QMap<quint8, quint16> *newPorts,
                        QMap<quint8, QByteArray> *newPasswords)
{
    // Only the pointers are kept, so the maps must outlive their use here. The rows shown stay as
    // they were until update() runs.
    descriptions = newDescriptions;
    addresses = newAddresses;
    ports = newPorts;
    passwords = newPasswords;
}

void BmCServer::update()
{
    beginResetModel();
    serverNumbers.clear();
    // A server has a row only if it has an address entry; a number found only in the other maps is
    // not listed. Map order makes the rows ascend by number.
    if (addresses)
        for (auto it = addresses->cbegin(); it != addresses->cend(); ++it)
            serverNumbers.append(char(it.key()));
    rows = int(serverNumbers.size());
    endResetModel();
}

int BmCServer::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int BmCServer::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant BmCServer::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0: return QStringLiteral("№");
    case 1: return QStringLiteral("Описание сервера");
    case 2: return QStringLiteral("Адрес сервера");
    case 3: return QStringLiteral("Порт");
    case 4: return QStringLiteral("Пароль");
    default: return QString();
    }
}

Qt::ItemFlags BmCServer::flags(const QModelIndex &index) const
{
    Qt::ItemFlags base = QAbstractTableModel::flags(index);
    // The number in column 0 is the key of the maps and so stays fixed.
    if (index.isValid() && index.column() >= 1 && index.column() <= 4)
        base |= Qt::ItemIsEditable;
    return base;
}

QVariant BmCServer::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows || index.column() >= columns)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    // The numbers are kept as bytes of possibly signed char; the cast brings 200 back as 200, not
    // -56. value() below gives an empty text or port 0 for a missing entry without adding one to
    // the map.
    const quint8 b = quint8(serverNumbers.at(index.row()));
    switch (index.column()) {
    case 0: return QString::number(b);
    case 1: return descriptions ? descriptions->value(b) : QString();
    case 2: return addresses ? addresses->value(b) : QString();
    case 3: return QString::number(ports ? ports->value(b, 0) : 0);
    default:
        // The password is never shown nor handed to an editor.
        return role == Qt::DisplayRole ? QStringLiteral("***") : QString();
    }
}

bool BmCServer::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole)
        return false;
    if (!index.isValid() || index.row() >= rows)
        return true;
    const quint8 b = quint8(serverNumbers.at(index.row()));
    switch (index.column()) {
    case 1:
        if (descriptions)
            (*descriptions)[b] = value.toString();
        break;
    case 2:
        if (addresses)
            (*addresses)[b] = value.toString();
        break;
    case 3: {
        bool ok = false;
        const uint port = value.toString().trimmed().toUInt(&ok);
        // A port outside 1001 to 65534, or text that is no number, leaves the stored port alone:
        // 80 and 70000 are both dropped.
        if (ok && port >= 1001 && port <= 65534 && ports)
            (*ports)[b] = quint16(port);
        break;
    }
    case 4:
        // The map gets the 20-byte SHA-1 digest of the UTF-8 text, not the text itself.
        if (passwords)
            (*passwords)[b] =
                QCryptographicHash::hash(value.toString().toUtf8(), QCryptographicHash::Sha1);
        break;
    default:
        break;
    }
    return true;
}

QWidget *ServerPasswordDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                              const QModelIndex &) const
{
    auto *editor = new QLineEdit(parent);
    editor->setEchoMode(QLineEdit::Password);
    return editor;
}

void ServerPasswordDelegate::setEditorData(QWidget *editor, const QModelIndex &) const
{
    // The base class would load the cell's value here; the field starts empty instead. Clearing
    // the modified flag last makes it stand for typing alone, which setModelData() relies on.
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        line->clear();
        line->setModified(false);
    }
}

void ServerPasswordDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                          const QModelIndex &index) const
{
    auto *line = qobject_cast<QLineEdit *>(editor);
    if (line && line->isModified())
        model->setData(index, line->text(), Qt::EditRole);
}
