// The file-name check of the scripts' writeFile and fileExists on any name: a name it accepts
// never resolves outside the log folder. The log folder holds links that point out of it (to
// a folder, to a missing file there, to its parent) and one that stays inside; each accepted
// name is written as writeFile writes it, and the folder outside must stay empty.

#include "server/scripts/zuvivscript.h"
#include "server/service/logfile.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "tests/fuzz/fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

MORV_FUZZ_INIT

namespace {

QString outside;
QString root;

void setUp()
{
    if (!root.isEmpty())
        return;
    const QString base = fuzzsupport::programDir().path();
    outside = base + QStringLiteral("/outside");
    QDir().mkpath(outside);
    QDir().mkpath(logPath() + QStringLiteral("/sub/deeper"));
    QFile::link(outside, logPath() + QStringLiteral("/out"));
    QFile::link(outside + QStringLiteral("/missing"), logPath() + QStringLiteral("/dangling"));
    QFile::link(QStringLiteral("../.."), logPath() + QStringLiteral("/sub/up"));
    QFile::link(QStringLiteral("deeper"), logPath() + QStringLiteral("/sub/in"));
    QFile::link(QStringLiteral("loop"), logPath() + QStringLiteral("/loop"));
    root = QFileInfo(logPath()).canonicalFilePath();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUp();
    // Names are short paths: bytes become characters one to one, with '/' and '.' frequent
    // enough through the seeds; a leading 0xFF byte reads the rest as UTF-8.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString name =
        bytes.startsWith('\xff') ? QString::fromUtf8(bytes.mid(1)) : QString::fromLatin1(bytes);
    if (!ZuvivScript::isInsideLogFolder(name))
        return 0;
    LogFile file(1024);
    file.open(name);
    const bool opened = file.isOpen();
    const QString written = file.fileName();
    file.write(QStringLiteral("x"), false);
    file.close();
    if (!QDir(outside).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        std::abort();
    if (opened) {
        const QString real = QFileInfo(written).canonicalFilePath();
        if (!real.isEmpty() && real != root && !real.startsWith(root + QLatin1Char('/')))
            std::abort();
        // Links the target set up stay; what the name made goes, so runs do not pile up.
        if (!QFileInfo(written).isSymLink())
            QFile::remove(written);
    }
    return 0;
}
