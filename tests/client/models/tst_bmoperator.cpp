/*
 * Drives bmOperator with three live ZuvivClient links to one server process on loopback. The first
 * slot builds the server's folder from fixtures, starts the process and fills two shared members:
 * a vector that owns the links and a map from server number to link that the model reads. Qt Test
 * runs the slots in declaration order, and that order matters. The main test connects the links,
 * logs one operator in and ends by stopping the server, so the test after it works with links that
 * are disconnected but still alive.
 */
#include "client/link/linkidentity.h"
#include "client/link/zuvivclient.h"
#include "client/models/bmoperator.h"
#include "tests/support/accesswriter.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/freeport.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCryptographicHash>
#include <QHeaderView>
#include <QProcess>
#include <QSignalSpy>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// Returns the raw 20-byte digest of the UTF-8 text, not its hex form. The fixtures are given
// "secret" and "op5" as plain text, while the links are given these digests.
QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

// QIcon has no equality operator, so both icons are rendered at 16 x 16 and compared pixel by
// pixel. The null check makes a cell without an icon fail even if the style itself had none to
// offer.
bool sameIcon(const QVariant &value, QStyle::StandardPixmap which)
{
    const QImage shown = value.value<QIcon>().pixmap(16, 16).toImage();
    const QImage expected = QApplication::style()->standardIcon(which).pixmap(16, 16).toImage();
    return !shown.isNull() && shown == expected;
}

} // namespace

// The operator list over three links to this tree's server, copied into a temporary program
// folder with this workstation and one operator; all on loopback.
class TestBmOperator : public QObject
{
    Q_OBJECT

private:
    // Declared before the process, so it is destroyed after it: the folder the server runs in
    // outlives the QProcess object.
    QTemporaryDir dir;
    QProcess server;
    quint16 serverPort = 0;
    // Does not own the links. QMap iterates in key order, so servers 5, 1 and 3 become rows 1, 3
    // and 5.
    QMap<quint8, ZuvivClient *> clients;
    // Owns the links in creation order, so links[0] is server 5 and not row 0. Use the map when a
    // row or a server number matters.
    std::vector<std::unique_ptr<ZuvivClient>> links;

    // QVERIFY returns from this helper only: a failed save marks the test as failed, but the
    // caller carries on.
    void saveView(bmOperator &model, const QString &name)
    {
        QTableView view;
        view.setModel(&model);
        view.resize(640, 140);
        view.horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        QVERIFY(!morvtest::saveScreenshot(&view, "client/info", name).isEmpty());
    }

private slots:
    // A failure or a skip here keeps the test functions from running, so they can rely on a
    // started server and three links.
    void initTestCase()
    {
#ifdef MORV_SERVER_PATH
        QVERIFY(dir.isValid());
        // Kept in a member because three places must agree on it: the server's option, the port of
        // each link and the address text expected in column 2.
        serverPort = testports::freeTcpPort();
        FixtureWriter writer(dir.path());
        ConsoleFixture console(1);
        console.tcpClient(testports::freeTcpPort())
            .device(1, 4, 210, "Вход")
            .zone(1, 1, "Дверь", 1);
        writer.setOption("serverPort", serverPort);
        writer.setOption("webPort", testports::freeTcpPort());
        QVERIFY(writer.writeAll({console}));
        // The workstation record carries this machine's own identifier and the password whose
        // digest the links hold. Operator 5 supplies the name that column 4 shows after the login.
        AccessFixture access;
        access.workstation(1, "Пост")
            .byIdentifier(idToHex(workstationId()))
            .password("secret")
            .consoles({1});
        access.op(5, "Сидоров").password("op5").profile(1);
        QVERIFY(access.writeAll(dir.path()));
        QVERIFY(QFile::copy(MORV_SERVER_PATH, dir.filePath("ServerMorv")));
        // Starts from the system environment so that the rest of it still reaches the server, then
        // points HOME and the control socket folder into the temporary folder. QProcess takes
        // these settings at start(), so they must come first.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("MORV_CONTROL_SOCKET_DIR", dir.path());
        server.setProcessEnvironment(env);
        server.setWorkingDirectory(dir.path());
        server.start(dir.filePath("ServerMorv"), {"-e"});
        QVERIFY(server.waitForStarted());
        // The numbers are out of order, so the sorted rows expected later can only come from the
        // map's keys and not from the order of creation.
        for (quint8 number : {5, 1, 3}) {
            auto link = std::make_unique<ZuvivClient>();
            link->setup(number, QStringLiteral("Сервер %1").arg(number), nullptr, nullptr);
            link->serverPassword = sha1("secret");
            link->link.address = QHostAddress::LocalHost;
            link->link.port = serverPort;
            // The raw pointer has to be taken before the move below, which leaves link null.
            clients.insert(number, link.get());
            links.push_back(std::move(link));
        }
#else
        QSKIP("needs the server");
#endif
    }

    // The links go before the server does. The state check covers a server that has already been
    // stopped or never started: processId() is then 0, and kill(0, ...) would signal the test's
    // own process group.
    void cleanupTestCase()
    {
        links.clear();
        if (server.state() != QProcess::NotRunning) {
            ::kill(pid_t(server.processId()), SIGTERM);
            server.waitForFinished(10000);
        }
    }

