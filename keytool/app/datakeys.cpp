/*
 * Holds, for one controller address, the key records read from it, the keys to program and the
 * settings of groups, and loads and saves each set as a compressed file. Records live in parallel
 * lists where index i is the same record throughout, while the keys to program live in four maps
 * by key text. buildProgList turns the maps into lists laid over the device records, and writeData
 * sends only the positions that differ. checkSync stores in differs whether the two sides
 * disagree. The loads and forgetDev refresh it, but setKey and applyGroup leave that to the
 * caller.
 */
#include "keytool/app/datakeys.h"

#include "keytool/app/keycode.h"
#include "keytool/app/keytoolconstants.h"
#include "keytool/app/keytoolfiles.h"
#include "server/model/checkedstream.h"
#include "server/polling/devkeyrecord.h"
#include "server/polling/keysetblock.h"
#include "server/polling/keywriteblock.h"
#include "server/service/morvconstants.h"

#include <QDataStream>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <numeric>

namespace {

QString keyFolder(const QString &relative)
{
    return programFolder() + QLatin1Char('/') + relative;
}

QString keyFile(const QString &relative, const char *stem, quint8 address)
{
    // The address is padded to three digits, so address 7 with the stem kDev gives kDev007.bin.
    return keyFolder(relative) + QLatin1Char('/') + QLatin1String(stem) +
           QStringLiteral("%1.bin").arg(address, 3, 10, QLatin1Char('0'));
}

// The date rule of a record compared with its programming entry: with a period read from
// the controller both ends must match; without one the entry must have none either.
bool sameDates(const QDate &devFrom, const QDate &devTo, const QDate &progFrom,
               const QDate &progTo)
{
    if (devFrom.isValid())
        return devFrom == progFrom && devTo == progTo;
    return !progFrom.isValid();
}

// The keys to program in the order of levelByKey with their settings from the other three
// maps (0 or an invalid date where a map lacks the key), walked side by side: one pass over
// each map instead of a tree look-up per key and map.
// Moves a map iterator up to the key; true when the map holds it. The maps usually share
// their keys' data, which settles most comparisons without reading the bytes.
template <class Iterator>
bool seek(Iterator &it, const Iterator &end, const QByteArray &key)
{
    // The iterator only moves forward, so keys have to be asked for in ascending order. It stops
    // at the first key not below the wanted one and stays there for the next call, which may want
    // exactly that key.
    for (; it != end; ++it) {
        const QByteArray &k = it.key();
        if (k.constData() == key.constData() && k.size() == key.size())
            return true;
        if (!(k < key))
            return k == key;
    }
    return false;
}

template <class Visit>
void forEachKeyToProgram(const DataKeys &d, Visit visit)
{
    auto type = d.typeByKey.cbegin();
    auto from = d.fromByKey.cbegin();
    auto to = d.toByKey.cbegin();
    for (auto level = d.levelByKey.cbegin(); level != d.levelByKey.cend(); ++level) {
        const QByteArray &key = level.key();
        const qint8 t = seek(type, d.typeByKey.cend(), key) ? type.value() : 0;
        const QDate f = seek(from, d.fromByKey.cend(), key) ? from.value() : QDate();
        const QDate e = seek(to, d.toByKey.cend(), key) ? to.value() : QDate();
        // A visitor ends the walk by returning false, as checkSync does at the first difference.
        if (!visit(key, level.value(), t, f, e))
            return;
    }
}

QByteArray keySetBytes(const QList<QByteArray> &codes, const QList<qint8> &types,
                       const QList<qint8> &levels, const QList<QDate> &from, const QList<QDate> &to)
{
    KeySetBlock block;
    block.codes = codes;
    block.types = types;
    block.levels = levels;
    block.validFrom = from;
    block.validTo = to;
    return block.toBytes();
}

void reportDamaged(const QString &path)
{
    qCritical("%s", qUtf8Printable(keytool::fileReadErrorText.arg(path)));
}

} // namespace

