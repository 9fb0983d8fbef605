/*
 * Runs SimpleSQL and its watcher against live PostgreSQL and MariaDB servers, after two
 * table-driven checks of the identifier and ODBC quoting helpers. A typical test spies on
 * signalOpen and signalError, calls setParameters, then lets the event loop run until the expected
 * number of signals has arrived. Both servers are shared by the whole run: initTestCase starts
 * them, and cleanup starts them again after each test row, so a test may stop one. Databases made
 * by a test are not dropped here, so tests on the same server need different database names.
 */
#include "keytool/device/zuvivsql.h"

#include "tests/support/sqlservers.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

// Qt Test finds its tests by the private slots and runs them in declaration order. A slot ending
// in _data fills the table for the test of the same name, which then runs once per row.
class TestZuvivSql : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void checksIdentifiers_data();
    void checksIdentifiers();
    void quotesOdbcValues_data();
    void quotesOdbcValues();

    // Sharing the rows of servers() makes the test run twice, once per server, with the server's
    // name as the row tag in the log.
    void createsDatabaseAtFirstOpening_data() { servers(); }
    void createsDatabaseAtFirstOpening();
    void mixedCaseDatabaseNameIsCreatedAndUsedAsWritten_data() { servers(); }
    void mixedCaseDatabaseNameIsCreatedAndUsedAsWritten();
    void reopeningCreatesNothingTwice_data() { servers(); }
    void reopeningCreatesNothingTwice();
    void reportsServerDownOncePerRetryAndOpensWhenItStarts_data() { servers(); }
    void reportsServerDownOncePerRetryAndOpensWhenItStarts();
    void probeFindsStoppedServerAndReopens_data() { servers(); }
    void probeFindsStoppedServerAndReopens();
    void newParametersDropDefaultConnectionAtOnce_data() { servers(); }
    void newParametersDropDefaultConnectionAtOnce();
    void refusesBadDatabaseNameWithoutConnecting_data();
    void refusesBadDatabaseNameWithoutConnecting();
    void failedStatementLeadsToNewOpening_data() { servers(); }
    void failedStatementLeadsToNewOpening();
    void refusedLoginIsRetriedWithoutShowingPassword_data() { servers(); }
    void refusedLoginIsRetriedWithoutShowingPassword();
    void odbcWithoutRegisteredDriverKeepsRetrying();
    void stoppedWatcherReportsNothingMore_data() { servers(); }
    void stoppedWatcherReportsNothingMore();

private:
    // Kept out of the slots section, because Qt Test would otherwise run it as a test of its own.
    void servers();
    SqlTestServer *server(const QString &name);
    // Both intervals are in milliseconds. They are short so that several probes and retries fit
    // into waits of well under two seconds.
    std::unique_ptr<SimpleSQL> makeSql(int probe = 100, int retry = 300);
    bool databaseExists(SqlTestServer *server, const QString &name);

    PostgresTestServer postgres;
    MariaDbTestServer mariadb;
};

void TestZuvivSql::initTestCase()
{
    QVERIFY2(postgres.start(), qPrintable(postgres.errorText()));
    QVERIFY2(mariadb.start(), qPrintable(mariadb.errorText()));
}

void TestZuvivSql::cleanup()
{
    // A test that stopped a server leaves it running again for the next one.
    QVERIFY2(postgres.start(), qPrintable(postgres.errorText()));
    // start() is called here whether or not the test stopped anything, so it has to succeed on a
    // server that is already running.
    QVERIFY2(mariadb.start(), qPrintable(mariadb.errorText()));
}

void TestZuvivSql::servers()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("PostgreSQL") << QStringLiteral("postgres");
    QTest::newRow("MariaDB") << QStringLiteral("mariadb");
}

SqlTestServer *TestZuvivSql::server(const QString &name)
{
    // The cast gives both branches a common pointer type, since pointers to two sibling classes
    // have none. Any name other than "postgres" selects MariaDB, so a third row in servers() would
    // need a branch here.
    return name == QLatin1String("postgres") ? static_cast<SqlTestServer *>(&postgres) : &mariadb;
}

std::unique_ptr<SimpleSQL> TestZuvivSql::makeSql(int probe, int retry)
{
    auto sql = std::make_unique<SimpleSQL>();
    // The intervals are set before setParameters starts the watching, so the first attempt already
    // runs with them.
    sql->setIntervals(probe, retry);
    return sql;
}

