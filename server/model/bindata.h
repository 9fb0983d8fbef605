#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Storage container: A8 D5, type, version, stamp (int64 little-endian, ms since the epoch),
// then the payload as qCompress gives it. Every data file of the server and the operator
// program that is not a record file, a settings file or a text file has this form.

// Type code -> format version. Holds every type except 0x84 ("tOperator.bin"), whose files
// therefore carry version 0. Only read once threads run.
extern QMap<quint8, quint8> bindataTypeVersions;

namespace bindata {

enum FileType : quint8 {
    TypeEvents = 0x01,
    TypeRele = 0x03,
    TypePkuConfig = 0x80,
    TypeReasons = 0x82,
    TypeMeasures = 0x83,
    TypeOperatorNames = 0x84,
    TypeMergedState = 0x85,
    TypePaswd = 0x87,
    TypePaswdNames = 0x88,
    TypeNames = 0x89,
    TypeArmAccess = 0x8A,
    TypeServerList = 0x8B,
    TypePlan = 0x8C,
    TypeOperators = 0x8D,
    TypeState = 0x8E,
    TypeNotes = 0x8F,
};

// Fills bindataTypeVersions; the start-up calls it before any file is touched.
void initTypeVersions();

// Writes the container atomically: the new content replaces the file only once it is written
// and synced without error, so a failed save (a full or failing disk) leaves the old file
// whole. stamp 0 stores the moment of writing. Returns the file size, or 0 when the file could
// not be saved: the caller keeps what it meant to save and saves it again later. A failure is
// one critical line with the error and the file, not repeated while the same file fails the
// same way; the first save that goes through again is one info line.
int saveBinFile(const QString &fileName, quint8 type, const QByteArray &payload, qint64 stamp);

// Reads and checks a container. Returns the file size when the payload is non-empty, else 0.
// payload and stamp are left alone when the header is refused; on a payload that does not
// decompress the payload is empty and the stamp holds the header's.
int loadBinFile(const QString &fileName, quint8 type, QByteArray &payload, qint64 &stamp);

} // namespace bindata
