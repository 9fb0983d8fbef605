/*
 * Converts SMS messages and USSD strings between text and the octets or hex text a GSM modem
 * exchanges. Outgoing SMS text goes through buildSubmitPdu() as UCS2, and USSD requests through
 * toGsm7() and packSeptets(). Incoming octets go through decodeDeliverPdu(), which picks the
 * decoder by alphabetOf(), or through decodeUssd(). gatherPart() joins the parts of a long message
 * in a PartsByRef that the caller keeps between calls; apart from an encoding table built on first
 * use, nothing is remembered here.
 */
#include "smspdu.h"

#include <QHash>
#include <QTime>

namespace smspdu {

namespace {

// GSM 03.38 default alphabet, code by code.
constexpr char16_t basicTable[128] = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
    u'\u0394', u'_',      u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', u'\u00A0', u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',
    u'X',      u'Y',      u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};
// 0x1B is the escape to the extension table; the slot above only keeps the table whole.
constexpr quint8 escapeCode = 0x1B;

struct Extension
{
    quint8 code;
    char16_t ch;
};
constexpr Extension extensionTable[] = {
    {0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2F, u'\\'},
    {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'}, {0x65, u'\u20AC'},
};

// Character -> septets (one, or ESC and one).
const QHash<char16_t, QByteArray> &encodeTable()
{
    // Built once, on the first call, and only read afterwards; C++ lets a single thread do the
    // building while others wait.
    static const QHash<char16_t, QByteArray> table = [] {
        QHash<char16_t, QByteArray> t;
        for (const Extension &e : extensionTable)
            t.insert(e.ch, QByteArray(1, char(escapeCode)) + char(e.code));
        for (int code = 0; code < 128; ++code) {
            // With slot 0x1B included, a no-break space would be encoded as a lone escape and
            // change the character after it. Left out, it becomes '?' in toGsm7().
            if (code != escapeCode)
                t.insert(basicTable[code], QByteArray(1, char(code)));
        }
        return t;
    }();
    return table;
}

QByteArray hexByte(int value)
{
    // The padding keeps every field two characters wide, so 5 gives "05" and the fields after it
    // stay in place.
    return QByteArray::number(value & 0xFF, 16).rightJustified(2, '0');
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString fromUtf16BigEndian(const QByteArray &octets)
{
    QString text;
    text.reserve(octets.size() / 2);
    // An odd last octet makes no full code unit and is left out. The quint8 casts stop octets from
    // 0x80 up from being sign-extended.
    for (qsizetype i = 0; i + 1 < octets.size(); i += 2)
        text.append(QChar(char16_t(quint8(octets[i]) << 8 | quint8(octets[i + 1]))));
    return text;
}

// Needs all seven octets, which decodeDeliverPdu() checks beforehand. After the swap the 14 digits
// read year, month, day, hour, minute, second and zone, two each, with the year taken as 20yy. An
// impossible date or time gives a null QDateTime without making the message unreadable.
QDateTime readTimeStamp(const QByteArray &octets)
{
    const QByteArray digits = swapSemiOctets(octets.toHex());
    const QDate date =
        QDate::fromString(QString::fromLatin1("20" + digits.left(6)), QStringLiteral("yyyyMMdd"));
    const QTime time =
        QTime::fromString(QString::fromLatin1(digits.mid(6, 6)), QStringLiteral("hhmmss"));
    if (!date.isValid() || !time.isValid())
        return {};
    // The zone is two decimal digits of quarter hours, with the top bit as the minus sign. Octet
    // 0x21 swaps to 0x12, 12 quarters or +3 hours; octet 0x29 swaps to 0x92, where the sign bit
    // comes off the tens digit and leaves -3 hours.
    const int zone = hexDigit(digits[12]) << 4 | hexDigit(digits[13]);
    int quarters = ((zone >> 4) & 7) * 10 + (zone & 15);
    if (zone & 0x80)
        quarters = -quarters;
    return QDateTime(date, time, Qt::OffsetFromUTC, quarters * 15 * 60);
}

QByteArray readSender(const QByteArray &address, int semiOctets, int typeOfNumber)
{
    // Type 5 is a sender name packed in septets. Its length counts half octets of 4 bits: 11 of
    // them are 44 bits, which hold 6 septets.
    if (typeOfNumber == 5) {
        QByteArray septets = unpackSeptets(address, semiOctets * 4 / 7);
        // Spare bits of the last octet may read as one more zero septet.
        while (septets.endsWith('\0'))
            septets.chop(1);
        return fromGsm7(septets).toUtf8();
    }
    // Other types than international are read the same way, without the '+'.
    const QByteArray digits = swapSemiOctets(address.toHex()).left(semiOctets);
    // left() has already cut the filler of an odd-length number: octets 21 43 f5 swap to 12345f,
    // and 5 half octets keep 12345.
    return typeOfNumber == 1 ? '+' + digits : digits;
}

} // namespace

// Only one '+' is taken off, so "+" alone, "++1" and numbers with spaces are refused.
// buildSubmitPdu() relies on this to put the digits into the PDU unchanged.
bool isValidPhone(const QByteArray &phone)
{
    const QByteArray digits = phone.startsWith('+') ? phone.mid(1) : phone;
    if (digits.isEmpty() || digits.size() > maxPhoneDigits)
        return false;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// "+12345" with the text "Hi" gives 000100, 05, 91, 2143F5, 0008, 04, 00480069. The number's
// length leaves out the '+' and the filler 'F'; the text's length counts octets, two per code
// unit, so the 70-unit cut keeps it at 140 or less and within one octet.
QByteArray buildSubmitPdu(const QByteArray &phone, const QString &text)
{
    if (!isValidPhone(phone))
        return {};
    const QByteArray digits = phone.startsWith('+') ? phone.mid(1) : phone;
    QStringView cut = QStringView(text).left(maxTextUnits);
    // Half a surrogate pair would reach the phone as a broken character.
    if (cut.size() == maxTextUnits && cut.back().isHighSurrogate())
        cut.chop(1);
    QByteArray ucs2;
    ucs2.reserve(cut.size() * 2);
    for (QChar c : cut) {
        ucs2.append(char(c.unicode() >> 8));
        ucs2.append(char(c.unicode() & 0xFF));
    }
    return "000100" + hexByte(int(digits.size())) + "91" + swapSemiOctets(digits) + "0008" +
           hexByte(int(ucs2.size())) + ucs2.toHex();
}

int submitLength(const QByteArray &pduHex)
{
    // The PDU of "+12345" and "Hi" has 30 hex characters, so 15 octets, and 14 are announced. An
    // empty PDU gives -1, so a refused phone has to be caught before this call.
    return int(pduHex.size() / 2) - 1;
}

QByteArray swapSemiOctets(const QByteArray &digits)
{
    QByteArray out = digits;
    if (out.size() % 2)
        out.append('F');
    for (qsizetype i = 0; i + 1 < out.size(); i += 2)
        std::swap(out[i], out[i + 1]);
    return out;
}

QByteArray fromHexText(const QByteArray &hex)
{
    QByteArray out;
    out.reserve(hex.size() / 2);
    // Holds the first digit of a pair, or -1 while none is waiting. Skipped characters do not
    // touch it, so "4 1" still gives the octet 0x41.
    int high = -1;
    for (char c : hex) {
        const int digit = hexDigit(c);
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            out.append(char(high << 4 | digit));
            high = -1;
        }
    }
    return out;
}

QByteArray unpackSeptets(const QByteArray &octets)
{
    QByteArray out;
    if (octets.isEmpty())
        return out;
    // The accumulator keeps the bits not yet output, and shift counts those carried over from
    // earlier octets, which is the position where the next octet is put in.
    quint16 accumulator = quint8(octets[0]);
    int shift = 0;
    for (qsizetype position = 1; position < octets.size(); ++position) {
        out.append(char(accumulator & 0x7F));
        ++shift;
        accumulator = quint16(accumulator >> 7 | quint8(octets[position]) << shift);
        // Seven carried bits are a whole septet by themselves: the eighth of the group goes out,
        // and the octet just read starts a new group.
        if (shift == 7) {
            out.append(char(accumulator & 0x7F));
            accumulator >>= 7;
            shift = 0;
        }
    }
    // One or two septets can remain here. Zero bits cannot be told from padding and are dropped,
    // so a final '@', code 0, needs the overload with a count.
    if (accumulator != 0) {
        out.append(char(accumulator & 0x7F));
        if (accumulator >> 7)
            out.append(char(accumulator >> 7));
    }
    return out;
}

QByteArray unpackSeptets(const QByteArray &octets, int count)
{
    const qsizetype available = octets.size() * 8 / 7;
    // The count is clamped to what the octets can hold, so a wrong length cannot lead to a read
    // past the end. A negative count gives an empty result.
    const qsizetype n = std::min<qsizetype>(std::max(count, 0), available);
    QByteArray out(n, '\0');
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype bit = i * 7;
        const qsizetype index = bit / 8;
        const int offset = int(bit % 8);
        quint16 value = quint8(octets[index]) >> offset;
        // From bit 2 on, a septet runs into the next octet, which exists because n counts whole
        // septets only. Septet 1 starts at bit 7 and takes one bit from octet 0 and six from octet
        // 1.
        if (offset > 1)
            value |= quint16(quint8(octets[index + 1]) << (8 - offset));
        out[i] = char(value & 0x7F);
    }
    return out;
}

// Eight septets fill seven octets. Each septet is placed above the bits left from the one before
// it and the low octet goes out; the eighth, shifted by one, empties the accumulator for the next
// group. Codes above 0x7F would spill into their neighbours; toGsm7() produces none.
QByteArray packSeptets(const QByteArray &septets)
{
    QByteArray out;
    const qsizetype n = septets.size();
    quint16 accumulator = 0;
    for (qsizetype group = 0; group < n; group += 8) {
        accumulator = quint8(septets[group]);
        if (group + 1 == n) {
            out.append(char(accumulator));
            accumulator = 0;
            break;
        }
        for (int k = 1; k < 8 && group + k < n; ++k) {
            accumulator |= quint16(quint8(septets[group + k]) << (8 - k));
            out.append(char(accumulator & 0xFF));
            accumulator >>= 8;
        }
    }
    // The last septet's bits must reach the modem even when they are all zero ('@').
    if (accumulator != 0 || out.size() < (n * 7 + 7) / 8)
        out.append(char(accumulator & 0xFF));
    return out;
}

QString fromGsm7(const QByteArray &septets)
{
    QString text;
    text.reserve(septets.size());
    for (qsizetype i = 0; i < septets.size(); ++i) {
        // The mask keeps the index within the 128 entries of basicTable, whatever the octet holds.
        const quint8 code = quint8(septets[i]) & 0x7F;
        if (code != escapeCode) {
            text.append(QChar(basicTable[code]));
            continue;
        }
        if (++i == septets.size()) {
            text.append(QLatin1Char(' '));
            break;
        }
        const quint8 next = quint8(septets[i]) & 0x7F;
        // An escaped code without an extension entry keeps its plain meaning: 1B 65 is the euro
        // sign, while 1B 41 is just 'A'.
        char16_t ch = next == escapeCode ? u' ' : basicTable[next];
        for (const Extension &e : extensionTable) {
            if (e.code == next)
                ch = e.ch;
        }
        text.append(QChar(ch));
    }
    return text;
}

QByteArray toGsm7(const QString &text)
{
    const QHash<char16_t, QByteArray> &table = encodeTable();
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Skipping the second half makes a surrogate pair give one '?' instead of two; the first
        // half is not in the table, so its lookup fails.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        const auto found = table.constFind(c.unicode());
        out.append(found != table.constEnd() ? found.value() : QByteArray("?"));
    }
    return out;
}

