#pragma once

#include "client/link/cachedjournal.h"
#include "server/journal/zuvivievents.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// The operator program's copy of one console's event journal, in
// "<program folder>/Cache/Events/[Axxx-]Pnnn/e*.bin". Its records come from the server in
// blocks; "eInfo.bin" keeps where the server is to continue. Opening never ends the program: a
// journal whose files cannot be opened stays closed (reads 0, writes and asks for nothing).
// Signals go out only after every file lock is released.
class ZuvivEvents : public ZuvivIEvents, public CachedJournal
{
    Q_OBJECT

public:
    static constexpr quint8 tNameType = 0x89;
    static constexpr int blockSize = 18;

    explicit ZuvivEvents(QObject *parent = nullptr);
    ~ZuvivEvents() override;

    QString getUser(int n) override;
    QString getZoneName(int n) override;

    QString openJournal(ZuvivData *console, bool alarm, quint16 number) override;
    quint32 addEvent(const JournalRecord &record) override;
    // 16-byte packed record followed by the user number (2 bytes, least significant first).
    QByteArray readBlock(int n) override;
    bool writeBlock(int n, const QByteArray &block) override;
    void flush() override;
    void truncate() override;
    int recordSize() override { return blockSize; }

    // Writes the user-name table with the stamp (0 = now); on success the stamp becomes the
    // current one and the old current one the previous.
    bool saveTableName(qint64 stamp);

    QMap<quint16, QString> tableName() const { return tName; }
    qint64 tableNameStamp() const { return tNameStamp; }
    qint64 tableNamePreviousStamp() const { return tNamePreviousStamp; }
    // "eInfo.bin" record 0: where the server continues.
    quint32 serverPosition();

    // Synchronisation with the server's journal. The link decodes the messages and calls these
    // (and countReceived, the server's event count) for the console of this journal.
    // Reply 10: stamp 1 (the server journal's creation) and stamp 3 (its user-name table).
    void identityReceived(qint64 journalStamp, qint64 tableStamp);
    // Reply 20 kind 1: records for indices first, first + 1, ...; position: where the server
    // continues after them.
    void blockReceived(qint32 first, const QList<QByteArray> &records, qint32 position);
    // Reply 14 part 1: the whole user-name table.
    void tableReceived(qint64 stamp, const QMap<quint16, QString> &table);
    // Message 12 part 1: one entry of the user-name table.
    void tableEntryReceived(qint64 previousStamp, qint64 stamp, quint16 number,
                            const QString &name);

    FileBase<quint32> fInfo;  // record 0: server position; record 1: the record count it goes with
    FileBase<quint16> fPaswd; // user number of each record

signals:
    // The user-name table changed: entry n, or 0 when the whole table was replaced.
    void signalUpdateTableName(ushort pkuNum, ushort n);

private:
    bool flushFiles();
    void emptyCache();
    bool writeInfo(quint32 position, quint32 count);
    // A block the disk did not take whole: the copy goes back to count records and the
    // position it had, and the records are asked for again.
    void takeBack(quint32 count, quint32 position);
    void syncCount(qint64 count) override;

    QMap<quint16, QString> tName;
    qint64 tNamePreviousStamp = 0;
    qint64 tNameStamp = 0;
    BoundedCache<QString> userCache;
    BoundedCache<QString> zoneCache;
    QString tNamePath;
};
