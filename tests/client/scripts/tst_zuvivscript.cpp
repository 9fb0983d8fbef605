// The client's script host over a registry of cached fixture consoles, scripts in a temporary
// program folder: engines and their lifetime, the autorun folder, the script log, forwarded
// console signals, the queries and the constants of armMorv.
#include "client/link/pkucache.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/scripts/zuvivscript.h"
#include "server/journal/adcvaluetext.h"
#include "server/model/bindata.h"
#include "server/scripts/udpsocket.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/smtppeer.h"

#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QMetaProperty>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <functional>
#include <memory>
#include <unistd.h>

namespace {

// Consoles 1 and 2 of server 3 and console 1 of server 5.
constexpr ushort key31 = 3 * 256 + 1;
// The server number is the high byte of a key and the console number the low one: key31 is 769,
// key32 is 770 and key51 is 1281, the numbers scripts see.
constexpr ushort key32 = 3 * 256 + 2;
constexpr ushort key51 = 5 * 256 + 1;
// No fixture is stored under this key. Script expressions write it as 2313, which is 9 * 256 + 9.
constexpr ushort absent = 9 * 256 + 9;

// Builds one console with two devices, two partitions and a partition group. Exit 1 and relay 1 of
// device 2 share the number 0x0201 on purpose: the queries can then show that their states are
// kept apart.
ConsoleFixture fixture(quint8 console, quint16 version)
{
    ConsoleFixture f(console);
    f.version(version).description(QStringLiteral("Пульт %1").arg(console));
    f.device(2, 2, 120, QStringLiteral("Сигнал-20П"), 10)
        .zone(2, 5, QStringLiteral("Склад"), 10)
        .zone(2, 6, QStringLiteral("Двор"), 11)
        .exit(2, 1, 11)
        .relay(2, 1, QStringLiteral("Сирена"));
    f.device(3, 16, 215, QStringLiteral("С2000-2"), 11).reader(3, 1, QStringLiteral("Дверь"));
    f.partition(10, QStringLiteral("Склад")).partition(11, QStringLiteral("Офис"));
    // The partitions are listed out of order so that a query can show the stored order is kept,
    // not sorted.
    f.partitionGroup(4, {11, 10});
    f.config.deviceTypeNames.insert(2, QStringLiteral("Сигнал-20П"));
    f.config.deviceTypeNames.insert(16, QStringLiteral("С2000-2"));
    return f;
}

// A file that cannot be opened reads as empty text, so an empty scriptLog() means that nothing was
// logged, whether or not the log exists.
QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Creates the parent folders first, so a test may name a file in a folder that is not there yet.
// The file is closed on return, hence complete before a script is run from it.
bool writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Objects given to deleteLater() go only when their DeferredDelete event is delivered. Test
// functions do not return to an event loop between steps, so that event type is sent explicitly
// before the ordinary ones.
void settleDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

// A slot taking a program type by the name the host's own control slots use.
class ProgramTaker : public ZuvivScript
{
    Q_OBJECT

public slots:
    // Each call appends three numbers in argument order, so one flat list shows both the values
    // and the number of calls.
    void take(controlRL prog, controlRD reader, controlBP beep)
    {
        taken << int(prog) << int(reader) << int(beep);
    }

public:
    QList<int> taken;
};

// Each test works on its own folder, registry and host. Input comes from script files run by the
// host, from registry signals emitted by the test, or from expressions evaluated in the separate
// probe engine. Scripts answer through the host's signalPlayWav and signalTextToSpech, which a
// QSignalSpy counts and reads, so these two often carry test results and have nothing to do with
// sound.
class TestZuvivScript : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replacesEngineOfSameFileAtOnceAndDeletesItLater();
    void scriptDeletedFromDiskRemovesOldEngineAndRunsNothing();
    void autorunAndMenuScriptOfOneNameRunSideBySide();
    void logsOneLinePerSyntaxErrorAndKeepsEngine();
    void emptyOrMissingFileMakesNoEngineAndNoLine();
    void givesExactlyTheSixGlobals();
    void autorunTakesOnlyReadableJsFilesOfItsFolder();
    void autorunWithoutRegistryRunsNothing();
    void restartStopsMenuScriptsAndConnectsOnce();
    void stoppedEngineSurvivesUntilItsCodeReturns();
    void channelsBelongToTheirEngine();
    void hostTakesEnginesAwaitingDeletionWithIt();

    void forwardsRegistrySignalToScripts_data();
    void forwardsRegistrySignalToScripts();
    void otherRegistrySignalsReachNoScript();
    void analogValueOfUnknownConsoleStillGoesOut();
    void analogValueTextUsesFoundDevice();
    void analogKinds_data();
    void analogKinds();

    void queries_data();
    void queries();
    void versionFollowsTheServerWhileLinked();

    void constants_data();
    void constants();
    void constantsAreReadOnlyAndComplete();
    void programSlotsTakeConstantsOrNumbers();
    void networkFinishedWithoutReplyDoesNothing();
    void httpGetsRunAFewAtOnceEachWithinItsTimeout();

private:
    // autoRunFolder() already ends in a separator and menuFolder() does not. The host finds
    // engines by path text, so both helpers must spell a path just as the host does.
    QString autorun(const QString &name) const { return ZuvivScript::autoRunFolder() + name; }
    QString menu(const QString &name) const { return ZuvivScript::menuFolder() + '/' + name; }
    QString scriptLog() const { return readAll(logPath() + QStringLiteral("/script.log")); }
    // Evaluates a script expression against the host in an engine of the test's own.
    QString eval(const QString &expression);

    // The registry is given plain pointers to events and alarms, the host one to the registry, and
    // the probe wraps the host. Users stand after what they use, so reverse destruction would also
    // take them first.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ZuvivCEvents> events;
    std::unique_ptr<ZuvivCAlarms> alarms;
    std::unique_ptr<ZuvivCPKU> registry;
    std::unique_ptr<ZuvivScript> host;
    std::unique_ptr<QJSEngine> probe;
};

// Runs before each test and each data row, so a row may change states or rebuild the registry
// without touching the next one.
void TestZuvivScript::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Must come before any path is built, so that files land in this test's temporary folder and
    // not in an earlier one.
    setProgramFolder(dir->path());
    bindata::initTypeVersions();
    QVERIFY(savePkuCache(fixture(1, 200).config, pkuCachePath(3, 1), 1));
    // Console 2 differs in two ways that the queries rely on: its version is 199, just below the
    // 200 of console 1, and its table has a name for device type 255.
    ConsoleFixture second = fixture(2, 199);
    second.config.deviceTypeNames.insert(255, QStringLiteral("Не задан"));
    QVERIFY(savePkuCache(second.config, pkuCachePath(3, 2), 1));
    QVERIFY(savePkuCache(fixture(1, 205).config, pkuCachePath(5, 1), 1));
    events = std::make_unique<ZuvivCEvents>();
    alarms = std::make_unique<ZuvivCAlarms>();
    registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
    // Loaded out of order on purpose: getListPKU() is expected to return the keys in ascending
    // order.
    for (ushort key : {key51, key31, key32})
        registry->loadPKU(key);
    QCOMPARE(registry->mapPKU.size(), 3);
    host = std::make_unique<ZuvivScript>();
    host->setCPKU(registry.get());
    probe = std::make_unique<QJSEngine>();
    probe->globalObject().setProperty(QStringLiteral("armMorv"), probe->newQObject(host.get()));
}

