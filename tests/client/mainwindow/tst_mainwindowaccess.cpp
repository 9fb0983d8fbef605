// The main window's configuration gate, its operator field lock and the auto-login digest, over
// program folders written by the test; and that no password or digest is ever shown or logged.

#include "client/mainwindow/mainwindow.h"

#include "client/app/clientdialogs.h"
#include "server/service/morvconstants.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/screenshot.h"
#include "ui_mainwindow.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Hashes the UTF-8 bytes, so Cyrillic text gives a definite result. The raw 20 bytes are the form
// in which window->autoLoginDigest is compared.
QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

// The form Options/configPwd holds in the options file, both when a test writes it beforehand and
// when the window saves it.
QByteArray base64Digest(const QString &text)
{
    return sha1(text).toBase64();
}

// At namespace level because a Qt message handler is a plain function and can't carry a reference
// to the test object.
QStringList loggedLines;

// Keeps messages of every type and passes none on, so nothing is printed while it is installed.
void collectMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    loggedLines.append(message);
}

} // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each test and each data row,
// so every configGate row also gets a folder of its own.
class tst_MainWindowAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void configGate_data();
    void configGate();
    void emptyPasswordClearsTheStoredOneAndTheNextStartOpensTheSettings();
    void passwordKeepsThePageOpenUntilXOrTheNextStart();
    void entryLongerThan32CharactersNeverMatches();
    void gateFieldTakesTheFocusOnThePageChange();
    void screenshotsOfGateAndSettings();

    void loginClearsAndLocksTheFieldThenGivesItTheFocus();
    void buttonStillLogsInDuringTheLock();
    void autoLoginDigestFollowsEveryKeystrokeAndCancelRestoresIt();
    void typedTextsNeverFilledFromStoredDigests();
    void noPasswordOrDigestIsLogged();

private:
    // The window loads its settings while it is built, so writeAll() must come first; what is
    // written later is not what these tests check.
    std::unique_ptr<MainWindow> makeWindow() { return std::make_unique<MainWindow>(); }
    // Every call makes a new writer on the current folder. A test that sets options therefore
    // keeps one writer in a variable until writeAll().
    ClientFolderWriter writer() const { return ClientFolderWriter(dir->path()); }
    // A missing key gives an invalid QVariant, whose toByteArray() is empty, so a removed key and
    // an empty value look the same to the caller.
    QVariant stored(const QString &key) const
    {
        return QSettings(writer().optionsPath(), QSettings::IniFormat).value(key);
    }
    // setText() replaces whatever the field held, then Return submits it. The key event goes
    // straight to the field, so the window need not be shown.
    static void typeAndReturn(QLineEdit *field, const QString &text)
    {
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    // Must outlive the windows that use it; they are locals of the test functions and so are gone
    // before cleanup() runs.
    std::unique_ptr<QTemporaryDir> dir;
    // Filled by the hook from initTestCase(). Tests check that it is empty to prove that an action
    // raised no dialog.
    QList<clientdialogs::Request> boxes;
};

