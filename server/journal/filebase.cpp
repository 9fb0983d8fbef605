#include "server/journal/filebase.h"

#include <QDateTime>

#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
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

bool syncData(QFile &file)
{
    const int fd = file.handle();
    if (fd < 0)
        return false;
    return ::fdatasync(fd) == 0;
}

namespace {
constexpr long ext4Magic = 0xEF53;

QMutex hookMutex;
std::function<void(int)> commitHook;
} // namespace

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
    if (!sharedCommit(fds[0])) {
        for (int i = 0; i < count; ++i)
            ok = fds[i] >= 0 && ::fdatasync(fds[i]) == 0 && ok;
        return ok;
    }
    // Start every file's write-out first, so the device takes them together, then wait for
    // each; no metadata and no cache flush yet: syncCount's commit brings both.
    for (int i = 0; i < count; ++i) {
        if (fds[i] >= 0)
            ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    for (int i = 0; i < count; ++i) {
        ok = fds[i] >= 0 &&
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
        QMutexLocker lock(&hookMutex);
        hook = commitHook;
    }
    if (hook)
        hook(fd);
    return fd >= 0 && ::fdatasync(fd) == 0;
}

void setCommitHook(std::function<void(int fd)> hook)
{
    QMutexLocker lock(&hookMutex);
    commitHook = std::move(hook);
}

} // namespace filebase
