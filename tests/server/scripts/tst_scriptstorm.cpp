// The server program under a script's mail storm: 25,000 mails at start and one more per
// event, to an SMTP server that accepts and never answers. Two emulated consoles keep
// producing events; the events must go on being acknowledged at no less than half the rate of
// the same site without the script, an operator client must log in, the server's descriptors
// stay far below the limit, the overflow is told once, and SIGTERM ends the server promptly.
//
// MORV_STORM_SECONDS (default 20) sets the length of the storm window; scripts and manual
// runs use 60. MORV_STORM_SERVER runs another ServerMorv build in the same site (to measure
// an older one).

#include "server/scripts/mailqueue.h"
#include "tests/support/accesswriter.h"
#include "tests/support/eventsite.h"
#include "tests/support/journalfollower.h"
#include "tests/support/smtppeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include <unistd.h>

using namespace eventsite;

namespace {

const QString clientId = QStringLiteral("arm-storm");
const QString clientPassword = QStringLiteral("secret");
constexpr int intervalMs = 25;

// The process's TCP connections to a local port, from its descriptors and the kernel's table.
int connectionsTo(qint64 pid, quint16 port)
{
    QSet<QString> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd :
         fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        char link[64] = {};
        const ssize_t size =
            ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link - 1);
        const QString target = QString::fromLatin1(link, size > 0 ? size : 0);
        if (target.startsWith(QLatin1String("socket:[")))
            inodes.insert(target.mid(8, target.size() - 9));
    }
    int count = 0;
    const QString remote = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QString &line :
         readText(QStringLiteral("/proc/%1/net/tcp").arg(pid)).split(QLatin1Char('\n')).mid(1)) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() > 9 && fields.at(2).endsWith(remote) && inodes.contains(fields.at(9)))
            ++count;
    }
    return count;
}

int occurrences(const QString &text, const QString &what)
{
    return int(text.count(what));
}

struct Run
{
    int maxMailConnections = 0;
    double ackPerSecond = 0;
    int maxDescriptors = 0;
    qint64 maxRssKiB = 0;
    bool loggedIn = false;
    qint64 stopMs = -1;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString critical;
    QString scriptLog;
};

// Runs a two-console site for `seconds` once events flow, with `script` (if any) as the
// server's only script; a client logs in half way; then SIGTERM.
void runSite(const QByteArray &script, int seconds, Run *run, quint16 smtpPort = 0)
{
    Site site;
    // Events for the window and the start-up around it.
    QVERIFY(site.start(2, (seconds + 30) * 1000 / intervalMs, intervalMs));
    AccessFixture access;
    access.workstation(1, QStringLiteral("Пост"))
        .byIdentifier(clientId)
        .password(clientPassword)
        .consoles({1, 2});
    QVERIFY(access.writeAll(site.dir.path()));
    if (!script.isEmpty()) {
        QVERIFY(QDir().mkpath(site.dir.filePath("Scripts/ScriptsServer")));
        QFile js(site.dir.filePath("Scripts/ScriptsServer/storm.js"));
        QVERIFY(js.open(QIODevice::WriteOnly));
        QCOMPARE(js.write(script), script.size());
    }
    const QString other = qEnvironmentVariable("MORV_STORM_SERVER");
    if (!other.isEmpty()) {
        QVERIFY(QFile::remove(site.dir.filePath("ServerMorv")));
        QVERIFY(QFile::copy(other, site.dir.filePath("ServerMorv")));
    }
    QVERIFY(site.startServer());
    const qint64 pid = site.server.processId();

    QVERIFY(pollerrig::waitUntil(
        [&] {
            site.collectAcks();
            return !site.acked.isEmpty();
        },
        30000));
    const qsizetype first = site.acked.size();
    JournalFollower client(0, {1, 2});
    QElapsedTimer clock;
    clock.start();
    bool loginTried = false;
    while (clock.elapsed() < seconds * 1000) {
        QTest::qWait(250);
        site.collectAcks();
        run->maxDescriptors = qMax(run->maxDescriptors, eventsite::descriptorCount(pid));
        run->maxRssKiB = qMax(run->maxRssKiB, residentKiB(pid));
        if (smtpPort != 0)
            run->maxMailConnections = qMax(run->maxMailConnections, connectionsTo(pid, smtpPort));
        if (!loginTried && clock.elapsed() >= seconds * 500) {
            loginTried = true;
            run->loggedIn =
                client.login(site.serverPort, clientId, AccessFixture::digest(clientPassword));
        }
    }
    site.collectAcks();
    run->ackPerSecond = double(site.acked.size() - first) * 1000.0 / double(clock.elapsed());

    clock.restart();
    site.signalServer(SIGTERM);
    if (site.server.waitForFinished(15000)) {
        run->stopMs = clock.elapsed();
        run->exitCode = site.server.exitCode();
        run->exitStatus = site.server.exitStatus();
    }
    run->critical = readText(site.dir.filePath("log/ServerMorv/Critical.log"));
    run->scriptLog = readText(site.dir.filePath("log/ServerMorv/script.log"));
}

} // namespace

