#pragma once

#include "server/journal/filebase.h"
#include "server/journal/zuvivievent.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

#include <array>
#include <memory>
#include <type_traits>

// Bounded cache: record index -> value, first in first out. A read does not refresh an entry,
// and inserting an index already held keeps its value and its place. A ring of the last
// capacity indexes with a small open-addressed table over it: a look-up is a hash and a probe
// or two, an insertion past capacity overwrites the oldest slot, and nothing is allocated per
// entry. The storage is taken at the first insertion: the caches of a site's many journals
// cost a pointer each until something is read.
template <typename V>
class BoundedCache
{
public:
    static constexpr int capacity = 100;

    // The value kept for index, or null; valid until the next insertion or clear.
    const V *find(qint32 index) const
    {
        if (!ring)
            return nullptr;
        for (int b = home(index);; b = (b + 1) & bucketMask) {
            const quint8 slot = ring->buckets[size_t(b)];
            if (slot == noSlot)
                return nullptr;
            if (ring->keys[slot] == index)
                return &ring->values[slot];
        }
    }

    bool lookup(qint32 index, V &out) const
    {
        const V *kept = find(index);
        if (kept)
            out = *kept;
        return kept != nullptr;
    }

    // Starts fetching what the next insertion overwrites. The text it drops was made
    // capacity insertions ago and is long out of the processor's caches; fetched while the
    // missing value is computed, it is not waited for when the insertion drops it.
    void prepareInsert() const
    {
        if constexpr (std::is_same_v<V, QString>) {
            if (ring && used == capacity)
                __builtin_prefetch(ring->values[size_t(next)].data_ptr().d_ptr(), 1);
        }
    }

    void insert(qint32 index, const V &value)
    {
        if (!ring)
            ring = std::make_unique<Ring>();
        else if (find(index))
            return;
        const int slot = next;
        if (used == capacity)
            unlink(ring->keys[size_t(slot)]);
        else
            ++used;
        int b = home(index);
        while (ring->buckets[size_t(b)] != noSlot)
            b = (b + 1) & bucketMask;
        ring->buckets[size_t(b)] = quint8(slot);
        ring->keys[size_t(slot)] = index;
        ring->values[size_t(slot)] = value;
        next = (slot + 1) % capacity;
    }

    void clear()
    {
        ring.reset();
        used = 0;
        next = 0;
    }

    int size() const { return used; }

private:
    // More than twice the capacity, so probes stay short; a slot number fits a byte.
    static constexpr int buckets = 256;
    static constexpr int bucketMask = buckets - 1;
    static constexpr quint8 noSlot = 0xFF;
    static_assert(capacity < noSlot && capacity * 2 <= buckets);

    struct Ring
    {
        Ring() { this->buckets.fill(noSlot); }
        std::array<qint32, capacity> keys{};
        std::array<V, capacity> values{};
        std::array<quint8, BoundedCache::buckets> buckets;
    };
    std::unique_ptr<Ring> ring;
    int used = 0; // slots filled
    int next = 0; // slot of the next insertion: the oldest one once all are filled

    static int home(qint32 index)
    {
        return int((quint32(index) * 2654435769u) >> 24); // 8 bits: 256 buckets
    }

    // Takes index out of the table; the entries probed past it move back so that every entry
    // stays reachable from its home bucket without a gap.
    void unlink(qint32 index)
    {
        int hole = home(index);
        while (ring->keys[ring->buckets[size_t(hole)]] != index)
            hole = (hole + 1) & bucketMask;
        for (int b = (hole + 1) & bucketMask;; b = (b + 1) & bucketMask) {
            const quint8 slot = ring->buckets[size_t(b)];
            if (slot == noSlot)
                break;
            // An entry may fill the hole when the hole lies between its home and its bucket.
            if (((b - home(ring->keys[slot])) & bucketMask) >= ((b - hole) & bucketMask)) {
                ring->buckets[size_t(hole)] = slot;
                hole = b;
            }
        }
        ring->buckets[size_t(hole)] = noSlot;
    }
};

