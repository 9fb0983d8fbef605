// The services of the operator program's armMorv: the script log and files of the log folder,
// message boxes through the dialog hook and as real boxes, HTTP GET against a loopback server
// (TLS with a throw-away CA), program start, sound and speech requests, and the mail channel of
// a script, which must never hold up the window.
#include "client/app/clientdialogs.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivcpku.h"
#include "client/scripts/zuvivscript.h"
#include "server/scripts/smtp.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "tests/support/httppeer.h"
#include "tests/support/smtppeer.h"
#include "tests/support/testcertificates.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A missing file and an empty one both give an empty string, so an isEmpty() check on a log also
// holds when the log was never created.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Makes missing folders on the way and replaces any old content; a partial write counts as
// failure.
bool writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Both texts are looked for inside a line of script.log, since writeLog() puts a time stamp in
// front.
const QString refusedWrite = QStringLiteral("writeFile: путь вне папки журналов отклонён");
const QString refusedTest = QStringLiteral("fileExists: путь вне папки журналов отклонён");

} // namespace

// Each test gets its own folder, script object and engine from init(), so logs, signals and reply
// counts never carry over. Only the certificates, which are slow to make and set for the whole
// process, are shared.
class TestClientScriptServices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writeLogMakesOneStampedLine();
    void writeFileAppendsUnstampedLinesInSubfolder();
    void writeFileTurnsOverPastOneMegabyte();
    void refusesNamesOutsideLogFolder_data();
    void refusesNamesOutsideLogFolder();
    void fileExistsLooksOnlyInLogFolder();

    void boxesShowKindTitleAndText_data();
    void boxesShowKindTitleAndText();
    void questionIsTrueOnlyForYes_data();
    void questionIsTrueOnlyForYes();
    void openBoxLeavesOtherScriptsRunning();

    void deliversBodyOfAnswer_data();
    void deliversBodyOfAnswer();
    void deliversNothingWithoutBody_data();
    void deliversNothingWithoutBody();
    void checksServerCertificate_data();
    void checksServerCertificate();
    void everyHandlerHearsOneAnswer();

    void runProgramTakesWholeTextAsPath_data();
    void runProgramTakesWholeTextAsPath();
    void soundAndSpeechRequestsPassUnchanged();

    void mailToSilentPortLeavesWindowTurning();
    void mailStillGoesOutByteForByte();

private:
    QJSValue eval(QJSEngine *engine, const QString &code);
    QJSEngine *newEngine();
    // Waits for the network manager to finish one request more than before.
    bool waitForReplies(int count, int ms = 20000);

    QTemporaryDir certificateDir;
    TestCertificates trusted;
    // A second set of certificates whose CA is never added to the trusted ones, for the server
    // that must be turned down.
    TestCertificates stranger;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ZuvivScript> host;
    std::unique_ptr<QJSEngine> probe;
    // Requests finished since init(), whether they succeeded or failed.
    int finishedReplies = 0;
};

void TestClientScriptServices::initTestCase()
{
    QVERIFY(certificateDir.isValid());
    QVERIFY2(trusted.make(certificateDir.path(), "trusted"), qPrintable(trusted.error));
    QVERIFY2(stranger.make(certificateDir.path(), "stranger"), qPrintable(stranger.error));
    // Certificates are checked as usual; the process trusts the test CA.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The CA is added to the default configuration instead of switching checks off, so a server
    // from the other set still fails.
    QVERIFY(configuration.addCaCertificates(trusted.caCertificate));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// The program folder is a subfolder of the temporary one. This leaves room beside it for files
// that lie outside the log folder but still vanish with the test.
void TestClientScriptServices::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Set before the script object is made, so that object never sees the folder of the test
    // before.
    setProgramFolder(dir->path() + "/program");
    QVERIFY(QDir().mkpath(dir->path() + "/program"));
    host = std::make_unique<ZuvivScript>();
    probe.reset(newEngine());
    finishedReplies = 0;
    // Counted at the network manager because a failed or empty answer gives the script no signal;
    // without this count a test could not tell "nothing delivered" from "not finished yet".
    connect(&host->httpClient(), &QNetworkAccessManager::finished, this,
            [this] { ++finishedReplies; });
}

