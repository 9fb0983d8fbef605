/*
 * Drives a console registry against real files in a temporary program folder and checks what
 * reaches its maps, its signals, the disk cache and the two merged journals. A typical test writes
 * cache files, calls build() to create the journals and the registry over them, attaches spies,
 * then adds, loads, receives or removes consoles by key. The key holds the server number in its
 * high byte and the console number in its low byte. Cached copies are written on another thread,
 * so tests that look at written files first wait for the writer. Two tests about the open files
 * limit run in forked children, because that limit belongs to the whole process.
 */
#include "client/link/zuvivcpku.h"

#include "registrytesthelpers.h"

#include "client/link/cachewriter.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivpku.h"
#include "server/model/bindata.h"
#include "server/model/notesfile.h"
#include "server/service/morvconstants.h"

#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using namespace registrytest;
using Emitter = std::function<void(ZuvivPKU &)>;
// Lets a std::function travel inside a QVariant, which addColumn and QFETCH need for the "emitter"
// column.
Q_DECLARE_METATYPE(Emitter)

namespace {

// The keys split into bytes: 0x0101 is server 1, console 1, and 0x0201 is server 2, console 1. Two
// keys share server 2, so tests can remove one console and check that its neighbour on the same
// server stays.
constexpr ushort key11 = 0x0101;
constexpr ushort key21 = 0x0201;
constexpr ushort key22 = 0x0202;

// The name is the three-digit form of the key, for example A002-P003 for 0x0203. Callers pass it
// ready made, so the expected name is spelled out in the test and not computed with the code under
// test.
QString journalFolderOf(const QString &root, const QString &name)
{
    return root + "/Cache/Events/" + name;
}

} // namespace

// QtTest runs the private slots in the order they are declared, and a slot ending in _data feeds
// rows to the slot of the same name. The order matters here for the first test.
class TestZuvivCPKU : public QObject
{
    Q_OBJECT

private:
    // Holds the program folder of the current test. It must outlive the registry and the journals,
    // so cleanup() drops it last.
    std::unique_ptr<QTemporaryDir> dir;
    // The registry gets plain pointers to these two journals and does not own them. Declared
    // before the registry, they are also destroyed after it.
    std::unique_ptr<ZuvivCEvents> events;
    std::unique_ptr<ZuvivCAlarms> alarms;
    std::unique_ptr<ZuvivCPKU> registry;

    // Calling it again needs registry.reset() first: the assignment to events destroys the old
    // journal at once, while a registry still alive would go on pointing to it. Tests that imitate
    // a restart follow this order.
    void build()
    {
        events = std::make_unique<ZuvivCEvents>();
        alarms = std::make_unique<ZuvivCAlarms>();
        registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
    }

    // Goes in the reverse order of build(), so the registry can still reach both journals while it
    // is being destroyed.
    void tearDown()
    {
        registry.reset();
        alarms.reset();
        events.reset();
    }

private slots:
    // First: the limit is raised once per process, so the child must find it not yet raised.
    void raisesOpenFilesLimitBeforeFirstConsole()
    {
        // The original limits are kept for two uses: the child derives its lowered limit from
        // them, and the hard limit is the value the soft one must reach.
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        // The child starts from a soft limit of 128, so the hard limit has to be clearly higher
        // for a raise to be visible. With an unlimited hard limit there is no definite number to
        // compare with.
        if (limit.rlim_max < 256 || limit.rlim_max == RLIM_INFINITY)
            QSKIP("hard limit unsuitable for the check");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Set before the fork, so the child inherits the folder. It replaces the one chosen by
        // init(), which sets a new folder again before the next test.
        setProgramFolder(folder.path());
        // The child does the limit changes, so the test process keeps its own limits and its own
        // record of whether they were raised.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            rlimit lowered = limit;
            lowered.rlim_cur = 128;
            // The child reports through exit codes: 2 means the limit could not be prepared, 1
            // that the registry did not raise it, 0 success. It uses _exit so that it neither
            // returns into the test runner nor runs the parent's exit handlers.
            if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
                ::_exit(2);
            {
                // Null journals are enough here, since the test adds a console and never loads
                // one.
                ZuvivCPKU consoles(nullptr, nullptr);
                consoles.addPKU(key11);
            }
            // Read after the block has closed, so this also shows that the raised limit stays when
            // the registry is gone. With a hard limit of 4096, for example, the soft limit must
            // have gone from 128 to 4096.
            rlimit now{};
            ::getrlimit(RLIMIT_NOFILE, &now);
            ::_exit(now.rlim_cur == limit.rlim_max ? 0 : 1);
        }
        int status = 0;
        // Waiting for this very child avoids leaving a zombie and makes its status available.
        // WIFEXITED comes next because WEXITSTATUS has a meaning only after a normal exit, not
        // after a signal.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // One critical line once the consoles need more descriptors than the hard limit allows.
    void saysOnceWhenTheLimitIsTooLow()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        setProgramFolder(folder.path());
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Lowering the hard limit too leaves the registry no room to raise the soft one. An
            // unprivileged process cannot undo this, which is another reason to do it in a child.
            rlimit low{};
            low.rlim_cur = 70;
            low.rlim_max = 70;
            if (::setrlimit(RLIMIT_NOFILE, &low) != 0)
                ::_exit(2);
            // Declared outside the block because the captured lines are gone once the block ends,
            // while the count is needed for the exit code.
            int lines = 0;
            {
                // Created before the registry, so it captures what the registry reports from its
                // first console on.
                CriticalLines criticals;
                ZuvivCPKU consoles(nullptr, nullptr);
                consoles.addPKU(key11);
                consoles.addPKU(key21);
                if (!criticals.lines.isEmpty())
                    ::_exit(3); // 60 files fit in 70
                // The third console takes the need past 70 and must bring the message. The fourth
                // is still over the limit but must stay silent, so a message per console would
                // give 2 and fail.
                consoles.addPKU(key22);
                consoles.addPKU(0x0203);
                // Lines without the registry's tag or the limit's value are not counted, so other
                // critical messages do not disturb the result.
                for (const QString &line : criticals.lines)
                    lines += line.contains("[ZuvivCPKU]") && line.contains("70") ? 1 : 0;
            }
            ::_exit(lines == 1 ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // QtTest runs this before the first test wherever it is declared, so the forked children
    // inherit the prepared type versions as well.
    void initTestCase() { bindata::initTypeVersions(); }

    // Runs before each test and before each data row, so no row sees the files of another. The
    // registry is not built here, because many tests must put cache files in place first.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        setProgramFolder(dir->path());
    }