// File-backed record store of one journal of one console: one record file per field,
// record n of every file belongs to the same event. Server form by default: the root is
// the "Events" folder of the program folder and every added event is synced to disk.
// The operator program's cached copy sets its own root and turns the sync off.
class ZuvivEvent : public virtual ZuvivIEvent
{
public:
    ZuvivEvent();
    ~ZuvivEvent() override;

    // Before openJournal: the folder that holds the journal folders (default:
    // <program folder>/Events) and whether addEvent syncs the record files (default true).
    void setJournalRoot(const QString &root);
    void setSyncOnAdd(bool on);
    bool syncOnAdd() const { return syncAdded; }
    // Before openJournal. Fatal (the server's default): a file that cannot be opened ends the
    // program. Otherwise the first failure is one critical line naming the file and the journal
    // stays closed: its files read 0 and take no writes.
    void setFatalOpen(bool fatal);
    // Whether the store's own operations take journalMutex and the caches' lock (the server's
    // default). The operator program's journals live on one thread and keep only the per-file
    // locks.
    void setJournalLock(bool on);
    // False once a file of the journal failed to open (never true before openJournal).
    bool isJournalOpen() const { return journalOpen; }

    QString openJournal(ZuvivData *console, bool alarm, quint16 number) override;
    // The index given to the record, or notAdded when the disk refused a write or a sync of
    // it: the record is then not counted (a later one takes its index), and the first refusal
    // of an episode of this journal is one critical line. Readers count the record (getCount,
    // readBlock, readBlocks, the cached texts) only once it is on the disk: one the disk
    // refuses is never seen.
    quint32 addEvent(const JournalRecord &record) override;
    static constexpr quint32 notAdded = 0xFFFFFFFFu;
    quint16 getNumPKU() override;
    QString getPath() override;
    quint32 getCount() override;
    bool isClassBit0(int n) override;
    bool hasZone(int n) override;
    bool isClassBit3Off(int n) override;
    bool isClassBit3On(int n) override;
    bool isClassBit5(int n) override;
    bool hasPart(int n) override;
    bool isFlagBit3(int n) override;
    bool isFlagBit4(int n) override;
    bool isFlagBit3or4(int n) override;
    bool isFlagBit5(int n) override;
    bool isFlagBit7(int n) override;
    bool isFlagBit6(int n) override;
    quint8 getKind(int n) override;
    quint32 getCDate(int n) override;
    quint32 getDate(int n) override;
    quint8 getEvent(int n) override;
    quint8 getKindValue(int n) override;
    quint8 getEventClass(int n) override;
    quint8 getDev(int n) override;
    quint8 getUnit(int n) override;
    quint16 getDevUnit(int n) override;
    quint16 getPart(int n) override;
    quint16 getOther1(int n) override;
    quint16 getOther2(int n) override;
    QString getCDateText(int n) override;
    QString getCTimeText(int n) override;
    QString getDateText(int n) override;
    QString getTimeText(int n) override;
    QString getEventText(int n) override;
    QString getPartText(int n) override;
    QString getDescr(int n) override;
    QString getAddr(int n) override;
    qint64 getTimeStamp() override;

    // Record n in the 16-byte packed form; 16 zero bytes beyond the end.
    virtual QByteArray readBlock(int n);
    // count records from first, packed one after another (count * recordSize() bytes), each as
    // readBlock gives it. Reads each record file's range at once: a transfer of many records
    // costs a few reads, not one per field per record.
    virtual QByteArray readBlocks(int first, int count);
    // The records readers count: those of the event file, less one being added that is not on
    // the disk yet (or that the disk refused and that could not be cut off again).
    qint32 countedRecords();
    // Stores a packed record as record n. n must lie in 0..count (an existing record or the
    // next one): anything else is refused, so a peer cannot make holes or write before 0.
    virtual bool writeBlock(int n, const QByteArray &block);
    virtual void flush();
    virtual void truncate();
    virtual int recordSize();

    // <program folder>/Events/[Axxx-]Pnnn/
    static QString journalDir(quint16 number);
    // The same below another root (the operator program's cache).
    static QString journalDir(const QString &root, quint16 number);

