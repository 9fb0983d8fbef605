// Operator login from the main window against the server of this tree, copied into a temporary
// program folder whose operators.bin holds the operators; the window's server list names that
// server twice (two links), all on loopback.

#include "client/mainwindow/mainwindow.h"

#include "client/app/clientdialogs.h"
#include "client/link/linkidentity.h"
#include "client/link/zuvivclient.h"
#include "server/service/morvconstants.h"
#include "tests/client/support/serversite.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/screenshot.h"
#include "ui_mainwindow.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Zero-based column of the tableViewAuthorize model that holds the operator's name.
constexpr int operatorColumn = 4;
// An upper limit, not a pause: the QTRY macros go on as soon as their condition holds.
constexpr int linkWaitMs = 20000;

} // namespace

// One server process serves all the tests: initTestCase() writes its fixture and starts it, and
// some tests stop and restart it to see what the links do. Each test builds a window whose list
// names that server twice, logs in through the form and reads the result from the operator column,
// one name per link. An empty name means nobody is logged in on that link. Answers arrive through
// the event loop, so results are polled for.
class tst_OperatorLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void passwordShowsTheOperatorOnEveryServerRow_data();
    void passwordShowsTheOperatorOnEveryServerRow();
    void emptyFieldSendsTheEmptyDigestToEveryLinkAndLocksTheField();
    void linkThatIsDownProvesTheCredentialAfterItsNextLogin();
    void savedAutoLoginLogsInAgainAfterTheServerRestarts();
    void savedEmptyAutoLoginLogsNobodyInAfterRestart();

private:
    std::unique_ptr<MainWindow> makeWindow(const QString &autoLogin = {});
    // The operator column of every server row, once every link is logged in.
    bool allConnected(MainWindow *window) const;
    QStringList operatorNames(MainWindow *window) const;

    ServerSite site;
    std::unique_ptr<QTemporaryDir> clientDir;
    QList<clientdialogs::Request> boxes;
};

void tst_OperatorLogin::initTestCase()
{
#ifndef MORV_SERVER_PATH
    // A skip in initTestCase() skips every test of the class.
    QSKIP("needs the server");
#else
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qobject.connect=false"));
    clientdialogs::setHook([this](const clientdialogs::Request &request) {
        boxes.append(request);
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    QVERIFY(site.isValid());
    // One console behind a port nobody answers on (no emulator started): the server runs, the
    // console stays silent.
    ConsoleFixture console(1);
    console.tcpClient(site.consolePort).device(1, 4, 210, "Вход").zone(1, 1, "Дверь", 1);
    AccessFixture access;
    access.op(1, "Иванов").password("op1").profile(1);
    // An empty password is a real credential here. This operator lets a test tell "empty digest
    // sent" from "nothing sent".
    access.op(2, "Дежурный").password("").profile(0);
    QVERIFY(site.writeServer({console}, access));
    QVERIFY(site.startServer());
#endif
}

void tst_OperatorLogin::init()
{
    clientDir = std::make_unique<QTemporaryDir>();
    QVERIFY(clientDir->isValid());
    setProgramFolder(clientDir->path());
    boxes.clear();
    // A test that fails between stopping and starting the server leaves it down; this keeps such a
    // failure from spreading to the next test.
    if (site.server.state() == QProcess::NotRunning)
        QVERIFY(site.startServer());
}

void tst_OperatorLogin::cleanup()
{
    clientDir.reset();
}

void tst_OperatorLogin::cleanupTestCase()
{
    QVERIFY(site.stopServer());
}

// Writes the client folder and builds the window over it. Both entries have the same address and
// port but different numbers, so the window opens two separate links, found in clients under 1 and
// 2.
std::unique_ptr<MainWindow> tst_OperatorLogin::makeWindow(const QString &autoLogin)
{
    ClientFolderWriter folder(clientDir->path());
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), site.serverPort,
                  "secret");
    folder.server(2, QStringLiteral("Сервер2"), QStringLiteral("127.0.0.1"), site.serverPort,
                  "secret");
    // Null and empty differ: the default argument is null and writes no auto login, while an empty
    // but non-null string would be passed on.
    if (!autoLogin.isNull())
        folder.autoLogin(autoLogin);
    // QVERIFY returns without a value and cannot be used in this function, so failure is reported
    // as null and each caller checks the pointer.
    if (!folder.writeAll())
        return nullptr;
    auto window = std::make_unique<MainWindow>();
    // Shortens the time the password field stays locked after a login, so that waiting for it
    // costs little.
    window->operatorPwdLockMs = 300;
    return window;
}

