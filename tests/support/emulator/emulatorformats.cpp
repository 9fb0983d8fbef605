/*
 * Turns two text inputs into emulator data: a JSON site description becomes a list of consoles
 * with their devices and keys, and a line-based script becomes a list of steps. The two parsers
 * share no state; both lean on small converters that turn JSON values, numbers and hex text into
 * bytes. The JSON side is lenient, as missing or mistyped values fall back to defaults, and a bad
 * key code is the one field that rejects the input. The script side is strict and stops at the
 * first bad line, naming it in the error text.
 */
#include "tests/support/emulator/emulatorformats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Reads "31" and "0x1F" as the same value. A bare "0x" fails, since nothing is left after the
// prefix. Negative decimals such as "-5" are accepted here, so callers check the range themselves.
bool toNumber(const QString &text, qint64 *value)
{
    bool ok = false;
    *value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                 ? text.mid(2).toLongLong(&ok, 16)
                 : text.toLongLong(&ok, 10);
    return ok;
}

// Accepts hex digits with blanks, colons, commas or dashes between them: "01:02-03" gives the
// bytes 01 02 03. Empty text succeeds with no bytes, so a caller that needs data must test for
// that. On failure the output is left untouched.
bool toHex(const QString &text, QByteArray *out)
{
    QString clean = text;
    clean.remove(QRegularExpression(QStringLiteral("[\\s:,-]")));
    // The digits are checked first because QByteArray::fromHex skips characters it does not know
    // instead of reporting them.
    if (clean.size() % 2 != 0 ||
        !QRegularExpression(QStringLiteral("^[0-9A-Fa-f]*$")).match(clean).hasMatch())
        return false;
    *out = QByteArray::fromHex(clean.toLatin1());
    return true;
}

// Lets a state be written as one number or as an array: 24 gives the byte 18 hex, and [109, 3]
// gives 6D 03. Anything else, a missing value included, gives an empty array.
QByteArray stateBytes(const QJsonValue &v)
{
    QByteArray out;
    if (v.isArray()) {
        for (const QJsonValue &b : v.toArray())
            out.append(char(b.toInt() & 0xFF));
    } else if (v.isDouble()) {
        out.append(char(v.toInt() & 0xFF));
    }
    return out;
}

// {"1": value, ...} with unit keys 0..255.
template <typename T, typename F>
void readUnits(const QJsonObject &o, const char *name, QMap<quint8, T> *out, F convert)
{
    const QJsonObject map = o.value(QLatin1String(name)).toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        bool ok = false;
        const int unit = it.key().toInt(&ok);
        // A key that is not a number, or lies outside 0..255, is skipped without an error; the
        // check comes before the narrowing cast, so 256 cannot land on unit 0.
        if (ok && unit >= 0 && unit <= 255)
            out->insert(quint8(unit), convert(it.value()));
    }
}

// Keeps the low eight bits, so 300 becomes 44. A missing or non-numeric value gives 0.
quint8 byteOf(const QJsonValue &v)
{
    return quint8(v.toInt() & 0xFF);
}

} // namespace

