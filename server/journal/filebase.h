#pragma once

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

// Helpers shared by every record width.
namespace filebase {
// Ends the program with "[FileBase::openFile]: <error>: <file>".
[[noreturn]] void fatalOpen(const QFile &file);
qint64 currentMSecs();
// Hands the file's data to the disk (fdatasync); false when the system refuses.
bool syncData(QFile &file);
// The same through a descriptor of the file, which another thread may hold.
bool syncDescriptor(int fd);
// A second descriptor of the open file (close-on-exec); -1 when the system refuses.
int duplicateDescriptor(const QFile &file);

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

// The disk steps of the record files, for the fault hook.
enum class Step { Write, SyncRange, DataSync, Resize };
// Test hook: asked before each write and each sync of a record file; a result other than 0 is
// taken as the errno with which the system refused that step. Empty in service.
void setFaultHook(std::function<int(Step step, int fd)> hook);
// The errno the hook gives for a step, 0 when none (the usual case costs one atomic load).
int injectedFault(Step step, int fd);

// All of length bytes at offset, through short writes and interruptions; false with errno set
// when the system refused.
bool writeAt(int fd, qint64 offset, const char *data, qint64 length);
// Up to length bytes at offset, fewer only at the end of the file; the number read (0 on an
// error).
qint64 readAt(int fd, qint64 offset, char *data, qint64 length);
// Cuts the file back to length when a failed write left it longer; keeps errno.
void cutBack(int fd, qint64 length);
// Sets the file's length; false with errno set when the system refused.
bool resizeFile(int fd, qint64 length);
// The file's length now; -1 when it cannot be told.
qint64 fileLength(int fd);
// Takes the file's exclusive lock without waiting; false when another holder has it (or the
// file system has no such locks).
bool holdAlone(int fd);
} // namespace filebase

// Holder of one record file of fixed-width records (1, 2, 4 or 8 bytes, little-endian).
// Record n lies at byte n * width. Offsets are computed in 64 bits; an index below 0 is
// never sought to. The fields are public because the journals and the analog store take the
// holder's mutex around their own multi-step work; hold it only for one file at a time.
//
// The first holder of a file keeps it to itself (an exclusive flock for as long as it is
// open) and reads through a block of the file kept in memory (one aligned block, taken with
// pread when first needed): a field read is a copy from memory, not a system call, and its own
// writes keep the block current. That block is only right while no one else writes the file:
// any further holder of the same file, in this process or another, finds it locked and keeps
// no block and no record: it reads the file itself each time and takes its size from the file,
// so it sees what the first holder wrote, cut or added. Nothing is mapped, so a file cut short
// under a holder never faults.
// Writes go to the file at their offset (pwrite): a write the system refused is not counted in
// size, an append it left in part is cut back, and no bytes of it are kept to be written later
// at another place. writeRecord writes at once; writeRaw and writeBytes (the operator program's
// block stores) gather one run of bytes and hand it over at flush(), before any other access,
// or every 64 KiB; a refused run takes its bytes back out of size.
template <typename T>
class FileBase
{
    static qint64 currentMSecs() { return filebase::currentMSecs(); }

    static_assert(std::is_same_v<T, quint8> || std::is_same_v<T, quint16> ||
                  std::is_same_v<T, quint32> || std::is_same_v<T, qint64>);

public:
    static constexpr int width = int(sizeof(T));
    // One page: 255 consoles' journals with every holder read keep about 20 MB, and a record
    // never straddles two blocks.
    static constexpr qint64 blockBytes = 4096;

