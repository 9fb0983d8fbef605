/*
 * Feeds the smspdu functions with hand-made octets and compares the results with known values. The
 * helpers in the unnamed namespace assemble an SMS-DELIVER: septetData() or octetData() makes the
 * user data, deliver() puts the service centre, sender, coding scheme and time stamp in front, and
 * decodeDeliverPdu() has to read it all back. Decoded parts go on to gatherPart(), whose waiting
 * texts live in a PartsByRef owned by the test. Header flag, scheme and user data are separate
 * arguments of deliver(), so the caller must keep them in step.
 */
#include "server/scripts/smspdu.h"

#include <QtTest>

#include <memory>

using namespace smspdu;

// Lets the enum serve as a column of readsCodingGroups_data().
Q_DECLARE_METATYPE(smspdu::DeliverPdu::Status)

namespace {

// User data bits written least significant first, as TS 23.038 packs them; independent of
// the packing under test.
class BitWriter
{
public:
    // Appends the low width bits of value, lowest first, and opens a zero octet whenever the last
    // one is full, so unused bits at the end stay 0. For "He", 0x48 fills bits 0 to 6 and the
    // lowest bit of 0x65 lands in bit 7: the first octet is 0xC8.
    void put(uint value, int width)
    {
        for (int i = 0; i < width; ++i, ++bit) {
            if (bit % 8 == 0)
                out.append('\0');
            if ((value >> i) & 1)
                out[bit / 8] = char(quint8(out[bit / 8]) | (1 << (bit % 8)));
        }
    }
    // Adds zero bits up to the next septet boundary, and none if already there. A header of 5
    // octets plus its length octet takes 48 bits, so one fill bit follows and the text starts at
    // septet 7.
    void alignTo7()
    {
        while (bit % 7)
            put(0, 1);
    }
    QByteArray out;
    int bit = 0;
};

struct UserData
{
    // Counted in septets for 7-bit text and in octets otherwise, the header included in both
    // cases.
    int length = 0; // user data length field
    QByteArray octets;
};

// 7-bit user data: optional header octets, fill bits, then the septets.
UserData septetData(const QByteArray &septets, const QByteArray &header = {})
{
    // The casts to quint8 keep a char above 0x7F from being sign-extended on its way to uint.
    BitWriter bits;
    if (!header.isEmpty()) {
        bits.put(uint(header.size()), 8);
        for (char c : header)
            bits.put(quint8(c), 8);
        bits.alignTo7();
    }
    for (char c : septets)
        bits.put(quint8(c), 7);
    // The division is exact: the header was filled up to a septet boundary and each character adds
    // 7 bits. "Hello" gives 35 bits, length 5, in 5 octets.
    return {bits.bit / 7, bits.out};
}

// The counterpart for UCS2 and 8-bit data. The text follows the header directly, with no fill
// bits, because it is counted in octets.
UserData octetData(const QByteArray &data, const QByteArray &header = {})
{
    QByteArray out;
    if (!header.isEmpty())
        out = char(header.size()) + header;
    out += data;
    return {int(out.size()), out};
}

// An SMS-DELIVER with a service centre in front, as modems list them.
QByteArray deliver(const QByteArray &addressHex, quint8 scheme, const QByteArray &stampHex,
                   const UserData &data, bool header)
{
    // The leading 07 counts the octets of the service centre address that follow it, which is how
    // a decoder finds the start of the message proper.
    const QByteArray smsc = QByteArray::fromHex("07919761989901F0");
    QByteArray pdu = smsc;
    // The two values differ in bit 0x40, which says that the user data opens with a header. Set
    // without a header, it would make the decoder take text for one; left out, the header would
    // show up as text.
    pdu.append(char(header ? 0x44 : 0x04));
    pdu += QByteArray::fromHex(addressHex);
    pdu.append('\0'); // protocol identifier
    pdu.append(char(scheme));
    pdu += QByteArray::fromHex(stampHex);
    // One octet, so data.length must not exceed 255.
    pdu.append(char(data.length));
    pdu += data.octets;
    return pdu;
}

// 2024-03-15 10:30:45 at +3 hours (time-zone octet 0x21).
const QByteArray stampPlus3 = "42305101035421";
// Digit count 05, type 91 for international, then the digits with each pair swapped; the f fills
// the half octet left over by the odd count.
const QByteArray internationalSender = "0591"
                                       "2143f5"; // +12345

// High octet first. The loop goes over UTF-16 units, so a character outside the basic plane comes
// out as its surrogate pair.
QByteArray ucs2(const QString &text)
{
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xFF));
    }
    return out;
}

