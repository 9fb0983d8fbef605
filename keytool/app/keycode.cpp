/*
 * Turns the 8 bytes of a key code into the text that names the key and back. Going to text, a
 * short code loses its check byte, padding and family byte; going back, these are rebuilt, so both
 * directions must keep the same layout. The conversion to bytes does not refuse bad text, which is
 * what isKeyCodeText tests for.
 */
#include "keytool/app/keycode.h"

#include "server/polling/devkeyrecord.h"
#include "server/polling/orionproframe.h"

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// Pairs of digits as bytes; the text holds 2 * count characters.
QByteArray hexBytes(const char *digits, int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        bytes[i] = char(hexValue(digits[2 * i]) << 4 | hexValue(digits[2 * i + 1]));
    return bytes;
}

template <class Char>
bool isCodeText(const Char *text, qsizetype size)
{
    // Lengths 13 to 15 are refused because keyTextToCode would cut them to 12 digits and so name
    // another key.
    if (size < 1 || (size > 12 && size != 16))
        return false;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

QByteArray keyCodeToText(const QByteArray &code)
{
    const QByteArray fitted = DevKeyRecord::fitCode(code);
    if (quint8(fitted.at(7)) != 0xF0)
        return fitted.toHex();
    const QByteArray digits = fitted.mid(1, 6).toHex();
    // "ffffffff1234" gives "1234"; with no "f", lastIndexOf returns -1 and all 12 digits stay.
    return digits.mid(digits.lastIndexOf('f') + 1);
}

QByteArray keyTextToCode(const QByteArray &text)
{
    if (text.size() == 16)
        return hexBytes(text.constData(), 8);
    QByteArray digits = text.left(12);
    // "1234" becomes "ffffffff1234", and with "f0" the 14 digits of 7 bytes.
    digits.prepend(QByteArray(12 - digits.size(), 'f'));
    digits.append("f0");
    const QByteArray body = hexBytes(digits.constData(), 7);
    quint8 crc = crc8Initial;
    for (qsizetype i = body.size() - 1; i >= 0; --i)
        crc = crc8(body.constData() + i, 1, crc);
    return char(crc) + body;
}

bool keyCodeCrcOk(QByteArray &text)
{
    if (text.size() != 16)
        return false;
    text = hexBytes(text.constData(), 8);
    quint8 crc = crc8Initial;
    for (qsizetype i = 7; i >= 0; --i)
        crc = crc8(text.constData() + i, 1, crc);
    // A CRC carried on over its own matching check byte ends at 0.
    return crc == 0;
}

bool isKeyCodeText(QByteArrayView text)
{
    return isCodeText(text.data(), text.size());
}

bool isKeyCodeText(QStringView text)
{
    return isCodeText(text.utf16(), text.size());
}
