/*
 * Runs the service host classes against sockets, files and settings kept in a temporary folder,
 * and checks path names, command parsing, answers, socket takeover, program lookup and
 * registration. Before each test init points the socket folder variable and the INI settings at a
 * fresh folder, and cleanup puts the variable back. Server and client share one thread, so
 * exchange has to run the event loop between its writes and reads. A recording service notes the
 * callbacks, which lets a test compare the bytes answered with the calls made.
 */
#include "server/service/qtservicebase.h"
#include "server/service/qtservicecontroller.h"
#include "server/service/qtservicesysprivate.h"
#include "server/service/qtunixsocket.h"
#include "server/service/servicecontrol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A service that only records what the control socket asked of it.
class RecordingService : public QtServiceBase
{
public:
    // No command line is passed on: the argument count is 0 and the array null, so the name is the
    // single input a test controls.
    explicit RecordingService(const QString &name) : QtServiceBase(0, nullptr, name) {}

    // Kept in the order of arrival, so one comparison checks both which callbacks ran and their
    // sequence.
    QStringList calls;

protected:
    void start() override { calls << QStringLiteral("start"); }
    void stop() override { calls << QStringLiteral("stop"); }
    void pause() override { calls << QStringLiteral("pause"); }
    void resume() override { calls << QStringLiteral("resume"); }
    // The number becomes part of the entry: the line "num:42" ends up as "num 42".
    void handleCommand(int code) override { calls << QStringLiteral("num %1").arg(code); }
    // The test main already owns the one application object Qt allows, so none is created here.
    void makeApplication(int &, char **) override {}
    int runApplication() override { return 0; }
};

// Gives the suffix expected on control socket files. It asks the user database by real user id
// rather than an environment variable, and returns an empty string when the user has no entry
// there.
QString login()
{
    const passwd *pw = getpwuid(getuid());
    return pw ? QString::fromLatin1(pw->pw_name) : QString();
}

} // namespace

// Qt Test calls init and cleanup around each test function, and once per row where a _data
// function supplies rows, so no row sees the files of another.
class tst_ServiceHost : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controlSocketPathFiltersName_data();
    void controlSocketPathFiltersName();
    void controlSocketPathDefaultsToVarTmp();
    void takesCommandLines_data();
    void takesCommandLines();
    void answersControlCommands_data();
    void answersControlCommands();
    void answersSeveralLinesInOrderAndWaitsForTheRest();
    void controllerSeesRunningServiceAndSendsLines();
    void replacesStaleOwnSocket();
    void refusesFileThatIsNotOwnSocket();
    void findsProgramInPath_data();
    void findsProgramInPath();
    void installsAndUninstallsRegistration();
    void cutsLongNamesAndReplacesBackslash();

private:
    std::unique_ptr<QTemporaryDir> dir;
    // Null means the variable was not set at all, which is different from being set to an empty
    // text.
    QByteArray savedSocketDir;
    // Sends raw bytes, returns everything answered until the answers stop.
    QByteArray exchange(QtServiceSysPrivate &server, const QList<QByteArray> &chunks,
                        int expectedBytes);
};

void tst_ServiceHost::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    savedSocketDir = qgetenv("MORV_CONTROL_SOCKET_DIR");
    // Has to happen before a test computes a socket path, or the socket would land outside the
    // temporary folder.
    qputenv("MORV_CONTROL_SOCKET_DIR", dir->path().toLocal8Bit());
    // Affects INI settings of the user scope for the whole process. It is not undone in cleanup;
    // the next init simply points it at the next folder.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir->path());
}

void tst_ServiceHost::cleanup()
{
    // Tests for null, not for empty: a variable that was set to nothing is restored as such
    // instead of being removed.
    if (savedSocketDir.isNull())
        qunsetenv("MORV_CONTROL_SOCKET_DIR");
    else
        qputenv("MORV_CONTROL_SOCKET_DIR", savedSocketDir);
    dir.reset();
}

void tst_ServiceHost::controlSocketPathFiltersName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filtered");
    QTest::newRow("capitals become small") << "ServerMorv"
                                           << "servermorv";
    QTest::newRow("punctuation dropped") << "a-b c_d.e"
                                         << "abcde";
    // The Cyrillic letters and the spaces fall out and the digit is all that remains, so the file
    // is named "2." plus the login.
    QTest::newRow("digits kept, other letters dropped") << "Сервер 2 Ёж"
                                                        << "2";
    // Nothing is left before the dot; the file name is then just "." plus the login.
    QTest::newRow("empty") << ""
                           << "";
}

void tst_ServiceHost::controlSocketPathFiltersName()
{
    QFETCH(QString, name);
    QFETCH(QString, filtered);
    QCOMPARE(controlSocketPath(name), dir->path() + "/" + filtered + "." + login());
}

