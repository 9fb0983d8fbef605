/*
 * Tests the armMorv object that scripts call, mostly through JavaScript evaluated in a real
 * engine. initTestCase writes one fixture console to a temporary program folder; init loads it
 * anew and wipes scripts, journal and logs, so each test or row starts from the same state. A test
 * then writes script files and builds a host, or lets eval build one around a small probe script.
 * Results are read from evaluated expressions, signal spies, the console's command queue or files
 * in the log folder. Timers and network answers need the event loop, which the waiting macros run.
 */
#include "server/journal/dictionaries.h"
#include "server/model/packeddatetime.h"
#include "server/model/sidefiles.h"
#include "server/model/zuvivpku.h"
#include "server/scripts/zuvivscript.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/httppeer.h"
#include "tests/support/smtppeer.h"
#include "tests/support/testcertificates.h"

#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Lets PkuCommand, and through it QList<PkuCommand>, be stored in a test data column and fetched
// again.
Q_DECLARE_METATYPE(PkuCommand)

namespace {

// The scripts below spell this number out as 5, so changing it here means changing them too.
constexpr quint8 consoleNumber = 5;

// A file that cannot be opened reads as empty text, so tests can treat an absent log and an empty
// one alike.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Empty parts are skipped, so the newline ending the last entry does not count as a line.
QStringList lines(const QString &path)
{
    return readText(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// The script API object in the test's thread: engines and files, signals and constants,
// console and journal reads, control, timers and utilities.
class tst_ZuvivScript : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadsJsFilesByNameWithOwnGlobals();
    void logsOneLineForSyntaxError();
    void runsScriptsWithoutConsoles();
    void loadsNothingWithoutConsoleMap();

    void constantsAreReadOnly_data();
    void constantsAreReadOnly();
    void newEventCarriesJournalCount();
    void analogTextNamesReportedType();
    void analogKindsReachTheirSignals_data();
    void analogKindsReachTheirSignals();

    void readsAnswerFromConsoleTables_data();
    void readsAnswerFromConsoleTables();
    void readsEventJournal();

    void controlsQueueConsoleCommands_data();
    void controlsQueueConsoleCommands();
    void controlOnAbsentConsoleDoesNothing();

    void shedulerDelayFollowsTimeOfDay_data();
    void shedulerDelayFollowsTimeOfDay();
    void shedulerUsesInjectedClock();
    void timersRefuseNonFunctions();
    void clearIntervalLeavesTimeoutRunning();
    void throwingIntervalKeepsRunning();

    void transliterates_data();
    void transliterates();
    void writeLogKeepsOneLine();
    void writeFileAppendsInsideLogFolder();
    void writeFileRefusesPathsOutside_data();
    void writeFileRefusesPathsOutside();
    void writeFileRefusesNamesCutByNul();
    void convertsAndClassifies();
    void httpGetDeliversBodies_data();
    void httpGetDeliversBodies();
    void httpGetToUnknownHostGivesNothing();
    void httpsGetWorksWithTrustedCa();
    void httpGetsRunAFewAtOnceEachWithinItsTimeout();
    void httpGetsBeyondTheQueueAreDroppedAndToldOnce();

private:
    void writeScript(const QString &name, const QByteArray &text);
    // A script host over console 5 (or none) with the files written so far.
    std::unique_ptr<ZuvivScript> makeHost(bool withConsole = true);
    QJSValue eval(const QString &code);
    QString logFolder() const { return logPath(); }

    QTemporaryDir folder;
    std::unique_ptr<ZuvivPKU> pku;
    // Holds plain pointers; pku owns the console. The host is given the address of this map, so
    // the map has to outlive it. Being declared after it, the host is destroyed first.
    QMap<quint8, ZuvivPKU *> consoles;
    std::unique_ptr<ZuvivScript> host;
};

// Console 5 on a serial line: device 1 (type 4, С2000-4) zones 1-3 in partition 10, exit 1,
// relay 1, reader 1; device 3 (type 33) zone 1 in partition 11; group 100 = 10 and 11.
void tst_ZuvivScript::initTestCase()
{
    QVERIFY(folder.isValid());
    // A skip inside initTestCase skips all tests of the class.
    if (FixtureWriter::defaultDictionaryFolder().isEmpty())
        QSKIP("the generated dictionaries are not available to this build");
    // The numbers and names below are the expected values of the data tables, so both have to
    // change together.
    ConsoleFixture fixture(consoleNumber);
    fixture.serial("/dev/null", 9600)
        .description("Пост охраны")
        .device(1, 4, 210, "Вход", 10)
        .device(3, 33, 150, "Питание", 11)
        .partition(10, "Склад")
        .partition(11, "Офис")
        .partitionGroup(100, {10, 11});
    // Elements are addressed as device * 256 + number: zone 2 of device 1 is 258, and zone, exit,
    // relay and reader 1 of device 1 are all 257, each in its own table.
    fixture.zone(1, 1, "Дверь", 10).zone(1, 2, "Окно", 10).zone(1, 3, "Коридор", 10);
    fixture.zone(3, 1, "Сеть", 11).exit(1, 1, 10).relay(1, 1, "Сирена").reader(1, 1, "Турникет");
    FixtureWriter writer(folder.path());
    QVERIFY(writer.writeAll({fixture}));
    // The program folder is process-wide. It is set before loadDictionaries, logPath and pwdPath
    // are called, as none of these is handed a folder.
    setProgramFolder(folder.path());
    QVERIFY(loadDictionaries());
}

void tst_ZuvivScript::init()
{
    // Left-over scripts would be loaded by the next host, and old journal or log files would upset
    // the counts.
    QDir(folder.filePath("Scripts")).removeRecursively();
    QDir(folder.filePath("Events")).removeRecursively();
    QDir(logFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(folder.filePath("Scripts/ScriptsServer")));
    pku = std::make_unique<ZuvivPKU>();
    QVERIFY(pku->loadConfig(folder.filePath("Base/" + FixtureWriter::pkuFileName(consoleNumber))));
    QVERIFY(loadPaswd(*pku, pwdPath(consoleNumber)));
    pku->openBase(consoleNumber);
    // Starts the queue empty, so that the control tests find their own commands from index 0 on.
    pku->commandQueue.clear();
    pku->linkUp = 1; // as after the console's first answer: controls are taken
    // The console was just created anew, so the map has to point to the new object.
    consoles = {{consoleNumber, pku.get()}};
}

void tst_ZuvivScript::cleanup()
{
    // The host goes first, since it reaches the console through the map.
    host.reset();
    pku.reset();
}

void tst_ZuvivScript::writeScript(const QString &name, const QByteArray &text)
{
    // Call this before makeHost, because files are picked up when the engines are set up. A
    // failing QVERIFY here leaves only this helper; the calling test goes on.
    QFile file(folder.filePath("Scripts/ScriptsServer/" + name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

std::unique_ptr<ZuvivScript> tst_ZuvivScript::makeHost(bool withConsole)
{
    // Static, so that the address given to a host stays valid after this function returns. An
    // empty map is not the same as a null one: with the empty map scripts still run.
    static const QMap<quint8, ZuvivPKU *> none;
    auto script = std::make_unique<ZuvivScript>();
    // The model must be connected before the engines are set up, because scripts run during the
    // setup and may ask for consoles at once.
    script->connectModel(withConsole ? &consoles : &none);
    script->setupEngine();
    return script;
}

// Evaluates in the engine of "probe.js", written and loaded on first use.
QJSValue tst_ZuvivScript::eval(const QString &code)
{
    // The host is kept until cleanup, so variables and connections made by one call are there for
    // the next. If a test built its own host, that one is used.
    if (!host) {
        writeScript("probe.js", "var probe = true;\n");
        host = makeHost();
    }
    // Uses the first engine, so the host must have loaded at least one script.
    const QJSValue value = host->scriptEngines().constFirst()->evaluate(code);
    // A script error does not fail the test by itself: it is printed, and the error value goes
    // back to the caller to compare.
    if (value.isError())
        qWarning("%s: %s", qPrintable(code), qPrintable(value.toString()));
    return value;
}

void tst_ZuvivScript::loadsJsFilesByNameWithOwnGlobals()
{
    // Each script records its own name and whether it can see the other's function. The b.js
    // script runs second and still finds onlyA undefined, which shows that globals are not shared.
    writeScript("b.js", "var order = armMorv.order = 'b'; function onlyB() { return 2; }\n"
                        "armMorv.writeFile('order.txt', 'b ' + scriptFileName + ' ' +"
                        " (typeof onlyA) + ' ' + (typeof udpSocket.writeDatagram));\n");
    writeScript("A.js", "function onlyA() { return 1; }\n"
                        "armMorv.writeFile('order.txt', 'A ' + scriptFileName + ' ' +"
                        " (typeof onlyB) + ' ' + (scriptPatch.length > 0));\n");
    // None of the next four may get an engine: a different extension, a hidden file, a folder
    // named like a script, and an empty file.
    writeScript("x.js.txt", "armMorv.writeFile('order.txt', 'x');\n");
    writeScript(".z.js", "armMorv.writeFile('order.txt', 'z');\n");
    QVERIFY(QDir().mkpath(folder.filePath("Scripts/ScriptsServer/y.js")));
    writeScript("empty.js", "");
    host = makeHost();
    QCOMPARE(host->scriptEngines().size(), 2);
    QCOMPARE(lines(logFolder() + "/order.txt"),
             QStringList({"A A.js undefined true", "b b.js undefined function"}));
    // Both see the one armMorv.
    QCOMPARE(host->scriptEngines().at(0)->evaluate("armMorv.getListPKU()[0]").toInt(), 5);
    // When A.js ran, b.js had not been loaded yet, so the separation is checked again now that
    // both are in place.
    QCOMPARE(host->scriptEngines().at(1)->evaluate("typeof onlyB").toString(), "function");
    QCOMPARE(host->scriptEngines().at(0)->evaluate("typeof onlyB").toString(), "undefined");
    QVERIFY(!QFileInfo::exists(logFolder() + "/script.log") ||
            readText(logFolder() + "/script.log").isEmpty());
}

void tst_ZuvivScript::logsOneLineForSyntaxError()
{
    // The fault is on the second line, which the log entry has to name. The other script must load
    // in spite of it.
    writeScript("bad.js", "var a = 1;\nvar b = ;\n");
    writeScript("good.js", "armMorv.writeFile('good.txt', 'loaded');\n");
    host = makeHost();
    const QStringList log = lines(logFolder() + "/script.log");
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().contains("] Script (bad.js) error at line 2: SyntaxError: "),
             qPrintable(log.first()));
    QCOMPARE(lines(logFolder() + "/good.txt"), QStringList({"loaded"}));
}

void tst_ZuvivScript::runsScriptsWithoutConsoles()
{
    writeScript("a.js", "armMorv.writeFile('a.txt', 'consoles ' + armMorv.getListPKU().length +"
                        " ' ' + armMorv.getShState(5, 257));\n");
    // The console map is empty but present: scripts run, the list has length 0, and the state of
    // an unknown console reads 0.
    host = makeHost(false);
    QCOMPARE(lines(logFolder() + "/a.txt"), QStringList({"consoles 0 0"}));
}

void tst_ZuvivScript::loadsNothingWithoutConsoleMap()
{
    writeScript("a.js", "armMorv.writeFile('a.txt', 'ran');\n");
    ZuvivScript script;
    // With a null map no engine is made, so the script file must not leave its trace.
    script.connectModel(nullptr);
    script.setupEngine();
    QVERIFY(script.scriptEngines().isEmpty());
    QVERIFY(!QFileInfo::exists(logFolder() + "/a.txt"));
}

void tst_ZuvivScript::constantsAreReadOnly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");
    QTest::newRow("BP_BEEP_BEEP") << "BP_BEEP_BEEP" << 5;
    QTest::newRow("RL_OF_TIME") << "RL_OF_TIME" << 4;
    QTest::newRow("DT_S2000_2") << "DT_S2000_2" << 16;
    QTest::newRow("EG_RELAY") << "EG_RELAY" << 9;
    QTest::newRow("RD_UNLOCK") << "RD_UNLOCK" << 7;
    QTest::newRow("RD_SCHKP_RS") << "RD_SCHKP_RS" << 82;
}

void tst_ZuvivScript::constantsAreReadOnly()
{
    QFETCH(QString, name);
    QFETCH(int, value);
    // 77 is none of the values in the table, so a write that got through would show in the second
    // comparison.
    QCOMPARE(eval("armMorv." + name).toInt(), value);
    // The engine refuses the write to a read-only property with a TypeError.
    eval("try { armMorv." + name + " = 77; } catch (e) {}");
    QCOMPARE(eval("armMorv." + name).toInt(), value);
}

void tst_ZuvivScript::newEventCarriesJournalCount()
{
    JournalRecord record;
    record.event = 3;
    record.device = 1;
    // Ten records are added before a host exists, so the count handed to the script differs from
    // the number of signals it has seen.
    for (int i = 0; i < 10; ++i)
        pku->events.addEvent(record);
    eval("var counts = []; armMorv.signalNewEvent.connect(function(p, c) { counts.push(p + ':' + "
         "c); });");
    pku->events.addEvent(record);
    // One signal for the eleventh record: console 5, journal size 11.
    QCOMPARE(eval("counts.join(',')").toString(), QString("5:11"));
}

void tst_ZuvivScript::analogTextNamesReportedType()
{
    // This call also creates the host, which the spy below needs.
    eval("var texts = []; armMorv.signalUpdateADC.connect(function(p, z, a, v) {"
         " texts.push(p + '/' + z + '/' + a + '/' + v); });");
    QSignalSpy spy(host.get(), &ZuvivScript::signalUpdateADC);
    // Device 1 never reported: type 255. Console 9 absent: type 0.
    emit pku->adc.signalUpdateADC(5, 257, 100);
    // Calls the slot by name for a console that is not in the map. Host and test share a thread,
    // so it runs before the call returns.
    QMetaObject::invokeMethod(host.get(), "slotUpdateADC", Q_ARG(ushort, 9), Q_ARG(ushort, 257),
                              Q_ARG(uchar, 100));
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(0).at(3).toString(), adcValueText(255, 1, 100, 0));
    QCOMPARE(spy.at(1).at(3).toString(), adcValueText(0, 1, 100, 0));
    QCOMPARE(eval("texts.length").toInt(), 2);
    {
        // The live tables are changed under the console's mutex. The block releases it before the
        // signal is emitted, as a receiver in this thread taking the same mutex could otherwise
        // block for good.
        QMutexLocker lock(&pku->stateMutex);
        pku->liveDeviceTypes.insert(1, 4);
        pku->liveDeviceVersions.insert(1, 210);
    }
    emit pku->adc.signalUpdateADC(5, 257, 100);
    // The device now counts as reported, so the text is built from its live type 4 and version
    // 210, not from 255 and 0.
    QCOMPARE(spy.at(2).at(3).toString(), adcValueText(4, 1, 100, 210));
}

void tst_ZuvivScript::analogKindsReachTheirSignals_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");
    // The value needs more than 32 bits, so it shows that counters reach the script without being
    // cut.
    QTest::newRow("counter") << 7 << QVariant(qulonglong(5000000000ULL)) << "count 5000000000";
    QTest::newRow("interval") << 8 << QVariant(uint(70000)) << "interval 70000";
    // Dust arrives as its low byte: 300 - 256 = 44.
    QTest::newRow("dust") << 10 << QVariant(uint(300)) << "dust 44";
    // Type 0 belongs to none of the three signals connected in the test, so nothing is collected.
    QTest::newRow("analog value") << 0 << QVariant(uint(12)) << "";
}

void tst_ZuvivScript::analogKindsReachTheirSignals()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QString, expected);
    // All three signals are connected in each row, so a value sent through the wrong one would
    // show up under the wrong word.
    eval("var got = [];"
         "armMorv.signalUpdateCount.connect(function(p, z, v) { got.push('count ' + v); });"
         "armMorv.signalUpdateInterval.connect(function(p, z, v) { got.push('interval ' + v); });"
         "armMorv.signalUpdateDust.connect(function(p, z, v) { got.push('dust ' + v); });");
    emit pku->adc.signalUpdateADCV(5, 257, value, uchar(type));
    QCOMPARE(eval("got.join(',')").toString(), expected);
}

