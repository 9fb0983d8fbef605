// The operator program's message handler in this process: what reaches standard error, the
// message logs and the box hook.

#include "client/app/cachedisk.h"
#include "client/app/clientdialogs.h"
#include "client/app/clientmessages.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"

#include <QApplication>
#include <QSignalSpy>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace {

// Standard error into a file for the life of the object.
class CapturedStderr
{
public:
    // Redirects the descriptor itself, not just the stdio stream, so text written straight to
    // descriptor 2 is caught too.
    explicit CapturedStderr(const QString &path) : fileName(path)
    {
        // Text still buffered belongs to the old target and must leave before the switch.
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "w");
        dup2(fileno(file), STDERR_FILENO);
        // Closes only the extra descriptor; descriptor 2 is a duplicate that keeps the file open.
        std::fclose(file);
    }
    // Covers a test that returns early on a failed check without having called text().
    ~CapturedStderr() { restore(); }
    // Ends the capture before reading: what is written to standard error afterwards goes to the
    // original target and isn't in the result.
    QString text()
    {
        restore();
        QFile file(fileName);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

private:
    void restore()
    {
        // Lets text() and the destructor both call this. A second run would otherwise close a
        // descriptor number that may by then belong to another file.
        if (saved < 0)
            return;
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
    }
    QString fileName;
    int saved = -1;
};

// A file that doesn't open reads as empty, so a log that was never created counts as a log without
// lines.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class tst_ClientMessages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void output_data();
    void output();
    void oneBoxAtATime();
    void boxesAnsweredAtOnceBySwitch();
    void refusedCacheWritesGiveOneLastingWarning();

private:
    QTemporaryDir dir;
    // Requests caught by the hook, oldest first; emptied before each test function and row.
    QList<clientdialogs::Request> boxes;
};

void tst_ClientMessages::initTestCase()
{
    QVERIFY(dir.isValid());
    setProgramFolder(dir.path());
    QDir().mkpath(logPath());
    openMessageLogs();
    // Answers in place of a person: the request is recorded and Ok comes back at once, so no test
    // stops at an open box.
    clientdialogs::setHook([this](const clientdialogs::Request &request) {
        boxes.append(request);
        clientdialogs::Answer answer;
        answer.button = QMessageBox::Ok;
        return answer;
    });
}

void tst_ClientMessages::cleanupTestCase()
{
    // The hook holds a pointer to this object and must not outlive it.
    clientdialogs::setHook({});
    closeMessageLogs();
}

void tst_ClientMessages::init()
{
    boxes.clear();
    // The logs are closed before their files are removed: a file still open would take new lines
    // after losing its name, and readFile() would not find them.
    closeMessageLogs();
    for (const char *name : {"Info.log", "Critical.log", "Fatal.log"})
        QFile::remove(logPath() + QLatin1Char('/') + QLatin1String(name));
    openMessageLogs();
}

void tst_ClientMessages::output_data()
{
    // An empty stderrLine, log or boxTitle means that nothing may appear there. The %1 in a title
    // is filled with the application name in output().
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("stderrLine");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("boxTitle");
    QTest::newRow("debug leaves no trace")
        << int(QtDebugMsg) << QString() << QString() << QString();
    QTest::newRow("warning leaves no trace")
        << int(QtWarningMsg) << QString() << QString() << QString();
    QTest::newRow("info: standard error and Info.log, no box")
        << int(QtInfoMsg) << QStringLiteral("Info: текст 1") << QStringLiteral("Info.log")
        << QString();
    QTest::newRow("critical: standard error, Critical.log and a box")
        << int(QtCriticalMsg) << QStringLiteral("Critical: текст 1")
        << QStringLiteral("Critical.log") << QStringLiteral("Ошибка в %1");
}

void tst_ClientMessages::output()
{
    QFETCH(int, type);
    QFETCH(QString, stderrLine);
    QFETCH(QString, log);
    QFETCH(QString, boxTitle);

    CapturedStderr captured(dir.filePath(QStringLiteral("stderr.txt")));
    // Takes the place of the test library's own handler, so the message reaches only the code
    // under test.
    const QtMessageHandler previous = qInstallMessageHandler(client::messageHandler);
    switch (type) {
    case QtDebugMsg:
        qDebug("текст %d", 1);
        break;
    case QtWarningMsg:
        qWarning("текст %d", 1);
        break;
    case QtInfoMsg:
        qInfo("текст %d", 1);
        break;
    default:
        qCritical("текст %d", 1);
        break;
    }
    // Put back before the first check, since a failing one leaves the function at once and would
    // keep the handler installed for later tests.
    qInstallMessageHandler(previous);
    // The box is opened later, from the event loop, which this wait keeps running; looking at
    // boxes straight away would be too early.
    QTRY_VERIFY_WITH_TIMEOUT(!client::messageBoxPending(), 2000);
    const QString errors = captured.text();

    QCOMPARE(errors.trimmed(), stderrLine);
    for (const char *name : {"Info.log", "Critical.log", "Fatal.log"}) {
        const QString text = readFile(logPath() + QLatin1Char('/') + QLatin1String(name));
        if (log == QLatin1String(name)) {
            QCOMPARE(text.count(QLatin1Char('\n')), 1);
            // Only the end of the line is compared, because what stands before the "]" is not
            // fixed by this test.
            QVERIFY(text.endsWith(QStringLiteral("] текст 1\n")));
        } else {
            QVERIFY2(text.isEmpty(), name);
        }
    }
    if (boxTitle.isEmpty()) {
        QVERIFY(boxes.isEmpty());
    } else {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().title, boxTitle.arg(QCoreApplication::applicationName()));
        QCOMPARE(boxes.first().text, QStringLiteral("текст 1"));
        QCOMPARE(boxes.first().icon, QMessageBox::Critical);
    }
}

