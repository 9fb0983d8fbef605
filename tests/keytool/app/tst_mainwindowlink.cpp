// Connection set-up of the key tool's window against the fake canal peer: the canal link each
// connection type makes and removes, the address fields of the types, the link state in the
// status bar, the network password and the settings file that keeps it.

#include "keytool/app/keytoolfiles.h"
#include "keytool/app/keytoolmessages.h"
#include "keytool/app/mainwindow.h"
#include "server/requests/canalname.h"
#include "server/service/morvconstants.h"
#include "tests/keytool/device/canaltestsupport.h"
#include "tests/keytool/support/fakecanalpeer.h"
#include "tests/support/keytoolfolderwriter.h"
#include "ui_mainwindow.h"

#include <QDataStream>
#include <QLocalServer>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

// Both texts end with a blank because more text can follow in the same message, as in linkUp +
// "Ожидается авторизация.", so an exact comparison with status() needs that blank too.
const QString linkUp = QStringLiteral("✅ подключено к Quorvantelis/Морв. ");
const QString linkDown =
    QStringLiteral("🛑 не подключено к Quorvantelis/Морв. ");

// The passwords the peer was sent in skdAuth requests, in order.
QList<QByteArray> authPasswords(const FakeCanalPeer &peer)
{
    QList<QByteArray> out;
    for (const FakeCanalPeer::Frame &f : peer.framesOn(3)) {
        // The payload is read in the order it was streamed: one type byte, then a QByteArray,
        // which QDataStream keeps as a 32-bit length followed by the bytes.
        QDataStream in(f.payload);
        quint8 type = 0;
        in >> type;
        if (type != 2)
            continue;
        QByteArray password;
        in >> password;
        // An empty password is appended as well, so the size of the list is the number of skdAuth
        // requests, whatever they carried.
        out.append(password);
    }
    return out;
}

// Permission bits of the file, or -1 when stat fails, which can equal no expected mode. The mask
// drops the file type bits: a regular file's 0100600 comes out as 0600.
int modeOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

} // namespace