// Runs after failed tests too. The hook goes first because the lambdas set by the tests hold
// references to their local variables, which are gone by now.
void TestClientScriptServices::cleanup()
{
    clientdialogs::setHook({});
    probe.reset();
    host.reset();
    dir.reset();
}

// The caller owns the engine. All engines made here wrap the same script object, so a signal of
// that object reaches the handlers of each of them.
QJSEngine *TestClientScriptServices::newEngine()
{
    auto *engine = new QJSEngine;
    engine->globalObject().setProperty("armMorv", engine->newQObject(host.get()));
    return engine;
}

// A script error is only printed and handed back; the test fails through whatever it checks
// afterwards.
QJSValue TestClientScriptServices::eval(QJSEngine *engine, const QString &code)
{
    const QJSValue result = engine->evaluate(code);
    if (result.isError())
        qWarning() << code << result.toString();
    return result;
}

// Turns the event loop until the total since init() reaches count, so a second request in the same
// test must wait for 2. Gives false when the time runs out.
bool TestClientScriptServices::waitForReplies(int count, int ms)
{
    return QTest::qWaitFor([&] { return finishedReplies >= count; }, ms);
}

// ---- logs and files

void TestClientScriptServices::writeLogMakesOneStampedLine()
{
    // The doubled backslashes leave \n and \r\n for the script to read as line breaks. Each break,
    // together with the blanks around it, must shrink to one blank: "\r\n  третья" becomes "
    // третья".
    eval(probe.get(), "armMorv.writeLog('первая\\nвторая\\r\\n  третья')");
    const QStringList lines = readAll(logPath() + "/script.log").split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(QRegularExpression(R"(^\[\d\d\.\d\d\.\d\d, \d\d:\d\d:\d\d\] первая вторая третья$)")
                 .match(lines.at(0))
                 .hasMatch(),
             qPrintable(lines.at(0)));
}

void TestClientScriptServices::writeFileAppendsUnstampedLinesInSubfolder()
{
    // The subfolder does not exist yet and is made by the first write. The line break inside the
    // text becomes a blank, and each call ends its line with one newline.
    eval(probe.get(), "armMorv.writeFile('sub/a.txt', 'зона 5\\nтревога');"
                      " armMorv.writeFile('sub/a.txt', 'норма')");
    QCOMPARE(readAll(logPath() + "/sub/a.txt"), QStringLiteral("зона 5 тревога\nнорма\n"));
    // A write inside the log folder leaves no trace in script.log; only refusals are noted there.
    QVERIFY(readAll(logPath() + "/script.log").isEmpty());
}

// One call writes 600000 characters and a newline, 600001 bytes, which stays under the limit. The
// second brings the file to 1200002 bytes, and only then is it moved to .bak.
void TestClientScriptServices::writeFileTurnsOverPastOneMegabyte()
{
    const QString half = QString(600000, QLatin1Char('x'));
    host->writeFile("sub/a.txt", half);
    QVERIFY(!QFile::exists(logPath() + "/sub/a.txt.bak"));
    host->writeFile("sub/a.txt", half);
    // The backup holds both lines, so the size is checked after the write and the line that passes
    // the limit stays in the old file.
    QCOMPARE(QFileInfo(logPath() + "/sub/a.txt.bak").size(), qint64(2 * (600000 + 1)));
    QCOMPARE(QFileInfo(logPath() + "/sub/a.txt").size(), qint64(0));
    // The new file is begun where the old one was, not in the log folder itself.
    QVERIFY(!QFile::exists(logPath() + "/a.txt"));
    host->writeFile("sub/a.txt", "после");
    QCOMPARE(readAll(logPath() + "/sub/a.txt"), QStringLiteral("после\n"));
}

void TestClientScriptServices::refusesNamesOutsideLogFolder_data()
{
    QTest::addColumn<QString>("name");
    // Where a write would have gone: %1 the log folder, %2 the test's folder.
    QTest::addColumn<QString>("target");
    QTest::newRow("parent") << "../x"
                            << "%1/../x";
    QTest::newRow("absolute") << "%2/abs.txt"
                              << "%2/abs.txt";
    QTest::newRow("up through a subfolder") << "sub/../../x"
                                            << "%1/../x";
    // As text this name lies inside the log folder; only following the link shows that it leads
    // out. Comparing path prefixes would let it through.
    QTest::newRow("link pointing out") << "out/x"
                                       << "%2/outside/x";
    // Here the last part of the name is itself the link, so looking only at the folder of the file
    // is not enough.
    QTest::newRow("link to a file outside") << "file-link"
                                            << "%2/outside/file";
}

