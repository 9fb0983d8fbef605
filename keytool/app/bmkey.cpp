/*
 * Holds the key holders' records, shows them together with the key levels in the controllers, and
 * loads and saves both. rebuildRows merges the codes from the records and the key sets into the
 * sorted list keys. A cell is found by turning its row into a code and looking that code up in the
 * maps. setData hands number, code, group and level edits to their own methods, which check first,
 * then change the maps and the shared key sets, and then signal. saveKeys and loadKeys have to
 * agree on the order of fields and on the form of the groups file.
 */
#include "keytool/app/bmkey.h"

#include "keytool/app/csvline.h"
#include "keytool/app/datakeys.h"
#include "keytool/app/keycode.h"
#include "keytool/app/keytoolconstants.h"
#include "keytool/app/keytoolfiles.h"
#include "server/model/checkedstream.h"
#include "server/polling/orionproframe.h"
#include "server/service/morvconstants.h"

#include <QColor>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

const QString duplicateNumberText = QStringLiteral("Такой табельный номер уже есть");
const QString badCrcText = QStringLiteral("Неверная контрольная сумма ключа.");
const QString duplicateKeyText =
    QStringLiteral("Ключ с таким номером уже присутствует в программе.");

// The groups file may hold a group for every key of every holder; far above any real one.
constexpr qsizetype groupsFileCap = 64 * 1024 * 1024;

QString programPath(const QString &relative)
{
    return programFolder() + QLatin1Char('/') + relative;
}

// Cyrillic letters on the keys of the hexadecimal letters of a Russian keyboard.
const QHash<QChar, QChar> &cyrillicHexLetters()
{
    // Lower case is enough here because keyFromEntry lowers the entry first: a typed capital Ф
    // becomes ф and then a.
    static const QHash<QChar, QChar> table{
        {QChar(0x0444), QLatin1Char('a')}, // ф
        {QChar(0x0438), QLatin1Char('b')}, // и
        {QChar(0x0441), QLatin1Char('c')}, // с
        {QChar(0x0432), QLatin1Char('d')}, // в
        {QChar(0x0443), QLatin1Char('e')}, // у
        {QChar(0x0430), QLatin1Char('f')}, // а
    };
    return table;
}

// Moves a record to another code and does nothing when there is none under the old one. The value
// is copied out before the erase, which ends the iterator's validity.
template <class V>
void moveEntry(QMap<QByteArray, V> &map, const QByteArray &from, const QByteArray &to)
{
    const auto it = map.constFind(from);
    if (it == map.cend())
        return;
    const V value = it.value();
    map.erase(it);
    map.insert(to, value);
}

} // namespace

bool keyCodeLess(const QByteArray &a, const QByteArray &b)
{
    // The length decides before the digits do, so "ff" comes before "0100". It also means memcmp
    // runs on equal lengths only.
    if (a.size() != b.size())
        return a.size() < b.size();
    return std::memcmp(a.constData(), b.constData(), size_t(a.size())) < 0;
}

// 5 is the number of columns before the first controller; data, setData and headerData use the
// same number and have to change with it.
BmKEY::BmKEY(QObject *parent) : BmControllerTable(5, parent) {}

void BmKEY::rebuildRows()
{
    // An upper bound, as a code found in several places is counted several times: 3 records, 2
    // levels and 2 device texts reserve 7 places even if they are the same 3 codes.
    qsizetype most = nameByKey.size();
    forEachKeySet(
        [&most](const DataKeys &dk) { most += dk.levelByKey.size() + dk.devActive.size(); });
    QSet<QByteArray> set;
    set.reserve(most); // no rehashing on the way
    for (auto it = nameByKey.keyBegin(); it != nameByKey.keyEnd(); ++it)
        set.insert(*it);
    forEachKeySet([&set](const DataKeys &dk) {
        for (auto it = dk.levelByKey.keyBegin(); it != dk.levelByKey.keyEnd(); ++it)
            set.insert(*it);
        // A key that is present in the device but has neither a record nor a level still gets its
        // row.
        for (const QByteArray &text : dk.devActive)
            set.insert(text);
    });
    // hasRow and setKeyCode search this list by bisection, so it has to be sorted by the very same
    // keyCodeLess.
    keys = sortedRows(set, keyCodeLess);
    rowTotal = int(keys.size());
    // The slots are looked up anew after a rebuild, because the device lists may have changed
    // along with the rows.
    devSlots.clear();
}