void tst_MainWindowAccess::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qobject.connect=false"));
    // Answers every dialog request with Ok at once, so no test waits for a user. The request is
    // recorded first, for the tests that expect none.
    clientdialogs::setHook([this](const clientdialogs::Request &request) {
        boxes.append(request);
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
}

void tst_MainWindowAccess::init()
{
    dir = std::make_unique<QTemporaryDir>();
    // A failure here leaves init() before setProgramFolder(), and Qt Test then skips the test
    // function.
    QVERIFY(dir->isValid());
    setProgramFolder(dir->path());
    boxes.clear();
}

void tst_MainWindowAccess::cleanup()
{
    // Destroying the QTemporaryDir also deletes the folder and its files from disk.
    dir.reset();
}

// Page 0 is the gate and page 1 the settings. The wrong entry differs from the stored password
// only in the case of its first letter, so the comparison has to be case-sensitive.
void tst_MainWindowAccess::configGate_data()
{
    QTest::addColumn<QString>("storedPassword"); // empty: none stored
    QTest::addColumn<int>("startPage");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("pageAfterEntry");

    QTest::newRow("none stored: settings; empty entry opens") << "" << 1 << "" << 1;
    QTest::newRow("none stored: any text stays shut") << "" << 1 << "x" << 0;
    QTest::newRow("stored: gate; right entry opens") << "Пароль 1" << 0 << "Пароль 1" << 1;
    QTest::newRow("stored: wrong entry stays shut") << "Пароль 1" << 0 << "пароль 1" << 0;
    QTest::newRow("stored: empty entry stays shut") << "Пароль 1" << 0 << "" << 0;
}

void tst_MainWindowAccess::configGate()
{
    QFETCH(QString, storedPassword);
    QFETCH(int, startPage);
    QFETCH(QString, entry);
    QFETCH(int, pageAfterEntry);
    ClientFolderWriter folder = writer();
    // With no stored password the key is left out altogether, instead of holding the digest of an
    // empty text.
    if (!storedPassword.isEmpty())
        folder.setOption(QStringLiteral("Options/configPwd"), base64Digest(storedPassword));
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    Ui::MainWindow *ui = window->form();
    QCOMPARE(ui->stackedConfig->currentIndex(), startPage);

    // "X" always shows the gate.
    ui->btnExitConfig->click();
    QCOMPARE(ui->stackedConfig->currentIndex(), 0);
    typeAndReturn(ui->checkConfigPassword, entry);
    QCOMPARE(ui->stackedConfig->currentIndex(), pageAfterEntry);
    // The field is emptied after a refused entry as well as after an accepted one.
    QVERIFY(ui->checkConfigPassword->text().isEmpty());
    QVERIFY(boxes.isEmpty());
}

// The first window lives in an inner block, so it is destroyed before the second is built, and the
// second can learn of the cleared password only from what was stored.
void tst_MainWindowAccess::emptyPasswordClearsTheStoredOneAndTheNextStartOpensTheSettings()
{
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/configPwd"), base64Digest(QStringLiteral("old")));
    QVERIFY(folder.writeAll());
    {
        auto window = makeWindow();
        Ui::MainWindow *ui = window->form();
        typeAndReturn(ui->checkConfigPassword, QStringLiteral("old"));
        QCOMPARE(ui->stackedConfig->currentIndex(), 1);
        ui->configPassword->clear();
        ui->btnSetConfigPwd->click();
        // Clearing has to reach both the digest in memory and the options file; the next line
        // checks the file.
        QVERIFY(window->configPwdDigest.isEmpty());
        QVERIFY(stored(QStringLiteral("Options/configPwd")).toByteArray().isEmpty());
    }
    auto window = makeWindow();
    QCOMPARE(window->form()->stackedConfig->currentIndex(), 1);
}

void tst_MainWindowAccess::passwordKeepsThePageOpenUntilXOrTheNextStart()
{
    QVERIFY(writer().writeAll());
    {
        auto window = makeWindow();
        Ui::MainWindow *ui = window->form();
        QCOMPARE(ui->stackedConfig->currentIndex(), 1);
        ui->configPassword->setText(QStringLiteral("Секрет"));
        ui->btnSetConfigPwd->click();
        // Setting a password does not close the page that is already open; the gate returns with
        // "X" or in a new window.
        QCOMPARE(ui->stackedConfig->currentIndex(), 1);
        QCOMPARE(ui->configPassword->text(), QStringLiteral("Секрет"));
        const QByteArray value = stored(QStringLiteral("Options/configPwd")).toByteArray();
        QCOMPARE(value, base64Digest(QStringLiteral("Секрет")));
        // 20 digest bytes make six groups of three, or 24 characters, and the two bytes left over
        // make three more and a single '='. That is 28, and it also shows that the '=' survives
        // the INI file.
        QCOMPARE(value.size(), 28);
        QVERIFY(value.endsWith('=') && !value.endsWith("=="));
        // The file with the digest is the user's alone.
        QCOMPARE(QFileInfo(writer().optionsPath()).permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 0);
        QVERIFY(boxes.isEmpty());
        ui->btnExitConfig->click();
        QCOMPARE(ui->stackedConfig->currentIndex(), 0);
    }
    auto window = makeWindow();
    QCOMPARE(window->form()->stackedConfig->currentIndex(), 0);
    typeAndReturn(window->form()->checkConfigPassword, QStringLiteral("Секрет"));
    QCOMPARE(window->form()->stackedConfig->currentIndex(), 1);
}

void tst_MainWindowAccess::entryLongerThan32CharactersNeverMatches()
{
    QVERIFY(writer().writeAll());
    auto window = makeWindow();
    Ui::MainWindow *ui = window->form();
    const QString typed = QString(40, QLatin1Char('a'));
    // The form takes 32 characters; the gate takes any number.
    QTest::keyClicks(ui->configPassword, typed);
    // Only the first 32 of the 40 typed characters are kept, so the digest saved next is that of
    // 32 letters.
    QCOMPARE(ui->configPassword->text().size(), 32);
    ui->btnSetConfigPwd->click();
    ui->btnExitConfig->click();
    // All 40 characters count at the gate. If it cut the entry to 32 as the form does, this would
    // match and open the page.
    typeAndReturn(ui->checkConfigPassword, typed);
    QCOMPARE(ui->stackedConfig->currentIndex(), 0);
    typeAndReturn(ui->checkConfigPassword, typed.left(32));
    QCOMPARE(ui->stackedConfig->currentIndex(), 1);
}

void tst_MainWindowAccess::gateFieldTakesTheFocusOnThePageChange()
{
    ClientFolderWriter folder = writer();
    // A stored password makes the configuration tab start at the gate, so checkConfigPassword is
    // the field on view there.
    folder.setOption(QStringLiteral("Options/configPwd"), base64Digest(QStringLiteral("p")));
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    Ui::MainWindow *ui = window->form();
    window->show();
    // Only an active window can hold the keyboard focus, so being exposed would not be enough
    // here.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    ui->tabWidget->setCurrentWidget(ui->tabConfig);
    // Retries while events are processed, since the focus may move only after the tab change has
    // returned.
    QTRY_COMPARE(QApplication::focusWidget(), ui->checkConfigPassword);
    ui->tabWidget->setCurrentWidget(ui->tabOperator);
    QTRY_COMPARE(QApplication::focusWidget(), ui->operatorPwd);
}

void tst_MainWindowAccess::screenshotsOfGateAndSettings()
{
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/configPwd"), base64Digest(QStringLiteral("p")));
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    Ui::MainWindow *ui = window->form();
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ui->tabWidget->setCurrentWidget(ui->tabConfig);
    // Checks only that a picture was saved, as shown by a result that isn't empty; the image
    // itself is not compared.
    QVERIFY(!morvtest::saveScreenshot(window.get(), QStringLiteral("mainwindow"),
                                      QStringLiteral("config-gate"))
                 .isEmpty());
    typeAndReturn(ui->checkConfigPassword, QStringLiteral("p"));
    QCOMPARE(ui->stackedConfig->currentIndex(), 1);
    QVERIFY(!morvtest::saveScreenshot(window.get(), QStringLiteral("mainwindow"),
                                      QStringLiteral("config-settings"))
                 .isEmpty());
}

void tst_MainWindowAccess::loginClearsAndLocksTheFieldThenGivesItTheFocus()
{
    QVERIFY(writer().writeAll());
    auto window = makeWindow();
    Ui::MainWindow *ui = window->form();
    // Pins the default lock of two seconds before the test shortens it to 200 ms.
    QCOMPARE(window->operatorPwdLockMs, 2000);
    window->operatorPwdLockMs = 200;
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    ui->tabWidget->setCurrentWidget(ui->tabOperator);
    QCOMPARE(ui->operatorPwd->echoMode(), QLineEdit::Password);
    QTest::keyClicks(ui->operatorPwd, QStringLiteral("op1"));
    QTest::keyClick(ui->operatorPwd, Qt::Key_Return);
    QVERIFY(ui->operatorPwd->text().isEmpty());
    QVERIFY(!ui->operatorPwd->isEnabled());
    // Halfway through the 200 ms lock the field must still be disabled.
    QTest::qWait(100);
    QVERIFY(!ui->operatorPwd->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(ui->operatorPwd->isEnabled(), 2000);
    // A disabled widget loses the focus, so the window has to hand it back once the lock ends.
    QTRY_COMPARE(QApplication::focusWidget(), ui->operatorPwd);
}

void tst_MainWindowAccess::buttonStillLogsInDuringTheLock()
{
    QVERIFY(writer().writeAll());
    auto window = makeWindow();
    Ui::MainWindow *ui = window->form();
    window->operatorPwdLockMs = 300;
    // The field is empty here, and the attempt still starts the lock. Only the field is locked;
    // the button stays usable.
    ui->Authorize->click();
    QVERIFY(!ui->operatorPwd->isEnabled());
    QVERIFY(ui->Authorize->isEnabled());
    QTest::qWait(200);
    // A second attempt starts a new lock of its own.
    ui->Authorize->click();
    // The first lock would end at 300 ms and the second, started at about 200 ms, ends at about
    // 500. At about 350 ms the field must still be disabled, which fails if the first timer is
    // left to unlock it.
    QTest::qWait(150);
    QVERIFY(!ui->operatorPwd->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(ui->operatorPwd->isEnabled(), 2000);
}

void tst_MainWindowAccess::autoLoginDigestFollowsEveryKeystrokeAndCancelRestoresIt()
{
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), 1).autoLogin("saved");
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    Ui::MainWindow *ui = window->form();
    QCOMPARE(window->autoLoginDigest, sha1(QStringLiteral("saved")));
    // The saved digest is loaded but the field stays empty, as the text can't be recovered from a
    // digest.
    QVERIFY(ui->autoLogin->text().isEmpty());
    QString typed;
    for (const QChar c : QStringLiteral("нов")) {
        // One character at a time, as typing gives them (keyClicks knows ASCII only).
        ui->autoLogin->insert(QString(c));
        typed += c;
        // Compared after each character: first the digest of "н", then of "но", then of "нов".
        QCOMPARE(window->autoLoginDigest, sha1(typed));
    }
    ui->autoLogin->clear();
    // An emptied field gives an empty digest, not the SHA-1 of an empty text.
    QVERIFY(window->autoLoginDigest.isEmpty());
    QTest::keyClicks(ui->autoLogin, QStringLiteral("x"));
    // The typed "x" was never saved, so loading the server again brings back the digest from the
    // file.
    ui->btnLoadServer->click();
    QCOMPARE(window->autoLoginDigest, sha1(QStringLiteral("saved")));
}

void tst_MainWindowAccess::typedTextsNeverFilledFromStoredDigests()
{
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), 1).autoLogin("saved");
    folder.setOption(QStringLiteral("Options/configPwd"), base64Digest(QStringLiteral("p")));
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    Ui::MainWindow *ui = window->form();
    QVERIFY(ui->autoLogin->text().isEmpty());
    QVERIFY(ui->configPassword->text().isEmpty());
    QVERIFY(ui->operatorPwd->text().isEmpty());
    QVERIFY(ui->checkConfigPassword->text().isEmpty());
    QCOMPARE(ui->checkConfigPassword->echoMode(), QLineEdit::Password);
    // PasswordEchoOnEdit shows the characters while they are being edited and masks them
    // afterwards, unlike the two login fields' full masking.
    QCOMPARE(ui->autoLogin->echoMode(), QLineEdit::PasswordEchoOnEdit);
    QCOMPARE(ui->configPassword->echoMode(), QLineEdit::PasswordEchoOnEdit);
}

