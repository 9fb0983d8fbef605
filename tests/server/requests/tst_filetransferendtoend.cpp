#include "tests/support/accesswriter.h"
#include "tests/support/filechunk.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/freeport.h"
#include "tests/support/processmemory.h"
#include "tests/support/serverlauncher.h"
#include "tests/support/testclient.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The copied program serving a plan picture larger than its cap of unsent output per
// connection to a client reading at full speed over TCP: the chunks go out as the client takes
// them, so the file arrives whole and the server holds about one window of it at a time.
class TestFileTransferEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void largeFileComesWholeAtTheCostOfOneWindow();
};

void TestFileTransferEndToEnd::largeFileComesWholeAtTheCostOfOneWindow()
{
#if defined(MORV_SERVER_PATH)
    constexpr qint64 fileBytes = 70 * 1000 * 1000;
    constexpr qint64 connectionCap = 64LL * 1024 * 1024; // the listener's unsent output cap
    static_assert(fileBytes > connectionCap);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const quint16 clientPort = testports::freeTcpPort();
    FixtureWriter writer(folder.path());
    ConsoleFixture one(1);
    one.tcpClient(testports::freeTcpPort()); // a console on no line
    writer.setOption("serverPort", clientPort);
    writer.setOption("webPort", 0);
    QVERIFY(writer.writeAll({one}));
    QVERIFY(writer.writePlanTitle("A", "Этаж 1"));
    AccessFixture access;
    access.workstation(1, "Пост").byIdentifier("e2e-arm").password("secret").consoles({1})
        .planFolders({"A"});
    QVERIFY(access.writeAll(folder.path()));
    QFile image(folder.filePath("Base/A/image.png"));
    QVERIFY(image.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCryptographicHash written(QCryptographicHash::Sha256);
    {
        // A piece at a time, of bytes that do not compress, as a picture's.
        QRandomGenerator random(74);
        QByteArray piece(1 << 20, '\0');
        for (qint64 done = 0; done < fileBytes; done += piece.size()) {
            piece.resize(int(qMin<qint64>(piece.size(), fileBytes - done)));
            random.fillRange(reinterpret_cast<quint32 *>(piece.data()), piece.size() / 4);
            QCOMPARE(image.write(piece), qint64(piece.size()));
            written.addData(piece);
        }
    }
    image.close();

    QProcess server;
    QVERIFY(serverlauncher::startServer(server, MORV_SERVER_PATH, folder.path()));
    const qint64 pid = server.processId();
    TestClient client;
    QTRY_VERIFY_WITH_TIMEOUT(client.connectTo(clientPort, "127.0.0.1", 500), 10000);
    QVERIFY(client.login("e2e-arm", AccessFixture::digest("secret")));
    client.send(TestClient::message(5));
    QVERIFY(!client.waitFor(6).isEmpty());

    const qint64 residentBefore = processmemory::residentOf(pid);
    processmemory::resetPeakOf(pid);
    QElapsedTimer clock;
    clock.start();
    client.send(TestClient::message(17, qint8(1), QStringLiteral("A")));
    QCryptographicHash received(QCryptographicHash::Sha256);
    qint64 got = 0;
    int chunks = 0;
    while (got < fileBytes) {
        const QByteArray m = client.next(10000);
        if (m.isEmpty())
            break;
        if (quint8(m.at(0)) != 18)
            continue;
        FileChunk chunk;
        QVERIFY(readFileChunk(m, &chunk));
        QCOMPARE(chunk.offset, qint32(got));
        QCOMPARE(chunk.total, qint32(fileBytes));
        received.addData(chunk.bytes);
        got += chunk.bytes.size();
        ++chunks;
    }
    const qint64 peak = processmemory::peakResidentOf(pid) - residentBefore;
    qInfo("%d chunks, %lld of %lld bytes in %lld ms; the server's resident size +%lld MiB at "
          "the peak",
          chunks, got, fileBytes, qint64(clock.elapsed()), peak >> 20);
    QCOMPARE(got, fileBytes);
    QCOMPARE(received.result(), written.result());
    // The connection goes on: the next request is answered.
    client.send(TestClient::message(5));
    QVERIFY(!client.waitFor(6).isEmpty());
    if (processmemory::residentSizeMeaningful)
        QVERIFY2(peak < 64LL * 1024 * 1024, qPrintable(QString::number(peak >> 20)));

    ::kill(pid_t(pid), SIGTERM);
    QVERIFY(server.waitForFinished(15000));
    QCOMPARE(server.exitCode(), 0);
#else
    QSKIP("needs the server");
#endif
}

QTEST_GUILESS_MAIN(TestFileTransferEndToEnd)
#include "tst_filetransferendtoend.moc"
