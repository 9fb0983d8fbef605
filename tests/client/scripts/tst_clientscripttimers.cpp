// The script timers of the operator program's host: the three tables, ids of their own, the
// time of day of schedules from an injected clock, timers of deleted engines and the sweep one
// second after a script file ran again.
#include "client/scripts/zuvivscript.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"

#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Creates missing parent folders first, because opening a file for writing does not create them.
// True means that the file opened and took every byte; an older file of that name is emptied
// first.
bool writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// A file that cannot be opened reads as an empty string, so a check that some text is absent also
// passes when the file was never written.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The two engines stand for two scripts that share one host. The tests act through armMorv as a
// script would and then look into the host's timer tables, or count playWav calls as the visible
// trace of a callback.
class TestClientScriptTimers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shedulerTakesTimeOfDayFromClock_data();
    void shedulerTakesTimeOfDayFromClock();
    void shedulerFiresOnceAtItsTime();
    void refusesWhatIsNoFunctionOrText_data();
    void refusesWhatIsNoFunctionOrText();
    void textExpressionGetsIdButRunsNothing_data();
    void textExpressionGetsIdButRunsNothing();
    void clearOfAnotherKindDoesNothing();
    void expiredIdStaysDeadAfterAnotherScriptsTimeout();
    void scriptsShareOneSpaceOfIds();
    void intervalOfDeletedEngineEndsAtNextExpiryWithoutCall();
    void intervalOfDeletedEngineEndsAtClearBadTimers();
    void throwingCallbackKeepsItsInterval();
    void timeoutMaySetItselfAgain();
    void rerunSweepsOldTimersOneSecondLater();
    void stopAllClearsAllThreeTables();

private:
    QJSEngine *newEngine();
    QJSValue eval(QJSEngine *engine, const QString &code);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ZuvivScript> host;
    std::unique_ptr<QJSEngine> first;
    std::unique_ptr<QJSEngine> second;
};

// Runs before each test function and each data row, so ids, tables and settings do not carry over.
// The program folder is set before the host is built, so that the host already finds the temporary
// folder when it starts.
void TestClientScriptTimers::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    setProgramFolder(dir->path());
    host = std::make_unique<ZuvivScript>();
    // The clock stands still at 10:00:00 on 1 May 2024. Expected schedule intervals are counted
    // from there; in script code that day is new Date(2024, 4, 1), since JavaScript months start
    // at 0.
    host->setClock([] { return QDateTime(QDate(2024, 5, 1), QTime(10, 0)); });
    first.reset(newEngine());
    second.reset(newEngine());
}

// The engines go before the host, because their global armMorv objects wrap it. The temporary
// folder goes last, when no object that may use it is left.
void TestClientScriptTimers::cleanup()
{
    first.reset();
    second.reset();
    host.reset();
    dir.reset();
}

// The caller owns the engine. Each engine gets the same host under armMorv, which is why timers
// set in one script can meet those of another.
QJSEngine *TestClientScriptTimers::newEngine()
{
    auto *engine = new QJSEngine;
    engine->globalObject().setProperty("armMorv", engine->newQObject(host.get()));
    return engine;
}

// A script error is only logged and handed back. As a number an Error object gives 0, so the
// checks for an id above 0 fail after a broken call.
QJSValue TestClientScriptTimers::eval(QJSEngine *engine, const QString &code)
{
    const QJSValue result = engine->evaluate(code);
    if (result.isError())
        qWarning() << code << result.toString();
    return result;
}

// Only the time of day of the date counts. 10:00:02 gives 2000 ms, but 10:00:01 is already too
// near and moves to the next day: 86400000 + 1000 = 86401000. 9:00 has passed, which leaves 23
// hours, 82800000 ms.
void TestClientScriptTimers::shedulerTakesTimeOfDayFromClock_data()
{
    QTest::addColumn<QString>("at");
    QTest::addColumn<qint64>("interval");
    QTest::newRow("2 s ahead") << "new Date(2024, 4, 1, 10, 0, 2)" << qint64(2000);
    QTest::newRow("1 s ahead is tomorrow") << "new Date(2024, 4, 1, 10, 0, 1)" << qint64(86401000);
    QTest::newRow("passed today is tomorrow")
        << "new Date(2024, 4, 1, 9, 0, 0)" << qint64(82800000);
    QTest::newRow("another date, 2 s ahead") << "new Date(1999, 11, 31, 10, 0, 2)" << qint64(2000);
    // The seven days are dropped: 11:00 is one hour after the fixed 10:00, so 3600000 ms.
    QTest::newRow("a week ahead, one hour") << "new Date(2024, 4, 8, 11, 0, 0)" << qint64(3600000);
}