// Takes things down from user to used: the probe that wraps the host, the host, the registry, then
// the events and alarms it points to. Deferred deletions are carried out before the folder is
// removed, so nothing of the test is still alive without its files.
void TestZuvivScript::cleanup()
{
    probe.reset();
    host.reset();
    registry.reset();
    alarms.reset();
    events.reset();
    settleDeletions();
    dir.reset();
}

// The result goes through JSON.stringify, so lists, numbers and text can all be compared as one
// string: a text result keeps its quotes and undefined reads as "undefined". A thrown exception
// becomes text starting with "error: ", so the failed comparison shows its message.
QString TestZuvivScript::eval(const QString &expression)
{
    const QJSValue v = probe->evaluate(QStringLiteral("JSON.stringify(%1)").arg(expression));
    return v.isError() ? QStringLiteral("error: ") + v.toString() : v.toString();
}

void TestZuvivScript::replacesEngineOfSameFileAtOnceAndDeletesItLater()
{
    const QString path = menu(QStringLiteral("a.js"));
    // The handler answers each zone signal once, so the number of plays equals the number of live
    // engines listening.
    QVERIFY(writeText(path, "armMorv.signalUpdateSh.connect(function (k, z) {\n"
                            "    armMorv.signalPlayWav('zone ' + z);\n});\n"));
    QSignalSpy played(host.get(), &ZuvivScript::signalPlayWav);
    host->runScript(path);
    // A QPointer turns null when the engine is destroyed, which lets the test tell a replaced
    // engine from a deleted one.
    QPointer<QJSEngine> first = host->engine(path);
    QVERIFY(first);
    host->runScript(path);
    QPointer<QJSEngine> second = host->engine(path);
    QVERIFY(second);
    QVERIFY(second != first);
    QCOMPARE(host->enginePaths(), QStringList{path});
    // Deleted on the return to the event loop, not under the caller.
    QVERIFY(first);
    settleDeletions();
    QVERIFY(!first);
    // 0x0205 is device 2, zone 5, which a script sees as 2 * 256 + 5 = 517. Two plays here would
    // mean that the replaced engine was still connected.
    emit registry->signalUpdateSh(key31, 0x0205);
    QCOMPARE(played.size(), 1);
    QCOMPARE(played.at(0).at(0).toString(), QStringLiteral("zone 517"));
}

void TestZuvivScript::scriptDeletedFromDiskRemovesOldEngineAndRunsNothing()
{
    const QString path = menu(QStringLiteral("gone.js"));
    QVERIFY(writeText(path, "armMorv.signalUpdateSh.connect(function () {"
                            " armMorv.signalPlayWav('x'); });\n"));
    host->runScript(path);
    QPointer<QJSEngine> old = host->engine(path);
    QVERIFY(old);
    QVERIFY(QFile::remove(path));
    // The earlier engine must go even though there is no text to replace it with; otherwise a
    // script removed by the operator would keep answering signals.
    host->runScript(path);
    QVERIFY(!host->engine(path));
    QVERIFY(host->enginePaths().isEmpty());
    settleDeletions();
    QVERIFY(!old);
    QSignalSpy played(host.get(), &ZuvivScript::signalPlayWav);
    // The emission shows that the old handler is disconnected, not merely missing from
    // enginePaths().
    emit registry->signalUpdateSh(key31, 0x0205);
    QCOMPARE(played.size(), 0);
}

// Engines are told apart by full path, so two files of one name in different folders do not
// replace each other.
void TestZuvivScript::autorunAndMenuScriptOfOneNameRunSideBySide()
{
    const QByteArray text = "armMorv.signalPlayWav(scriptPatch + '/' + scriptFileName);\n";
    QVERIFY(writeText(autorun(QStringLiteral("same.js")), text));
    QVERIFY(writeText(menu(QStringLiteral("same.js")), text));
    QSignalSpy played(host.get(), &ZuvivScript::signalPlayWav);
    // Autorun has to come first: it stops the scripts that are already running, the menu script
    // among them.
    host->runAutoRun();
    host->runScript(menu(QStringLiteral("same.js")));
    QCOMPARE(host->enginePaths().size(), 2);
    QVERIFY(host->engine(autorun(QStringLiteral("same.js"))));
    QVERIFY(host->engine(menu(QStringLiteral("same.js"))));
    QCOMPARE(played.size(), 2);
    // scriptPatch holds the folder without a closing separator, while autoRunFolder() ends in one;
    // cleanPath() removes it before the comparison.
    QCOMPARE(played.at(0).at(0).toString(),
             QDir::cleanPath(ZuvivScript::autoRunFolder()) + QStringLiteral("/same.js"));
    QCOMPARE(played.at(1).at(0).toString(), menu(QStringLiteral("same.js")));
}

void TestZuvivScript::logsOneLinePerSyntaxErrorAndKeepsEngine()
{
    const QString path = menu(QStringLiteral("bad.js"));
    // The error is on the third line, but the whole file is parsed before any of it runs, so the
    // first statement is not executed either.
    QVERIFY(writeText(path, "armMorv.signalPlayWav('before');\nvar a = 1;\nvar b = ;\n"));
    host->runScript(path);
    QVERIFY(host->engine(path));
    // Empty parts are skipped so that the newline closing a log line does not count as a second
    // line.
    const QStringList lines = scriptLog().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    // The pattern fixes the shape of a log line: date and time in brackets, the file name without
    // its folder, the line number and the engine's message.
    const QRegularExpression line(QStringLiteral(
        R"(^\[\d\d\.\d\d\.\d\d, \d\d:\d\d:\d\d\] Script \(bad\.js\) error at line 3: SyntaxError: .+$)"));
    QVERIFY2(line.match(lines.at(0)).hasMatch(), qPrintable(lines.at(0)));

    // A runtime error keeps what the script did before it.
    const QString runtime = menu(QStringLiteral("late.js"));
    QVERIFY(writeText(runtime, "armMorv.signalUpdateSh.connect(function () {"
                               " armMorv.signalPlayWav('kept'); });\nnoSuchFunction();\n"));
    host->runScript(runtime);
    QVERIFY(
        scriptLog().contains(QStringLiteral("Script (late.js) error at line 2: ReferenceError")));
    QSignalSpy played(host.get(), &ZuvivScript::signalPlayWav);
    emit registry->signalUpdateSh(key31, 1);
    QCOMPARE(played.size(), 1);
}