void tst_ServiceHost::controlSocketPathDefaultsToVarTmp()
{
    // init has set the variable for this test too, so it must go before the default folder can
    // show. cleanup restores the earlier value.
    qunsetenv("MORV_CONTROL_SOCKET_DIR");
    QCOMPARE(controlSocketPath("ServerMorv"), "/var/tmp/servermorv." + login());
}

void tst_ServiceHost::takesCommandLines_data()
{
    QTest::addColumn<QString>("buffer");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("rest");
    QTest::newRow("one line") << "alive\r\n"
                              << "alive"
                              << "";
    QTest::newRow("two lines") << "alive\r\npause\r\n"
                               << "alive"
                               << "pause\r\n";
    QTest::newRow("no terminator yet") << "ali"
                                       << ""
                                       << "ali";
    QTest::newRow("bare line feed is no terminator") << "alive\n"
                                                     << ""
                                                     << "alive\n";
    // The returned line is empty here as well as when no terminator has come yet. The buffer tells
    // the two apart: here the terminator is consumed, there the text stays untouched.
    QTest::newRow("empty line") << "\r\nalive\r\n"
                                << ""
                                << "alive\r\n";
}

void tst_ServiceHost::takesCommandLines()
{
    QFETCH(QString, buffer);
    QFETCH(QString, line);
    QFETCH(QString, rest);
    // The call shortens the buffer it is given, so the remainder can be compared after it and not
    // before.
    QCOMPARE(QtServiceSysPrivate::takeCommandLine(buffer), line);
    QCOMPARE(buffer, rest);
}

// Opens a new connection for each call, so no half line is carried over from an earlier exchange.
// expectedBytes is the amount worth waiting for, not a limit: anything beyond it is returned too
// and makes the caller's comparison fail.
QByteArray tst_ServiceHost::exchange(QtServiceSysPrivate &server, const QList<QByteArray> &chunks,
                                     int expectedBytes)
{
    QtUnixSocket client;
    // The check macros return without a value and cannot be used in this function, so a failed
    // connection is reported as a text that matches no expected answer.
    if (!client.connectTo(server.socketPath()))
        return "no connection";
    QByteArray answer;
    for (const QByteArray &chunk : chunks) {
        client.write(chunk);
        client.flush();
        // Runs the event loop so that the server can read this chunk before the next is written.
        // Without the pause two chunks could arrive as one, and the split line tests would prove
        // nothing.
        QTest::qWait(20);
        answer += client.readAll();
    }
    QElapsedTimer timer;
    timer.start();
    // Ends as soon as enough bytes are in, or after 5 seconds so that a silent server fails the
    // test instead of hanging it.
    while (answer.size() < expectedBytes && timer.elapsed() < 5000) {
        QTest::qWait(10);
        answer += client.readAll();
    }
    // One more short wait catches surplus answers, which would go unnoticed if reading stopped at
    // the expected size.
    QTest::qWait(50);
    answer += client.readAll();
    return answer;
}

void tst_ServiceHost::answersControlCommands_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("calls");
    const int suspendable = QtServiceBase::CanBeSuspended;
    const int unstoppable = QtServiceBase::CannotBeStopped;
    QTest::newRow("alive") << 0 << QByteArray("alive") << QByteArray("true") << QStringList();
    QTest::newRow("ALIVE is unknown")
        << 0 << QByteArray("ALIVE") << QByteArray("false") << QStringList();
    QTest::newRow("unknown word") << 0 << QByteArray("hello") << QByteArray("false")
                                  << QStringList();
    // A prefix with nothing after it is refused, while "num:abc" below is accepted and passes 0 to
    // the service.
    QTest::newRow("num: alone") << 0 << QByteArray("num:") << QByteArray("false") << QStringList();
    QTest::newRow("num: with number")
        << 0 << QByteArray("num:42") << QByteArray("true") << QStringList{"num 42"};
    QTest::newRow("num: with letters passes 0")
        << 0 << QByteArray("num:abc") << QByteArray("true") << QStringList{"num 0"};
    QTest::newRow("pause refused by default")
        << 0 << QByteArray("pause") << QByteArray("false") << QStringList();
    QTest::newRow("resume refused by default")
        << 0 << QByteArray("resume") << QByteArray("false") << QStringList();
    QTest::newRow("pause when suspendable")
        << suspendable << QByteArray("pause") << QByteArray("true") << QStringList{"pause"};
    QTest::newRow("resume when suspendable")
        << suspendable << QByteArray("resume") << QByteArray("true") << QStringList{"resume"};
    // The recording service just notes the call, so the test process goes on after a successful
    // terminate.
    QTest::newRow("terminate stops the service")
        << 0 << QByteArray("terminate") << QByteArray("true") << QStringList{"stop"};
    QTest::newRow("terminate refused when unstoppable")
        << unstoppable << QByteArray("terminate") << QByteArray("false") << QStringList();
}

