#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The workstation identifier a server link sends with its first request: the bytes of the
// machine's unique id followed by the UTF-8 host name, folded into 32 bits.
quint32 workstationId();
// The fold alone: byte i, taken as unsigned, shifted left by 8 * (i mod 4), combined by XOR.
quint32 workstationIdOf(const QByteArray &bytes);
// Eight lower-case hexadecimal digits, least significant byte first: the text the server is
// configured with and the settings page shows.
QString idToHex(quint32 id);

// True for a site folder name of the cache: "S" and 11 upper-case hexadecimal digits. No cache
// path is ever built from a server's folder name of another form.
bool isSiteFolderName(const QString &name);
