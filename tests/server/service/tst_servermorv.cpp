/*
 * Runs a copy of the built server as a separate process and judges it from outside, by exit code,
 * output, logs, journal files and sockets. Before each test init makes a new folder with fixture
 * data and a program copy and points the control socket there; cleanup stops a service still
 * running before it removes the folder. Commands that end by themselves go through run, while
 * tests that need a living server under their own control hold a QProcess. The expected exit codes
 * are 0 for success, 1 for an unknown option, 2 for a second server in the folder, 3 for a folder
 * that cannot be written and 252 for a service that could not start.
 */
#include "server/requests/canalname.h"
#include "server/service/qtservicecontroller.h"
#include "server/service/servicecontrol.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/freeport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compared byte for byte, tabs included. The same text follows --help, an unknown option and a
// start without an installed service.
const QByteArray usage = "Service ARM Morv (ServerMorv), use:\n"
                         "\t-e\t\t: Run in the foreground, as a regular application\n"
                         "\t-i\t\t: Install the service (the step --install runs)\n"
                         "\t--install\t: Install the service\n"
                         "\t--uninstall\t: Uninstall the service\n"
                         "\t--start\t\t: Start the service\n"
                         "\t--stop\t\t: Stop the service\n"
                         "\t--info\t\t: Information about the service\n"
                         "\t--help\t\t: Print this help info\n"
                         "\tNo option\t: Start the installed service in the background\n";

// The missing space after "File path:" and "Auto startup:" is part of the expected output.
// Description and path are empty for a service that is not installed. One arg call fills the four
// places at once, so a percent sign in a path is not taken for a place.
QByteArray infoText(bool installed, bool running, const QString &description, const QString &path)
{
    return QStringLiteral("Information about this service:\n\tInstalled: %1\n\tRunning: %2\n"
                          "\tName: ServerMorv\n\tDescription: %3\n\tFile path:%4\n"
                          "\tAuto startup:no\n")
        .arg(installed ? "yes" : "no", running ? "yes" : "no", description, path)
        .toUtf8();
}

// The code stays -1 when the program did not end in time, a value no real exit code has.
struct Result
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Gives an empty string for a missing file too, so comparing Fatal.log with an empty string
// accepts both no file and an empty one.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The key tool's way to a server that may still be starting: tries for up to 15 s.
bool connectCanal(QLocalSocket &socket, const QString &name)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        // Drops what is left of the previous try, so that the socket can connect anew. A try waits
        // up to 200 ms and is followed by a pause of 50 ms.
        socket.abort();
        socket.connectToServer(name);
        if (socket.waitForConnected(200))
            return true;
        QTest::qWait(50);
    }
    return false;
}

} // namespace

class tst_ServerMorv : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void printsUsageForHelpAndRefusesOtherArguments_data();
    void printsUsageForHelpAndRefusesOtherArguments();
    void printsNotInstalledWithoutArguments();
    void installsRunsInBackgroundAndStops();
    void refusesFileAtControlSocketThatIsNotItsOwn_data();
    void refusesFileAtControlSocketThatIsNotItsOwn();
    void pollsConsolesAndStopsCleanlyOnSignal_data();
    void pollsConsolesAndStopsCleanlyOnSignal();
    void secondStartInTheFolderGivesUpAndLeavesTheCanalLink_data();
    void secondStartInTheFolderGivesUpAndLeavesTheCanalLink();
    void unwritableFolderIsNamedAndEndsTheStart_data();
    void unwritableFolderIsNamedAndEndsTheStart();

private:
    Result run(const QStringList &arguments, const QProcessEnvironment &extra = {});
    QProcessEnvironment environment() const;
    QString program() const { return dir->filePath("ServerMorv"); }
    QString logFile(const QString &name) const { return dir->filePath("log/ServerMorv/" + name); }

    // New for each test. The helpers above build their paths from it, so they can be called only
    // between init and cleanup.
    std::unique_ptr<QTemporaryDir> dir;
    // The caller's value of the variable, put back by cleanup; null means that it was not set.
    QByteArray savedSocketDir;
};

void tst_ServerMorv::initTestCase()
{
#if !defined(MORV_SERVER_PATH) || !defined(MORV_EMULATOR_PATH) || !defined(MORV_DATA_DIR)
    // A skip here skips the whole test class, so the file still builds without the server, the
    // emulator or the dictionaries.
    QSKIP("ServerMorv, the console emulator and the dictionaries are not built");
#endif
}

