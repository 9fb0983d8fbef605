/*
 * Moves the sound table between the "Sound" array of the options file and maps keyed by event
 * code. On the way in, readStored gives the raw map and fill joins it with the event class table
 * and the defaults; on the way out, toStore picks the rows worth keeping and writeStored writes
 * them. Bit 0 of an event's class marks the codes that get a default sound and are kept whatever
 * their file is.
 */
#include "client/scripts/soundtable.h"

#include "client/scripts/msoundlist.h"
#include "server/journal/dictionaries.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace soundtable {

namespace {
const QString defaultFile = QStringLiteral("alarm.wav");
bool isAlarmState(quint8 code)
{
    return EventClass.value(code) & 1;
}
} // namespace

QMap<quint8, QString> readStored(QSettings &options)
{
    QMap<quint8, QString> stored;
    const int size = options.beginReadArray(QStringLiteral("Sound"));
    for (int i = 0; i < size; ++i) {
        options.setArrayIndex(i);
        // The code is cut to one byte, so a stored 257 lands on code 1; an element without a
        // number reads as code 0.
        const quint8 code = quint8(options.value(QStringLiteral("alarm")).toInt() & 0xFF);
        stored.insert(code, options.value(QStringLiteral("file")).toString());
    }
    options.endArray();
    return stored;
}

void fill(const QMap<quint8, QString> &stored, QMap<quint8, QString> &names,
          QMap<quint8, QString> &files)
{
    for (auto it = EventClass.cbegin(); it != EventClass.cend(); ++it) {
        const quint8 code = it.key();
        names.insert(code, eventNames.value(code));
        // A stored entry wins even when it is "Нет". A code with neither a stored entry nor bit 0
        // in its class gets a name but no file.
        if (stored.contains(code))
            files.insert(code, stored.value(code));
        else if (it.value() & 1)
            files.insert(code, defaultFile);
    }
    // Set after the loop, so code 0 has this name and file whatever the event class table holds.
    names.insert(0, QCoreApplication::translate("MainWindow", "Разрыв сетевого соединения"));
    files.insert(0, stored.value(0, defaultFile));
}

QStringList choices(const QString &soundFolder)
{
    QStringList list{QStringLiteral("Нет")};
    list += QDir(soundFolder)
                .entryList({QStringLiteral("*.wav")}, QDir::Files,
                           QDir::Name | QDir::IgnoreCase);
    return list;
}

QMap<quint8, QString> toStore(const mSoundList &list)
{
    QMap<quint8, QString> table;
    for (quint8 code : list.codes()) {
        const QString file = list.fileOf(code);
        if (code == 0 || isAlarmState(code)
            || file.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive))
            table.insert(code, file);
    }
    return table;
}

void writeStored(QSettings &options, const QMap<quint8, QString> &table)
{
    // The size is written with the array. After a longer table, old elements may remain in the
    // options beyond it, but readStored stops at the size.
    options.beginWriteArray(QStringLiteral("Sound"), int(table.size()));
    int i = 0;
    for (auto it = table.cbegin(); it != table.cend(); ++it, ++i) {
        options.setArrayIndex(i);
        options.setValue(QStringLiteral("alarm"), int(it.key()));
        options.setValue(QStringLiteral("file"), it.value());
    }
    options.endArray();
}

} // namespace soundtable
