#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

class ZuvivPaswd;

// Paths and loaders of a console's side files below the program folder. The plan folder
// names and key texts come from clients: they must be one plain path component (no "/",
// "\\", "..", "." or control characters); a refused name gives an empty path.

// "<program>/Base/PWDnnn.bin" (nnn = low 8 bits of the console number).
QString pwdPath(quint16 numPKU);
// Loads the password file into the tables; true when it loaded and its payload starts with 12.
bool loadPaswd(ZuvivPaswd &paswd, const QString &path);

// "<program>/Base/Note/Notennn.bin"
QString notesPath(quint16 numPKU);
// Reads a notes file (container 0x8F: 12, then partition -> note). False, and the notes
// left as they were, when the file is missing or damaged.
bool loadNotes(QMap<quint16, QString> &notes, const QString &path);
// Writes a notes file atomically; true when written.
bool saveNotesFile(const QMap<quint16, QString> &notes, const QString &path);

// Plan background "<program>/Base/<folder>/image.png".
QString photoPath(const QString &planFolder);
// Plan title "<program>/Base/<folder>/name.txt".
QString namePath(const QString &planFolder);
// True when the plan folder's "name.txt" exists.
bool nameExists(const QString &planFolder);
// Plan contents of a console "<program>/Base/<folder>/sPKUnnn.bin".
QString pkuPlanPath(const QString &planFolder, quint16 numPKU);
// Key holder's photo "<program>/Base/KEYS/<key text in lower case>.jpg".
QString keyPhotoPath(const QString &keyText);

// True when name can stand as one file or folder name below a known folder.
bool isPlainPathComponent(const QString &name);