// Header element for multi-part messages: identifier 00, three octets of content, then reference,
// number of parts and this part's number, counted from 1.
QByteArray concat8(quint8 ref, quint8 total, quint8 seq)
{
    // fromHex() is needed because a plain literal would end at its leading zero octet.
    return QByteArray::fromHex("0003") + char(ref) + char(total) + char(seq);
}

} // namespace

// SMS-SUBMIT building, 7-bit packing and the GSM alphabet, SMS-DELIVER decoding, the
// gathering of multi-part messages and USSD coding.
class TestSmsPdu : public QObject
{
    Q_OBJECT

private slots:
    void buildsSubmitPdu_data();
    void buildsSubmitPdu();
    void packsSeptets_data();
    void packsSeptets();
    void exactUnpackingRoundTrips();
    void gsmAlphabetKeepsSpecialCharacters_data();
    void gsmAlphabetKeepsSpecialCharacters();
    void decodesDeliverPdu_data();
    void decodesDeliverPdu();
    void truncatedPduGivesNothing_data();
    void truncatedPduGivesNothing();
    void readsCodingGroups_data();
    void readsCodingGroups();
    void gathersSevenBitPartsInListOrder();
    void gathersUcs2PartsWithSixteenBitReference();
    void dropsOldestReferenceBeyondLimit();
    void decodesUssdAnswer_data();
    void decodesUssdAnswer();
    void buildsUssdCommand();
};

// A phone that must be refused has an empty pdu; its length of -1 is never compared.
void TestSmsPdu::buildsSubmitPdu_data()
{
    QTest::addColumn<QByteArray>("phone");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<int>("length");

    // The fields are 00 (no service centre given), 01, 00, five digits of type 91, 00, 08 for
    // UCS2, 04 octets of text and 0048 0069. That makes 15 octets, and the length leaves out the
    // first one: 14.
    QTest::newRow("worked example")
        << QByteArray("+12345") << "Hi" << QByteArray("00010005912143F500080400480069") << 14;
    QTest::newRow("even digits, no fill")
        << QByteArray("+1234") << "A" << QByteArray("000100049121430008020041") << 11;
    QTest::newRow("no plus is still international")
        << QByteArray("79161234567") << "Привет"
        << QByteArray("0001000b919761214365F700080c041f04400438043204350442") << 25;
    // 16 digits are the most that is accepted; the next row has one more and is refused.
    QTest::newRow("16 digits") << QByteArray("+1234567890123456") << "A"
                               << QByteArray("00010010912143658709214365000802"
                                             "0041")
                               << 17;
    QTest::newRow("17 digits") << QByteArray("12345678901234567") << "A" << QByteArray() << -1;
    QTest::newRow("spaces") << QByteArray("+7 916 1234567") << "A" << QByteArray() << -1;
    QTest::newRow("dashes") << QByteArray("8-916-1234567") << "A" << QByteArray() << -1;
    QTest::newRow("plus alone") << QByteArray("+") << "A" << QByteArray() << -1;
    QTest::newRow("empty phone") << QByteArray() << "A" << QByteArray() << -1;
    QTest::newRow("two pluses") << QByteArray("++123") << "A" << QByteArray() << -1;

    // These are 10 octets. With the length octet and 140 octets of text the PDU has 151, and
    // without the service centre octet 150.
    const QByteArray prefix = "0001000591"
                              "2143F5"
                              "0008";
    QTest::newRow("71 characters cut to 70")
        << QByteArray("+12345") << QString(71, 'a')
        << prefix + "8c" + QByteArray("0061").repeated(70) << 150;
    // 68 letters and a surrogate pair make 70 UTF-16 units, just the limit: 140 octets, 8c in hex.
    QTest::newRow("astral character counts as two, fits")
        << QByteArray("+12345") << QString(68, 'a') + QString::fromUtf8("😀")
        << prefix + "8c" + QByteArray("0061").repeated(68) + "d83dde00" << 150;
    // Here the pair would take units 70 and 71. Half a pair is no character, so the whole of it
    // goes and 69 letters remain: 138 octets, 8a.
    QTest::newRow("astral character past the limit is not split")
        << QByteArray("+12345") << QString(69, 'a') + QString::fromUtf8("😀")
        << prefix + "8a" + QByteArray("0061").repeated(69) << 148;
}

