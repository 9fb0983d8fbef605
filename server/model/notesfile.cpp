/*
 * Keeps a map of notes in a container file, as a format number followed by the map.
 */
#include "server/model/notesfile.h"

#include "server/model/bindata.h"
#include "server/model/checkedstream.h"

#include <QDataStream>
#include <QFile>

namespace {

QByteArray notesPayload(const QMap<quint16, QString> &notes)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // Must equal the version readFormat12 sets, since the map is read back under that one.
    out.setVersion(12);
    out << qint8(12) << notes;
    return payload;
}

} // namespace

bool loadNotes(QMap<quint16, QString> &notes, const QString &path)
{
    // Tested first because loadBinFile would log a missing file as critical.
    if (!QFile::exists(path))
        return false;
    QByteArray payload;
    qint64 stamp = 0;
    if (bindata::loadBinFile(path, bindata::TypeNotes, payload, stamp) <= 0)
        return false;
    QDataStream in(payload);
    // Filled apart from notes, so a payload that fails halfway leaves the caller's map untouched.
    QMap<quint16, QString> read;
    if (!checkedstream::readFormat12(in) || !checkedstream::read(in, read))
        return false;
    notes = read;
    return true;
}

bool saveNotesFile(const QMap<quint16, QString> &notes, const QString &path)
{
    return bindata::saveBinFile(path, bindata::TypeNotes, notesPayload(notes), 0) > 0;
}
