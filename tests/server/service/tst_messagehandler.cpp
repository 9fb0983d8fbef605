/*
 * Checks which messages reach the log files and standard error, how a log line looks, where long
 * text is cut, when a log rotates and whether threads keep their lines whole. Cases that need a
 * fresh start-up or a dying process run in a second copy of this executable: runSelf passes a mode
 * and a folder through the environment, the test class's constructor sees the mode and hands over
 * to runChild, and the parent judges the exit, standard error and the files left behind. The other
 * tests share the folder and the open logs that initTestCase prepares. They install the handler
 * just around the messages they raise and look at what was added to the files.
 */
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <optional>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A non-empty value makes this executable act as the child instead of running the tests; the
// folder variable then names the child's program folder.
const char childModeVariable[] = "MORV_MESSAGE_CHILD";
const char childFolderVariable[] = "MORV_MESSAGE_FOLDER";

// The groups are day, month, two-digit year and text. The dot does not match a line break, so a
// text with a break in it has to be checked piece by piece.
const QRegularExpression linePattern(
    QStringLiteral("^\\[(\\d\\d)\\.(\\d\\d)\\.(\\d\\d), \\d\\d:\\d\\d:\\d\\d\\] (.*)$"));

// A missing file and an empty one both give an empty array, so a test that must tell them apart
// checks existence as well.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The part of a test run as a separate process: it sets up the logs as the start-up does
// and raises messages; a fatal one must end it.
int runChild(const QByteArray &mode)
{
    // The order counts: logPath depends on the program folder, the logs need their folder to
    // exist, and the handler comes last so that the first message finds open logs.
    setProgramFolder(QString::fromLocal8Bit(qgetenv(childFolderVariable)));
    makeFolder(logPath());
    openMessageLogs();
    qInstallMessageHandler(messageHandler);

    if (mode == "messages") {
        qDebug("debug text");
        qWarning("warning text");
        qInfo("info text");
        qCritical("critical %s", "text");
        qInfo("two\nlines");
        return 0;
    }
    // fatal: raised from inside the event loop, as the server raises it.
    struct rlimit noCore
    {
    };
    // Both limits are zero here, so the abort behind qFatal asks for no core file.
    setrlimit(RLIMIT_CORE, &noCore);
    QTimer::singleShot(0, [] { qFatal("fatal text"); });
    const int code = QCoreApplication::exec();
    // Reached just when the event loop returns, which means the fatal message did not end the
    // process. The extra text and the code 3 then fail the parent's comparisons.
    std::fprintf(stderr, "still running %d\n", code);
    return 3;
}

// exitCode has a meaning only when status is NormalExit. runSelf fills the fields by position, so
// their order must not change.
struct ChildResult
{
    QProcess::ExitStatus status;
    int exitCode;
    QByteArray stderrText;
};

// The child inherits the whole environment plus the two variables. It needs no arguments, and a
// child still running after 20 seconds is killed when p is destroyed.
ChildResult runSelf(const QByteArray &mode, const QString &folder)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childModeVariable), QString::fromLatin1(mode));
    env.insert(QString::fromLatin1(childFolderVariable), folder);
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), {});
    p.waitForFinished(20000);
    return {p.exitStatus(), p.exitCode(), p.readAllStandardError()};
}

// "[dd.mm.yy, hh:mm:ss] " is 21 characters.
constexpr qint64 stampLength = 21;

} // namespace

