#pragma once

#include "server/model/keyphoto.h"

#include "server/model/notesfile.h"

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

// "<program>/Base/Note/Notennn.bin", read and written by loadNotes and saveNotesFile.
QString notesPath(quint16 numPKU);

// Plan background "<program>/Base/<folder>/image.png".
QString photoPath(const QString &planFolder);
// Plan title "<program>/Base/<folder>/name.txt".
QString namePath(const QString &planFolder);
// True when the plan folder's "name.txt" exists.
bool nameExists(const QString &planFolder);
// Plan contents of a console "<program>/Base/<folder>/sPKUnnn.bin".
QString pkuPlanPath(const QString &planFolder, quint16 numPKU);
// Key holder's photo "<program>/Base/KEYS/<key text in lower case>.jpg" (keyphoto.h).
QString keyPhotoPath(const QString &keyText);
