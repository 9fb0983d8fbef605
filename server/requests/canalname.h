#pragma once

#include <QString>

// The local socket name of the canal link: "db", the SHA3-256 digest of the UTF-8 program
// folder path in 64 lower-case hexadecimal digits, "db". Server and key tool compute it from
// their own folders, so they meet only when they run from the same one.
QString canalServerName(const QString &programFolder);

// Where a name without a folder part lives as a socket file: the temporary folder, as
// QLocalServer and QLocalSocket place it.
QString canalSocketPath(const QString &serverName);