void tst_ZuvivScript::readsAnswerFromConsoleTables_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    // The test wraps each expression in String(), which joins arrays with commas. The states
    // expected below are inserted by the test; texts, types and lists come from the fixture.
    QTest::newRow("consoles") << "armMorv.getListPKU()"
                              << "5";
    QTest::newRow("devices") << "armMorv.getListDevices(5)"
                             << "1,3";
    QTest::newRow("zones on device") << "armMorv.getListSh(5, 1)"
                                     << "1,2,3";
    QTest::newRow("partitions") << "armMorv.getListParts(5)"
                                << "10,11";
    QTest::newRow("groups") << "armMorv.getListGParts(5)"
                            << "100";
    QTest::newRow("zones of partition") << "armMorv.getListPartSh(5, 10)"
                                        << "257,258,259";
    QTest::newRow("exits of partition") << "armMorv.getListPartExit(5, 10)"
                                        << "257";
    QTest::newRow("parts of group") << "armMorv.getListGPartParts(5, 100)"
                                    << "10,11";
    // The next two rows read the same zone in both call forms: by full address 258, and as device
    // 1 with number 2.
    QTest::newRow("zone state full") << "armMorv.getShState(5, 258)"
                                     << "24";
    QTest::newRow("zone state device") << "armMorv.getShState(5, 1, 2)"
                                       << "24";
    QTest::newRow("zone part device") << "armMorv.getShPart(5, 1, 2)"
                                      << "10";
    QTest::newRow("zone text") << "armMorv.getShDescription(5, 1, 3)"
                               << "Коридор";
    QTest::newRow("relay state") << "armMorv.getRelayState(5, 1, 1)"
                                 << "1";
    QTest::newRow("exit state") << "armMorv.getExitState(5, 257)"
                                << "3";
    QTest::newRow("exit part") << "armMorv.getExitPart(5, 1, 1)"
                               << "10";
    QTest::newRow("reader state") << "armMorv.getReaderState(5, 257)"
                                  << "7";
    QTest::newRow("reader text") << "armMorv.getReaderDescription(5, 1, 1)"
                                 << "Турникет";
    QTest::newRow("part state") << "armMorv.getPartState(5, 10)"
                                << "109";
    QTest::newRow("part text") << "armMorv.getPartDescription(5, 11)"
                               << "Офис";
    // The configured type is returned though the device has not reported yet, unlike the analog
    // text, which uses the reported type.
    QTest::newRow("type") << "armMorv.getDeviceType(5, 1)"
                          << "4";
    // A device unknown to a present console gives 255, while an absent console gives 0.
    QTest::newRow("type unconfigured") << "armMorv.getDeviceType(5, 7)"
                                       << "255";
    QTest::newRow("type absent console") << "armMorv.getDeviceType(9, 1)"
                                         << "0";
    QTest::newRow("type name unconfigured") << "armMorv.getDeviceTypeStr(5, 7)"
                                            << "Неизвестный";
    QTest::newRow("version") << "armMorv.getDeviceVersion(5, 3)"
                             << "150";
    QTest::newRow("device part") << "armMorv.getDevicePart(5, 3)"
                                 << "11";
    // Both supply answers come from one word, 0x0201 for device 3: the tamper state is its high
    // byte, 2, and the power state its low byte, 1.
    QTest::newRow("tamper") << "armMorv.getDeviceTamperState(5, 3)"
                            << "2";
    QTest::newRow("power") << "armMorv.getDevicePowerState(5, 3)"
                           << "1";
    // Device 0 stands for the console itself.
    QTest::newRow("console label") << "armMorv.getDeviceDescription(5, 0)"
                                   << "ПКУ 0/5";
    QTest::newRow("console type") << "armMorv.getPKUTypeStr(5)"
                                  << "С2000М";
    QTest::newRow("console text") << "armMorv.getPKUDescription(5)"
                                  << "Пост охраны";
    QTest::newRow("absent: list") << "armMorv.getListSh(9, 1).length"
                                  << "0";
    QTest::newRow("absent: state") << "armMorv.getShState(9, 258)"
                                   << "0";
    // The brackets tell an empty text from undefined, which would appear as [undefined].
    QTest::newRow("absent: text") << "'[' + armMorv.getShDescription(9, 258) + ']'"
                                  << "[]";
    QTest::newRow("absent: version") << "armMorv.getPKUVersion(9)"
                                     << "0";
    QTest::newRow("absent: type text") << "'[' + armMorv.getPKUTypeStr(9) + ']'"
                                       << "[]";
    QTest::newRow("absent: events") << "armMorv.getEventCount(9)"
                                    << "0";
    QTest::newRow("absent: zone") << "armMorv.getEventZone(9, 0)"
                                  << "0";
    // An absent console gives an invalid date, which isNaN recognises.
    QTest::newRow("absent: date") << "isNaN(armMorv.getEventDate(9, 0))"
                                  << "true";
    // Console and device exist here, but zone 9 does not; the answer is again 0.
    QTest::newRow("absent element") << "armMorv.getShState(5, 1, 9)"
                                    << "0";
}

