/*
 * Makes the system calls under the record files: positioned reads and writes, length changes, the
 * exclusive lock and the syncs, working on open files and keeping no state per file. A refused
 * write or resize returns false with errno left for the caller to store. A durable append calls
 * syncFields for the field files first and syncCount for the count file last, so the count is
 * committed after the data it covers.
 */
#include "server/journal/filebase.h"

#include "server/model/diskfault.h"

#include <QDateTime>

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace filebase {

void fatalOpen(const QFile &file)
{
    qFatal("[FileBase::openFile]: %s: %s", file.errorString().toUtf8().constData(),
           file.fileName().toUtf8().constData());
    Q_UNREACHABLE();
}

qint64 currentMSecs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

namespace {
constexpr long ext4Magic = 0xEF53;

QMutex hookMutex;
std::function<void(int)> commitHook;

// A refused step leaves errno set, as the system would.
bool refused(Step step, int fd)
{
    const int e = injectedFault(step, fd);
    if (e == 0)
        return false;
    errno = e;
    return true;
}

int dataSync(int fd)
{
    if (refused(Step::DataSync, fd))
        return -1;
    return ::fdatasync(fd);
}
} // namespace

// The hook lives with the container files' writer, which asks it too.
static_assert(int(Step::Write) == diskfault::Write &&
              int(Step::SyncRange) == diskfault::SyncRange &&
              int(Step::DataSync) == diskfault::DataSync && int(Step::Resize) == diskfault::Resize);

int injectedFault(Step step, int fd)
{
    return diskfault::injected(int(step), fd);
}

void setFaultHook(std::function<int(Step step, int fd)> hook)
{
    // An empty hook is passed on as empty: wrapped in the lambda below it would look set, and
    // calling it would throw.
    if (!hook) {
        diskfault::setHook({});
        return;
    }
    diskfault::setHook([hook = std::move(hook)](int step, int fd) { return hook(Step(step), fd); });
}

bool writeAt(int fd, qint64 offset, const char *data, qint64 length)
{
    if (fd < 0 || offset < 0) {
        errno = EBADF;
        return false;
    }
    if (length > 0 && refused(Step::Write, fd))
        return false;
    while (length > 0) {
        const ssize_t done = ::pwrite(fd, data, size_t(length), off_t(offset));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A return of 0 sets no errno, so EIO supplies a reason; retrying could loop forever.
        if (done == 0) {
            errno = EIO;
            return false;
        }
        // After a short write all three move on: if 6 of 10 bytes at offset 100 went through, the
        // next pass writes 4 at 106.
        data += done;
        offset += done;
        length -= done;
    }
    return true;
}

qint64 readAt(int fd, qint64 offset, char *data, qint64 length)
{
    if (fd < 0 || offset < 0)
        return 0;
    qint64 total = 0;
    while (total < length) {
        const ssize_t got =
            ::pread(fd, data + total, size_t(length - total), off_t(offset + total));
        if (got < 0 && errno == EINTR)
            continue;
        // End of file and an error both stop here, and the rest of data stays untouched: the
        // caller must zero it beforehand or go by the returned count.
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}

void cutBack(int fd, qint64 length)
{
    const int saved = errno;
    struct stat st {};
    // With length 40, a refused 8-byte append that left 3 bytes is cut from 43 to 40; a refused
    // overwrite inside the file changes no length.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > length)
        (void)::ftruncate(fd, off_t(length));
    errno = saved;
}

bool resizeFile(int fd, qint64 length)
{
    if (fd < 0 || length < 0) {
        errno = EBADF;
        return false;
    }
    if (refused(Step::Resize, fd))
        return false;
    int done = 0;
    do {
        done = ::ftruncate(fd, off_t(length));
    } while (done != 0 && errno == EINTR);
    return done == 0;
}

qint64 fileLength(int fd)
{
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
}

bool holdAlone(int fd)
{
    int done = 0;
    do {
        done = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (done != 0 && errno == EINTR);
    return done == 0;
}

bool syncData(QFile &file)
{
    const int fd = file.handle();
    if (fd < 0)
        return false;
    return dataSync(fd) == 0;
}

bool syncDescriptor(int fd)
{
    return fd >= 0 && dataSync(fd) == 0;
}

int duplicateDescriptor(const QFile &file)
{
    const int fd = file.handle();
    // The copy shares the open file description, and with it the flock: the lock lasts until both
    // descriptors are closed.
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool sharedCommit(int fd)
{
    struct statfs fs {};
    return fd >= 0 && ::fstatfs(fd, &fs) == 0 && long(fs.f_type) == ext4Magic;
}

bool syncFields(const int *fds, int count)
{
    bool ok = true;
    if (count <= 0)
        return ok;
    // The first descriptor decides for all, so the files must lie on one file system.
    if (!sharedCommit(fds[0])) {
        // ok is tested last so that a refusal does not skip the rest: when the second of three
        // files fails, the third is still synced and the result is false.
        for (int i = 0; i < count; ++i)
            ok = fds[i] >= 0 && dataSync(fds[i]) == 0 && ok;
        return ok;
    }
    // Start every file's write-out first, so the device takes them together, then wait for
    // each; no metadata and no cache flush yet: syncCount's commit brings both.
    for (int i = 0; i < count; ++i) {
        if (fds[i] >= 0)
            ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    for (int i = 0; i < count; ++i) {
        ok = fds[i] >= 0 && !refused(Step::SyncRange, fds[i]) &&
             ::sync_file_range(fds[i], 0, 0,
                               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                   SYNC_FILE_RANGE_WAIT_AFTER) == 0 &&
             ok;
    }
    return ok;
}

bool syncCount(int fd)
{
    std::function<void(int)> hook;
    {
        // Copied under the lock but called outside it, so a hook may itself call setCommitHook
        // without deadlock.
        QMutexLocker lock(&hookMutex);
        hook = commitHook;
    }
    if (hook)
        hook(fd);
    return fd >= 0 && dataSync(fd) == 0;
}

void setCommitHook(std::function<void(int fd)> hook)
{
    QMutexLocker lock(&hookMutex);
    commitHook = std::move(hook);
}

} // namespace filebase