void TestSmsPdu::buildsSubmitPdu()
{
    QFETCH(QByteArray, phone);
    QFETCH(QString, text);
    QFETCH(QByteArray, pdu);
    QFETCH(int, length);
    const QByteArray built = buildSubmitPdu(phone, text);
    // Compared as text, so letter case counts: the fill digit F is upper-case, while the length
    // and the text are in lower-case hex.
    QCOMPARE(built, pdu);
    // The check and the builder must agree on each phone, so that a number passed by
    // isValidPhone() never yields an empty PDU.
    QCOMPARE(isValidPhone(phone), !pdu.isEmpty());
    if (!pdu.isEmpty())
        QCOMPARE(submitLength(built), length);
}

void TestSmsPdu::packsSeptets_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("packed");
    QTest::newRow("USSD request") << QByteArray("*100#") << QByteArray("aa180c3602");
    QTest::newRow("Hello") << QByteArray("Hello") << QByteArray("c8329bfd06");
    // Eight septets are 56 bits and fill seven octets to the last bit; the ninth in the next row
    // opens a new octet.
    QTest::newRow("eight septets in seven octets")
        << QByteArray("hellohel") << QByteArray("e8329bfd4697d9");
    QTest::newRow("nine septets") << QByteArray("hellohell") << QByteArray("e8329bfd4697d96c");
}

void TestSmsPdu::packsSeptets()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, packed);
    QCOMPARE(packSeptets(text).toHex(), packed);
    // The loose unpacking and the exact one agree when the text ends in no zero septet.
    QCOMPARE(unpackSeptets(QByteArray::fromHex(packed)), text);
    // The count settles what octets alone cannot. Seven septets take 49 bits of seven octets and
    // leave 7 zero bits, which look just like an eighth septet of value 0, the "@" of the GSM
    // alphabet.
    QCOMPARE(unpackSeptets(QByteArray::fromHex(packed), int(text.size())), text);
}

void TestSmsPdu::exactUnpackingRoundTrips()
{
    // Every length over a full packing cycle, zero septets included at both ends.
    for (int n = 0; n <= 24; ++n) {
        QByteArray septets;
        for (int i = 0; i < n; ++i)
            septets.append(char((i * 37 + n) % 128));
        // A zero at the end is the case that unpacking without a count cannot tell from fill bits.
        if (n > 0)
            septets[n - 1] = '\0';
        const QByteArray packed = packSeptets(septets);
        // Rounds up to whole octets: 8 septets give 63 / 8 = 7, 9 give 70 / 8 = 8, and 0 give 0.
        QCOMPARE(packed.size(), (n * 7 + 7) / 8);
        QCOMPARE(unpackSeptets(packed, n), septets);
    }
}

void TestSmsPdu::gsmAlphabetKeepsSpecialCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("septets");
    QTest::newRow("at, dollar, underscore") << "@$_" << QByteArray::fromHex("000211");
    // "@" is septet 0, so code that treats a zero as the end of the text would lose it.
    QTest::newRow("trailing at") << "Mail@" << QByteArray("Mail") + '\0';
    // Each of these characters takes two septets, the escape 1b and a code, so five characters
    // make a length of ten.
    QTest::newRow("escape table") << "€[]{}" << QByteArray::fromHex("1b651b3c1b3e1b281b29");
    QTest::newRow("Latin letters") << "Äé" << QByteArray::fromHex("5b05");
    QTest::newRow("Greek capitals") << "ΔΩ" << QByteArray::fromHex("1015");
}

void TestSmsPdu::gsmAlphabetKeepsSpecialCharacters()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, septets);
    QCOMPARE(toGsm7(text), septets);
    QCOMPARE(fromGsm7(septets), text);
    // And through a delivered 7-bit message, with exactly its length in septets.
    const DeliverPdu pdu = decodeDeliverPdu(
        deliver(internationalSender, 0x00, stampPlus3, septetData(septets), false));
    QCOMPARE(pdu.status, DeliverPdu::Decoded);
    QCOMPARE(pdu.text, text);
}