void tst_ZuvivScript::readsAnswerFromConsoleTables()
{
    QFETCH(QString, code);
    QFETCH(QString, expected);
    {
        // The states are set under the mutex that guards these tables, and the block gives it back
        // before any script reads them.
        QMutexLocker lock(&pku->stateMutex);
        pku->zoneStates.insert(258, 24);
        pku->relayStates.insert(257, 1);
        pku->exitStates.insert(257, 3);
        pku->readerStates.insert(257, 7);
        pku->partStates.insert(10, 109);
        pku->deviceSupply.insert(3, 0x0201);
    }
    QCOMPARE(eval("String(" + code + ")").toString(), expected);
}

void tst_ZuvivScript::readsEventJournal()
{
    // The codes are searched for in the loaded dictionary, so the test does not depend on a
    // particular one. 0 means not found yet, which is why a key of 0 would not be accepted.
    quint8 zoneCode = 0;
    quint8 plainCode = 0;
    for (auto it = EventClass.cbegin(); it != EventClass.cend(); ++it) {
        if (!zoneCode && (it.value() & EventClassBit::HasZone))
            zoneCode = it.key();
        // A plain event has none of the four bits that tie it to a zone, relay or reader.
        if (!plainCode &&
            !(it.value() & (EventClassBit::HasZone | EventClassBit::UnitIsZone |
                            EventClassBit::UnitIsRelay | EventClassBit::UnitIsReader)))
            plainCode = it.key();
    }
    QVERIFY(zoneCode && plainCode);
    const QDateTime when(QDate(2024, 3, 1), QTime(12, 30, 15));
    JournalRecord zone;
    zone.date = dateTimeToPacked(when);
    zone.event = zoneCode;
    zone.device = 1;
    zone.unit = 5;
    // 0x0105 is 261, the same address as device 1 with unit 5.
    zone.other1 = 0x0105;
    pku->events.addEvent(zone);
    JournalRecord plain;
    plain.event = plainCode;
    // With the Part flag, other1 holds a partition, here 10, and the KeyCode flag announces the
    // key bytes passed below.
    plain.flags = JournalFlag::KeyCode | JournalFlag::Part;
    plain.other1 = 10;
    QString name;
    pku->events.addConsoleEvent(plain, QByteArray::fromHex("00ab01"), name);

    QCOMPARE(eval("armMorv.getEventCount(5)").toInt(), 2);
    QCOMPARE(eval("armMorv.getEvent(5, 0)").toInt(), int(zoneCode));
    QCOMPARE(eval("armMorv.getEventZone(5, 0)").toInt(), 261);
    // An event without a zone gives -1, so it cannot be mistaken for an element address or for the
    // 0 of an absent console.
    QCOMPARE(eval("armMorv.getEventZone(5, 1)").toInt(), -1);
    QCOMPARE(eval("armMorv.getEventDev(5, 0)").toInt(), 1);
    QCOMPARE(eval("armMorv.getEventUnit(5, 0)").toInt(), 5);
    QCOMPARE(eval("armMorv.getEventPart(5, 1)").toInt(), 10);
    QCOMPARE(eval("armMorv.getEventPart(5, 0)").toInt(), 0);
    // The key is printed with its bytes reversed: 00 ab 01 reads 01ab00.
    QCOMPARE(eval("armMorv.getEventKey(5, 1)").toString(), QString("01ab00"));
    QCOMPARE(eval("armMorv.getEventKey(5, 0)").toString(), QString());
    // Compared with the date unpacked again, not with the original one, so the packed format's own
    // precision plays no part.
    QCOMPARE(eval("armMorv.getEventDate(5, 0)").toDateTime(), packedToDateTime(zone.date));
    QCOMPARE(eval("armMorv.getEventUser(5, 1)").toString(), pku->events.getUser(1));
    QCOMPARE(eval("armMorv.getEventAddr(5, 0)").toString(), pku->events.getAddr(0));
    // Beyond the journal: the readers' defaults.
    QCOMPARE(eval("armMorv.getEvent(5, 50)").toInt(), 0);
}