QString devKeysPath(quint8 address)
{
    return keyFile(keytool::pathDevKeys, "kDev", address);
}

QString progKeysPath(quint8 address)
{
    return keyFile(keytool::pathProgKeys, "kDev", address);
}

QString groupSettingsPath(quint8 address)
{
    return keyFile(keytool::pathProgKeys, "gDev", address);
}

DataKeys::DataKeys(quint8 address) : address(address) {}

// Replaces all device lists at once and rebuilds what is derived from them. For the records A
// active, B inactive, A active, devActive becomes A, A, devActiveDistinct is 1, and devIndex
// points A to record 0 and B to record 1.
void DataKeys::takeDevList(KeySetBlock &&block)
{
    devCodes = std::move(block.codes);
    devTypes = std::move(block.types);
    devLevels = std::move(block.levels);
    devFrom = std::move(block.validFrom);
    devTo = std::move(block.validTo);
    devTexts.clear();
    devActive.clear();
    devIndex.clear();
    devActiveDistinct = 0;
    devTexts.reserve(devCodes.size());
    devIndex.reserve(devCodes.size());
    for (qsizetype i = 0; i < devCodes.size(); ++i) {
        QByteArray text = keyCodeToText(devCodes.at(i));
        const bool active = quint8(devTypes.at(i)) != DevKeyRecord::inactiveType;
        if (active)
            devActive.append(text);
        auto entry = devIndex.find(text);
        if (entry == devIndex.end()) {
            devIndex.insert(text, DevEntry{i, active});
            // Counts a key once, at its first active record, however many records repeat it.
            devActiveDistinct += active ? 1 : 0;
        } else if (active && !entry->active) {
            // An earlier record of this key was inactive. The key now counts as active, but the
            // entry's first index still names the earlier record, and that one is used in
            // comparisons.
            entry->active = true;
            ++devActiveDistinct;
        }
        devTexts.append(std::move(text));
    }
}

bool DataKeys::loadDevBlock(const QByteArray &keySetBlock)
{
    KeySetBlock block;
    // Parsing goes into a local block, so data that cannot be read leaves the present list, read
    // and differs untouched.
    if (!KeySetBlock::fromBytes(keySetBlock, &block))
        return false;
    takeDevList(std::move(block));
    read = true;
    // Has to follow takeDevList, because it compares against the index built there.
    checkSync();
    return true;
}

bool DataKeys::saveDev(const QByteArray &keySetBlock)
{
    // The block is parsed before it is stored, so unreadable bytes never replace the file. If only
    // the saving fails, the new list stays in memory and the result is false.
    if (!loadDevBlock(keySetBlock))
        return false;
    keytoolfiles::ensureFolder(keyFolder(keytool::pathDevKeys));
    return keytoolfiles::saveCompressed(devKeysPath(address), keySetBlock);
}

bool DataKeys::forgetDev()
{
    // The list in memory is emptied whatever happens to the file. A file that is already missing
    // counts as success; one that cannot be removed gives false, and loadDev would find it again.
    takeDevList(KeySetBlock());
    read = false;
    checkSync();
    const QString path = devKeysPath(address);
    if (!QFile::exists(path) || QFile::remove(path))
        return true;
    qCritical("%s", qUtf8Printable(keytool::fileSaveErrorText.arg(path)));
    return false;
}

DataKeys::Load DataKeys::loadDev()
{
    const QString path = devKeysPath(address);
    QByteArray payload;
    switch (keytoolfiles::readCompressed(path, &payload)) {
    // Neither a missing nor a damaged file changes the list in memory, unlike loadProg, which
    // empties its maps for a damaged one.
    case keytoolfiles::Read::Missing:
        return Load::Missing;
    case keytoolfiles::Read::Damaged:
        break;
    case keytoolfiles::Read::Ok:
        if (loadDevBlock(payload))
            return Load::Loaded;
        break;
    }
    reportDamaged(path);
    return Load::Damaged;
}