void tst_ServerMorv::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    FixtureWriter writer(dir->path());
    QVERIFY(writer.writeAll({}));
#ifdef MORV_SERVER_PATH
    // The test runs its own copy, so the path that --install registers lies in the test's folder.
    QVERIFY(QFile::copy(MORV_SERVER_PATH, program()));
#endif
    // The control socket of this run lives in its own folder, not in /var/tmp where other
    // runs of the suite would meet it.
    savedSocketDir = qgetenv("MORV_CONTROL_SOCKET_DIR");
    // Set in this process as well, because the tests themselves call controlSocketPath and
    // sendControlLine; environment gives the same folder to the programs started.
    qputenv("MORV_CONTROL_SOCKET_DIR", dir->path().toLocal8Bit());
}

void tst_ServerMorv::cleanup()
{
    // Runs after a failed test too. A server started in the background is not a child of this
    // process, so it is stopped through its control socket, and that must happen while the
    // variable still points to the folder.
    if (QtServiceController(QStringLiteral("ServerMorv")).checkRunning())
        sendControlLine(QStringLiteral("ServerMorv"), QStringLiteral("terminate"));
    if (savedSocketDir.isNull())
        qunsetenv("MORV_CONTROL_SOCKET_DIR");
    else
        qputenv("MORV_CONTROL_SOCKET_DIR", savedSocketDir);
    dir.reset();
}

QProcessEnvironment tst_ServerMorv::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The registration file QtSoftware.ini is then found in the test's folder, and the user's own
    // settings stay as they are.
    env.insert("HOME", dir->path());
    env.insert("MORV_CONTROL_SOCKET_DIR", dir->path());
    // With this variable set the program acts as the service itself. An inherited value would
    // change every start, so tests that want it pass it through extra.
    env.remove("QTSERVICE_RUN");
    return env;
}

// Runs the program to its end and collects what it wrote. Values in extra replace those of
// environment. After 15 seconds the program is killed and the code stays -1.
Result tst_ServerMorv::run(const QStringList &arguments, const QProcessEnvironment &extra)
{
    QProcess process;
    QProcessEnvironment env = environment();
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir->path());
    process.start(program(), arguments);
    Result result;
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash gives -1000, which cannot be mistaken for an exit code a test expects.
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1000;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

void tst_ServerMorv::printsUsageForHelpAndRefusesOtherArguments_data()
{
    QTest::addColumn<QString>("argument");
    QTest::newRow("--help") << "--help";
    // The single-letter options get no special treatment and are refused like any unknown one.
    QTest::newRow("host option -u") << "-u";
    QTest::newRow("host option -t") << "-t";
    QTest::newRow("host option -h") << "-h";
    QTest::newRow("unknown") << "--bogus";
    QTest::newRow("case differs") << "--INFO";
}

void tst_ServerMorv::printsUsageForHelpAndRefusesOtherArguments()
{
    QFETCH(QString, argument);
    const Result r = run({argument});
    if (argument == QLatin1String("--help")) {
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, usage);
        QCOMPARE(r.err, QByteArray());
        return;
    }
    // A refusal writes the usage to standard error and leaves standard output empty, the reverse
    // of --help.
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.err, "Unknown option: " + argument.toUtf8() + "\n" + usage);
}

void tst_ServerMorv::printsNotInstalledWithoutArguments()
{
    Result r = run({});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, "Service is not installed.\n" + usage);

    r = run({"--info"});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, infoText(false, false, QString(), QString()));

    // Nothing to act on: quietly done.
    for (const char *option : {"--start", "--stop", "--uninstall"}) {
        r = run({option});
        QCOMPARE(r.code, 0);
        // Joining both outputs checks in one step that neither holds anything.
        QCOMPARE(r.out + r.err, QByteArray());
    }
    // None of these commands may leave a control socket behind.
    QVERIFY(!QFileInfo::exists(controlSocketPath("ServerMorv")));
}

