#pragma once

#include <QColor>
#include <QString>
#include <QVariant>

class ZuvivIAlarms;
class ZuvivIEvents;

// What the journal tables share: who a record came from, the console cell's text and the
// colours of an event kind.
namespace journalcells {

// The console key of record n: the merged journals name the record's console, a console's own
// journal is that console.
quint16 consoleKey(ZuvivIEvents *journal, int n);
quint16 consoleKey(ZuvivIAlarms *journal, int n);
QString consolePath(ZuvivIEvents *journal, int n);
QString consolePath(ZuvivIAlarms *journal, int n);

// "server/console", with " (path)" when the path is to be shown.
QString consoleText(quint16 key, bool withPath, const QString &path);

// Centred both ways.
QVariant centred();

// The colour pair of an event kind; 0 when the kind has none.
quint8 kindColorPair(quint8 kind);
QColor kindBackground(quint8 kind);
QColor kindForeground(quint8 kind);

} // namespace journalcells
