#include "server/model/zuvivpaswd.h"

#include "server/journal/mapread.h"

#include <QDataStream>

void ZuvivPaswd::clearTables()
{
    keyCodes.clear();
    paswdLevels.clear();
    userNames.clear();
    paswdKinds.clear();
    paswdKeys.clear();
}

void ZuvivPaswd::readTables(QDataStream &in)
{
    clearTables();
    in.setVersion(12);
    // Each read stops at the first damaged map; the ones after it find the stream failed.
    mapread::readMap(in, keyCodes);
    mapread::readMap(in, paswdLevels);
    mapread::readMap(in, userNames);
    mapread::readMap(in, paswdKinds);
    mapread::readMap(in, paswdKeys);
}
