#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <functional>
#include <memory>

// The key tool's compressed data files (key sets, group settings, device list): a qCompress
// image (4-byte big-endian size, then a zlib stream) of a data stream, with no header of
// their own. Written whole through QSaveFile, read with a cap on what they may uncompress to.
namespace keytoolfiles {

// Above the largest key set a controller can hold (65,535 records of 30 bytes, about 2 MB).
constexpr qsizetype maxPayloadSize = 8 * 1024 * 1024;

enum class Read {
    Missing, // the file cannot be opened
    Damaged, // it does not uncompress, or claims or gives more than the cap
    Ok,
};

// The uncompressed payload of a compressed file. The size the file declares is checked before
// anything is uncompressed, and uncompressing stops at the cap whatever the file declared.
Read readCompressed(const QString &path, QByteArray *payload, qsizetype cap = maxPayloadSize);
// The same for bytes in memory; false when they do not uncompress within the cap.
bool uncompress(const QByteArray &compressed, QByteArray *payload, qsizetype cap = maxPayloadSize);

// Writes the file whole through QSaveFile: on any failure the old file stays, the critical
// message "Ошибка при сохранении файла: %1" names the file and the result is false.
bool save(const QString &path, const QByteArray &bytes);
// qCompress of the payload at the default level, written by save().
bool saveCompressed(const QString &path, const QByteArray &payload);
// Whether the bytes are a text file as the tool writes one (the key holders' file, the
// settings): UTF-8 whose only control characters are line ends and blanks. Anything else is a
// damaged file.
bool isText(const QByteArray &bytes);

// Creates the folder with its parents when missing; false when it is not there afterwards.
bool ensureFolder(const QString &path);

// Tests replace the file object save() writes through (a device that fails after N bytes).
using SaveFileFactory = std::function<std::unique_ptr<QSaveFile>(const QString &path)>;
void setSaveFileFactory(SaveFileFactory factory);

} // namespace keytoolfiles