    // Name tables ("tName.bin", "tOperator.bin", "tReasons.bin", "tMeasures.bin"): a container
    // whose payload is the number 12 and the table (stream version 12). A missing file or one
    // whose header does not load gives an empty table with stamp 0. A damaged payload, or one
    // not starting with 12, gives an empty table with the header's stamp, or with stamp 0 when
    // damagedIsAbsent: a copy of another's table then counts as missing and is fetched again.
    static QMap<quint16, QString> loadNameTable(const QString &fileName, quint8 type,
                                                qint64 &stamp, bool damagedIsAbsent = false);
    // A stamp of 0 becomes now and is handed back; true when the file was written.
    static bool saveNameTable(const QString &fileName, quint8 type,
                              const QMap<quint16, QString> &table, qint64 &stamp);
    // Smallest number from 1 to 65534 the table does not hold; 0 with a critical line when none.
    static quint16 getNameNumber(const QMap<quint16, QString> &table);
    // Name of user number num, or the text for a number the table lacks.
    static QString userNameText(const QMap<quint16, QString> &table, quint16 num);

    qint64 getStamp8();  // "TimeStamp.bin" slot 1
    qint64 getStamp16(); // slot 2

    // An index computed twice (by two threads) keeps its first entry and its place.
    template <typename V>
    static void cacheInsert(BoundedCache<V> &cache, qint32 index, const V &value)
    {
        cache.insert(index, value);
    }

    // Record files; the derived journals and the request handling read single fields and
    // blocks through them.
    QMutex journalMutex;
    FileBase<quint32> fCDate;
    FileBase<quint32> fDate;
    FileBase<quint8> fFlags;
    FileBase<quint8> fEvent;
    FileBase<quint8> fDevice;
    FileBase<quint8> fUnit;
    FileBase<quint16> fOther1;
    FileBase<quint16> fOther2;
    FileBase<qint64> fTimeStamp; // index = slot (0, 1, 2)

protected:
    // countedRecords() for a caller holding fEvent.mutex.
    qint32 countedLocked()
    {
        const qint32 onFile = fEvent.countLocked();
        return unconfirmed >= 0 && unconfirmed < onFile ? unconfirmed : onFile;
    }
    // Copies count field records of width bytes into their place (offset) in each packed
    // record of stride bytes.
    static void spread(char *out, int stride, int offset, const QByteArray &field, int width,
                       int count);
    // The 16 bytes of count records from first, each in a record of stride bytes; records
    // from the counted records on read as zero bytes. counted (when given) gets the number of
    // records counted at the read, so that a derived journal reads its own fields of the same
    // records.
    QByteArray readPacked(int first, int count, int stride, qint32 *counted = nullptr);
    // How many of count records from first lie before record 0.
    static int negativePart(int first, int count)
    {
        return first < 0 ? int(qMin<qint64>(-qint64(first), count)) : 0;
    }

    ZuvivData *console = nullptr;

    // Caches are shared by every reading thread; cacheLock() guards them and the class lookup
    // only while they are looked up or changed, never while a result is being computed.
    QMutex cacheMutex;
    quint32 cacheGeneration = 0; // raised whenever records are taken away
    QMutex *cacheLock() { return lockJournal ? &cacheMutex : nullptr; }
    BoundedCache<quint8> kindValueCache;
    BoundedCache<quint8> kindCache;
    BoundedCache<QString> cDateTextCache;
    BoundedCache<QString> cTimeTextCache;
    BoundedCache<QString> dateTextCache;
    BoundedCache<QString> timeTextCache;
    BoundedCache<QString> eventTextCache;
    BoundedCache<QString> partTextCache;
    BoundedCache<QString> descrCache;
    BoundedCache<QString> addrCache;
    quint16 numPKU = 0;
    qint32 classIndex = -1;
    quint8 classValue = 0;

    QString root;          // empty: <program folder>/Events
    bool syncAdded = true; // fdatasync the record files after each added event
    bool fatalOpen = true;
    bool lockJournal = true;
    bool journalOpen = false;

