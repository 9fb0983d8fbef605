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

// A size line of /proc/<process>/status ("VmHWM:", "VmRSS:") in bytes; 0 when /proc is not
// there. process "self" or a process id.
inline qint64 statusBytes(const char *field, const QString &process = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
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
inline void resetPeak(const QString &process = QStringLiteral("self"))
{
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(process));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// The same for another process, a program a test started.
inline qint64 residentOf(qint64 pid)
{
    return statusBytes("VmRSS:", QString::number(pid));
}
inline qint64 peakResidentOf(qint64 pid)
{
    return statusBytes("VmHWM:", QString::number(pid));
}
inline void resetPeakOf(qint64 pid)
{
    resetPeak(QString::number(pid));
}

} // namespace processmemory
