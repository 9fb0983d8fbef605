#include "client/app/cachedisk.h"

#include "client/app/clientconstants.h"

#include <QCoreApplication>
#include <QThread>

#include <utility>

#include <sys/statvfs.h>

namespace {

QString cacheRoot()
{
    return programFolder() + QStringLiteral("/Cache");
}

} // namespace

CacheDisk &CacheDisk::shared()
{
    // Kept for the life of the process, on the thread of the application.
    static CacheDisk *disk = [] {
        auto *made = new CacheDisk;
        if (QCoreApplication *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return *disk;
}

CacheDisk::CacheDisk()
{
    // A child, so that it moves to the application's thread with this.
    checkTimer.setParent(this);
    checkTimer.setInterval(2000);
    checkTimer.setTimerType(Qt::CoarseTimer);
    connect(&checkTimer, &QTimer::timeout, this, &CacheDisk::check);
}

bool CacheDisk::isWriteFailure(const QString &message)
{
    // A file that does not read or open is damaged or missing, not refused: its box stays.
    for (const QLatin1String reader :
         {QLatin1String("[bindata::loadBinFile]"), QLatin1String("[FileBase::openFile]")})
        if (message.startsWith(reader))
            return false;
    return message.contains(cacheRoot() + QLatin1Char('/'));
}

void CacheDisk::refused(const QString &message)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, message] { refused(message); },
                                  Qt::QueuedConnection);
        return;
    }
    refusedSinceCheck = true;
    if (refusing)
        return;
    refusing = true;
    first = message;
    checkTimer.start();
    emit refusingChanged(true);
}

void CacheDisk::copyRefusing(const void *copy, bool on)
{
    if (on)
        refusingCopies.insert(copy);
    else
        refusingCopies.remove(copy);
}

void CacheDisk::check()
{
    if (std::exchange(refusedSinceCheck, false) || !refusingCopies.isEmpty())
        return;
    struct statvfs disk = {};
    if (::statvfs(cacheRoot().toLocal8Bit().constData(), &disk) != 0 ||
        qint64(disk.f_bavail) * qint64(disk.f_frsize) < freeBytesNeeded)
        return;
    refusing = false;
    first.clear();
    checkTimer.stop();
    qInfo("[CacheDisk] %s", "Диск кэша снова принимает записи");
    emit refusingChanged(false);
}
