#pragma once

#include "server/journal/filebase.h"

#include <QMap>
#include <QString>

// The analog-value history of a console's zones, shared by the server's store and the operator
// program's copy: per zone "<folder>/Dddd-SsssA.bin" (one value byte per record) and "...D.bin"
// (one packed date-time per record), fsh = device address * 256 + the zone's number on it.
namespace adchistory {

using ValueFiles = QMap<ushort, FileBase<quint8> *>;
using TimeFiles = QMap<ushort, FileBase<quint32> *>;

// "<folder>/Dddd-Sss" without the "A.bin"/"D.bin" ending.
QString baseName(const QString &folder, quint16 fsh);

// Both files of the zone open and entered in the tables. Zone 0 has none; a zone already open
// gives true; without create a zone whose value file is missing gives false and creates
// nothing. Files that cannot be opened give false without a message and change no table.
bool openHistory(const QString &folder, quint16 fsh, bool create, ValueFiles &values,
                 TimeFiles &times);

} // namespace adchistory
