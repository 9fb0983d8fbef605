#pragma once

#include "server/journal/filebase.h"

#include <QMutexLocker>

#include <cerrno>

#include <fcntl.h>

// Disk space held ahead of the end of record files, their lengths unchanged: the alarm copies
// and the merged alarm index keep room for their next records, so that an alarm still finds
// its place when the cache disk has filled meanwhile (with event copies, plans, photos) and is
// announced and listed all the same. Taken again whenever less than half of it is left; on a
// disk that is full already the room taken before stays. A file cut back gives up what lay
// beyond its new end.
class Headroom
{
public:
    static constexpr qint64 records = 1024;

    // After the files changed, with their record count.
    template <typename... T>
    void keep(qint64 count, FileBase<T> &...holders)
    {
        if (count + records / 2 <= heldTo)
            return;
        const qint64 upTo = count + records;
        // Every file is asked, also after one that was refused.
        int refused = 0;
        ((refused += reserve(holders, upTo) ? 0 : 1), ...);
        if (refused == 0)
            heldTo = upTo;
    }
    // The files were cut back or emptied.
    void forget() { heldTo = 0; }

private:
    template <typename T>
    static bool reserve(FileBase<T> &holder, qint64 upTo)
    {
        QMutexLocker lock(&holder.mutex);
        if (!holder.file.isOpen())
            return false;
        if (::fallocate(holder.file.handle(), FALLOC_FL_KEEP_SIZE, 0, upTo * FileBase<T>::width) ==
            0)
            return true;
        // A file system without it cannot be helped: not asked again.
        return errno == EOPNOTSUPP;
    }

    qint64 heldTo = 0;
};
