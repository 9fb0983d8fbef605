#pragma once

// Set-up of the server's fuzz targets: the common environment plus the generated dictionaries,
// and a reader that takes typed values from the front of a fuzz input (running dry gives zeros,
// never a failure).

#include "server/journal/dictionaries.h"
#include "server/model/bindata.h"
#include "tests/fuzz/fuzzenv.h"
#include "tests/fuzz/fuzzinput.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

using fuzzenv::programDir;
using fuzzenv::writeFile;

// Once per process: application object, program folder, dictionaries.
inline void init(int *argc, char ***argv)
{
    if (!fuzzenv::start(argc, argv))
        return;
    const QString folder = programDir().path();
    QDir(folder).mkpath(QStringLiteral("Data"));
    QDir(folder).mkpath(QStringLiteral("Base/Note"));
#ifdef MORV_DATA_DIR
    for (const char *name : {"Events.bin", "Rele.bin"})
        QFile::copy(QStringLiteral(MORV_DATA_DIR "/") + QLatin1String(name),
                    folder + QStringLiteral("/Data/") + QLatin1String(name));
#endif
    bindata::initTypeVersions();
    if (!loadDictionaries()) {
        std::fprintf(stderr, "dictionaries did not load from %s/Data\n", qPrintable(folder));
        std::abort();
    }
}

} // namespace fuzzsupport

// Every target defines LLVMFuzzerTestOneInput and lets this set up the process.
#define MORV_FUZZ_INIT                                                                             \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)                                   \
    {                                                                                              \
        fuzzsupport::init(argc, argv);                                                             \
        return 0;                                                                                  \
    }