    // Takes the rows through four states in turn: not connected, connected without an operator,
    // operator logged in on one server, and server gone. Each step builds on the one before.
    void followsConnectionAndLoginOfEachServer()
    {
        bmOperator model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 5);
        const QStringList headers{"№", "Сервер", "Адрес", "Подключение", "Авторизация оператора"};
        for (int c = 0; c < 5; ++c)
            QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), headers.at(c));
        // One past the last column. Both an empty string and an invalid value satisfy this check.
        QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QString());
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());

        model.setClients(&clients);
        QCOMPARE(model.rowCount(), 3);
        for (int r = 0; r < 3; ++r) {
            const QString number = QString::number(QList<int>{1, 3, 5}.at(r));
            QCOMPARE(model.index(r, 0).data().toString(), number);
            QCOMPARE(model.index(r, 1).data().toString(), "Сервер " + number);
            QCOMPARE(model.index(r, 2).data().toString(),
                     QStringLiteral("127.0.0.1:%1").arg(serverPort));
            QCOMPARE(model.index(r, 3).data().toString(), QStringLiteral("Не подключен"));
            QVERIFY(sameIcon(model.index(r, 3).data(Qt::DecorationRole),
                             QStyle::SP_DialogCancelButton));
            QCOMPARE(model.index(r, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
            QVERIFY(!model.index(r, 3).data(Qt::TextAlignmentRole).isValid());
            QVERIFY(!model.index(r, 0).data(Qt::DecorationRole).isValid());
        }
        saveView(model, "operators-not-connected");

        // Created after setClients(), so it counts only the changes that the links cause from here
        // on.
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        for (auto &link : links)
            link->link.reConnect();
        // Connecting is asynchronous. The macro runs the event loop until all three links are up
        // or 15 seconds have passed.
        QTRY_VERIFY_WITH_TIMEOUT(
            links[0]->isConnected() && links[1]->isConnected() && links[2]->isConnected(), 15000);
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(model.index(r, 3).data().toString(), QStringLiteral("Подключен"));
            QVERIFY(
                sameIcon(model.index(r, 3).data(Qt::DecorationRole), QStyle::SP_DialogApplyButton));
            QCOMPARE(model.index(r, 4).data().toString(), QString());
            QVERIFY(sameIcon(model.index(r, 4).data(Qt::DecorationRole),
                             QStyle::SP_DialogCancelButton));
        }
        // A lower bound, one change for each link: a link may report more than one change while it
        // connects.
        QVERIFY(changes.size() >= 3);

        // The operator logs in on server 3 only: only its row changes.
        changes.clear();
        // Key 3 is the second of 1, 3, 5, hence row 1 in the checks below.
        clients.value(3)->setOperator(sha1("op5"));
        QTRY_COMPARE_WITH_TIMEOUT(model.index(1, 4).data().toString(), QStringLiteral("Сидоров"),
                                  5000);
        QVERIFY(sameIcon(model.index(1, 4).data(Qt::DecorationRole), QStyle::SP_DialogApplyButton));
        QCOMPARE(model.index(0, 4).data().toString(), QString());
        QCOMPARE(model.index(2, 4).data().toString(), QString());
        QVERIFY(!changes.isEmpty());
        // Row 1 must be both the first and the last row of each change. Only the right edge is
        // fixed at column 4, so the changed range may start further left.
        for (const auto &change : changes) {
            QCOMPARE(change.at(0).toModelIndex().row(), 1);
            QCOMPARE(change.at(1).toModelIndex().row(), 1);
            QCOMPARE(change.at(1).toModelIndex().column(), 4);
        }
        saveView(model, "operators-connected");

        // The server stops: every row reads not connected.
        ::kill(pid_t(server.processId()), SIGTERM);
        // This wait only sees the process end. The links notice the loss in the event loop, which
        // the next macro runs.
        QVERIFY(server.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!links[0]->isConnected() && !links[1]->isConnected() &&
                                     !links[2]->isConnected(),
                                 15000);
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(model.index(r, 3).data().toString(), QStringLiteral("Не подключен"));
            QVERIFY(sameIcon(model.index(r, 3).data(Qt::DecorationRole),
                             QStyle::SP_DialogCancelButton));
        }
    }

    void rowWithoutLinkIsEmpty()
    {
        // Declared before the model, so the map outlives it. The null entry still counts as a row,
        // but that row returns no data: two rows, with only the second filled.
        QMap<quint8, ZuvivClient *> partial{{2, nullptr}, {3, clients.value(3)}};
        bmOperator model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setClients(&partial);
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(!model.index(0, 0).data().isValid());
        QVERIFY(!model.index(0, 3).data(Qt::DecorationRole).isValid());
        QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("3"));
        // An unknown server number changes nothing.
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.slotChangedStateAccess(9);
        QCOMPARE(changes.size(), 0);
        // A null map is allowed and empties the model.
        model.setClients(nullptr);
        QCOMPARE(model.rowCount(), 0);
    }
};

// Supplies the QApplication that the style icons and the table view need.
QTEST_MAIN(TestBmOperator)
#include "tst_bmoperator.moc"
