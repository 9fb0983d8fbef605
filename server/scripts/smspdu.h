#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// SMS PDUs and USSD strings as a GSM modem exchanges them in PDU mode: the SMS-SUBMIT of an
// outgoing message, the SMS-DELIVER of a stored one, 7-bit packing, the GSM default alphabet
// and the gathering of multi-part messages. Pure functions on bytes and strings; nothing here
// reads outside the bytes it is given.
namespace smspdu {

// Longest phone after a leading '+'.
constexpr int maxPhoneDigits = 16;
// Longest text of one message, in UTF-16 code units (140 octets of UCS2).
constexpr int maxTextUnits = 70;
// Multi-part messages waiting for their last part; past this the oldest is dropped.
constexpr int maxPendingReferences = 32;

// Whether the phone, after one optional leading '+', is 1 to 16 decimal digits.
bool isValidPhone(const QByteArray &phone);

// The SMS-SUBMIT PDU as hex text (UCS2, type of address 91, the SIM's service centre);
// empty for a phone that isValidPhone refuses. The text is cut to 70 code units.
QByteArray buildSubmitPdu(const QByteArray &phone, const QString &text);

// The number given with "AT+CMGS=": octets of the PDU without the service-centre length.
int submitLength(const QByteArray &pduHex);

// 'F' appended to an odd length, then each pair of characters swapped ("12345" -> "2143F5").
QByteArray swapSemiOctets(const QByteArray &digits);

// Octets from hex text; characters that are no hex digits are skipped, an odd last digit too.
QByteArray fromHexText(const QByteArray &hex);

// 7-bit unpacking with the loose end rule: a final septet of zero bits is not output.
QByteArray unpackSeptets(const QByteArray &octets);
// Exactly `count` septets, or as many as the octets hold when they hold fewer.
QByteArray unpackSeptets(const QByteArray &octets, int count);
// 7-bit packing; the input is not masked, a last octet of zero is left out.
QByteArray packSeptets(const QByteArray &septets);

// GSM default alphabet with its escape table. Unmappable characters become '?'.
QString fromGsm7(const QByteArray &septets);
QByteArray toGsm7(const QString &text);

struct ConcatInfo
{
    bool found = false;
    quint16 reference = 0;
    quint8 total = 0;
    quint8 sequence = 0;
};

// The first information element of a user data header (the octets after its length octet).
ConcatInfo readConcatInfo(const QByteArray &octets);

enum class Alphabet { Gsm7, Eight, Ucs2, Unknown };

// The alphabet a data coding scheme chooses, read by its coding group.
Alphabet alphabetOf(quint8 codingScheme);

struct DeliverPdu
{
    enum Status {
        Unreadable,    // too short, or not an SMS-DELIVER
        UnknownCoding, // read, but its coding gives no text (8-bit data, compressed, reserved)
        Decoded,
    };
    Status status = Unreadable;
    QByteArray sender;
    QDateTime timeStamp;
    quint8 codingScheme = 0;
    QString text;
    ConcatInfo concat;
};

// Decodes the octets of an SMS-DELIVER. Sender and coding are filled for UnknownCoding too.
DeliverPdu decodeDeliverPdu(const QByteArray &octets);

// Texts of multi-part messages gathered so far, by reference, with the order the references
// came in (the oldest is dropped first).
struct PartsByRef
{
    QMap<quint16, QString> texts;
    QList<quint16> order;
};

// Adds one decoded part. Returns the whole text when this part is the last one (its sequence
// number equals the total); parts are joined in the order they come. `dropped` receives the
// reference given up to make room, when one was.
std::optional<QString> gatherPart(PartsByRef &parts, const ConcatInfo &info, const QString &text,
                                  std::optional<quint16> *dropped = nullptr);

// The packed hex of a USSD request (GSM default alphabet of its UTF-8 text, lower-case hex).
QByteArray ussdRequestHex(const QByteArray &request);
// The whole command "AT+CUSD=1,"<hex>",15" CR LF.
QByteArray ussdCommand(const QByteArray &request);

// The text of a USSD answer: the quoted string (quotes included) and the coding field.
// Nothing for a coding other than "15" and "72" or a string of at most 2 characters.
std::optional<QString> decodeUssd(const QByteArray &quoted, const QByteArray &coding);

} // namespace smspdu