    QMutex mutex;
    QFile file;
    T value = 0;       // last record read or written
    qint32 index = -1; // record number of value; -1 = none
    qint64 size = 0;   // file length in bytes as the holder knows it
    int lastErrno = 0; // errno of the last write or sync the system refused; 0 after a success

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
        if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            if (fatal)
                filebase::fatalOpen(file);
            return false;
        }
        size = file.size();
        index = -1;
        value = 0;
        dropBlock();
        sole = filebase::holdAlone(file.handle());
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
        flushPendingLocked();
        if (file.isOpen())
            file.close(); // and with it the lock
        sole = false;
        dropBlock();
        block.reset();
    }

    // Number of whole records in the file.
    qint32 count()
    {
        QMutexLocker lock(&mutex);
        return countLocked();
    }
    qint32 countLocked()
    {
        followFileLocked();
        return qint32(qMin<qint64>(size / width, std::numeric_limits<qint32>::max()));
    }
    // Whether this holder keeps the file to itself (and reads through its block).
    bool holdsAlone()
    {
        QMutexLocker lock(&mutex);
        return sole;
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
        QByteArray out(qint64(count) * width, '\0');
        QMutexLocker lock(&mutex);
        if (first >= 0 && file.isOpen())
            readBytesLocked(qint64(first) * width, out.data(), out.size());
        return out;
    }

    // Writes record n and keeps it as the cached record.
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
        return stageLocked(qint64(n) * width, piece.constData(), piece.size());
    }

    // The client's named writes, forms of writeRecord: each becomes the cached record.
    bool writeRecord16(quint16 v, qint32 n) requires(width == 2) { return writeRecord(n, v); }
    bool writeRecord32(quint32 v, qint32 n) requires(width == 4) { return writeRecord(n, v); }
    // A value of 0 with nowWhenZero becomes the current time in milliseconds.
    bool writeRecord64(qint32 n, qint64 v, bool nowWhenZero) requires(width == 8)
    {
        if (v == 0 && nowWhenZero)
            v = currentMSecs();
        return writeRecord(n, v);
    }

    // Raw bytes at a byte offset; forgets the cached record, since the bytes may cover it.
    // Offsets are 64-bit: a negative one is refused.
    bool writeBytes(qint64 offset, const QByteArray &bytes)
    {
        QMutexLocker lock(&mutex);
        index = -1;
        if (offset < 0 || !file.isOpen())
            return false;
        return stageLocked(offset, bytes.constData(), bytes.size());
    }

    // Cuts the file to length 0 and drops the cached record.
    void clear() { truncate(); }

    // Cuts the file back to its first records records (never grows it). When the system
    // refuses the resize, false with lastErrno set, and size stays the file's length: the
    // records past the cut are still on the file.
    bool cutTo(qint32 records)
    {
        QMutexLocker lock(&mutex);
        const qint64 length = qint64(qMax(records, 0)) * width;
        flushPendingLocked();
        if (size <= length)
            return true;
        dropBlock();
        if (file.isOpen() && !filebase::resizeFile(file.handle(), length)) {
            lastErrno = errno;
            return false;
        }
        size = length;
        if (index >= records) {
            index = -1;
            value = 0;
        }
        return true;
    }

    // Hands gathered bytes to the system; false when it refused them (they no longer count).
    bool flush()
    {
        QMutexLocker lock(&mutex);
        return file.isOpen() && flushPendingLocked();
    }

    // A descriptor of its own, after the gathered bytes went to the system: a sync through it
    // on another thread then covers every record written so far. -1 when there is none; the
    // caller closes it.
    int duplicateHandle()
    {
        QMutexLocker lock(&mutex);
        if (!file.isOpen() || !flushPendingLocked())
            return -1;
        return filebase::duplicateDescriptor(file);
    }

    // The records reach the disk, not only the system's cache (fdatasync).
    bool sync()
    {
        QMutexLocker lock(&mutex);
        if (!file.isOpen() || !flushPendingLocked())
            return false;
        const bool ok = filebase::syncData(file);
        lastErrno = ok ? 0 : errno;
        return ok;
    }

    void truncate()
    {
        QMutexLocker lock(&mutex);
        pending.clear();
        if (file.isOpen())
            file.resize(0);
        size = 0;
        index = -1;
        value = 0;
        dropBlock();
    }

    // Unlocked forms for callers that already hold the mutex.
    T readLocked(qint32 n)
    {
        if (index != n || !sole) { // a holder beside another reads the file each time
            value = 0;
            if (n >= 0 && file.isOpen()) {
                uchar raw[width] = {};
                readBytesLocked(qint64(n) * width, reinterpret_cast<char *>(raw), width);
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
        if (!flushPendingLocked() ||
            !putLocked(qint64(n) * width, reinterpret_cast<const char *>(raw), width)) {
            index = -1;
            value = 0;
            return false;
        }
        value = v;
        index = n;
        return true;
    }

    // length bytes at pos into out (zeros where the file has none); caller holds the mutex.
    void readBytesLocked(qint64 pos, char *out, qint64 length)
    {
        flushPendingLocked();
        const qint64 start = pos - pos % blockBytes;
        if (!sole || length > blockBytes || pos + length > start + blockBytes) {
            // A range wider than a block is read at once, around the block; a holder beside
            // another reads what is on the file.
            filebase::readAt(file.handle(), pos, out, length);
            return;
        }
        if (blockStart != start || pos + length > blockStart + blockLength)
            fillBlock(start); // not held, or the file may have grown since
        const qint64 have = qMin(length, blockStart + blockLength - pos);
        if (have > 0)
            std::memcpy(out, block.get() + (pos - blockStart), size_t(have));
    }

    // Writes length bytes at pos; caller holds the mutex and has checked the file is open.
    bool putLocked(qint64 pos, const char *data, qint64 length)
    {
        const int fd = file.handle();
        if (!filebase::writeAt(fd, pos, data, length)) {
            lastErrno = errno;
            // Part of it may be on the file: an append is cut back to the length before it, so
            // no piece of a record is read and the next one lands at its place.
            filebase::cutBack(fd, size);
            dropBlock();
            return false;
        }
        lastErrno = 0;
        keepInBlock(pos, data, length);
        if (size < pos + length)
            size = pos + length;
        return true;
    }

    // The gathered run, written at its offset; caller holds the mutex.
    bool flushPendingLocked()
    {
        if (pending.isEmpty())
            return true;
        const QByteArray bytes = std::exchange(pending, {});
        const qint64 staged = size;
        size = sizeBefore; // what putLocked cuts back to when the run is refused
        if (!putLocked(pendingAt, bytes.constData(), bytes.size()))
            return false;
        size = qMax(size, staged);
        return true;
    }

private:
    static constexpr qint64 pendingLimit = 65536;
    QByteArray pending;    // bytes of writeRaw / writeBytes not handed over yet
    qint64 pendingAt = 0;  // their file offset
    qint64 sizeBefore = 0; // size before they were gathered

    bool stageLocked(qint64 pos, const char *data, qint64 length)
    {
        if (length <= 0)
            return true;
        if (!pending.isEmpty() && pos != pendingAt + pending.size() && !flushPendingLocked())
            return false;
        if (pending.isEmpty()) {
            pendingAt = pos;
            sizeBefore = size;
        }
        pending.append(data, length);
        if (size < pos + length)
            size = pos + length;
        return pending.size() < pendingLimit || flushPendingLocked();
    }

    bool sole = false; // holds the file's lock: the only holder, reading through its block

    // A holder beside another takes the file's length as it is now (nothing of its own waits).
    void followFileLocked()
    {
        if (sole || !pending.isEmpty() || !file.isOpen())
            return;
        const qint64 length = filebase::fileLength(file.handle());
        if (length >= 0)
            size = length;
    }

    std::unique_ptr<char[]> block; // blockBytes bytes once a read needed them
    qint64 blockStart = -1;        // file offset of the block; -1 = none held
    qint64 blockLength = 0;        // bytes of the block that the file had

    void dropBlock()
    {
        blockStart = -1;
        blockLength = 0;
    }

    void fillBlock(qint64 start)
    {
        if (!block)
            block.reset(new char[blockBytes]);
        blockStart = start;
        blockLength = filebase::readAt(file.handle(), start, block.get(), blockBytes);
    }

    // Carries a successful write into the held block.
    void keepInBlock(qint64 pos, const char *data, qint64 length)
    {
        if (blockStart < 0 || pos >= blockStart + blockBytes || pos + length <= blockStart)
            return;
        if (pos > blockStart + blockLength) {
            dropBlock(); // bytes between are not held: read the block again when asked
            return;
        }
        const qint64 from = qMax(pos, blockStart);
        const qint64 to = qMin(pos + length, blockStart + blockBytes);
        std::memcpy(block.get() + (from - blockStart), data + (from - pos), size_t(to - from));
        blockLength = qMax(blockLength, to - blockStart);
    }
};