// Each test gets a new program folder and a new peer from init(). A test first makes the peer
// listen, because the port it got goes into the settings, then fills a KeyToolFolderWriter and
// lets windowOfType() write it and build the window. After that it changes the connection type
// through the combo box and compares three views of the link: the window's socket pointers, the
// state in keyService and the peer's connection counts. Most link changes need the event loop,
// hence the QTRY macros.
class TestMainWindowLink : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole run, while folder and peer are replaced for each test.
    QTemporaryDir tmp;
    std::unique_ptr<keytoolfixtures::ProgramFolder> folder;
    std::unique_ptr<FakeCanalPeer> peer;

    QString status(MainWindow &window) const { return window.form->statusBar->currentMessage(); }

    // The type has to be in the settings file before the window is built, since the constructor
    // takes its set-up from there. Settings put into the writer after this call do not reach the
    // window. The result is null when writing fails, so callers check it before use.
    std::unique_ptr<MainWindow> windowOfType(int type, KeyToolFolderWriter &writer)
    {
        writer.setSetting("Options/portType", type);
        if (!writer.writeAll())
            return {};
        return std::make_unique<MainWindow>();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        useOwnTempFolder(tmp);
        // The empty hook drops the message texts; no test in this class looks at them.
        setMessageBoxHook([](QMessageBox::Icon, QWidget *, const QString &, const QString &) {});
    }

    void init()
    {
        folder = std::make_unique<keytoolfixtures::ProgramFolder>();
        QVERIFY(folder->isValid());
        peer = std::make_unique<FakeCanalPeer>();
    }

    void cleanup()
    {
        // The peer goes before the folder whose path gave its local server name.
        peer.reset();
        folder.reset();
    }

    void networkTypeToConverterAndBack()
    {
        QVERIFY(peer->listenTcp());
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("Options/ethPort2", peer->tcpPort());
        // Type 1 gets an address and port unlike those of type 3, so the values in the shared
        // fields tell which type they were taken from.
        writer.setSetting("Options/ethIP1", "127.0.0.7");
        writer.setSetting("Options/ethPort1", 40007);
        auto window = windowOfType(3, writer);
        QVERIFY(window);
        Ui::MainWindow *form = window->form;
        QCOMPARE(form->labelSP->text(), QStringLiteral("Пароль:"));
        QVERIFY(!form->lineEditPWD->isHidden());
        QVERIFY(!form->pushButtonNetSave->isHidden());
        QVERIFY(window->portCombo.isHidden());
        QVERIFY(window->tcpLink);
        QCOMPARE(window->tcpLink->host, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(window->tcpLink->port, peer->tcpPort());
        QTRY_COMPARE(peer->connectionCount(), 1);

        // QPointer does not own the socket and turns null when it is destroyed, which lets the
        // test see the old object go after the window has let go of it.
        const QPointer<CanalTcpSocket> first = window->tcpLink;
        form->comboBoxConType->setCurrentIndex(1);
        // The window's pointer is cleared within the index change itself, without a turn of the
        // event loop.
        QVERIFY(window->tcpLink.isNull());
        QVERIFY(window->localLink.isNull());
        QVERIFY(form->lineEditPWD->isHidden());
        QVERIFY(form->pushButtonNetSave->isHidden());
        QVERIFY(form->labelSP->isHidden());
        QCOMPARE(form->lineEditIP->text(), QStringLiteral("127.0.0.7"));
        QCOMPARE(form->spinBoxPort->value(), 40007);
        // The socket object may outlive the window's pointer to it, so its destruction is waited
        // for with events running.
        QTRY_VERIFY(first.isNull());
        QTRY_COMPARE(peer->connectionCount(), 0);
        QVERIFY(status(*window).isEmpty());

        form->comboBoxConType->setCurrentIndex(3);
        QVERIFY(window->tcpLink);
        QVERIFY(window->tcpLink != first);
        QCOMPARE(form->lineEditIP->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(form->spinBoxPort->value(), int(peer->tcpPort()));
        // connectionsMade() counts every connection since the peer was made, connectionCount()
        // those open now: after going away and back they are 2 and 1.
        QTRY_COMPARE(peer->connectionsMade(), 2);
        QTRY_COMPARE(peer->connectionCount(), 1);
    }

    void editedAddressesBelongToTheirType()
    {
        KeyToolFolderWriter writer(folder->path());
        auto window = windowOfType(1, writer);
        QVERIFY(window);
        Ui::MainWindow *form = window->form;
        // The selection makes the typed text replace the old address. Real key presses are needed
        // because QLineEdit emits textEdited for typing but not for setText().
        form->lineEditIP->selectAll();
        QTest::keyClicks(form->lineEditIP, "127.0.0.9");
        QCOMPARE(window->ethIP1, QStringLiteral("127.0.0.9"));
        // Unlike the line edit, a spin box emits valueChanged for setValue() too, so no key
        // presses are needed here.
        form->spinBoxPort->setValue(40099);
        QCOMPARE(window->ethPort1, quint16(40099));

        form->comboBoxConType->setCurrentIndex(3);
        QCOMPARE(form->lineEditIP->text(), window->ethIP2);
        // Filling the fields for type 3 changes the spin box by program, and that must not be
        // taken for an edit of type 1's values.
        QCOMPARE(window->ethIP1, QStringLiteral("127.0.0.9"));
        form->comboBoxConType->setCurrentIndex(1);
        QCOMPARE(form->lineEditIP->text(), QStringLiteral("127.0.0.9"));
        QCOMPARE(form->spinBoxPort->value(), 40099);

        // Under the serial line the fields belong to no type.
        form->comboBoxConType->setCurrentIndex(0);
        const QString ip1 = window->ethIP1, ip2 = window->ethIP2;
        // The slots are called directly with values that differ from the stored ones; a port of 1
        // would show up in place of 40099 if type 0 were mapped to either address.
        window->on_lineEditIP_textEdited("127.0.0.10");
        window->on_spinBoxPort_valueChanged(1);
        QCOMPARE(window->ethIP1, ip1);
        QCOMPARE(window->ethIP2, ip2);
        QCOMPARE(window->ethPort1, quint16(40099));
    }

    void localTypeMakesNewSocketAfterAnotherType()
    {
        // The window works out the same name from the program folder, so the two meet without any
        // setting.
        QVERIFY(peer->listenLocal(canalServerName(folder->path())));
        KeyToolFolderWriter writer(folder->path());
        auto window = windowOfType(2, writer);
        QVERIFY(window);
        QVERIFY(window->localLink);
        QCOMPARE(window->localLink->serverName, canalServerName(folder->path()));
        QVERIFY(window->keyService.isLocal);
        QTRY_VERIFY(window->keyService.linked);
        QTRY_COMPARE(status(*window), linkUp);

        const QPointer<CanalLocalSocket> first = window->localLink;
        // With the link already standing, another call has to keep the socket instead of replacing
        // it.
        window->createLink(1);
        QCOMPARE(window->localLink, first);

        window->form->comboBoxConType->setCurrentIndex(0);
        QVERIFY(window->localLink.isNull());
        QVERIFY(status(*window).isEmpty());
        window->form->comboBoxConType->setCurrentIndex(2);
        QVERIFY(window->localLink);
        QVERIFY(window->localLink != first);
        // Until the old socket is destroyed it can still report its disconnection, so the state is
        // looked at again after this point.
        QTRY_VERIFY(first.isNull());
        // The old socket's going does not take the new link down.
        QTRY_COMPARE(peer->connectionsMade(), 2);
        QTRY_VERIFY(window->keyService.linked);
        QTRY_COMPARE(status(*window), linkUp);
        // The pause gives a late signal of the old socket time to arrive; the same two checks then
        // have to hold a second time.
        QTest::qWait(50);
        QVERIFY(window->keyService.linked);
        QCOMPARE(status(*window), linkUp);
    }

    void networkToLocalKeepsTheNewLink()
    {
        QVERIFY(peer->listenTcp());
        QVERIFY(peer->listenLocal(canalServerName(folder->path())));
        // The peer's password equals the stored one, so the network link reaches the authorised
        // state before the type is changed.
        peer->password = "secret";
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("Options/ethPort2", peer->tcpPort());
        writer.setNetworkPassword("secret");
        auto window = windowOfType(3, writer);
        QVERIFY(window);
        QTRY_VERIFY(window->keyService.authorised);
        QTRY_COMPARE(status(*window), linkUp);
        window->form->comboBoxConType->setCurrentIndex(2);
        QVERIFY(window->tcpLink.isNull());
        QTRY_VERIFY(window->keyService.linked);
        // One open connection means that the local link is there and the TCP one is gone.
        QTRY_COMPARE(peer->connectionCount(), 1);
        QTest::qWait(50);
        QVERIFY(window->keyService.linked);
        QVERIFY(window->keyService.isLocal);
        QCOMPARE(status(*window), linkUp);
    }

    void statusBarFollowsTheLink()
    {
        const QString name = canalServerName(folder->path());
        // Removes a socket left under this name by an earlier server, so that nothing answers
        // until the peer listens.
        QLocalServer::removeServer(name);
        KeyToolFolderWriter writer(folder->path());
        auto window = windowOfType(0, writer);
        QVERIFY(window);
        QVERIFY(status(*window).isEmpty());
        window->form->comboBoxConType->setCurrentIndex(1);
        QVERIFY(status(*window).isEmpty());
        window->form->comboBoxConType->setCurrentIndex(2);
        // The text is there straight after the change, before any attempt to connect has been
        // answered.
        QCOMPARE(status(*window), linkDown);
        QTest::qWait(100);
        QCOMPARE(status(*window), linkDown);
        // The socket tries again by itself and finds the server once it listens.
        QVERIFY(peer->listenLocal(name));
        // The moment of the next attempt is up to the socket, so the wait is longer than the
        // default five seconds of QTRY_COMPARE.
        QTRY_COMPARE_WITH_TIMEOUT(status(*window), linkUp, 10000);
        peer->dropConnections();
        QTRY_COMPARE(status(*window), linkDown);
    }

    void networkLinkWaitingForAuthorisation()
    {
        QVERIFY(peer->listenTcp());
        // A peer that gives no answer holds the window in the state between connected and
        // authorised.
        peer->silent = true;
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("Options/ethPort2", peer->tcpPort());
        auto window = windowOfType(3, writer);
        QVERIFY(window);
        QCOMPARE(window->keyService.isLocal, false);
        QTRY_COMPARE(status(*window), linkUp + QStringLiteral("Ожидается авторизация."));
    }

    void applyStoresPasswordAndReconnects_data()
    {
        QTest::addColumn<QString>("password");
        // Cyrillic letters and a blank show that the password is carried as UTF-8 bytes.
        QTest::newRow("password") << QStringLiteral("пароль 1");
        QTest::newRow("empty") << QString();
    }

    void applyStoresPasswordAndReconnects()
    {
        QFETCH(QString, password);
        QVERIFY(peer->listenTcp());
        // The peer expects the new password from the start, while the window begins with the old
        // one from the file.
        peer->password = password.toUtf8();
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("Options/ethPort2", peer->tcpPort());
        writer.setNetworkPassword("старый");
        auto window = windowOfType(3, writer);
        QVERIFY(window);
        QCOMPARE(window->form->lineEditPWD->text(), QStringLiteral("старый"));
        QTRY_COMPARE(authPasswords(*peer).size(), 1);
        QCOMPARE(authPasswords(*peer).constFirst(), QByteArray("старый"));

        window->form->lineEditPWD->setText(password);
        QTest::mouseClick(window->form->pushButtonNetSave, Qt::LeftButton);
        QCOMPARE(window->keyService.password, password.toUtf8());

        // A separate QSettings object reads what the click stored: Base64 over qCompress() of the
        // UTF-8 bytes.
        QSettings stored(writer.settingsPath(), QSettings::IniFormat);
        const QByteArray value = stored.value("Options/pwd").toByteArray();
        QCOMPARE(value, qCompress(password.toUtf8()).toBase64());
        // Starts with other text, so in the empty row the comparison proves that uncompress()
        // really emptied the output.
        QByteArray plain("not cleared");
        QVERIFY(keytoolfiles::uncompress(QByteArray::fromBase64(value), &plain));
        QCOMPARE(plain, password.toUtf8());

        // The new password goes out when the link is up again.
        QTRY_COMPARE(authPasswords(*peer).size(), 2);
        QCOMPARE(authPasswords(*peer).constLast(), password.toUtf8());
        QTRY_COMPARE(peer->connectionsMade(), 2);
        // An empty password is refused even though the peer's own was set to the same empty value.
        if (password.isEmpty()) {
            QTRY_COMPARE(status(*window), linkUp + QStringLiteral("Не верный пароль."));
            QVERIFY(!window->keyService.authorised);
        } else {
            QTRY_VERIFY(window->keyService.authorised);
        }

        // A window built afterwards takes the stored password back.
        window.reset();
        // The first window is destroyed by now, so the password can only come from the settings.
        MainWindow again;
        QCOMPARE(again.form->lineEditPWD->text(), password);
        QCOMPARE(again.keyService.password, password.toUtf8());
    }

    void settingsFileIsOwnerOnlyAfterApply_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        QTest::newRow("file readable by others") << true;
    }

    void settingsFileIsOwnerOnlyAfterApply()
    {
        QFETCH(bool, existing);
        // Under umask 022 a file created with the usual 0666 gets 0644, so a mode of 0600 has to
        // come from the program itself.
        const mode_t previous = ::umask(022);
        const QString path = MainWindow::settingsPath();
        if (existing) {
            KeyToolFolderWriter writer(folder->path());
            QVERIFY(writer.writeSettings());
            // Starts from a file that others can read, to show that applying narrows an existing
            // mode too.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        }
        {
            MainWindow window;
            window.form->lineEditPWD->setText("секрет");
            window.on_pushButtonNetSave_clicked();
            QCOMPARE(modeOf(path), 0600);
            // Every later write keeps it so.
            window.guiSettings->setValue("fileOpenPath", "/tmp");
            // Writing may replace the file by a new one, so the mode is checked again after a
            // change unrelated to the password.
            QVERIFY(window.writeSettings());
            QCOMPARE(modeOf(path), 0600);
        }
        ::umask(previous);
        // Checked once more after the window's destruction, with the old umask back.
        QCOMPARE(modeOf(path), 0600);
        QSettings stored(path, QSettings::IniFormat);
        QVERIFY(!stored.value("Options/pwd").toByteArray().isEmpty());
    }

    void twoFoldersTwoLocalNames()
    {
        QTemporaryDir other;
        QVERIFY(other.isValid());
        QVERIFY(peer->listenLocal(canalServerName(folder->path())));
        KeyToolFolderWriter writer(folder->path());
        auto own = windowOfType(2, writer);
        QVERIFY(own);

        // The program folder is global and read while a window is built, so it is switched before
        // the second window and put back after it.
        setProgramFolder(other.path());
        KeyToolFolderWriter otherWriter(other.path());
        auto stranger = windowOfType(2, otherWriter);
        QVERIFY(stranger);
        setProgramFolder(folder->path());

        QCOMPARE(own->localLink->serverName, canalServerName(folder->path()));
        QCOMPARE(stranger->localLink->serverName, canalServerName(other.path()));
        QVERIFY(own->localLink->serverName != stranger->localLink->serverName);
        QTRY_VERIFY(own->keyService.linked);
        // Gives the second window time for attempts of its own; its name has no server, so the
        // peer still counts one connection.
        QTest::qWait(200);
        QVERIFY(!stranger->keyService.linked);
        QCOMPARE(peer->connectionCount(), 1);
    }
};

QTEST_MAIN(TestMainWindowLink)
#include "tst_mainwindowlink.moc"