// An empty file and a missing one are treated alike: no engine is registered and nothing is
// written to the log.
void TestZuvivScript::emptyOrMissingFileMakesNoEngineAndNoLine()
{
    const QString empty = menu(QStringLiteral("empty.js"));
    QVERIFY(writeText(empty, ""));
    host->runScript(empty);
    host->runScript(menu(QStringLiteral("missing.js")));
    QVERIFY(host->enginePaths().isEmpty());
    QCOMPARE(scriptLog(), QString());
}

void TestZuvivScript::givesExactlyTheSixGlobals()
{
    // The script lies in a subfolder so that scriptPatch can be seen to be the script's own folder
    // and not the menu folder.
    const QString path = menu(QStringLiteral("sub/globals.js"));
    QVERIFY(writeText(path, "armMorv.signalPlayWav(JSON.stringify(Object.getOwnPropertyNames(this)"
                            ".sort()));\narmMorv.signalTextToSpech(JSON.stringify([typeof mqtt,"
                            " scriptPatch, scriptFileName, typeof udpSocket.writeDatagram,"
                            " typeof smtp.send, typeof sms.sendMsg]));\n"));
    // The script reports twice, through two signals, so that the list of names and the list of
    // values cannot be confused.
    QSignalSpy names(host.get(), &ZuvivScript::signalPlayWav);
    QSignalSpy values(host.get(), &ZuvivScript::signalTextToSpech);
    host->runScript(path);
    QCOMPARE(names.size(), 1);
    // A bare engine supplies the names that belong to JavaScript itself. Taking them away from
    // what the script saw leaves the names the host added.
    QJSEngine plain;
    QStringList builtIn = plain.globalObject().toVariant().toMap().keys();
    // Own property names include those that cannot be enumerated, such as the built-in
    // constructors, which the script's list contains too.
    const QJSValue own = plain.evaluate(QStringLiteral("Object.getOwnPropertyNames(this)"));
    builtIn = own.toVariant().toStringList();
    QStringList seen =
        QJsonDocument::fromJson(names.at(0).at(0).toString().toUtf8()).toVariant().toStringList();
    for (const QString &name : builtIn)
        seen.removeAll(name);
    seen.sort();
    QCOMPARE(seen,
             (QStringList{"armMorv", "scriptFileName", "scriptPatch", "sms", "smtp", "udpSocket"}));
    QCOMPARE(values.size(), 1);
    const QString folder = ZuvivScript::menuFolder() + QStringLiteral("/sub");
    // typeof gives "undefined" for mqtt, as that name is not provided, while the three channel
    // objects each offer the function asked for.
    QCOMPARE(values.at(0).at(0).toString(),
             QStringLiteral(R"(["undefined","%1","globals.js","function","function","function"])")
                 .arg(folder));
}

void TestZuvivScript::autorunTakesOnlyReadableJsFilesOfItsFolder()
{
    const QByteArray text = "armMorv.signalPlayWav(scriptFileName);\n";
    QVERIFY(writeText(autorun(QStringLiteral("one.js")), text));
    QVERIFY(writeText(autorun(QStringLiteral("two.js")), text));
    // This file and the next three entries each break one condition: .js must be the last suffix,
    // subfolders are not searched, a folder is no script, and the file must be readable.
    QVERIFY(writeText(autorun(QStringLiteral("x.js.txt")), text));
    QVERIFY(writeText(autorun(QStringLiteral("inner/deep.js")), text));
    QVERIFY(QDir().mkpath(autorun(QStringLiteral("folder.js"))));
    QVERIFY(writeText(autorun(QStringLiteral("locked.js")), text));
    QVERIFY(QFile::setPermissions(autorun(QStringLiteral("locked.js")), QFileDevice::WriteOwner));
    QSignalSpy played(host.get(), &ZuvivScript::signalPlayWav);
    host->runAutoRun();
    QStringList ran;
    for (const QList<QVariant> &args : played)
        ran << args.at(0).toString();
    // The order in which the scripts run is left open, so the names are sorted before they are
    // compared.
    ran.sort();
    // Whoever may read any file (root) reads the locked one too.
    QStringList expected{"one.js", "two.js"};
    // "locked.js" sorts before "one.js", so putting it first keeps the expected list in the order
    // of the sorted one.
    if (::geteuid() == 0)
        expected.prepend(QStringLiteral("locked.js"));
    QCOMPARE(ran, expected);
}

void TestZuvivScript::autorunWithoutRegistryRunsNothing()
{
    QVERIFY(writeText(autorun(QStringLiteral("one.js")), "armMorv.signalPlayWav('x');\n"));
    // This host is never given a registry by setCPKU(), and without one runAutoRun() must leave
    // even a valid script alone.
    ZuvivScript bare;
    QSignalSpy played(&bare, &ZuvivScript::signalPlayWav);
    bare.runAutoRun();
    QCOMPARE(played.size(), 0);
    QVERIFY(bare.enginePaths().isEmpty());
}

void TestZuvivScript::restartStopsMenuScriptsAndConnectsOnce()
{
    const QByteArray text = "armMorv.signalUpdateSh.connect(function (k, z) {"
                            " armMorv.signalPlayWav(scriptFileName); });\n";
    QVERIFY(writeText(autorun(QStringLiteral("auto.js")), text));
    QVERIFY(writeText(menu(QStringLiteral("menu.js")), text));
    host->runAutoRun();
    host->runScript(menu(QStringLiteral("menu.js")));
    QCOMPARE(host->enginePaths().size(), 2);

    // The window's restart: the data side is rebuilt, the host given the new registry.
    registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
    registry->loadPKU(key31);
    // The assignment above destroyed the old registry, so the host needs the new one before
    // scripts run again. The repeated call checks that the same registry is not connected twice.
    host->setCPKU(registry.get());
    host->setCPKU(registry.get());
    host->runAutoRun();
    // Only the autorun script is started again. A menu script was the operator's choice and does
    // not come back by itself.
    QCOMPARE(host->enginePaths(), QStringList{autorun(QStringLiteral("auto.js"))});
    settleDeletions();

    // The spies are set up after the restart, so they count only what comes from the new registry.
    // A double connection would show as two forwarded signals.
    QSignalSpy forwarded(host.get(), &ZuvivScript::signalUpdateSh);
    QSignalSpy played(host.get(), &ZuvivScript::signalPlayWav);
    emit registry->signalUpdateSh(key31, 0x0205);
    QCOMPARE(forwarded.size(), 1);
    QCOMPARE(played.size(), 1);
    QCOMPARE(played.at(0).at(0).toString(), QStringLiteral("auto.js"));
}

