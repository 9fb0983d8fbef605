#pragma once

#include "mergedtesthelpers.h"

#include "client/link/mergedjournal.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"

#include <QDir>
#include <QList>
#include <QMap>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>

// What the merged event and alarm journal tests share: a program folder per test, console
// journals made on first use with what they hold as the reference sees it, the merged journal
// and the random run against the plain merge rule. Console is the console journal class,
// Merged the merged journal; the test makes and grows its consoles.
template <class Console, class Merged>
class MergedFixture
{
public:
    // alarms: the alarm index files ("NumPKUA.bin" ...) and the alarm merge rule.
    explicit MergedFixture(bool alarms) : alarms(alarms) {}
    virtual ~MergedFixture() = default;

protected:
    // The console journal of key, made, opened and entered in content on first use.
    virtual Console *console(quint16 key) = 0;
    // Appends a random run of records to console key; the random run below calls it.
    virtual void growRandom(quint16 key, QRandomGenerator &rng) = 0;
    // Appends these records (reception time, event code) to console key.
    virtual void growWith(quint16 key, const mergedtest::RefConsole &records) = 0;
    // Empties the copy of console key as the link does when the server's journal is another.
    virtual void emptyCopy(quint16 key)
    {
        console(key)->truncate();
        content[key] = {};
    }

