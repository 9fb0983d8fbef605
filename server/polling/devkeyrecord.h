#pragma once

#include <QByteArray>
#include <QDate>

// One key record as a С2000-2 controller stores it (16 bytes): the 8 code bytes in reverse
// order of the key tool's code array, the type byte, the access level, then day, month and
// year - 2000 of the first and of the last valid day. Six 0xFF date bytes mean no validity
// period.
class DevKeyRecord
{
public:
    static constexpr int size = 16;

    // Type byte: bit 5 marks a blocked key, bits 0-2 the kind code: 0 "Основной", 3 "Мастер",
    // 4 "Открывающий", 5 "Закрывающий". A record of type 0x80 is no active key.
    static constexpr quint8 blockedBit = 0x20;
    static constexpr quint8 inactiveType = 0x80;
    // The key tool's kinds 0-3 (in the order above) as kind codes; any other kind gives 0.
    static quint8 kindCode(int kind);
    static quint8 typeByte(int kind, bool blocked);

    QByteArray code; // 8 bytes, key tool order (check byte first)
    quint8 type = 0;
    quint8 level = 0;
    QDate validFrom;
    QDate validTo;

    // A code cut or padded with zero bytes at its end to exactly 8 bytes.
    static QByteArray fitCode(const QByteArray &code);

    QByteArray encode() const;
    // Reads 16 bytes starting at `offset`; false when the data is shorter.
    static bool decode(const QByteArray &data, qsizetype offset, DevKeyRecord *record);
    // A record's date from its day, month and year byte (a day or month of 0 counts as 1);
    // invalid when out of range, which includes the six-0xFF "no period" form.
    static QDate dateFromBytes(quint8 day, quint8 month, quint8 year);
};