void TestZuvivScript::stoppedEngineSurvivesUntilItsCodeReturns()
{
    // The script's signal stands for a message box: C++ code running a nested event loop on
    // the script's behalf, during which the operator restarts the links.
    const QString path = menu(QStringLiteral("box.js"));
    QVERIFY(
        writeText(path, "armMorv.signalPlayWav('box');\narmMorv.signalTextToSpech('after');\n"));
    // These are filled in by the lambda while runScript() is still on the stack and checked after
    // it returns, because a failed QVERIFY inside the lambda would leave only the lambda.
    QPointer<QJSEngine> inBox;
    bool aliveAfterStop = false;
    bool interrupted = false;
    connect(host.get(), &ZuvivScript::signalPlayWav, this, [&] {
        // While this object stands, the host knows that C++ code is running for a script, so an
        // engine stopped now must not be destroyed under the code that will return into it.
        ZuvivScript::NestedLoop loop(host.get());
        // The engine can be found by path while its first evaluation is still going on. It is
        // looked up before runAutoRun(), which takes it off the list.
        inBox = host->engine(path);
        host->runAutoRun();
        // Delivers pending deletions with the script still on the stack. An engine simply handed
        // to deleteLater() could be destroyed here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        aliveAfterStop = !inBox.isNull();
        // The interrupted flag is what makes the engine leave the evaluation when control returns
        // to it, instead of going on to the second statement.
        interrupted = inBox && inBox->isInterrupted();
    });
    QSignalSpy after(host.get(), &ZuvivScript::signalTextToSpech);
    host->runScript(path);
    QVERIFY(aliveAfterStop);
    QVERIFY(interrupted);
    // Stopped: the rest of its code does not run, and no error is logged for it.
    QCOMPARE(after.size(), 0);
    QCOMPARE(scriptLog(), QString());
    QVERIFY(host->enginePaths().isEmpty());
    // With the script's code off the stack nothing holds the engine any longer, so now its
    // deletion has to go through.
    settleDeletions();
    QVERIFY(!inBox);
}

void TestZuvivScript::channelsBelongToTheirEngine()
{
    // Binding to port 0 lets the system pick a free port. It is closed again so that the script
    // can bind the same number.
    QUdpSocket probePort;
    QVERIFY(probePort.bind(QHostAddress::LocalHost, 0));
    const quint16 port = probePort.localPort();
    probePort.close();
    const QString listener = menu(QStringLiteral("listener.js"));
    QVERIFY(
        writeText(listener, QStringLiteral("udpSocket.bind(%1);\n"
                                           "udpSocket.readDatagram.connect(function (d, h) {\n"
                                           "    armMorv.signalPlayWav(scriptFileName + ':' + d);\n"
                                           "});\n")
                                .arg(port)
                                .toUtf8()));
    const QString other = menu(QStringLiteral("other.js"));
    // This script connects to readDatagram but binds nothing. If the two engines shared one
    // socket, it would hear the listener's datagram as well.
    QVERIFY(writeText(other, "udpSocket.readDatagram.connect(function (d) {\n"
                             "    armMorv.signalPlayWav(scriptFileName + ':' + d);\n});\n"));
    host->runScript(listener);
    host->runScript(other);
    // The socket is found as a child of its engine, so it is destroyed together with it; that is
    // how stopping a script frees its port.
    QVERIFY(host->engine(listener)->findChild<UdpSocket *>() !=
            host->engine(other)->findChild<UdpSocket *>());
    QSignalSpy played(host.get(), &ZuvivScript::signalPlayWav);
    QUdpSocket sender;
    sender.writeDatagram("ping", QHostAddress::LocalHost, port);
    QTRY_COMPARE(played.size(), 1);
    QCOMPARE(played.at(0).at(0).toString(), QStringLiteral("listener.js:ping"));

    // Stopped scripts take their channels with them: nothing listens any more.
    host->stopAll();
    sender.writeDatagram("again", QHostAddress::LocalHost, port);
    // The absence of a signal cannot be polled for, so the test gives a wrongly delivered datagram
    // a fixed time to arrive.
    QTest::qWait(200);
    QCOMPARE(played.size(), 1);
}

void TestZuvivScript::hostTakesEnginesAwaitingDeletionWithIt()
{
    const QString path = menu(QStringLiteral("twice.js"));
    QVERIFY(writeText(path, "armMorv.signalUpdateSh.connect(function () {});\n"));
    host->runScript(path);
    QPointer<QJSEngine> replaced = host->engine(path);
    // The second run leaves the first engine waiting for its deferred deletion, so the host now
    // has one engine of each kind.
    host->runScript(path);
    QPointer<QJSEngine> current = host->engine(path);
    QVERIFY(replaced && current);
    // The probe wraps the host and therefore goes before it.
    probe.reset();
    host.reset();
    // No deferred deletions have been delivered since the replacement, so a null pointer here
    // means that the host destroyed the waiting engine itself.
    QVERIFY(!replaced);
    QVERIFY(!current);
    // The registry's signals reach nothing that is gone.
    emit registry->signalUpdateSh(key31, 1);
    settleDeletions();
}

// Each row pairs a registry signal with the text a script should report: the name of the host's
// signal, then its arguments in order. Keys and element numbers appear in decimal, so key31 reads
// 769 and 0x0205 reads 517.
void TestZuvivScript::forwardsRegistrySignalToScripts_data()
{
    QTest::addColumn<std::function<void(ZuvivCPKU *)>>("emitter");
    QTest::addColumn<QString>("seen");
    using Fn = std::function<void(ZuvivCPKU *)>;
    QTest::newRow("poll") << Fn([](ZuvivCPKU *r) { emit r->signalPollFinished(key31); })
                          << "signalPollFinished:769";
    QTest::newRow("device") << Fn([](ZuvivCPKU *r) { emit r->signalUpdateDeviceState(key32, 3); })
                            << "signalUpdateDeviceState:770,3";
    QTest::newRow("zone") << Fn([](ZuvivCPKU *r) { emit r->signalUpdateSh(key31, 0x0205); })
                          << "signalUpdateSh:769,517";
    // The host's names differ from the registry's here: signalUpdateEx arrives as
    // signalUpdateExit, signalUpdateRl as signalUpdateRelay and signalUpdateRd as
    // signalUpdateReader.
    QTest::newRow("exit") << Fn([](ZuvivCPKU *r) { emit r->signalUpdateEx(key31, 0x0201); })
                          << "signalUpdateExit:769,513";
    QTest::newRow("relay") << Fn([](ZuvivCPKU *r) { emit r->signalUpdateRl(key51, 0x0202); })
                           << "signalUpdateRelay:1281,514";
    QTest::newRow("reader") << Fn([](ZuvivCPKU *r) { emit r->signalUpdateRd(key31, 0x0301); })
                            << "signalUpdateReader:769,769";
    QTest::newRow("part") << Fn([](ZuvivCPKU *r) { emit r->signalUpdatePart(key31, 10); })
                          << "signalUpdatePart:769,10";
    QTest::newRow("gpart") << Fn([](ZuvivCPKU *r) { emit r->signalUpdateGPart(key31, 4); })
                           << "signalUpdateGPart:769,4";
    // Kind 7 goes out as signalUpdateCount. The value needs more than 32 bits, so it also shows
    // that counts are not narrowed on the way.
    QTest::newRow("adcv") << Fn([](ZuvivCPKU *r) {
        emit r->signalUpdateADCV(key31, 0x0205, QVariant(qulonglong(123456789012)), 7);
    }) << "signalUpdateCount:769,517,123456789012";
    QTest::newRow("adc") << Fn([](ZuvivCPKU *r) {
        // The console is known but no device list has been set, so the text expected is the one
        // for type 255. The zone number 5 is the low byte of 0x0205.
        emit r->signalUpdateADC(key31, 0x0205, 77);
    }) << QStringLiteral("signalUpdateADC:769,517,77,") + adcValueText(255, 5, 77, 0);
}

