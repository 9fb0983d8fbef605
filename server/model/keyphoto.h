#pragma once

#include <QString>

// Key holder's photo "<dataFolder>/KEYS/<key text in lower case>.jpg"; empty when the key text
// cannot stand as a file name. The server passes its "Base" folder, the operator program its
// cache of it.
QString keyPhotoPath(const QString &dataFolder, const QString &keyText);

// True when name can stand as one file or folder name below a known folder.
bool isPlainPathComponent(const QString &name);