// Existence is tested by logging in to the database itself. A false result therefore also covers a
// stopped server or a refused login, and callers must have the server running for it to mean
// "absent".
bool TestZuvivSql::databaseExists(SqlTestServer *server, const QString &name)
{
    bool found = false;
    {
        // A connection name of its own keeps this check away from the default connection, which
        // belongs to the SimpleSQL under test.
        QSqlDatabase db = QSqlDatabase::addDatabase(server->driver(), QStringLiteral("check"));
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(server->port());
        db.setUserName(server->login());
        db.setPassword(server->password());
        db.setDatabaseName(name);
        found = db.open();
        db.close();
    }
    // The block above has destroyed the db handle by now. removeDatabase warns about a connection
    // still in use if a QSqlDatabase copy is alive when it is called.
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return found;
}

void TestZuvivSql::checksIdentifiers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << QStringLiteral("devices") << true;
    QTest::newRow("mixed case") << QStringLiteral("Devices") << true;
    QTest::newRow("underscore first") << QStringLiteral("_dev_2") << true;
    // This row and the next pin the length limit from both sides: 60 characters pass, 61 do not.
    QTest::newRow("60 characters") << QString(60, QLatin1Char('d')) << true;
    QTest::newRow("61 characters") << QString(61, QLatin1Char('d')) << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("statement separator") << QStringLiteral("dev;drop") << false;
    QTest::newRow("digit first") << QStringLiteral("1dev") << false;
    QTest::newRow("blank") << QStringLiteral("dev table") << false;
    QTest::newRow("quote") << QStringLiteral("dev\"x") << false;
    QTest::newRow("cyrillic") << QStringLiteral("таблица") << false;
    // A regular expression ending in a plain $ also matches before a final newline, so this row
    // guards against a check written that way.
    QTest::newRow("trailing newline") << QStringLiteral("dev\n") << false;
}

void TestZuvivSql::checksIdentifiers()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QCOMPARE(isSqlIdentifier(name), accepted);
}

void TestZuvivSql::quotesOdbcValues_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "sa" << "secret"
                           << "Driver={SQL Server};Server={db.local,1433};Uid={sa};Pwd={secret};";
    QTest::newRow("separator in user") << "a;b" << "x"
                                       << "Driver={SQL Server};Server={db.local,1433};Uid={a;b};Pwd={x};";
    // The closing brace is doubled, so p}q;Driver=x becomes {p}}q;Driver=x}. The value ends at the
    // last single brace, and ;Driver=x stays part of the password instead of overriding the
    // driver.
    QTest::newRow("brace and attribute in password")
        << "sa" << "p}q;Driver=x" << "Driver={SQL Server};Server={db.local,1433};Uid={sa};Pwd={p}}q;Driver=x};";
    QTest::newRow("empty password") << "sa" << ""
                                    << "Driver={SQL Server};Server={db.local,1433};Uid={sa};Pwd={};";
}

void TestZuvivSql::quotesOdbcValues()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    const QString connection = odbcConnectionString(QStringLiteral("db.local"), 1433, login, password);
    QCOMPARE(connection, expected);
    // The database part is appended to a finished string, which works because that string already
    // ends in a semicolon. It follows the same brace rule: keys}x becomes {keys}}x}.
    const QString withDatabase = connection + odbcDatabasePiece(QStringLiteral("keys}x"));
    QVERIFY(withDatabase.endsWith(QStringLiteral("Database={keys}}x};")));
    QVERIFY(withDatabase.startsWith(expected));
}