void TestZuvivScript::forwardsRegistrySignalToScripts()
{
    QFETCH(std::function<void(ZuvivCPKU *)>, emitter);
    QFETCH(QString, seen);
    const QString path = menu(QStringLiteral("all.js"));
    // The script listens to all the names listed and reports each through signalTextToSpech. That
    // signal is left out of the list, since a handler on it would call itself without end.
    QVERIFY(writeText(path,
                      "['signalPollFinished', 'signalUpdateDeviceState', 'signalUpdateSh',\n"
                      " 'signalUpdateExit', 'signalUpdateRelay', 'signalUpdateReader',\n"
                      " 'signalUpdatePart', 'signalUpdateGPart', 'signalUpdateADC',\n"
                      " 'signalUpdateDust', 'signalUpdateCount', 'signalUpdateInterval',\n"
                      " 'signalAnswerGET', 'signalKeyPress', 'signalKeyRelease', 'signalPlayWav']\n"
                      ".forEach(function (name) {\n"
                      "    armMorv[name].connect(function () {\n"
                      "        armMorv.signalTextToSpech(name + ':' +\n"
                      "            Array.prototype.slice.call(arguments).join(','));\n"
                      "    });\n});\n"));
    host->runScript(path);
    // A name the host lacks would fail at connect() and be logged, so an empty log shows that all
    // the connections were made.
    QCOMPARE(scriptLog(), QString());
    QSignalSpy heard(host.get(), &ZuvivScript::signalTextToSpech);
    emitter(registry.get());
    // Exactly one report means that the registry signal reached its own counterpart and none of
    // the other signals listened to.
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard.at(0).at(0).toString(), seen);
}

void TestZuvivScript::otherRegistrySignalsReachNoScript()
{
    const QString path = menu(QStringLiteral("any.js"));
    QVERIFY(writeText(
        path, "['signalPollFinished', 'signalUpdateDeviceState', 'signalUpdateSh',\n"
              " 'signalUpdateExit', 'signalUpdateRelay', 'signalUpdateReader',\n"
              " 'signalUpdatePart', 'signalUpdateGPart', 'signalUpdateADC',\n"
              " 'signalUpdateDust', 'signalUpdateCount', 'signalUpdateInterval',\n"
              " 'signalAnswerGET', 'signalKeyPress', 'signalKeyRelease', 'signalPlayWav']\n"
              ".forEach(function (name) {\n"
              "    armMorv[name].connect(function () { armMorv.signalTextToSpech(name); });\n"
              "});\n"));
    host->runScript(path);
    QSignalSpy heard(host.get(), &ZuvivScript::signalTextToSpech);
    ZuvivCPKU *r = registry.get();
    emit r->signalUpdateCPKU();
    emit r->signalUpdateDeviceList(key31);
    emit r->signalUpdateDeviceAgreg(key31, 2);
    // This form without a value is a different signal from the one with three arguments, which is
    // forwarded; only the latter may reach scripts.
    emit r->signalUpdateADC(key31, 0x0205);
    emit r->signalShowADC(key31, 0x0205);
    emit r->signalUpdateAlarms(key31);
    emit r->signalUpdateEvents(key31);
    emit r->signalUpdateTableName(key31, 1);
    QCOMPARE(heard.size(), 0);
    // The script did listen: a forwarded one is heard.
    emit r->signalUpdateSh(key31, 1);
    QCOMPARE(heard.size(), 1);
}

void TestZuvivScript::analogValueOfUnknownConsoleStillGoesOut()
{
    QSignalSpy adc(host.get(), &ZuvivScript::signalUpdateADC);
    // The key is not in mapPKU. The value still goes out with its number and text, so a script
    // does not lose it for want of a console.
    emit registry->signalUpdateADC(absent, 0x0203, 90);
    QCOMPARE(adc.size(), 1);
    QCOMPARE(adc.at(0).at(0).value<ushort>(), absent);
    QCOMPARE(adc.at(0).at(1).value<ushort>(), ushort(0x0203));
    QCOMPARE(adc.at(0).at(2).value<uchar>(), uchar(90));
    // For an unknown console the text is made with type 0, unlike the 255 used when the console is
    // known but the device is not.
    QCOMPARE(adc.at(0).at(3).toString(), adcValueText(0, 3, 90, 0));
}

void TestZuvivScript::analogValueTextUsesFoundDevice()
{
    ZuvivPKU *pku = registry->mapPKU.value(key31);
    QVERIFY(pku);
    // A power supply reports voltages: its text differs from an unknown device's.
    pku->setDeviceList(205, {{2, 33}}, {{2, 150}});
    QSignalSpy adc(host.get(), &ZuvivScript::signalUpdateADC);
    // Element 1 of device 2. The device's type 33 and its value 150, both set above, are the first
    // and last arguments expected in adcValueText().
    emit registry->signalUpdateADC(key31, 0x0201, 120);
    QCOMPARE(adc.size(), 1);
    QCOMPARE(adc.at(0).at(3).toString(), adcValueText(33, 1, 120, 150));
    QVERIFY(adcValueText(33, 1, 120, 150) != adcValueText(255, 1, 120, 0));
}

