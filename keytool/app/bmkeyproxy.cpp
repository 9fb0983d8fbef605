/*
 * Sorts the key holders' table through a proxy and makes its valid cells editable. When two rows
 * both lack a number, lessThan ranks them by the place of their keys in a controller's active
 * list. Those places come from a cache that activePositions fills once per address, because a sort
 * compares the same keys many times. Signals of the source model empty the cache, and
 * forgetPositions does so for changes that raise no signal.
 */
#include "keytool/app/bmkeyproxy.h"

#include "keytool/app/datakeys.h"

BmKeyProxy::BmKeyProxy(QObject *parent) : QSortFilterProxyModel(parent) {}

Qt::ItemFlags BmKeyProxy::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QSortFilterProxyModel::flags(index);
    if (index.isValid() && index.row() >= 0 && index.column() >= 0)
        f |= Qt::ItemIsEditable;
    return f;
}

void BmKeyProxy::setSourceModel(QAbstractItemModel *model)
{
    // Without this, a replaced model that is still alive would go on clearing the positions that
    // belong to the new one.
    for (const QMetaObject::Connection &c : std::as_const(sourceConnections))
        disconnect(c);
    sourceConnections.clear();
    positions.clear();
    // Connected before the base class's own handlers, which sort again on these signals.
    if (model) {
        sourceConnections = {
            connect(model, &QAbstractItemModel::modelAboutToBeReset, this,
                    &BmKeyProxy::forgetPositions),
            connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this,
                    &BmKeyProxy::forgetPositions),
            connect(model, &QAbstractItemModel::dataChanged, this, &BmKeyProxy::forgetPositions),
        };
    }
    QSortFilterProxyModel::setSourceModel(model);
}

void BmKeyProxy::forgetPositions()
{
    positions.clear();
}

const QHash<QByteArray, qsizetype> &BmKeyProxy::activePositions(quint8 address,
                                                                const DataKeys *keys) const
{
    // The table is built on first use and kept until forgetPositions. The returned reference holds
    // only until positions changes again, so use it before asking for another address.
    auto it = positions.find(address);
    if (it == positions.end()) {
        QHash<QByteArray, qsizetype> first;
        first.reserve(keys->devActive.size());
        // Walking backwards lets the lowest index overwrite later ones, so a repeated key keeps
        // its first place: A, B, A gives A 0 and B 1.
        for (qsizetype i = keys->devActive.size() - 1; i >= 0; --i)
            first.insert(keys->devActive.at(i), i);
        it = positions.insert(address, first);
    }
    return *it;
}

bool BmKeyProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const int column = left.column();
    if (column != 0 && column != 3)
        return QSortFilterProxyModel::lessThan(left, right);
    const QString a = left.data(Qt::DisplayRole).toString();
    const QString b = right.data(Qt::DisplayRole).toString();
    // Comparing lengths first puts 9 before 10, where a plain text comparison would put 10 first.
    if (column == 3 || (!a.isEmpty() && !b.isEmpty())) {
        if (a.size() != b.size())
            return a.size() < b.size();
        return QSortFilterProxyModel::lessThan(left, right);
    }
    if (!a.isEmpty() || !b.isEmpty())
        return !a.isEmpty();

    if (keySets) {
        const QAbstractItemModel *model = left.model();
        // The indexes passed in belong to the source model, so their rows can be used on it
        // without mapping.
        const QByteArray leftKey = model->index(left.row(), 3).data().toString().toUtf8();
        const QByteArray rightKey = model->index(right.row(), 3).data().toString().toUtf8();
        for (auto it = keySets->cbegin(); it != keySets->cend(); ++it) {
            if (!it.value())
                continue;
            const QHash<QByteArray, qsizetype> &seen = activePositions(it.key(), it.value());
            const auto i = seen.constFind(leftKey);
            if (i == seen.cend())
                continue;
            const auto j = seen.constFind(rightKey);
            if (j == seen.cend())
                continue;
            return i.value() < j.value();
        }
    }
    // No controller holds both keys, so the base class decides.
    return QSortFilterProxyModel::lessThan(left, right);
}