void TestZuvivSql::createsDatabaseAtFirstOpening()
{
    QFETCH(QString, kind);
    SqlTestServer *db = server(kind);
    const QString name = QStringLiteral("firstopen_") + kind;
    // Finding the database after the opening proves its creation only if it is absent now.
    QVERIFY(!databaseExists(db, name));

    auto sql = makeSql();
    // The spies are attached before setParameters, so a signal sent during the call itself is
    // counted too.
    QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    QVERIFY(sql->setParameters(db->driver(), name, QStringLiteral("127.0.0.1"), db->port(), db->login(), db->password()));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
    // first() needs a non-empty list, so the message is taken from it only when there is a report.
    QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    QVERIFY(sql->isConnected());
    // QSqlQuery objects built without arguments use the default connection, so the opened database
    // must be registered under that name.
    QCOMPARE(sql->currentConnectionName(), QString::fromLatin1(QSqlDatabase::defaultConnection));
    QVERIFY(databaseExists(db, name));

    // The window's statements name no connection: they reach the new database.
    {
        QSqlQuery query;
        QVERIFY2(query.exec(QStringLiteral("CREATE TABLE probe_table (a INT)")), qPrintable(query.lastError().text()));
    }
    QVERIFY(sql->tables().contains(QStringLiteral("probe_table")));

    // Opened once: the probe keeps it open without further openings.
    QTest::qWait(500);
    // The wait covers about five probe intervals of 100 ms, so a probe that reopened the
    // connection would have raised the count.
    QCOMPARE(opened.count(), 1);
    QVERIFY(errors.isEmpty());
}

// A capital letter in the name: the database created is the one connected to, on both
// servers, and no lower-case twin is made beside it.
void TestZuvivSql::mixedCaseDatabaseNameIsCreatedAndUsedAsWritten()
{
    QFETCH(QString, kind);
    SqlTestServer *db = server(kind);
    // PostgreSQL folds unquoted identifiers to lower case, so an unquoted CREATE DATABASE would
    // make vantrix_postgres while the connection asks for Vantrix_postgres.
    const QString name = QStringLiteral("Vantrix_") + kind;
    QVERIFY(!databaseExists(db, name));

    auto sql = makeSql();
    QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    QVERIFY(sql->setParameters(db->driver(), name, QStringLiteral("127.0.0.1"), db->port(), db->login(), db->password()));
    // Waiting for either signal lets a failed opening end the test at once with the server's own
    // text, instead of after the full 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(opened.count() == 1 || !errors.isEmpty(), 20000);
    QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    QVERIFY(databaseExists(db, name));
    // On MariaDB this relies on database names being case sensitive, as they are by default on
    // Linux.
    QVERIFY(!databaseExists(db, name.toLower()));

    {
        QSqlQuery query;
        QVERIFY2(query.exec(QStringLiteral("CREATE TABLE devices (a INT)")), qPrintable(query.lastError().text()));
    }
    QVERIFY(sql->tables().contains(QStringLiteral("devices")));
    QTest::qWait(300);
    QCOMPARE(opened.count(), 1);
    QVERIFY(errors.isEmpty());
}

void TestZuvivSql::reopeningCreatesNothingTwice()
{
    QFETCH(QString, kind);
    SqlTestServer *db = server(kind);
    const QString name = QStringLiteral("reopen_") + kind;
    auto sql = makeSql();
    QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
    QVERIFY(sql->setParameters(db->driver(), name, QStringLiteral("127.0.0.1"), db->port(), db->login(), db->password()));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
    {
        // The query ends with its block, so it no longer holds the default connection when the
        // second setParameters replaces it.
        QSqlQuery query;
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE kept (a INT)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO kept VALUES (7)")));
    }
    // Attached only now, so the list holds reports from the second opening alone, such as a
    // complaint that the database already exists.
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    QVERIFY(sql->setParameters(db->driver(), name, QStringLiteral("127.0.0.1"), db->port(), db->login(), db->password()));
    // Passing identical parameters still forces a new opening, which brings the total to two.
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 2, 20000);
    QVERIFY(errors.isEmpty());
    QSqlQuery query;
    QVERIFY(query.exec(QStringLiteral("SELECT a FROM kept")));
    QVERIFY(query.next());
    // The row written before the reopening is still there, so the existing database was reused and
    // not made afresh.
    QCOMPARE(query.value(0).toInt(), 7);
}