void tst_ZuvivScript::controlsQueueConsoleCommands_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QList<PkuCommand>>("expected");
    // The arguments 3, 5 and 120 as bytes: 03 in one byte, then 0005 and 0078 in two bytes each,
    // high byte first.
    const QByteArray timing = QByteArray::fromHex("0300050078");
    // The fields are command, element, parameter and extra bytes. Arming and disarming share a
    // command and differ in the parameter, 2 or 0.
    QTest::newRow("arm zone") << "armMorv.controlSh_Arm(5, 1, 2)"
                              << QList<PkuCommand>{{0x0913, 258, 2}};
    QTest::newRow("disarm zone") << "armMorv.controlSh_DisArm(5, 258)"
                                 << QList<PkuCommand>{{0x0913, 258, 0}};
    // The number of arguments selects the call form. Three or six take a full address; four or
    // seven take device and number, and 1 and 1 again give 257.
    QTest::newRow("relay program")
        << "armMorv.controlRelay(5, 257, armMorv.RL_ON)" << QList<PkuCommand>{{0x0915, 257, 1}};
    QTest::newRow("relay program device")
        << "armMorv.controlRelay(5, 1, 1, armMorv.RL_OFF)" << QList<PkuCommand>{{0x0915, 257, 2}};
    QTest::newRow("relay timed") << "armMorv.controlRelay(5, 257, armMorv.RL_ON_TIME, 3, 5, 120)"
                                 << QList<PkuCommand>{{0x0915, 257, 3, timing}};
    QTest::newRow("relay timed device")
        << "armMorv.controlRelay(5, 1, 1, armMorv.RL_ON_TIME, 3, 5, 120)"
        << QList<PkuCommand>{{0x0915, 257, 3, timing}};
    QTest::newRow("reader") << "armMorv.controlReader(5, 1, 1, armMorv.RD_LOCK)"
                            << QList<PkuCommand>{{0x0923, 257, 4}};
}

