// The key holders' files as found on disk: keys.csv, groups.bin and levels.csv read into the
// key and level tables, shown, saved and read back the same.
//
// Input: a selector byte (bits 0-1: keys.csv, groups.bin or levels.csv; bit 7: the rest is the
// groups payload, compressed here, so the stream reader is reached), then the file's bytes.

#include "keytool/app/bmkey.h"
#include "keytool/app/bmlevel.h"
#include "keytool/app/datakeys.h"
#include "keytool/app/keytoolconstants.h"
#include "server/service/morvconstants.h"
#include "tests/fuzz/keytoolfuzz.h"

#include <cstdlib>

KEYTOOL_FUZZ_INIT

namespace {

QString programPath(const QString &relative)
{
    return programFolder() + QLatin1Char('/') + relative;
}

bool printableCodes(const BmKEY &model)
{
    for (auto it = model.nameByKey.keyBegin(); it != model.nameByKey.keyEnd(); ++it) {
        for (const char c : *it) {
            if (c < 0x20 || c > 0x7E)
                return false;
        }
    }
    return true;
}

void touchCells(const QAbstractItemModel &model)
{
    const int rows = qMin(model.rowCount(), 50);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < model.columnCount(); ++column) {
            const QModelIndex index = model.index(row, column);
            for (int role : {Qt::DisplayRole, Qt::EditRole, Qt::BackgroundRole})
                model.data(index, role);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input in(data, size);
    const quint8 selector = in.u8();
    QByteArray bytes = in.rest();
    const int which = (selector & 3) % 3;
    if (which == 1 && (selector & 0x80))
        bytes = qCompress(bytes);
    const QString keysFile = programPath(keytool::pathKeysFile);
    const QString groupsFile = programPath(keytool::pathGroupsFile);
    const QString levelsFile = programPath(keytool::pathLevelsFile);
    QFile::remove(keysFile);
    QFile::remove(groupsFile);
    QFile::remove(levelsFile);
    QFile::remove(progKeysPath(7));
    if (!keytoolfuzz::writeFile(which == 0 ? keysFile : which == 1 ? groupsFile : levelsFile, bytes))
        std::abort();

    if (which == 2) {
        BmLevel levels;
        levels.loadLevels();
        if (!levels.levels.contains(0) || !levels.levels.contains(1) || !levels.levels.contains(2))
            std::abort();
        if (levels.levels.lastKey() > BmLevel::maxLevel || levels.rowCount() != levels.levels.size())
            std::abort();
        touchCells(levels);
        levels.choiceTexts();
        if (!levels.saveLevels())
            std::abort();
        BmLevel back;
        back.loadLevels();
        if (back.levels != levels.levels)
            std::abort();
        return 0;
    }

    QMap<quint8, QString> descriptions{{7, QStringLiteral("Вход")}};
    QMap<quint8, DataKeys *> keySets;
    DataKeys controller(7);
    controller.groupLevel.insert(QStringLiteral("A"), 1);
    controller.setKey("1234", 2, 0, false, false, {}, {});
    keySets.insert(7, &controller);

    BmKEY model;
    model.setup(&descriptions, &keySets);
    model.loadKeys();
    if (model.rowCount() != model.keys.size())
        std::abort();
    for (auto it = model.nameByKey.keyBegin(); it != model.nameByKey.keyEnd(); ++it) {
        if (it->isEmpty() || !model.keys.contains(*it))
            std::abort();
    }
    touchCells(model);

    if (!model.saveKeys())
        std::abort();
    BmKEY back;
    back.setup(&descriptions, &keySets);
    back.loadKeys();
    if (back.groupByKey != model.groupByKey)
        std::abort();
    // Codes are read as Latin-1 and written as UTF-8, so only plain ones come back byte for byte.
    if (printableCodes(model) &&
        (back.nameByKey != model.nameByKey || back.noteByKey != model.noteByKey ||
         back.departmentByKey != model.departmentByKey ||
         back.positionByKey != model.positionByKey || back.numberByKey != model.numberByKey))
        std::abort();
    return 0;
}