ConcatInfo readConcatInfo(const QByteArray &octets)
{
    ConcatInfo info;
    if (octets.isEmpty())
        return info;
    const auto at = [&](int i) { return quint8(octets[i]); };
    // Element 00 carries a one-octet reference and 08 a two-octet one. 00 03 2A 02 01 is part 1 of
    // 2 with reference 42; 08 04 01 02 03 01 is part 1 of 3 with reference 0x0201. Another element
    // in first place or too few octets leave found false.
    if (at(0) == 0x00 && octets.size() >= 5) {
        info.found = true;
        info.reference = at(2);
        info.total = at(3);
        info.sequence = at(4);
    } else if (at(0) == 0x08 && octets.size() >= 6) {
        info.found = true;
        // Low octet first: the reference only serves as a key.
        info.reference = quint16(at(3) << 8 | at(2));
        info.total = at(4);
        info.sequence = at(5);
    }
    return info;
}

Alphabet alphabetOf(quint8 scheme)
{
    if (scheme < 0x80) {
        // General coding, and marked for automatic deletion: class bits do not matter.
        if (scheme & 0x20)
            return Alphabet::Unknown; // compressed
        // Bits 2 and 3 choose the alphabet: 0x08 gives 2, UCS2.
        switch ((scheme >> 2) & 3) {
        case 0:
            return Alphabet::Gsm7;
        case 1:
            return Alphabet::Eight;
        case 2:
            return Alphabet::Ucs2;
        default:
            return Alphabet::Unknown;
        }
    }
    if (scheme < 0xC0)
        return Alphabet::Unknown; // reserved groups
    if (scheme < 0xE0)
        return Alphabet::Gsm7; // message waiting, discard or store
    if (scheme < 0xF0)
        return Alphabet::Ucs2; // message waiting, store, UCS2
    return (scheme & 0x04) ? Alphabet::Eight : Alphabet::Gsm7;
}

