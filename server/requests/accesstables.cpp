/*
 * Fills the access tables from two binary payloads and one CSV text. load fetches each file and
 * hands its contents to the matching reader, then compares the tables with one another to report
 * entries that have no password digest, so that check must come after the reading. The binary
 * readers pull their items through ItemReader in a fixed order, which is the layout of the payload
 * itself. The CSV reader works line by line and has no failure result.
 */
#include "server/requests/accesstables.h"

#include "server/model/bindata.h"
#include "server/model/checkedstream.h"
#include "server/service/morvconstants.h"

#include <QDataStream>
#include <QFile>
#include <QHostInfo>

namespace checkedstream {

// A set is written like a list: its count, then its elements.
template <class T>
struct Reader<QSet<T>>
{
    // Duplicates in the stream collapse without notice, so the set can be smaller than the stored
    // count. The set is assigned even when the list could not be read; the caller has to go by the
    // result.
    static bool read(QDataStream &in, QSet<T> &value)
    {
        QList<T> list;
        const bool ok = Reader<QList<T>>::read(in, list);
        value = QSet<T>(list.cbegin(), list.cend());
        return ok;
    }
};

} // namespace checkedstream

namespace {

constexpr quint8 typeArmAccess = 0x8A;
constexpr quint8 typeOperators = 0x8D;

// Reads the items in order and stops at the first damaged one.
struct ItemReader
{
    QDataStream &in;
    // Once false it stays false, because a stream that failed inside one item no longer stands at
    // the start of the next. Later items are then reset to their defaults instead of being read.
    bool ok = true;

    template <class T>
    ItemReader &operator()(T &value)
    {
        if (ok)
            ok = checkedstream::read(in, value);
        else
            value = T{};
        return *this;
    }
};

QString collapse(const QString &text)
{
    return text.simplified();
}

} // namespace

QHostAddress AccessTables::resolveAddress(const QString &text)
{
    QHostAddress address;
    if (address.setAddress(text))
        return address;
    const QHostInfo info = QHostInfo::fromName(text);
    const QList<QHostAddress> found = info.addresses();
    return found.isEmpty() ? QHostAddress() : found.first();
}

bool AccessTables::readWorkstations(const QByteArray &payload, Resolver resolve)
{
    QDataStream in(payload);
    if (!checkedstream::readFormat12(in))
        return false;
    // Addresses and ids are stored by workstation number but kept in another form: the address
    // text has to be resolved, and the ids are turned round to map text to number. If two
    // workstations share an id, the higher number wins, as the map is walked in ascending order.
    QMap<quint8, QString> addresses;
    QMap<quint8, QString> ids;
    ItemReader item{in};
    // The order of this chain is the payload's layout; moving a table here makes every later one
    // read the wrong bytes.
    item(workstationNames)(workstationModes)(
        addresses)(ids)(workstationPasswords)(workstationConsoles)(workstationPlanFolders)(workstationJournalFilter)(journalFilterSets);
    for (auto it = addresses.cbegin(); it != addresses.cend(); ++it) {
        const QHostAddress address = resolve(it.value());
        if (!address.isNull())
            workstationAddresses.insert(it.key(), address);
    }
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        workstationIds.insert(it.value(), it.key());
    return item.ok;
}

bool AccessTables::readOperators(const QByteArray &payload)
{
    QDataStream in(payload);
    if (!checkedstream::readFormat12(in))
        return false;
    ItemReader item{in};
    item(operatorNames)(operatorPasswords)(
        operatorLevels)(operatorRightsProfile)(zoneRights)(operatorTexts)(relayRights)(readerRights);
    return item.ok;
}

QStringList AccessTables::splitCsvLine(const QString &line)
{
    QStringList fields;
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n) {
        // An unquoted field runs to the next comma. A comma at the very end of the line adds no
        // empty last field: "a,,b" gives three fields, "a," gives one.
        if (line.at(i) != QLatin1Char('"')) {
            qsizetype comma = line.indexOf(QLatin1Char(','), i);
            if (comma < 0)
                comma = n;
            fields.append(line.mid(i, comma - i));
            i = comma + 1;
            continue;
        }
        const qsizetype start = i + 1;
        qsizetype quotes = 1; // the opening one
        qsizetype j = start;
        qsizetype end = -1;
        // A comma ends a quoted field only when the quotes so far, the opening one included, are
        // even in number. In "a ""b"", c",d the count is 5 at the first comma, which stays in the
        // field, and 6 at the second, which ends it; the result is a "b", c and then d.
        for (; j < n; ++j) {
            const QChar c = line.at(j);
            if (c == QLatin1Char('"'))
                ++quotes;
            else if (c == QLatin1Char(',') && quotes % 2 == 0) {
                end = j;
                break;
            }
        }
        QString field;
        if (end >= 0) {
            field = line.mid(start, end - 1 - start);
            i = end + 1;
        } else {
            // The last field has no comma after it, so only its final character, the place of the
            // closing quote, is cut off. For a lone quote at the end of the line the length would
            // be -1 and is raised to 0.
            field = line.mid(start, qMax<qsizetype>(0, n - 1 - start));
            i = n;
        }
        field.replace(QStringLiteral("\"\""), QStringLiteral("\""));
        fields.append(field);
    }
    return fields;
}