void TestClientScriptTimers::shedulerTakesTimeOfDayFromClock()
{
    QFETCH(QString, at);
    QFETCH(qint64, interval);
    const int id = eval(first.get(), "armMorv.setSheduler(function () {}, " + at + ")").toInt();
    QVERIFY(id > 0);
    // The interval is read from the table, so rows of nearly a day need no waiting.
    QCOMPARE(host->scriptTimers().intervalOf(ScriptTimers::Sheduler, id), interval);
}

// The injected clock only yields the delay of 2000 ms; a real timer then has to run it down, which
// is why real time is measured here.
void TestClientScriptTimers::shedulerFiresOnceAtItsTime()
{
    QSignalSpy fired(host.get(), &ZuvivScript::signalPlayWav);
    QElapsedTimer clock;
    clock.start();
    const int id = eval(first.get(), "armMorv.setSheduler(function () { armMorv.playWav('s'); },"
                                     " new Date(2024, 4, 1, 10, 0, 2))")
                       .toInt();
    QVERIFY(id > 0);
    QTRY_COMPARE_WITH_TIMEOUT(fired.size(), 1, 4000);
    // The bound of 1800 ms leaves 200 ms for a timer that expires a little early, yet still tells
    // a real wait from an immediate call.
    QVERIFY2(clock.elapsed() >= 1800, qPrintable(QString::number(clock.elapsed())));
    // A schedule is used up by firing: its id leaves the table and it does not come back the next
    // day.
    QVERIFY(!host->scriptTimers().contains(ScriptTimers::Sheduler, id));
}

// Two grounds for refusal are covered: a first argument that is neither function nor text, and a
// negative delay even with a proper function.
void TestClientScriptTimers::refusesWhatIsNoFunctionOrText_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("timeout with a number") << "armMorv.setTimeout(5, 10)";
    QTest::newRow("interval with an object") << "armMorv.setInterval({a: 1}, 10)";
    QTest::newRow("interval with null") << "armMorv.setInterval(null, 10)";
    QTest::newRow("schedule with a number") << "armMorv.setSheduler(7, new Date())";
    QTest::newRow("schedule with an object") << "armMorv.setSheduler({}, new Date())";
    QTest::newRow("timeout, negative delay") << "armMorv.setTimeout(function () {}, -5)";
    QTest::newRow("interval, negative delay") << "armMorv.setInterval(function () {}, -1)";
}

// A refused call returns -1 and leaves all tables empty. The valid call at the end shows that a
// refusal does not block later ones.
void TestClientScriptTimers::refusesWhatIsNoFunctionOrText()
{
    QFETCH(QString, call);
    QCOMPARE(eval(first.get(), call).toInt(), -1);
    QCOMPARE(host->scriptTimers().count(), 0);
    // Nothing stored under 0 either: a clear of 0 meets nothing, and later ids go on.
    eval(first.get(), "armMorv.clearTimeout(0); armMorv.clearInterval(0)");
    QVERIFY(eval(first.get(), "armMorv.setTimeout(function () {}, 1000)").toInt() > 0);
}

void TestClientScriptTimers::textExpressionGetsIdButRunsNothing_data()
{
    QTest::addColumn<QString>("set");
    QTest::newRow("timeout") << "armMorv.setTimeout('armMorv.writeLog(\"ran\")', 20)";
    QTest::newRow("interval") << "armMorv.setInterval('armMorv.writeLog(\"ran\")', 20)";
}

