#include "server/journal/zuvivevents.h"

#include "server/model/bindata.h"
#include "server/model/checkedstream.h"
#include "server/model/zuvivpaswd.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QMutexLocker>

#include <algorithm>
#include <vector>

QByteArray reverseKeyCode(const QByteArray &code)
{
    if (!code.isEmpty() && quint8(code.at(0)) == 0xF0)
        return {};
    QByteArray reversed(code.size(), '\0');
    std::reverse_copy(code.cbegin(), code.cend(), reversed.begin());
    return reversed;
}

ZuvivEvents::ZuvivEvents(QObject *parent) : ZuvivIEvents(parent) {}

ZuvivEvents::~ZuvivEvents() = default;

void ZuvivEvents::setPaswd(const ZuvivPaswd *tables)
{
    QMutexLocker lock(&journalMutex);
    paswd = tables;
}

bool ZuvivEvents::addConsoleEvent(const JournalRecord &record, const QByteArray &keyCode,
                                  QString &name)
{
    quint16 num = 0;
    bool nameChanged = false;
    bool numberUnsaved = false;
    // Adders are serialised for the whole call: the number found here goes to the record's
    // slot, which no other writer can take or empty meanwhile.
    QMutexLocker append(&appendMutex);
    {
        QMutexLocker lock(&journalMutex);
        bool storeName = true;
        if (record.flags & JournalFlag::KeyCode) {
            num = tPaswd.value(keyCode, 0);
            if (num == 0) {
                num = allocUniqueNumbers();
                tPaswd.insert(keyCode, num);
                tPaswdUnsaved = true;
            }
            if (name.isEmpty()) {
                if (paswd && paswd->keyCodes.contains(keyCode))
                    name = paswd->userNames.value(paswd->keyCodes.value(keyCode));
                else
                    name = QString::fromLatin1(reverseKeyCode(keyCode).toHex());
            }
        } else if (record.flags & JournalFlag::OperatorFound) {
            // A user without a key is known by name only. Without a name there is nothing to
            // keep the number by, so none is given: a number not held by a table would be
            // handed to the next new name as well.
            if (!name.isEmpty()) {
                for (auto it = tName.cbegin(); it != tName.cend(); ++it) {
                    if (it.value() == name) {
                        num = it.key();
                        break;
                    }
                }
                if (num != 0)
                    storeName = false;
                else
                    num = allocUniqueNumbers();
            }
        } else {
            storeName = false;
        }

        if (storeName && !name.isEmpty() && num != 0 && tName.value(num) != name) {
            tName.insert(num, name);
            tNamePreviousStamp = tNameStamp;
            // Clients tell changes apart by the stamp: it must move even within a millisecond.
            tNameStamp = qMax(QDateTime::currentMSecsSinceEpoch(), tNameStamp + 1);
            tNameUnsaved = true;
            nameChanged = true;
        }
        // A table the disk refused is kept and saved again with the next event. A record
        // whose number no saved table holds waits with its console: after a restart that
        // number would be given to another key, and the record would show that key's holder.
        if (!saveTablesLocked() && num != 0 && !numberSavedLocked(num))
            numberUnsaved = true;
    }
    // The number is stored with the other fields, before the record counts (its event byte is
    // written last), so a crash between the two cannot leave a counted record without its user.
    const bool added = !numberUnsaved && appendRecord(record, &fPaswd, num) >= 0;
    append.unlock();
    // Signals go out after the lock: a receiver in this thread may read the journal.
    if (nameChanged)
        emit signalUpdateTableName(getNumPKU(), num);
    if (added)
        emit signalUpdateEvents(getNumPKU());
    return added;
}

quint16 ZuvivEvents::allocUniqueNumbers()
{
    std::vector<bool> used(size_t(maxUniqueNumber) + 1, false);
    for (quint16 v : std::as_const(tPaswd)) {
        if (v <= maxUniqueNumber) // a damaged table may hold 65535, one past the flags
            used[v] = true;
    }
    for (auto it = tName.cbegin(); it != tName.cend(); ++it) {
        if (it.key() <= maxUniqueNumber)
            used[it.key()] = true;
    }
    for (quint32 candidate = 1; candidate <= maxUniqueNumber; ++candidate) {
        if (!used[candidate])
            return quint16(candidate);
    }
    qCritical("[ZuvivEvents] Закончились свободные номера уникальных имен (>65534)");
    return 0;
}

QString ZuvivEvents::getUser(int n)
{
    QMutexLocker lock(&journalMutex);
    if (const QString *cached = userCache.find(n))
        return *cached;
    QString text;
    // A record not written whole yet (asked for before it exists, or counted before its
    // number is stored) is answered but not cached, or it would keep that answer.
    bool complete = n >= 0 && n < countedRecords();
    if (fFlags.readRecord(n) & (JournalFlag::OperatorFound | JournalFlag::KeyCode)) {
        const quint16 num = fPaswd.readRecord(n);
        text = userNameText(tName, num);
        complete = complete && n < fPaswd.count();
    }
    if (complete)
        cacheInsert(userCache, n, text);
    return text;
}

QString ZuvivEvents::getZoneName(int n)
{
    {
        QMutexLocker lock(&journalMutex);
        if (const QString *cached = zoneCache.find(n))
            return *cached;
    }
    // The class lookup has its own locking; the result does not depend on the tables.
    if (!hasZone(n))
        return {};
    const QString text = QString::number(getOther1(n));
    QMutexLocker lock(&journalMutex);
    if (n >= 0 && n < countedRecords())
        cacheInsert(zoneCache, n, text);
    return text;
}