void AccessTables::readKeyHolders(const QByteArray &csvText)
{
    const QList<QByteArray> lines = csvText.split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = collapse(QString::fromUtf8(raw.simplified()));
        const QStringList fields = splitCsvLine(line);
        if (fields.isEmpty())
            continue;
        const QByteArray key = fields.at(0).toLatin1().toLower();
        if (key.isEmpty())
            continue;
        // A key that occurs again takes the name of the later line.
        keyHolderNames.insert(key, fields.size() > 1 ? collapse(fields.at(1)) : QString());
        QMap<QByteArray, QString> *columns[] = {&keyHolderNotes, &keyHolderSubdivisions,
                                                &keyHolderPositions};
        // Fields 2, 3 and 4 go to notes, subdivisions and positions. An empty field inserts
        // nothing, so a value from an earlier line with the same key stays.
        for (int c = 2; c <= 4; ++c) {
            if (fields.size() > c && !collapse(fields.at(c)).isEmpty())
                columns[c - 2]->insert(key, collapse(fields.at(c)));
        }
    }
}

void AccessTables::load(const QString &folder, Resolver resolve)
{
    const auto loadFile = [&folder](const QString &name, quint8 type, QByteArray &payload) {
        const QString path = QStringLiteral("%1/%2").arg(folder, name);
        if (!QFile::exists(path))
            return false;
        qint64 stamp = 0;
        return bindata::loadBinFile(path, type, payload, stamp) >= 1;
    };

    QByteArray payload;
    if (loadFile(pathArmAccess, typeArmAccess, payload)) {
        if (!readWorkstations(payload, resolve))
            qCritical("[ZuvivServer] Файл %s повреждён или другого формата",
                      qUtf8Printable(pathArmAccess));
    }
    if (loadFile(pathOperators, typeOperators, payload)) {
        if (!readOperators(payload))
            qCritical("[ZuvivServer] Файл %s повреждён или другого формата",
                      qUtf8Printable(pathOperators));
    }
    QFile keys(QStringLiteral("%1/%2").arg(folder, pathKeys));
    if (keys.open(QIODevice::ReadOnly))
        readKeyHolders(keys.readAll());

    // Without a digest the proof would be the hash of the challenge alone, which anyone can
    // compute: such an entry is refused at login, and said so once here.
    QSet<quint8> workstations;
    // A workstation counts as known if it has a name, an id or a mode, so one that lacks a name is
    // still checked for its password.
    for (quint8 w : workstationNames.keys())
        workstations.insert(w);
    for (quint8 w : workstationIds)
        workstations.insert(w);
    for (quint8 w : workstationModes.keys())
        workstations.insert(w);
    // Sorted because a QSet has no fixed order; the reports then come by ascending number.
    QList<quint8> sorted(workstations.cbegin(), workstations.cend());
    std::sort(sorted.begin(), sorted.end());
    for (quint8 w : sorted) {
        if (workstationPasswords.value(w).isEmpty())
            qCritical("[ZuvivServer] У АРМ %d нет пароля: вход с него невозможен", int(w));
    }
    QSet<quint8> operators;
    for (quint8 o : operatorNames.keys())
        operators.insert(o);
    for (quint8 o : operatorPasswords.keys())
        operators.insert(o);
    sorted = QList<quint8>(operators.cbegin(), operators.cend());
    std::sort(sorted.begin(), sorted.end());
    for (quint8 o : sorted) {
        // Number 0 is left out of this report, unlike in the workstation check above.
        if (o != 0 && operatorPasswords.value(o).isEmpty())
            qCritical("[ZuvivServer] У оператора %d нет пароля: вход невозможен", int(o));
    }
}