void tst_MainWindowAccess::noPasswordOrDigestIsLogged()
{
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), 1).autoLogin("auto");
    QVERIFY(folder.writeAll());
    loggedLines.clear();
    // Installed before the window is built and removed after it is destroyed, so messages from
    // both ends of its life are caught. The block between holds no checks, because a failing one
    // would return early and leave the collector installed.
    const QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    {
        auto window = makeWindow();
        Ui::MainWindow *ui = window->form();
        // A 10 ms lock ends within the 50 ms wait below, so messages from the unlocking are
        // collected too.
        window->operatorPwdLockMs = 10;
        ui->operatorPwd->setText(QStringLiteral("operator-secret"));
        ui->Authorize->click();
        QTest::keyClicks(ui->autoLogin, QStringLiteral("auto-secret"));
        ui->configPassword->setText(QStringLiteral("config-secret"));
        ui->btnSetConfigPwd->click();
        typeAndReturn(ui->checkConfigPassword, QStringLiteral("config-secret"));
        ui->btnSaveServer->click();
        QTest::qWait(50);
    }
    qInstallMessageHandler(previous);
    const QStringList typed = {QStringLiteral("operator-secret"), QStringLiteral("auto-secret"),
                               QStringLiteral("config-secret")};
    QList<QByteArray> digests;
    // The stored "auto" is looked for only as a digest; a word that short could turn up in
    // ordinary messages.
    for (const QString &secret : typed + QStringList{QStringLiteral("auto")})
        digests << sha1(secret);
    for (const QString &line : std::as_const(loggedLines)) {
        for (const QString &secret : typed)
            QVERIFY2(!line.contains(secret), qPrintable(line));
        for (const QByteArray &digest : std::as_const(digests)) {
            // Hex digits may be logged in either case, so case is ignored here. In Base64 the case
            // carries data, so the next check is exact.
            QVERIFY2(!line.contains(QString::fromLatin1(digest.toHex()), Qt::CaseInsensitive),
                     qPrintable(line));
            QVERIFY2(!line.contains(QString::fromLatin1(digest.toBase64())), qPrintable(line));
        }
    }
    QVERIFY(boxes.isEmpty());
}

// Creates the QApplication the widgets need. The .moc include after it is required because a class
// with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(tst_MainWindowAccess)
#include "tst_mainwindowaccess.moc"