void TestSmsPdu::decodesDeliverPdu_data()
{
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<QByteArray>("sender");
    QTest::addColumn<QDateTime>("stamp");
    QTest::addColumn<QString>("text");

    // The expected value carries an offset of its own, so the results do not depend on the time
    // zone of the machine running the tests.
    const QDateTime plus3(QDate(2024, 3, 15), QTime(10, 30, 45), Qt::OffsetFromUTC, 3 * 3600);
    const UserData hello = septetData("Hello");

    QTest::newRow("odd international sender")
        << deliver(internationalSender, 0x00, stampPlus3, hello, false) << QByteArray("+12345")
        << plus3 << "Hello";
    QTest::newRow("upper-case fill digit") << deliver("0591"
                                                      "2143F5",
                                                      0x00, stampPlus3, hello, false)
                                           << QByteArray("+12345") << plus3 << "Hello";
    QTest::newRow("even international sender") << deliver("0b91"
                                                          "9761214365f7",
                                                          0x00, stampPlus3, hello, false)
                                               << QByteArray("+79161234567") << plus3 << "Hello";
    // "Bank_1": six septets, 42 bits: 11 useful semi-octets in six octets.
    const UserData bank = septetData(toGsm7("Bank_1"));
    // For a sender made of letters, type d0, the address length counts half octets in use, not
    // characters: 6 * 2 - 1 = 11. These 44 bits hold six whole septets. rightJustified() turns "b"
    // into "0b", since a single hex digit would shift all that follows.
    QTest::newRow("alphanumeric sender")
        << deliver(QByteArray::number(bank.octets.size() * 2 - 1, 16).rightJustified(2, '0') +
                       "d0" + bank.octets.toHex(),
                   0x00, stampPlus3, hello, false)
        << QByteArray("Bank_1") << plus3 << "Hello";
    // Type a1 marks a national number, so the digits are passed on without a plus.
    QTest::newRow("national sender, no plus") << deliver("0ba1"
                                                         "9861214365f7",
                                                         0x00, stampPlus3, hello, false)
                                              << QByteArray("89161234567") << plus3 << "Hello";
    // 29 is 21 with the sign bit 0x08 set. The swapped digits are 12 quarters of an hour in both,
    // so only the sign of the 3 hours changes.
    QTest::newRow("time zone minus 3 hours")
        << deliver(internationalSender, 0x00, "42305101035429", hello, false)
        << QByteArray("+12345")
        << QDateTime(QDate(2024, 3, 15), QTime(10, 30, 45), Qt::OffsetFromUTC, -3 * 3600)
        << "Hello";
    QTest::newRow("UCS2 text") << deliver(internationalSender, 0x08, stampPlus3,
                                          octetData(ucs2("Тревога!")), false)
                               << QByteArray("+12345") << plus3 << "Тревога!";
    // Type c8 brings no plus either. The two-digit year 99 is read as 2099, and zone octet 80
    // swaps to 08 quarters, which is 2 hours.
    QTest::newRow("textbook PDU")
        << QByteArray::fromHex(
               "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37")
        << QByteArray("27838890001")
        << QDateTime(QDate(2099, 3, 29), QTime(15, 16, 59), Qt::OffsetFromUTC, 2 * 3600)
        << "hellohello";
    // The third octet, f1, swaps to a day of 1f, which is no number. The message must still
    // arrive, with an invalid QDateTime instead of a stamp.
    QTest::newRow("invalid stamp is passed on")
        << deliver(internationalSender, 0x00, "4230f101035421", hello, false)
        << QByteArray("+12345") << QDateTime() << "Hello";
    QTest::newRow("lower-case and upper-case hex alike")
        << fromHexText(
               deliver(internationalSender, 0x00, stampPlus3, hello, false).toHex().toUpper())
        << QByteArray("+12345") << plus3 << "Hello";
}