// Kinds 7, 8 and 10 have a host signal each: count, interval and dust. An empty "seen" means that
// no signal may go out.
void TestZuvivScript::analogKinds_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("seen");
    QTest::newRow("count") << QVariant(qulonglong(5000000000)) << 7
                           << "signalUpdateCount:769,517,5000000000";
    QTest::newRow("count from text")
        << QVariant(QStringLiteral("42")) << 7 << "signalUpdateCount:769,517,42";
    QTest::newRow("interval") << QVariant(uint(3600)) << 8 << "signalUpdateInterval:769,517,3600";
    // 0x1234 does not fit a byte; its low byte 0x34 is 52, which is what the script sees.
    QTest::newRow("dust cut to a byte")
        << QVariant(uint(0x1234)) << 10 << "signalUpdateDust:769,517,52";
    // Values that are not numbers are dropped. Sending them as 0 would look like a real reading to
    // a script.
    QTest::newRow("count not a number") << QVariant(QStringLiteral("abc")) << 7 << "";
    QTest::newRow("interval not a number") << QVariant(QStringLiteral("x1")) << 8 << "";
    QTest::newRow("dust not a number") << QVariant() << 10 << "";
    // Kinds 0 and 9 carry a valid number here, so it is the kind alone that keeps them from being
    // forwarded.
    QTest::newRow("analog value kind") << QVariant(uint(5)) << 0 << "";
    QTest::newRow("other kind") << QVariant(uint(5)) << 9 << "";
}

void TestZuvivScript::analogKinds()
{
    QFETCH(QVariant, value);
    QFETCH(int, type);
    QFETCH(QString, seen);
    const QString path = menu(QStringLiteral("kinds.js"));
    QVERIFY(writeText(path,
                      "['signalUpdateCount', 'signalUpdateInterval', 'signalUpdateDust']\n"
                      ".forEach(function (name) {\n"
                      "    armMorv[name].connect(function (k, z, v) {\n"
                      "        armMorv.signalTextToSpech(name + ':' + k + ',' + z + ',' + v);\n"
                      "    });\n});\n"));
    host->runScript(path);
    QSignalSpy heard(host.get(), &ZuvivScript::signalTextToSpech);
    // The connections are direct, so the script has answered by the time emit returns and the
    // count can be checked at once.
    emit registry->signalUpdateADCV(key31, 0x0205, value, uchar(type));
    if (seen.isEmpty()) {
        QCOMPARE(heard.size(), 0);
    } else {
        QCOMPARE(heard.size(), 1);
        QCOMPARE(heard.at(0).at(0).toString(), seen);
    }
}

// Each row is a script expression and its result as JSON text. The states it reads are set in
// queries(), the rest comes from the fixtures.
void TestZuvivScript::queries_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("result");
    auto row = [](const char *name, const QString &expression, const QString &result) {
        QTest::newRow(name) << expression << result;
    };
    row("consoles", "armMorv.getListPKU()", "[769,770,1281]");
    // Element queries take either the full number or device and element apart: 517 and the pair 2,
    // 5 name the same zone.
    row("full zone", "armMorv.getShState(769, 517)", "24");
    row("device and zone", "armMorv.getShState(769, 2, 5)", "24");
    row("word of two bytes", "armMorv.convert2ByteToWord(2, 5)", "517");
    row("zone partition", "armMorv.getShPart(769, 2, 6)", "11");
    row("zone description", "armMorv.getShDescription(769, 517)", "\"Склад\"");
    row("devices", "armMorv.getListDevices(769)", "[2,3]");
    row("partitions", "armMorv.getListParts(769)", "[10,11]");
    row("groups", "armMorv.getListGParts(769)", "[4]");
    // The group was stored as 11, 10 and comes back that way, while the lists of devices and
    // partitions are in ascending order.
    row("group partitions as stored", "armMorv.getListGPartParts(769, 4)", "[11,10]");
    // Partition queries return full numbers, here 517 and 513, because a partition spans devices.
    // The device queries below return only the number within the device.
    row("partition zones", "armMorv.getListPartSh(769, 10)", "[517]");
    row("partition exits", "armMorv.getListPartExit(769, 11)", "[513]");
    row("device zones", "armMorv.getListSh(769, 2)", "[5,6]");
    row("device exits", "armMorv.getListExit(769, 2)", "[1]");
    row("device relays", "armMorv.getListRelay(769, 2)", "[1]");
    row("device readers", "armMorv.getListReader(769, 3)", "[1]");
    // A device missing from a known console has type 255, while a missing console gives 0, so a
    // script can tell the two cases apart.
    row("unconfigured device type", "armMorv.getDeviceType(769, 9)", "255");
    row("configured device type", "armMorv.getDeviceType(769, 3)", "16");
    row("device type of absent console", "armMorv.getDeviceType(2313, 3)", "0");
    row("type name", "armMorv.getDeviceTypeStr(769, 3)", "\"С2000-2\"");
    // Device 9 has type 255. Console 1 has no name for it and the fallback text is returned;
    // console 2 has one in its table, which takes precedence.
    row("type without a name", "armMorv.getDeviceTypeStr(769, 9)", "\"Неизвестный\"");
    row("name of type 255", "armMorv.getDeviceTypeStr(770, 9)", "\"Не задан\"");
    row("device version", "armMorv.getDeviceVersion(769, 3)", "215");
    row("device partition", "armMorv.getDevicePart(769, 3)", "11");
    row("device description", "armMorv.getDeviceDescription(769, 2)", "\"Сигнал-20П\"");
    // Address 0 stands for the console itself, and its caption is made of the server and console
    // numbers.
    row("console caption", "armMorv.getDeviceDescription(769, 0)", "\"ПКУ 3/1\"");
    // Both come from the value 0x0102 stored for device 2: the high byte 1 is the tamper state,
    // the low byte 2 the power state.
    row("tamper", "armMorv.getDeviceTamperState(769, 2)", "1");
    row("power", "armMorv.getDevicePowerState(769, 2)", "2");
    // Versions 200 and 199 lie on either side of the limit at which the type name changes.
    row("console 200", "armMorv.getPKUTypeStr(769)", "\"С2000М\"");
    row("console 199", "armMorv.getPKUTypeStr(770)", "\"С2000\"");
    row("console description", "armMorv.getPKUDescription(770)", "\"Пульт 2\"");
    row("relay state", "armMorv.getRelayState(769, 2, 1)", "3");
    // Exit and relay share the number 0x0201, or 513. The relay's 3 and the exit's 4 show that
    // each query reads its own table.
    row("exit state apart from relay", "armMorv.getExitState(769, 513)", "4");
    row("exit partition", "armMorv.getExitPart(769, 2, 1)", "11");
    row("relay description", "armMorv.getRelayDescription(769, 513)", "\"Сирена\"");
    row("reader state", "armMorv.getReaderState(769, 3, 1)", "5");
    row("reader description", "armMorv.getReaderDescription(769, 769)", "\"Дверь\"");
    row("partition state", "armMorv.getPartState(769, 10)", "6");
    row("partition description", "armMorv.getPartDescription(769, 11)", "\"Офис\"");
    // A missing element gives 0 or an empty text, never a script error.
    row("missing zone", "armMorv.getShState(769, 2, 9)", "0");
    row("missing description", "armMorv.getShDescription(769, 999)", "\"\"");
    // One letter may become several, and only the first of them takes the capital.
    row("translit", "armMorv.translit('Щука')", "\"Shhuka\"");
    row("translit keeps the rest", "armMorv.translit('Zone 12, ёж!')", "\"Zone 12, yozh!\"");
    // Ties the test to Linux: on another system this row would fail.
    row("linux", "[armMorv.isOsLinux(), armMorv.isOsWindows(), armMorv.isOsMac()]",
        "[true,false,false]");
    row("power supplies",
        "[33,38,39,48,49,53,54,55,79,80,1,34,0].map(function (t) { return armMorv.isTypeRip(t); })",
        "[true,true,true,true,true,true,true,true,true,true,false,false,false]");
    row("access controllers", "[4,16,2,0].map(function (t) { return armMorv.isTypeSKD(t); })",
        "[true,true,false,false]");
    // Asks the absent console 2313 through many queries at once. Lists come back empty, numbers as
    // 0 and texts as "", in the order of the calls, so one exception would turn the whole result
    // into an error.
    const QString noConsole = QStringLiteral(
        "[armMorv.getListDevices(2313), armMorv.getListParts(2313), armMorv.getListGParts(2313),"
        " armMorv.getListPartSh(2313, 10), armMorv.getListPartExit(2313, 11),"
        " armMorv.getListPartDev(2313, 10), armMorv.getListGPartParts(2313, 4),"
        " armMorv.getListSh(2313, 2), armMorv.getListExit(2313, 2), armMorv.getListRelay(2313, 2),"
        " armMorv.getListReader(2313, 3), armMorv.getPKUVersion(2313), armMorv.getPKUTypeStr(2313),"
        " armMorv.getPKUDescription(2313), armMorv.getDeviceDescription(2313, 0),"
        " armMorv.getDeviceTypeStr(2313, 2), armMorv.getDeviceVersion(2313, 3),"
        " armMorv.getDevicePart(2313, 3), armMorv.getDeviceTamperState(2313, 2),"
        " armMorv.getDevicePowerState(2313, 2), armMorv.getShState(2313, 517),"
        " armMorv.getShPart(2313, 2, 5), armMorv.getShDescription(2313, 517),"
        " armMorv.getRelayState(2313, 513), armMorv.getExitState(2313, 2, 1),"
        " armMorv.getExitPart(2313, 513), armMorv.getRelayDescription(2313, 2, 1),"
        " armMorv.getReaderState(2313, 769), armMorv.getReaderDescription(2313, 3, 1),"
        " armMorv.getPartState(2313, 10), armMorv.getPartDescription(2313, 10)]");
    row("absent console", noConsole,
        "[[],[],[],[],[],[],[],[],[],[],[],0,\"\",\"\",\"\",\"\",0,0,0,0,0,0,\"\",0,0,0,\"\",0,"
        "\"\",0,\"\"]");
}

