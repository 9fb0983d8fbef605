/*
 * Reads one flat JSON object into a map in a single forward pass, and writes single object members
 * as text for replies. parseJson moves one position through the simplified text and asks four
 * NextOf searchers for the delimiters; scalarValue turns the pieces into values. Text it cannot
 * follow ends the reading, and the members stored so far are still returned. The writers share
 * memberStart for the key and appendEscaped for strings, and the array writers pass arrayMember a
 * lambda for one element. They add no outer braces and no commas between members, so the caller
 * joins them.
 */
#include "server/requests/jsonwire.h"

#include <QStringView>

namespace {

// The next position of one character at or after a position. Positions only grow while one
// message is read, so each character is searched for once over the whole text: a long text
// of many members costs linear time, not quadratic.
class NextOf
{
public:
    NextOf(QStringView text, QChar ch) : text(text), ch(ch) {}
    qsizetype from(qsizetype pos)
    {
        // A found position stays the answer until pos has passed it, and -1 stays true for good.
        // With colons at 4 and 12, from(1) searches and gives 4, from(3) reuses 4, from(5)
        // searches again and gives 12. A pos lower than an earlier one could get a wrong answer.
        if (cached == -1 || cached >= pos)
            return cached;
        cached = text.indexOf(ch, pos);
        return cached;
    }

private:
    // A view only: the text it points at must outlive the searcher.
    QStringView text;
    QChar ch;
    // Neither -1 (none left) nor a position, so the first call has to search.
    qsizetype cached = -2;
};

bool isQuoted(QStringView piece)
{
    // The size test keeps a lone quote from counting as both the opening and the closing one, and
    // front() and back() off an empty view.
    return piece.size() >= 2 && piece.front() == u'"' && piece.back() == u'"';
}

// A quoted string or a decimal integer within 32 bits; an invalid value otherwise.
QVariant scalarValue(QStringView piece)
{
    if (isQuoted(piece))
        return piece.mid(1, piece.size() - 2).toString();
    bool ok = false;
    // true, null, 1.5 and 2147483648 all leave ok false and so give an invalid value.
    const int number = piece.toInt(&ok, 10);
    return ok ? QVariant(number) : QVariant();
}

void appendEscaped(QString &out, const QString &value)
{
    static const char hex[] = "0123456789abcdef";
    out.reserve(out.size() + value.size() + 2);
    out += u'"';
    for (const QChar ch : value) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'"':
            out += u"\\\"";
            break;
        case u'\\':
            out += u"\\\\";
            break;
        case u'\b':
            out += u"\\b";
            break;
        case u'\f':
            out += u"\\f";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'\r':
            out += u"\\r";
            break;
        case u'\t':
            out += u"\\t";
            break;
        default:
            if (c < 0x20) {
                out += u"\\u00";
                out += QLatin1Char(hex[c >> 4]);
                out += QLatin1Char(hex[c & 0xF]);
            } else {
                out += ch;
            }
        }
    }
    out += u'"';
}