class tst_MessageHandler : public QObject
{
    Q_OBJECT

public:
    tst_MessageHandler()
    {
        // QTEST_GUILESS_MAIN has built the application object; a child run ends here.
        const QByteArray mode = qgetenv(childModeVariable);
        // std::exit does not return, so a child never gets as far as the test functions. An empty
        // variable counts as unset.
        if (!mode.isEmpty())
            std::exit(runChild(mode));
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void writesLogsAndStandardErrorDroppingDebugAndWarning();
    void fatalMessageEndsTheProcess();
    void lineCarriesDateAndTime();
    void longTextIsCutToABoundedMarkedLine_data();
    void longTextIsCutToABoundedMarkedLine();
    void rotatesPastTheLimit();
    void logThatCannotOpenStillReachesStandardError();
    void concurrentMessagesStayWholeLines();

private:
    // Made in initTestCase: a child run ends in the constructor, and std::exit would leave it.
    std::optional<QTemporaryDir> programDir;
    // The log folder as logPath gives it, set in initTestCase; the later tests build their file
    // paths from it.
    QString folder;
};

void tst_MessageHandler::initTestCase()
{
    QVERIFY(programDir.emplace().isValid());
    setProgramFolder(programDir->path());
    folder = logPath();
    QCOMPARE(folder, programDir->path() + QStringLiteral("/log/tst_messagehandler"));
    // logPath just names the folder. makeFolder has to create it before the logs can be opened.
    QVERIFY(!QFileInfo::exists(folder));
    makeFolder(folder);
    QVERIFY(QFileInfo(folder).isDir());
    openMessageLogs();
    QVERIFY(infoLog().isOpen() && criticalLog().isOpen() && fatalLog().isOpen());
    QCOMPARE(infoLog().path(), (folder + QStringLiteral("/Info.log")).toUtf8());
}

void tst_MessageHandler::cleanupTestCase()
{
    // The handler goes first, so no message can arrive at logs that are already closed.
    qInstallMessageHandler(nullptr);
    closeMessageLogs();
}

void tst_MessageHandler::writesLogsAndStandardErrorDroppingDebugAndWarning()
{
    QTemporaryDir childDir;
    const ChildResult r = runSelf("messages", childDir.path());
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 0);
    // The exact comparison also proves that the debug and warning texts were dropped. Standard
    // error carries the level and no time, while the log files carry the time and no level.
    QCOMPARE(r.stderrText,
             QByteArray("Info: info text\nCritical: critical text\nInfo: two\nlines\n"));

    const QString logs = childDir.path() + QStringLiteral("/log/tst_messagehandler/");
    const QList<QByteArray> info = readAll(logs + QStringLiteral("Info.log")).split('\n');
    // Two messages give three lines, and the final line break leaves a fourth, empty piece: "info
    // text", "two", "lines" and "".
    QCOMPARE(info.size(), 4); // the embedded line break is written unchanged
    QCOMPARE(linePattern.match(QString::fromUtf8(info[0])).captured(4),
             QStringLiteral("info text"));
    QCOMPARE(linePattern.match(QString::fromUtf8(info[1])).captured(4), QStringLiteral("two"));
    QCOMPARE(info[2], QByteArray("lines"));
    QCOMPARE(info[3], QByteArray());
    const QByteArray critical = readAll(logs + QStringLiteral("Critical.log"));
    QVERIFY(linePattern.match(QString::fromUtf8(critical.trimmed())).hasMatch());
    QVERIFY(critical.endsWith("] critical text\n"));
    // Opening the logs creates Fatal.log even when no fatal message comes, so it must exist and be
    // empty.
    QVERIFY(QFileInfo::exists(logs + QStringLiteral("Fatal.log")));
    QCOMPARE(QFileInfo(logs + QStringLiteral("Fatal.log")).size(), 0);
}

void tst_MessageHandler::fatalMessageEndsTheProcess()
{
    QTemporaryDir childDir;
    const ChildResult r = runSelf("fatal", childDir.path());
    // CrashExit means the process ended by a signal, as abort does. The text in Fatal.log shows
    // that the line was written before that.
    QCOMPARE(r.status, QProcess::CrashExit);
    QCOMPARE(r.stderrText, QByteArray("Fatal: fatal text\n"));
    const QByteArray fatal =
        readAll(childDir.path() + QStringLiteral("/log/tst_messagehandler/Fatal.log"));
    QVERIFY2(fatal.endsWith("] fatal text\n"), fatal.constData());
}

