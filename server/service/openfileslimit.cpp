/*
 * Reads and raises the process's soft limit of open files with getrlimit and setrlimit, which
 * needs no privilege up to the hard limit.
 */
#include "server/service/openfileslimit.h"

#include <QtGlobal>

#include <sys/resource.h>

unsigned long long raiseOpenFilesLimit(const char *source)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur >= limit.rlim_max)
        return limit.rlim_cur;
    // Kept for the log line and for a failed setrlimit, when the old value still holds.
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return before;
    qInfo("[%s] Предел открытых файлов поднят с %llu до %llu", source,
          static_cast<unsigned long long>(before), static_cast<unsigned long long>(limit.rlim_cur));
    return limit.rlim_cur;
}

unsigned long long raiseOpenFilesLimitOnce(const char *source)
{
    // Initialised by the first caller, even among threads; a later caller's source is ignored.
    static const unsigned long long limit = raiseOpenFilesLimit(source);
    return limit;
}

unsigned long long openFilesLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    return limit.rlim_cur;
}