// Sets up the same folders, links and outside file for every row, tries one write and one lookup,
// and checks that both were refused and noted.
void TestClientScriptServices::refusesNamesOutsideLogFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, target);
    name.replace("%2", dir->path());
    target.replace("%1", logPath()).replace("%2", dir->path());
    // The log folder must exist before the links can be put in it.
    QVERIFY(QDir().mkpath(logPath()));
    QVERIFY(QDir().mkpath(dir->path() + "/outside"));
    QVERIFY(writeText(dir->path() + "/outside/file", "kept\n"));
    QVERIFY(QFile::link(dir->path() + "/outside", logPath() + "/out"));
    QVERIFY(QFile::link(dir->path() + "/outside/file", logPath() + "/file-link"));

    host->writeFile(name, "text");
    // Folds ".." in the text of the path, so "<log folder>/../x" names the file beside the log
    // folder.
    const QString written = QDir::cleanPath(target);
    // This target exists beforehand, so its content shows whether it was touched; the other
    // targets must not have come into being.
    if (written.endsWith("outside/file"))
        QCOMPARE(readAll(written), QStringLiteral("kept\n"));
    else
        QVERIFY2(!QFile::exists(written), qPrintable(written));
    // For the link to a file the target does exist, and the answer must still be false: a script
    // learns nothing about files outside.
    QVERIFY(!host->fileExists(name));
    const QStringList lines = readAll(logPath() + "/script.log").split('\n', Qt::SkipEmptyParts);
    // One line for each refusal, in the order of the calls. A refused call must not log twice or
    // pass in silence.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).contains(refusedWrite));
    QVERIFY(lines.at(1).contains(refusedTest));
}

void TestClientScriptServices::fileExistsLooksOnlyInLogFolder()
{
    QVERIFY(!host->fileExists("sub/a.txt"));
    host->writeFile("sub/a.txt", "x");
    QVERIFY(host->fileExists("sub/a.txt"));
    // A folder counts as existing too, not only a file.
    QVERIFY(host->fileExists("sub"));
    host->writeLog("строка");
    QCOMPARE(eval(probe.get(), "armMorv.fileExists('script.log')").toBool(), true);
    QVERIFY(!host->fileExists("none.txt"));
    // Outside: false even where such a file exists.
    QVERIFY(writeText(dir->path() + "/program/x", "x"));
    QVERIFY(!host->fileExists("../x"));
    QVERIFY(!host->fileExists(dir->path() + "/program/x"));
}

// ---- message boxes

void TestClientScriptServices::boxesShowKindTitleAndText_data()
{
    QTest::addColumn<QString>("call");
    // Enum values travel as int, so the table needs no registered types for them.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::newRow("warning") << "messageWarning" << int(clientdialogs::Request::Box)
                             << int(QMessageBox::Warning) << int(QMessageBox::Ok);
    QTest::newRow("critical") << "messageCritical" << int(clientdialogs::Request::Box)
                              << int(QMessageBox::Critical) << int(QMessageBox::Ok);
    QTest::newRow("information") << "messageInformation" << int(clientdialogs::Request::Box)
                                 << int(QMessageBox::Information) << int(QMessageBox::Ok);
    // The question has a request kind of its own; the other three share Box and differ by icon.
    QTest::newRow("question") << "messageQuestion" << int(clientdialogs::Request::Question)
                              << int(QMessageBox::Question)
                              << int(QMessageBox::Yes | QMessageBox::No);
}