void TestSmsPdu::decodesDeliverPdu()
{
    QFETCH(QByteArray, pdu);
    QFETCH(QByteArray, sender);
    QFETCH(QDateTime, stamp);
    QFETCH(QString, text);
    const DeliverPdu decoded = decodeDeliverPdu(pdu);
    QCOMPARE(decoded.status, DeliverPdu::Decoded);
    QCOMPARE(decoded.sender, sender);
    QCOMPARE(decoded.text, text);
    QCOMPARE(decoded.timeStamp.isValid(), stamp.isValid());
    // QDateTime compares moments, so 10:30:45 at +3 equals 07:30:45 UTC. Offset and clock time are
    // checked separately to make sure that the sender's local time survives.
    if (stamp.isValid()) {
        QCOMPARE(decoded.timeStamp, stamp);
        QCOMPARE(decoded.timeStamp.offsetFromUtc(), stamp.offsetFromUtc());
        QCOMPARE(decoded.timeStamp.time(), stamp.time());
    }
    QVERIFY(!decoded.concat.found);
}

void TestSmsPdu::truncatedPduGivesNothing_data()
{
    QTest::addColumn<QByteArray>("pdu");
    QTest::newRow("7-bit") << deliver(internationalSender, 0x00, stampPlus3, septetData("Hello"),
                                      false);
    QTest::newRow("7-bit with header") << deliver(internationalSender, 0x00, stampPlus3,
                                                  septetData("Hello", concat8(7, 2, 1)), true);
    QTest::newRow("UCS2 with header")
        << deliver(internationalSender, 0x08, stampPlus3,
                   octetData(ucs2("Тест"), QByteArray::fromHex("080412340201")), true);
    // Its status is UnknownCoding even when complete, which is why the test asks for "not
    // Unreadable" and not for Decoded.
    QTest::newRow("8-bit data") << deliver(internationalSender, 0x04, stampPlus3,
                                           octetData("\x01\x02\x03"), false);
}

void TestSmsPdu::truncatedPduGivesNothing()
{
    QFETCH(QByteArray, pdu);
    // Without this check a row that was never readable would pass the loop below for the wrong
    // reason.
    QVERIFY(decodeDeliverPdu(pdu).status != DeliverPdu::Unreadable);
    for (qsizetype n = 0; n < pdu.size(); ++n) {
        // A buffer of exactly n bytes, so that any read past it is caught by the sanitizer.
        std::unique_ptr<char[]> raw(new char[std::max<qsizetype>(n, 1)]);
        memcpy(raw.get(), pdu.constData(), size_t(n));
        const DeliverPdu decoded = decodeDeliverPdu(QByteArray::fromRawData(raw.get(), n));
        QVERIFY2(decoded.status == DeliverPdu::Unreadable, qPrintable(QString::number(n)));
    }
}

// In the groups below 0x80 bits 0x0C choose the alphabet: 0x18 has 0x08 there and is UCS2, 0x0C
// has both and is reserved. From 0xC0 up the group itself decides, so 0xE0 is UCS2 although these
// bits are 0.
void TestSmsPdu::readsCodingGroups_data()
{
    QTest::addColumn<int>("scheme");
    QTest::addColumn<DeliverPdu::Status>("status");
    QTest::newRow("0x00 7-bit") << 0x00 << DeliverPdu::Decoded;
    QTest::newRow("0x08 UCS2") << 0x08 << DeliverPdu::Decoded;
    QTest::newRow("0x11 7-bit, class 1") << 0x11 << DeliverPdu::Decoded;
    QTest::newRow("0x18 UCS2, class 0") << 0x18 << DeliverPdu::Decoded;
    QTest::newRow("0xF1 7-bit, class 1") << 0xF1 << DeliverPdu::Decoded;
    QTest::newRow("0x40 automatic deletion, 7-bit") << 0x40 << DeliverPdu::Decoded;
    QTest::newRow("0xC8 message waiting, 7-bit") << 0xC8 << DeliverPdu::Decoded;
    QTest::newRow("0xE0 message waiting, UCS2") << 0xE0 << DeliverPdu::Decoded;
    QTest::newRow("0x04 8-bit data") << 0x04 << DeliverPdu::UnknownCoding;
    QTest::newRow("0xF4 8-bit data") << 0xF4 << DeliverPdu::UnknownCoding;
    QTest::newRow("0x20 compressed") << 0x20 << DeliverPdu::UnknownCoding;
    QTest::newRow("0x0C reserved") << 0x0C << DeliverPdu::UnknownCoding;
    QTest::newRow("0x80 reserved group") << 0x80 << DeliverPdu::UnknownCoding;
}

