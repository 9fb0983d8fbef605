#pragma once

// Set-up of the key tool's fuzz targets: an application object, a program folder in a
// temporary directory and quiet logs. Holds nothing of the server, whose libraries the key
// tool's targets never link.

#include "server/service/morvconstants.h"
#include "tests/fuzz/fuzzinput.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace keytoolfuzz {

// Reports of damaged files are expected by the thousand; fatal ones still end the run.
inline void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtFatalMsg)
        std::fprintf(stderr, "Fatal: %s\n", qPrintable(text));
}

inline QTemporaryDir &programDir()
{
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/vantrixfuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/vantrixfuzz-XXXXXX"));
    return dir;
}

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
    setProgramFolder(programDir().path());
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace keytoolfuzz

#define KEYTOOL_FUZZ_INIT                                                                          \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)                                   \
    {                                                                                              \
        keytoolfuzz::init(argc, argv);                                                             \
        return 0;                                                                                  \
    }