void TestClientScriptServices::boxesShowKindTitleAndText()
{
    QFETCH(QString, call);
    QFETCH(int, kind);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QList<clientdialogs::Request> seen;
    // The hook takes the place of the real box: it records the request and answers at once, so no
    // window opens and nothing blocks.
    clientdialogs::setHook([&](const clientdialogs::Request &request) {
        seen << request;
        return clientdialogs::Answer{QMessageBox::Yes, {}, {}};
    });
    // Double blanks and the tag-like <b> must reach the dialog as written, and the script's \n as
    // a real line break.
    eval(probe.get(), "armMorv." + call + "('Пожар  <b>', 'Зона 5\\nэтаж 2')");
    QCOMPARE(seen.size(), 1);
    QCOMPARE(int(seen.at(0).kind), kind);
    QCOMPARE(int(seen.at(0).icon), icon);
    QCOMPARE(seen.at(0).title, QStringLiteral("Пожар  <b>"));
    QCOMPARE(seen.at(0).text, QStringLiteral("Зона 5\nэтаж 2"));
    QCOMPARE(seen.at(0).parent, nullptr);
    // The buttons column is compared for the question alone.
    if (kind == clientdialogs::Request::Question) {
        QCOMPARE(int(seen.at(0).buttons), buttons);
        QCOMPARE(seen.at(0).defaultButton, QMessageBox::NoButton);
    }
}

void TestClientScriptServices::questionIsTrueOnlyForYes_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("result");
    QTest::newRow("Yes") << "yes" << true;
    QTest::newRow("No") << "no" << false;
    // Leaving the box without choosing must count as No, so that disarming never follows from a
    // dismissed question.
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("window closed") << "close" << false;
}

// The real box, answered as an operator would.
void TestClientScriptServices::questionIsTrueOnlyForYes()
{
    QFETCH(QString, answer);
    QFETCH(bool, result);
    QString shownTitle;
    // messageQuestion() does not return until the box is answered, so the answer has to come from
    // a timer started beforehand and fired by the box's own event loop.
    QTimer operatorHand;
    operatorHand.setInterval(20);
    connect(&operatorHand, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The box may not be up at the first tick; the timer then simply tries again 20 ms later.
        if (!box || !box->isVisible())
            return;
        // Stopped before the answer is given, so the box is answered only once.
        operatorHand.stop();
        shownTitle = box->windowTitle();
        if (answer == "yes")
            box->button(QMessageBox::Yes)->click();
        else if (answer == "no")
            box->button(QMessageBox::No)->click();
        else if (answer == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
    });
    operatorHand.start();
    QCOMPARE(eval(probe.get(), "armMorv.messageQuestion('Вопрос', 'Снять с охраны?')").toBool(),
             result);
    // Shows that the timer really met this box; otherwise the title would still be empty.
    QCOMPARE(shownTitle, QStringLiteral("Вопрос"));
}

// One engine opens a box while another has a running interval and a signal handler. Both must go
// on working before the box is answered.
void TestClientScriptServices::openBoxLeavesOtherScriptsRunning()
{
    ZuvivCEvents events;
    ZuvivCAlarms alarms;
    ZuvivCPKU registry(&events, &alarms);
    host->setCPKU(&registry);
    // The two signals serve as traces: each playWav is one tick of the other script's interval,
    // each textToSpech one run of its signal handler.
    QSignalSpy ticks(host.get(), &ZuvivScript::signalPlayWav);
    QSignalSpy heard(host.get(), &ZuvivScript::signalTextToSpech);
    std::unique_ptr<QJSEngine> other(newEngine());
    eval(other.get(), "armMorv.setInterval(function () { armMorv.playWav('tick'); }, 20);"
                      " armMorv.signalUpdateSh.connect(function (k, fsh) {"
                      " armMorv.textToSpech('зона ' + fsh); });");
    int ticksWhileOpen = -1;
    QStringList heardWhileOpen;
    clientdialogs::setHook([&](const clientdialogs::Request &) {
        // A modal box turns the event loop until it is answered.
        QTimer::singleShot(50, &registry, [&] { emit registry.signalUpdateSh(769, 517); });
        QEventLoop loop;
        // The box stays open for 300 ms. An interval of 20 ms could give about 15 ticks in that
        // time; at least 5 are asked for, which leaves room for a slow machine.
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
        // Counted inside the hook, before the box is answered, so ticks that come later cannot
        // make up for a stall.
        ticksWhileOpen = int(ticks.size());
        for (const QList<QVariant> &args : std::as_const(heard))
            heardWhileOpen << args.at(0).toString();
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    eval(probe.get(), "armMorv.messageWarning('Внимание', 'открыто')");
    QVERIFY2(ticksWhileOpen >= 5, qPrintable(QString::number(ticksWhileOpen)));
    QCOMPARE(heardWhileOpen, QStringList{QStringLiteral("зона 517")});
    // The interval is stopped and the registry taken away from the script object, which lives on
    // until cleanup() while the registry is a local variable.
    host->stopAll();
    host->setCPKU(nullptr);
}

// ---- HTTP

void TestClientScriptServices::deliversBodyOfAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("200") << 200 << QByteArray("{\"t\": 21.5}");
    // The status does not matter for delivery: an error page with a body reaches the script like a
    // normal answer.
    QTest::newRow("404 with a page") << 404 << QByteArray("<html>нет такой</html>");
}

// Checks one request at both ends: the line the server received and the bytes the script's signal
// carried.
void TestClientScriptServices::deliversBodyOfAnswer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    HttpPeer peer;
    QVERIFY(peer.start(status, body));
    QSignalSpy answers(host.get(), &ZuvivScript::signalAnswerGET);
    eval(probe.get(), QStringLiteral("armMorv.networkRequestGET('http://127.0.0.1:%1/v?k=1 2')")
                          .arg(peer.port()));
    QVERIFY(waitForReplies(1));
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.at(0).at(0).toByteArray(), body);
    // The blank in the script's address goes out as %20, and the query is otherwise unchanged.
    QCOMPARE(peer.requests(), QList<QByteArray>{"GET /v?k=1%202 HTTP/1.1"});
    // Even an answer of 404 writes nothing to the script log.
    QVERIFY(readAll(logPath() + "/script.log").isEmpty());
}