void tst_ZuvivScript::controlsQueueConsoleCommands()
{
    QFETCH(QString, code);
    QFETCH(QList<PkuCommand>, expected);
    eval(code);
    // The sizes are compared first, because at() requires a valid index; a mismatch leaves the
    // test before the loop.
    QCOMPARE(pku->commandQueue.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(pku->commandQueue.at(i).command, expected.at(i).command);
        QCOMPARE(pku->commandQueue.at(i).element, expected.at(i).element);
        QCOMPARE(pku->commandQueue.at(i).parameter, expected.at(i).parameter);
        // Compared as hex so that a failure prints readable bytes.
        QCOMPARE(pku->commandQueue.at(i).extra.toHex(), expected.at(i).extra.toHex());
    }
}

void tst_ZuvivScript::controlOnAbsentConsoleDoesNothing()
{
    // The final 'done' is reached only if none of the three calls threw.
    const QJSValue r = eval("armMorv.controlSh_Arm(9, 258); armMorv.controlPart_Arm(9, 10);"
                            " armMorv.sendDeviceBeep(9, 1, armMorv.BP_BEEP); 'done'");
    QCOMPARE(r.toString(), QString("done"));
    QVERIFY(pku->commandQueue.isEmpty());

    // A partition arms each of its zones once; a beep passes its program.
    eval("armMorv.controlPart_Arm(5, 10); armMorv.sendDeviceBeep(5, 1, armMorv.BP_BEEP_BEEP)");
    QList<quint16> zones;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(pku->commandQueue.at(i).command, quint32(0x0913));
        QCOMPARE(pku->commandQueue.at(i).parameter, quint8(2));
        zones << pku->commandQueue.at(i).element;
    }
    // The order in which the zones are queued does not matter. Three entries equal to three
    // different zones mean that none was armed twice.
    std::sort(zones.begin(), zones.end());
    QCOMPARE(zones, QList<quint16>({257, 258, 259}));
    // The partition took entries 0 to 2, so the beep follows at index 3.
    const PkuCommand beep = pku->commandQueue.at(3);
    QCOMPARE(beep.command, quint32(0x092B));
    QVERIFY2(beep.extra.contains(char(5)) || beep.parameter == 5, beep.extra.toHex().constData());
}