    // Runs after a failed test too. The objects go before the folder, so nothing that still uses
    // the files outlives them.
    void cleanup()
    {
        tearDown();
        dir.reset();
    }

    // Adding creates the console, its journal folder and its map entries, but does not announce it
    // or join it to the merged journal; loading does that.
    void addTwiceGivesTheSameConsole()
    {
        build();
        QSignalSpy changes(registry.get(), &ZuvivCPKU::signalUpdateCPKU);
        ZuvivPKU *first = registry->addPKU(0x0105);
        QVERIFY(first);
        QCOMPARE(first->numPKU, ushort(0x0105));
        QVERIFY(QFileInfo(journalFolderOf(dir->path(), "A001-P005")).isDir());
        QCOMPARE(first->adc.path, dir->path() + "/Cache/ADC/A001-P005");
        QCOMPARE(registry->addPKU(0x0105), first);
        // The map keeps one byte per console under its server number. After two adds of 0x0105 the
        // value under 1 is the single byte 5, so a repeated key is not appended again.
        QCOMPARE(registry->mapServerPKU.value(1), QByteArray("\x05"));
        QCOMPARE(registry->mapPKU.size(), 1);
        QCOMPARE(registry->getPKU(1, 5), first);
        QCOMPARE(registry->getPKU(1, 6), nullptr);
        // Swapping server and console must find nothing, which pins the order of the arguments.
        QCOMPARE(registry->getPKU(5, 1), nullptr);
        QCOMPARE(changes.count(), 0);
        QVERIFY(events->keys().isEmpty());
    }

    void loadTwiceRelaysOnce()
    {
        QVERIFY(writeCache(2, 1, 1700000000123));
        build();
        QSignalSpy changes(registry.get(), &ZuvivCPKU::signalUpdateCPKU);
        QSignalSpy zones(registry.get(), &ZuvivCPKU::signalUpdateSh);
        QSignalSpy merged(events.get(), &ZuvivCEvents::signalUpdateEvents);
        registry->loadPKU(key21);
        registry->loadPKU(key21);
        // Each load announces the change, so two are expected, while the relay connections below
        // must not double.
        QCOMPARE(changes.count(), 2);
        ZuvivPKU *pku = registry->getPKU(2, 1);
        QVERIFY(pku);
        QCOMPARE(pku->getPKUDescription(), QString("Пульт 2/1"));
        QCOMPARE(pku->configStamp, qint64(1700000000123));
        QCOMPARE(pku->configSize, int(QFileInfo(pkuCachePath(2, 1)).size()));
        QCOMPARE(pku->getListPartSh(10), QList<quint16>({0x0301})); // indexes rebuilt
        QCOMPARE(events->keys(), QList<quint16>({key21}));
        QCOMPARE(alarms->keys(), QList<quint16>({key21}));
        // Emitting the console's own signal by hand checks the connection alone. Had the second
        // load connected again, the spy would count 2.
        emit pku->signalUpdateSh(key21, 0x0301);
        QCOMPARE(zones.count(), 1);
        QCOMPARE(zones.at(0), QVariantList({key21, 0x0301}));
        // One connection of the console journal to the merged journal.
        events->reorder();
        // Drops what the load and the reorder have emitted, so the count below comes from the one
        // emission that follows.
        merged.clear();
        emit pku->events.signalUpdateEvents(key21);
        QCOMPARE(merged.count(), 1);
    }