void TestClientScriptServices::deliversNothingWithoutBody_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("empty body") << "http://127.0.0.1:%1/";
    // The .invalid domain is reserved and never resolves, so this row does not depend on the
    // network.
    QTest::newRow("host that does not resolve") << "http://no-such-host.invalid:%1/";
    QTest::newRow("nobody listening") << "http://127.0.0.1:%2/";
}

// Each row ends without a body, and the script must then hear nothing at all, not even an empty
// answer.
void TestClientScriptServices::deliversNothingWithoutBody()
{
    QFETCH(QString, url);
    HttpPeer peer;
    QVERIFY(peer.start(200, QByteArray()));
    quint16 closedPort;
    {
        // The system picks a free port, and the listener closes it at the end of the block. Nobody
        // listens on that number afterwards, so the connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        closedPort = closed.serverPort();
    }
    QSignalSpy answers(host.get(), &ZuvivScript::signalAnswerGET);
    url.replace("%1", QString::number(peer.port())).replace("%2", QString::number(closedPort));
    host->networkRequestGET(url);
    QVERIFY(waitForReplies(1));
    // Leaves time for a signal sent late, after the request has been counted as finished.
    QTest::qWait(20);
    QCOMPARE(answers.size(), 0);
}

void TestClientScriptServices::checksServerCertificate_data()
{
    QTest::addColumn<bool>("trustedServer");
    QTest::newRow("test CA") << true;
    QTest::newRow("untrusted certificate") << false;
}

// Both rows ask the same kind of server and differ only in who signed its certificate. With the
// unknown CA the request must finish without handing over the body.
void TestClientScriptServices::checksServerCertificate()
{
    QFETCH(bool, trustedServer);
    const TestCertificates &certs = trustedServer ? trusted : stranger;
    HttpPeer peer;
    QVERIFY(peer.start(200, "secret answer", certs.serverCertificate, certs.serverKey));
    QSignalSpy answers(host.get(), &ZuvivScript::signalAnswerGET);
    host->networkRequestGET(QStringLiteral("https://127.0.0.1:%1/").arg(peer.port()));
    QVERIFY(waitForReplies(1));
    QTest::qWait(20);
    QCOMPARE(answers.size(), trustedServer ? 1 : 0);
    if (trustedServer)
        QCOMPARE(answers.at(0).at(0).toByteArray(), QByteArray("secret answer"));
}

