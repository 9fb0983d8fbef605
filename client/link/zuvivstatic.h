#pragma once

#include "server/journal/dictionaries.h"

#include <QColor>
#include <QMap>
#include <QString>
#include <QtGlobal>

// The operator program's process-wide lookup tables. The dictionary tables are the shared ones
// of server/journal/dictionaries.h, loaded the same way as in the server:
//   state texts              stateDescriptions
//   state colour pairs       deviceTypeClasses (one byte per state code, see below)
//   state precedences        eventPriorities (smaller wins)
//   relay state texts        relayProgramNames (built-in 1, 2, 3 win over the file)
//   voltage sensor types     analogKindByType
// plus eventNames, eventGroups, EventClass and relayPrograms under their own names.
//
// A colour pair is one byte: the high four bits index the foreground colour, the low four bits
// the background colour in displayColors; index 0 means the reader's own fallback.
//
// Filled once on the GUI thread while the main window is built, read-only afterwards.

// Event group -> colour pair of the event and alarm lists.
extern QMap<quint8, quint8> eventGroupColors;
// Colour index 1..12 -> colour.
extern QMap<quint8, QColor> displayColors;

// Loads "Data/Events.bin" and "Data/Rele.bin" through the shared loader, then fills the
// program's own tables. True when both dictionaries were read or the tables were already
// filled; false otherwise (the reason is a critical message of the container reader), with the
// tables that had been read kept. Needs bindata::initTypeVersions() first.
bool loadDataTables();

// The displayColors entry of index, else the fallback (0 and 13 and above).
QColor stateColor(quint8 index, Qt::GlobalColor fallback);

// The colour pair of a state code, 0 when the code has none.
quint8 deviceTypeClass(quint8 stateCode);

// A version in hundredths as "major.minor", the minor part in two digits: 215 gives "2.15",
// 7 gives "0.07".
QString versionText(quint16 version);

// The halves of a colour pair.
constexpr quint8 foregroundIndex(quint8 pair)
{
    return quint8(pair >> 4);
}
constexpr quint8 backgroundIndex(quint8 pair)
{
    return quint8(pair & 0x0F);
}