// Follows one service from installation to removal. Each step relies on the state the one before
// it left, so the order cannot be changed.
void tst_ServerMorv::installsRunsInBackgroundAndStops()
{
    Result r = run({"--install"});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out,
             "The service ServerMorv has been installed under: " + program().toUtf8() + "\n");
    // Created after --install has ended, because QSettings reads the file when it is set up.
    QSettings registration(dir->filePath("QtSoftware.ini"), QSettings::IniFormat);
    QCOMPARE(registration.value("services/ServerMorv/path").toString(), program());
    QCOMPARE(registration.value("services/ServerMorv/description").toString(),
             QString("Service ARM Morv"));
    // The value 1 goes with the "Auto startup:no" that infoText expects.
    QCOMPARE(registration.value("services/ServerMorv/automaticStartup").toInt(), 1);

    // Installing again is no failure: the code stays 0 and just a note goes to standard error.
    r = run({"--install"});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QByteArray("The service ServerMorv is already installed\n"));
    QCOMPARE(run({"--info"}).out, infoText(true, false, "Service ARM Morv", program()));

    // Without an argument the installed service starts in the background and this ends.
    r = run({});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out + r.err, QByteArray());
    // The starting command has ended, but the server may not listen yet, so the question is
    // repeated for up to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(sendControlLine("ServerMorv", "alive"), 10000);
    QCOMPARE(run({"--info"}).out, infoText(true, true, "Service ARM Morv", program()));
    // Waited for separately, since an answer on the control socket does not prove that the
    // start-up line is already in the log.
    QTRY_VERIFY_WITH_TIMEOUT(readText(logFile("Info.log")).contains("запущен"), 10000);
    // Only this user may command it.
    const QFileInfo socket(controlSocketPath("ServerMorv"));
    // On Linux a connection to a local socket needs write permission on its file, so these two
    // bits decide who may send commands.
    QVERIFY(!(socket.permissions() & (QFile::WriteGroup | QFile::WriteOther)));

    // A second start from this folder says that a server runs here, and starts nothing.
    r = run({});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains("Сервер уже работает из папки"), r.err.constData());
    // Nor does a run as service take the socket of the one that runs.
    QProcessEnvironment asService;
    asService.insert("QTSERVICE_RUN", "1");
    // A start from a console gives 2 because of the running server, while a run as service gives
    // 252 because the control socket is taken.
    r = run({}, asService);
    QCOMPARE(r.code, 252);
    QCOMPARE(r.err, QByteArray("The service ServerMorv could not start\n"));
    QVERIFY(sendControlLine("ServerMorv", "alive"));

    // "terminate" is answered once the server has been taken down.
    QVERIFY(sendControlLine("ServerMorv", "terminate"));
    // Read without waiting: the answer to "terminate" comes after the line is in the log. The
    // socket file may go a little later, so the next check polls.
    QVERIFY(readText(logFile("Info.log")).contains("Сервер остановлен"));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(socket.filePath()), 5000);
    QVERIFY(!QtServiceController("ServerMorv").checkRunning());

    // --start runs the registered program, --stop ends it.
    r = run({"--start"});
    QCOMPARE(r.code, 0);
    QTRY_VERIFY_WITH_TIMEOUT(sendControlLine("ServerMorv", "alive"), 10000);
    r = run({"--stop"});
    QCOMPARE(r.code, 0);
    // Checked at once, so --stop may not return before the service has stopped answering.
    QVERIFY(!QtServiceController("ServerMorv").checkRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(socket.filePath()), 5000);
    // One line from "terminate" and one from --stop; the second run appended to the log of the
    // first.
    QCOMPARE(readText(logFile("Info.log")).count("Сервер остановлен"), 2);
    QCOMPARE(readText(logFile("Fatal.log")), QString());

    r = run({"--uninstall"});
    QCOMPARE(r.code, 0);
    QCOMPARE(run({"--info"}).out, infoText(false, false, QString(), QString()));
    QCOMPARE(run({}).out, "Service is not installed.\n" + usage);
}

void tst_ServerMorv::refusesFileAtControlSocketThatIsNotItsOwn_data()
{
    QTest::addColumn<bool>("asService"); // QTSERVICE_RUN set: the run itself must refuse
    QTest::newRow("start from a console") << false;
    QTest::newRow("run as service") << true;
}

void tst_ServerMorv::refusesFileAtControlSocketThatIsNotItsOwn()
{
    QFETCH(bool, asService);
    // Without an installed service a start with no arguments would just print that none is
    // installed and never come to the socket.
    QCOMPARE(run({"--install"}).code, 0);
    const QString path = controlSocketPath("ServerMorv");
    QFile file(path);
    // An ordinary file now stands where the control socket belongs. The program must name it in
    // the error and leave its content alone.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a socket");
    file.close();

    QProcessEnvironment extra;
    if (asService)
        extra.insert("QTSERVICE_RUN", "1");
    const Result r = run({}, extra);
    QCOMPARE(r.code, 252);
    QVERIFY2(r.err.contains("could not start") && r.err.contains(path.toUtf8()), r.err);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("not a socket"));
    // Nothing started in the background either.
    QTest::qWait(300);
    // The log may be missing altogether; if it exists, it must not report a start. The wait gives
    // a wrongly started server time to show itself.
    QVERIFY(!QFileInfo::exists(logFile("Info.log")) ||
            !readText(logFile("Info.log")).contains("запущен"));
}