    void loadReadsTheNotes()
    {
        QVERIFY(writeCache(2, 1));
        QVERIFY(QDir(dir->path()).mkpath("Cache/Base/Note"));
        // The notes file is named after the same server and console numbers, 002-001 for key
        // 0x0201, and must exist before loadPKU reads it.
        const QMap<quint16, QString> notes = {{10, "Ключи у охраны"}};
        QVERIFY(saveNotesFile(notes, dir->path() + "/Cache/Base/Note/Note002-001.bin"));
        build();
        registry->loadPKU(key21);
        QCOMPARE(registry->getPKU(2, 1)->notes, notes);
    }

    // A console without a cached copy is registered with zero size and stamp, but it is not
    // announced, relayed or merged. A caller can therefore find it with getPKU and still get no
    // signals from it.
    void missingCacheCreatesWithoutLoading()
    {
        build();
        QSignalSpy changes(registry.get(), &ZuvivCPKU::signalUpdateCPKU);
        QSignalSpy zones(registry.get(), &ZuvivCPKU::signalUpdateSh);
        {
            CriticalLines criticals; // the container reader names the missing file
            registry->loadPKU(key22);
        }
        ZuvivPKU *pku = registry->getPKU(2, 2);
        QVERIFY(pku);
        QCOMPARE(pku->configSize, 0);
        QCOMPARE(pku->configStamp, qint64(0));
        QCOMPARE(changes.count(), 0);
        // The signal is emitted for real, so a zero count proves that no relay was connected.
        emit pku->signalUpdateSh(key22, 1);
        QCOMPARE(zones.count(), 0);
        QVERIFY(events->keys().isEmpty());
        QVERIFY(alarms->keys().isEmpty());
    }

    void copyWithAnotherFormatLeavesTheConsoleAsItWas()
    {
        QVERIFY(QDir(dir->path()).mkpath("Cache/Base"));
        // The save must succeed, otherwise the load would fail for a missing file and the test
        // would check the wrong case. The explicit length makes the payload exactly three bytes.
        QVERIFY(bindata::saveBinFile(pkuCachePath(2, 1), bindata::TypePkuConfig,
                                     QByteArray("\x0B\x01\x02", 3), 5) > 0);
        build();
        ZuvivPKU *pku = registry->addPKU(key21);
        // A marker set by hand: if the load replaced the configuration before finding out that it
        // cannot read the copy, this text would be lost.
        pku->config.pkuDescription = "Прежний";
        QSignalSpy changes(registry.get(), &ZuvivCPKU::signalUpdateCPKU);
        registry->loadPKU(key21);
        QCOMPARE(pku->config.pkuDescription, QString("Прежний"));
        QCOMPARE(changes.count(), 0);
        QVERIFY(events->keys().isEmpty());
    }

    // The two rows reach the same end from different starts: one has a saved count of zero for the
    // console, the other has no count files at all.
    void consoleJoinsTheMergedJournalsWithoutReorder_data()
    {
        QTest::addColumn<bool>("counted");
        QTest::newRow("merged count exists") << true;
        QTest::newRow("new console, empty copy") << false;
    }

    void consoleJoinsTheMergedJournalsWithoutReorder()
    {
        QFETCH(bool, counted);
        QVERIFY(writeCache(2, 1));
        if (counted) {
            QVERIFY(QDir(dir->path()).mkpath("Cache/Events"));
            const mergedjournal::Counts counts = {{key21, 0}};
            QVERIFY(mergedjournal::saveCounts(dir->path() + "/Cache/Events/NumDPKU.bin", counts));
            QVERIFY(mergedjournal::saveCounts(dir->path() + "/Cache/Events/NumDPKUA.bin", counts));
        }
        build();
        // Checked before the load as well, so a reorder already pending after construction is not
        // blamed on the console.
        QVERIFY(!events->isReorderPending());
        QVERIFY(!alarms->isReorderPending());
        registry->loadPKU(key21);
        QVERIFY(!events->isReorderPending());
        QVERIFY(!alarms->isReorderPending());
        // In both rows the console ends up listed with zero events. An entry with zero differs
        // from no entry: it marks the console as joined.
        QCOMPARE(events->counts(), (mergedjournal::Counts{{key21, 0}}));
        QCOMPARE(alarms->counts(), (mergedjournal::Counts{{key21, 0}}));
    }