void tst_ServiceHost::answersControlCommands()
{
    QFETCH(int, flags);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, calls);

    // The server gets flags and a path but no reference to the service, so the service object has
    // to exist before commands arrive and outlive the exchange.
    RecordingService service(QStringLiteral("TstHost"));
    QtServiceSysPrivate server(flags);
    QVERIFY(server.listenOnPath(controlSocketPath(service.serviceName())));
    QCOMPARE(exchange(server, {command + "\r\n"}, answer.size()), answer);
    QCOMPARE(service.calls, calls);
}

void tst_ServiceHost::answersSeveralLinesInOrderAndWaitsForTheRest()
{
    RecordingService service(QStringLiteral("TstHost"));
    QtServiceSysPrivate server(QtServiceBase::Default);
    QVERIFY(server.listenOnPath(controlSocketPath(service.serviceName())));

    // Two lines in one write: both answers back to back.
    QCOMPARE(exchange(server, {"alive\r\npause\r\n"}, 9), QByteArray("truefalse"));
    // A line split over two writes is answered once its terminator has arrived.
    QCOMPARE(exchange(server, {"num:", "7\r\n"}, 4), QByteArray("true"));
    // Neither earlier line left an entry: alive makes no callback, and pause was refused under the
    // default flags.
    QCOMPARE(service.calls, QStringList{"num 7"});
    // An empty line ends the processing of what arrived; the rest waits for more data.
    QCOMPARE(exchange(server, {"alive\r\n\r\nalive\r\n"}, 4), QByteArray("true"));
    // The first chunk yields one "true" and stops at the empty line with "alive" still buffered.
    // The arrival of "x" resumes the work and gives the second "true", 8 bytes in all; "x" itself
    // has no terminator and gets no answer.
    QCOMPARE(exchange(server, {"alive\r\n\r\nalive\r\n", "x"}, 8), QByteArray("truetrue"));
}

void tst_ServiceHost::controllerSeesRunningServiceAndSendsLines()
{
    const QString name = QStringLiteral("TstHost");
    QtServiceController controller(name);
    QVERIFY(!controller.checkRunning());
    {
        // No service object exists in this test: a listening server is enough for the controller
        // to report a running service.
        QtServiceSysPrivate server(QtServiceBase::Default);
        QVERIFY(server.listenOnPath(controlSocketPath(name)));
        QVERIFY(QFileInfo::exists(controlSocketPath(name)));
        QVERIFY(controller.checkRunning());
        // Another service name has another socket.
        QVERIFY(!QtServiceController(QStringLiteral("TstHostOther")).checkRunning());
        // The checks after the block follow both this call and the destructor, so they show the
        // combined result of the two.
        server.closeSocket();
    }
    QVERIFY(!QFileInfo::exists(controlSocketPath(name)));
    QVERIFY(!controller.checkRunning());
    // With no listener left, sending reports failure to the caller.
    QVERIFY(!sendControlLine(name, QStringLiteral("alive")));
}

void tst_ServiceHost::replacesStaleOwnSocket()
{
    // A socket file left behind by a killed run.
    const QByteArray path = controlSocketPath("TstHost").toLatin1();
    // The socket is bound but not put into listening state. Binding creates the file and closing
    // the descriptor leaves it in place, which is the state a killed process leaves.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy has no length check of its own, so the temporary path must fit into sun_path. The
    // structure was zeroed above, which leaves a terminator after the copied bytes.
    memcpy(address.sun_path, path.constData(), path.size());
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), socklen_t(2 + path.size())), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(path));
    // An empty reason means the file counts as our own socket and may be replaced.
    QVERIFY(foreignControlSocketReason(path).isEmpty());

    QtServiceSysPrivate server(QtServiceBase::Default);
    QVERIFY(server.listenOnPath(path));
    // Proves that the path now leads to the new server and not to the dead file.
    QVERIFY(QtServiceController("TstHost").checkRunning());
}

