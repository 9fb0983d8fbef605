#pragma once

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtEndian>

#include <functional>
#include <limits>
#include <type_traits>

// Helpers shared by every record width.
namespace filebase {
// Ends the program with "[FileBase::openFile]: <error>: <file>".
[[noreturn]] void fatalOpen(const QFile &file);
qint64 currentMSecs();
// Hands the file's data to the disk (fdatasync); false when the system refuses.
bool syncData(QFile &file);

// Durable append of a record spread over several files, in two steps: the field files, then
// the file whose length counts the records. syncFields hands the field files' data to the
// device; syncCount then makes the count file and, with it, everything syncFields handed over
// durable. On ext4 the second step is one journal commit with a cache flush: the field files'
// data is written and waited for first, and their lengths sit in the same or an earlier
// journal transaction, which the count file's commit takes to the disk in order. On any other
// file system each field file is fdatasync'ed on its own. Takes descriptors, so the files'
// locks need not be held. False when the system refused any step. (A file system made with
// ext4's fast commits would commit the count file's inode alone: such a disk needs the
// per-file path.)
bool syncFields(const int *fds, int count);
bool syncCount(int fd);
// Whether the descriptor's file system commits its metadata in one ordered journal (ext4).
bool sharedCommit(int fd);

// Test hook, called (with the count file's descriptor) right before each durable commit of an
// appended record; empty in service.
void setCommitHook(std::function<void(int fd)> hook);
} // namespace filebase

// Holder of one record file of fixed-width records (1, 2, 4 or 8 bytes, little-endian).
// Record n lies at byte n * width. Offsets are computed in 64 bits; an index below 0 is
// never sought to. The fields are public because the journals and the analog store take the
// holder's mutex around their own multi-step work; hold it only for one file at a time.
template <typename T>
class FileBase
{
    static qint64 currentMSecs() { return filebase::currentMSecs(); }

    static_assert(std::is_same_v<T, quint8> || std::is_same_v<T, quint16> ||
                  std::is_same_v<T, quint32> || std::is_same_v<T, qint64>);

public:
    static constexpr int width = int(sizeof(T));

    QMutex mutex;
    QFile file;
    T value = 0;       // last record read or written
    qint32 index = -1; // record number of value; -1 = none
    qint64 size = 0;   // file length in bytes as the holder knows it

    FileBase() = default;
    FileBase(const FileBase &) = delete;
    FileBase &operator=(const FileBase &) = delete;
    ~FileBase() { close(); }

    // Opens (creating) the file for reading and writing unless it is open already.
    // On failure: fatal ends the program, otherwise the holder stays closed and false is
    // returned.
    bool openFile(const QString &fileName, bool fatal)
    {
        QMutexLocker lock(&mutex);
        if (file.isOpen())
            return true;
        file.setFileName(fileName);
        if (!file.open(QIODevice::ReadWrite)) {
            if (fatal)
                filebase::fatalOpen(file);
            return false;
        }
        size = file.size();
        index = -1;
        value = 0;
        return true;
    }

    bool isOpen()
    {
        QMutexLocker lock(&mutex);
        return file.isOpen();
    }

    void close()
    {
        QMutexLocker lock(&mutex);
        if (file.isOpen())
            file.close();
    }

    // Number of whole records in the file.
    qint32 count()
    {
        QMutexLocker lock(&mutex);
        return qint32(qMin<qint64>(size / width, std::numeric_limits<qint32>::max()));
    }

    // Record n through the one-record cache; 0 beyond the end or for a negative n.
    T readRecord(qint32 n)
    {
        QMutexLocker lock(&mutex);
        return readLocked(n);
    }
    quint8 readRecord8(qint32 n) requires(width == 1) { return readRecord(n); }
    quint16 readRecord16(qint32 n) requires(width == 2) { return readRecord(n); }
    quint32 readRecord32(qint32 n) requires(width == 4) { return readRecord(n); }
    qint64 readRecord64(qint32 n) requires(width == 8) { return readRecord(n); }

    // count records from first, padded with zero bytes (or cut) to count * width bytes.
    // Leaves the one-record cache alone. The result is allocated whole: a caller that takes
    // count from a peer bounds it first (against count() or its reply size).
    QByteArray readBlock(qint32 first, qint32 count)
    {
        if (count <= 0)
            return {};
        QByteArray out;
        {
            QMutexLocker lock(&mutex);
            if (first >= 0 && file.isOpen() && file.seek(qint64(first) * width))
                out = file.read(qint64(count) * width);
        }
        out.resize(qint64(count) * width, '\0');
        return out;
    }

