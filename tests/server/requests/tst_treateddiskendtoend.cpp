#include "server/journal/zuvivievent.h"
#include "tests/support/accesswriter.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/freeport.h"
#include "tests/support/serverlauncher.h"
#include "tests/support/smalldisk.h"
#include "tests/support/testclient.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <memory>

// The copied program with its journals on a real small file system that fills up: a treated
// mark asked for while the disk is full is not confirmed, reaches the disk once it has room,
// survives a restart, and every later mark keeps it.
class TestTreatedDiskEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedMarkReachesTheDiskAndStays();

private:
    std::unique_ptr<smalldisk::SmallDisk> disk;
};

namespace {

struct Reply52
{
    qint64 before = 0, after = 0;
    qint32 alarm = -1;
};

// Reply 52 among what the client got before the answer to request 5 (a marker); alarm -1 when
// none came.
Reply52 replyBeforeMarker(TestClient &client)
{
    client.send(TestClient::message(5));
    Reply52 got;
    for (;;) {
        const QByteArray m = client.next(10000);
        if (m.isEmpty() || quint8(m.at(0)) == 6)
            return got;
        if (quint8(m.at(0)) != 52)
            continue;
        QDataStream in(m);
        in.setVersion(12);
        qint8 code = 0, console = 0;
        in >> code >> console >> got.before >> got.after >> got.alarm;
    }
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TestTreatedDiskEndToEnd::initTestCase()
{
    // The mount goes to a mount namespace of this thread alone; the server started from this
    // thread sees it.
    disk = std::make_unique<smalldisk::SmallDisk>();
}

void TestTreatedDiskEndToEnd::refusedMarkReachesTheDiskAndStays()
{
#if defined(MORV_SERVER_PATH)
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString why;
    const QString events = disk->mountAt(folder.filePath("Events"), &why);
    if (events.isEmpty())
        QSKIP(qPrintable(why));
    const quint16 clientPort = testports::freeTcpPort();
    FixtureWriter writer(folder.path());
    ConsoleFixture one(1);
    one.tcpClient(testports::freeTcpPort()); // a console on no line
    writer.setOption("serverPort", clientPort);
    writer.setOption("webPort", 0);
    QVERIFY(writer.writeAll({one}));
    JournalRecord alarm;
    alarm.event = 3;
    alarm.device = 1;
    alarm.unit = 1;
    QVERIFY(writer.writeJournal(1, true, QList<JournalRecord>(12, alarm)));
    AccessFixture access;
    access.workstation(1, "Пост").byIdentifier("e2e-arm").password("secret").consoles({1});
    QVERIFY(access.writeAll(folder.path()));
    const QString treatedPath = events + QStringLiteral("/P001/aTreated-001.bin");

    QProcess server;
    auto start = [&] {
        QVERIFY(serverlauncher::startServer(server, MORV_SERVER_PATH, folder.path()));
    };
    auto stop = [&] {
        ::kill(pid_t(server.processId()), SIGTERM);
        QVERIFY(server.waitForFinished(15000));
        QCOMPARE(server.exitCode(), 0);
    };
    auto logIn = [&](TestClient &client) {
        QTRY_VERIFY_WITH_TIMEOUT(client.connectTo(clientPort, "127.0.0.1", 500), 10000);
        QVERIFY(client.login("e2e-arm", AccessFixture::digest("secret")));
    };
    start();
    {
        TestClient client;
        logIn(client);
        // The disk fills up; alarm 9 is marked treated.
        QVERIFY(smalldisk::fill(events));
        client.send(TestClient::message(51, qint8(1), qint32(9)));
        const Reply52 refused = replyBeforeMarker(client);
        QCOMPARE(refused.alarm, -1); // nothing confirms a mark the disk does not hold
        const QByteArray onDisk = readAll(treatedPath);
        QVERIFY2(onDisk.size() <= 8 || onDisk.mid(8).count('\0') == onDisk.size() - 8,
                 onDisk.toHex().constData());

        // The disk has room again; the server's retry writes the mark.
        QVERIFY(QFile::remove(events + QStringLiteral("/filler")));
        QTRY_VERIFY_WITH_TIMEOUT(readAll(treatedPath).size() >= 10, 10000);
    }
    stop();
    const QByteArray afterRetry = readAll(treatedPath);
    QCOMPARE(quint8(afterRetry.at(9)), quint8(0x02)); // alarm 9: bit 1 of byte 9
    const qint64 stamp = qFromLittleEndian<qint64>(afterRetry.constData());
    QVERIFY(stamp > 0);

    // After a restart the mark is there, and a later mark of alarm 10 (same byte) keeps it.
    start();
    {
        TestClient client;
        logIn(client);
        client.send(TestClient::message(51, qint8(1), qint32(10)));
        const Reply52 later = replyBeforeMarker(client);
        QCOMPARE(later.alarm, 10);
        QCOMPARE(later.before, stamp);
        QVERIFY(later.after > stamp);
        const QByteArray now = readAll(treatedPath);
        QCOMPARE(quint8(now.at(9)), quint8(0x06));
        QCOMPARE(qFromLittleEndian<qint64>(now.constData()), later.after);
    }
    stop();
    const auto log = [&](const char *name) {
        return QString::fromUtf8(readAll(folder.filePath(QStringLiteral("log/ServerMorv/") +
                                                         QLatin1String(name))));
    };
    QCOMPARE(log("Critical.log").count(QStringLiteral("[ZuvivAlarms] Ошибка записи отметок журнала")),
             1);
    QCOMPARE(log("Info.log").count(QStringLiteral("[ZuvivAlarms] Запись отметок журнала восстановлена")),
             1);
#else
    QSKIP("needs the server");
#endif
}

QTEST_GUILESS_MAIN(TestTreatedDiskEndToEnd)
#include "tst_treateddiskendtoend.moc"