void TestZuvivScript::queries()
{
    QFETCH(QString, expression);
    QFETCH(QString, result);
    ZuvivPKU *pku = registry->mapPKU.value(key31);
    QVERIFY(pku);
    // The states are written straight into the registry's tables for each row, whether its
    // expression reads them or not. Keys are device * 256 + element.
    pku->zoneStates[0x0205] = 24;
    pku->relayStates[0x0201] = 3;
    pku->exitStates[0x0201] = 4;
    pku->readerStates[0x0301] = 5;
    pku->partStates[10] = 6;
    pku->deviceSupply[2] = 0x0102;
    QCOMPARE(eval(expression), result);
}

void TestZuvivScript::versionFollowsTheServerWhileLinked()
{
    ZuvivPKU *pku = registry->mapPKU.value(key32);
    QVERIFY(pku);
    QCOMPARE(eval("armMorv.getPKUVersion(770)"), QStringLiteral("199"));
    // A version reported with the device list takes the place of the 199 from the cache, but only
    // until the state is reset.
    pku->setDeviceList(230, {}, {});
    QCOMPARE(eval("armMorv.getPKUVersion(770)"), QStringLiteral("230"));
    // The type follows the configured version only.
    QCOMPARE(eval("armMorv.getPKUTypeStr(770)"), QStringLiteral("\"С2000\""));
    // Dropping the link state brings the configured version back.
    pku->resetState();
    QCOMPARE(eval("armMorv.getPKUVersion(770)"), QStringLiteral("199"));
}

void TestZuvivScript::constants_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");
    // The names and numbers form the interface of existing scripts, so a changed value must fail
    // here. Numbers repeat between groups, for example 1 for EG_FIRES and RL_ON, and the prefix
    // RD_ stands before both device types and reader commands.
    const QList<QPair<const char *, int>> all = {
        {"DT_SIGNAL_20", 1},
        {"DT_SIGNAL_20P", 2},
        {"DT_S2000_SP1", 3},
        {"DT_S2000_4", 4},
        {"DT_S2000_K", 7},
        {"DT_S2000_IT", 8},
        {"DT_S2000_KDL", 9},
        {"DT_S2000_BI", 10},
        {"DT_SIGNAL_20_02", 11},
        {"DT_S2000_KS", 13},
        {"DT_S2000_ASPT", 14},
        {"DT_S2000_KPB", 15},
        {"DT_S2000_2", 16},
        {"DT_UO_ORION", 19},
        {"DT_RUPOR", 20},
        {"RD_RUPOR_DISPATCHER", 21},
        {"DT_S2000_PT", 22},
        {"DT_UO_4S", 24},
        {"DT_POTOK_3N", 25},
        {"DT_SIGNAL_20M", 26},
        {"DT_S2000_BI_01", 28},
        {"DT_RUPOR_01", 30},
        {"DT_S2000_ADEM", 31},
        {"DT_RIP_12RS", 33},
        {"DT_SIGNAL_10", 34},
        {"DT_S2000_PP", 36},
        {"DT_RIP_12_2A_RS", 38},
        {"DT_RIP_24_2A_RS", 39},
        {"DT_S2000_KDL_2I", 41},
        {"DT_S2000_PGE", 43},
        {"DT_S2000_BKI", 44},
        {"DT_POTOK_BKI", 45},
        {"DT_RUPOR_200", 46},
        {"DT_S2000_PERIMETER", 47},
        {"DT_MIP_12", 48},
        {"DT_MIP_24", 49},
        {"DT_RIP_48", 53},
        {"DT_RIP_12_56", 54},
        {"DT_RIP_24_56", 55},
        {"DT_RUPOR_02", 59},
        {"DT_S2000_KDL_MODBUS", 61},
        {"DT_RUPOR_03", 66},
        {"DT_RUPOR_300", 67},
        {"RD_S2000_PGE_01", 76},
        {"RD_PKV_RIP_12_56", 79},
        {"RD_PKV_RIP_24_56", 80},
        {"RD_S2000_KDL_2I_01", 81},
        {"RD_SCHKP_RS", 82},
        {"EG_FIRES", 1},
        {"EG_ALARMS", 2},
        {"EG_FAULT", 3},
        {"EG_PARM", 4},
        {"EG_SARM", 5},
        {"EG_SERVICE", 6},
        {"EG_TECHNO", 7},
        {"EG_ACCESS", 8},
        {"EG_RELAY", 9},
        {"RD_OPEN", 0},
        {"RD_NORMAL", 1},
        {"RD_UNLOCK_RD", 2},
        {"RD_UNLOCK_BTN", 3},
        {"RD_LOCK", 4},
        {"RD_LOCK_RD", 5},
        {"RD_LOCK_BTN", 6},
        {"RD_UNLOCK", 7},
        {"RL_RESET", 0},
        {"RL_ON", 1},
        {"RL_OFF", 2},
        {"RL_ON_TIME", 3},
        {"RL_OF_TIME", 4},
        {"RL_BLINK_OFF", 5},
        {"RL_BLINK_ON", 6},
        {"RL_BLINK_OFF_TIME", 7},
        {"RL_BLINK_ON_TIME", 8},
        {"BP_BEEP_OFF", 0},
        {"BP_BEEP", 1},
        {"BP_BEEP2", 2},
        {"BP_BEEP3", 3},
        {"BP_BEEP_BEEP", 5},
    };
    // The same number is compared with the host's own properties in
    // constantsAreReadOnlyAndComplete(), so a constant added to the host without a row here is
    // noticed.
    QCOMPARE(all.size(), 79);
    for (const auto &[name, value] : all)
        QTest::newRow(name) << QString::fromLatin1(name) << value;
}

