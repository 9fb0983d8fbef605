// A key at a reader of an emulated С2000-2 reaches the photo window of a real main window: the
// server of this tree polls the emulated console, pushes the key holder and sends the photo.
#include "client/app/clientconstants.h"
#include "client/link/linkidentity.h"
#include "client/link/zuvivclient.h"
#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"
#include "tests/support/accesswriter.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/screenshot.h"
#include "tests/support/serverlauncher.h"
#include "ui_mainwindow.h"

#include <QBuffer>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

constexpr quint8 serverNumber = 3;
const QByteArray keyText = "0807060504030201";

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QByteArray jpeg(const QColor &colour)
{
    QImage image(QSize(96, 128), QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 100);
    return out;
}

} // namespace

class TestPhotoEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void keyAtReaderReachesPhotoWindow();

private:
    QTemporaryDir clientDir;
    QTemporaryDir serverDir;
    QTemporaryDir emulatorDir;
    QProcess server;
    QProcess emulator;
    std::unique_ptr<MainWindow> window;
};

void TestPhotoEndToEnd::initTestCase()
{
#if defined(MORV_EMULATOR_PATH) && defined(MORV_SERVER_PATH)
    QVERIFY(clientDir.isValid() && serverDir.isValid() && emulatorDir.isValid());
    const quint16 consolePort = freePort();
    const quint16 serverPort = freePort();

    FixtureWriter writer(serverDir.path());
    ConsoleFixture console(1);
    console.description("Проходная").tcpClient(consolePort);
    console.device(2, 16, 150, "С2000-2").reader(2, 1, "Вход");
    writer.setOption("serverPort", serverPort);
    writer.setOption("webPort", freePort());
    QVERIFY(writer.writeAll({console}));
    AccessFixture access;
    access.workstation(1, "Пост").byIdentifier(idToHex(workstationId())).password("secret").consoles({1});
    access.keyLine(QString::fromLatin1(keyText) + ",Петров,Ночная смена,Охрана,Старший");
    QVERIFY(access.writeAll(serverDir.path()));
    QVERIFY(writer.writeKeyPhoto(keyText, jpeg(QColor(30, 90, 200))));

    const QByteArray site = R"({"consoles": [{"address": 1, "version": 205, "devices": [
        {"address": 2, "type": 16, "version": 150, "readers": {"1": 0}}]}]})";
    QFile config(emulatorDir.filePath("site.json"));
    QVERIFY(config.open(QIODevice::WriteOnly) && config.write(site) == site.size());
    config.close();
    emulator.start(MORV_EMULATOR_PATH, {"--tcp-server", QString::number(consolePort), "--config",
                                        config.fileName(), "--stdin"});
    QVERIFY(emulator.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(emulator.canReadLine(), 5000);
    emulator.readAll();
    QVERIFY(serverlauncher::startServer(server, MORV_SERVER_PATH, serverDir.path()));

    setProgramFolder(clientDir.path());
    ClientFolderWriter client(clientDir.path());
    client.server(serverNumber, "Сервер3", "127.0.0.1", serverPort, "secret");
    client.setOption("Options/photoWindow", true);
    client.setOption("Options/photoCount", 3);
    client.setOption("Options/photoHeight", 96);
    QVERIFY(client.writeAll());
    window = std::make_unique<MainWindow>();
    window->show();
#else
    QSKIP("needs the server and the console emulator");
#endif
}

void TestPhotoEndToEnd::cleanupTestCase()
{
    window.reset();
    if (server.state() != QProcess::NotRunning) {
        ::kill(pid_t(server.processId()), SIGTERM);
        server.waitForFinished(10000);
    }
    if (emulator.state() != QProcess::NotRunning) {
        emulator.terminate();
        emulator.waitForFinished(5000);
    }
}

void TestPhotoEndToEnd::keyAtReaderReachesPhotoWindow()
{
    ZuvivClient *link = window->clients.value(serverNumber);
    QVERIFY(link);
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 30000);
    PhotoWindow &photos = window->media->photoWindow;
    QTRY_VERIFY_WITH_TIMEOUT(photos.isVisible(), 5000);
    QSignalSpy keys(link, &ZuvivClient::signalKey);
    QSignalSpy arrived(link, &ZuvivClient::signalUpdatePhoto);
    // Give the server's poller time to find the console before the key.
    QTRY_VERIFY_WITH_TIMEOUT(window->registry && window->registry->getPKU(serverNumber, 1), 30000);
    emulator.write("event dev=2 code=28 unit=1 len=20 key=0102030405060708\n");
    QTRY_COMPARE_WITH_TIMEOUT(keys.size(), 1, 20000);
    QCOMPARE(keys.first().at(1).value<ushort>(), ushort(0x0201));
    QCOMPARE(window->photoModel.rowCount(), 1);
    QVERIFY(window->photoModel.data(window->photoModel.index(0)).toString().startsWith("Петров"));
    // The photo file follows the key; once cached the row shows it.
    const QString cached = clientDir.filePath("Cache/Base/KEYS/" + QString::fromLatin1(keyText) + ".jpg");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(cached), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(arrived.size() >= 1, 20000);
    const QPixmap shown = window->photoModel.data(window->photoModel.index(0), Qt::DecorationRole).value<QPixmap>();
    QCOMPARE(shown.height(), 96);
    const QColor centre = shown.toImage().pixelColor(shown.width() / 2, shown.height() / 2);
    QVERIFY2(qAbs(centre.blue() - 200) < 30 && qAbs(centre.red() - 30) < 30, qPrintable(centre.name()));
    QCOMPARE(photos.listViewPhoto->model()->rowCount(), 1);
    QTest::qWait(50);
    morvtest::saveScreenshot(&photos, "mainwindow", "photoendtoend");
}

QTEST_MAIN(TestPhotoEndToEnd)
#include "tst_photoendtoend.moc"