DeliverPdu decodeDeliverPdu(const QByteArray &octets)
{
    // status starts as Unreadable, and a plain early return leaves it so even when some fields are
    // already filled, so callers must look at status first. Each length read from the message is
    // compared with the size before the octets behind it are touched.
    DeliverPdu pdu;
    const qsizetype size = octets.size();
    const auto at = [&](qsizetype i) { return quint8(octets[i]); };
    if (size < 1)
        return pdu;
    // The service-centre field comes first, led by its own length; a length of 0 puts the message
    // at octet 1.
    const qsizetype first = 1 + qsizetype(at(0));
    if (first + 3 > size)
        return pdu;
    const quint8 firstOctet = at(first);
    if (firstOctet & 0x03)
        return pdu;
    const int semiOctets = at(first + 1);
    const quint8 typeOfAddress = at(first + 2);
    const qsizetype addressOctets = (semiOctets + 1) / 2;
    const qsizetype p = first + 3 + addressOctets;
    // Protocol identifier, coding, seven octets of time stamp, user data length.
    if (p + 10 > size)
        return pdu;
    pdu.sender =
        readSender(octets.mid(first + 3, addressOctets), semiOctets, (typeOfAddress >> 4) & 7);
    pdu.codingScheme = at(p + 1);
    pdu.timeStamp = readTimeStamp(octets.mid(p + 2, 7));
    const int length = at(p + 9);
    const qsizetype start = p + 10;
    const bool withHeader = firstOctet & 0x40;

    switch (alphabetOf(pdu.codingScheme)) {
    case Alphabet::Gsm7: {
        // The length counts septets here, so 160 need 140 octets; in the other branches it counts
        // octets.
        const qsizetype octetCount = (qsizetype(length) * 7 + 7) / 8;
        if (start + octetCount > size)
            return pdu;
        const QByteArray data = octets.mid(start, octetCount);
        qsizetype skip = 0;
        if (withHeader) {
            const qsizetype headerLength = data.isEmpty() ? -1 : quint8(data[0]);
            if (headerLength < 0 || headerLength + 1 > data.size())
                return pdu;
            pdu.concat = readConcatInfo(data.mid(1, headerLength));
            // Text starts at the next septet boundary after the header, counted from the start of
            // the user data. A header length of 5 makes 6 octets or 48 bits, so 7 septets are
            // skipped and the text begins at bit 49.
            skip = ((headerLength + 1) * 8 + 6) / 7;
        }
        const QByteArray septets = unpackSeptets(data, length);
        if (skip > septets.size())
            return pdu;
        pdu.text = fromGsm7(septets.mid(skip));
        break;
    }
    case Alphabet::Ucs2: {
        if (start + length > size)
            return pdu;
        QByteArray data = octets.mid(start, length);
        if (withHeader) {
            const qsizetype headerLength = data.isEmpty() ? -1 : quint8(data[0]);
            if (headerLength < 0 || headerLength + 1 > data.size())
                return pdu;
            pdu.concat = readConcatInfo(data.mid(1, headerLength));
            data = data.mid(headerLength + 1);
        }
        pdu.text = fromUtf16BigEndian(data);
        break;
    }
    case Alphabet::Eight:
    case Alphabet::Unknown:
        if (start + length > size)
            return pdu;
        pdu.status = DeliverPdu::UnknownCoding;
        return pdu;
    }
    pdu.status = DeliverPdu::Decoded;
    return pdu;
}

