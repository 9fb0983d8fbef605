#pragma once

#include <QByteArray>
#include <QString>

// The desktop's autostart entry of the program: "<first configuration location>/autostart/
// <program file name>.desktop". The entry file is the setting: no option is stored for it.

// The autostart folder; empty when the user has no configuration location (no entry is made
// then, rather than one at the root of the file system).
QString autoStartFolder();
// The entry's path for the program at programPath; empty without a folder.
QString autoStartEntryPath(const QString &programPath);
// Whether the entry exists. Creates nothing.
bool autoStartExists(const QString &programPath);

// The value of the entry's "Exec=" key: the path in double quotes with '"', '`', '$' and '\'
// escaped by a backslash and '%' doubled, then the string escapes of every desktop entry
// value, so that a path with blanks or any of those characters starts at login unchanged.
QString desktopExecValue(const QString &programPath);
// The ten lines of the entry, UTF-8, each ended by a line feed.
QByteArray autoStartEntry(const QString &programPath);

// Creates the folder with its missing parents, writes the entry and gives it mode 0711. False
// when the entry could not be written whole; no part of it is left then.
bool writeAutoStart(const QString &programPath);
// Removes the entry; true when there is none afterwards.
bool removeAutoStart(const QString &programPath);