// Both engines listen and only one asks. The answer belongs to the shared script object, so each
// handler must run, and run exactly once.
void TestClientScriptServices::everyHandlerHearsOneAnswer()
{
    HttpPeer peer;
    QVERIFY(peer.start(200, "42"));
    std::unique_ptr<QJSEngine> other(newEngine());
    // Notes the length and the first two bytes of each answer: "42" gives "2:52,50". An answer
    // heard twice would show as a second entry after "|".
    const QString handler =
        "var got = []; armMorv.signalAnswerGET.connect(function (data) {"
        " var bytes = new Uint8Array(data); got.push(bytes.length + ':' + bytes[0] + ','"
        " + bytes[1]); });";
    eval(probe.get(), handler);
    eval(other.get(), handler);
    eval(other.get(),
         QStringLiteral("armMorv.networkRequestGET('http://127.0.0.1:%1/')").arg(peer.port()));
    QVERIFY(waitForReplies(1));
    QCOMPARE(eval(probe.get(), "got.join('|')").toString(), QStringLiteral("2:52,50"));
    QCOMPARE(eval(other.get(), "got.join('|')").toString(), QStringLiteral("2:52,50"));
}

// ---- programs, sound and speech

void TestClientScriptServices::runProgramTakesWholeTextAsPath_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("started");
    QTest::newRow("a program") << "bin/mark" << true;
    QTest::newRow("missing program") << "bin/none" << false;
    // bin/mark exists, so splitting the text at the blank would start it with "ran-twice" as
    // argument. The whole text is taken as one file name, which does not exist.
    QTest::newRow("blank and a word: one name") << "bin/mark ran-twice" << false;
    QTest::newRow("name with a blank") << "bin/with blank" << true;
}

void TestClientScriptServices::runProgramTakesWholeTextAsPath()
{
    QFETCH(QString, program);
    QFETCH(bool, started);
    // The program writes the number of its arguments to a file beside itself, which shows both
    // that it ran and how it was called.
    const QByteArray body = "#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/marker\"\n";
    // Both programs are made for every row, so a row that expects no start fails if the wrong one
    // runs.
    for (const QString name : {"bin/mark", "bin/with blank"}) {
        const QString path = dir->path() + "/" + name;
        QVERIFY(writeText(path, body));
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner));
    }
    const QString marker = dir->path() + "/bin/marker";
    const QString path = dir->path() + "/" + program;
    QCOMPARE(eval(probe.get(), "armMorv.runProgram('" + path + "')").toBool(), started);
    if (started) {
        // Started without arguments.
        QTRY_COMPARE_WITH_TIMEOUT(readAll(marker), QStringLiteral("0\n"), 5000);
    } else {
        // A program started by mistake would write its marker a little later, so its absence is
        // checked only after a pause.
        QTest::qWait(100);
        QVERIFY(!QFile::exists(marker));
    }
}

void TestClientScriptServices::soundAndSpeechRequestsPassUnchanged()
{
    QSignalSpy sounds(host.get(), &ZuvivScript::signalPlayWav);
    QSignalSpy texts(host.get(), &ZuvivScript::signalTextToSpech);
    // An empty name is passed on as well, and leading, double and trailing blanks in the spoken
    // text are kept; any handling is left to the receivers of the signals.
    eval(probe.get(), "armMorv.playWav('Sounds/пожар 1.wav'); armMorv.playWav('');"
                      " armMorv.textToSpech('  Пожар,  зона 5 ');");
    QCOMPARE(sounds.size(), 2);
    QCOMPARE(sounds.at(0).at(0).toString(), QStringLiteral("Sounds/пожар 1.wav"));
    QCOMPARE(sounds.at(1).at(0).toString(), QString());
    QCOMPARE(texts.size(), 1);
    QCOMPARE(texts.at(0).at(0).toString(), QStringLiteral("  Пожар,  зона 5 "));
}

// ---- mail

