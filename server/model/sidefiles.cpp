/*
 * Builds the paths of a console's side files and ties the console object to them. Folder names
 * that come from outside pass isPlainPathComponent before they enter a path, and a refused one
 * gives an empty string. openBase gives the console its number, opens its journals and analog
 * store and takes back the state kept in tState.bin. Storing that state is split in two,
 * statePayload and writeStateFile, so a caller can build the bytes under a lock and write the file
 * after releasing it.
 */
#include "server/model/sidefiles.h"

#include "server/journal/zuvivevent.h"
#include "server/model/bindata.h"
#include "server/model/checkedstream.h"
#include "server/model/zuvivpaswd.h"
#include "server/model/zuvivpku.h"
#include "server/service/morvconstants.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

namespace {

// Pads but does not cut: 7 gives "007", 1234 stays "1234".
QString threeDigits(quint16 number)
{
    return QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}

} // namespace

QString pwdPath(quint16 numPKU)
{
    // Only the low byte names the file, so console 263 (0x0107) reads PWD007.bin; notesPath uses
    // the whole number instead.
    return QStringLiteral("%1/%2/PWD%3.bin")
        .arg(programFolder(), pathBase, threeDigits(numPKU & 0xFF));
}

bool loadPaswd(ZuvivPaswd &paswd, const QString &path)
{
    QByteArray payload;
    paswd.paswdSize = bindata::loadBinFile(path, ZuvivPaswd::fileType, payload, paswd.paswdStamp);
    if (paswd.paswdSize <= 0)
        return false;
    QDataStream in(payload);
    if (!checkedstream::readFormat12(in))
        return false;
    // Damage inside the tables does not change the result: the maps from the damaged one on stay
    // empty and the function still returns true.
    paswd.readTables(in);
    return true;
}

QString notesPath(quint16 numPKU)
{
    return QStringLiteral("%1/%2/Note%3.bin").arg(programFolder(), pathNote, threeDigits(numPKU));
}

QString photoPath(const QString &planFolder)
{
    if (!isPlainPathComponent(planFolder))
        return {};
    return QStringLiteral("%1/%2/%3/image.png").arg(programFolder(), pathBase, planFolder);
}

QString namePath(const QString &planFolder)
{
    if (!isPlainPathComponent(planFolder))
        return {};
    return QStringLiteral("%1/%2/%3/name.txt").arg(programFolder(), pathBase, planFolder);
}

bool nameExists(const QString &planFolder)
{
    const QString path = namePath(planFolder);
    return !path.isEmpty() && QFileInfo::exists(path);
}

QString pkuPlanPath(const QString &planFolder, quint16 numPKU)
{
    if (!isPlainPathComponent(planFolder))
        return {};
    return QStringLiteral("%1/%2/%3/").arg(programFolder(), pathBase, planFolder) +
           QStringLiteral("sPKU%1.bin").arg(threeDigits(numPKU));
}

QString keyPhotoPath(const QString &keyText)
{
    return keyPhotoPath(programFolder() + QLatin1Char('/') + pathBase, keyText);
}

// Console members that deal with the side files.

void ZuvivPKU::openBase(quint16 number)
{
    numPKU = number;
    events.setPaswd(this);
    events.openJournal(this, false, number);
    alarms.openJournal(this, true, number);
    adc.open(number);

    // Set before the existence test, because writeStateFile needs the path even when no state was
    // ever stored.
    statePath = ZuvivEvent::journalDir(number) + QStringLiteral("tState.bin");
    if (!QFile::exists(statePath))
        return;
    QByteArray payload;
    qint64 stamp = 0;
    if (bindata::loadBinFile(statePath, bindata::TypeState, payload, stamp) <= 0)
        return;
    QDataStream in(payload);
    // Read into locals first: a file damaged in its last map must not leave the first two in
    // force.
    QMap<quint8, quint8> high;
    QMap<quint8, quint8> low;
    QMap<quint16, quint8> exits;
    if (!checkedstream::readFormat12(in) || !checkedstream::read(in, high) ||
        !checkedstream::read(in, low) || !checkedstream::read(in, exits))
        return; // a damaged file counts as absent
    rememberedHigh = high;
    rememberedLow = low;
    rememberedExits = exits;
}

void ZuvivPKU::saveState()
{
    writeStateFile(statePayload());
}

QByteArray ZuvivPKU::statePayload() const
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(12);
    // The order must match the reads in openBase, starting with the format number.
    out << qint8(12) << rememberedHigh << rememberedLow << rememberedExits;
    return payload;
}

void ZuvivPKU::writeStateFile(const QByteArray &payload)
{
    if (statePath.isEmpty())
        return; // not given its number yet: there is no folder to write to
    bindata::saveBinFile(statePath, bindata::TypeState, payload, stateStamp);
}

QString ZuvivPKU::notePath() const
{
    return notesPath(numPKU);
}

void ZuvivPKU::saveNotes(quint16 part, const QString &text)
{
    if (!config.partDescriptions.contains(part))
        return;
    // Empty text deletes the note instead of storing an empty one.
    if (text.isEmpty())
        notes.remove(part);
    else
        notes.insert(part, text);
    saveNotesFile(notes, notePath());
    emit signalUpdatePart(numPKU, part);
}
