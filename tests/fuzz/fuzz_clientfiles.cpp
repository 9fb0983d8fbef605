// The operator program's server link on any digest answer (40), file chunk (18) or key push
// (65), with the real plan manager and a cached console: the first input byte picks the code,
// the rest is the message. It never crashes, never writes outside the cache, and never lets a
// cache file grow beyond what the chunks carried.

#include "client/link/linkidentity.h"
#include "client/link/pkucache.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/models/bmplanname.h"
#include "client/plans/gmaps.h"
#include "server/model/bindata.h"
#include "tests/fuzz/fuzzenv.h"
#include "tests/support/fixturewriter.h"

#include <QApplication>
#include <QDirIterator>
#include <QTabWidget>

#include <cstdlib>

namespace {

struct Rig
{
    ZuvivCEvents events;
    ZuvivCAlarms alarms;
    ZuvivCPKU registry{&events, &alarms};
    QTabWidget first;
    QTabWidget second;
    BmPlanName names;
    QMap<quint8, QString> serverNames{{1, QStringLiteral("Сервер1")}};
    GMaps plans;
    ZuvivClient client;
};

Rig *rig = nullptr;
QStringList topEntries;
int runs = 0;
// Input bytes since the plan folders and photos were last cleared.
qint64 fedBytes = 0;

QStringList entriesOf(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Plan folders and photos written by earlier runs go, so that appends cannot pile up.
void clearFiles()
{
    const QString base = programFolder() + QStringLiteral("/Cache/Base");
    for (const QString &name : entriesOf(base)) {
        const QString path = base + QLatin1Char('/') + name;
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
    }
}

// The largest file in the plan folders and "KEYS".
qint64 largestFile()
{
    qint64 largest = 0;
    const QString base = programFolder() + QStringLiteral("/Cache/Base");
    for (const QString &name : entriesOf(base)) {
        QDirIterator it(base + QLatin1Char('/') + name, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            largest = qMax(largest, it.fileInfo().size());
        }
    }
    return largest;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    if (!std::getenv("MORV_FUZZ_VERBOSE"))
        qInstallMessageHandler(fuzzenv::quietHandler);
    if (!fuzzenv::programDir().isValid())
        std::abort();
    setProgramFolder(fuzzenv::programDir().path());
    bindata::initTypeVersions();

    // Console 1/2 with a key reader at 3/1, as the registry loads it from the cache.
    ConsoleFixture console(2);
    console.device(3, 16, 120, QStringLiteral("С2000-2"), 10).reader(3, 1, QStringLiteral("Вход"));
    if (!savePkuCache(console.config, pkuCachePath(1, 2), 1700000000000))
        std::abort();

    rig = new Rig;
    rig->registry.loadPKU(0x0102);
    rig->plans.setRegistry(&rig->registry);
    rig->plans.setTabWidgets(&rig->first, &rig->second);
    rig->plans.setPlanNames(&rig->names);
    rig->plans.setServerNames(&rig->serverNames);
    rig->plans.setConfiguredServers({1});
    rig->plans.setDoubleTabs(true);
    rig->client.setup(1, QStringLiteral("Сервер1"), &rig->registry, nullptr, &rig->plans);
    topEntries = entriesOf(programFolder());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const quint8 codes[] = {18, 40, 65};
    const QByteArray message =
        QByteArray(1, char(codes[data[0] % 3])) +
        QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    rig->client.readyRead(message);
    // Deferred deletions of removed plans.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    if (entriesOf(programFolder()) != topEntries)
        std::abort(); // a file outside the cache
    fedBytes += qint64(size);
    // A file holds only bytes that chunks carried.
    if (largestFile() > fedBytes)
        std::abort();
    if (++runs % 64 == 0) {
        clearFiles();
        fedBytes = 0;
    }
    for (const QString &uid : rig->plans.scenes().keys())
        if (!isSiteFolderName(uid))
            std::abort(); // a plan named by something other than a cache folder
    return 0;
}
