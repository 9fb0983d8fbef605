#pragma once

// The symbols colour through the shared colour table, which the dictionary loader fills. Tests
// load the build's generated dictionaries the way the program does.

#include "client/link/zuvivstatic.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"
#include "tests/support/fixturewriter.h"

#include <QTemporaryDir>

inline bool loadColourTables(const QTemporaryDir &folder)
{
    if (!folder.isValid() || FixtureWriter::defaultDictionaryFolder().isEmpty())
        return false;
    bindata::initTypeVersions();
    if (!FixtureWriter(folder.path()).copyDictionaries())
        return false;
    setProgramFolder(folder.path());
    return loadDataTables() && displayColors.size() == 12;
}