// Decimal digits without a temporary string: replies carry hundreds of numbers.
void appendUnsigned(QString &out, unsigned value)
{
    // Ten digits hold the largest 32-bit value, 4294967295.
    char16_t digits[10];
    int n = 0;
    // The test comes last so that 0 still writes one digit.
    do {
        digits[n++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    // The digits were stored lowest first (205 as 5, 0, 2), so they are copied out backwards.
    while (n > 0)
        out += QChar(digits[--n]);
}

QString memberStart(const QString &key)
{
    QString out;
    appendEscaped(out, key);
    out += u':';
    return out;
}

// Calls write(out, value) to append each element and puts the commas between them itself; an empty
// list gives "key":[].
template <typename List, typename Write>
QString arrayMember(const QString &key, const List &values, Write write)
{
    QString out = memberStart(key);
    // Six characters fit the longest quint16 with its comma ("65535,"); longer strings just make
    // the text grow.
    out.reserve(out.size() + values.size() * 6 + 2);
    out += u'[';
    bool first = true;
    for (const auto &value : values) {
        if (!first)
            out += u',';
        first = false;
        write(out, value);
    }
    out += u']';
    return out;
}

} // namespace

QVariantMap parseJson(const QString &text)
{
    QVariantMap result;
    // After this the only white space left is single blanks, so simplifying any part of the
    // text is trimming it.
    const QString simple = text.simplified();
    if (!simple.startsWith(u'{') || !simple.endsWith(u'}'))
        return result;
    const QStringView all(simple);
    const qsizetype end = all.size();
    NextOf colon(all, u':');
    NextOf comma(all, u',');
    NextOf bracket(all, u']');
    NextOf brace(all, u'}');
    qsizetype pos = 1;
    const auto skipBlank = [&] {
        while (pos < end && all[pos] == u' ')
            ++pos;
    };
    skipBlank();
    while (pos < end) {
        const qsizetype c = colon.from(pos);
        if (c < 0)
            break;
        QStringView keyPart = all.mid(pos, c - pos).trimmed();
        // Anything before the key's opening quote (a stray comma or word) is dropped.
        if (keyPart.size() >= 2) {
            // The search starts one before the closing quote, to find the opening one. After an
            // array followed by a blank, the piece is ,"b" : the quote is found at 1 and "b"
            // remains.
            const qsizetype quote = keyPart.lastIndexOf(u'"', keyPart.size() - 2);
            if (quote > 0)
                keyPart = keyPart.mid(quote).trimmed();
        }
        // A key without both quotes ends the reading.
        if (!isQuoted(keyPart))
            break;
        const QString key = keyPart.mid(1, keyPart.size() - 2).toString();
        pos = c + 1;
        skipBlank();
        if (pos >= end)
            break;

        QVariant value;
        if (all[pos] == u'[') {
            const qsizetype close = bracket.from(pos);
            if (close < 0)
                break;
            const QStringView body = all.mid(pos + 1, close - pos - 1);
            // One further character (the "," or "}" that follows) goes with the array.
            pos = close + 2;
            QVariantList list;
            qsizetype start = 0;
            // The bound is inclusive so that an empty last piece ends the loop normally;
            // scalarValue finds it invalid and it is dropped. The body 7, x, 9 gives the list 7,
            // 9.
            while (start <= body.size()) {
                qsizetype stop = body.indexOf(u',', start);
                if (stop < 0)
                    stop = body.size();
                const QVariant element = scalarValue(body.mid(start, stop - start).trimmed());
                if (element.isValid())
                    list.append(element);
                start = stop + 1;
            }
            // An array without a usable element stores no member; jsonList gives an empty list for
            // the missing value all the same.
            if (!list.isEmpty())
                value = list;
        } else if (all[pos] == u'{') {
            const qsizetype close = brace.from(pos);
            // A closing brace that is the text's last character belongs to the outer object, so
            // the nested one is unfinished and is not stored.
            if (close < 0 || close == end - 1)
                break;
            value = all.mid(pos, close - pos + 1).trimmed().toString();
            pos = close + 2;
        } else {
            // The last member has no comma after it and ends at the closing brace instead.
            qsizetype stop = comma.from(pos);
            if (stop < 0)
                stop = brace.from(pos);
            if (stop < 0)
                stop = end;
            value = scalarValue(all.mid(pos, stop - pos).trimmed());
            pos = stop + 1;
        }
        // An unusable value skips its member and the reading goes on. A repeated key keeps its
        // last usable value.
        if (value.isValid())
            result.insert(key, value);
        skipBlank();
    }
    return result;
}

int jsonInt(const QVariant &value, bool *ok)
{
    bool converted = false;
    int number = 0;
    // The base is fixed at 10: the string "12" gives 12, while "0x1f" gives 0 with ok false.
    if (value.typeId() == QMetaType::Int) {
        number = value.toInt();
        converted = true;
    } else if (value.typeId() == QMetaType::QString) {
        number = value.toString().toInt(&converted, 10);
    }
    if (ok)
        *ok = converted;
    return converted ? number : 0;
}

QVariantList jsonList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList();
}

QString jsonQuoted(const QString &value)
{
    QString out;
    appendEscaped(out, value);
    return out;
}

QString jsonBool(const QString &key, bool value)
{
    return memberStart(key) + (value ? QStringLiteral("true") : QStringLiteral("false"));
}

QString jsonNumber(const QString &key, int value)
{
    return memberStart(key) + QString::number(value);
}

QString jsonString(const QString &key, const QString &value)
{
    QString out = memberStart(key);
    appendEscaped(out, value);
    return out;
}

QString jsonArray(const QString &key, const QList<quint8> &values)
{
    // Widening to unsigned writes the byte 200 as the number 200, not as a character.
    return arrayMember(key, values, [](QString &out, quint8 v) { appendUnsigned(out, v); });
}

QString jsonArray(const QString &key, const QList<quint16> &values)
{
    return arrayMember(key, values, [](QString &out, quint16 v) { appendUnsigned(out, v); });
}

QString jsonArray(const QString &key, const QStringList &values)
{
    return arrayMember(key, values, [](QString &out, const QString &v) { appendEscaped(out, v); });
}

QString jsonRawArray(const QString &key, const QStringList &values)
{
    // Nothing is escaped or checked here, so each element must already be complete JSON.
    return arrayMember(key, values, [](QString &out, const QString &v) { out += v; });
}