// Text is accepted like a function and takes a table entry, but at the first expiry the entry is
// dropped without evaluating the text. This holds for the interval too, which would otherwise stay
// in its table.
void TestClientScriptTimers::textExpressionGetsIdButRunsNothing()
{
    QFETCH(QString, set);
    const int id = eval(first.get(), set).toInt();
    QVERIFY(id > 0);
    QCOMPARE(host->scriptTimers().count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(host->scriptTimers().count(), 0, 2000);
    // Another 60 ms are three periods of 20 ms, enough for an interval that wrongly lived on to
    // leave its trace in the log.
    QTest::qWait(60);
    QVERIFY(!readAll(logPath() + "/script.log").contains("ran"));
}

// Each clear call looks only in the table of its own kind. The interval's id goes to clearTimeout
// and clearSheduler, the timeout's id to clearInterval, and both timers must still fire.
void TestClientScriptTimers::clearOfAnotherKindDoesNothing()
{
    QSignalSpy fired(host.get(), &ZuvivScript::signalPlayWav);
    const int interval =
        eval(first.get(), "armMorv.setInterval(function () { armMorv.playWav('i'); }, 30)").toInt();
    const int timeout =
        eval(first.get(), "armMorv.setTimeout(function () { armMorv.playWav('t'); }, 60)").toInt();
    eval(first.get(), QStringLiteral("armMorv.clearTimeout(%1); armMorv.clearSheduler(%1);"
                                     " armMorv.clearInterval(%2)")
                          .arg(interval)
                          .arg(timeout));
    QTRY_VERIFY_WITH_TIMEOUT(fired.size() >= 3, 3000);
    QVERIFY(host->scriptTimers().contains(ScriptTimers::Interval, interval));
    QVERIFY(fired.contains(QVariantList{"t"}));
}

// An id is not handed out again after its timer expired. If it were, the late clearTimeout of the
// first script would kill the timeout that the second script has just set.
void TestClientScriptTimers::expiredIdStaysDeadAfterAnotherScriptsTimeout()
{
    QSignalSpy fired(host.get(), &ZuvivScript::signalPlayWav);
    const int old =
        eval(first.get(), "armMorv.setTimeout(function () { armMorv.playWav('a'); }, 10)").toInt();
    QTRY_COMPARE(fired.size(), 1);
    const int fresh =
        eval(second.get(), "armMorv.setTimeout(function () { armMorv.playWav('b'); }, 150)")
            .toInt();
    QVERIFY(fresh > 0);
    QVERIFY(fresh != old);
    eval(first.get(), QStringLiteral("armMorv.clearTimeout(%1)").arg(old));
    QTRY_COMPARE_WITH_TIMEOUT(fired.size(), 2, 3000);
    QCOMPARE(fired.at(1), QVariantList{"b"});
}

// Ids are unique across engines and are not tied to the script that got them: the second script
// clears the first one's timeout, and only 'b' is played.
void TestClientScriptTimers::scriptsShareOneSpaceOfIds()
{
    QSignalSpy fired(host.get(), &ZuvivScript::signalPlayWav);
    const int a =
        eval(first.get(), "armMorv.setTimeout(function () { armMorv.playWav('a'); }, 100)").toInt();
    const int b =
        eval(second.get(), "armMorv.setTimeout(function () { armMorv.playWav('b'); }, 100)")
            .toInt();
    QVERIFY(a > 0 && b > 0 && a != b);
    eval(second.get(), QStringLiteral("armMorv.clearTimeout(%1)").arg(a));
    QTRY_COMPARE_WITH_TIMEOUT(fired.size(), 1, 3000);
    // Both timeouts were due after 100 ms, so a further 150 ms would show 'a' if the clear had
    // missed it.
    QTest::qWait(150);
    QCOMPARE(fired.size(), 1);
    QCOMPARE(fired.at(0), QVariantList{"b"});
}

// Deleting an engine does not tell the host at once. The interval's next expiry finds the engine
// gone, skips the callback and removes the entry.
void TestClientScriptTimers::intervalOfDeletedEngineEndsAtNextExpiryWithoutCall()
{
    QSignalSpy fired(host.get(), &ZuvivScript::signalPlayWav);
    const int id =
        eval(first.get(), "armMorv.setInterval(function () { armMorv.playWav('x'); }, 40)").toInt();
    QTRY_VERIFY(fired.size() >= 1);
    first.reset();
    // No events are handled between the deletion and this line, so the count holds just the calls
    // made while the engine lived.
    const qsizetype calls = fired.size();
    QTRY_VERIFY_WITH_TIMEOUT(!host->scriptTimers().contains(ScriptTimers::Interval, id), 2000);
    QTest::qWait(100);
    QCOMPARE(fired.size(), calls);
}

void TestClientScriptTimers::intervalOfDeletedEngineEndsAtClearBadTimers()
{
    // With 60 s none of these timers expires during the test, so only the sweep can remove them.
    const int gone = eval(first.get(), "armMorv.setInterval(function () {}, 60000)").toInt();
    const int timeout = eval(first.get(), "armMorv.setTimeout(function () {}, 60000)").toInt();
    const int alive = eval(second.get(), "armMorv.setInterval(function () {}, 60000)").toInt();
    first.reset();
    // All three entries are still there after the deletion; the dead ones wait for an expiry or a
    // sweep.
    QCOMPARE(host->scriptTimers().count(), 3);
    // The sweep covers the timers of every engine, not just the caller's, and spares those whose
    // engine lives.
    eval(second.get(), "armMorv.clearBadTimers()");
    QVERIFY(!host->scriptTimers().contains(ScriptTimers::Interval, gone));
    QVERIFY(!host->scriptTimers().contains(ScriptTimers::Timeout, timeout));
    QVERIFY(host->scriptTimers().contains(ScriptTimers::Interval, alive));
}

// An exception in a callback must not end its interval: n reaches 3 only if the timer goes on
// after each throw. The global variables n and iv stay readable for later eval calls on the same
// engine.
void TestClientScriptTimers::throwingCallbackKeepsItsInterval()
{
    eval(first.get(), "var n = 0;"
                      " var iv = armMorv.setInterval(function () { n++; throw new Error('x'); },"
                      " 20);");
    QTRY_VERIFY_WITH_TIMEOUT(eval(first.get(), "n").toInt() >= 3, 3000);
    QVERIFY(host->scriptTimers().contains(ScriptTimers::Interval, eval(first.get(), "iv").toInt()));
}

// Inside its own callback the timeout clears its id and sets a new one; the clear must not harm
// the timer set after it. The leading 0 in "0,again" is the argument count, so callbacks are
// called without arguments.
void TestClientScriptTimers::timeoutMaySetItselfAgain()
{
    eval(first.get(), "var ran = []; var t = armMorv.setTimeout(function () {"
                      " ran.push(arguments.length);"
                      " armMorv.clearTimeout(t);"
                      " t = armMorv.setTimeout(function () { ran.push('again'); }, 10); }, 20);");
    const int before = eval(first.get(), "t").toInt();
    QTRY_COMPARE_WITH_TIMEOUT(eval(first.get(), "ran.join(',')").toString(), QString("0,again"),
                              3000);
    QVERIFY(eval(first.get(), "t").toInt() != before);
}

// Running the same path again replaces its engine, and the timers of the former one are swept
// about one second later. Both intervals last 60 s, so the old one cannot vanish by its own
// expiry.
void TestClientScriptTimers::rerunSweepsOldTimersOneSecondLater()
{
    const QString path = ZuvivScript::menuFolder() + "/long.js";
    QVERIFY(writeText(path, "var id = armMorv.setInterval(function () {}, 60000);\n"));
    host->runScript(path);
    const int old = host->engine(path)->globalObject().property("id").toInt();
    host->runScript(path);
    const int fresh = host->engine(path)->globalObject().property("id").toInt();
    QVERIFY(old != fresh);
    // 600 ms lie well before the sweep, and the wait that follows reaches to about 2100 ms, well
    // after it.
    QTest::qWait(600);
    // The old engine is gone by now, its timer not yet.
    QVERIFY(host->scriptTimers().contains(ScriptTimers::Interval, old));
    QTRY_VERIFY_WITH_TIMEOUT(!host->scriptTimers().contains(ScriptTimers::Interval, old), 1500);
    QVERIFY(host->scriptTimers().contains(ScriptTimers::Interval, fresh));
}

// One timer sits in each table, hence the count of 3. The wait of 150 ms outlasts the 50 ms
// timers; for the schedule, due after 2 s, the empty table is the proof.
void TestClientScriptTimers::stopAllClearsAllThreeTables()
{
    QSignalSpy fired(host.get(), &ZuvivScript::signalPlayWav);
    eval(first.get(), "armMorv.setTimeout(function () { armMorv.playWav('t'); }, 50);"
                      " armMorv.setInterval(function () { armMorv.playWav('i'); }, 50);"
                      " armMorv.setSheduler(function () { armMorv.playWav('s'); },"
                      " new Date(2024, 4, 1, 10, 0, 2));");
    QCOMPARE(host->scriptTimers().count(), 3);
    host->stopAll();
    QCOMPARE(host->scriptTimers().count(), 0);
    QTest::qWait(150);
    QCOMPARE(fired.size(), 0);
}

QTEST_MAIN(TestClientScriptTimers)
#include "tst_clientscripttimers.moc"
