#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

class QSettings;
class mSoundList;

// The sound table's contents as the options file keeps them (the "Sound" array) and as the
// settings page shows them.
namespace soundtable {

// Stored file per event code; a later element of the same code wins.
QMap<quint8, QString> readStored(QSettings &options);

// Names and files of the table: every code of the event class table with its name, plus code 0
// for a lost server connection; the stored file, else "alarm.wav" for code 0 and alarm states.
void fill(const QMap<quint8, QString> &stored, QMap<quint8, QString> &names,
          QMap<quint8, QString> &files);

// "Нет" followed by the ".wav" files of the folder, sorted by name ignoring case.
QStringList choices(const QString &soundFolder);

// What the options file keeps of the table: code 0 always, alarm states always (so that "Нет"
// stays chosen), other codes only with a wave file.
QMap<quint8, QString> toStore(const mSoundList &list);
void writeStored(QSettings &options, const QMap<quint8, QString> &table);

} // namespace soundtable