bool tst_OperatorLogin::allConnected(MainWindow *window) const
{
    // Without this, a window with no links would count as fully connected, because the loop would
    // find nothing to object to.
    if (window->clients.isEmpty())
        return false;
    for (ZuvivClient *link : std::as_const(window->clients))
        if (!link->isConnected())
            return false;
    return true;
}

// Gives the names in row order, for example {"Иванов", "Иванов"} when both links are logged in. A
// row without a name gives an empty string, which compares equal to QString().
QStringList tst_OperatorLogin::operatorNames(MainWindow *window) const
{
    QAbstractItemModel *model = window->form()->tableViewAuthorize->model();
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names.append(model->index(row, operatorColumn).data().toString());
    return names;
}

void tst_OperatorLogin::passwordShowsTheOperatorOnEveryServerRow_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("name");
    QTest::newRow("right password") << "op1"
                                    << "Иванов";
    // No operator has this password. The empty name also selects the branches that first log
    // someone in and then expect the name to go.
    QTest::newRow("wrong password") << "op2"
                                    << "";
}

void tst_OperatorLogin::passwordShowsTheOperatorOnEveryServerRow()
{
    QFETCH(QString, password);
    QFETCH(QString, name);
    auto window = makeWindow();
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    QTRY_VERIFY_WITH_TIMEOUT(allConnected(window.get()), linkWaitMs);
    // A connected link is not yet an operator login: both rows start without a name.
    QCOMPARE(operatorNames(window.get()), QStringList({QString(), QString()}));

    if (name.isEmpty()) {
        // Someone is logged in first: a wrong password must take that name away.
        ui->operatorPwd->setText(QStringLiteral("op1"));
        ui->Authorize->click();
        QTRY_COMPARE_WITH_TIMEOUT(operatorNames(window.get()),
                                  QStringList({QStringLiteral("Иванов"), QStringLiteral("Иванов")}),
                                  linkWaitMs);
        // The click locked the field, and key presses sent to a disabled widget are dropped. The
        // Return key would be lost without this wait.
        QTRY_VERIFY(ui->operatorPwd->isEnabled());
    }
    // Created after the preparatory login, so the spies count only what the attempt under test
    // causes.
    QSignalSpy access1(window->clients.value(1), &ZuvivClient::signalChangedStateAccess);
    QSignalSpy access2(window->clients.value(2), &ZuvivClient::signalChangedStateAccess);
    ui->operatorPwd->setText(password);
    // Return in the field must do the same as the Authorize button. The field is then emptied at
    // once, whatever the server makes of the password.
    QTest::keyClick(ui->operatorPwd, Qt::Key_Return);
    QVERIFY(ui->operatorPwd->text().isEmpty());
    if (name.isEmpty()) {
        // The server does not answer a proof that matches nobody: wait as long as a right
        // one takes, then look.
        QTest::qWait(1500);
        QCOMPARE(operatorNames(window.get()), QStringList({QString(), QString()}));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(operatorNames(window.get()), QStringList({name, name}),
                                  linkWaitMs);
        QVERIFY(window->clients.value(1)->isAllAccess());
        window->resize(1400, 900);
        window->show();
        ui->tabWidget->setCurrentWidget(ui->tabOperator);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The operator column in sight (the view has no horizontal scroll bar).
        ui->tableViewAuthorize->scrollTo(ui->tableViewAuthorize->model()->index(0, operatorColumn));
        QVERIFY(!morvtest::saveScreenshot(window.get(), QStringLiteral("mainwindow"),
                                          QStringLiteral("operator-login"))
                     .isEmpty());
    }
    // Holds for both rows: the wrong password changes the access state too, since it ends the
    // login made before it. Both links must report it, not just one.
    QVERIFY(access1.size() >= 1 && access2.size() >= 1);
    QVERIFY(boxes.isEmpty());
}

