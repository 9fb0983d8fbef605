/*
 * Keeps the map of level numbers to names in step with the rows of a two-column table, and reads
 * and writes it as lines of number and quoted name. The map holds the data, while numbers and
 * rowTotal are derived from it by rebuildNumbers, which has to run after every change of the map's
 * keys. loadLevels does this inside a model reset, so views never see rows that do not match the
 * map.
 */
#include "keytool/app/bmlevel.h"

#include "keytool/app/csvline.h"
#include "keytool/app/keytoolconstants.h"
#include "keytool/app/keytoolfiles.h"
#include "server/service/morvconstants.h"

#include <QDir>
#include <QFile>

namespace {

QString programPath(const QString &relative)
{
    return programFolder() + QLatin1Char('/') + relative;
}

// A level number as the file writes it: decimal digits, 0-99.
int levelNumber(const QString &field)
{
    // Returns -1 for anything but one or two digits, so signs, blanks and 007 are refused while 07
    // gives 7.
    if (field.isEmpty() || field.size() > 2)
        return -1;
    int value = 0;
    for (const QChar c : field) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace

BmLevel::BmLevel(QObject *parent) : QAbstractTableModel(parent) {}

void BmLevel::rebuildNumbers()
{
    numbers.clear();
    // The map iterates in ascending order, so row order is level order. Numbers up to 99 fit a
    // char whether or not it is signed.
    for (auto it = levels.keyBegin(); it != levels.keyEnd(); ++it)
        numbers.append(char(*it));
    rowTotal = int(numbers.size());
}

void BmLevel::loadLevels()
{
    beginResetModel();
    levels.clear();
    QFile file(programPath(keytool::pathLevelsFile));
    // If the file cannot be opened the map stays empty and only the standard levels below are
    // shown.
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            const QStringList fields =
                splitCsvLine(QString::fromUtf8(file.readLine()).simplified());
            // Lines with too few fields or no usable number are skipped, and the rest of the file
            // is still read.
            if (fields.size() < 2)
                continue;
            const int number = levelNumber(fields.at(0));
            if (number < 0 || number > maxLevel)
                continue;
            // A number that occurs twice keeps the name from its last line.
            levels.insert(quint8(number), fields.at(1).simplified());
        }
        file.close();
    }
    rebuildNumbers();
    if (!levels.contains(0))
        levels.insert(0, QStringLiteral("+/+"));
    if (!levels.contains(1))
        levels.insert(1, QStringLiteral("+/-"));
    if (!levels.contains(2))
        levels.insert(2, QStringLiteral("-/+"));
    // Repeated because the standard levels may have added keys; the rows must be final before the
    // reset ends.
    rebuildNumbers();
    endResetModel();
}

bool BmLevel::saveLevels()
{
    // The result is not checked, since mkdir also returns false when the folder already exists.
    QDir(programPath(keytool::pathBase)).mkdir(QStringLiteral("KEYS"));
    QByteArray text;
    for (auto it = levels.cbegin(); it != levels.cend(); ++it)
        text.append(QStringLiteral("%1,%2\n").arg(it.key()).arg(csvField(it.value())).toUtf8());
    return keytoolfiles::save(programPath(keytool::pathLevelsFile), text);
}

QStringList BmLevel::choiceTexts() const
{
    QStringList choices{QStringLiteral("Запрет")};
    // Level names go in by the last arg call, so a percent sign in a name is not taken for a place
    // marker. The entry of row r stands at r + 1, after the fixed first choice.
    for (auto it = levels.cbegin(); it != levels.cend(); ++it)
        choices.append(QStringLiteral("%1 (%2)").arg(it.key()).arg(it.value()));
    return choices;
}

// A table: no cell has children (views would otherwise take it for a tree).
int BmLevel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowTotal;
}

int BmLevel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal;
}

QVariant BmLevel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.row() >= numbers.size())
        return {};
    const quint8 number = quint8(numbers.at(index.row()));
    if (role == Qt::DisplayRole) {
        if (index.column() == 0)
            return int(number);
        if (index.column() == 1)
            return levels.value(number);
        return {};
    }
    if (role == Qt::TextAlignmentRole && index.column() == 0)
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
    return {};
}

QVariant BmLevel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? QStringLiteral("№") : QStringLiteral("Название");
}