void TestClientScriptServices::mailToSilentPortLeavesWindowTurning()
{
    // A listener whose one queue place is taken: the next connection is never answered.
    QTcpServer silent;
    silent.setListenBacklogSize(0);
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, silent.serverPort());
    QVERIFY(filler.waitForConnected(2000));

    // runScript() and engine() must be given the same path, as the path is the key to the script's
    // engine.
    const QString path = ZuvivScript::menuFolder() + "/mail.js";
    QVERIFY(
        writeText(path, QStringLiteral("var texts = [];\n"
                                       "smtp.status.connect(function (t) { texts.push(t); });\n")
                            .toUtf8()));
    // Running the file first connects its status handler, so no report of the later send can be
    // missed.
    host->runScript(path);
    QJSEngine *engine = host->engine(path);
    QVERIFY(engine);
    auto *smtp = qobject_cast<Smtp *>(engine->globalObject().property("smtp").toQObject());
    QVERIFY(smtp);
    // Short timeouts make the failure come well within the 5 s wait below.
    smtp->setTimeouts(700, 700);

    int ticks = 0;
    // Stands in for the window: it ticks only while the event loop turns, so a send that blocked
    // until its timeout would leave almost no ticks.
    QTimer window;
    connect(&window, &QTimer::timeout, this, [&] { ++ticks; });
    window.start(100);
    QElapsedTimer clock;
    clock.start();
    const QJSValue sent = engine->evaluate(
        QStringLiteral("smtp.send('duty@site.test', 'alarm@site.test', 'p', 'Тема', 'Текст',"
                       " '127.0.0.1', %1)")
            .arg(silent.serverPort()));
    QVERIFY(!sent.isError());
    // send() must return at once, before the connection is made or given up.
    QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(engine->evaluate("texts.length").toInt() > 0, 5000);
    // With a timeout of 700 ms and a tick each 100 ms, about 7 ticks are possible before the
    // report; 5 are required.
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    // Another pause, so that a second report of the same failure would show up in the joined text.
    QTest::qWait(100);
    QCOMPARE(engine->evaluate("texts.join('|')").toString(),
             QStringLiteral("Socket operation timed out (127.0.0.1:%1)").arg(silent.serverPort()));
}

// Here the script sends while its file is being run, so the handler is connected in the line
// before. The whole dialogue is then compared with what the mail server received.
void TestClientScriptServices::mailStillGoesOutByteForByte()
{
    SmtpPeer peer;
    QVERIFY(peer.start(trusted.serverCertificate, trusted.serverKey));
    const QString path = ZuvivScript::menuFolder() + "/mail.js";
    QVERIFY(writeText(path, QStringLiteral("var texts = [];\n"
                                           "smtp.status.connect(function (t) { texts.push(t); });\n"
                                           "smtp.send('duty@site.test', 'alarm@site.test', 'pw',"
                                           " 'Тревога', 'Зона 5\\n.точка', '127.0.0.1', %1);\n")
                                .arg(peer.serverPort())
                                .toUtf8()));
    host->runScript(path);
    QJSEngine *engine = host->engine(path);
    QVERIFY(engine);
    QTRY_COMPARE_WITH_TIMEOUT(engine->evaluate("texts.join('|')").toString(),
                              QStringLiteral("Отправлено: duty@site.test"), 5000);
    // The subject goes as a Base64 encoded word because headers are plain ASCII. In the body "\n"
    // becomes "\r\n", and the dot that starts a line is doubled, as SMTP ends a message at a line
    // holding a single dot.
    const QByteArray message = "To: duty@site.test\r\n"
                               "From: alarm@site.test\r\n"
                               "Subject: =?utf-8?B?" +
                               QStringLiteral("Тревога").toUtf8().toBase64() +
                               "?=\r\n"
                               "MIME-Version: 1.0\r\n"
                               "Content-Type: text/plain; charset=UTF-8\r\n"
                               "Content-Transfer-Encoding: 8bit\r\n"
                               "\r\n" +
                               QStringLiteral("Зона 5\r\n..точка").toUtf8();
    QCOMPARE(peer.messages(), QList<QByteArray>{message});
    // The login text is a zero byte, the user, a zero byte and the password: 1 + 15 + 1 + 2 = 19
    // bytes. The length is given by hand because the text starts with a zero byte and would
    // otherwise count as empty.
    QCOMPARE(peer.sessions().value(0),
             "EHLO localhost\r\nAUTH PLAIN " +
                 QByteArray("\0alarm@site.test\0pw", 1 + 15 + 1 + 2).toBase64() +
                 "\r\nMAIL FROM:<alarm@site.test>\r\nRCPT TO:<duty@site.test>\r\nDATA\r\n" +
                 message + "\r\n.\r\n");
}

// The message boxes need a QApplication, which this macro creates when Qt Widgets is in use.
QTEST_MAIN(TestClientScriptServices)
#include "tst_clientscriptservices.moc"
