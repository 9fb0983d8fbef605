#pragma once

#include <QString>

// The cache below the program folder holds key holders' names and photos and console
// configurations, so "Cache" and every folder below it are the user's alone (0700).
//
// Makes "<program folder>/<relative>" and every missing folder on the way with mode 0700 and
// returns its absolute path (no trailing separator). An existing "Cache" that others may read,
// write or enter is tightened to 0700. relative is "/"-separated and starts with "Cache"
// (pathCacheBase, pathCacheEvents + "/A001-P005", ...). Empty, ".", ".." and backslash parts are
// refused, since parts such as plan folder names come from servers. Returns an empty string when
// the path is refused or a folder cannot be made; the reason is a critical message.
QString makeCacheFolder(const QString &relative);

// Makes the note folder, then the base folder (both "Cache/..." paths, as makeCacheFolder);
// true when the base folder exists or was made. The note folder's outcome is not returned.
bool makeDataDirs(const QString &noteFolder, const QString &baseFolder);