    // Each row holds how to emit a signal on the console, the signature expected on the registry
    // and the arguments. The signature is text because signalUpdateADC is overloaded, with two or
    // three arguments, and one column must hold signals of different types.
    void relaysEveryStateAnalogAndJournalSignal_data()
    {
        QTest::addColumn<Emitter>("emitter");
        QTest::addColumn<QByteArray>("relayed");
        QTest::addColumn<QVariantList>("arguments");
        const ushort k = key21;
        QTest::newRow("poll finished")
            << Emitter([](ZuvivPKU &p) { emit p.signalPollFinished(p.numPKU); })
            << QByteArray(SIGNAL(signalPollFinished(ushort))) << QVariantList{k};
        QTest::newRow("device list")
            << Emitter([](ZuvivPKU &p) { emit p.signalUpdateDeviceList(p.numPKU); })
            << QByteArray(SIGNAL(signalUpdateDeviceList(ushort))) << QVariantList{k};
        QTest::newRow("device state")
            << Emitter([](ZuvivPKU &p) { emit p.signalUpdateDeviceState(p.numPKU, 3); })
            << QByteArray(SIGNAL(signalUpdateDeviceState(ushort, uchar))) << QVariantList{k, 3};
        QTest::newRow("device summary")
            << Emitter([](ZuvivPKU &p) { emit p.signalUpdateDeviceAgreg(p.numPKU, 4); })
            << QByteArray(SIGNAL(signalUpdateDeviceAgreg(ushort, uchar))) << QVariantList{k, 4};
        QTest::newRow("zone") << Emitter([](ZuvivPKU &p) { emit p.signalUpdateSh(p.numPKU, 5); })
                              << QByteArray(SIGNAL(signalUpdateSh(ushort, ushort)))
                              << QVariantList{k, ushort(5)};
        QTest::newRow("reader") << Emitter([](ZuvivPKU &p) { emit p.signalUpdateRd(p.numPKU, 6); })
                                << QByteArray(SIGNAL(signalUpdateRd(ushort, ushort)))
                                << QVariantList{k, ushort(6)};
        QTest::newRow("relay") << Emitter([](ZuvivPKU &p) { emit p.signalUpdateRl(p.numPKU, 7); })
                               << QByteArray(SIGNAL(signalUpdateRl(ushort, ushort)))
                               << QVariantList{k, ushort(7)};
        QTest::newRow("exit") << Emitter([](ZuvivPKU &p) { emit p.signalUpdateEx(p.numPKU, 8); })
                              << QByteArray(SIGNAL(signalUpdateEx(ushort, ushort)))
                              << QVariantList{k, ushort(8)};
        QTest::newRow("partition")
            << Emitter([](ZuvivPKU &p) { emit p.signalUpdatePart(p.numPKU, 9); })
            << QByteArray(SIGNAL(signalUpdatePart(ushort, ushort))) << QVariantList{k, ushort(9)};
        QTest::newRow("partition group")
            << Emitter([](ZuvivPKU &p) { emit p.signalUpdateGPart(p.numPKU, 10); })
            << QByteArray(SIGNAL(signalUpdateGPart(ushort, ushort))) << QVariantList{k, ushort(10)};
        QTest::newRow("typed analog value")
            << Emitter([](ZuvivPKU &p) { emit p.adc.signalUpdateADCV(p.numPKU, 11, 42, 7); })
            << QByteArray(SIGNAL(signalUpdateADCV(ushort, ushort, QVariant, uchar)))
            << QVariantList{k, ushort(11), 42, 7};
        QTest::newRow("analog measurement")
            << Emitter([](ZuvivPKU &p) { emit p.adc.signalUpdateADC(p.numPKU, 12, 99); })
            << QByteArray(SIGNAL(signalUpdateADC(ushort, ushort, uchar)))
            << QVariantList{k, ushort(12), 99};
        QTest::newRow("analog history")
            << Emitter([](ZuvivPKU &p) { emit p.adc.signalUpdateADC(p.numPKU, 13); })
            << QByteArray(SIGNAL(signalUpdateADC(ushort, ushort))) << QVariantList{k, ushort(13)};
        // The console's alarm journal emits signalUpdateEvents, as its event journal does. The
        // registry must give it another name, signalUpdateAlarms, or listeners could not tell the
        // two apart.
        QTest::newRow("alarms") << Emitter([](ZuvivPKU &p) {
            emit p.alarms.signalUpdateEvents(p.numPKU);
        }) << QByteArray(SIGNAL(signalUpdateAlarms(ushort)))
                                << QVariantList{k};
        QTest::newRow("events") << Emitter([](ZuvivPKU &p) {
            emit p.events.signalUpdateEvents(p.numPKU);
        }) << QByteArray(SIGNAL(signalUpdateEvents(ushort)))
                                << QVariantList{k};
        QTest::newRow("user names")
            << Emitter([](ZuvivPKU &p) { emit p.events.signalUpdateTableName(p.numPKU, 14); })
            << QByteArray(SIGNAL(signalUpdateTableName(ushort, ushort)))
            << QVariantList{k, ushort(14)};
    }

