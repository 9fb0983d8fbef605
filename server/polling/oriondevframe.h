#pragma once

#include <QByteArray>

// Orion frames of the С2000-2 access controllers as the key tool exchanges them:
// [address][L][0 or answer code][command or answer bytes][CRC-8], L being the number of bytes
// before the CRC byte. The CRC-8 over a whole frame, its own CRC byte included, is 0.

// The 7-byte request [address][6][0][c1][c2][c3][CRC] and the 8-byte one with a fourth
// command byte.
QByteArray makeOrionFrame(quint8 address, quint8 c1, quint8 c2, quint8 c3);
QByteArray makeOrionFrame(quint8 address, quint8 c1, quint8 c2, quint8 c3, quint8 c4);
// Any request by the same rule (the clock command gives L = 10, the record write L = 23).
// L is one byte: command bytes past the 252nd are not sent.
QByteArray makeOrionFrame(quint8 address, const QByteArray &command);

// True when the buffer begins with a complete frame whose CRC checks. A buffer longer than a
// complete frame is cut down to it, so callers hand over a copy of their receive buffer.
bool checkOrionFrame(QByteArray &buffer);

// Cuts the answer to a request sent to `address` out of the receive buffer, run each time bytes
// were appended. Complete frames of other controllers at the head are removed; on success the
// answer (the frame without its CRC byte) goes to *answer and the buffer keeps it. Bytes at the
// head that do not begin a valid frame are not skipped: they block until the exchange times
// out, as the controllers' own line discipline expects no resynchronisation.
bool extractOrionAnswer(QByteArray &buffer, quint8 address, QByteArray *answer);
