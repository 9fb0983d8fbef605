// The key tool's message handler: what reaches standard error, the message logs and the boxes,
// with boxes allowed and forbidden (as in the SQL mode).

#include "keytool/app/keytoolmessages.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "tests/keytool/support/keytoolfixtures.h"

#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Standard error goes to a file while alive.
class StderrCapture
{
public:
    // Flushes before the descriptor is changed, so text already buffered still goes to the old
    // standard error and not into the capture.
    explicit StderrCapture(const QString &path) : file(path)
    {
        std::fflush(stderr);
        // A second descriptor on the old standard error; restore() needs it to undo the
        // redirection.
        saved = ::dup(STDERR_FILENO);
        // Opened for reading as well as writing, because text() reads the result back through the
        // same QFile.
        if (file.open(QIODevice::ReadWrite | QIODevice::Truncate))
            ::dup2(file.handle(), STDERR_FILENO);
    }
    // Covers a test that leaves on a failed check before it has called text().
    ~StderrCapture() { restore(); }
    QString text()
    {
        // Ends the capture first: restore() flushes what is still buffered into the file, and
        // later output goes to the old standard error again.
        restore();
        // The redirected descriptor shares its position with the file's handle, so after the
        // writes it stands at the end and must go back to the start.
        file.seek(0);
        return QString::fromLocal8Bit(file.readAll());
    }

private:
    void restore()
    {
        // Makes a second call harmless: text() restores, then the destructor calls again and finds
        // -1.
        if (saved < 0)
            return;
        // Must come before the descriptor is switched back, or buffered text would miss the file.
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        saved = -1;
    }
    QFile file;
    int saved = -1;
};