    void relaysEveryStateAnalogAndJournalSignal()
    {
        QFETCH(Emitter, emitter);
        QFETCH(QByteArray, relayed);
        QFETCH(QVariantList, arguments);
        QVERIFY(writeCache(2, 1));
        build();
        registry->loadPKU(key21);
        // The second load is deliberate: a relay connected twice would make the spy count 2.
        registry->loadPKU(key21);
        QSignalSpy spy(registry.get(), relayed.constData());
        // A misspelt or missing signature makes the spy invalid, which would otherwise show up as
        // a puzzling zero count.
        QVERIFY(spy.isValid());
        emitter(*registry->getPKU(2, 1));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).size(), arguments.size());
        for (int i = 0; i < arguments.size(); ++i)
            QCOMPARE(spy.at(0).at(i).toInt(), arguments.at(i).toInt());
    }

    // Watches all signals the registry itself declares, so a relay under an unexpected name is
    // noticed too.
    void keyZoneAndInfoAreNotRelayed()
    {
        QVERIFY(writeCache(2, 1));
        build();
        registry->loadPKU(key21);
        ZuvivPKU *pku = registry->getPKU(2, 1);
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        const QMetaObject *meta = registry->metaObject();
        // Starting at methodOffset leaves out the signals inherited from QObject. The spies are
        // attached after the load, so its own announcement is not counted.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                spies.push_back(std::make_unique<QSignalSpy>(registry.get(), meta->method(i)));
        }
        // Adding or removing a registry signal changes this number, and the test then has to be
        // updated with it.
        QCOMPARE(int(spies.size()), 18);
        emit pku->signalKey(key21, 0x0301, QByteArray("\x01\x02"), "Иванов");
        emit pku->signalZone(key21, 0x0301, 2, "Иванов");
        emit pku->signalUpdateInfo(key21, 1);
        for (const auto &spy : spies)
            QCOMPARE(spy->count(), 0);
        // A control step: one relayed signal must give a total of exactly 1. Without it, spies
        // that record nothing would also pass the zeros above.
        emit pku->signalUpdateSh(key21, 1);
        int total = 0;
        for (const auto &spy : spies)
            total += int(spy->count());
        QCOMPARE(total, 1);
    }

    void removeOfUnregisteredKeyDeletesItsFiles_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::newRow("plain folder") << false;
        QTest::newRow("with a hidden file and a subfolder") << true;
    }

    // Removal works on files even when the key is not registered. The journal files go in both
    // rows, but the folder itself goes only if nothing else is left in it.
    void removeOfUnregisteredKeyDeletesItsFiles()
    {
        QFETCH(bool, hidden);
        QVERIFY(writeCache(2, 3));
        const QString folder = journalFolderOf(dir->path(), "A002-P003");
        QVERIFY(QDir().mkpath(folder));
        for (const QString &name : {QString("eCDate.bin"), QString("aInfo.bin")}) {
            QFile f(folder + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (hidden) {
            QFile f(folder + "/.keep");
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(QDir().mkpath(folder + "/sub"));
        }
        // A second, registered console stands by to show that its copy and map entries survive,
        // with no change announced.
        QVERIFY(writeCache(2, 1));
        build();
        registry->loadPKU(key21);
        const auto servers = registry->mapServerPKU;
        QSignalSpy changes(registry.get(), &ZuvivCPKU::signalUpdateCPKU);
        registry->removePKU(0x0203);
        QCOMPARE(changes.count(), 0);
        QVERIFY(!QFile::exists(pkuCachePath(2, 3)));
        QVERIFY(!QFile::exists(folder + "/eCDate.bin"));
        QVERIFY(!QFile::exists(folder + "/aInfo.bin"));
        // With .keep and sub inside, the folder must remain; in the plain row it was emptied and
        // must be gone.
        QCOMPARE(QFileInfo(folder).isDir(), hidden);
        QCOMPARE(registry->mapPKU.keys(), QList<ushort>({key21}));
        QCOMPARE(registry->mapServerPKU, servers);
        QVERIFY(QFile::exists(pkuCachePath(2, 1)));
    }

    void removeOfRegisteredConsole()
    {
        QVERIFY(writeCache(2, 1));
        QVERIFY(writeCache(2, 2));
        build();
        registry->loadPKU(key21);
        registry->loadPKU(key22);
        // A QPointer turns null when the object is destroyed, so the test can follow the console's
        // life after the registry has let it go.
        QPointer<ZuvivPKU> pku = registry->getPKU(2, 1);
        const QString folder = journalFolderOf(dir->path(), "A002-P001");
        QVERIFY(QFileInfo(folder).isDir());
        bool filesGoneFirst = false;
        bool aliveAtSignal = false;
        // Runs synchronously inside removePKU, since both objects live in one thread. It records
        // the state at the moment of the signal: files already deleted, console object still
        // alive, so listeners may still touch it.
        connect(registry.get(), &ZuvivCPKU::signalUpdateCPKU, this, [&] {
            filesGoneFirst = !QFile::exists(pkuCachePath(2, 1)) && !QFileInfo::exists(folder);
            aliveAtSignal = !pku.isNull();
        });
        QSignalSpy changes(registry.get(), &ZuvivCPKU::signalUpdateCPKU);
        QSignalSpy zones(registry.get(), &ZuvivCPKU::signalUpdateSh);
        registry->removePKU(key21);
        QCOMPARE(changes.count(), 1);
        QVERIFY(filesGoneFirst);
        QVERIFY(aliveAtSignal);
        QVERIFY(!pku.isNull()); // until the event loop runs
        QCOMPARE(registry->getPKU(2, 1), nullptr);
        // Byte 1 has been taken out of server 2's list and byte 2 is left.
        QCOMPARE(registry->mapServerPKU.value(2), QByteArray("\x02"));
        QCOMPARE(events->keys(), QList<quint16>({key22}));
        QCOMPARE(alarms->keys(), QList<quint16>({key22}));
        emit pku->signalUpdateSh(key21, 1); // no longer relayed
        QCOMPARE(zones.count(), 0);
        // Spins the event loop until the deferred deletion has happened. Code that holds the
        // pointer after a removal must let go of it before then.
        QTRY_VERIFY(pku.isNull());
    }

    void removalsOfConsolesWithNothingMergedReorderNothing()
    {
        QVERIFY(writeCache(2, 1));
        QVERIFY(writeCache(2, 2));
        QVERIFY(writeCache(1, 1));
        QVERIFY(QDir(dir->path()).mkpath("Cache/Events"));
        // A zero for each console says the merged journals hold nothing from it, so taking it out
        // leaves no gap to close.
        const mergedjournal::Counts counts = {{key21, 0}, {key22, 0}, {key11, 0}};
        QVERIFY(mergedjournal::saveCounts(dir->path() + "/Cache/Events/NumDPKU.bin", counts));
        QVERIFY(mergedjournal::saveCounts(dir->path() + "/Cache/Events/NumDPKUA.bin", counts));
        build();
        // A short delay keeps the wait below short: 250 ms is well past 100 ms, so a scheduled
        // reorder would have run by then.
        events->setReorderDelay(100);
        alarms->setReorderDelay(100);
        registry->loadPKU(key21);
        registry->loadPKU(key22);
        registry->loadPKU(key11);
        QVERIFY(!events->isReorderPending());
        registry->removePKU(key21);
        registry->removePKU(key22);
        QCOMPARE(events->counts(), (mergedjournal::Counts{{key11, 0}}));
        QCOMPARE(alarms->counts(), (mergedjournal::Counts{{key11, 0}}));
        QTest::qWait(250);
        QVERIFY(!events->isReorderPending());
        QVERIFY(!alarms->isReorderPending());
        // Needed beside the pending checks, because a reorder that had already finished would no
        // longer be pending.
        QCOMPARE(events->rebuildCount(), 0u);
    }

    void receivedConfigurationIsStoredAndLoaded()
    {
        build();
        const ConsoleFixture fixture = consoleFixture(2, 1);
        QSignalSpy changes(registry.get(), &ZuvivCPKU::signalUpdateCPKU);
        registry->receivePKU(key21, fixture.config, 1700000000999);
        // The configuration is in memory and announced as soon as receivePKU returns; the file may
        // come later, hence the wait before looking for it.
        ZuvivPKU *pku = registry->getPKU(2, 1);
        QCOMPARE(pku->configStamp, qint64(1700000000999));
        QVERIFY(pku->configSize > 0);
        QCOMPARE(pku->getPKUDescription(), fixture.config.pkuDescription);
        QCOMPARE(changes.count(), 1);
        ZuvivCPKU::waitForCacheWrites();
        QVERIFY(QFile::exists(pkuCachePath(2, 1)));
        // The copy is the one a restart loads.
        registry.reset();
        build();
        registry->loadPKU(key21);
        QCOMPARE(registry->getPKU(2, 1)->configStamp, qint64(1700000000999));
        QCOMPARE(registry->getPKU(2, 1)->getPKUDescription(), fixture.config.pkuDescription);
    }

    // The copies are written on the writer's thread while the window goes on: a later copy of a
    // console replaces an earlier one, and a console removed while its copy still waits does
    // not come back with it.
    void copiesWaitingForTheDiskEndAsTheRegistryDoes()
    {
        build();
        std::mutex gate;
        // While this lock is held, the task posted below blocks the writer, so the copies received
        // afterwards stay in the queue.
        std::unique_lock closed(gate);
        CacheWriter::shared().post([&gate] { std::lock_guard wait(gate); });
        ConsoleFixture first = consoleFixture(2, 1);
        ConsoleFixture second = consoleFixture(2, 1);
        second.config.pkuDescription = QStringLiteral("Второй вид");
        registry->receivePKU(key21, first.config, 1);
        registry->receivePKU(key21, second.config, 2);
        registry->receivePKU(key22, first.config, 3);
        // The copy of 2/2 is still waiting at this point. Deleting a file now would not be enough,
        // as the waiting write would create it again.
        registry->removePKU(key22);
        QCOMPARE(registry->getPKU(2, 1)->getPKUDescription(), QStringLiteral("Второй вид"));
        // Confirms that the gate holds: memory already has the second version while the disk has
        // none.
        QVERIFY(!QFile::exists(pkuCachePath(2, 1)));
        // Must come before the wait, which could not end while the writer stands at the gate.
        closed.unlock();
        ZuvivCPKU::waitForCacheWrites();
        QVERIFY(!QFile::exists(pkuCachePath(2, 2)));
        registry.reset();
        build();
        registry->loadPKU(key21);
        QCOMPARE(registry->getPKU(2, 1)->configStamp, qint64(2));
        QCOMPARE(registry->getPKU(2, 1)->getPKUDescription(), QStringLiteral("Второй вид"));
    }

    void unwritableCopyLeavesTheReceivedConfiguration()
    {
        QVERIFY(QDir(dir->path()).mkpath("Cache"));
        // A plain file takes the place of the Base folder, so the copy cannot be created under it.
        // Unlike removed permissions, this also works when the tests run as root.
        QFile blocker(dir->path() + "/Cache/Base");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        build();
        const ConsoleFixture fixture = consoleFixture(2, 1);
        QSignalSpy changes(registry.get(), &ZuvivCPKU::signalUpdateCPKU);
        CriticalLines criticals;
        registry->receivePKU(key21, fixture.config, 1700000000777);
        // The capture object must stay alive across this wait, because the failure is reported
        // when the copy is written.
        ZuvivCPKU::waitForCacheWrites();
        QVERIFY(criticals.contains("[savePkuCache]"));
        ZuvivPKU *pku = registry->getPKU(2, 1);
        QVERIFY(pku);
        QCOMPARE(pku->configStamp, qint64(1700000000777));
        QCOMPARE(pku->getPKUDescription(), QString("Пульт 2/1"));
        QCOMPARE(pku->getListPartSh(10), QList<quint16>({0x0301}));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(events->keys(), QList<quint16>({key21}));
    }

    void destructionLeavesTheMergedJournals()
    {
        QVERIFY(writeCache(2, 1));
        build();
        registry->loadPKU(key21);
        // Points to the journal inside the console, so a null after the reset shows that the
        // registry destroyed its consoles. The merged journals live on and must have dropped the
        // key by themselves.
        QPointer<ZuvivEvents> journal = &registry->getPKU(2, 1)->events;
        registry.reset();
        QVERIFY(journal.isNull());
        QVERIFY(events->keys().isEmpty());
        QVERIFY(alarms->keys().isEmpty());
    }

    void emptySelectorLists_data()
    {
        QTest::addColumn<int>("key");
        // Key 0 stands for all consoles, as against 0x0909, which names one that is not there.
        // Both must give the heading rows alone, and the lists without headings must be empty.
        QTest::newRow("all consoles") << 0;
        QTest::newRow("unregistered console") << 0x0909;
    }

    void emptySelectorLists()
    {
        QFETCH(int, key);
        build();
        const ushort k = ushort(key);
        QCOMPARE(registry->getListPartsText(k), QStringList({"Все разделы"}));
        QCOMPARE(registry->getListDevicesText(k), QStringList({"Все приборы", "ПКУ"}));
        QCOMPARE(registry->getListReadersText(k), QStringList({"Все считыватели"}));
        QCOMPARE(registry->getListUsersText(k), QStringList({"Все сотрудники"}));
        QVERIFY(registry->getPKUDevicesText(k).isEmpty());
        QVERIFY(registry->getPKUReadersText(k).isEmpty());
    }

    void selectorLists()
    {
        // Console 1/1: the fixture plus device 4 configured as type 9 with one reader but found
        // as type 16, device 5 configured as type 16 but found as type 9, device 6 found only,
        // device 7 configured as type 4 and not found.
        ConsoleFixture first = consoleFixture(1, 1);
        first.config.deviceTypes.insert(0, 0);
        first.device(4, 9, 100, "Прибор 4").reader(4, 7, "Считыватель 4");
        first.device(5, 16, 100).reader(5, 1);
        first.device(7, 4, 100, "С2000-4").reader(7, 1, "Калитка");
        first.partition(2, "Второй");
        build();
        registry->receivePKU(key11, first.config, 1);
        registry->receivePKU(key21, consoleFixture(2, 1).config, 1);
        ZuvivPKU *one = registry->getPKU(1, 1);
        // Found types are set after the configuration and take precedence. Device 5 is found as
        // type 9 and loses its reader rows, device 4 is found as 16 and keeps one, and device 7 is
        // not found, so its configured type counts. Device 6 has no configuration and appears in
        // no list.
        one->setDeviceList(205, {{3, 16}, {4, 16}, {5, 9}, {6, 16}}, {});
        one->events.tableReceived(5, {{1, "Петров"}, {2, "Иванов"}});
        registry->getPKU(2, 1)->events.tableReceived(5, {{1, "Иванов"}, {3, "Сидоров"}});

        QCOMPARE(registry->getPKUReadersText(key11),
                 QStringList({"3/1 Дверь 1", "3/2 ", "4/1 ", "7/1 Калитка"}));
        QCOMPARE(registry->getListReadersText(key11),
                 QStringList({"Все считыватели", "3/1 Дверь 1", "3/2 ", "4/1 ", "7/1 Калитка"}));
        // Readers of several consoles follow one another console by console: 7/1 of the first
        // comes before 3/1 of the second. The device list below is sorted as a whole instead.
        QCOMPARE(registry->getListReadersText(0),
                 QStringList({"Все считыватели", "3/1 Дверь 1", "3/2 ", "4/1 ", "7/1 Калитка",
                              "3/1 Дверь 1", "3/2 "}));
        QCOMPARE(registry->getPKUDevicesText(key11),
                 QStringList({"0 ПКУ 1/1", "3 С2000-2", "4 Прибор 4", "5 ", "7 С2000-4"}));
        const QStringList devices = registry->getListDevicesText(0);
        QCOMPARE(devices.mid(0, 3), QStringList({"Все приборы", "ПКУ", "0 ПКУ 1/1"}));
        // Two heading rows, five devices of console 1/1 and one of console 2/1. The sort check
        // skips the headings, which have fixed places.
        QCOMPARE(devices.size(), 2 + 5 + 1);
        QVERIFY(std::is_sorted(devices.begin() + 2, devices.end(), lessByLeadingNumber));
        // Partition 2 comes before 10, so the order is by number; as plain text "10" would come
        // first.
        QCOMPARE(registry->getListPartsText(key11),
                 QStringList({"Все разделы", "2 Второй", "10 Склад", "11 Офис"}));
        const QStringList parts = registry->getListPartsText(0);
        QCOMPARE(parts.size(), 1 + 3 + 2);
        // Partitions with equal text in two consoles stay as two rows, since they are different
        // partitions. User names below are merged instead: Иванов is in both tables but listed
        // once.
        QCOMPARE(parts.count("10 Склад"), 2);
        QCOMPARE(registry->getListUsersText(0),
                 QStringList({"Все сотрудники", "Иванов", "Петров", "Сидоров"}));
        QCOMPARE(registry->getListUsersText(key21),
                 QStringList({"Все сотрудники", "Иванов", "Сидоров"}));
    }

    // The text up to the first space is read as a number, and what cannot be read counts as 0. So
    // "ПКУ" and the empty text both sort before "1".
    void leadingNumberOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("less");
        QTest::newRow("2 before 10") << "2 a"
                                     << "10 b" << true;
        QTest::newRow("10 not before 2") << "10 b"
                                         << "2 a" << false;
        // Equal numbers are not less in either direction, whatever text follows. Sorting
        // algorithms need this strict order.
        QTest::newRow("equal numbers") << "5 z"
                                       << "5 a" << false;
        QTest::newRow("no number counts 0") << "ПКУ"
                                            << "1 x" << true;
        QTest::newRow("no space: the whole text") << "7"
                                                  << "12 x" << true;
        QTest::newRow("negative") << "-3 a"
                                  << "0 b" << true;
        QTest::newRow("empty") << ""
                               << "1" << true;
    }

    void leadingNumberOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, less);
        QCOMPARE(lessByLeadingNumber(a, b), less);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed while timers and deferred
// deletion still work. The moc include below is required because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(TestZuvivCPKU)
#include "tst_zuvivcpku.moc"