void TestZuvivScript::constants()
{
    QFETCH(QString, name);
    QFETCH(int, value);
    QCOMPARE(eval(QStringLiteral("armMorv.") + name), QString::number(value));
    // Assigning changes nothing.
    probe->evaluate(QStringLiteral("armMorv.%1 = 99").arg(name));
    // The outcome of the assignment itself is not examined; what counts is that the value read
    // afterwards is the same.
    QCOMPARE(eval(QStringLiteral("armMorv.") + name), QString::number(value));
}

void TestZuvivScript::constantsAreReadOnlyAndComplete()
{
    const QMetaObject &meta = ZuvivScript::staticMetaObject;
    // propertyOffset() skips inherited properties such as objectName, so only the constants are
    // counted and checked.
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 79);
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        QVERIFY(!meta.property(i).isWritable());
        QVERIFY(meta.property(i).isConstant());
    }
    // The beep values go from 3 to 5. The filter counts the names whose value is 4 and must find
    // none.
    QCOMPARE(eval("['BP_BEEP_OFF','BP_BEEP','BP_BEEP2','BP_BEEP3','BP_BEEP_BEEP']"
                  ".filter(function (n) { return armMorv[n] === 4; }).length"),
             QStringLiteral("0"));
    // fromName() finds a type only if it is registered under just that name, without a class
    // prefix.
    for (const char *type : {"deviceType", "controlRD", "controlRL", "controlBP", "groupEvents"})
        QVERIFY2(QMetaType::fromName(type).isValid(), type);
}

// Checks that a slot with typed program arguments accepts both the host's constants and bare
// numbers from a script.
void TestZuvivScript::programSlotsTakeConstantsOrNumbers()
{
    ProgramTaker taker;
    QJSEngine engine;
    engine.globalObject().setProperty(QStringLiteral("armMorv"), engine.newQObject(&taker));
    const QJSValue result = engine.evaluate(
        QStringLiteral("armMorv.take(armMorv.RL_BLINK_ON, armMorv.RD_LOCK, armMorv.BP_BEEP_BEEP);"
                       "armMorv.take(3, 7, 2);"));
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    // The first call passes 6, 4 and 5 through constants, the second the plain numbers 3, 7 and 2;
    // both arrive unchanged.
    QCOMPARE(taker.taken, (QList<int>{6, 4, 5, 3, 7, 2}));
}

void TestZuvivScript::networkFinishedWithoutReplyDoesNothing()
{
    QSignalSpy answers(host.get(), &ZuvivScript::signalAnswerGET);
    // A script's null reaches the slot as a null pointer. "undefined" shows that the call returned
    // normally, since an exception would read "error: ".
    QCOMPARE(eval("armMorv.networkRequestFinished(null)"), QStringLiteral("undefined"));
    host->networkRequestFinished(nullptr);
    QCOMPARE(answers.size(), 0);
}

void TestZuvivScript::httpGetsRunAFewAtOnceEachWithinItsTimeout()
{
    // Four hosts, so that the network layer's own limit of six connections per host is not the
    // one seen.
    MutePeer mute;
    QVERIFY(mute.start(4));
    // Nobody answers these requests, so a place comes free only when a request times out. A short
    // timeout keeps the test brief.
    host->setRequestTimeout(1500);
    // Two full rounds and three more requests, so the queue has to be refilled more than once
    // before the last one goes.
    const int requests = ScriptHttpGets::maxRunning * 2 + 3;
    const QJSValue asked = probe->evaluate(
        QStringLiteral("for (var i = 0; i < %1; ++i)"
                       " armMorv.networkRequestGET('http://127.0.0.' + (1 + i % 4) + ':%2/' + i)")
            .arg(requests)
            .arg(mute.serverPort()));
    QVERIFY2(!asked.isError(), qPrintable(asked.toString()));
    QTRY_COMPARE_WITH_TIMEOUT(mute.openCount(), ScriptHttpGets::maxRunning, 5000);
    // While they hang, no other goes.
    QTest::qWait(500);
    // Counts accepted connections and not open ones: a connection closed and replaced during the
    // wait would leave the open count unchanged. The wait is shorter than the timeout, so no place
    // should have come free yet.
    QCOMPARE(mute.acceptedCount(), ScriptHttpGets::maxRunning);
    // Reaching the full number shows that each timeout lets a waiting request go and that none is
    // left in the queue.
    QTRY_VERIFY_WITH_TIMEOUT(mute.acceptedCount() >= requests, 15000);
    // The last requests must time out as well, leaving no connection open.
    QTRY_COMPARE_WITH_TIMEOUT(mute.openCount(), 0, 10000);
}

// Runs on a QCoreApplication, which the sockets, network requests and deferred deletions need; no
// display is required.
QTEST_GUILESS_MAIN(TestZuvivScript)
#include "tst_zuvivscript.moc"
