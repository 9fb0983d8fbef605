#pragma once

#include "server/polling/orionproframe.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

// The check digit of a key code is the CRC-8/MAXIM of the device frames: one table serves both.
inline constexpr const std::array<quint8, 256> &keyCrcTable = crc8Table;
inline constexpr quint8 keyCrcInit = crc8Initial;

// Key code texts: the identity of a key everywhere in the key tool. A full code is 16
// lower-case hexadecimal digits of its 8 bytes, check byte first; a shorter text is the number
// of a key of the family 0xF0 (byte 7), padded with "f" in the code.

// The text of an 8-byte code (a code of another size is taken padded or cut to 8 bytes).
QByteArray keyCodeToText(const QByteArray &code);
// The 8-byte code of a text. A text of 16 characters is read as hexadecimal; any other is
// padded on the left with "f" to 12 digits (cut to its first 12), followed by F0, and
// preceded by the CRC-8 of those 7 bytes taken from the last to the first. A character that
// is no hexadecimal digit counts as 0.
QByteArray keyTextToCode(const QByteArray &text);
// For a 16-digit text: replaces it by the 8 bytes it denotes and tells whether byte 0 is the
// CRC-8 of the other seven in reverse order. Any other text: false, left as it was.
bool keyCodeCrcOk(QByteArray &text);

// The check for a key code text that names a file, comes from outside or goes into a
// controller: lower-case hexadecimal digits only, 1 to 12 of them (a short code) or 16 (a full
// code). Any other text would be written as some other key (keyTextToCode).
bool isKeyCodeText(QByteArrayView text);
bool isKeyCodeText(QStringView text);