QByteArray BmKEY::keyAt(int row) const
{
    return row >= 0 && row < keys.size() ? keys.at(row) : QByteArray();
}

bool BmKEY::hasRow(const QByteArray &key) const
{
    return std::binary_search(keys.cbegin(), keys.cend(), key, keyCodeLess);
}

// Tells whether bit 0x20 is set in the type byte of the key's first slot. The slot index is built
// once per controller address, so painting many cells doesn't search the device list each time.
// For the texts A, B, A the backward loop stores A at 2, B at 1 and then A at 0, which leaves 0
// for A.
bool BmKEY::blockedInController(const DataKeys *dk, const QByteArray &key) const
{
    auto cache = devSlots.find(dk->address);
    if (cache == devSlots.end()) {
        QHash<QByteArray, qsizetype> first;
        first.reserve(dk->devTexts.size());
        // Backwards, so that the first slot of a text held twice wins.
        for (qsizetype i = dk->devTexts.size() - 1; i >= 0; --i)
            first.insert(dk->devTexts.at(i), i);
        cache = devSlots.insert(dk->address, first);
    }
    qsizetype slot = cache->value(key, -1);
    // A device list changed behind the model's back: look the key up the slow way.
    if (slot >= 0 && (slot >= dk->devTexts.size() || dk->devTexts.at(slot) != key))
        slot = dk->devTexts.indexOf(key);
    // devTypes is read at the slot found in devTexts; a key without a slot, or with one past the
    // end of devTypes, counts as not blocked.
    if (slot < 0 || slot >= dk->devTypes.size())
        return false;
    return (quint8(dk->devTypes.at(slot)) & 0x20) != 0;
}

QVariant BmKEY::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0)
        return {};
    const int column = index.column();
    const QByteArray k = keyAt(index.row());

    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (column) {
        case 0:
            return numberByKey.value(k);
        case 1:
            return nameByKey.value(k);
        case 2:
            switch (noteColumn) {
            case 1:
                return departmentByKey.value(k);
            case 2:
                return positionByKey.value(k);
            case 3:
                return noteByKey.value(k);
            default:
                return QString();
            }
        case 3:
            return QString::fromUtf8(k);
        case 4:
            if (role == Qt::DisplayRole)
                return groupByKey.value(k);
            {
                // The edit role returns the choice of group names instead of the cell's text. The
                // set drops names that several controllers share, and the sort is needed because a
                // QSet has no fixed order.
                QSet<QString> names;
                if (keySets) {
                    for (const DataKeys *dk : std::as_const(*keySets)) {
                        if (dk) {
                            for (auto it = dk->groupLevel.keyBegin(); it != dk->groupLevel.keyEnd();
                                 ++it)
                                names.insert(*it);
                        }
                    }
                }
                QStringList list(names.cbegin(), names.cend());
                std::sort(list.begin(), list.end());
                return list;
            }
        default: {
            const DataKeys *dk = controllerAt(column);
            if (!dk)
                return QString();
            return levelCell(dk->levelByKey, k, role);
        }
        }
    }

    if (role == Qt::TextAlignmentRole) {
        if (column == 1 || column == 2)
            return {};
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
    }

    if (role == Qt::BackgroundRole) {
        if (column == 3) {
            // A wrong check byte, or a text that is no key code and is never written.
            QByteArray copy = k;
            // The check byte is tested for codes of 16 characters only; other lengths are judged
            // by isKeyCodeText alone.
            if (!isKeyCodeText(QByteArrayView(k)) || (k.size() == 16 && !keyCodeCrcOk(copy)))
                return QColor(Qt::red);
            return {};
        }
        if (column < 5)
            return {};
        const DataKeys *dk = controllerAt(column);
        if (!dk)
            return {};
        // The order of the tests sets the priority of the colours: an expired key is red even if
        // it also differs, and a key that differs is yellow even if it is blocked in the device.
        if (dk->devKeyExpired(k) || dk->progKeyExpired(k))
            return QColor(Qt::red);
        if (dk->keyDiffers(k))
            return QColor(Qt::yellow);
        if (blockedInController(dk, k))
            return QColor(Qt::red);
        return {};
    }
    return {};
}

