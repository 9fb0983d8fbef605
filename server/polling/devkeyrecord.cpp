/*
 * Converts key records between DevKeyRecord's fields and the controller's 16 stored bytes. encode
 * and decode mirror each other: fitCode fixes the code length before writing, and dateFromBytes
 * turns the date bytes back into dates.
 */
#include "server/polling/devkeyrecord.h"

quint8 DevKeyRecord::kindCode(int kind)
{
    switch (kind) {
    case 1:
        return 3;
    case 2:
        return 4;
    case 3:
        return 5;
    default:
        return 0;
    }
}

quint8 DevKeyRecord::typeByte(int kind, bool blocked)
{
    // Kind 3 with the blocked mark gives 0x20 | 5 = 0x25.
    return quint8((blocked ? blockedBit : 0) | kindCode(kind));
}

QByteArray DevKeyRecord::fitCode(const QByteArray &code)
{
    QByteArray fitted = code.left(8);
    if (fitted.size() < 8)
        fitted.append(QByteArray(8 - fitted.size(), '\0'));
    return fitted;
}

QByteArray DevKeyRecord::encode() const
{
    QByteArray out;
    out.reserve(size);
    const QByteArray fitted = fitCode(code);
    // Needs the full 8 bytes that fitCode ensures; a shorter code would be read past its end.
    for (int i = 7; i >= 0; --i)
        out.append(fitted.at(i));
    out.append(char(type));
    out.append(char(level));
    if (!validFrom.isValid()) {
        out.append(QByteArray(6, char(0xFF)));
        return out;
    }
    // An invalid last day is written as it stands: day 0, month 0, year byte 0x30.
    for (const QDate &d : {validFrom, validTo}) {
        out.append(char(d.isValid() ? d.day() : 0));
        out.append(char(d.isValid() ? d.month() : 0));
        // Adding 48 equals subtracting 2000 modulo 256: 2024 + 48 = 2072 = 0x818, stored as 0x18 =
        // 24.
        out.append(char(((d.isValid() ? d.year() : 0) + 48) & 0xFF));
    }
    return out;
}

QDate DevKeyRecord::dateFromBytes(quint8 day, quint8 month, quint8 year)
{
    if (day == 0xFF && month == 0xFF && year == 0xFF)
        return QDate();
    return QDate(2000 + year, month == 0 ? 1 : month, day == 0 ? 1 : day);
}

bool DevKeyRecord::decode(const QByteArray &data, qsizetype offset, DevKeyRecord *record)
{
    // Comparing the remainder avoids overflow of offset + size; on failure the record stays
    // untouched.
    if (offset < 0 || data.size() - offset < size)
        return false;
    const auto byte = [&](int i) { return quint8(data.at(offset + i)); };
    record->code.resize(8);
    for (int i = 0; i < 8; ++i)
        record->code[i] = char(byte(7 - i));
    record->type = byte(8);
    record->level = byte(9);
    record->validFrom = dateFromBytes(byte(10), byte(11), byte(12));
    record->validTo = dateFromBytes(byte(13), byte(14), byte(15));
    return true;
}
