/*
 * Guards a folder with a kernel lock on one file; the file's content only names the holder. take
 * locks without waiting and then writes its process id, while isHeld probes through a descriptor
 * of its own. The open descriptor is the lock: fd keeps it while the folder is held and is -1
 * otherwise. A stale number in the file therefore blocks nobody.
 */
#include "server/service/serverfolderlock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

struct flock wholeFile(short type)
{
    // Start and length stay zero, and length 0 means up to the end however far the file grows, so
    // even an empty file can be locked.
    struct flock lock
    {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

qint64 readHolder(int fd)
{
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof(text) - 1, 0);
    // An empty file is normal for a moment, between the holder's truncate and its write; the
    // holder is then unknown.
    if (got <= 0)
        return 0;
    bool ok = false;
    // The text "4321\n" becomes 4321; anything that is not a positive number becomes 0.
    const qint64 pid = QByteArray(text, int(got)).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

// Whether another open file description holds the file; -1 when the kernel cannot say.
int othersHold(int fd)
{
    // A write lock conflicts with every other lock, so asking for one finds any holder. The query
    // takes nothing, and the kernel sets the type to F_UNLCK when nothing is in the way.
    struct flock probe = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return -1;
    return probe.l_type != F_UNLCK ? 1 : 0;
}

} // namespace

ServerFolderLock::~ServerFolderLock()
{
    release();
}

QString ServerFolderLock::lockFilePath(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("ServerMorv.lock"));
}

ServerFolderLock::Result ServerFolderLock::take(const QString &programFolder, qint64 *holder,
                                                QString *error)
{
    // An object holds at most one folder, so after a failed take it holds none, not the earlier
    // one.
    release();
    *holder = 0;
    const QByteArray path = QFile::encodeName(lockFilePath(programFolder));
    const auto refused = [&](int code) {
        *error = QStringLiteral("%1: %2").arg(QFile::decodeName(path), errnoText(code));
        return Result::Failed;
    };
    const int handle = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (handle < 0) {
        // Saved at once, because the calls that follow can overwrite errno.
        const int refusal = errno;
        // Another user's server may hold a file this user cannot write: say that it runs,
        // not only that the folder refuses.
        const int reader = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (reader >= 0) {
            const int held = othersHold(reader);
            *holder = readHolder(reader);
            ::close(reader);
            if (held == 1)
                return Result::HeldByAnother;
        }
        return refused(refusal);
    }
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(handle, F_OFD_SETLK, &lock) != 0) {
        const int refusal = errno;
        *holder = readHolder(handle);
        ::close(handle);
        // Both codes mean that somebody else has the lock; any other is a real failure.
        if (refusal == EAGAIN || refusal == EACCES)
            return Result::HeldByAnother;
        return refused(refusal);
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Done only under the lock, or it would wipe the holder's number. Without the truncate,
    // "123\n" written over "98765\n" would leave "123\n5\n", which readHolder cannot parse.
    if (::ftruncate(handle, 0) != 0 || ::pwrite(handle, pid.constData(), size_t(pid.size()), 0) !=
                                            ssize_t(pid.size())) {
        const int refusal = errno;
        ::close(handle);
        return refused(refusal);
    }
    fd = handle;
    return Result::Taken;
}

void ServerFolderLock::release()
{
    if (fd < 0)
        return;
    // The file stays: removing it would let a start that opened it just now lock a file no
    // longer in the folder, beside a third start that creates a new one.
    ::close(fd);
    fd = -1;
}

bool ServerFolderLock::isHeld(const QString &programFolder, qint64 *holder)
{
    *holder = 0;
    const QByteArray path = QFile::encodeName(lockFilePath(programFolder));
    const int handle = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // A missing or unreadable file counts as not held, and so does a probe the kernel cannot
    // answer. The final word is therefore with take.
    if (handle < 0)
        return false;
    const bool held = othersHold(handle) == 1;
    if (held)
        *holder = readHolder(handle);
    ::close(handle);
    return held;
}

QString ServerFolderLock::takenText(const QString &programFolder, qint64 holder)
{
    // With an unknown holder the text leaves out the part in parentheses.
    const QString who = holder > 0 ? QStringLiteral(" (процесс %1)").arg(holder) : QString();
    return QStringLiteral("[ZuvivMain] Сервер уже работает из папки %1%2: второй запуск "
                          "завершен")
        .arg(QDir::toNativeSeparators(programFolder), who);
}
