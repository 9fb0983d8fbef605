/*
 * Builds key data and files for tests and temporarily replaces two global settings, the program
 * folder and the save file factory. ProgramFolder and SaveFailure make the change in their
 * constructors and undo it in their destructors, so their scope sets how long it lasts.
 */
#include "tests/keytool/support/keytoolfixtures.h"

#include "keytool/app/keycode.h"
#include "keytool/app/keytoolfiles.h"
#include "server/polling/keysetblock.h"
#include "server/service/morvconstants.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace keytoolfixtures {

QByteArray keySet(const QList<Record> &records)
{
    KeySetBlock block;
    for (const Record &r : records) {
        block.codes.append(keyTextToCode(r.text));
        block.types.append(r.type);
        block.levels.append(r.level);
        block.validFrom.append(r.from);
        block.validTo.append(r.to);
    }
    return block.toBytes();
}

QList<Record> plainRecords(const QList<QByteArray> &texts)
{
    QList<Record> records;
    for (const QByteArray &text : texts) {
        Record r;
        r.text = text;
        records.append(r);
    }
    return records;
}

QByteArray groupPayload(const QMap<QString, qint8> &level, const QMap<QString, qint8> &type,
                        const QMap<QString, QDate> &from, const QMap<QString, QDate> &to)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << level << type << from << to;
    return payload;
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

ProgramFolder::ProgramFolder() : previous(programFolder())
{
    setProgramFolder(dir.path());
}

// Runs before the QTemporaryDir member is destroyed, so the setting stops pointing at the folder
// before it is removed.
ProgramFolder::~ProgramFolder()
{
    setProgramFolder(previous);
}

qint64 FailingSaveFile::writeData(const char *data, qint64 size)
{
    // A write ending exactly at the limit succeeds. With limit 10 and 8 bytes written, a write of
    // 5 stores 2 and then fails.
    if (written + size > limit) {
        const qint64 part = limit - written;
        if (part > 0) {
            QSaveFile::writeData(data, part);
            written += part;
        }
        setErrorString(QStringLiteral("device failed after %1 bytes").arg(limit));
        return -1;
    }
    written += size;
    return QSaveFile::writeData(data, size);
}

SaveFailure::SaveFailure(qint64 limit)
{
    // Each file gets the full limit, counted from zero.
    keytoolfiles::setSaveFileFactory([limit](const QString &path) {
        return std::make_unique<FailingSaveFile>(path, limit);
    });
}

SaveFailure::~SaveFailure()
{
    // Clears the factory instead of restoring an earlier one, so SaveFailure objects must not
    // overlap.
    keytoolfiles::setSaveFileFactory({});
}

} // namespace keytoolfixtures