class tst_ScriptStorm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mailStormCostsNoEventNorShutdown();
};

void tst_ScriptStorm::initTestCase()
{
    if (QByteArray(MORV_SERVER_PATH).isEmpty() || QByteArray(MORV_EMULATOR_PATH).isEmpty())
        QSKIP("ServerMorv and the console emulator are not built");
}

void tst_ScriptStorm::mailStormCostsNoEventNorShutdown()
{
    const int seconds = envInt("MORV_STORM_SECONDS", 20);
    Run quiet;
    runSite({}, qMin(seconds, 10), &quiet);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(quiet.ackPerSecond > 0);

    MutePeer mute;
    QVERIFY(mute.start());
    const QByteArray script =
        QStringLiteral(
            "smtp.status.connect(function(text) {\n"
            "  if (text.indexOf('Очередь писем') === 0) armMorv.writeLog('storm: ' + text);\n"
            "});\n"
            "for (var i = 0; i < 25000; ++i)\n"
            "  smtp.send('duty' + i + '@site.test', 'alarm@site.test', 'p', 'Тревога',\n"
            "            'Событие ' + i, '127.0.0.1', %1);\n"
            "armMorv.signalNewEvent.connect(function(pku, count) {\n"
            "  smtp.send('duty@site.test', 'alarm@site.test', 'p', 'Событие',\n"
            "            'Пульт ' + pku + ': ' + count, '127.0.0.1', %1);\n"
            "});\n")
            .arg(mute.serverPort())
            .toUtf8();
    Run storm;
    runSite(script, seconds, &storm, mute.serverPort());
    if (QTest::currentTestFailed())
        return;
    qInfo("acknowledged per second: %.1f without the script, %.1f under the storm; under the "
          "storm at most %d descriptors and %lld KiB resident, %d mail connections at once "
          "(%d at the peer, %d in all); SIGTERM took %lld ms (exit code %d)",
          quiet.ackPerSecond, storm.ackPerSecond, storm.maxDescriptors, storm.maxRssKiB,
          storm.maxMailConnections, mute.peakOpen(), mute.acceptedCount(), storm.stopMs,
          storm.exitCode);

    QVERIFY2(storm.ackPerSecond >= quiet.ackPerSecond / 2, "events wait behind the mail");
    QVERIFY2(storm.loggedIn, "the client could not log in");
    QVERIFY(storm.maxDescriptors < 2000);
    QVERIFY(storm.maxMailConnections > 0);
    QVERIFY(storm.maxMailConnections <= MailQueue::defaultRunning);
    QVERIFY(mute.peakOpen() <= MailQueue::defaultRunning);
    QVERIFY2(storm.stopMs >= 0, "SIGTERM did not end the server within 15 s");
    QCOMPARE(storm.exitStatus, QProcess::NormalExit);
    QCOMPARE(storm.exitCode, 0);
    // The overflow is told once: one critical line, one status text to the script.
    QCOMPARE(occurrences(storm.critical, QStringLiteral("[Smtp] Очередь писем переполнена")), 1);
    QCOMPARE(occurrences(storm.scriptLog, QStringLiteral("storm: Очередь писем переполнена")), 1);
    QVERIFY2(!storm.critical.contains(QStringLiteral("Поток скриптов не завершился")),
             qPrintable(storm.critical));
    QVERIFY2(!storm.critical.contains(QStringLiteral("Too many open files")) &&
                 !storm.critical.contains(QStringLiteral("Слишком много открытых файлов")),
             qPrintable(storm.critical.left(2000)));
}

QTEST_GUILESS_MAIN(tst_ScriptStorm)
#include "tst_scriptstorm.moc"