    QMutex *journalLock() { return lockJournal ? &journalMutex : nullptr; }
    // Serialises the writers of the record files (adding, storing blocks, emptying), taken
    // before journalMutex. An added record's disk syncs run under this lock alone, so readers,
    // who take journalMutex and the files' own locks, never wait for the disk.
    QMutex appendMutex;
    QMutex *appendLock() { return lockJournal ? &appendMutex : nullptr; }
    // Appends record as record n = count, with extra (when given) holding extraValue at n as a
    // further field; caller holds appendLock(). The fields go first and the event byte last,
    // each step made durable before the next when the journal syncs: a record is counted only
    // once its other fields are on the disk, and it is on the disk when this returns. -1 when
    // a write or a sync was refused: nothing is counted then.
    qint32 appendRecord(const JournalRecord &record, FileBase<quint16> *extra,
                        quint16 extraValue);
    // One critical line when this journal's appends start failing, one info line naming it
    // when they go through again; other journals keep their own episodes. A take-back that
    // could not cut a file (cutError: the file and the error) is told once, in that line or
    // one of its own. Caller holds appendLock().
    void noteAppend(bool ok, int error, const QByteArray &cutError = {});
    bool appendFailing = false; // an episode of refused appends is open
    quint32 refusedAppends = 0; // appends refused in it
    bool cutFailing = false;    // a take-back could not cut a file (reported once)
    // Index of the record being added while it is not on the disk yet, or of one the disk
    // refused and that could not be cut off; -1 = none. Guarded by fEvent.mutex.
    qint32 unconfirmed = -1;
    // A refused record was taken back: the derived journal drops what it keeps of records
    // (texts, users, zones). Caller holds journalLock().
    virtual void recordsTakenBackLocked() {}
    QString journalPrefix; // folder and prefix letter, for the log
    // Opens one holder of this journal under the open mode; a non-fatal failure marks the
    // journal closed and reports the first failing file only.
    template <typename T>
    bool openHolder(FileBase<T> &holder, const QString &fileName)
    {
        if (!journalOpen)
            return false;
        if (holder.openFile(fileName, fatalOpen))
            return true;
        reportOpenFailure(holder.file);
        return false;
    }
    void reportOpenFailure(const QFile &file);
    // At opening: every record file cut to the shortest whole record (one critical line when
    // records the event file holds are dropped so). Caller holds journalLock().
    void evenRecordFilesLocked();
    // Writes "TimeStamp.bin" slot 0 when it is 0; caller holds journalLock().
    void saveCreationStampLocked();
    bool creationUnsaved = false; // the disk refused the creation stamp: written again

    // What a miss hands on to cacheStore: the generation of the caches when it missed, and
    // whether the record was counted then. A counted record has all its fields written (the
    // event byte that counts it goes last), so what is computed from them may be kept; what an
    // index past the count gives (all fields 0) is not: the record may arrive next.
    struct CacheTicket
    {
        quint32 generation = 0;
        bool keep = false;
    };
    template <typename V>
    bool cacheLookup(BoundedCache<V> &cache, qint32 index, V &out, CacheTicket &ticket)
    {
        {
            QMutexLocker lock(cacheLock());
            if (cache.lookup(index, out))
                return true;
            cache.prepareInsert();
            ticket.generation = cacheGeneration;
        }
        ticket.keep = index >= 0 && index < countedRecords();
        return false;
    }
    // Keeps value unless records were taken away since the miss (emptied, or an append taken
    // back): it may then belong to a record that is gone.
    template <typename V>
    void cacheStore(BoundedCache<V> &cache, qint32 index, const V &value,
                    const CacheTicket &ticket)
    {
        if (!ticket.keep)
            return;
        QMutexLocker lock(cacheLock());
        if (ticket.generation == cacheGeneration)
            cacheInsert(cache, index, value);
    }
    // Empties the ten caches and forgets the class lookup; caller holds cacheLock().
    void dropCachesLocked();

private:
    qint64 readStamp(qint32 slot);
};