QVariant BmKEY::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("Таб.№");
    case 1:
        return QStringLiteral("Ф.И.О.");
    case 2:
        // The numbers of noteColumn mean the same here as in data and setData; a new one needs a
        // case in all three.
        switch (noteColumn) {
        case 1:
            return QStringLiteral("Подразделение");
        case 2:
            return QStringLiteral("Должность");
        case 3:
            return QStringLiteral("Примечание");
        default:
            return QString();
        }
    case 3:
        return QStringLiteral("Ключ");
    case 4:
        return QStringLiteral("Группа доступа");
    default:
        if (section < 5)
            return {};
        return headers.value(section - 5);
    }
}

Qt::ItemFlags BmKEY::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.row() >= 0 && index.column() >= 0)
        f |= Qt::ItemIsEditable;
    return f;
}

bool BmKEY::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= keys.size())
        return false;
    // A copy and not a reference into keys: setKeyCode rebuilds that list and still needs the old
    // code afterwards for its signal.
    const QByteArray k = keys.at(index.row());
    const int column = index.column();
    switch (column) {
    case 0:
        return setNumber(k, value.toString());
    case 1:
        nameByKey.insert(k, value.toString());
        emit signalChange(1);
        return true;
    case 2: {
        QMap<QByteArray, QString> *map = noteColumn == 1   ? &departmentByKey
                                         : noteColumn == 2 ? &positionByKey
                                         : noteColumn == 3 ? &noteByKey
                                                           : nullptr;
        // With noteColumn at 0 the column shows nothing, so there is no map to write to.
        if (!map)
            return false;
        const QString text = value.toString();
        // An empty text removes the entry, which matches loadKeys, where empty fields are not
        // stored.
        if (text.isEmpty())
            map->remove(k);
        else
            map->insert(k, text);
        emit signalChange(2);
        return true;
    }
    case 3:
        return setKeyCode(k, value.toString());
    case 4:
        return setGroup(k, value.toString());
    default:
        return column >= 5 && setLevel(k, column, value);
    }
}

bool BmKEY::setNumber(const QByteArray &key, const QString &number)
{
    if (number.isEmpty()) {
        numberByKey.remove(key);
    } else {
        // Entering the holder's own number again passes without the search, which would otherwise
        // find that very number and refuse it. The search walks through the whole map, as it is
        // ordered by code and not by number.
        if (numberByKey.value(key) != number) {
            for (const QString &other : std::as_const(numberByKey)) {
                if (other == number) {
                    qInfo("%s", qUtf8Printable(duplicateNumberText));
                    return false;
                }
            }
        }
        numberByKey.insert(key, number);
    }
    emit signalChange(0);
    return true;
}

bool BmKEY::setGroup(const QByteArray &key, const QString &group)
{
    if (group.isEmpty())
        groupByKey.remove(key);
    else
        groupByKey.insert(key, group);
    // An empty group is passed on as well. The comparison with the device is renewed just where
    // applyGroup reports true.
    if (keySets) {
        for (DataKeys *dk : std::as_const(*keySets)) {
            if (dk && dk->applyGroup(key, group))
                dk->checkSync();
        }
    }
    emit signalChange(4);
    return true;
}

bool BmKEY::setLevel(const QByteArray &key, int column, const QVariant &value)
{
    qint8 level = 0;
    DataKeys *dk = levelEdit(column, value, &level);
    if (!dk)
        return false;
    // Rows can hold texts that are no key code, since loadKeys keeps such records. The test comes
    // before the first change, so a refusal leaves the maps as they were.
    if (!isKeyCodeText(QByteArrayView(key))) {
        qInfo("%s", qUtf8Printable(keytool::badKeyCodeText.arg(QString::fromUtf8(key))));
        return false;
    }
    // A key that already has a level keeps its type and dates; a new one starts with type 0 and
    // null dates, so that the four maps hold the same codes.
    if (dk->levelByKey.contains(key)) {
        dk->levelByKey.insert(key, level);
    } else {
        dk->levelByKey.insert(key, level);
        dk->typeByKey.insert(key, 0);
        dk->fromByKey.insert(key, QDate());
        dk->toByKey.insert(key, QDate());
    }
    dk->checkSync();
    // A level set by hand no longer follows a group.
    groupByKey.remove(key);
    emit signalChange(uchar(column));
    return true;
}