void tst_ZuvivScript::shedulerDelayFollowsTimeOfDay_data()
{
    QTest::addColumn<QTime>("at");
    QTest::addColumn<qint64>("delay");
    // Seen from 10:00:00, one second ahead is taken as already due: 86400000 + 1000 ms.
    QTest::newRow("1 s ahead is tomorrow") << QTime(10, 0, 1) << qint64(86401000);
    QTest::newRow("2 s ahead") << QTime(10, 0, 2) << qint64(2000);
    // From 10:00 until 9:00 the next day is 23 hours, that is 82800000 ms.
    QTest::newRow("earlier today is tomorrow") << QTime(9, 0) << qint64(82800000);
    QTest::newRow("now is tomorrow") << QTime(10, 0) << qint64(86400000);
    QTest::newRow("one hour ahead") << QTime(11, 0) << qint64(3600000);
}

void tst_ZuvivScript::shedulerDelayFollowsTimeOfDay()
{
    QFETCH(QTime, at);
    QFETCH(qint64, delay);
    QCOMPARE(ZuvivScript::shedulerDelay(QTime(10, 0), at), delay);
}

void tst_ZuvivScript::shedulerUsesInjectedClock()
{
    // The host has to exist before its clock can be set; this call creates it.
    eval("var fired = 0;");
    // The clock stands still at 10:00, so the delays depend on the time of day in the script's
    // date and not on when the test runs. JavaScript counts months from 0, so month 4 is May.
    host->setClock([] { return QDateTime(QDate(2024, 5, 1), QTime(10, 0)); });
    // A date a week ahead: only its time of day counts.
    const QJSValue id = eval("armMorv.setSheduler(function() { fired++; },"
                             " new Date(2024, 4, 8, 10, 0, 0, 300))");
    QVERIFY(id.toInt() > 0);
    QCOMPARE(eval("fired").toInt(), 0);
    // 300 ms ahead counts as tomorrow: nothing within a second.
    QTest::qWait(600);
    QCOMPARE(eval("fired").toInt(), 0);
    // Removed so that a later count can come only from the second schedule.
    eval("armMorv.clearSheduler(" + id.toString() + ")");

    // The date is long past, yet its time of day is 1.2 s ahead of the clock. That is beyond the
    // one second counted as tomorrow, so it fires today.
    eval("armMorv.setSheduler(function() { fired++; }, new Date(2000, 0, 1, 10, 0, 1, 200))");
    QTRY_COMPARE_WITH_TIMEOUT(eval("fired").toInt(), 1, 5000);
    // The clock still says 10:00, so a schedule that was set again at once would be 1.2 s away;
    // this wait checks that one firing calls the function a single time.
    QTest::qWait(200);
    QCOMPARE(eval("fired").toInt(), 1);
}

void tst_ZuvivScript::timersRefuseNonFunctions()
{
    // A refused callback gives -1, whereas accepted timers have ids above 0.
    QCOMPARE(eval("armMorv.setTimeout(5, 10)").toInt(), -1);
    QCOMPARE(eval("armMorv.setInterval({}, 10)").toInt(), -1);
    QCOMPARE(eval("armMorv.setSheduler(null, new Date())").toInt(), -1);
    // A string expression is kept, but never run.
    QVERIFY(eval("armMorv.setTimeout('armMorv.writeLog(\"x\")', 10)").toInt() > 0);
    QTest::qWait(100);
    QVERIFY(readText(logFolder() + "/script.log").isEmpty());
}

void tst_ZuvivScript::clearIntervalLeavesTimeoutRunning()
{
    // The id comes from setTimeout, so clearInterval must leave it alone. The callback gets no
    // arguments, which puts the 0 in the result, and sets a further timeout from inside itself.
    eval("var ran = []; var t = armMorv.setTimeout(function() { ran.push(arguments.length);"
         " armMorv.setTimeout(function() { ran.push('again'); }, 10); }, 50);"
         " armMorv.clearInterval(t);");
    QTRY_COMPARE_WITH_TIMEOUT(eval("ran.join(',')").toString(), QString("0,again"), 3000);
}

void tst_ZuvivScript::throwingIntervalKeepsRunning()
{
    // The counter is raised before the throw, so a count of three shows that the error did not
    // stop the interval.
    eval("var n = 0; var iv = armMorv.setInterval(function() { n++; throw new Error('x'); }, 20);");
    QTRY_VERIFY_WITH_TIMEOUT(eval("n").toInt() >= 3, 3000);
    eval("armMorv.clearInterval(iv)");
    // No event loop runs between clearing and reading, so this is the final count if the interval
    // has really stopped.
    const int after = eval("n").toInt();
    QTest::qWait(100);
    QCOMPARE(eval("n").toInt(), after);
}

void tst_ZuvivScript::transliterates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Covers a letter that becomes several, Щ to Shh, along with capitals; spaces, digits and
    // punctuation stay as they are.
    QTest::newRow("sentence") << "Щука и Ёж, 2024!"
                              << "Shhuka i Yozh, 2024!";
    QTest::newRow("hard sign") << "объём"
                               << "ob``yom";
    // A letter without an entry is passed through unchanged.
    QTest::newRow("outside tables") << "і"
                                    << "і";
}

void tst_ZuvivScript::transliterates()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The text is pasted into a quoted script string, so a row must not contain an apostrophe or a
    // backslash.
    QCOMPARE(eval("armMorv.translit('" + text + "')").toString(), expected);
}

void tst_ZuvivScript::writeLogKeepsOneLine()
{
    // The doubled backslashes reach the script as its own escapes. A line break together with the
    // blanks around it has to become one space, or a message could look like several log entries.
    eval("armMorv.writeLog('первая\\nвторая\\r\\n  третья')");
    const QStringList log = lines(logFolder() + "/script.log");
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().endsWith("] первая вторая третья"), qPrintable(log.first()));
    QVERIFY(log.first().startsWith("["));
}

void tst_ZuvivScript::writeFileAppendsInsideLogFolder()
{
    QCOMPARE(eval("armMorv.fileExists('sub/a.txt')").toBool(), false);
    // The first call has to create the folder sub; the second adds a line and does not overwrite
    // the first.
    eval("armMorv.writeFile('sub/a.txt', 'один'); armMorv.writeFile('sub/a.txt', 'два')");
    QCOMPARE(lines(logFolder() + "/sub/a.txt"), QStringList({"один", "два"}));
    QCOMPARE(eval("armMorv.fileExists('sub/a.txt')").toBool(), true);
    QCOMPARE(eval("armMorv.fileExists('script.log')").toBool(), true);
}

