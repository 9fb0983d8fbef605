#pragma once

#include "server/journal/filebase.h"
#include "server/journal/zuvivievent.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

// Bounded cache: record index -> value, first in first out, a read does not refresh.
template <typename V>
struct BoundedCache
{
    QMap<qint32, V> map;
    QList<qint32> order;
    int capacity = 100;

    void clear()
    {
        map.clear();
        order.clear();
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
    // Whether the store's own operations take journalMutex (the server's default). The operator
    // program's journals live on one thread and keep only the per-file locks.
    void setJournalLock(bool on);
    // False once a file of the journal failed to open (never true before openJournal).
    bool isJournalOpen() const { return journalOpen; }

    QString openJournal(ZuvivData *console, bool alarm, quint16 number) override;
    // The index given to the record, or notAdded when the disk refused a write or a sync of
    // it: the record is then not counted (a later one takes its index), and the first refusal
    // of an episode is one critical line.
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

    template <typename V>
    static void cacheInsert(BoundedCache<V> &cache, qint32 index, const V &value)
    {
        if (cache.map.contains(index))
            return; // computed twice by two threads: same value, keep one order entry
        cache.order.append(index);
        cache.map.insert(index, value);
        while (cache.order.size() > cache.capacity)
            cache.map.remove(cache.order.takeFirst());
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
    // Copies count field records of width bytes into their place (offset) in each packed
    // record of stride bytes.
    static void spread(char *out, int stride, int offset, const QByteArray &field, int width,
                       int count);
    // The 16 bytes of count records from first, each in a record of stride bytes.
    QByteArray readPacked(int first, int count, int stride);
    // How many of count records from first lie before record 0.
    static int negativePart(int first, int count)
    {
        return first < 0 ? int(qMin<qint64>(-qint64(first), count)) : 0;
    }

    ZuvivData *console = nullptr;

    // Caches are shared by every reading thread; this lock guards them and the class lookup
    // only while they are looked up or changed, never while a result is being computed.
    QMutex cacheMutex;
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
    // One critical line when appends start failing (in any journal), one info line when they
    // go through again.
    void noteAppend(bool ok, int error);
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

    template <typename V>
    bool cacheLookup(BoundedCache<V> &cache, qint32 index, V &out)
    {
        QMutexLocker lock(&cacheMutex);
        auto it = cache.map.constFind(index);
        if (it == cache.map.constEnd())
            return false;
        out = *it;
        return true;
    }
    template <typename V>
    void cacheStore(BoundedCache<V> &cache, qint32 index, const V &value)
    {
        // What an index at or past the count gives (all fields 0) is not kept: the record
        // may arrive next, and its text must not be the empty one.
        if (index < 0 || qint64(index) >= qint64(fEvent.count()))
            return;
        QMutexLocker lock(&cacheMutex);
        cacheInsert(cache, index, value);
    }

private:
    qint64 readStamp(qint32 slot);
};