QByteArray BmKEY::keyFromEntry(const QString &entry, QString *error) const
{
    // An empty result with an empty error means that nothing was entered; setKeyCode then refuses
    // without a message.
    error->clear();
    QString t = entry.simplified().toLower();
    const QHash<QChar, QChar> &letters = cyrillicHexLetters();
    QByteArray m;
    m.reserve(t.size());
    for (QChar c : std::as_const(t)) {
        c = letters.value(c, c);
        // A character beyond Latin-1 becomes a zero byte instead of being dropped, so the digit
        // test below refuses the entry. Dropping it could turn a mistyped entry into a different
        // valid code.
        m.append(c.unicode() <= 0xFF ? char(c.unicode()) : char(0));
    }
    if (m.isEmpty())
        return {};

    // Only a key code goes on: any other text would reach a controller as some other key.
    const auto refused = [&] {
        *error = keytool::badKeyCodeText.arg(entry.simplified());
        return QByteArray();
    };
    for (const char c : std::as_const(m)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return refused();
    }
    if (m.size() == 10 && autoCrc) {
        // Ten digits are padded to twelve and 01 is put at the end: 1234567890 becomes the bytes
        // 00 12 34 56 78 90 01. The check byte is computed from the last byte to the first, 01,
        // 90, 78 and so on, and is put in front, which gives 8 bytes or 16 digits.
        const QByteArray body = QByteArray::fromHex(m.rightJustified(12, '0') + "01");
        quint8 crc = crc8Initial;
        for (qsizetype i = body.size() - 1; i >= 0; --i)
            crc = crc8(body.constData() + i, 1, crc);
        m = (char(crc) + body).toHex();
    }
    if (!isKeyCodeText(QByteArrayView(m)))
        return refused();
    if (m.size() == 16) {
        QByteArray copy = m;
        if (!keyCodeCrcOk(copy)) {
            *error = badCrcText;
            return {};
        }
    }
    return m;
}

bool BmKEY::setKeyCode(const QByteArray &k, const QString &entry)
{
    QString error;
    const QByteArray m = keyFromEntry(entry, &error);
    if (!error.isEmpty()) {
        qInfo("%s", qUtf8Printable(error));
        return false;
    }
    // A record under the empty code would not survive the next load.
    if (m.isEmpty() || m == k)
        return false;
    if (hasRow(m)) {
        qInfo("%s", qUtf8Printable(duplicateKeyText));
        return false;
    }

    // The refusals all lie above this line, so the layout signals come as a pair.
    emit layoutAboutToBeChanged();
    const QModelIndexList persistent = persistentIndexList();
    // The indexes are remembered by code because their row numbers lose their meaning in
    // rebuildRows. The old code is replaced by the new one here, since the old one will no longer
    // be found.
    QList<QByteArray> persistentKeys;
    persistentKeys.reserve(persistent.size());
    for (const QModelIndex &index : persistent)
        persistentKeys.append(keyAt(index.row()) == k ? m : keyAt(index.row()));

    moveEntry(nameByKey, k, m);
    moveEntry(groupByKey, k, m);
    moveEntry(noteByKey, k, m);
    moveEntry(departmentByKey, k, m);
    moveEntry(positionByKey, k, m);
    moveEntry(numberByKey, k, m);
    if (keySets) {
        for (DataKeys *dk : std::as_const(*keySets)) {
            if (!dk)
                continue;
            const auto level = dk->levelByKey.constFind(k);
            if (level != dk->levelByKey.cend()) {
                // Values are copied before the removals, as the iterator does not outlive them.
                // The device's own lists are not touched; checkSync compares anew after the move.
                const qint8 value = level.value();
                const qint8 type = dk->typeByKey.value(k, 0);
                const QDate from = dk->fromByKey.value(k);
                const QDate to = dk->toByKey.value(k);
                dk->levelByKey.remove(k);
                dk->typeByKey.remove(k);
                dk->fromByKey.remove(k);
                dk->toByKey.remove(k);
                dk->levelByKey.insert(m, value);
                dk->typeByKey.insert(m, type);
                dk->fromByKey.insert(m, from);
                dk->toByKey.insert(m, to);
            }
            dk->checkSync();
        }
    }
    rebuildRows();

    // Views keep their selection on the same key; the renamed row follows its new code.
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (qsizetype i = 0; i < persistent.size(); ++i) {
        // With rows A, B, C and A renamed to D, an index on row 0 goes to row 2 and one on row 1
        // goes to row 0. A code that has lost its row gets an invalid index.
        const auto it =
            std::lower_bound(keys.cbegin(), keys.cend(), persistentKeys.at(i), keyCodeLess);
        if (it != keys.cend() && *it == persistentKeys.at(i))
            moved.append(index(int(it - keys.cbegin()), persistent.at(i).column()));
        else
            moved.append(QModelIndex());
    }
    changePersistentIndexList(persistent, moved);
    emit layoutChanged();
    // Sent after the layout change is finished, so that receivers find the new rows.
    emit signalRenameKey(k, m);
    return true;
}