std::optional<QString> gatherPart(PartsByRef &parts, const ConcatInfo &info, const QString &text,
                                  std::optional<quint16> *dropped)
{
    if (dropped)
        dropped->reset();
    const quint16 ref = info.reference;
    // Part 1 starts its reference over: text left from an unfinished message is replaced and the
    // reference becomes the newest. A later part that comes first opens an entry with its own
    // text.
    if (info.sequence == 1) {
        parts.texts.insert(ref, text);
        parts.order.removeOne(ref);
    } else {
        parts.texts[ref].append(text);
    }
    if (!parts.order.contains(ref))
        parts.order.append(ref);
    // A new reference was put at the end, so the one dropped is never that of the part just added.
    // Both containers must lose it together, or its text would stay without being counted.
    if (parts.order.size() > maxPendingReferences) {
        const quint16 oldest = parts.order.takeFirst();
        parts.texts.remove(oldest);
        if (dropped)
            *dropped = oldest;
    }
    if (info.sequence != info.total)
        return std::nullopt;
    parts.order.removeOne(ref);
    return parts.texts.take(ref);
}

QByteArray ussdRequestHex(const QByteArray &request)
{
    // "*100#" becomes aa180c3602: five septets are 35 bits, which take five octets.
    return packSeptets(toGsm7(QString::fromUtf8(request))).toHex();
}

QByteArray ussdCommand(const QByteArray &request)
{
    return "AT+CUSD=1,\"" + ussdRequestHex(request) + "\",15\r\n";
}

std::optional<QString> decodeUssd(const QByteArray &quoted, const QByteArray &coding)
{
    // A size of 2 is an empty pair of quotes; anything longer has its first and last character
    // taken off below.
    if ((coding != "15" && coding != "72") || quoted.size() <= 2)
        return std::nullopt;
    const QByteArray octets = fromHexText(quoted.mid(1, quoted.size() - 2));
    if (coding == "72")
        return fromUtf16BigEndian(octets);
    QByteArray septets = unpackSeptets(octets, int(octets.size() * 8 / 7));
    // Seven octets hold eight septets; a last one that only fills the octet is CR (or zero
    // from packers that leave the bits empty).
    if (octets.size() % 7 == 0 && !septets.isEmpty() &&
        (septets.endsWith('\r') || septets.endsWith('\0')))
        septets.chop(1);
    return fromGsm7(septets);
}

} // namespace smspdu