QByteArray DataKeys::progBlock() const
{
    return keySetBytes(progCodes, progTypes, progLevels, progFrom, progTo);
}

QByteArray DataKeys::devBlock() const
{
    return keySetBytes(devCodes, devTypes, devLevels, devFrom, devTo);
}

// Lays the keys to program over the controller's records so that as few positions as possible
// change. A key already held keeps its record, and a record whose key is no longer wanted is a
// hole, filled from the end of the kept list. With records A, B, C and the wanted keys A, C, D the
// result is A, D, C, so only position 1 has to be written.
void DataKeys::buildProgList(QList<QByteArray> *leftOut)
{
    // The keys to program by their index in the maps' order, with their settings.
    struct Settings
    {
        qint8 level;
        qint8 type;
        QDate from;
        QDate to;
    };
    QList<QByteArray> texts;
    QList<Settings> settings;
    QHash<QByteArray, qsizetype> indexOf;
    texts.reserve(levelByKey.size());
    settings.reserve(levelByKey.size());
    indexOf.reserve(levelByKey.size());
    forEachKeyToProgram(*this, [&](const QByteArray &key, qint8 level, qint8 type,
                                   const QDate &from, const QDate &to) {
        // Texts that are not key codes cannot be converted below, so they get no index and are
        // handed back if the caller asked for them.
        if (!isKeyCodeText(QByteArrayView(key))) {
            if (leftOut)
                leftOut->append(key);
            return true;
        }
        indexOf.insert(key, texts.size());
        texts.append(key);
        settings.append(Settings{level, type, from, to});
        return true;
    });
    const qsizetype n = texts.size();

    // New keys: shorter texts first, then by their bytes (the maps' order).
    QList<qsizetype> sorted(n);
    std::iota(sorted.begin(), sorted.end(), qsizetype(0));
    std::stable_sort(sorted.begin(), sorted.end(), [&](qsizetype a, qsizetype b) {
        return texts.at(a).size() < texts.at(b).size();
    });

    // Kept: the keys the controller holds, in record order, then the new ones.
    QList<qsizetype> recordKey(devTexts.size(), -1); // index of each record's key, or -1
    QList<bool> placed(n, false);
    QList<qsizetype> kept;
    kept.reserve(n);
    for (qsizetype r = 0; r < devTexts.size(); ++r) {
        const auto found = indexOf.constFind(devTexts.at(r));
        if (found == indexOf.cend())
            continue;
        recordKey[r] = *found;
        // A key repeated in the records enters the kept list once, at its first record; its later
        // records are treated as holes.
        if (!placed.at(*found)) {
            placed[*found] = true;
            kept.append(*found);
        }
    }
    const qsizetype heldCount = kept.size(); // kept[0 .. heldCount) are keys of device records
    for (const qsizetype i : std::as_const(sorted)) {
        if (!placed.at(i))
            kept.append(i);
    }

    // Removals from the kept list are flags, so every step is an index look-up.
    QList<qsizetype> keptPosition(n, -1);
    for (qsizetype p = 0; p < kept.size(); ++p)
        keptPosition[kept.at(p)] = p;
    QList<bool> taken(kept.size(), false);
    QList<bool> moved(n, false); // keys taken into an earlier hole: their records are skipped
    qsizetype left = kept.size();
    qsizetype last = kept.size() - 1;

    QList<qsizetype> result;
    result.reserve(kept.size());
    for (qsizetype r = 0; r < devTexts.size() && left > 0; ++r) {
        const qsizetype own = recordKey.at(r);
        if (own >= 0 && moved.at(own))
            continue;
        if (own >= 0 && !taken.at(keptPosition.at(own))) {
            taken[keptPosition.at(own)] = true;
            --left;
            result.append(own);
            continue;
        }
        // Cannot run below 0: left is above zero, so an untaken entry remains, and everything
        // above last is already taken.
        while (taken.at(last))
            --last;
        taken[last] = true;
        --left;
        // A held key is used for a hole only when the new keys have run out. With records A, B, C
        // and the wanted keys A, C, C moves into position 1 and the list shrinks to two.
        if (last < heldCount)
            moved[kept.at(last)] = true;
        result.append(kept.at(last));
    }
    // Whatever is left found no hole and goes after the last record, in kept order: record A with
    // the wanted keys A, D, E gives A, D, E.
    for (qsizetype p = 0; p < kept.size(); ++p) {
        if (!taken.at(p))
            result.append(kept.at(p));
    }

    progCodes.clear();
    progTypes.clear();
    progLevels.clear();
    progFrom.clear();
    progTo.clear();
    progCodes.reserve(result.size());
    progTypes.reserve(result.size());
    progLevels.reserve(result.size());
    progFrom.reserve(result.size());
    progTo.reserve(result.size());
    for (const qsizetype i : std::as_const(result)) {
        const Settings &s = settings.at(i);
        // All five lists are filled in the same pass, which keeps index i the same key in each.
        progCodes.append(keyTextToCode(texts.at(i)));
        progTypes.append(s.type);
        progLevels.append(s.level);
        progFrom.append(s.from);
        progTo.append(s.to);
    }
}