void tst_OperatorLogin::emptyFieldSendsTheEmptyDigestToEveryLinkAndLocksTheField()
{
    auto window = makeWindow();
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    QTRY_VERIFY_WITH_TIMEOUT(allConnected(window.get()), linkWaitMs);
    ui->Authorize->click();
    // Checked without a wait: the lock starts within the click, before any answer from the server.
    QVERIFY(!ui->operatorPwd->isEnabled());
    // The operator whose password is empty is the one the empty digest names.
    QTRY_COMPARE_WITH_TIMEOUT(operatorNames(window.get()),
                              QStringList({QStringLiteral("Дежурный"), QStringLiteral("Дежурный")}),
                              linkWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ui->operatorPwd->isEnabled(), 2000);

    // The button logs in during the lock too: a right password typed before it.
    ui->operatorPwd->setText(QStringLiteral("op1"));
    ui->Authorize->click();
    QVERIFY(!ui->operatorPwd->isEnabled());
    // The click before has emptied the field, so this one sends the empty digest although the
    // field is locked. The later credential replaces the earlier one, and the rows end on the
    // operator with the empty password.
    ui->Authorize->click();
    QTRY_COMPARE_WITH_TIMEOUT(operatorNames(window.get()),
                              QStringList({QStringLiteral("Дежурный"), QStringLiteral("Дежурный")}),
                              linkWaitMs);
}

void tst_OperatorLogin::linkThatIsDownProvesTheCredentialAfterItsNextLogin()
{
    auto window = makeWindow();
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    QTRY_VERIFY_WITH_TIMEOUT(allConnected(window.get()), linkWaitMs);
    QVERIFY(site.stopServer());
    // The window notices the loss only when its sockets close. Logging in earlier would test links
    // that still look connected.
    QTRY_VERIFY_WITH_TIMEOUT(!window->clients.value(1)->isConnected() &&
                                 !window->clients.value(2)->isConnected(),
                             linkWaitMs);
    ui->operatorPwd->setText(QStringLiteral("op1"));
    ui->Authorize->click();
    // With both links down nothing can be proved yet, so no name may appear from the click alone.
    QCOMPARE(operatorNames(window.get()), QStringList({QString(), QString()}));
    // Nothing is typed or clicked after this. The names can only come from the credential kept
    // since the click, sent once each link has logged in again.
    QVERIFY(site.startServer());
    QTRY_COMPARE_WITH_TIMEOUT(operatorNames(window.get()),
                              QStringList({QStringLiteral("Иванов"), QStringLiteral("Иванов")}),
                              linkWaitMs);
}

void tst_OperatorLogin::savedAutoLoginLogsInAgainAfterTheServerRestarts()
{
    auto window = makeWindow();
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    QTRY_VERIFY_WITH_TIMEOUT(allConnected(window.get()), linkWaitMs);
    ui->autoLogin->setText(QStringLiteral("op1"));
    // Saves the list together with the auto login and puts it into use: the operator appears
    // although operatorPwd was never filled in.
    ui->btnRestartServer->click();
    QTRY_COMPARE_WITH_TIMEOUT(operatorNames(window.get()),
                              QStringList({QStringLiteral("Иванов"), QStringLiteral("Иванов")}),
                              linkWaitMs);
    QVERIFY(site.stopServer());
    // Wait for the names to vanish first. Otherwise the last comparison could pass on the names
    // from before the restart.
    QTRY_VERIFY_WITH_TIMEOUT(operatorNames(window.get()) == QStringList({QString(), QString()}),
                             linkWaitMs);
    QVERIFY(site.startServer());
    QTRY_COMPARE_WITH_TIMEOUT(operatorNames(window.get()),
                              QStringList({QStringLiteral("Иванов"), QStringLiteral("Иванов")}),
                              linkWaitMs);
}

void tst_OperatorLogin::savedEmptyAutoLoginLogsNobodyInAfterRestart()
{
    auto window = makeWindow(QStringLiteral("op1"));
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    // Starts from a working auto login, so that the empty rows at the end show it was really
    // removed.
    QTRY_COMPARE_WITH_TIMEOUT(operatorNames(window.get()),
                              QStringList({QStringLiteral("Иванов"), QStringLiteral("Иванов")}),
                              linkWaitMs);
    // Typed and cleared: an empty digest is saved with the list.
    ui->autoLogin->setText(QStringLiteral("x"));
    // Clearing a field that is already empty changes nothing, so a character goes in first to make
    // this an edit.
    ui->autoLogin->clear();
    ui->btnRestartServer->click();
    QVERIFY(window->autoLoginDigest.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(allConnected(window.get()), linkWaitMs);
    // A login that does not happen sends no signal, so the test allows the time a real one would
    // need before it looks.
    QTest::qWait(1500);
    QCOMPARE(operatorNames(window.get()), QStringList({QString(), QString()}));
    // Reads the list again from disk, so the check after it covers what was saved and not only the
    // value in memory.
    QVERIFY(window->readServerList() == MainWindow::ServerListRead::Loaded);
    QVERIFY(window->autoLoginDigest.isEmpty());
}

QTEST_MAIN(tst_OperatorLogin)
#include "tst_operatorlogin.moc"
