#include "server/model/zuvivpaswd.h"

#include "server/model/checkedstream.h"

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
    checkedstream::read(in, keyCodes);
    checkedstream::read(in, paswdLevels);
    checkedstream::read(in, userNames);
    checkedstream::read(in, paswdKinds);
    checkedstream::read(in, paswdKeys);
}