// Builds the block that brings the controller from its present list to the wanted one: both
// counts, then only the positions that differ. Removed records at the end are not listed and show
// only as a new count below the old one. It compares with the device lists in memory, so these
// should be current. An empty array means too many keys.
QByteArray DataKeys::writeData()
{
    QList<QByteArray> leftOut;
    buildProgList(&leftOut);
    if (!leftOut.isEmpty()) {
        qCritical("%s", qUtf8Printable(keytool::keysLeftOutText.arg(address).arg(
                            QString::fromUtf8(leftOut.join(", ")))));
    }
    // The check comes before the count and the positions are narrowed to 16 bits.
    if (progCodes.size() > maxRecords) {
        qCritical("%s", qUtf8Printable(keytool::tooManyKeysText.arg(address).arg(maxRecords)));
        return {};
    }
    KeyWriteBlock block;
    block.oldCount = qint16(devCodes.size());
    block.newCount = qint16(progCodes.size());
    for (qsizetype i = 0; i < progCodes.size(); ++i) {
        // Positions past the end of the device list have nothing to compare with and are always
        // sent; the test also guards the look-ups in the next expression.
        const bool inDev = i < devCodes.size();
        const bool same = inDev && devCodes.at(i) == progCodes.at(i) &&
                          devTypes.at(i) == progTypes.at(i) && devLevels.at(i) == progLevels.at(i) &&
                          sameDates(devFrom.at(i), devTo.at(i), progFrom.at(i), progTo.at(i));
        if (same)
            continue;
        block.positions.append(quint16(i));
        block.codes.append(progCodes.at(i));
        block.types.append(progTypes.at(i));
        block.levels.append(progLevels.at(i));
        block.validFrom.append(progFrom.at(i));
        block.validTo.append(progTo.at(i));
    }
    return block.toBytes();
}

void DataKeys::setKey(const QByteArray &key, int level, int kind, bool blocked, bool period,
                      const QDate &from, const QDate &to)
{
    levelByKey[key] = qint8(level);
    typeByKey[key] = qint8(DevKeyRecord::typeByte(kind, blocked));
    // A period is stored whole or not at all: if either end is invalid, both dates are cleared and
    // the key has no time limit.
    const bool withPeriod = period && from.isValid() && to.isValid();
    fromByKey[key] = withPeriod ? from : QDate();
    toByKey[key] = withPeriod ? to : QDate();
}