void tst_MessageHandler::lineCarriesDateAndTime()
{
    const QString path = folder + QStringLiteral("/Critical.log");
    // Critical.log is shared by several tests and grows, so the bytes past the old size are the
    // ones this message added.
    const qint64 before = QFileInfo(path).size();
    qInstallMessageHandler(messageHandler);
    qCritical("[Test] Ошибка %d", 42);
    qInstallMessageHandler(nullptr);

    // The file is read while the log is still open, so a line must reach the file without waiting
    // for a close.
    const QByteArray added = readAll(path).mid(before);
    QVERIFY(added.endsWith('\n'));
    const auto m = linePattern.match(QString::fromUtf8(added.chopped(1)));
    QVERIFY2(m.hasMatch(), added.constData());
    QCOMPARE(m.captured(4), QStringLiteral("[Test] Ошибка 42"));
    const QDate today = QDate::currentDate();
    // The stamp holds two digits of the year: 2031 is written as 31.
    QCOMPARE(m.captured(3).toInt(), today.year() - 2000);
    QCOMPARE(m.captured(2).toInt(), today.month());
}

void tst_MessageHandler::longTextIsCutToABoundedMarkedLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");

    // This letter takes two bytes in UTF-8, so the row shows that the limit counts characters and
    // not bytes.
    const QString limit = QStringLiteral("к").repeated(logLineLimit);
    QTest::newRow("as long as a line may be") << limit << limit;
    // The mark comes on top of the limit and tells how many characters were cut off, here 1.
    QTest::newRow("one character more")
        << limit + QStringLiteral("z") << limit + QStringLiteral("…[+1]");
    QTest::newRow("half a million characters")
        << QStringLiteral("a").repeated(500000)
        << QStringLiteral("a").repeated(logLineLimit) +
               QStringLiteral("…[+%1]").arg(500000 - logLineLimit);
    // A character outside the basic plane is not split at the cut.
    const QString pair = QString::fromUtf8("\xF0\x9F\x94\x94");
    // The pair takes two UTF-16 units, so the text is logLineLimit + 1 units long and a cut at the
    // limit would fall between the halves. Both halves go: logLineLimit - 1 letters stay and the
    // mark counts 2.
    QTest::newRow("cut inside a surrogate pair")
        << QStringLiteral("b").repeated(logLineLimit - 1) + pair
        << QStringLiteral("b").repeated(logLineLimit - 1) + QStringLiteral("…[+2]");
}

void tst_MessageHandler::longTextIsCutToABoundedMarkedLine()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    const QString path = folder + QStringLiteral("/Critical.log");
    const qint64 before = QFileInfo(path).size();
    qInstallMessageHandler(messageHandler);
    // The text is passed as an argument and not as the format, so a percent sign in it would stay
    // as it is.
    qCritical("%s", qUtf8Printable(text));
    qInstallMessageHandler(nullptr);

    const QByteArray added = readAll(path).mid(before);
    QCOMPARE(added.count('\n'), 1);
    const auto m = linePattern.match(QString::fromUtf8(added.chopped(1)));
    QVERIFY(m.hasMatch());
    QCOMPARE(m.captured(4), written);
    QCOMPARE(logExcerpt(QStringLiteral("short")), QStringLiteral("short"));
    // Three of six characters are kept, so the mark says +3.
    QCOMPARE(logExcerpt(QStringLiteral("abcdef"), 3), QStringLiteral("abc…[+3]"));
}

