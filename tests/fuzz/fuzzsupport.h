#pragma once

// Shared set-up of the fuzz targets: an application object, a program folder in a temporary
// directory with the generated dictionaries, quiet logs, and a reader that takes typed values
// from the front of a fuzz input (running dry gives zeros, never a failure).

#include "server/journal/dictionaries.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"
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

// Critical lines of damaged input are expected by the thousand; fatal ones still end the run
// (Qt aborts after the handler returns), so libFuzzer reports them as crashes.
inline void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtFatalMsg)
        std::fprintf(stderr, "Fatal: %s\n", qPrintable(text));
}

// In memory where the system offers it: every run writes and removes dozens of files.
inline QTemporaryDir &programDir()
{
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/morvfuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/morvfuzz-XXXXXX"));
    return dir;
}

// Once per process: application object, program folder, dictionaries.
inline void init(int *argc, char ***argv)
{
    static QCoreApplication *app = nullptr;
    if (app)
        return;
    app = new QCoreApplication(*argc, *argv);
    if (!std::getenv("MORV_FUZZ_VERBOSE"))
        qInstallMessageHandler(quietHandler);
    if (!programDir().isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        std::abort();
    }
    const QString folder = programDir().path();
    setProgramFolder(folder);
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

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace fuzzsupport

// Every target defines LLVMFuzzerTestOneInput and lets this set up the process.
#define MORV_FUZZ_INIT                                                                             \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)                                   \
    {                                                                                              \
        fuzzsupport::init(argc, argv);                                                             \
        return 0;                                                                                  \
    }