void tst_ZuvivScript::writeFileRefusesPathsOutside_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "../x";
    QTest::newRow("absolute") << "/tmp/x";
    // One step up leaves sub, the second leaves the log folder, although the name begins inside
    // it.
    QTest::newRow("back out of sub") << "sub/../../x";
    // The last three rows use the links made by the test itself; their names look harmless and
    // only the link target lies outside.
    QTest::newRow("link to folder outside") << "out/x";
    QTest::newRow("link to file outside") << "file-link";
    QTest::newRow("dangling link") << "dangling";
}

void tst_ZuvivScript::writeFileRefusesPathsOutside()
{
    QFETCH(QString, name);
    QTemporaryDir outside;
    // init removed the log folder, so folder and links are made again for each row.
    QVERIFY(QDir().mkpath(logFolder()));
    QVERIFY(QFile::link(outside.path(), logFolder() + "/out"));
    QFile target(outside.filePath("target"));
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.close();
    QVERIFY(QFile::link(target.fileName(), logFolder() + "/file-link"));
    // Writing through this link would create the file nothing in the outside folder.
    QVERIFY(QFile::link(outside.filePath("nothing"), logFolder() + "/dangling"));

    eval("armMorv.writeFile('" + name + "', 'leak')");
    QCOMPARE(eval("armMorv.fileExists('" + name + "')").toBool(), false);
    // The listing catches newly created files, while the size below catches text appended to the
    // existing target.
    QCOMPARE(QDir(outside.path()).entryList(QDir::Files), QStringList({"target"}));
    // For a closed file the size is asked of the file system, so it shows the state after the
    // write attempt.
    QCOMPARE(target.size(), 0);
    QVERIFY(!QFileInfo::exists(folder.filePath("log/x")));
    const QStringList log = lines(logFolder() + "/script.log");
    QCOMPARE(log.size(), 2); // one for writeFile, one for fileExists
    QVERIFY(log.at(0).contains(name));
}

// The system would open the name up to its NUL: a dangling link there leads outside.
void tst_ZuvivScript::writeFileRefusesNamesCutByNul()
{
    QTemporaryDir outside;
    QVERIFY(QDir().mkpath(logFolder()));
    QVERIFY(QFile::link(outside.filePath("nothing"), logFolder() + "/dangling"));
    // The string carries the NUL in its middle, where a C string would end. The escape in the
    // script below produces the same character.
    QVERIFY(!ZuvivScript::isInsideLogFolder(QStringLiteral("dangling") + QChar(0) + "x"));
    eval("armMorv.writeFile('dangling\\u0000x', 'leak')");
    QCOMPARE(eval("armMorv.fileExists('dangling\\u0000x')").toBool(), false);
    // An empty folder shows that the link was not followed under the shortened name.
    QCOMPARE(QDir(outside.path()).entryList(QDir::Files), QStringList());
    QCOMPARE(lines(logFolder() + "/script.log").size(), 2);
}

void tst_ZuvivScript::convertsAndClassifies()
{
    // The first byte is the high one: 1 * 256 + 5 = 261.
    QCOMPARE(eval("armMorv.convert2ByteToWord(1, 5)").toInt(), 261);
    QCOMPARE(eval("armMorv.isTypeRip(48)").toBool(), true);
    QCOMPARE(eval("armMorv.isTypeRip(47)").toBool(), false);
    QCOMPARE(eval("armMorv.isTypeSKD(16)").toBool(), true);
    QCOMPARE(eval("armMorv.isTypeSKD(7)").toBool(), false);
    // Holds on Linux, so the test expects to be run there.
    QCOMPARE(eval("armMorv.isOsLinux() && !armMorv.isOsWindows() && !armMorv.isOsMac()").toBool(),
             true);
    // The first entry of the loaded dictionary serves as the sample, so the dictionary must not be
    // empty. The alarm property is the lowest bit of the event's class.
    const quint8 code = EventClass.firstKey();
    QCOMPARE(eval(QStringLiteral("armMorv.isAlarmState(%1)").arg(code)).toBool(),
             bool(EventClass.value(code) & 1));
    const quint8 named = eventNames.firstKey();
    // A state description takes precedence; the event name is the fallback for codes without one.
    const QString expected = stateDescriptions.contains(named) ? stateDescriptions.value(named)
                                                               : eventNames.value(named);
    QCOMPARE(eval(QStringLiteral("armMorv.convertStateToDescript(%1)").arg(named)).toString(),
             expected);
    QCOMPARE(eval(QStringLiteral("armMorv.convertStateToGroup(%1)").arg(named)).toInt(),
             int(eventGroups.value(named)));
    // The result tells whether the program could be started.
    QCOMPARE(eval("armMorv.runProgram('/nonexistent/program')").toBool(), false);
    QCOMPARE(eval("armMorv.runProgram('/bin/true')").toBool(), true);
}

void tst_ZuvivScript::httpGetDeliversBodies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("signalled");
    QTest::newRow("200") << 200 << QByteArray("ok: Привет") << true;
    // An error page is still a body and is delivered like any other.
    QTest::newRow("404 with page") << 404 << QByteArray("<html>Not here</html>") << true;
    // An empty body raises no signal, whatever the status says.
    QTest::newRow("200 empty") << 200 << QByteArray() << false;
}