void tst_ServerMorv::pollsConsolesAndStopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// The whole path of an event: the emulated console sends it, the server acknowledges it and writes
// it to the journal, and a signal then ends the server in order. The acknowledged codes are
// compared with the script first and with the journal afterwards.
void tst_ServerMorv::pollsConsolesAndStopsCleanlyOnSignal()
{
#ifdef MORV_EMULATOR_PATH
    QFETCH(int, signal);
    const quint16 port = testports::freeTcpPort();
    FixtureWriter writer(dir->path());
    ConsoleFixture console(1);
    // Must agree with the site file below: console 1 with device 1 of type 4, version 210 and
    // zones 1 and 2.
    console.tcpClient(port).device(1, 4, 210).zone(1, 1).zone(1, 2);
    QVERIFY(writer.writeAll({console}));

    QTemporaryDir emulatorDir;
    const QString emulator = emulatorDir.filePath("ConsoleEmulator");
    QVERIFY(QFile::copy(MORV_EMULATOR_PATH, emulator));
    QFile site(emulatorDir.filePath("site.json"));
    QVERIFY(site.open(QIODevice::WriteOnly));
    site.write(R"({"consoles": [{"address": 1, "version": 205, "devices": [
        {"address": 1, "type": 4, "version": 210, "zones": {"1": 24, "2": 24}}]}]})");
    site.close();
    QFile script(emulatorDir.filePath("script.txt"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The codes 3, 24, 109 and 24 come back below as the bytes 03, 18, 6d and 18.
    script.write("wait 1000\n"
                 "event dev=1 code=3 unit=1 other1=257\n"
                 "event dev=1 code=24 unit=1 other1=257\n"
                 "event dev=1 code=109 unit=2 other1=258\n"
                 "event dev=1 code=24 unit=2 other1=258\n");
    script.close();

    QProcess peer;
    peer.start(emulator, {"--tcp-server", QString::number(port), "--config", site.fileName(),
                          "--script", script.fileName()});
    QVERIFY(peer.waitForStarted());
    // The server is the side that connects, so it is started only once the emulator reports that
    // it is ready.
    QTRY_VERIFY_WITH_TIMEOUT(peer.canReadLine(), 5000);
    QCOMPARE(peer.readLine().trimmed(), QByteArray("READY"));

    QProcess server;
    server.setProcessEnvironment(environment());
    server.setWorkingDirectory(dir->path());
    // In the foreground the server is a direct child, so the test knows its process number for the
    // signal and gets its exit code.
    server.start(program(), {"-e"});
    QVERIFY(server.waitForStarted());

    // Every event the console saw acknowledged is in the journal of console 1.
    QByteArray acks;
    // readAll empties the buffer, so each try adds the new output to what came before; a line
    // split between two reads is counted once it is complete.
    QTRY_VERIFY_WITH_TIMEOUT((acks += peer.readAll(), acks.count("ACK 1 ") == 4), 20000);
    QByteArray ackedCodes;
    // The text after "ACK 1 " is hexadecimal, and the byte at index 2 is the event code.
    for (const QByteArray &line : acks.split('\n')) {
        if (line.startsWith("ACK 1 "))
            ackedCodes.append(QByteArray::fromHex(line.mid(6).trimmed()).at(2));
    }
    QCOMPARE(ackedCodes, QByteArray("\x03\x18\x6d\x18", 4));

    ::kill(pid_t(server.processId()), signal);
    QVERIFY(server.waitForFinished(10000));
    // The signal must lead to an orderly stop: a process killed by it would give CrashExit.
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    // The emulator is ended after the server, so the server has its console until it stops.
    peer.terminate();
    QVERIFY(peer.waitForFinished(5000));

    const QString journal = dir->filePath("Events/P001/");
    QFile events(journal + "eEvent.bin");
    QVERIFY(events.open(QIODevice::ReadOnly));
    QByteArray codes;
    // The file holds one byte per event and may also contain events that are not from the script.
    // Only codes that were acknowledged are kept, and they must agree in number and order.
    for (char code : events.readAll()) {
        if (ackedCodes.contains(code))
            codes.append(code);
    }
    QCOMPARE(codes, ackedCodes);

    // Every record file holds whole records, all of one count.
    const QMap<QString, int> widths = {{"CDate", 4},  {"Date", 4}, {"Flags", 1},  {"Event", 1},
                                       {"Device", 1}, {"Unit", 1}, {"Other1", 2}, {"Other2", 2}};
    for (const QString prefix : {"e", "a"}) {
        const qint64 count = QFileInfo(journal + prefix + "Event.bin").size();
        for (auto it = widths.cbegin(); it != widths.cend(); ++it)
            QCOMPARE(QFileInfo(journal + prefix + it.key() + ".bin").size(), count * it.value());
        if (prefix == QLatin1String("e")) {
            // At least, not exactly, four: events besides those of the script may be in the
            // journal.
            QVERIFY(count >= 4);
            QCOMPARE(QFileInfo(journal + "ePaswd.bin").size(), count * 2);
        } else {
            QVERIFY(count >= 1); // the alarm of zone 1
        }
    }

    const QString info = readText(logFile("Info.log"));
    QVERIFY2(info.contains("Пульт 1: PKU001.bin") && info.contains("Сервер остановлен"),
             qPrintable(info));
    QCOMPARE(readText(logFile("Fatal.log")), QString());
    QVERIFY(server.readAllStandardError().contains("Info: [ZuvivMain]"));
#endif
}

void tst_ServerMorv::secondStartInTheFolderGivesUpAndLeavesTheCanalLink_data()
{
    QTest::addColumn<QString>("second");
    // A value that begins with a dash is passed as the argument. The two others start the program
    // without one, and "service run" also sets QTSERVICE_RUN.
    QTest::newRow("in the foreground") << "-e";
    QTest::newRow("the service, started from a console") << "service";
    QTest::newRow("the service's own run") << "service run";
    QTest::newRow("the service, by --start") << "--start";
}

void tst_ServerMorv::secondStartInTheFolderGivesUpAndLeavesTheCanalLink()
{
    QFETCH(QString, second);
    FixtureWriter writer(dir->path());
    writer.setOption("serverPort", testports::freeTcpPort());
    writer.setOption("webPort", 0);
    QVERIFY(writer.writeAll({}));
    // The service forms need a registration; without it they would end before they met the running
    // server.
    if (second != QLatin1String("-e"))
        QCOMPARE(run({"--install"}).code, 0);

    QProcess first;
    first.setProcessEnvironment(environment());
    first.setWorkingDirectory(dir->path());
    // The first server runs in the foreground in every row, so its process number is known for the
    // expected message.
    first.start(program(), {"-e"});
    QVERIFY(first.waitForStarted());
    // The key tool's link to it: connected, and given the canal set.
    const QString canalName = canalServerName(dir->path());
    QLocalSocket keyTool;
    QVERIFY(connectCanal(keyTool, canalName));
    // Data from the server shows that the link is really served and not just waiting to be
    // accepted. It is then read away.
    QTRY_VERIFY_WITH_TIMEOUT(keyTool.bytesAvailable() > 0 || keyTool.waitForReadyRead(50), 5000);
    keyTool.readAll();
    const QByteArray socketFile = QFile::encodeName(canalSocketPath(canalName));
    struct stat before
    {
    };
    // The inode number identifies the socket file. If it is the same afterwards, the file was not
    // removed and created again.
    QCOMPARE(::lstat(socketFile.constData(), &before), 0);

    QProcessEnvironment extra;
    if (second == QLatin1String("service run"))
        extra.insert("QTSERVICE_RUN", "1");
    QStringList arguments;
    if (second.startsWith(QLatin1Char('-')))
        arguments << second;
    const Result r = run(arguments, extra);
    // The message must name the folder and the process that already holds it, the first server and
    // not the one giving up.
    const QString line = QStringLiteral("[ZuvivMain] Сервер уже работает из папки %1 (процесс %2): "
                                        "второй запуск завершен")
                             .arg(dir->path())
                             .arg(first.processId());
    QCOMPARE(r.code, 2);
    QVERIFY2(QString::fromLocal8Bit(r.err).contains("Critical: " + line), r.err.constData());
    // Just once, whichever way the second start was made, so a start in several steps may not
    // repeat the message.
    QCOMPARE(readText(logFile("Critical.log")).count(line), 1);
    // It started nothing: one server's start-up lines, one canal server, the same socket.
    QCOMPARE(readText(logFile("Info.log")).count("запущен в"), 1);
    QCOMPARE(readText(logFile("CanalLocalServer.log")).count("Запущен сервер локальных"), 1);
    struct stat after
    {
    };
    QCOMPARE(::lstat(socketFile.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(keyTool.state(), QLocalSocket::ConnectedState);
    // The state alone could be out of date, so a closing connection gets 300 ms to show itself;
    // running into the timeout is the wanted result.
    QVERIFY(!keyTool.waitForDisconnected(300));
    QLocalSocket another;
    another.connectToServer(canalName);
    // A new client is accepted and receives data, so the first server still does its work.
    QVERIFY(another.waitForConnected(5000));
    QVERIFY(another.waitForReadyRead(5000));

    if (second == QLatin1String("-e")) {
        // A killed server leaves nothing that stops the next one: neither its lock nor the
        // socket it could not remove.
        first.kill();
        QVERIFY(first.waitForFinished(5000));
        QProcess next;
        next.setProcessEnvironment(environment());
        next.setWorkingDirectory(dir->path());
        next.start(program(), {"-e"});
        QVERIFY(next.waitForStarted());
        // The log goes on from the killed server, so its line and the new one make two.
        QTRY_COMPARE_WITH_TIMEOUT(readText(logFile("Info.log")).count("запущен в"), 2, 15000);
        QLocalSocket again;
        QVERIFY(connectCanal(again, canalName));
        ::kill(pid_t(next.processId()), SIGTERM);
        QVERIFY(next.waitForFinished(10000));
        QCOMPARE(next.exitCode(), 0);
        return;
    }
    ::kill(pid_t(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitCode(), 0);
    // An orderly stop removes the canal socket, unlike the kill in the branch above.
    QVERIFY(!QFileInfo::exists(QFile::decodeName(socketFile)));
}

void tst_ServerMorv::unwritableFolderIsNamedAndEndsTheStart_data()
{
    QTest::addColumn<QString>("refusing"); // below the program folder; empty: the folder
    QTest::newRow("program folder") << QString();
    QTest::newRow("journal folder") << "Events";
}

void tst_ServerMorv::unwritableFolderIsNamedAndEndsTheStart()
{
    QFETCH(QString, refusing);
    if (::geteuid() != 0)
        QSKIP("a folder root may not write needs another user: switching to nobody needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is missing");
    FixtureWriter writer(dir->path());
    writer.setOption("serverPort", testports::freeTcpPort());
    writer.setOption("webPort", 0);
    QVERIFY(writer.writeAll({}));
    // Everything readable by user nobody; the program folder, or all but one folder in it,
    // writable by nobody too.
    QVERIFY(QProcess::execute("chmod", {"-R", "a+rX", dir->path()}) == 0);
    // The folder the error has to name. When the row is empty it is the program folder, which
    // still belongs to root and cannot be written by nobody.
    QString folder = dir->path();
    if (!refusing.isEmpty()) {
        QVERIFY(QProcess::execute("chown", {"-R", "nobody:nogroup", dir->path()}) == 0);
        folder = dir->filePath(refusing);
        QVERIFY(QDir().mkpath(folder));
        // Comes after the recursive chown, which would otherwise hand this folder to nobody as
        // well. Owned by root with mode 0755 it can be read and entered but not written.
        QVERIFY(::chown(QFile::encodeName(folder).constData(), 0, 0) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    }

    QProcess server;
    server.setProcessEnvironment(environment());
    server.setWorkingDirectory(dir->path());
    // Extra groups are cleared because one of them might still grant write access.
    server.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program(),
                             "-e"});
    QVERIFY(server.waitForFinished(15000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 3);
    const QString err = QString::fromLocal8Bit(server.readAllStandardError());
    const QString line =
        QStringLiteral("Critical: [ZuvivMain] Папка %1 недоступна для записи: ").arg(folder);
    QVERIFY2(err.contains(line) && err.contains("; сервер не запущен"), qPrintable(err));
    // The system's own reason has to be in the message, not just the name of the folder.
    QVERIFY2(err.contains(QString::fromLocal8Bit(std::strerror(EACCES))), qPrintable(err));
    QVERIFY(!err.contains("запущен в"));
    // The log can be written only when the program folder itself is writable; in the other row the
    // message goes to standard error alone. The ten characters cut off are "Critical: ", which the
    // log does not carry.
    if (!refusing.isEmpty())
        QVERIFY(readText(logFile("Critical.log")).contains(line.mid(10)));
    QCOMPARE(readText(logFile("Fatal.log")), QString());
}

QTEST_GUILESS_MAIN(tst_ServerMorv)
#include "tst_servermorv.moc"