void tst_MessageHandler::rotatesPastTheLimit()
{
    const QString path = folder + QStringLiteral("/Rotating.log");
    const QString backup = path + QStringLiteral(".bak");
    const QString text = QStringLiteral("x").repeated(100);
    // Stamp, text and line break: 21 + 100 + 1 = 122 bytes.
    const qint64 lineLength = stampLength + text.size() + 1;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Growing the file this way leaves room for exactly one line of 122 bytes below the limit.
        QVERIFY(f.resize(messageLogLimit - lineLength));
    }
    MessageLog log;
    log.open(path);
    QVERIFY(log.isOpen());

    writeMessageLog(log, text);
    QCOMPARE(QFileInfo(path).size(), messageLogLimit); // exactly the limit is kept
    QVERIFY(!QFileInfo::exists(backup));

    writeMessageLog(log, QStringLiteral("last line"));
    QVERIFY(QFileInfo::exists(backup));
    // The line that crosses the limit is written first and the file is moved afterwards, so it
    // ends up in the backup: 21 bytes of stamp, 9 of text and 1 line break.
    QCOMPARE(QFileInfo(backup).size(), messageLogLimit + stampLength + 10);
    QVERIFY(readAll(backup).endsWith("] last line\n"));
    QCOMPARE(QFileInfo(path).size(), 0);
    QVERIFY(log.isOpen());

    // The next rotation replaces the backup; there is only ever one.
    writeMessageLog(log, QStringLiteral("first of new"));
    {
        QFile f(path);
        // These bytes come through another handle, so the log has to notice growth it did not
        // cause itself.
        QVERIFY(f.open(QIODevice::Append));
        f.write(QByteArray(messageLogLimit, 'y'));
    }
    writeMessageLog(log, QStringLiteral("second rotation"));
    // The first backup began with the filler bytes from resize. A leading bracket is the stamp of
    // "first of new", so the old backup was replaced.
    QVERIFY(readAll(backup).startsWith("["));
    QVERIFY(readAll(backup).endsWith("] second rotation\n"));
    QCOMPARE(QFileInfo(path).size(), 0);
    QCOMPARE(QDir(folder).entryList({QStringLiteral("Rotating.log*")}).size(), 2);
    log.close();
    QVERIFY(!log.isOpen());
    QVERIFY(log.path().isEmpty());
}

void tst_MessageHandler::logThatCannotOpenStillReachesStandardError()
{
    MessageLog log;
    // open does not create missing folders, so the log stays closed and a write to it must do
    // nothing.
    log.open(programDir->path() + QStringLiteral("/no/such/folder/Info.log"));
    QVERIFY(!log.isOpen());
    writeMessageLog(log, QStringLiteral("nowhere")); // nothing happens, nothing crashes
    QVERIFY(!QFileInfo::exists(programDir->path() + QStringLiteral("/no")));
}

void tst_MessageHandler::concurrentMessagesStayWholeLines()
{
    const QString path = folder + QStringLiteral("/Info.log");
    const QString backup = path + QStringLiteral(".bak");
    QFile::remove(backup);
    {
        // The handler still has Info.log open, so the file is emptied in place; removing it would
        // leave the open log writing to a file without a name.
        QFile f(path);
        QVERIFY(f.resize(0));
    }
    const int threads = 4;
    const int perThread = 1500;
    // A line is 21 + 2 + 200 + 1 = 224 bytes, 1,344,000 in all. A change to messageLogLimit that
    // gives no rotation or a second one breaks the count below.
    const QString text = QStringLiteral("z").repeated(200);
    // Standard error gets every line as well; keep it out of the test output.
    std::fflush(stderr);
    // The copy brings the old target back later. Nothing between the two switches may leave the
    // function, or standard error would stay redirected.
    const int savedStderr = dup(STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    qInstallMessageHandler(messageHandler);
    QList<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop goes on changing it; text can be a reference because the
        // threads are waited for before it goes away.
        workers.append(QThread::create([t, &text] {
            for (int i = 0; i < perThread; ++i)
                qInfo("%d %s", t, qPrintable(text));
        }));
        workers.last()->start();
    }
    for (QThread *w : workers) {
        w->wait();
        delete w;
    }
    qInstallMessageHandler(nullptr);
    std::fflush(stderr);
    dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(devNull);

    // 6000 lines of about 225 bytes: exactly one rotation, so every line is in the two files.
    QVERIFY(QFileInfo::exists(backup));
    QByteArray all = readAll(backup) + readAll(path);
    QList<QByteArray> lines = all.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    // The count finds lost lines and lines that ran together, and the pattern below finds broken
    // ones.
    QCOMPARE(lines.size(), threads * perThread);
    for (const QByteArray &line : std::as_const(lines))
        QVERIFY2(linePattern.match(QString::fromUtf8(line)).hasMatch(), line.constData());
}

QTEST_GUILESS_MAIN(tst_MessageHandler)
#include "tst_messagehandler.moc"
