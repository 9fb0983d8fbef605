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
#include <QSet>

#include <algorithm>

namespace {

QString keyFolder(const QString &relative)
{
    return programFolder() + QLatin1Char('/') + relative;
}

QString keyFile(const QString &relative, const char *stem, quint8 address)
{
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

void DataKeys::takeDevList(KeySetBlock &&block)
{
    devCodes = std::move(block.codes);
    devTypes = std::move(block.types);
    devLevels = std::move(block.levels);
    devFrom = std::move(block.validFrom);
    devTo = std::move(block.validTo);
    devTexts.clear();
    devActive.clear();
    devSlot.clear();
    devTexts.reserve(devCodes.size());
    devSlot.reserve(devCodes.size());
    for (qsizetype i = 0; i < devCodes.size(); ++i) {
        QByteArray text = keyCodeToText(devCodes.at(i));
        if (quint8(devTypes.at(i)) != DevKeyRecord::inactiveType)
            devActive.append(text);
        if (!devSlot.contains(text))
            devSlot.insert(text, i);
        devTexts.append(std::move(text));
    }
}

bool DataKeys::loadDevBlock(const QByteArray &keySetBlock)
{
    KeySetBlock block;
    if (!KeySetBlock::fromBytes(keySetBlock, &block))
        return false;
    takeDevList(std::move(block));
    read = true;
    checkSync();
    return true;
}

bool DataKeys::saveDev(const QByteArray &keySetBlock)
{
    if (!loadDevBlock(keySetBlock))
        return false;
    keytoolfiles::ensureFolder(keyFolder(keytool::pathDevKeys));
    return keytoolfiles::saveCompressed(devKeysPath(address), keySetBlock);
}

DataKeys::Load DataKeys::loadDev()
{
    const QString path = devKeysPath(address);
    QByteArray payload;
    switch (keytoolfiles::readCompressed(path, &payload)) {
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
    KeySetBlock block;
    block.codes = progCodes;
    block.types = progTypes;
    block.levels = progLevels;
    block.validFrom = progFrom;
    block.validTo = progTo;
    return block.toBytes();
}

void DataKeys::buildProgList()
{
    // New keys: shorter texts first, then by their bytes (the map's order).
    QList<QByteArray> newKeys = levelByKey.keys();
    std::stable_sort(newKeys.begin(), newKeys.end(),
                     [](const QByteArray &a, const QByteArray &b) { return a.size() < b.size(); });

    // Kept: the keys the controller holds, in record order, then the new ones.
    QSet<QByteArray> unplaced(newKeys.cbegin(), newKeys.cend());
    QList<QByteArray> kept;
    kept.reserve(newKeys.size());
    for (const QByteArray &text : std::as_const(devTexts)) {
        if (unplaced.remove(text))
            kept.append(text);
    }
    for (const QByteArray &key : std::as_const(newKeys)) {
        if (unplaced.contains(key))
            kept.append(key);
    }

    // The kept list with its removals as flags, so every step is a hash look-up.
    QHash<QByteArray, qsizetype> keptIndex;
    keptIndex.reserve(kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i)
        keptIndex.insert(kept.at(i), i);
    QList<bool> taken(kept.size(), false);
    qsizetype left = kept.size();
    qsizetype last = kept.size() - 1;

    QList<QByteArray> result;
    result.reserve(kept.size());
    QSet<QByteArray> moved; // keys taken into an earlier hole: their own records are skipped
    for (qsizetype r = 0; r < devTexts.size() && left > 0; ++r) {
        const QByteArray &text = devTexts.at(r);
        if (moved.contains(text))
            continue;
        const auto found = keptIndex.constFind(text);
        if (found != keptIndex.cend() && !taken.at(*found)) {
            taken[*found] = true;
            --left;
            result.append(text);
            continue;
        }
        while (taken.at(last))
            --last;
        taken[last] = true;
        --left;
        const QByteArray &filler = kept.at(last);
        if (devSlot.contains(filler))
            moved.insert(filler);
        result.append(filler);
    }
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (!taken.at(i))
            result.append(kept.at(i));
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
    for (const QByteArray &key : std::as_const(result)) {
        progCodes.append(keyTextToCode(key));
        progTypes.append(typeByKey.value(key, 0));
        progLevels.append(levelByKey.value(key, 0));
        progFrom.append(fromByKey.value(key));
        progTo.append(toByKey.value(key));
    }
}

QByteArray DataKeys::writeData()
{
    buildProgList();
    KeyWriteBlock block;
    block.oldCount = qint16(devCodes.size());
    block.newCount = qint16(progCodes.size());
    for (qsizetype i = 0; i < progCodes.size(); ++i) {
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
    const bool withPeriod = period && from.isValid() && to.isValid();
    fromByKey[key] = withPeriod ? from : QDate();
    toByKey[key] = withPeriod ? to : QDate();
}

bool DataKeys::applyGroup(const QByteArray &key, const QString &group)
{
    if (key.isEmpty() || group.isEmpty())
        return false;
    const auto level = groupLevel.constFind(group);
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
    bool same = devActive.size() == levelByKey.size();
    if (same) {
        const QSet<QByteArray> active(devActive.cbegin(), devActive.cend());
        same = active.size() == devActive.size();
        for (auto it = active.cbegin(); same && it != active.cend(); ++it)
            same = levelByKey.contains(*it);
    }
    for (auto it = levelByKey.cbegin(); same && it != levelByKey.cend(); ++it)
        same = !keyDiffers(it.key());
    differs = !same;
    return differs;
}

bool DataKeys::keyDiffers(const QByteArray &key) const
{
    const auto slot = devSlot.constFind(key);
    const auto level = levelByKey.constFind(key);
    const bool inDev = slot != devSlot.cend();
    const bool inProg = level != levelByKey.cend();
    if (!inDev || !inProg)
        return inDev != inProg;
    const qsizetype i = *slot;
    if (*level != devLevels.at(i) || typeByKey.value(key, 0) != devTypes.at(i))
        return true;
    return !sameDates(devFrom.at(i), devTo.at(i), fromByKey.value(key), toByKey.value(key));
}

bool DataKeys::devKeyExpired(const QByteArray &key) const
{
    return devKeyExpired(key, QDate::currentDate());
}

bool DataKeys::devKeyExpired(const QByteArray &key, const QDate &today) const
{
    const auto slot = devSlot.constFind(key);
    if (slot == devSlot.cend())
        return false;
    const QDate &from = devFrom.at(*slot);
    const QDate &to = devTo.at(*slot);
    return from.isValid() && (!to.isValid() || to < today);
}

bool DataKeys::progKeyExpired(const QByteArray &key) const
{
    return progKeyExpired(key, QDate::currentDate());
}

bool DataKeys::progKeyExpired(const QByteArray &key, const QDate &today) const
{
    const QDate from = fromByKey.value(key);
    const QDate to = toByKey.value(key);
    return from.isValid() && (!to.isValid() || to < today);
}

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
    if (found == keytoolfiles::Read::Missing)
        return Load::Missing;
    clearKeysToProgram();
    KeySetBlock block;
    if (found != keytoolfiles::Read::Ok || !KeySetBlock::fromBytes(payload, &block)) {
        reportDamaged(path);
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
    out << groupLevel << groupType << groupFrom << groupTo;
    keytoolfiles::ensureFolder(keyFolder(keytool::pathProgKeys));
    return keytoolfiles::saveCompressed(groupSettingsPath(address), payload);
}
