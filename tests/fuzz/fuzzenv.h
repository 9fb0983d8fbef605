#pragma once

// What every fuzz target needs, of either program: an application object, a program folder in
// a temporary directory and quiet logs. Holds nothing of the server, so the key tool's targets
// include it too.

#include "server/service/morvconstants.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace fuzzenv {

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

// Once per process; false when it already ran.
inline bool start(int *argc, char ***argv)
{
    static QCoreApplication *app = nullptr;
    if (app)
        return false;
    app = new QCoreApplication(*argc, *argv);
    if (!std::getenv("MORV_FUZZ_VERBOSE"))
        qInstallMessageHandler(quietHandler);
    if (!programDir().isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        std::abort();
    }
    setProgramFolder(programDir().path());
    return true;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace fuzzenv