void TestSmsPdu::readsCodingGroups()
{
    QFETCH(int, scheme);
    QFETCH(DeliverPdu::Status, status);
    const Alphabet alphabet = alphabetOf(quint8(scheme));
    // "Hi" as septets takes 14 bits, hence two octets and length 2. The length fits whether the
    // decoder counts septets or octets, so the rows with 8-bit or reserved schemes differ in
    // nothing but the scheme.
    const UserData data = alphabet == Alphabet::Ucs2 ? octetData(ucs2("Hi")) : septetData("Hi");
    const DeliverPdu pdu =
        decodeDeliverPdu(deliver(internationalSender, quint8(scheme), stampPlus3, data, false));
    QCOMPARE(pdu.status, status);
    // Scheme and sender are filled in even for UnknownCoding, so a caller can still report who
    // wrote and in which coding.
    QCOMPARE(pdu.codingScheme, quint8(scheme));
    QCOMPARE(pdu.sender, QByteArray("+12345"));
    if (status == DeliverPdu::Decoded)
        QCOMPARE(pdu.text, QStringLiteral("Hi"));
}

void TestSmsPdu::gathersSevenBitPartsInListOrder()
{
    // Makes one of three parts with reference 42. The length counts the 7 septets of the header as
    // well as the text, and the decoder has to take them off again.
    const auto part = [](quint8 seq, const QByteArray &text) {
        return decodeDeliverPdu(deliver(internationalSender, 0x00, stampPlus3,
                                        septetData(text, concat8(42, 3, seq)), true));
    };
    const DeliverPdu one = part(1, "Alarm in ");
    const DeliverPdu two = part(2, "zone 5, ");
    const DeliverPdu three = part(3, "hall");
    for (const DeliverPdu *p : {&one, &two, &three}) {
        QCOMPARE(p->status, DeliverPdu::Decoded);
        QVERIFY(p->concat.found);
        QCOMPARE(p->concat.reference, quint16(42));
        QCOMPARE(p->concat.total, quint8(3));
    }
    QCOMPARE(one.text, QStringLiteral("Alarm in ")); // the header's septets are dropped

    PartsByRef parts;
    // An empty optional means that the message is not complete yet. Texts are joined in the order
    // of the calls, and the part whose number equals the total ends the message and clears its
    // entry.
    QVERIFY(!gatherPart(parts, one.concat, one.text));
    QVERIFY(!gatherPart(parts, two.concat, two.text));
    QCOMPARE(gatherPart(parts, three.concat, three.text), QStringLiteral("Alarm in zone 5, hall"));
    QVERIFY(parts.texts.isEmpty());

    // Listed 1, 3, 2: the report holds parts 1 and 3; part 2 waits until a new part 1.
    QVERIFY(!gatherPart(parts, one.concat, one.text));
    // Completion depends on the last part alone: the text is returned although part 2 has not
    // come.
    QCOMPARE(gatherPart(parts, three.concat, three.text), QStringLiteral("Alarm in hall"));
    QVERIFY(!gatherPart(parts, two.concat, two.text));
    QCOMPARE(parts.texts.value(42), QStringLiteral("zone 5, "));
    QVERIFY(!gatherPart(parts, one.concat, one.text));
    // Part 1 starts the reference afresh: it replaces the waiting text and is not added to it.
    QCOMPARE(parts.texts.value(42), QStringLiteral("Alarm in "));
}

void TestSmsPdu::gathersUcs2PartsWithSixteenBitReference()
{
    const auto part = [](quint8 seq, const QString &text) {
        // Identifier 08 with four octets of content: two for the reference, then 2 parts and the
        // part's number. With the length octet the header takes 7 octets, so the length for "Пожар
        // " is 7 + 12 = 19.
        const QByteArray header = QByteArray::fromHex("08041234") + char(2) + char(seq);
        return decodeDeliverPdu(
            deliver(internationalSender, 0x08, stampPlus3, octetData(ucs2(text), header), true));
    };
    const DeliverPdu one = part(1, "Пожар ");
    const DeliverPdu two = part(2, "этаж 3");
    QCOMPARE(one.status, DeliverPdu::Decoded);
    QCOMPARE(one.concat.reference, quint16(0x3412));
    QCOMPARE(one.text, QStringLiteral("Пожар "));
    PartsByRef parts;
    QVERIFY(!gatherPart(parts, one.concat, one.text));
    QCOMPARE(gatherPart(parts, two.concat, two.text), QStringLiteral("Пожар этаж 3"));
}