    void initFixture()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        setProgramFolder(dir->path());
        bindata::initTypeVersions();
    }

    void cleanupFixture()
    {
        consoles.clear();
        content.clear();
        dir.reset();
    }

    QString cacheFile(const QString &name) const
    {
        return dir->path() + QStringLiteral("/Cache/Events/") + name;
    }

    // The index files: the console keys, the record numbers and the counts.
    QString keysFile() const { return cacheFile(alarms ? "NumPKUA.bin" : "NumPKU.bin"); }
    QString recordsFile() const { return cacheFile(alarms ? "NumDataA.bin" : "NumData.bin"); }
    QString countsFile() const { return cacheFile(alarms ? "NumDPKUA.bin" : "NumDPKU.bin"); }

    std::unique_ptr<Merged> makeMerged(int delay = 1)
    {
        // The folder is the merged event journal's work; the alarm journal only uses it.
        if (alarms)
            QDir().mkpath(dir->path() + "/Cache/Events");
        auto merged = std::make_unique<Merged>();
        merged->setReorderDelay(delay);
        return merged;
    }

    // Registers the consoles and waits for the reorder their joining schedules, or for the
    // merge of consoles that join without one.
    bool registerAll(Merged &merged, const QList<quint16> &keys)
    {
        for (quint16 key : keys)
            merged.addJournal(key, console(key));
        return QTest::qWaitFor([&] { return !merged.isReorderPending(); }, 5000);
    }

    QMap<quint16, quint32> countsOnDisk() const
    {
        QMap<quint16, quint32> counts;
        mergedjournal::loadCounts(countsFile(), counts);
        return counts;
    }

    // Consoles join, grow and the program restarts in random order; the index files and the
    // counts must be those of the plain rule after every step.
    void checkRandomRun(quint32 seed)
    {
        using namespace mergedtest;
        QRandomGenerator rng(seed);
        const QList<quint16> keys{0x0101, 0x0102, 0x0203, 0x0205, 0x0301};
        auto merged = makeMerged();
        QMap<quint16, RefConsole> registered;
        RefIndex expected;
        QMap<quint16, quint32> expectedOnDisk;
        // After consoles joined: the rebuild they took, or the merge of what they brought.
        const auto settle = [&](bool rebuilds, quint64 rebuildsBefore) {
            QTRY_VERIFY_WITH_TIMEOUT(!merged->isReorderPending(), 5000);
            QCOMPARE(merged->rebuildCount() - rebuildsBefore, rebuilds ? 1u : 0u);
            if (rebuilds)
                expected.reorder(registered, alarms);
            else
                QVERIFY(expected.merge(registered, alarms));
        };
        for (int step = 0; step < 40; ++step) {
            const quint16 key = keys.at(rng.bounded(int(keys.size())));
            const int kind = rng.bounded(6);
            if (kind == 0 && !registered.contains(key)) {
                const quint64 rebuildsBefore = merged->rebuildCount();
                merged->addJournal(key, console(key));
                registered.insert(key, content.value(key));
                settle(expected.join(key, registered, alarms), rebuildsBefore);
                if (QTest::currentTestFailed())
                    return;
            } else if (kind == 1 && !registered.isEmpty()) {
                // Restart: a console known to the counts continues, one never merged joins by
                // the rule; the counts are those the disk holds.
                merged.reset();
                merged = makeMerged();
                expected.counts = expectedOnDisk;
                bool rebuilds = false;
                for (auto it = registered.cbegin(); it != registered.cend(); ++it) {
                    merged->addJournal(it.key(), console(it.key()));
                    rebuilds = rebuilds || expected.join(it.key(), registered, alarms);
                }
                settle(rebuilds, 0);
                if (QTest::currentTestFailed())
                    return;
            } else {
                growRandom(key, rng);
                if (registered.contains(key)) {
                    // A block of code-0 alarms alone raises no signal: ask as the registry
                    // would. The event journal's own signal must do without.
                    if (alarms)
                        merged->updateEvents(key);
                    registered[key] = content.value(key);
                    QVERIFY(expected.merge(registered, alarms));
                }
            }
            if (expected.saved)
                expectedOnDisk = expected.counts;
            QCOMPARE(journaltest::fileBytes(keysFile()), expected.keyBytes());
            QCOMPARE(journaltest::fileBytes(recordsFile()), expected.recordBytes());
            QCOMPARE(merged->counts(), expected.counts);
            QCOMPARE(countsOnDisk(), expectedOnDisk);
            QCOMPARE(merged->getCount(), quint32(expected.keys.size()));
        }
        QVERIFY(expected.keys.size() > 50);
    }

    // Rows of joining consoles: console 5 holds times 10 and 11 and is merged; console
    // `key` joins with what it holds. Only older records take a rebuild.
    static void addJoinRows(bool alarms)
    {
        QTest::addColumn<quint16>("key");
        QTest::addColumn<QList<quint32>>("times");
        QTest::addColumn<QList<quint8>>("events");
        QTest::addColumn<bool>("rebuilds");
        const auto row = [](const char *name, quint16 key, QList<quint32> times,
                            QList<quint8> events, bool rebuilds) {
            QTest::newRow(name) << key << times << events << rebuilds;
        };
        row("empty copy", 7, {}, {}, false);
        row("all later", 7, {12, 40, 30}, {1, 2, 3}, false);
        row("one older", 7, {12, 4, 30}, {1, 2, 3}, true);
        row("same time, smaller key", 3, {11, 11}, {1, 2}, false);
        row("same time, larger key", 7, {11}, {1}, true);
        if (alarms)
            row("older only with code 0", 7, {3, 12}, {0, 4}, false);
        else
            row("older first, later after", 7, {3, 12}, {0, 4}, true);
    }

    // A console joins by the rule of addJoinRows; what it holds merges either way, and it
    // leaves without a rebuild while nothing of it is in the index.
    void checkJoin()
    {
        using namespace mergedtest;
        QFETCH(quint16, key);
        QFETCH(QList<quint32>, times);
        QFETCH(QList<quint8>, events);
        QFETCH(bool, rebuilds);
        growWith(5, {{10, 11}, {1, 1}});
        auto merged = makeMerged(50);
        QVERIFY(registerAll(*merged, {5}));
        const quint64 rebuildsBefore = merged->rebuildCount();
        QCOMPARE(rebuildsBefore, 0u);
        growWith(key, {times, events});

        merged->addJournal(key, console(key));
        QTRY_VERIFY_WITH_TIMEOUT(!merged->isReorderPending(), 5000);
        QCOMPARE(merged->rebuildCount(), rebuilds ? 1u : 0u);
        // Appended: console 5's entries first; rebuilt: the rule over both.
        RefIndex expected;
        QMap<quint16, RefConsole> registered{{5, content.value(5)}};
        QVERIFY(expected.merge(registered, alarms));
        registered.insert(key, content.value(key));
        if (rebuilds)
            expected.reorder(registered, alarms);
        else
            QVERIFY(expected.merge(registered, alarms));
        QCOMPARE(journaltest::fileBytes(keysFile()), expected.keyBytes());
        QCOMPARE(journaltest::fileBytes(recordsFile()), expected.recordBytes());
        QCOMPARE(merged->counts().value(key), quint32(times.size()));

        // Its records arriving from now on merge as they come.
        growWith(key, {{50}, {9}});
        if (alarms)
            merged->updateEvents(key);
        QCOMPARE(merged->counts().value(key), quint32(times.size() + 1));
        QCOMPARE(merged->isReorderPending(), false);

        const quint16 other = key == 7 ? 8 : 9;
        merged->addJournal(other, console(other)); // empty
        QVERIFY(!merged->isReorderPending());
        QVERIFY(merged->counts().contains(other));
        merged->removeJournal(other);
        QVERIFY(!merged->isReorderPending());
        QVERIFY(!merged->counts().contains(other));
        // One whose records are in the index has them taken out after the delay.
        merged->removeJournal(key);
        QVERIFY(merged->journalAt(int(merged->getCount()) - 1) == nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(merged->getCount(), 2u, 5000);
        QCOMPARE(merged->counts(), (QMap<quint16, quint32>{{5, 2}}));
        QCOMPARE(merged->rebuildCount(), rebuilds ? 1u : 0u);
    }

    // Console 2 leaves and console 3's copy is emptied: their entries go,
    // every other entry keeps its place, no console record is read again, and the counts on
    // disk describe the index (a restart goes on without a rebuild).
    void checkCut()
    {
        using namespace mergedtest;
        QRandomGenerator rng(77);
        for (quint16 key : {1, 2, 3, 4})
            growRandom(key, rng);
        auto merged = makeMerged(100);
        QVERIFY(registerAll(*merged, {1, 2, 3, 4}));
        for (quint16 key : {4, 1, 3, 2, 1})
            growRandom(key, rng);
        for (quint16 key : {1, 2, 3, 4})
            merged->updateEvents(key);
        const QByteArray keysBefore = journaltest::fileBytes(keysFile());
        const QByteArray recordsBefore = journaltest::fileBytes(recordsFile());
        const quint64 readBefore = merged->recordsReadCount();
        QByteArray keysAfter;
        QByteArray recordsAfter;
        for (qsizetype i = 0; i < keysBefore.size() / 2; ++i) {
            const quint16 key = qFromLittleEndian<quint16>(keysBefore.constData() + 2 * i);
            if (key == 2 || key == 3)
                continue;
            keysAfter += keysBefore.mid(2 * i, 2);
            recordsAfter += recordsBefore.mid(4 * i, 4);
        }
        QVERIFY(keysAfter.size() < keysBefore.size());

        merged->removeJournal(2);
        emptyCopy(3);
        QTRY_COMPARE_WITH_TIMEOUT(journaltest::fileBytes(keysFile()), keysAfter, 5000);
        QCOMPARE(journaltest::fileBytes(recordsFile()), recordsAfter);
        QCOMPARE(merged->rebuildCount(), 0u);
        QCOMPARE(merged->recordsReadCount(), readBefore);
        QVERIFY(!merged->counts().contains(2));
        QCOMPARE(merged->counts().value(3), 0u);
        QCOMPARE(countsOnDisk(), merged->counts());

        // The emptied copy fills again: its records merge as they come.
        growWith(3, {{5, 6}, {1, 2}});
        if (alarms)
            merged->updateEvents(3);
        QCOMPARE(merged->counts().value(3), 2u);
        QCOMPARE(merged->getNumPKU(int(merged->getCount()) - 1), quint16(3));
        merged.reset();
        merged = makeMerged();
        QVERIFY(!merged->isReorderPending());
    }

    // Rows (name, op(journal, n), empty result) of the record reads every journal answers.
    template <class Journal>
    static void addEventReadRows()
    {
        using Op = std::function<QVariant(Journal *, int)>;
        const auto add = [](const char *name, Op op, QVariant empty) {
            QTest::newRow(name) << op << empty;
        };
        add("isClassBit0", [](Journal *j, int n) { return QVariant(j->isClassBit0(n)); }, false);
        add("hasZone", [](Journal *j, int n) { return QVariant(j->hasZone(n)); }, false);
        add("isClassBit3Off", [](Journal *j, int n) { return QVariant(j->isClassBit3Off(n)); }, false);
        add("isClassBit3On", [](Journal *j, int n) { return QVariant(j->isClassBit3On(n)); }, false);
        add("isClassBit5", [](Journal *j, int n) { return QVariant(j->isClassBit5(n)); }, false);
        add("hasPart", [](Journal *j, int n) { return QVariant(j->hasPart(n)); }, false);
        add("isFlagBit3", [](Journal *j, int n) { return QVariant(j->isFlagBit3(n)); }, false);
        add("isFlagBit4", [](Journal *j, int n) { return QVariant(j->isFlagBit4(n)); }, false);
        add("isFlagBit3or4", [](Journal *j, int n) { return QVariant(j->isFlagBit3or4(n)); }, false);
        add("isFlagBit5", [](Journal *j, int n) { return QVariant(j->isFlagBit5(n)); }, false);
        add("isFlagBit6", [](Journal *j, int n) { return QVariant(j->isFlagBit6(n)); }, false);
        add("isFlagBit7", [](Journal *j, int n) { return QVariant(j->isFlagBit7(n)); }, false);
        add("getKind", [](Journal *j, int n) { return QVariant(uint(j->getKind(n))); }, 0u);
        add("getCDate", [](Journal *j, int n) { return QVariant(j->getCDate(n)); }, 0u);
        add("getDate", [](Journal *j, int n) { return QVariant(j->getDate(n)); }, 0u);
        add("getEvent", [](Journal *j, int n) { return QVariant(uint(j->getEvent(n))); }, 0u);
        add("getKindValue", [](Journal *j, int n) { return QVariant(uint(j->getKindValue(n))); }, 0u);
        add("getEventClass", [](Journal *j, int n) { return QVariant(uint(j->getEventClass(n))); }, 0u);
        add("getDev", [](Journal *j, int n) { return QVariant(uint(j->getDev(n))); }, 0u);
        add("getUnit", [](Journal *j, int n) { return QVariant(uint(j->getUnit(n))); }, 0u);
        add("getDevUnit", [](Journal *j, int n) { return QVariant(uint(j->getDevUnit(n))); }, 0u);
        add("getPart", [](Journal *j, int n) { return QVariant(uint(j->getPart(n))); }, 0u);
        add("getOther1", [](Journal *j, int n) { return QVariant(uint(j->getOther1(n))); }, 0u);
        add("getOther2", [](Journal *j, int n) { return QVariant(uint(j->getOther2(n))); }, 0u);
        add("getCDateText", [](Journal *j, int n) { return QVariant(j->getCDateText(n)); }, QString());
        add("getCTimeText", [](Journal *j, int n) { return QVariant(j->getCTimeText(n)); }, QString());
        add("getDateText", [](Journal *j, int n) { return QVariant(j->getDateText(n)); }, QString());
        add("getTimeText", [](Journal *j, int n) { return QVariant(j->getTimeText(n)); }, QString());
        add("getEventText", [](Journal *j, int n) { return QVariant(j->getEventText(n)); }, QString());
        add("getPartText", [](Journal *j, int n) { return QVariant(j->getPartText(n)); }, QString());
        add("getDescr", [](Journal *j, int n) { return QVariant(j->getDescr(n)); }, QString());
        add("getAddr", [](Journal *j, int n) { return QVariant(j->getAddr(n)); }, QString());
    }

    const bool alarms;
    std::unique_ptr<QTemporaryDir> dir;
    std::map<quint16, std::unique_ptr<Console>> consoles;
    QMap<quint16, mergedtest::RefConsole> content;
};
