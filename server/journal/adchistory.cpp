/*
 * Builds the file names of a zone's history and opens its value and time files as a pair, entered
 * under the same key in the caller's two maps.
 */
#include "server/journal/adchistory.h"

#include <QFileInfo>

#include <memory>

namespace adchistory {

QString baseName(const QString &folder, quint16 fsh)
{
    // The high byte is the device, the low byte the zone: 1283 = 5 * 256 + 3 gives "D005-S003".
    return QStringLiteral("%1/D%2-S%3")
        .arg(folder)
        .arg(fsh >> 8, 3, 10, QLatin1Char('0'))
        .arg(fsh & 0xFF, 3, 10, QLatin1Char('0'));
}

bool openHistory(const QString &folder, quint16 fsh, bool create, ValueFiles &values,
                 TimeFiles &times)
{
    if (fsh == 0)
        return false;
    if (values.contains(fsh))
        return true;
    const QString base = baseName(folder, fsh);
    const QString valueName = base + QStringLiteral("A.bin");
    if (!create && !QFileInfo::exists(valueName))
        return false;
    // Owned here until both are open, so a failure of the second also frees the first.
    auto value = std::make_unique<FileBase<quint8>>();
    auto time = std::make_unique<FileBase<quint32>>();
    if (!value->openFile(valueName, false) ||
        !time->openFile(base + QStringLiteral("D.bin"), false))
        return false;
    values.insert(fsh, value.release());
    times.insert(fsh, time.release());
    return true;
}

} // namespace adchistory
