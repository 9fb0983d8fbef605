#pragma once

#include "tests/support/buildspeed.h"

#include <QFile>
#include <QtGlobal>

// Peak resident memory of this process, for tests that show a peer cannot make the program
// allocate without bound.
namespace processmemory {

// AddressSanitizer keeps freed memory in its quarantine (256 MB by default), so there the
// resident size says nothing of what the program holds.
constexpr bool residentSizeMeaningful = !buildspeed::sanitized;

// A size line of /proc/self/status ("VmHWM:", "VmRSS:") in bytes; 0 when /proc is not there.
inline qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key(field);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

inline qint64 peakResident()
{
    return statusBytes("VmHWM:");
}

inline qint64 currentResident()
{
    return statusBytes("VmRSS:");
}

// Starts a new peak from the current resident size (Linux: "5" into clear_refs).
inline void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace processmemory
