// Builds Data/Events.bin and Data/Rele.bin from the readable tables events.tsv and rele.tsv.
// Usage: makedictionaries <events.tsv> <rele.tsv> <output folder>
// A malformed row stops the build with its line number, so a typo never ships.

#include "server/journal/dictionaries.h"
#include "server/model/bindata.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

bool fail(const QString &file, int line, const QString &what)
{
    std::fprintf(stderr, "%s:%d: %s\n", qPrintable(file), line, qPrintable(what));
    return false;
}

bool toNumber(const QString &text, uint max, uint &out)
{
    bool ok = false;
    // Base 0 lets the prefix choose the base, so a leading zero means octal: "010" reads as 8 and
    // "08" is refused. Don't pad codes with zeros.
    out = text.trimmed().toUInt(&ok, 0); // 0x.. for hexadecimal
    // The limit is tested here so that the callers' casts to quint8 and quint16 can't cut a value.
    return ok && out <= max;
}

// Rows without the comment lines, each split at tabs; empty lines are skipped.
bool readRows(const QString &path, int columns, QList<QPair<int, QStringList>> &rows)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(path, 0, file.errorString());
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    int lineNo = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++lineNo;
        // A comment needs its # in the very first column; after a space the line counts as data.
        // Skipped lines have already been counted, so reported numbers match the text file.
        if (line.trimmed().isEmpty() || line.startsWith(u'#'))
            continue;
        // Empty cells are kept, so an optional column may be blank but its tab must be there. An
        // extra tab at the end adds a cell and fails the row.
        const QStringList cells = line.split(u'\t');
        if (cells.size() != columns)
            return fail(
                path, lineNo,
                QStringLiteral("%1 columns expected, %2 found").arg(columns).arg(cells.size()));
        rows.append({lineNo, cells});
    }
    return true;
}

bool buildEvents(const QString &path, QByteArray &payload)
{
    QList<QPair<int, QStringList>> rows;
    if (!readRows(path, 7, rows))
        return false;
    QMap<quint8, QString> names, states;
    QMap<quint8, quint8> groups, colours, priorities, classes;
    for (const auto &[lineNo, c] : rows) {
        uint code, group, colour, priority, cls;
        if (!toNumber(c[0], 255, code))
            return fail(path, lineNo, QStringLiteral("bad code"));
        // Tested before the insert, since QMap would silently replace the earlier row.
        if (names.contains(quint8(code)))
            return fail(path, lineNo, QStringLiteral("code %1 given twice").arg(code));
        if (c[1].trimmed().isEmpty())
            return fail(path, lineNo, QStringLiteral("event name missing"));
        if (!toNumber(c[3], 9, group) || !toNumber(c[4], 255, colour) ||
            !toNumber(c[5], 255, priority) || !toNumber(c[6], 0x3F, cls))
            return fail(path, lineNo, QStringLiteral("bad group, colour, priority or class"));
        const quint8 k = quint8(code);
        names.insert(k, c[1].trimmed());
        // State, group and colour are stored only when given: a row with group 0 and colour 3 gets
        // a colour entry but no group entry. Priority and class are stored for every row, zero
        // included.
        if (!c[2].trimmed().isEmpty())
            states.insert(k, c[2].trimmed());
        if (group)
            groups.insert(k, quint8(group));
        if (colour)
            colours.insert(k, quint8(colour));
        priorities.insert(k, quint8(priority));
        classes.insert(k, quint8(cls));
    }
    QDataStream out(&payload, QIODevice::WriteOnly);
    // The version goes first, as a single byte, so a reader can take it before it sets the stream
    // version for the maps.
    out << qint8(12);
    out.setVersion(12);
    // Nothing marks where one map ends and the next begins, so this order is the file format. QMap
    // writes its keys sorted, so the order of the rows in the table doesn't change the bytes.
    out << names << states << groups << colours << priorities << classes;
    return out.status() == QDataStream::Ok;
}

bool buildRele(const QString &path, QByteArray &payload)
{
    QList<QPair<int, QStringList>> rows;
    if (!readRows(path, 2, rows))
        return false;
    QMap<quint16, QString> programs;
    for (const auto &[lineNo, c] : rows) {
        uint number;
        // Programs count from 1 to 65535; zero is refused, unlike an event code.
        if (!toNumber(c[0], 65535, number) || number == 0)
            return fail(path, lineNo, QStringLiteral("bad program number"));
        if (programs.contains(quint16(number)))
            return fail(path, lineNo, QStringLiteral("program %1 given twice").arg(number));
        programs.insert(quint16(number), c[1].trimmed());
    }
    QDataStream out(&payload, QIODevice::WriteOnly);
    // Same start as in buildEvents, then a single map.
    out << qint8(12);
    out.setVersion(12);
    out << programs;
    return out.status() == QDataStream::Ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program's own name plus three arguments. Wrong usage exits with 2, a failed build or
    // write with 1.
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: makedictionaries <events.tsv> <rele.tsv> <output folder>\n");
        return 2;
    }
    bindata::initTypeVersions();
    QByteArray events, rele;
    // Both tables are built in memory before anything is written, so a bad row in either leaves
    // existing dictionaries untouched. An error in the first table ends the run before the second
    // is read.
    if (!buildEvents(args[1], events) || !buildRele(args[2], rele))
        return 1;
    const QString dir = args[3];
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(dir));
        return 1;
    }
    // Stamp of the source's content, so rebuilding unchanged tables gives the same bytes.
    const qint64 stamp = 1700000000000;
    // A result of zero or less counts as failure. Events.bin is written first, and Rele.bin is not
    // tried if that fails.
    if (bindata::saveBinFile(dir + QStringLiteral("/Events.bin"), eventsDictionaryType, events,
                             stamp) <= 0 ||
        bindata::saveBinFile(dir + QStringLiteral("/Rele.bin"), releDictionaryType, rele, stamp) <=
            0) {
        std::fprintf(stderr, "cannot write the dictionaries into %s\n", qPrintable(dir));
        return 1;
    }
    return 0;
}