void TestZuvivSql::reportsServerDownOncePerRetryAndOpensWhenItStarts()
{
    QFETCH(QString, kind);
    SqlTestServer *db = server(kind);
    db->stop();
    auto sql = makeSql(100, 500);
    QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    // The call returns true although the server is down: the result says that the parameters were
    // accepted, not that a connection exists.
    QVERIFY(sql->setParameters(db->driver(), QStringLiteral("down_") + kind, QStringLiteral("127.0.0.1"), db->port(),
                               db->login(), db->password()));
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 1, 10000);
    // Counting starts from the first report, so the time taken by the first attempt does not
    // matter.
    const int first = errors.count();
    QTest::qWait(1600);
    // No probe runs before the first opening: one report per retry interval, about three here.
    const int more = errors.count() - first;
    // 1600 ms at a retry interval of 500 ms gives about three reports; 2 to 4 leaves room for
    // timer drift and slow attempts. Reports at the probe interval of 100 ms would give about
    // sixteen.
    QVERIFY2(more >= 2 && more <= 4, qPrintable(QString::number(more)));
    QVERIFY(!sql->isConnected());
    QVERIFY(sql->tables().isEmpty());
    QCOMPARE(opened.count(), 0);

    QVERIFY2(db->start(), qPrintable(db->errorText()));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
    QVERIFY(sql->isConnected());
}

void TestZuvivSql::probeFindsStoppedServerAndReopens()
{
    QFETCH(QString, kind);
    SqlTestServer *db = server(kind);
    auto sql = makeSql(100, 500);
    QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    QVERIFY(sql->setParameters(db->driver(), QStringLiteral("lost_") + kind, QStringLiteral("127.0.0.1"), db->port(),
                               db->login(), db->password()));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
    QVERIFY(errors.isEmpty());

    db->stop();
    // The test runs no statement after stopping the server, so the report has to come from the
    // probe.
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 5000);
    QVERIFY(!sql->isConnected());
    QVERIFY(sql->tables().isEmpty());

    QVERIFY2(db->start(), qPrintable(db->errorText()));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 2, 20000);
    QVERIFY(sql->isConnected());
    QSqlQuery query;
    // A real statement shows that the default connection works again, beyond what isConnected()
    // claims.
    QVERIFY2(query.exec(QStringLiteral("SELECT 1")), qPrintable(query.lastError().text()));
}

void TestZuvivSql::newParametersDropDefaultConnectionAtOnce()
{
    QFETCH(QString, kind);
    SqlTestServer *db = server(kind);
    auto sql = makeSql();
    QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
    QVERIFY(sql->setParameters(db->driver(), QStringLiteral("params_a"), QStringLiteral("127.0.0.1"), db->port(),
                               db->login(), db->password()));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
    {
        QSqlQuery query;
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE only_in_a (a INT)")));
    }
    QVERIFY(!sql->tables().isEmpty());

    QVERIFY(sql->setParameters(db->driver(), QStringLiteral("params_b"), QStringLiteral("127.0.0.1"), db->port(),
                               db->login(), db->password()));
    // Checked before the event loop runs again, so the old connection must be gone when
    // setParameters returns. Otherwise statements could still reach params_a after the switch.
    QVERIFY(!QSqlDatabase::contains(QString::fromLatin1(QSqlDatabase::defaultConnection)));
    QVERIFY(sql->tables().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 2, 20000);
    QVERIFY(sql->tables().isEmpty()); // the new database has no tables yet
    QVERIFY(databaseExists(db, QStringLiteral("params_b")));
}

void TestZuvivSql::refusesBadDatabaseNameWithoutConnecting_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("statement") << QStringLiteral("keys;drop");
    QTest::newRow("digit first") << QStringLiteral("1keys");
    QTest::newRow("blank") << QStringLiteral("key base");
    QTest::newRow("61 characters") << QString(61, QLatin1Char('k'));
    QTest::newRow("empty") << QString();
}

void TestZuvivSql::refusesBadDatabaseNameWithoutConnecting()
{
    QFETCH(QString, name);
    auto sql = makeSql();
    QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    QVERIFY(!sql->setParameters(postgres.driver(), name, QStringLiteral("127.0.0.1"), postgres.port(), postgres.login(),
                                postgres.password()));
    // The refusal is reported within the call, so no waiting is needed before counting.
    QCOMPARE(errors.count(), 1);
    QVERIFY(errors.first().first().toString().contains(name));
    QVERIFY(!sql->isWatching());
    // The wait spans one retry interval, enough for an attempt scheduled by mistake to show up.
    QTest::qWait(300);
    QCOMPARE(opened.count(), 0);
    // The watcher has a connection of its own beside the default one; a refused name must leave
    // neither registered.
    QVERIFY(!QSqlDatabase::contains(QString::fromLatin1(WatcherSQL::connectionName())));
    QVERIFY(!QSqlDatabase::contains(QString::fromLatin1(QSqlDatabase::defaultConnection)));
}

