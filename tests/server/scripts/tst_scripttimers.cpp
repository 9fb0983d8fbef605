// The timer tables both script hosts share: ids of their own, refused expressions and delays,
// texts that never run, the order of a one-shot's removal and its call, and the sweep of
// timers whose engine is gone.
#include "server/scripts/scripttimers.h"

#include <QJSEngine>
#include <QtTest>

#include <memory>

// The timers fire through the Qt event loop, so a function set here can run only while a test
// waits, not between two plain statements.
class TestScriptTimers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void idsAreNeverHandedOutTwice();
    void refusesExpressionOrDelay_data();
    void refusesExpressionOrDelay();
    void textEndsItsTimerWithoutRunning_data();
    void textEndsItsTimerWithoutRunning();
    void oneShotIsGoneBeforeItsFunctionRuns();
    void callerWrapsEveryCall();
    void clearBadKeepsLiveFunctions();
    void clearAllStopsEveryKind();

private:
    QJSValue function(const QString &body);

    std::unique_ptr<QJSEngine> engine;
    std::unique_ptr<ScriptTimers> timers;
};

void TestScriptTimers::init()
{
    engine = std::make_unique<QJSEngine>();
    timers = std::make_unique<ScriptTimers>();
    engine->globalObject().setProperty("calls", 0);
}

// The timer tables go before the engine, so that functions they still hold are released while
// their engine exists.
void TestScriptTimers::cleanup()
{
    timers.reset();
    engine.reset();
}

// The outer parentheses make the text an expression, so evaluate() returns the function itself
// without calling it.
QJSValue TestScriptTimers::function(const QString &body)
{
    return engine->evaluate("(function () { " + body + " })");
}

// The system may give a freed timer id out again. A script that kept an old id could then clear a
// timer that is not its own, so the ids must stay distinct even when the timers run strictly one
// after another, as these 50 do.
void TestScriptTimers::idsAreNeverHandedOutTwice()
{
    QSet<int> seen;
    for (int i = 0; i < 50; ++i) {
        const int id = timers->set(ScriptTimers::Timeout, function("calls++;"), 1);
        QVERIFY(id > 0);
        QVERIFY(!seen.contains(id));
        seen.insert(id);
        // Each runs and frees its system timer before the next is started.
        QTRY_VERIFY(!timers->contains(ScriptTimers::Timeout, id));
    }
    QCOMPARE(engine->globalObject().property("calls").toInt(), 50);
}

void TestScriptTimers::refusesExpressionOrDelay_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<int>("delay");
    QTest::newRow("number") << "5" << 10;
    // Without the parentheses the braces would be read as a block and not as an object.
    QTest::newRow("plain object") << "({a: 1})" << 10;
    QTest::newRow("undefined") << "undefined" << 10;
    QTest::newRow("negative delay") << "(function () {})" << -1;
}

void TestScriptTimers::refusesExpressionOrDelay()
{
    QFETCH(QString, expression);
    QFETCH(int, delay);
    const QJSValue value = engine->evaluate(expression);
    for (ScriptTimers::Kind kind : {ScriptTimers::Timeout, ScriptTimers::Interval})
        QCOMPARE(timers->set(kind, value, delay), -1);
    // A scheduled call takes a date and no delay, so the negative-delay row, whose function is
    // valid, is left out here.
    if (delay >= 0)
        QCOMPARE(timers->setSheduler(value, QDateTime::currentDateTime()), -1);
    QCOMPARE(timers->count(), 0);
}

void TestScriptTimers::textEndsItsTimerWithoutRunning_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("timeout") << int(ScriptTimers::Timeout);
    QTest::newRow("interval") << int(ScriptTimers::Interval);
}

// A text is accepted and gets a valid id, but at its first expiry the entry is dropped without
// reaching the caller. That holds for the interval too, which would otherwise stay in the table
// and keep count() at 1.
void TestScriptTimers::textEndsItsTimerWithoutRunning()
{
    QFETCH(int, kind);
    int calls = 0;
    timers->setCaller([&](QJSValue &) { ++calls; });
    const int id = timers->set(ScriptTimers::Kind(kind), QJSValue("calls++"), 10);
    QVERIFY(id > 0);
    QTRY_COMPARE(timers->count(), 0);
    QCOMPARE(calls, 0);
}

void TestScriptTimers::oneShotIsGoneBeforeItsFunctionRuns()
{
    // Starts as true, so the wait below succeeds only after the caller has run and found the id
    // missing. The lambda reads id by reference; it is assigned before the event loop can fire the
    // timer.
    bool presentDuringCall = true;
    int id = 0;
    timers->setCaller(
        [&](QJSValue &) { presentDuringCall = timers->contains(ScriptTimers::Timeout, id); });
    id = timers->set(ScriptTimers::Timeout, function(""), 5);
    QTRY_VERIFY(!presentDuringCall);
}

void TestScriptTimers::callerWrapsEveryCall()
{
    int wrapped = 0;
    timers->setCaller([&](QJSValue &f) {
        ++wrapped;
        f.call();
    });
    const int id = timers->set(ScriptTimers::Interval, function("calls++;"), 10);
    QTRY_VERIFY(engine->globalObject().property("calls").toInt() >= 3);
    timers->clear(ScriptTimers::Interval, id);
    // Had any call bypassed the caller, calls would be ahead of wrapped.
    QCOMPARE(wrapped, engine->globalObject().property("calls").toInt());
}

void TestScriptTimers::clearBadKeepsLiveFunctions()
{
    QJSEngine other;
    const int alive = timers->set(ScriptTimers::Interval, function(""), 60000);
    const int ofOther =
        timers->set(ScriptTimers::Interval, other.evaluate("(function () {})"), 60000);
    const int timeoutOfOther =
        timers->set(ScriptTimers::Timeout, other.evaluate("(function () {})"), 60000);
    {
        // Created on the heap so that this engine can be deleted while its timer entry remains,
        // whereas the engine named other lives until the test returns.
        QJSEngine *third = new QJSEngine;
        timers->setSheduler(third->evaluate("(function () {})"), QDateTime::currentDateTime());
        delete third;
    }
    // Only the scheduled entry has lost its engine. The two timers of the other living engine must
    // survive along with the fixture's own.
    timers->clearBad();
    QCOMPARE(timers->count(), 3);
    QVERIFY(timers->contains(ScriptTimers::Interval, alive));
    QVERIFY(timers->contains(ScriptTimers::Interval, ofOther));
    QVERIFY(timers->contains(ScriptTimers::Timeout, timeoutOfOther));
}

void TestScriptTimers::clearAllStopsEveryKind()
{
    timers->set(ScriptTimers::Timeout, function("calls++;"), 20);
    timers->set(ScriptTimers::Interval, function("calls++;"), 20);
    timers->setSheduler(function("calls++;"), QDateTime::currentDateTime().addSecs(2));
    QCOMPARE(timers->count(), 3);
    timers->clearAll();
    QCOMPARE(timers->count(), 0);
    // Five times the 20 ms delay: a timeout or interval still running would have raised calls by
    // then. The scheduled call is due only after about 2 s, so the count above is what covers it.
    QTest::qWait(100);
    QCOMPARE(engine->globalObject().property("calls").toInt(), 0);
}

QTEST_GUILESS_MAIN(TestScriptTimers)
#include "tst_scripttimers.moc"