void tst_ClientMessages::oneBoxAtATime()
{
    CapturedStderr captured(dir.filePath(QStringLiteral("stderr.txt")));
    const QtMessageHandler previous = qInstallMessageHandler(client::messageHandler);
    // Raised before the event loop opens the first box: they stack no second one.
    qCritical("первая");
    qCritical("вторая");
    qCritical("третья");
    QTRY_VERIFY_WITH_TIMEOUT(!client::messageBoxPending(), 2000);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().text, QStringLiteral("первая"));
    // Once it is closed, the next critical message has its box again.
    qCritical("четвёртая");
    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 2, 2000);
    qInstallMessageHandler(previous);
    const QString errors = captured.text();
    // Having no box doesn't silence a message: the three raised together and the later one give
    // four lines here and four in Critical.log, against two boxes.
    QCOMPARE(errors.count(QStringLiteral("Critical: ")), 4);
    const QString log = readFile(logPath() + QStringLiteral("/Critical.log"));
    QCOMPARE(log.count(QLatin1Char('\n')), 4);
}

void tst_ClientMessages::boxesAnsweredAtOnceBySwitch()
{
    // Does the same as the hook from initTestCase() and is installed again below, so that later
    // tests go on recording their boxes.
    clientdialogs::Hook saved = [this](const clientdialogs::Request &request) {
        boxes.append(request);
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    };
    // With no hook set, the environment variable alone has to keep the dialogs from waiting for an
    // answer.
    clientdialogs::setHook({});
    qputenv("MORV_ANSWER_DIALOGS", "1");
    CapturedStderr captured(dir.filePath(QStringLiteral("stderr.txt")));
    clientdialogs::showBox(QMessageBox::Information, nullptr, QStringLiteral("Заголовок"),
                           QStringLiteral("Текст"));
    // Both Yes and No are offered; the answer must be the button passed last, No.
    const auto button = clientdialogs::ask(nullptr, QStringLiteral("Вопрос"), QStringLiteral("Да?"),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Comes back empty, as when the user cancels, so a caller gets no file to write to.
    const QString file = clientdialogs::saveFileName(nullptr, QStringLiteral("Сохранить"),
                                                     dir.path(), QStringLiteral("*.csv"));
    const QString errors = captured.text();
    // The variable and the hook are restored before the checks, so a failure here can't change how
    // the next test's dialogs behave.
    qunsetenv("MORV_ANSWER_DIALOGS");
    clientdialogs::setHook(saved);
    QVERIFY(errors.contains(QStringLiteral("[box] Заголовок: Текст")));
    QCOMPARE(button, QMessageBox::No);
    QVERIFY(file.isEmpty());
}

void tst_ClientMessages::refusedCacheWritesGiveOneLastingWarning()
{
    CapturedStderr captured(dir.filePath(QStringLiteral("stderr.txt")));
    const QtMessageHandler previous = qInstallMessageHandler(client::messageHandler);
    CacheDisk &disk = CacheDisk::shared();
    QSignalSpy changes(&disk, &CacheDisk::refusingChanged);
    // The waits further down, 300 and 2000 ms, rely on this short interval.
    disk.setCheckInterval(50);
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Cache/Events"))));
    const QString events = dir.filePath(QStringLiteral("Cache/Events/A001-P001/eCDate.bin"));
    const QString alarms = dir.filePath(QStringLiteral("Cache/Events/A001-P002/aDateM.bin"));

    // Refused writes of two consoles' copies: logged, one warning, no box.
    qCritical("[ZuvivEvents::blockReceived] %s: No space left on device", qPrintable(events));
    qCritical("[ZuvivAlarms::recordsReceived] %s: No space left on device", qPrintable(alarms));
    // Already true without the event loop having run: the handler passes the refusal on during the
    // qCritical() call.
    QVERIFY(disk.isRefusing());
    // Two refusals give one signal, because only the change of state is announced.
    QCOMPARE(changes.size(), 1);
    // The text kept is that of the first refusal, the events file, not the alarms file that came
    // second.
    QVERIFY(disk.firstMessage().contains(events));
    // A cache file that does not read keeps its box; so does any other critical message.
    qCritical("[bindata::loadBinFile] Неверный файл: %s", qPrintable(events));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 2000);

    // With room on the disk, the warning stays while a copy still refuses its blocks...
    disk.freeBytesNeeded = 0;
    // Only the address matters: it identifies the refusing copy, so the call that withdraws the
    // refusal must pass the same one.
    const int copy = 0;
    disk.copyRefusing(&copy, true);
    QTest::qWait(300);
    QVERIFY(disk.isRefusing());
    // ... and goes once none does and nothing was refused for a while.
    disk.copyRefusing(&copy, false);
    QTRY_VERIFY_WITH_TIMEOUT(!disk.isRefusing(), 2000);
    // One signal when refusing began and one when it ended. The refusal reported by the copy in
    // between added none, as the state was already on.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(1).at(0).toBool(), false);
    qInstallMessageHandler(previous);
    const QString errors = captured.text();
    // The two refused writes and the unreadable file. The end of the refusal is reported as
    // information and isn't counted here.
    QCOMPARE(errors.count(QStringLiteral("Critical: ")), 3);
    QVERIFY(errors.contains(QStringLiteral("Info: [CacheDisk] Диск кэша снова принимает записи")));
}

QTEST_MAIN(tst_ClientMessages)
#include "tst_clientmessages.moc"