QByteArray ZuvivEvents::getPaswdText(int n)
{
    if (!(fFlags.readRecord(n) & (JournalFlag::OperatorFound | JournalFlag::KeyCode)))
        return {};
    QMutexLocker lock(&journalMutex);
    const quint16 num = fPaswd.readRecord(n);
    if (num == 0)
        return {}; // no user; a key whose number ran out holds 0 as well
    for (auto it = tPaswd.cbegin(); it != tPaswd.cend(); ++it) {
        if (it.value() == num)
            return reverseKeyCode(it.key());
    }
    return {};
}

QString ZuvivEvents::openJournal(ZuvivData *console, bool alarm, quint16 number)
{
    const QString prefix = ZuvivEvent::openJournal(console, alarm, number);
    QMutexLocker lock(&journalMutex);
    fPaswd.openFile(prefix + QStringLiteral("Paswd.bin"), true);
    tPaswdPath = prefix + QStringLiteral("tPaswd.bin");
    tNamePath = prefix + QStringLiteral("tName.bin");

    if (QFile::exists(tPaswdPath)) {
        QByteArray payload;
        qint64 stamp = 0;
        if (bindata::loadBinFile(tPaswdPath, tPaswdType, payload, stamp) > 0) {
            QDataStream in(payload);
            QMap<QByteArray, quint16> table;
            if (checkedstream::readFormat12(in) && checkedstream::read(in, table))
                tPaswd = table;
        }
    }

    tName = loadNameTable(tNamePath, tNameType, tNameStamp);
    tNamePreviousStamp = tNameStamp;
    return prefix;
}

quint32 ZuvivEvents::addEvent(const JournalRecord &record)
{
    const quint32 idx = ZuvivEvent::addEvent(record);
    if (idx != notAdded)
        emit signalUpdateEvents(getNumPKU());
    return idx;
}

QByteArray ZuvivEvents::readBlock(int n)
{
    return readBlocks(n, 1);
}

// The user numbers of the same records as the 16 bytes: those counted when they were read.
QByteArray ZuvivEvents::readBlocks(int first, int count)
{
    qint32 counted = 0;
    QByteArray out = readPacked(first, count, blockSize, &counted);
    const int skip = negativePart(first, count);
    const qint64 from = qint64(first) + skip;
    const int numbers = int(qMin<qint64>(count - skip, qint64(counted) - from));
    if (numbers <= 0)
        return out;
    QMutexLocker lock(&journalMutex);
    spread(out.data() + qint64(skip) * blockSize, blockSize, 16,
           fPaswd.readBlock(int(from), numbers), 2, numbers);
    return out;
}

void ZuvivEvents::recordsTakenBackLocked()
{
    userCache.clear();
    zoneCache.clear();
}

bool ZuvivEvents::writeBlock(int n, const QByteArray &block)
{
    if (!ZuvivEvent::writeBlock(n, block.left(16)))
        return false;
    const QByteArray number = block.mid(16, 2);
    if (number.isEmpty())
        return true;
    QMutexLocker lock(&journalMutex);
    return fPaswd.writeRaw(n, number);
}

void ZuvivEvents::flush()
{
    ZuvivEvent::flush();
    {
        QMutexLocker lock(&journalMutex);
        fPaswd.flush();
    }
    emit signalUpdateEvents(getNumPKU());
}

void ZuvivEvents::truncate()
{
    ZuvivEvent::truncate();
    {
        QMutexLocker lock(&journalMutex);
        fPaswd.truncate();
        userCache.clear();
        zoneCache.clear();
    }
    emit signalUpdateEvents(getNumPKU());
}

QMap<quint16, QString> ZuvivEvents::tNameTable(qint64 *previousStamp, qint64 *stamp)
{
    QMutexLocker lock(&journalMutex);
    if (previousStamp)
        *previousStamp = tNamePreviousStamp;
    if (stamp)
        *stamp = tNameStamp;
    return tName;
}

QString ZuvivEvents::tNameEntry(quint16 n, qint64 *previousStamp, qint64 *stamp)
{
    QMutexLocker lock(&journalMutex);
    if (previousStamp)
        *previousStamp = tNamePreviousStamp;
    if (stamp)
        *stamp = tNameStamp;
    return tName.value(n);
}

QMap<QByteArray, quint16> ZuvivEvents::tPaswdTable()
{
    QMutexLocker lock(&journalMutex);
    return tPaswd;
}

bool ZuvivEvents::saveTablesLocked()
{
    if (tPaswdUnsaved)
        tPaswdUnsaved = !saveTPaswd();
    if (tNameUnsaved)
        tNameUnsaved = !saveTName();
    return !tPaswdUnsaved && !tNameUnsaved;
}

bool ZuvivEvents::numberSavedLocked(quint16 num) const
{
    if (!tNameUnsaved && tName.contains(num))
        return true;
    if (tPaswdUnsaved)
        return false;
    for (const quint16 v : tPaswd) {
        if (v == num)
            return true;
    }
    return false;
}

bool ZuvivEvents::saveTPaswd()
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(12);
    out << qint8(12) << tPaswd;
    return bindata::saveBinFile(tPaswdPath, tPaswdType, payload, 0) > 0;
}

bool ZuvivEvents::saveTName()
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(12);
    out << qint8(12) << tName;
    return bindata::saveBinFile(tNamePath, tNameType, payload, tNameStamp) > 0;
}