// Gives the key the settings its group has on this controller and returns whether the maps
// changed, so a repeated call with the same group returns false.
bool DataKeys::applyGroup(const QByteArray &key, const QString &group)
{
    if (key.isEmpty() || group.isEmpty())
        return false;
    const auto level = groupLevel.constFind(group);
    // A group without a level here has no access on this controller, so its keys are taken out of
    // all four maps.
    if (level == groupLevel.cend()) {
        const bool had = levelByKey.remove(key) > 0;
        typeByKey.remove(key);
        fromByKey.remove(key);
        toByKey.remove(key);
        return had;
    }
    const qint8 type = groupType.value(group, 0);
    const QDate from = groupFrom.value(group);
    const QDate to = groupTo.value(group);
    const QDate keyFrom = fromByKey.value(key);
    // Without a start date on either side there is no period, and the end dates are not compared.
    const bool datesEqual = (!keyFrom.isValid() && !from.isValid()) ||
                            (keyFrom == from && toByKey.value(key) == to);
    if (levelByKey.contains(key) && levelByKey.value(key) == *level &&
        typeByKey.value(key, 0) == type && datesEqual)
        return false;
    levelByKey[key] = *level;
    typeByKey[key] = type;
    fromByKey[key] = from;
    toByKey[key] = to;
    return true;
}

bool DataKeys::checkSync()
{
    // Same size, no record holding a key twice, and every key to program among the active
    // records: then the two sets are equal. A key held by two records is out of step even when
    // its first record is right: the controller may go by the other one (another level, an
    // older period), and a write, which keeps one record per key, is what clears it.
    bool same = devActive.size() == levelByKey.size() && devActiveDistinct == devActive.size();
    if (same) {
        forEachKeyToProgram(*this, [&](const QByteArray &key, qint8 level, qint8 type,
                                       const QDate &from, const QDate &to) {
            const auto entry = devIndex.constFind(key);
            // The presence test comes first, since the entry may not be read when the key was not
            // found.
            same = entry != devIndex.cend() && entry->active &&
                   !differsAt(entry->first, level, type, from, to);
            return same;
        });
    }
    differs = !same;
    return differs;
}

// The slot must be a valid record index; callers take it from devIndex.
bool DataKeys::differsAt(qsizetype slot, qint8 level, qint8 type, const QDate &from,
                         const QDate &to) const
{
    if (level != devLevels.at(slot) || type != devTypes.at(slot))
        return true;
    return !sameDates(devFrom.at(slot), devTo.at(slot), from, to);
}

bool DataKeys::keyDiffers(const QByteArray &key) const
{
    const auto entry = devIndex.constFind(key);
    const auto level = levelByKey.constFind(key);
    const bool inDev = entry != devIndex.cend();
    const bool inProg = level != levelByKey.cend();
    // A key on one side only differs, and a key on neither side does not. An inactive record still
    // counts as held here, so its type byte takes part in the comparison below.
    if (!inDev || !inProg)
        return inDev != inProg;
    return differsAt(entry->first, *level, typeByKey.value(key, 0), fromByKey.value(key),
                     toByKey.value(key));
}

bool DataKeys::devKeyExpired(const QByteArray &key) const
{
    return devKeyExpired(key, QDate::currentDate());
}

bool DataKeys::devKeyExpired(const QByteArray &key, const QDate &today) const
{
    const auto entry = devIndex.constFind(key);
    if (entry == devIndex.cend())
        return false;
    const QDate &from = devFrom.at(entry->first);
    const QDate &to = devTo.at(entry->first);
    // The end date is the last valid day: a period to 10 May is not expired on 10 May but is on 11
    // May. A start without a valid end counts as expired, and a record without a start never
    // expires.
    return from.isValid() && (!to.isValid() || to < today);
}

bool DataKeys::progKeyExpired(const QByteArray &key) const
{
    return progKeyExpired(key, QDate::currentDate());
}

