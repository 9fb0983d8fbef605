/*
 * Turns the maps of an AccessFixture into two binary files and one CSV file. The chained setters
 * insert straight into the owning fixture's maps under the handle's number, so a repeated call
 * replaces the earlier value. The payload methods stream those maps in a fixed order, and save()
 * hands the bytes to bindata::saveBinFile with a type byte and the current time. Setters touch
 * only memory, so they must run before the write methods.
 */
#include "tests/support/accesswriter.h"

#include "server/model/bindata.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>

namespace {

constexpr quint8 typeArmAccess = 0x8A;
constexpr quint8 typeOperators = 0x8D;

// QSet has no defined iteration order, so the values are sorted to give equal maps equal bytes. A
// quint8 map {1: {2, 1}} becomes count 1, key 1, count 2, then 1, 2: eleven bytes, as the casts
// hold each count at four.
template <class T>
QDataStream &writeSetMap(QDataStream &out, const QMap<quint8, QSet<T>> &map)
{
    out << quint32(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QList<T> sorted(it.value().cbegin(), it.value().cend());
        std::sort(sorted.begin(), sorted.end());
        out << it.key() << quint32(sorted.size());
        for (const T &v : sorted)
            out << v;
    }
    return out;
}

// The name is relative to the folder and must bring its own "Base/" prefix. A saveBinFile result
// of zero or less becomes false.
bool save(const QString &folder, const QString &name, quint8 type, const QByteArray &payload)
{
    QDir().mkpath(folder + QStringLiteral("/Base"));
    return bindata::saveBinFile(folder + QLatin1Char('/') + name, type, payload,
                                QDateTime::currentMSecsSinceEpoch()) > 0;
}

} // namespace

// Returns the 20 raw hash bytes, not hex text; an empty password gives a digest too.
QByteArray AccessFixture::digest(const QString &password)
{
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1);
}

using W = AccessFixture::Workstation;
using O = AccessFixture::Operator;

// An identifier set earlier stays in place, since only the mode and address entries change.
W &W::byAddress(const QString &a)
{
    return mode(0).address(a);
}
W &W::byIdentifierAndAddress(const QString &id, const QString &a)
{
    return mode(2).identifier(id).address(a);
}
W &W::byIdentifier(const QString &id)
{
    return mode(3).identifier(id);
}
W &W::mode(quint8 m)
{
    owner->workstationModes.insert(number, m);
    return *this;
}
W &W::address(const QString &a)
{
    owner->workstationAddresses.insert(number, a);
    return *this;
}
W &W::identifier(const QString &id)
{
    owner->workstationIds.insert(number, id);
    return *this;
}
W &W::password(const QString &p)
{
    return rawDigest(digest(p));
}
W &W::rawDigest(const QByteArray &d)
{
    owner->workstationPasswords.insert(number, d);
    return *this;
}
W &W::consoles(const QSet<quint8> &c)
{
    owner->workstationConsoles.insert(number, c);
    return *this;
}
W &W::planFolders(const QStringList &f)
{
    owner->workstationPlanFolders.insert(number, f);
    return *this;
}
W &W::journalFilter(quint8 f)
{
    owner->workstationJournalFilter.insert(number, f);
    return *this;
}

O &O::password(const QString &p)
{
    return rawDigest(digest(p));
}
O &O::rawDigest(const QByteArray &d)
{
    owner->operatorPasswords.insert(number, d);
    return *this;
}
O &O::level(quint8 l)
{
    owner->operatorLevels.insert(number, l);
    return *this;
}
O &O::profile(quint8 p)
{
    owner->operatorRightsProfile.insert(number, p);
    return *this;
}
O &O::text(const QString &t)
{
    owner->operatorTexts.insert(number, t);
    return *this;
}

W AccessFixture::workstation(quint8 number, const QString &name)
{
    workstationNames.insert(number, name);
    return W{this, number};
}

O AccessFixture::op(quint8 number, const QString &name)
{
    operatorNames.insert(number, name);
    return O{this, number};
}

// The profile takes the high byte of the key and the console the low byte: 5 and 1 give 5 * 256 +
// 1 = 1281 (0x0501), and 255 with 255 still fits at 65535. A second call for the same pair
// replaces its whole map.
void AccessFixture::zoneRights(quint8 profile, quint8 console, const QMap<quint16, quint8> &r)
{
    zoneRightsTable.insert(quint16(profile * 256 + console), r);
}

void AccessFixture::relayRights(quint8 profile, quint8 console, const QMap<quint16, quint8> &r)
{
    relayRightsTable.insert(quint16(profile * 256 + console), r);
}

void AccessFixture::readerRights(quint8 profile, quint8 console, const QMap<quint16, quint8> &r)
{
    readerRightsTable.insert(quint16(profile * 256 + console), r);
}

QByteArray AccessFixture::armAccessPayload(qint8 formatMark) const
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << formatMark;
    // Pins the encoding of strings and containers whatever Qt builds the tests. The mark before it
    // is one byte in every stream version, and passing another mark leaves this setting alone.
    out.setVersion(12);
    // Nothing in the stream names a map, so a reader depends on this exact order.
    out << workstationNames << workstationModes << workstationAddresses << workstationIds
        << workstationPasswords;
    writeSetMap(out, workstationConsoles);
    out << workstationPlanFolders << workstationJournalFilter;
    writeSetMap(out, journalFilterSets);
    return payload;
}

QByteArray AccessFixture::operatorsPayload(qint8 formatMark) const
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << formatMark;
    out.setVersion(12);
    out << operatorNames << operatorPasswords << operatorLevels << operatorRightsProfile
        << zoneRightsTable << operatorTexts << relayRightsTable << readerRightsTable;
    return payload;
}

bool AccessFixture::writeArmAccess(const QString &folder, qint8 formatMark) const
{
    return save(folder, QStringLiteral("Base/armAccess.bin"), typeArmAccess,
                armAccessPayload(formatMark));
}

bool AccessFixture::writeOperators(const QString &folder, qint8 formatMark) const
{
    return save(folder, QStringLiteral("Base/operators.bin"), typeOperators,
                operatorsPayload(formatMark));
}

bool AccessFixture::writeKeys(const QString &folder) const
{
    if (!QDir().mkpath(folder + QStringLiteral("/Base/KEYS")))
        return false;
    QFile file(folder + QStringLiteral("/Base/KEYS/keys.csv"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Lines go out as given, without quoting or escaping; an empty list leaves an empty file.
    for (const QString &line : keyLines)
        file.write(line.toUtf8() + "\r\n");
    return file.error() == QFile::NoError;
}

bool AccessFixture::writeAll(const QString &folder) const
{
    // Stops at the first failure, leaving files already written in place.
    return writeArmAccess(folder) && writeOperators(folder) && writeKeys(folder);
}
