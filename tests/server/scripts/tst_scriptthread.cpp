/*
 * Drives a ScriptThread on a real QThread and judges it by the text files its scripts write. Each
 * test puts its scripts into a temporary program folder before startThread, because they load as
 * the thread starts, then emits console signals from its own thread and polls the files. The host
 * works on a console map and a console that the fixture owns, so the thread has to end before
 * either goes.
 */
#include "server/model/zuvivpku.h"
#include "server/scripts/scriptthread.h"
#include "server/scripts/zuvivscript.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// A file that can't be opened gives an empty list, so a test can poll it before the script has
// created it.
QStringList lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// The script host on its own thread, as the server runs it: queued console signals and the
// shutdown of a busy script.
class tst_ScriptThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void signalDuringScriptWaitsForItsEnd();
    void interruptEndsScriptStuckInLoop_data();
    void interruptEndsScriptStuckInLoop();

private:
    void writeScript(const QString &name, const QByteArray &text);
    void startThread();
    bool stopThread(int waitMs);

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<ZuvivPKU> pku;
    QMap<quint8, ZuvivPKU *> consoles;
    QThread *thread = nullptr;
    ScriptThread *host = nullptr;
};

void tst_ScriptThread::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    setProgramFolder(folder->path());
    QVERIFY(QDir().mkpath(folder->filePath("Scripts/ScriptsServer")));
    pku = std::make_unique<ZuvivPKU>();
    pku->numPKU = 1;
    consoles = {{1, pku.get()}};
}

// The thread goes first because the host may still reach the console through the map. A test that
// stopped the thread itself has left the pointer null, and the wait is skipped.
void tst_ScriptThread::cleanup()
{
    if (thread)
        stopThread(5000);
    pku.reset();
    folder.reset();
}

void tst_ScriptThread::writeScript(const QString &name, const QByteArray &text)
{
    QFile file(folder->filePath("Scripts/ScriptsServer/" + name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

void tst_ScriptThread::startThread()
{
    thread = new QThread;
    host = new ScriptThread;
    host->moveToThread(thread);
    // The host already lives in the new thread, so process() runs there and not in the test's
    // thread.
    connect(thread, &QThread::started, host, &ScriptThread::process);
    connect(thread, &QThread::finished, host, &QObject::deleteLater);
    host->setConsoles(&consoles);
    thread->start();
}

// Returns false if the thread outlives the wait; the QThread is then left undeleted, since
// destroying one that still runs aborts the program. Both pointers are cleared either way, so
// cleanup does not stop it again.
bool tst_ScriptThread::stopThread(int waitMs)
{
    // Called directly from the test's thread: a queued call would sit behind the very script it
    // has to end, and quit() takes effect only once that script gives control back.
    host->interruptScripts();
    thread->quit();
    const bool stopped = thread->wait(waitMs);
    if (stopped)
        delete thread;
    thread = nullptr;
    host = nullptr;
    return stopped;
}

void tst_ScriptThread::signalDuringScriptWaitsForItsEnd()
{
    writeScript("order.js", "armMorv.signalUpdateSh.connect(function(p, z) {"
                            "  armMorv.writeFile('order.txt', 'zone ' + p + ' ' + z); });\n"
                            "armMorv.signalPollFinished.connect(function(p) {"
                            "  armMorv.writeFile('order.txt', 'busy start');"
                            "  var t = Date.now(); while (Date.now() - t < 500) {}"
                            "  armMorv.writeFile('order.txt', 'busy end'); });\n"
                            "armMorv.writeFile('order.txt', 'loaded');\n");
    startThread();
    const QString order = logPath() + "/order.txt";
    QTRY_COMPARE_WITH_TIMEOUT(lines(order), QStringList({"loaded"}), 5000);
    emit pku->signalPollFinished(1);
    // Two lines mean the handler has reached its 500 ms loop, so the next signal is emitted while
    // the script is busy.
    QTRY_COMPARE_WITH_TIMEOUT(lines(order).size(), 2, 5000);
    emit pku->signalUpdateSh(1, 258);
    QTRY_COMPARE_WITH_TIMEOUT(lines(order).size(), 4, 5000);
    QCOMPARE(lines(order), QStringList({"loaded", "busy start", "busy end", "zone 1 258"}));
}

void tst_ScriptThread::interruptEndsScriptStuckInLoop_data()
{
    QTest::addColumn<bool>("whileLoading");
    QTest::newRow("in a signal handler") << false;
    QTest::newRow("while loading") << true;
}

void tst_ScriptThread::interruptEndsScriptStuckInLoop()
{
    QFETCH(bool, whileLoading);
    if (whileLoading) {
        writeScript("a.js", "armMorv.writeFile('a.txt', 'looping'); while (true) {}\n");
        writeScript("b.js", "armMorv.writeFile('b.txt', 'loaded');\n");
    } else {
        writeScript("a.js", "armMorv.signalPollFinished.connect(function(p) {"
                            " armMorv.writeFile('a.txt', 'looping'); while (true) {} });\n");
    }
    startThread();
    if (!whileLoading) {
        // A signal emitted before the script has connected its handler would be lost.
        QTest::qWait(200);
        emit pku->signalPollFinished(1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(lines(logPath() + "/a.txt"), QStringList({"looping"}), 5000);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(stopThread(5000));
    QVERIFY(timer.elapsed() < 2000);
    // Nothing was logged for the interrupted evaluation, and the later file did not run.
    QVERIFY(lines(logPath() + "/script.log").isEmpty());
    QVERIFY(lines(logPath() + "/b.txt").isEmpty());
}

QTEST_GUILESS_MAIN(tst_ScriptThread)
#include "tst_scriptthread.moc"