bool DataKeys::progKeyExpired(const QByteArray &key, const QDate &today) const
{
    // A key missing from the maps yields invalid dates and so is not expired. The rule is the same
    // as for device records.
    const QDate from = fromByKey.value(key);
    const QDate to = toByKey.value(key);
    return from.isValid() && (!to.isValid() || to < today);
}

// Empties the maps and the lists built from them together, but leaves the group settings and
// differs as they are.
void DataKeys::clearKeysToProgram()
{
    levelByKey.clear();
    typeByKey.clear();
    fromByKey.clear();
    toByKey.clear();
    progCodes.clear();
    progTypes.clear();
    progLevels.clear();
    progFrom.clear();
    progTo.clear();
}

DataKeys::Load DataKeys::loadProg()
{
    const QString path = progKeysPath(address);
    QByteArray payload;
    const keytoolfiles::Read found = keytoolfiles::readCompressed(path, &payload);
    // Returns before anything is cleared, so keys already in memory outlive a missing file.
    if (found == keytoolfiles::Read::Missing)
        return Load::Missing;
    clearKeysToProgram();
    KeySetBlock block;
    if (found != keytoolfiles::Read::Ok || !KeySetBlock::fromBytes(payload, &block)) {
        reportDamaged(path);
        // The maps are empty now, so differs has to be worked out again before leaving.
        checkSync();
        return Load::Damaged;
    }
    progCodes = std::move(block.codes);
    progTypes = std::move(block.types);
    progLevels = std::move(block.levels);
    progFrom = std::move(block.validFrom);
    progTo = std::move(block.validTo);
    for (qsizetype i = 0; i < progCodes.size(); ++i) {
        const QByteArray text = keyCodeToText(progCodes.at(i));
        // If the file holds a key twice, the later entry replaces the earlier one in all four
        // maps.
        levelByKey.insert(text, progLevels.at(i));
        typeByKey.insert(text, progTypes.at(i));
        fromByKey.insert(text, progFrom.at(i));
        toByKey.insert(text, progTo.at(i));
    }
    checkSync();
    return Load::Loaded;
}

bool DataKeys::saveProg()
{
    // The order written depends on the device list in memory, so load that first if positions are
    // to match the controller. Keys that are no valid code are left out of the file without a
    // report here.
    buildProgList();
    keytoolfiles::ensureFolder(keyFolder(keytool::pathProgKeys));
    return keytoolfiles::saveCompressed(progKeysPath(address), progBlock());
}

DataKeys::Load DataKeys::loadGroups()
{
    const QString path = groupSettingsPath(address);
    QByteArray payload;
    const keytoolfiles::Read found = keytoolfiles::readCompressed(path, &payload);
    if (found == keytoolfiles::Read::Missing)
        return Load::Missing;
    groupLevel.clear();
    groupType.clear();
    groupFrom.clear();
    groupTo.clear();
    if (found == keytoolfiles::Read::Ok) {
        QDataStream in(payload);
        // The maps are read into locals and taken over only when all four succeed, so a damaged
        // file leaves every group setting empty rather than some of them filled.
        QMap<QString, qint8> level;
        QMap<QString, qint8> type;
        QMap<QString, QDate> from;
        QMap<QString, QDate> to;
        if (checkedstream::read(in, level) && checkedstream::read(in, type) &&
            checkedstream::read(in, from) && checkedstream::read(in, to)) {
            groupLevel = std::move(level);
            groupType = std::move(type);
            groupFrom = std::move(from);
            groupTo = std::move(to);
            return Load::Loaded;
        }
    }
    reportDamaged(path);
    return Load::Damaged;
}

bool DataKeys::saveGroups()
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // The order must match loadGroups. Level and type maps have the same C++ type, so swapping
    // them would still read without an error. Both sides use the default stream version, so a
    // version set on one must be set on the other.
    out << groupLevel << groupType << groupFrom << groupTo;
    keytoolfiles::ensureFolder(keyFolder(keytool::pathProgKeys));
    return keytoolfiles::saveCompressed(groupSettingsPath(address), payload);
}