    // Writes record n and keeps it as the cached record; flushes to the system.
    // Returns false when n is negative or the write did not go through.
    bool writeRecord(qint32 n, T v)
    {
        QMutexLocker lock(&mutex);
        return writeLocked(n, v);
    }

    // Writes raw bytes at record n (a piece of a packed record); forgets the cached record.
    bool writeRaw(qint32 n, const QByteArray &piece)
    {
        QMutexLocker lock(&mutex);
        index = -1;
        if (n < 0 || !file.isOpen())
            return false;
        const qint64 pos = qint64(n) * width;
        bool ok = seekTo(pos) && file.write(piece) == piece.size();
        if (size < pos + piece.size())
            size = pos + piece.size();
        return ok;
    }

    // The client's named writes, forms of writeRecord: each flushes and becomes the cached record.
    bool writeRecord16(quint16 v, qint32 n) requires(width == 2) { return writeRecord(n, v); }
    bool writeRecord32(quint32 v, qint32 n) requires(width == 4) { return writeRecord(n, v); }
    // A value of 0 with nowWhenZero becomes the current time in milliseconds.
    bool writeRecord64(qint32 n, qint64 v, bool nowWhenZero) requires(width == 8)
    {
        if (v == 0 && nowWhenZero)
            v = currentMSecs();
        return writeRecord(n, v);
    }

    // Raw bytes at a byte offset, no flush; forgets the cached record, since the bytes may
    // cover it. Offsets are 64-bit: a negative one is refused.
    bool writeBytes(qint64 offset, const QByteArray &bytes)
    {
        QMutexLocker lock(&mutex);
        index = -1;
        if (offset < 0 || !file.isOpen())
            return false;
        bool ok = seekTo(offset) && file.write(bytes) == bytes.size();
        if (size < offset + bytes.size())
            size = offset + bytes.size();
        return ok;
    }

    // Cuts the file to length 0 and drops the cached record.
    void clear() { truncate(); }

    // Cuts the file back to its first records records (never grows it).
    bool cutTo(qint32 records)
    {
        QMutexLocker lock(&mutex);
        const qint64 length = qint64(qMax(records, 0)) * width;
        if (size <= length)
            return true;
        bool ok = !file.isOpen() || file.resize(length);
        size = length;
        if (index >= records) {
            index = -1;
            value = 0;
        }
        return ok;
    }

    bool flush()
    {
        QMutexLocker lock(&mutex);
        return file.isOpen() && file.flush();
    }

    // Flush and fdatasync: the records reach the disk, not only the system's cache.
    bool sync()
    {
        QMutexLocker lock(&mutex);
        return file.isOpen() && file.flush() && filebase::syncData(file);
    }

    void truncate()
    {
        QMutexLocker lock(&mutex);
        if (file.isOpen())
            file.resize(0);
        size = 0;
        index = -1;
        value = 0;
    }

    // A write that continues the last one needs no seek: a seek would hand the write buffer to
    // the system each time, and a block of records writes each file in order.
    bool seekTo(qint64 pos) { return file.pos() == pos || file.seek(pos); }

    // Unlocked forms for callers that already hold the mutex.
    T readLocked(qint32 n)
    {
        if (index != n) {
            value = 0;
            if (n >= 0 && file.isOpen() && file.seek(qint64(n) * width)) {
                uchar raw[width] = {};
                file.read(reinterpret_cast<char *>(raw), width);
                value = qFromLittleEndian<T>(raw);
                index = n;
            } else {
                index = -1;
            }
        }
        return value;
    }

    bool writeLocked(qint32 n, T v)
    {
        if (n < 0 || !file.isOpen())
            return false;
        uchar raw[width];
        qToLittleEndian<T>(v, raw);
        const qint64 pos = qint64(n) * width;
        bool ok = seekTo(pos) && file.write(reinterpret_cast<const char *>(raw), width) == width;
        ok = file.flush() && ok;
        value = v;
        index = n;
        if (size < pos + width)
            size = pos + width;
        return ok;
    }
};