void tst_ZuvivScript::httpGetDeliversBodies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, signalled);
    HttpPeer peer;
    QVERIFY(peer.start(status, body));
    // The script counts the answers itself, so the signal is checked on its way into JavaScript as
    // well as by the spy.
    eval("var answers = 0; armMorv.signalAnswerGET.connect(function(d) { answers++; });");
    QSignalSpy spy(host.get(), &ZuvivScript::signalAnswerGET);
    eval(QStringLiteral("armMorv.networkRequestGET('http://127.0.0.1:%1/path?token=secret')")
             .arg(peer.port()));
    QTRY_COMPARE_WITH_TIMEOUT(peer.requests().size(), 1, 5000);
    // The query must reach the server complete, though it must not appear in the script log, as
    // the last check makes sure.
    QCOMPARE(peer.requests().first(), QByteArray("GET /path?token=secret HTTP/1.1"));
    if (signalled) {
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);
        QCOMPARE(spy.first().first().toByteArray(), body);
        QCOMPARE(eval("answers").toInt(), 1);
    } else {
        // Absence cannot be polled for, so a fixed time is allowed for a wrong signal to come.
        QTest::qWait(300);
        QCOMPARE(spy.size(), 0);
    }
    QVERIFY(!readText(logFolder() + "/script.log").contains("secret"));
}

void tst_ZuvivScript::httpGetToUnknownHostGivesNothing()
{
    // Evaluated just to have the host created before the spy is attached.
    eval("1");
    QSignalSpy spy(host.get(), &ZuvivScript::signalAnswerGET);
    // The top-level domain .invalid is reserved and does not resolve.
    eval("armMorv.networkRequestGET('http://no-such-host.invalid/')");
    QTest::qWait(1500);
    QCOMPARE(spy.size(), 0);
}

void tst_ZuvivScript::httpsGetWorksWithTrustedCa()
{
    QTemporaryDir certs;
    TestCertificates material;
    if (!material.make(certs.path(), "web"))
        QSKIP(qPrintable("no openssl: " + material.error));
    HttpPeer peer;
    QVERIFY(peer.start(200, "secure", material.serverCertificate, material.serverKey));
    // The default configuration is process-wide, so it is saved here and put back before the
    // result is checked.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusted = saved;
    trusted.addCaCertificates(material.caCertificate);
    QSslConfiguration::setDefaultConfiguration(trusted);
    eval("1");
    QSignalSpy spy(host.get(), &ZuvivScript::signalAnswerGET);
    eval(QStringLiteral("armMorv.networkRequestGET('https://localhost:%1/')").arg(peer.port()));
    // The outcome is kept in a variable because a failing QTRY macro would return at once and
    // leave the changed configuration in place.
    const bool got = QTest::qWaitFor([&] { return spy.size() == 1; }, 10000);
    QSslConfiguration::setDefaultConfiguration(saved);
    QVERIFY(got);
    QCOMPARE(spy.first().first().toByteArray(), QByteArray("secure"));
}

void tst_ZuvivScript::httpGetsRunAFewAtOnceEachWithinItsTimeout()
{
    // Four hosts: the network layer's own limit (six connections per host) is not the one
    // seen.
    MutePeer mute;
    QVERIFY(mute.start(4));
    eval("1");
    // Set before the requests are made, and short enough for all batches to time out within the
    // waits below.
    host->setRequestTimeout(1500);
    // Two full batches and three more requests, so the waiting ones cannot all start together when
    // the first batch ends.
    const int requests = ScriptHttpGets::maxRunning * 2 + 3;
    eval(QStringLiteral("for (var i = 0; i < %1; ++i)"
                        " armMorv.networkRequestGET('http://127.0.0.' + (1 + i % 4) + ':%2/' + i)")
             .arg(requests)
             .arg(mute.serverPort()));
    QTRY_COMPARE_WITH_TIMEOUT(mute.openCount(), ScriptHttpGets::maxRunning, 5000);
    // While they hang, no other goes.
    QTest::qWait(500);
    QCOMPARE(mute.acceptedCount(), ScriptHttpGets::maxRunning);
    // Those waiting go once the first ones have timed out; then each closes with its own
    // time-out.
    QTRY_VERIFY_WITH_TIMEOUT(mute.acceptedCount() >= requests, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(mute.openCount(), 0, 10000);
}

void tst_ZuvivScript::httpGetsBeyondTheQueueAreDroppedAndToldOnce()
{
    HttpPeer peer;
    QVERIFY(peer.start(200, "ok"));
    eval("var answers = 0; armMorv.signalAnswerGET.connect(function(d) { answers++; });");
    const int dropped = 5;
    // The loop runs within a single evaluation, so no request finishes meanwhile: the running
    // places and the waiting places fill up, and exactly the last five find no room.
    const int requests = ScriptHttpGets::maxRunning + ScriptHttpGets::maxWaiting + dropped;
    QTest::ignoreMessage(QtCriticalMsg,
                         qPrintable(QStringLiteral("[ZuvivScript] Очередь запросов HTTP "
                                                   "переполнена (%1 запросов): новые запросы не "
                                                   "отправляются")
                                        .arg(ScriptHttpGets::maxWaiting)));
    eval(QStringLiteral("for (var i = 0; i < %1; ++i)"
                        " armMorv.networkRequestGET('http://127.0.0.1:%2/' + i)")
             .arg(requests)
             .arg(peer.port()));
    // Announced after the loop but before the event loop runs, as the queue can empty only while
    // answers are handled.
    QTest::ignoreMessage(QtInfoMsg,
                         qPrintable(QStringLiteral("[ZuvivScript] Очередь запросов HTTP "
                                                   "освободилась; не отправлено запросов: %1")
                                        .arg(dropped)));
    QTRY_COMPARE_WITH_TIMEOUT(eval("answers").toInt(), requests - dropped, 60000);
    QCOMPARE(peer.requests().size(), requests - dropped);
    // The requests went in the order the script made them.
    QCOMPARE(peer.requests().first(), QByteArray("GET /0 HTTP/1.1"));
    // Numbering starts at 0 and the dropped requests are the newest, so the last to arrive is the
    // number of answered requests less one.
    QCOMPARE(peer.requests().last(),
             QStringLiteral("GET /%1 HTTP/1.1").arg(requests - dropped - 1).toUtf8());
}

// The engine, timers and network code need an application object and its event loop, but no
// graphical one.
QTEST_GUILESS_MAIN(tst_ZuvivScript)
#include "tst_zuvivscript.moc"