bool BmKEY::saveKeys()
{
    bool ok = true;
    QDir(programPath(keytool::pathBase)).mkdir(QStringLiteral("KEYS"));

    // All record maps are ordered by code: walk them side by side instead of looking each up.
    struct Walk
    {
        const QMap<QByteArray, QString> &map;
        QMap<QByteArray, QString>::const_iterator it;
        // The iterator only moves forward, so the codes have to be asked for in QMap's own order,
        // which is not keyCodeLess. With entries for a and c, asking for a, b, c returns the text
        // of a, then an empty text while waiting at c, then the text of c.
        QString at(const QByteArray &key)
        {
            while (it != map.cend() && it.key() < key)
                ++it;
            return it != map.cend() && it.key() == key ? it.value() : QString();
        }
    };
    Walk notes{noteByKey, noteByKey.cbegin()};
    Walk departments{departmentByKey, departmentByKey.cbegin()};
    Walk positions{positionByKey, positionByKey.cbegin()};
    Walk numbers{numberByKey, numberByKey.cbegin()};
    QString text;
    for (auto it = nameByKey.cbegin(); it != nameByKey.cend(); ++it) {
        const QByteArray &k = it.key();
        // Code, name, note, department, position, number: loadKeys reads the fields by these
        // positions.
        text += csvField(QString::fromUtf8(k)) + QLatin1Char(',') + csvField(it.value()) +
                QLatin1Char(',') + csvField(notes.at(k)) + QLatin1Char(',') +
                csvField(departments.at(k)) + QLatin1Char(',') + csvField(positions.at(k)) +
                QLatin1Char(',') + csvField(numbers.at(k)) + QLatin1Char('\n');
    }
    // The call stands to the left of && so that it runs even after an earlier failure; with ok
    // first, the remaining files would be skipped. The same holds for the calls below.
    ok = keytoolfiles::save(programPath(keytool::pathKeysFile), text.toUtf8()) && ok;

    if (keySets) {
        for (DataKeys *dk : std::as_const(*keySets)) {
            if (dk)
                ok = dk->saveProg() && ok;
        }
    }

    // The folder of the keys to program may not exist yet without controllers; the groups of
    // the holders are kept all the same.
    if (QFileInfo::exists(programPath(QFileInfo(keytool::pathKeysFile).path())))
        keytoolfiles::ensureFolder(programPath(keytool::pathProgKeys));
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << groupByKey;
    }
    ok = keytoolfiles::saveCompressed(programPath(keytool::pathGroupsFile), payload) && ok;
    return ok;
}