// What the message box hook is handed, less the parent widget.
struct Box
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// A log that cannot be opened reads as an empty string, so callers do not tell a missing log from
// an empty one.
QString readLog(const QString &name)
{
    QFile file(logPath() + '/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Installs the key tool's handler around each test and compares three outlets: standard error, the
// log files and the boxes recorded by a hook.
class TestKeyToolMessages : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<keytoolfixtures::ProgramFolder> folder;
    QList<Box> boxes;
    // The handler that was active before init(), put back by cleanup().
    QtMessageHandler previous = nullptr;

private slots:
    void initTestCase()
    {
        // Set once for the whole run; a test that replaces the hook has to set an equal one again.
        setMessageBoxHook(
            [this](QMessageBox::Icon icon, QWidget *, const QString &title, const QString &text) {
                boxes.append({icon, title, text});
            });
    }

    void init()
    {
        // The order matters: the folder has to exist before the logs are opened in it, and the
        // handler goes in last, when the logs are ready.
        folder = std::make_unique<keytoolfixtures::ProgramFolder>();
        QVERIFY(folder->isValid());
        makeFolder(logPath());
        openMessageLogs();
        boxes.clear();
        previous = qInstallMessageHandler(keyToolMessageHandler);
    }

    void cleanup()
    {
        // Undoes init() backwards: no message may reach the handler once the logs are closed, and
        // they are closed before the folder goes.
        qInstallMessageHandler(previous);
        closeMessageLogs();
        // Rows for the SQL mode switch boxes off; the flag outlives the test and must not leak
        // into the next one.
        messageBoxesEnabled = true;
        folder.reset();
    }

    // An empty stderrLine, log or boxTitle means that nothing is expected at that outlet.
    void routesEachKind_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("boxesAllowed");
        QTest::addColumn<QString>("stderrLine");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("boxTitle");
        QTest::addColumn<int>("boxIcon");
        const QString app = QCoreApplication::applicationName();
        const int critical = QMessageBox::Critical;
        const int information = QMessageBox::Information;
        QTest::newRow("critical with boxes")
            << int(QtCriticalMsg) << true << "Critical: Нет связи с прибором."
            << "Critical.log" << QStringLiteral("Ошибка в %1").arg(app) << critical;
        // Without boxes the line and the log entry stay the same. The icon is not compared here,
        // as boxTitle is empty.
        QTest::newRow("critical in SQL mode")
            << int(QtCriticalMsg) << false << "Critical: Нет связи с прибором."
            << "Critical.log" << QString() << critical;
        QTest::newRow("info with boxes")
            << int(QtInfoMsg) << true << "Info: Нет связи с прибором."
            << "Info.log" << QStringLiteral("Информация %1").arg(app) << information;
        QTest::newRow("info in SQL mode")
            << int(QtInfoMsg) << false << "Info: Нет связи с прибором."
            << "Info.log" << QString() << information;
        // Boxes are allowed in this row and the next, so their absence comes from the message type
        // and not from the flag.
        QTest::newRow("debug") << int(QtDebugMsg) << true << QString() << QString() << QString()
                               << 0;
        QTest::newRow("warning") << int(QtWarningMsg) << true << QString() << QString() << QString()
                                 << 0;
    }

    void routesEachKind()
    {
        QFETCH(int, type);
        QFETCH(bool, boxesAllowed);
        QFETCH(QString, stderrLine);
        QFETCH(QString, log);
        QFETCH(QString, boxTitle);
        QFETCH(int, boxIcon);
        messageBoxesEnabled = boxesAllowed;
        const QString text = QStringLiteral("Нет связи с прибором.");
        QString errors;
        {
            StderrCapture capture(folder->file("stderr.txt"));
            // noquote() keeps QDebug from putting quotation marks round the QString, which would
            // break the exact comparisons below.
            switch (QtMsgType(type)) {
            case QtCriticalMsg:
                qCritical().noquote() << text;
                break;
            case QtInfoMsg:
                qInfo().noquote() << text;
                break;
            case QtWarningMsg:
                qWarning().noquote() << text;
                break;
            default:
                qDebug().noquote() << text;
                break;
            }
            errors = capture.text();
        }
        // Boxes open from the event loop.
        QCoreApplication::processEvents();
        if (stderrLine.isEmpty())
            QVERIFY2(errors.isEmpty(), qPrintable(errors));
        else
            QCOMPARE(errors, stderrLine + '\n');

        // Looks at the other logs too, so a message written to two logs or to the wrong one fails.
        // For debug and warning, log is empty and matches no name.
        for (const QString name : {"Info.log", "Critical.log", "Fatal.log"}) {
            const QString content = readLog(name);
            if (name == log) {
                // "[dd.mm.yy, hh:mm:ss] text"
                const QRegularExpression line(
                    QStringLiteral("^\\[\\d\\d\\.\\d\\d\\.\\d\\d, \\d\\d:\\d\\d:\\d\\d\\] %1\\n$")
                        .arg(QRegularExpression::escape(text)));
                // The text is escaped so that its full stop matches only a full stop; the anchors
                // rule out a second entry.
                QVERIFY2(line.match(content).hasMatch(), qPrintable(content));
            } else {
                QVERIFY2(content.isEmpty(), qPrintable(name + ": " + content));
            }
        }

        if (boxTitle.isEmpty()) {
            QVERIFY(boxes.isEmpty());
        } else {
            // Exactly one box: a message shown twice would fail here.
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.constFirst().title, boxTitle);
            QCOMPARE(boxes.constFirst().text, text);
            QCOMPARE(int(boxes.constFirst().icon), boxIcon);
        }
    }

    void fatalShowsBoxAndEndsEventLoop()
    {
        QString errors;
        int code = 0;
        {
            StderrCapture capture(folder->file("stderr.txt"));
            // qFatal would abort after the handler; the handler itself is what is checked.
            QTimer::singleShot(0, [] {
                keyToolMessageHandler(QtFatalMsg, QMessageLogContext(),
                                      QStringLiteral("Нет памяти."));
            });
            // A way out if the handler does not end the loop: exec() then returns 1 instead of
            // running on, and the check for -1 fails.
            QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
            code = QCoreApplication::exec();
            errors = capture.text();
        }
        QCOMPARE(code, -1);
        QCOMPARE(errors, QStringLiteral("Fatal: Нет памяти.\n"));
        // The leading bracket is the end of the time stamp, so the text is known to follow it
        // directly.
        QVERIFY(readLog("Fatal.log").endsWith(QStringLiteral("] Нет памяти.\n")));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.constFirst().title,
                 QStringLiteral("Фатальная ошибка в %1").arg(QCoreApplication::applicationName()));
    }

    void messageWhileBoxIsOpenIsStillLogged()
    {
        // A box's own event loop may bring further messages: they are handled in full.
        setMessageBoxHook(
            [this](QMessageBox::Icon icon, QWidget *, const QString &title, const QString &text) {
                boxes.append({icon, title, text});
                // Only the first box sends another message. The second one makes the size 2, which
                // stops the chain.
                if (boxes.size() == 1)
                    qCritical("второе");
            });
        StderrCapture capture(folder->file("stderr.txt"));
        qCritical("первое");
        // Runs the event loop, which the boxes need in order to open, until both have been
        // recorded.
        QTRY_COMPARE(boxes.size(), 2);
        const QString errors = capture.text();
        setMessageBoxHook(
            [this](QMessageBox::Icon icon, QWidget *, const QString &title, const QString &text) {
                boxes.append({icon, title, text});
            });
        // Both lines in the order sent: the nested message neither replaces the first nor gets
        // lost.
        QCOMPARE(errors, QStringLiteral("Critical: первое\nCritical: второе\n"));
        QCOMPARE(boxes.size(), 2);
        const QString log = readLog("Critical.log");
        QVERIFY(log.contains("] первое\n"));
        QVERIFY(log.contains("] второе\n"));
    }
};

QTEST_MAIN(TestKeyToolMessages)
#include "tst_keytoolmessages.moc"