void TestSmsPdu::dropsOldestReferenceBeyondLimit()
{
    PartsByRef parts;
    std::optional<quint16> dropped;
    // Fills the store exactly to its limit with unfinished messages; up to here nothing may be
    // dropped.
    for (int ref = 0; ref < maxPendingReferences; ++ref) {
        QVERIFY(!gatherPart(parts, {true, quint16(ref), 2, 1}, "x", &dropped));
        QVERIFY(!dropped);
    }
    // Part 1 again under reference 0 makes it the newest; reference 1 is then the oldest.
    QVERIFY(!gatherPart(parts, {true, 0, 2, 1}, "y", &dropped));
    QVERIFY(!dropped);
    // 1000 has to be a reference the loop did not use, so this holds only while
    // maxPendingReferences is at most 1000.
    QVERIFY(!gatherPart(parts, {true, 1000, 2, 1}, "z", &dropped));
    QCOMPARE(dropped, std::optional<quint16>(1));
    QCOMPARE(parts.texts.size(), maxPendingReferences);
    QVERIFY(!parts.texts.contains(1));
    // Reference 0 survived, and with "y" only: its first text "x" was replaced, not joined.
    QCOMPARE(gatherPart(parts, {true, 0, 2, 2}, "!", &dropped), QStringLiteral("y!"));
}

// reported tells an answer that cannot be read, an empty optional, from one that was decoded.
void TestSmsPdu::decodesUssdAnswer_data()
{
    QTest::addColumn<QByteArray>("quoted");
    QTest::addColumn<QByteArray>("coding");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<QString>("text");
    QTest::newRow("coding 15") << QByteArray("\"c8329bfd06\"") << QByteArray("15") << true
                               << "Hello";
    QTest::newRow("coding 15 keeps at, dollar, underscore")
        << ('"' + packSeptets(toGsm7("1$_@x")).toHex() + '"') << QByteArray("15") << true
        << "1$_@x";
    // Seven septets leave 7 spare bits in the last octet, which would read as "@". The sender
    // fills them with CR, and the decoder must remove it.
    QTest::newRow("coding 15, CR filling the last octet")
        << ('"' + packSeptets(toGsm7("Balance") + '\r').toHex() + '"') << QByteArray("15") << true
        << "Balance";
    QTest::newRow("coding 72") << ('"' + ucs2("Баланс 10").toHex() + '"') << QByteArray("72")
                               << true << "Баланс 10";
    // The same kind of octets as in the row before; only the coding number makes the answer
    // unreadable.
    QTest::newRow("coding 68") << ('"' + ucs2("Баланс").toHex() + '"') << QByteArray("68") << false
                               << QString();
    QTest::newRow("empty string") << QByteArray("\"\"") << QByteArray("15") << false << QString();
}

void TestSmsPdu::decodesUssdAnswer()
{
    QFETCH(QByteArray, quoted);
    QFETCH(QByteArray, coding);
    QFETCH(bool, reported);
    QFETCH(QString, text);
    const std::optional<QString> decoded = decodeUssd(quoted, coding);
    QCOMPARE(decoded.has_value(), reported);
    if (reported)
        QCOMPARE(*decoded, text);
}

void TestSmsPdu::buildsUssdCommand()
{
    // The request goes out as packed septets in hex, the same aa180c3602 as in
    // packsSeptets_data(), and 15 names the coding that decodeUssd() reads back as 7-bit.
    QCOMPARE(ussdCommand("*100#"), QByteArray("AT+CUSD=1,\"aa180c3602\",15\r\n"));
    // An odd digit count is filled up with an upper-case F before the last pair is swapped: "5"
    // becomes "F5". An even count gets no fill.
    QCOMPARE(swapSemiOctets("12345"), QByteArray("2143F5"));
    QCOMPARE(swapSemiOctets("1234"), QByteArray("2143"));
}

QTEST_GUILESS_MAIN(TestSmsPdu)
#include "tst_smspdu.moc"