// Builds each console completely before adding it to the result. The error text is written on
// failure and is not cleared on success, so callers should judge by the returned list.
QList<EmuConsole> parseSiteDescription(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject()) {
        // Valid JSON with an array at the top has no parse error, so that case gets its own text.
        if (error)
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                  : QStringLiteral("not an object");
        return {};
    }
    QList<EmuConsole> consoles;
    for (const QJsonValue &cv : doc.object().value(QLatin1String("consoles")).toArray()) {
        const QJsonObject c = cv.toObject();
        EmuConsole console;
        // Defaults apply per field: an empty console object still yields a console with address 1,
        // version 205 and command events on.
        console.address = quint8(c.value(QLatin1String("address")).toInt(1));
        console.version = quint16(c.value(QLatin1String("version")).toInt(205));
        console.typeByte = byteOf(c.value(QLatin1String("typeByte")));
        // Goes through double because toInt gives the default for values beyond the int range;
        // whole numbers stay exact up to 2^53. Counters and intervals below are read in the same
        // way.
        console.clockOffset = qint64(c.value(QLatin1String("clockOffset")).toDouble(0));
        console.commandEvents = c.value(QLatin1String("commandEvents")).toBool(true);
        const QJsonObject parts = c.value(QLatin1String("partitions")).toObject();
        for (auto it = parts.begin(); it != parts.end(); ++it) {
            QList<quint16> zones;
            for (const QJsonValue &z : it.value().toArray())
                zones.append(quint16(z.toInt()));
            console.partitions.insert(quint16(it.key().toInt()), zones);
        }
        for (const QJsonValue &dv : c.value(QLatin1String("devices")).toArray()) {
            const QJsonObject o = dv.toObject();
            EmuDevice dev;
            dev.address = byteOf(o.value(QLatin1String("address")));
            dev.type = byteOf(o.value(QLatin1String("type")));
            dev.version = quint16(o.value(QLatin1String("version")).toInt());
            dev.answers = o.value(QLatin1String("answers")).toBool(true);
            dev.state = stateBytes(o.value(QLatin1String("state")));
            // Each of these maps is optional: a missing name reads as an empty object and adds
            // nothing. Zones take one or more bytes per unit, the byte maps a single one.
            readUnits(o, "zones", &dev.zones, stateBytes);
            readUnits(o, "relays", &dev.relays, byteOf);
            readUnits(o, "readers", &dev.readers, byteOf);
            readUnits(o, "exits", &dev.exits, byteOf);
            readUnits(o, "analog", &dev.analog, byteOf);
            readUnits(o, "counters", &dev.counters,
                      [](const QJsonValue &v) { return quint64(v.toDouble()); });
            readUnits(o, "intervals", &dev.intervals,
                      [](const QJsonValue &v) { return quint32(v.toDouble()); });
            readUnits(o, "dust", &dev.dust, byteOf);
            dev.keyCapacity = quint16(o.value(QLatin1String("keyCapacity")).toInt(4096));
            QList<EmuKey> keys;
            for (const QJsonValue &kv : o.value(QLatin1String("keys")).toArray()) {
                const QJsonObject k = kv.toObject();
                EmuKey key;
                // A bad code drops the consoles already read too, so the caller never gets a
                // partly loaded site.
                if (!toHex(k.value(QLatin1String("code")).toString(), &key.code)) {
                    if (error)
                        *error = QStringLiteral("bad key code of device %1").arg(dev.address);
                    return {};
                }
                key.type = byteOf(k.value(QLatin1String("type")));
                key.level = byteOf(k.value(QLatin1String("level")));
                // A missing or malformed date leaves an invalid QDate in the key and is not an
                // error.
                key.validFrom =
                    QDate::fromString(k.value(QLatin1String("from")).toString(), Qt::ISODate);
                key.validTo =
                    QDate::fromString(k.value(QLatin1String("to")).toString(), Qt::ISODate);
                keys.append(key);
            }
            if (!keys.isEmpty())
                dev.setKeys(keys);
            console.devices.insert(dev.address, dev);
        }
        consoles.append(console);
    }
    // Also reached when "consoles" is missing or is not an array, as both read as an empty list.
    if (consoles.isEmpty() && error)
        *error = QStringLiteral("no consoles");
    return consoles;
}

