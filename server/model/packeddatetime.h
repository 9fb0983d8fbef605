#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Console date-time in 32 bits, local time: year-2000 in bits 26-31, month 22-25, day 17-21,
// hour 12-16, minute 6-11, second 0-5. 0 is "no date".

quint32 dateTimeToPacked(const QDateTime &dateTime);
QDateTime packedToDateTime(quint32 packed);
// The last six bytes of answer data are hour, minute, second, day, month, two-digit year
// (plain binary, not BCD); 0 when the data is shorter than that.
quint32 packedDateTimeFromBytes(const QByteArray &data);
// "05 мар 2024"
QString dateText(quint32 packed);
// "14:07:09"
QString timeText(quint32 packed);
// Fills a field of width bytes from length source bytes; a short source is padded with zeros.
void copyFixed(void *destination, const char *source, int width, int length);