void tst_ServiceHost::refusesFileThatIsNotOwnSocket()
{
    const QString path = controlSocketPath("TstHost");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    QVERIFY(!foreignControlSocketReason(path).isEmpty());

    QtServiceSysPrivate server(QtServiceBase::Default);
    QVERIFY(!server.listenOnPath(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The refusal must leave the content alone, so the file is read back after the failed listen.
    QCOMPARE(file.readAll(), QByteArray("keep me"));
    file.close();

    // A link to a socket is not the socket itself either.
    QVERIFY(QFile::remove(path));
    // Nothing called "elsewhere" is created, so the link dangles. A check that follows links would
    // see no file here and take the path as free.
    QVERIFY(QFile::link(dir->filePath("elsewhere"), path));
    QVERIFY(!foreignControlSocketReason(path).isEmpty());
    QVERIFY(!server.listenOnPath(path));
    QVERIFY(QFileInfo(path).isSymLink());
}

void tst_ServiceHost::findsProgramInPath_data()
{
    QTest::addColumn<QString>("argument0");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // "@" stands for the temporary folder
    QTest::newRow("absolute") << "/usr/bin/prog"
                              << ""
                              << "/usr/bin/prog";
    // Folders are tried from left to right: the first does not exist, "@/bin" holds the program,
    // and the last entry is not needed.
    QTest::newRow("bare name found in PATH") << "prog"
                                             << "/nonexistent:@/bin:@"
                                             << "@/bin/prog";
    // When the search finds nothing, the name is taken relative to the current folder, even though
    // no such file exists there.
    QTest::newRow("bare name not in PATH") << "other"
                                           << "@/bin"
                                           << "@/other";
    QTest::newRow("relative with folder") << "bin/prog"
                                          << ""
                                          << "@/bin/prog";
    QTest::newRow("relative with dots") << "./bin/../bin/prog"
                                        << ""
                                        << "@/bin/prog";
}

void tst_ServiceHost::findsProgramInPath()
{
    QFETCH(QString, argument0);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QVERIFY(QDir(dir->path()).mkpath("bin"));
    QFile program(dir->filePath("bin/prog"));
    // Opening for writing creates an empty file without execute permission, so the lookup goes by
    // the file being there.
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();

    const QByteArray savedPath = qgetenv("PATH");
    const QString savedCwd = QDir::currentPath();
    qputenv("PATH", QString(path).replace("@", dir->path()).toLocal8Bit());
    QDir::setCurrent(dir->path());
    // The first list entry is the program; the option after it must not influence the result.
    const QString found = findProgramInPath({argument0, "-e"});
    // Folder and PATH belong to the whole process and are put back before the comparisons, because
    // a failing comparison leaves the function at once.
    QDir::setCurrent(savedCwd);
    qputenv("PATH", savedPath);

    // Both sides are normalised, so "./bin/../bin/prog" may come back with its dots and still
    // match "@/bin/prog".
    QCOMPARE(QDir::cleanPath(found), QDir::cleanPath(QString(expected).replace("@", dir->path())));
    QCOMPARE(findProgramInPath({}), QString());
}

void tst_ServiceHost::installsAndUninstallsRegistration()
{
    const QString name = QStringLiteral("TstHost");
    QtServiceController controller(name);
    QVERIFY(!controller.checkInstalled());
    QCOMPARE(QtServiceController::install(name, "/opt/x/TstHost", "A test", 1), 0);
    QVERIFY(controller.checkInstalled());
    // Registrations distinguish capitals, unlike socket paths, where "TstHost" and "tsthost" lead
    // to the same file.
    QVERIFY(!QtServiceController(QStringLiteral("tsthost")).checkInstalled());
    QCOMPARE(controller.registeredPath(), QString("/opt/x/TstHost"));
    QCOMPARE(controller.registeredDescription(), QString("A test"));

    // The registration lives in the folder given to the settings class, as INI text.
    QSettings file(dir->filePath("QtSoftware.ini"), QSettings::IniFormat);
    QVERIFY(QFileInfo::exists(file.fileName()));
    QCOMPARE(file.value("services/TstHost/path").toString(), QString("/opt/x/TstHost"));
    QCOMPARE(file.value("services/TstHost/automaticStartup").toInt(), 1);

    // Installing again keeps the first registration.
    QCOMPARE(QtServiceController::install(name, "/elsewhere", "B", 0), 0);
    QCOMPARE(controller.registeredPath(), QString("/opt/x/TstHost"));

    QVERIFY(controller.uninstall());
    QVERIFY(!controller.checkInstalled());
    QCOMPARE(controller.registeredPath(), QString());
}

void tst_ServiceHost::cutsLongNamesAndReplacesBackslash()
{
    {
        // 300 characters go in and 255 come out; the cut is silent.
        RecordingService longName(QString(300, QLatin1Char('a')));
        QCOMPARE(longName.serviceName(), QString(255, QLatin1Char('a')));
        // Constructing a service makes it the process-wide instance, and destroying it clears the
        // pointer again, as the check after the block shows.
        QCOMPARE(QtServiceBase::instance(), &longName);
    }
    QCOMPARE(QtServiceBase::instance(), nullptr);
    RecordingService backslash(QStringLiteral("a\\b"));
    // The expected text is joined from pieces because a plain literal would end at the zero
    // character.
    QCOMPARE(backslash.serviceName(), QString("a") + QChar(0) + QString("b"));
}

QTEST_GUILESS_MAIN(tst_ServiceHost)
#include "tst_servicehost.moc"
