/*
 * Reads the process's descriptor limits and lifts the soft one where there is room.
 */
#include "server/requests/openfileslimit.h"

#include <QtGlobal>

#include <sys/resource.h>

unsigned long long raiseOpenFilesLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur >= limit.rlim_max)
        return limit.rlim_cur;
    // Kept for the failure return and the log, as rlim_cur is overwritten before setrlimit has
    // answered.
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return before;
    qInfo("[ZuvivServer] Предел открытых файлов поднят с %llu до %llu",
          static_cast<unsigned long long>(before), static_cast<unsigned long long>(limit.rlim_cur));
    return limit.rlim_cur;
}
