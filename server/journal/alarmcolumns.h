#pragma once

#include "server/journal/filebase.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <map>
#include <memory>

// What an alarm journal keeps beside its records, shared by the server's journal and the
// operator program's copy: per alarm the Mark, Level, Reasons, Measures, DateR, DateM,
// OperatorR and OperatorM files, the operator, reason and measure name tables, and one
// "Treated-%1.bin" bit map per number. It takes only the per-file locks; the server's journal
// wraps each call in its journal-wide lock.
class AlarmColumns
{
public:
    enum NameTable { Operators, Reasons, Measures };

    static constexpr quint8 tReasonsType = 0x82;
    static constexpr quint8 tMeasuresType = 0x83;
    static constexpr quint8 tOperatorType = 0x84;
    static constexpr int columnsSize = 18;    // bytes 16..33 of a 34-byte alarm record
    static constexpr int alarmBlockSize = 10; // reason or measure block

    // Mark bits
    static constexpr quint8 markReason = 0x01;
    static constexpr quint8 markMeasure = 0x02;
    static constexpr quint8 markReasonOperator = 0x04;
    static constexpr quint8 markMeasureOperator = 0x08;

    struct TableFile
    {
        QString path;
        quint8 type = 0;
        QMap<quint16, QString> names;
        qint64 stamp = 0;
    };

    AlarmColumns();
    AlarmColumns(const AlarmColumns &) = delete;
    AlarmColumns &operator=(const AlarmColumns &) = delete;
    ~AlarmColumns();

    // Opens the eight files after prefix (Mark, Level, Reasons, Measures, DateR, DateM,
    // OperatorR, OperatorM) and loads the three tables. Returns the first holder that failed
    // (nullptr when all opened); with fatal a failure ends the program.
    // fatal is the server's form; the operator program's copy counts a damaged table as absent.
    QFile *openColumns(const QString &prefix, bool fatal);
    void closeColumns();

    TableFile &table(NameTable which);
    // Number of a text in a table, 0 when absent (number 0 never names a text).
    static quint16 numberOf(const QMap<quint16, QString> &names, const QString &text);

    quint8 mark(int n) { return fMark.readRecord(n); }
    QString reasonText(int n);
    QString measureText(int n);
    QString operatorRText(int n);
    QString operatorMText(int n);
    quint32 dateR(int n);
    quint32 dateM(int n);
    // Whether the operator (by name) at this level may change alarm n's entries.
    bool mayChange(int n, const QString &opName, quint8 level);
    // The reason (measure false) or measure entry of alarm n; operator 0 records nothing.
    // moment 0 = now; the moment goes to record 1 (reason) or 2 (measure) of stamps, last and
    // only once every column took its value (with syncColumns, once each is on the disk), so
    // the stamp never names an entry the files lack. False when a write or a sync was refused
    // (refusal says which).
    bool recordEntry(int n, quint16 number, quint16 op, quint8 level, qint64 moment, bool measure,
                     FileBase<qint64> &stamps);

    // Bytes 16..33 of alarm n's 34-byte record; zero bytes beyond the ends of the files.
    QByteArray readColumns(int n);
    // The reverse from those 18 bytes; shorter input writes only the fields it reaches. The
    // writes below return false when a file refused its bytes (refusal says which).
    bool writeColumns(int n, const QByteArray &columns);
    QByteArray readReasonBlock(int n);
    QByteArray readMeasureBlock(int n);
    bool writeReasonBlock(int n, const QByteArray &block);
    bool writeMeasureBlock(int n, const QByteArray &block);
    bool flushColumns();
    void truncateColumns();
    void clearReasons();
    void clearMeasures();

    // Treated marks: bytes 0..7 the stamp, alarm n at bit n % 8 of byte 8 + n / 8.
    // The file of a number is opened on first use and kept; nullptr before openColumns.
    FileBase<quint8> *treatedFile(quint8 number, bool fatal);
    // Sets the bits of the alarms, then writes the stamp (moment 0 = now): the stamp moves only
    // once the bits are written (with syncColumns, on the disk). False when refused.
    bool setTreatedBit(FileBase<quint8> &file, int n, qint64 moment);
    template <typename Alarms>
    bool setTreatedBits(FileBase<quint8> &file, const Alarms &alarms, qint64 moment);
    static bool treatedBit(FileBase<quint8> &file, int n);
    static qint64 treatedStampOf(FileBase<quint8> &file);
    bool writeTreatedStamp(FileBase<quint8> &file, qint64 moment);
    void closeTreated();

    // Server form: each recording and mark is synced before its stamp is written.
    bool syncColumns = false;
    // The file and errno of the last write or sync of these files that the system refused.
    struct Refusal
    {
        QString file;
        int error = 0;
    };
    Refusal refusal;

    QString prefix;
    TableFile tOperator;
    TableFile tReasons;
    TableFile tMeasures;
    FileBase<quint8> fMark;
    FileBase<quint8> fLevel;
    FileBase<quint16> fReasons;
    FileBase<quint16> fMeasures;
    FileBase<quint32> fDateR;
    FileBase<quint32> fDateM;
    FileBase<quint16> fOperatorR;
    FileBase<quint16> fOperatorM;
    std::map<quint8, std::unique_ptr<FileBase<quint8>>> treated;

private:
    bool writeBlockColumns(int n, const QByteArray &block, bool measure);
    template <typename T>
    void putColumn(bool &ok, FileBase<T> &file, int n, const QByteArray &source, int offset);
    // Notes a refused step of holder in refusal; returns ok.
    template <typename T>
    bool noted(bool ok, FileBase<T> &holder);
    // The holder's records on the disk when syncColumns asks for it.
    template <typename T>
    bool durable(FileBase<T> &holder);
};

template <typename T>
bool AlarmColumns::noted(bool ok, FileBase<T> &holder)
{
    if (!ok)
        refusal = {holder.file.fileName(), holder.lastErrno};
    return ok;
}

template <typename T>
bool AlarmColumns::durable(FileBase<T> &holder)
{
    return noted(syncColumns ? holder.sync() : holder.flush(), holder);
}

template <typename Alarms>
bool AlarmColumns::setTreatedBits(FileBase<quint8> &file, const Alarms &alarms, qint64 moment)
{
    {
        QMutexLocker lock(&file.mutex);
        for (const int n : alarms) {
            if (n < 0)
                continue; // would address the stamp bytes
            const qint32 byte = 8 + n / 8;
            const quint8 bits = file.readLocked(byte) | quint8(1u << (n % 8));
            if (!noted(file.writeLocked(byte, bits), file))
                return false;
        }
    }
    return durable(file) && writeTreatedStamp(file, moment);
}
