#pragma once

#include "server/journal/zuvivevent.h"
#include "server/journal/zuvivievents.h"

#include <QByteArray>
#include <QMap>
#include <QString>

class ZuvivPaswd;

// A key code's bytes from last to first; empty when the first byte is 0xF0 (a code the
// console made up, not a key's own number).
QByteArray reverseKeyCode(const QByteArray &code);

// Event journal of one console: the record store plus a 16-bit unique number per record for
// the key or user behind it, and two name tables beside the record files:
// "tPaswd.bin" (key code -> number) and "tName.bin" (number -> name).
// Numbers run from 1 to 65534 (0 = no user) and are never given twice or freed.
class ZuvivEvents : public ZuvivIEvents, public virtual ZuvivEvent
{
    Q_OBJECT

public:
    static constexpr quint8 tPaswdType = 0x88;
    static constexpr quint8 tNameType = 0x89;
    static constexpr quint16 maxUniqueNumber = 65534;
    static constexpr int blockSize = 18;

    explicit ZuvivEvents(QObject *parent = nullptr);
    ~ZuvivEvents() override;

    // The owning console's password tables (key code -> password number -> user name);
    // set before the first event, not owned.
    void setPaswd(const ZuvivPaswd *tables);

    // Appends a console event with its user. keyCode: the raw key bytes as the console sent
    // them (empty when none). name: the holder's name as the caller found it; when empty and
    // one has to be worked out, it holds that name on return. False when the disk refused the
    // record (it is not counted; the name tables keep what they learnt).
    bool addConsoleEvent(const JournalRecord &record, const QByteArray &keyCode, QString &name);

    // Lowest free unique number, 0 when none is left. Call with journalMutex held.
    quint16 allocUniqueNumbers();

    QString getUser(int n) override;
    QString getZoneName(int n) override;
    // Key code of record n's user, bytes reversed; empty when the record has none.
    QByteArray getPaswdText(int n);

    QString openJournal(ZuvivData *console, bool alarm, quint16 number) override;
    quint32 addEvent(const JournalRecord &record) override;
    // 16-byte packed record followed by the unique number (2 bytes, least significant first).
    QByteArray readBlock(int n) override;
    QByteArray readBlocks(int first, int count) override;
    bool writeBlock(int n, const QByteArray &block) override;
    void flush() override;
    void truncate() override;
    int recordSize() override { return blockSize; }

    // Copies taken under the journal mutex, for the request handling's pushes.
    QMap<quint16, QString> tNameTable(qint64 *previousStamp = nullptr, qint64 *stamp = nullptr);
    QString tNameEntry(quint16 n, qint64 *previousStamp = nullptr, qint64 *stamp = nullptr);
    QMap<QByteArray, quint16> tPaswdTable();

    // Unique number of each record; read under journalMutex, then its own mutex.
    FileBase<quint16> fPaswd;

signals:
    // The name of unique number n was set or changed.
    void signalUpdateTableName(ushort pkuNum, ushort n);

protected:
    void recordsTakenBackLocked() override;

private:
    bool saveTPaswd();
    bool saveTName();
    // Saves the tables that hold changes their files lack; false while one is still unsaved.
    // Called with journalMutex held.
    bool saveTablesLocked();
    // Whether a saved table file holds num; called with journalMutex held.
    bool numberSavedLocked(quint16 num) const;

    QMap<QByteArray, quint16> tPaswd;
    QMap<quint16, QString> tName;
    qint64 tNamePreviousStamp = 0;
    qint64 tNameStamp = 0;
    // Changes the disk refused to save: kept, and saved again with the next event.
    bool tPaswdUnsaved = false;
    bool tNameUnsaved = false;
    BoundedCache<QString> userCache;
    BoundedCache<QString> zoneCache;
    const ZuvivPaswd *paswd = nullptr;
    QString tPaswdPath;
    QString tNamePath;
};