void BmKEY::loadKeys()
{
    beginResetModel();
    // The controllers' keys are loaded first, because the groups read further down are applied on
    // top of them.
    if (keySets) {
        for (DataKeys *dk : std::as_const(*keySets)) {
            if (dk)
                dk->loadProg();
        }
    }

    nameByKey.clear();
    noteByKey.clear();
    departmentByKey.clear();
    positionByKey.clear();
    numberByKey.clear();
    const QString keysPath = programPath(keytool::pathKeysFile);
    QFile file(keysPath);
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray all = file.readAll();
        file.close();
        // A file that is no text of the tool's (not UTF-8, or with control bytes the writer
        // never puts there) is damaged: none of its lines is taken for a holder.
        if (!keytoolfiles::isText(all)) {
            qCritical("%s", qUtf8Printable(keytool::fileReadErrorText.arg(keysPath)));
            all.clear();
        }
        // Every line break is a record's end; splitCsvLine reduces the whitespace of the line.
        int lineNumber = 0;
        // A last line without a line break ends at the end of the data. For "a\nb" the ends are 1
        // and 3, and start then becomes 4, which ends the loop. Blank lines are skipped but still
        // counted, so that the number in a message matches the file.
        for (qsizetype start = 0; start < all.size();) {
            qsizetype end = all.indexOf('\n', start);
            if (end < 0)
                end = all.size();
            const QStringList fields =
                splitCsvLine(QString::fromUtf8(all.constData() + start, end - start));
            start = end + 1;
            ++lineNumber;
            if (fields.isEmpty())
                continue;
            const QByteArray code = fields.at(0).toLatin1().toLower();
            if (code.isEmpty())
                continue;
            // Kept as the holder's record, so that nothing of the file is lost, but its key
            // cell is red and it never goes into a controller (DataKeys::buildProgList).
            if (!isKeyCodeText(QByteArrayView(code)))
                qCritical("%s",
                          qUtf8Printable(
                              keytool::badKeyRowText.arg(lineNumber).arg(keysPath, fields.at(0))));
            // The file is written in code order: the end is the right place to insert.
            // The line's whitespace is reduced already; a field can only have a blank at its
            // edges left, so trimming reduces it as a whole.
            nameByKey.insert(nameByKey.cend(), code,
                             fields.size() > 1 ? fields.at(1).trimmed() : QString());
            QMap<QByteArray, QString> *maps[] = {&noteByKey, &departmentByKey, &positionByKey,
                                                 &numberByKey};
            // Field i + 2 belongs to map i, and a short line just leaves the rest empty. With 4
            // fields, note and department are read, and at i = 2 the size 4 is not above 4, so the
            // loop stops.
            for (int i = 0; i < 4; ++i) {
                if (fields.size() <= i + 2)
                    break;
                const QString value = fields.at(i + 2).trimmed();
                if (!value.isEmpty())
                    maps[i]->insert(maps[i]->cend(), code, value);
            }
        }
    }

    groupByKey.clear();
    QByteArray payload;
    const QString groupsPath = programPath(keytool::pathGroupsFile);
    const keytoolfiles::Read groupsFound =
        keytoolfiles::readCompressed(groupsPath, &payload, groupsFileCap);
    // A missing file simply means that there are no groups and is not reported.
    if (groupsFound != keytoolfiles::Read::Missing) {
        QDataStream in(payload);
        // Read into a map of its own, so that a damaged file leaves groupByKey empty and not half
        // filled.
        QMap<QByteArray, QString> groups;
        if (groupsFound == keytoolfiles::Read::Ok && checkedstream::read(in, groups))
            groupByKey = std::move(groups);
        else
            qCritical("%s", qUtf8Printable(keytool::fileReadErrorText.arg(groupsPath)));
    }

    // Collects the controllers first, so that checkSync runs once for each changed one and not
    // once per key.
    QSet<DataKeys *> changed;
    if (keySets) {
        for (auto it = groupByKey.cbegin(); it != groupByKey.cend(); ++it) {
            for (DataKeys *dk : std::as_const(*keySets)) {
                if (dk && dk->applyGroup(it.key(), it.value()))
                    changed.insert(dk);
            }
        }
    }
    for (DataKeys *dk : std::as_const(changed))
        dk->checkSync();
    if (!changed.isEmpty())
        emit signalChange(255);
    // The rows have to be rebuilt before the reset ends, as views read the model again at that
    // point.
    rebuildRows();
    endResetModel();
}
