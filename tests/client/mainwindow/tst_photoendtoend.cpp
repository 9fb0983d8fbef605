// A key at a reader of an emulated С2000-2 reaches the photo window of a real main window: the
// server of this tree polls the emulated console, pushes the key holder and sends the photo.
#include "client/app/clientconstants.h"
#include "client/link/linkidentity.h"
#include "client/link/zuvivclient.h"
#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"
#include "tests/client/support/serversite.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/screenshot.h"
#include "ui_mainwindow.h"

#include <QBuffer>
#include <QtTest>

#include <memory>

namespace {

// The number of the server in the client's list, used as key in clients and as the first argument
// of getPKU().
constexpr quint8 serverNumber = 3;
// The key as the server stores it: the bytes of the event's key=0102030405060708 in reverse order.
// The access line, the photo and the client's cache file all use this form.
const QByteArray keyText = "0807060504030201";

// Makes a plain portrait JPEG. The format is lossy, so the test later compares its colour with a
// tolerance.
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

// Runs the whole chain once. initTestCase() writes the server's fixture, starts the emulator
// before the server that polls it, and then opens the client window. The test writes a key event
// to the emulator's standard input and follows it through the link's signals into the photo model,
// first as a name and then as a picture. cleanupTestCase() takes the window down before the
// processes.
class TestPhotoEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void keyAtReaderReachesPhotoWindow();

private:
    QTemporaryDir clientDir;
    ServerSite site;
    std::unique_ptr<MainWindow> window;
};

void TestPhotoEndToEnd::initTestCase()
{
#if defined(MORV_EMULATOR_PATH) && defined(MORV_SERVER_PATH)
    QVERIFY(clientDir.isValid() && site.isValid());
    ConsoleFixture console(1);
    console.description("Проходная").tcpClient(site.consolePort);
    console.device(2, 16, 150, "С2000-2").reader(2, 1, "Вход");
    AccessFixture access;
    // Comma-separated: the key first, then its holder. The row in the photo window must begin with
    // the name.
    access.keyLine(QString::fromLatin1(keyText) + ",Петров,Ночная смена,Охрана,Старший");
    QVERIFY(site.writeServer({console}, access));
    QVERIFY(FixtureWriter(site.serverFolder()).writeKeyPhoto(keyText, jpeg(QColor(30, 90, 200))));

    // These numbers must match the fixture above: console 1, device 2 of type 16 and version 150,
    // with reader 1. Otherwise the server would look for devices the emulator does not have.
    QVERIFY(site.startEmulator(R"({"consoles": [{"address": 1, "version": 205, "devices": [
        {"address": 2, "type": 16, "version": 150, "readers": {"1": 0}}]}]})",
                               {"--stdin"}));
    site.emulator.readAll();
    QVERIFY(site.startServer());

    setProgramFolder(clientDir.path());
    ClientFolderWriter client(clientDir.path());
    client.server(serverNumber, "Сервер3", "127.0.0.1", site.serverPort, "secret");
    client.setOption("Options/photoWindow", true);
    client.setOption("Options/photoCount", 3);
    // The photo is 128 pixels high, so a shown height of 96 proves that this option scales it.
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
    site.stop();
}

void TestPhotoEndToEnd::keyAtReaderReachesPhotoWindow()
{
    ZuvivClient *link = window->clients.value(serverNumber);
    QVERIFY(link);
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 30000);
    PhotoWindow &photos = window->media->photoWindow;
    QTRY_VERIFY_WITH_TIMEOUT(photos.isVisible(), 5000);
    // Both spies exist before the event is written, so neither signal can be missed.
    QSignalSpy keys(link, &ZuvivClient::signalKey);
    QSignalSpy arrived(link, &ZuvivClient::signalUpdatePhoto);
    // Give the server's poller time to find the console before the key.
    QTRY_VERIFY_WITH_TIMEOUT(window->registry && window->registry->getPKU(serverNumber, 1), 30000);
    site.emulator.write("event dev=2 code=28 unit=1 len=20 key=0102030405060708\n");
    QTRY_COMPARE_WITH_TIMEOUT(keys.size(), 1, 20000);
    QCOMPARE(keys.first().at(1).value<ushort>(), ushort(0x0201));
    // The row is there as soon as the key arrives and does not wait for the photo.
    QCOMPARE(window->photoModel.rowCount(), 1);
    QVERIFY(window->photoModel.data(window->photoModel.index(0)).toString().startsWith("Петров"));
    // The photo file follows the key; once cached the row shows it.
    const QString cached = clientDir.filePath("Cache/Base/KEYS/" + QString::fromLatin1(keyText) + ".jpg");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(cached), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(arrived.size() >= 1, 20000);
    const QPixmap shown = window->photoModel.data(window->photoModel.index(0), Qt::DecorationRole).value<QPixmap>();
    QCOMPARE(shown.height(), 96);
    // The centre pixel lies away from any edge effects of scaling. Against the original (30, 90,
    // 200), blue must be within 171 to 229 and red below 60.
    const QColor centre = shown.toImage().pixelColor(shown.width() / 2, shown.height() / 2);
    QVERIFY2(qAbs(centre.blue() - 200) < 30 && qAbs(centre.red() - 30) < 30, qPrintable(centre.name()));
    QCOMPARE(photos.listViewPhoto->model()->rowCount(), 1);
    // Lets the event loop paint the new picture before the screenshot is taken.
    QTest::qWait(50);
    morvtest::saveScreenshot(&photos, "mainwindow", "photoendtoend");
}

QTEST_MAIN(TestPhotoEndToEnd)
#include "tst_photoendtoend.moc"