// Appends to the caller's list without clearing it. When a line fails, the steps of the lines
// before it are already in the list, so a caller should discard them if it gets false.
bool parseScript(const QString &text, QList<EmuStep> *steps, QString *error)
{
    // Copied into each step as it is created, so a console line affects the steps after it and not
    // those before. It stays 0 until the first console line.
    quint8 target = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int lineNo = 0; lineNo < lines.size(); ++lineNo) {
        QString line = lines[lineNo];
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        // simplified() turns tabs, repeated blanks and a trailing carriage return into single
        // spaces, so files with CRLF line ends parse alike.
        const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        // Returns false so that a check can report and leave in one statement. Line numbers in the
        // text start at 1.
        auto fail = [&](const QString &why) {
            if (error)
                *error = QStringLiteral("line %1: %2").arg(lineNo + 1).arg(why);
            return false;
        };
        const QString verb = words[0].toLower();
        EmuStep step;
        step.console = target;
        qint64 n = 0;
        if (verb == QLatin1String("console")) {
            if (words.size() != 2 || !toNumber(words[1], &n) || n < 1 || n > 255)
                return fail(QStringLiteral("console needs an address"));
            target = quint8(n);
            // Selecting a console is not a step, so nothing is appended.
            continue;
        }
        if (verb == QLatin1String("event")) {
            step.kind = EmuStep::Event;
            for (int i = 1; i < words.size(); ++i) {
                const QString w = words[i];
                // Splits at the first '='; a word without one becomes a key with an empty value,
                // which is how the bare flags nodate and notime arrive.
                const qsizetype eq = w.indexOf(QLatin1Char('='));
                const QString key = (eq < 0 ? w : w.left(eq)).toLower();
                const QString value = eq < 0 ? QString() : w.mid(eq + 1);
                if (key == QLatin1String("nodate")) {
                    step.event.noDate = true;
                } else if (key == QLatin1String("notime")) {
                    step.event.noTime = true;
                } else if (key == QLatin1String("key")) {
                    if (!toHex(value, &step.event.key))
                        return fail(QStringLiteral("bad key"));
                } else if (key == QLatin1String("time")) {
                    // The ISO form with a T between date and time keeps the value in one word; a
                    // space there would have split it.
                    step.event.time = QDateTime::fromString(value, Qt::ISODate);
                    if (!step.event.time.isValid())
                        return fail(QStringLiteral("bad time"));
                } else {
                    // The remaining fields are all non-negative numbers. The value is checked
                    // before the name, so "foo=bar" reports a bad value and "foo=1" an unknown
                    // field.
                    if (!toNumber(value, &n) || n < 0)
                        return fail(QStringLiteral("bad value of %1").arg(key));
                    // The length is forced into 10..255 rather than refused: len=3 gives 10 and
                    // len=300 gives 255.
                    if (key == QLatin1String("len") || key == QLatin1String("length"))
                        step.event.length = int(std::clamp<qint64>(n, 10, 255));
                    else if (key == QLatin1String("dev") || key == QLatin1String("device"))
                        step.event.device = quint8(n);
                    else if (key == QLatin1String("code"))
                        step.event.code = quint8(n);
                    else if (key == QLatin1String("unit"))
                        step.event.unit = quint8(n);
                    else if (key == QLatin1String("other1"))
                        step.event.other1 = quint16(n);
                    else if (key == QLatin1String("other2"))
                        step.event.other2 = quint16(n);
                    else if (key == QLatin1String("kind"))
                        step.event.kind = quint8(n);
                    else if (key == QLatin1String("count"))
                        step.count = int(qMin<qint64>(n, 1000000));
                    else
                        return fail(QStringLiteral("unknown field %1").arg(key));
                }
            }
        } else if (verb == QLatin1String("raw") || verb == QLatin1String("garbage")) {
            // A raw line yields the same kind as an event line, but fills the data bytes and
            // leaves the event fields at their defaults.
            step.kind = verb == QLatin1String("raw") ? EmuStep::Event : EmuStep::Garbage;
            // The words are joined first, so "raw 01 02" and "raw 0102" are equal.
            if (!toHex(words.mid(1).join(QString()), &step.data) || step.data.isEmpty())
                return fail(QStringLiteral("bad hex bytes"));
            if (step.kind == EmuStep::Event && step.data.size() > 255)
                return fail(QStringLiteral("record longer than 255 bytes"));
        } else if (verb == QLatin1String("wait") || verb == QLatin1String("lag")) {
            step.kind = verb == QLatin1String("wait") ? EmuStep::Wait : EmuStep::Lag;
            // The upper limit is one hour in milliseconds, which also fits an int.
            if (words.size() != 2 || !toNumber(words[1], &n) || n < 0 || n > 3600000)
                return fail(QStringLiteral("%1 needs milliseconds").arg(verb));
            step.ms = int(n);
        } else if (verb == QLatin1String("reply")) {
            step.kind = EmuStep::Reply;
            if (words.size() < 2 || !toNumber(words[1], &n) || n < 0 || n > 255)
                return fail(QStringLiteral("reply needs a frame type"));
            step.type = quint8(n);
            // Hex words are collected around an optional count=, which may stand anywhere after
            // the type: "reply 0x23 01 count=3 02" gives type 35, count 3 and data 01 02. No hex
            // at all is valid and leaves the data empty.
            QString hex;
            for (int i = 2; i < words.size(); ++i) {
                if (words[i].startsWith(QLatin1String("count="), Qt::CaseInsensitive)) {
                    if (!toNumber(words[i].mid(6), &n) || n < 1)
                        return fail(QStringLiteral("bad count"));
                    step.count = int(n);
                } else {
                    hex += words[i];
                }
            }
            if (!toHex(hex, &step.data) || step.data.size() > 255)
                return fail(QStringLiteral("bad hex bytes"));
        } else {
            // Steps that take nothing but an optional count share this table; a new one of that
            // form needs one entry here. It is built once, on first use.
            static const QMap<QString, EmuStep::Kind> counted = {
                {QStringLiteral("silent"), EmuStep::Silent},
                {QStringLiteral("busy"), EmuStep::Busy},
                {QStringLiteral("corrupt"), EmuStep::Corrupt},
                {QStringLiteral("badhead"), EmuStep::BadHead},
                {QStringLiteral("noresult"), EmuStep::NoResult},
                {QStringLiteral("refusewrite"), EmuStep::RefuseWrite},
                {QStringLiteral("pass"), EmuStep::Pass},
                {QStringLiteral("foreign"), EmuStep::Foreign},
            };
            if (!counted.contains(verb))
                return fail(QStringLiteral("unknown step %1").arg(words[0]));
            step.kind = counted.value(verb);
            if (words.size() > 2 || (words.size() == 2 && (!toNumber(words[1], &n) || n < 1)))
                return fail(QStringLiteral("%1 needs a count").arg(verb));
            // A step without a number counts once; larger numbers are capped at a million before
            // the cast to int.
            step.count = words.size() == 2 ? int(qMin<qint64>(n, 1000000)) : 1;
        }
        steps->append(step);
    }
    return true;
}