void TestZuvivSql::failedStatementLeadsToNewOpening()
{
    QFETCH(QString, kind);
    SqlTestServer *db = server(kind);
    auto sql = makeSql(100, 300);
    QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    QVERIFY(sql->setParameters(db->driver(), QStringLiteral("failing_") + kind, QStringLiteral("127.0.0.1"), db->port(),
                               db->login(), db->password()));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
    QString text;
    {
        // Only the error text leaves the block, so no query is bound to the connection when it is
        // opened anew.
        QSqlQuery query;
        QVERIFY(!query.exec(QStringLiteral("SELECT * FROM no_such_table")));
        text = query.lastError().databaseText();
    }
    sql->reportError(text);
    // reportError passes the text on through signalError before it returns, and the object counts
    // as disconnected from then on, although the server itself is still running.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), text);
    QVERIFY(!sql->isConnected());
    sql->reportError(QString()); // dropped
    QCOMPARE(errors.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 2, 10000);
    QVERIFY(sql->isConnected());
}

void TestZuvivSql::refusedLoginIsRetriedWithoutShowingPassword()
{
    QFETCH(QString, kind);
    SqlTestServer *db = server(kind);
    auto sql = makeSql(100, 300);
    QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    // A distinctive value, so that finding it in a message cannot be a coincidence.
    const QString wrong = QStringLiteral("wrong-Secret-42");
    QVERIFY(sql->setParameters(db->driver(), QStringLiteral("refused"), QStringLiteral("127.0.0.1"), db->port(),
                               db->login(), wrong));
    // Two reports are needed to show a retry; a single one would only show the first refusal.
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 2, 15000);
    QCOMPARE(opened.count(), 0);
    // std::as_const keeps the range loop from detaching the spy's implicitly shared list.
    for (const QList<QVariant> &error : std::as_const(errors)) {
        QVERIFY(!error.first().toString().isEmpty());
        QVERIFY(!error.first().toString().contains(wrong));
    }
}

void TestZuvivSql::odbcWithoutRegisteredDriverKeepsRetrying()
{
    // This asks for Qt's own ODBC plugin. Without it no ODBC connection could be tried, so the
    // test is skipped rather than failed.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
        QSKIP("the Qt ODBC driver is not installed");
    auto sql = makeSql(100, 300);
    QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    const QString secret = QStringLiteral("odbc-Secret-7");
    QVERIFY(sql->setParameters(QStringLiteral("QODBC"), QStringLiteral("keys"), QStringLiteral("127.0.0.1"), 1,
                               QStringLiteral("sa"), secret));
    // The opening has to fail repeatedly for this test; the reports are then searched for the
    // password, which is part of the ODBC connection string.
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 2, 15000);
    QCOMPARE(opened.count(), 0);
    for (const QList<QVariant> &error : std::as_const(errors))
        QVERIFY(!error.first().toString().contains(secret));
}

void TestZuvivSql::stoppedWatcherReportsNothingMore()
{
    QFETCH(QString, kind);
    SqlTestServer *db = server(kind);
    auto sql = makeSql(100, 300);
    QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    QVERIFY(sql->setParameters(db->driver(), QStringLiteral("stopped_") + kind, QStringLiteral("127.0.0.1"), db->port(),
                               db->login(), db->password()));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
    sql->stopWatcher();
    // Stopping takes effect within the call: watching has ended and the watcher's connection is
    // removed before the event loop runs again.
    QVERIFY(!sql->isWatching());
    QVERIFY(sql->tables().isEmpty());
    QVERIFY(!QSqlDatabase::contains(QString::fromLatin1(WatcherSQL::connectionName())));
    // Taking the server away gives a probe that is still running something to report. The 600 ms
    // wait covers six probe intervals and two retry intervals, so silence shows that both have
    // ended.
    db->stop();
    QTest::qWait(600);
    QVERIFY(errors.isEmpty());
    QCOMPARE(opened.count(), 1);
}

// Supplies main() with the application object that the event loop needs. The moc file is included
// below because a Q_OBJECT class declared in a .cpp file needs its generated code in the same
// translation unit.
QTEST_MAIN(TestZuvivSql)
#include "tst_zuvivsql.moc"
