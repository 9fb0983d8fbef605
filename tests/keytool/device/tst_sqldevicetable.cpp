/*
 * Runs the statements of SqlDeviceTable against a PostgreSQL and a MariaDB server that are started
 * once for the whole run. Tests take the server kind from their data row, call open() to get a
 * connected SimpleSQL on a database named for the test, then let SqlDeviceTable create or change
 * tables through it. Results are read back past SqlDeviceTable, with plain queries on Qt's default
 * connection, so open() has to come before rows(), quoted() or namesLike(). Signal spies on
 * SimpleSQL show whether a statement failed and whether the connection came back.
 */
#include "keytool/device/sqldevicetable.h"
#include "keytool/device/zuvivsql.h"
#include "tests/support/sqlservers.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

namespace {
// Shared by the message handler and the lost connection test. It sits at file level because a Qt
// message handler is a plain function and can't carry an object.
QStringList criticals;

// Keeps critical messages and drops the other types without passing them on, so while it is
// installed nothing of the program's log reaches the test output.
void keepCriticals(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtCriticalMsg)
        criticals.append(text);
}

// Quoted by the driver, as the key tool quotes it: the table is named exactly as written.
QString quoted(const QString &table)
{
    // Asks the driver of the default connection, so a connection must be open. Without quotes
    // PostgreSQL would fold Devices to devices and read another table.
    return QSqlDatabase::database().driver()->escapeIdentifier(table, QSqlDriver::TableName);
}
} // namespace

// The fields stand in the column order of the device table, because rows() fills them by position.
struct DeviceRow
{
    int address;
    int type;
    int version;
    int status;
    QString error;
};

class TestSqlDeviceTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void createsTablesInDialectWithSearchRow_data() { servers(); }
    void createsTablesInDialectWithSearchRow();
    void reopeningCreatesNothingTwice_data();
    void reopeningCreatesNothingTwice();
    void droppedDeviceTableIsCreatedAgain_data() { servers(); }
    void droppedDeviceTableIsCreatedAgain();
    void storesStatusTextsUnchangedAndCut_data() { servers(); }
    void storesStatusTextsUnchangedAndCut();
    void setsTypeOfFoundDevice_data() { servers(); }
    void setsTypeOfFoundDevice();
    void failedStatementReportsBrokenConnection_data() { servers(); }
    void failedStatementReportsBrokenConnection();
    void tableNamesAreQuotedAndExact_data();
    void tableNamesAreQuotedAndExact();
    void lostConnectionIsOpenedAgainUnlogged_data() { servers(); }
    void lostConnectionIsOpenedAgainUnlogged();

private:
    // Data rows for tests that need nothing but the server kind; tests with a table name as well
    // build their own rows.
    void servers();
    void open(const QString &kind, const QString &database);
    QList<DeviceRow> rows(const QString &table);
    QStringList namesLike(const QString &table);
    SqlTestServer *server(const QString &kind);

    PostgresTestServer postgres;
    MariaDbTestServer mariadb;
    // Made anew by open() and dropped by cleanup(), so no connection state passes from one data
    // row to the next.
    std::unique_ptr<SimpleSQL> sql;
};

void TestSqlDeviceTable::initTestCase()
{
    QVERIFY2(postgres.start(), qPrintable(postgres.errorText()));
    QVERIFY2(mariadb.start(), qPrintable(mariadb.errorText()));
}

// Runs after each data row, also after a failed one.
void TestSqlDeviceTable::cleanup()
{
    sql.reset();
}

void TestSqlDeviceTable::servers()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("PostgreSQL") << QStringLiteral("postgres");
    QTest::newRow("MariaDB") << QStringLiteral("mariadb");
}

// Any kind other than "postgres" gives the MariaDB server. The cast is needed because the two
// server types share only a base class, and the conditional operator can't find that common type
// itself.
SqlTestServer *TestSqlDeviceTable::server(const QString &kind)
{
    return kind == QLatin1String("postgres") ? static_cast<SqlTestServer *>(&postgres) : &mariadb;
}

// Leaves a connected SimpleSQL in sql. The server kind is added to the database name, so "create"
// on PostgreSQL becomes create_postgres.
void TestSqlDeviceTable::open(const QString &kind, const QString &database)
{
    SqlTestServer *db = server(kind);
    sql = std::make_unique<SimpleSQL>();
    // Short intervals keep the tests quick: the second one, 300 ms, is the wait before a lost
    // connection is opened again.
    sql->setIntervals(100, 300);
    // The spy must exist before the parameters are set, or an opening reported during that call
    // would be missed and the wait below would time out.
    QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
    QVERIFY(sql->setParameters(db->driver(), database + QLatin1Char('_') + kind, QStringLiteral("127.0.0.1"),
                               db->port(), db->login(), db->password()));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
}

// A failed query gives an empty list, which the callers notice by their size checks. Sorting by
// address puts the search row, address 0, first.
QList<DeviceRow> TestSqlDeviceTable::rows(const QString &table)
{
    QList<DeviceRow> result;
    QSqlQuery query;
    if (!query.exec(QStringLiteral("SELECT * FROM %1 ORDER BY address;").arg(quoted(table))))
        return result;
    // Columns are read by number: 0 address, 1 type, 2 version, 3 status, 4 error text. A changed
    // column order in the table would have to be followed here and in DeviceRow.
    while (query.next())
        result.append({query.value(0).toInt(), query.value(1).toInt(), query.value(2).toInt(), query.value(3).toInt(),
                       query.value(4).toString()});
    return result;
}

// A new device table must hold exactly one row, the search row with address 0, status 0 and an
// empty text, and a key table must be made beside it.
void TestSqlDeviceTable::createsTablesInDialectWithSearchRow()
{
    QFETCH(QString, kind);
    open(kind, QStringLiteral("create"));
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    SqlDeviceTable::prepareTables(*sql, QStringLiteral("devices"));
    // The list is tested before first() is used, since first() needs at least one element and the
    // list is empty when all went well.
    QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    const QStringList tables = sql->tables();
    QVERIFY(tables.contains(QStringLiteral("devices")));
    QVERIFY(tables.contains(QStringLiteral("devices0")));
    const QList<DeviceRow> found = rows(QStringLiteral("devices"));
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().address, 0);
    QCOMPARE(found.first().status, 0);
    QCOMPARE(found.first().error, QString());
    QSqlQuery query;
    // The comparison above can't tell NULL from an empty text, because both read as an empty
    // QString. Only the server can answer this.
    QVERIFY(query.exec(QStringLiteral("SELECT error FROM devices WHERE error IS NULL;")));
    QVERIFY(!query.next()); // an empty text, not NULL

    if (kind == QLatin1String("mariadb")) {
        // MariaDB's catalog covers all databases of the server, so the query is narrowed to the
        // current one; otherwise a devices table of another test could answer.
        QVERIFY(query.exec(QStringLiteral("SELECT column_comment, column_type FROM information_schema.columns WHERE "
                                          "table_schema = DATABASE() AND table_name = 'devices' AND column_name = 'status';")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("0:обновлено; 1:обновить; 2:в процессе; 3:ошибка"));
        QCOMPARE(query.value(1).toString(), QStringLiteral("tinyint(3) unsigned"));
    } else {
        // PostgreSQL reports "character" for a fixed-length column and "character varying" for a
        // variable one, so this pins the code column to fixed length.
        QVERIFY(query.exec(QStringLiteral("SELECT data_type FROM information_schema.columns WHERE table_name = "
                                          "'devices0' AND column_name = 'code';")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("character"));
    }
}

void TestSqlDeviceTable::reopeningCreatesNothingTwice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("table");
    QTest::newRow("PostgreSQL") << QStringLiteral("postgres") << QStringLiteral("devices");
    QTest::newRow("MariaDB") << QStringLiteral("mariadb") << QStringLiteral("devices");
    QTest::newRow("PostgreSQL mixed case") << QStringLiteral("postgres") << QStringLiteral("Devices");
    QTest::newRow("MariaDB mixed case") << QStringLiteral("mariadb") << QStringLiteral("Devices");
}

// Preparing tables that are already there must leave them and their rows alone and report no
// error.
void TestSqlDeviceTable::reopeningCreatesNothingTwice()
{
    QFETCH(QString, kind);
    QFETCH(QString, table);
    // Gives the two spellings separate databases: "devices" adds 0 and "Devices" adds 1, as in
    // twice1_mariadb. Neither case then finds the other's tables.
    open(kind, QStringLiteral("twice") + QString::number(table.at(0).isUpper()));
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    SqlDeviceTable::prepareTables(*sql, table);
    // The request for address 5 lies between the two preparations. If the table were made anew the
    // row would be gone, and a second search row would raise the count above 2.
    SqlDeviceTable::setDevStatus(*sql, table, 5, 1);
    SqlDeviceTable::prepareTables(*sql, table);
    QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    // A failed statement also drops the connection, so this is a second sign that nothing went
    // wrong.
    QVERIFY(sql->isConnected());
    const QList<DeviceRow> found = rows(table);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.at(0).address, 0);
    QCOMPARE(found.at(1).address, 5);
    QCOMPARE(found.at(1).status, 1);
}

// Only the device table is dropped while its key table stays, so preparation must cope with one
// present and the other missing. The new table holds the search row alone; the request for address
// 7 went with the old one.
void TestSqlDeviceTable::droppedDeviceTableIsCreatedAgain()
{
    QFETCH(QString, kind);
    open(kind, QStringLiteral("dropped"));
    SqlDeviceTable::prepareTables(*sql, QStringLiteral("devices"));
    SqlDeviceTable::setDevStatus(*sql, QStringLiteral("devices"), 7, 1);
    {
        // The query lives in its own block so that it is finished before the tables are prepared
        // again.
        QSqlQuery query;
        QVERIFY(query.exec(QStringLiteral("DROP TABLE devices;")));
    }
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    SqlDeviceTable::prepareTables(*sql, QStringLiteral("devices"));
    QVERIFY(errors.isEmpty());
    const QList<DeviceRow> found = rows(QStringLiteral("devices"));
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().address, 0);
}

// Texts must come back character for character whatever they contain, and longer ones are cut to
// 64 characters.
void TestSqlDeviceTable::storesStatusTextsUnchangedAndCut()
{
    QFETCH(QString, kind);
    open(kind, QStringLiteral("texts"));
    SqlDeviceTable::prepareTables(*sql, QStringLiteral("devices"));
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    // The apostrophes would end a text literal if the text were pasted into the statement, and the
    // rest would run as SQL. It has to arrive as plain data.
    const QString apostrophe = QStringLiteral("Нет ответа от прибора 'С2000-2'; DROP TABLE devices;--");
    SqlDeviceTable::setDevStatus(*sql, QStringLiteral("devices"), 3, 3, apostrophe);
    // 100 characters, 60 Cyrillic and 40 Latin. The first 64 are the 60 Cyrillic ones and four x.
    // Those 60 alone take 120 bytes in UTF-8, so a cut counted in bytes would fail the comparison.
    const QString hundred = QString(60, QChar(0x0416)) + QString(40, QLatin1Char('x'));
    SqlDeviceTable::setDevStatus(*sql, QStringLiteral("devices"), 4, 3, hundred);
    SqlDeviceTable::setDevStatus(*sql, QStringLiteral("devices"), 3, 2); // the existing row is updated
    SqlDeviceTable::setDevStatus(*sql, QStringLiteral("devices"), 3, 3, apostrophe);
    QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    const QList<DeviceRow> found = rows(QStringLiteral("devices"));
    // The search row and addresses 3 and 4. Three writes to address 3 still give one row.
    QCOMPARE(found.size(), 3);
    QCOMPARE(found.at(1).address, 3);
    QCOMPARE(found.at(1).status, 3);
    QCOMPARE(found.at(1).error, apostrophe);
    QCOMPARE(found.at(2).address, 4);
    QCOMPARE(found.at(2).error, hundred.left(64));
}

// Covers both ways a type is stored: address 12 already has a row and keeps its status, address
// 127 has none and gets a new row with status 0.
void TestSqlDeviceTable::setsTypeOfFoundDevice()
{
    QFETCH(QString, kind);
    open(kind, QStringLiteral("types"));
    SqlDeviceTable::prepareTables(*sql, QStringLiteral("devices"));
    SqlDeviceTable::setDevStatus(*sql, QStringLiteral("devices"), 12, 1);
    SqlDeviceTable::setDevType(*sql, QStringLiteral("devices"), 12, 36, 110);
    SqlDeviceTable::setDevType(*sql, QStringLiteral("devices"), 127, 2, 215);
    const QList<DeviceRow> found = rows(QStringLiteral("devices"));
    QCOMPARE(found.size(), 3);
    QCOMPARE(found.at(1).address, 12);
    QCOMPARE(found.at(1).type, 36);
    QCOMPARE(found.at(1).version, 110);
    QCOMPARE(found.at(1).status, 1); // a request in the row stays
    QCOMPARE(found.at(2).address, 127);
    QCOMPARE(found.at(2).type, 2);
    QCOMPARE(found.at(2).version, 215);
    QCOMPARE(found.at(2).status, 0);
}

// The tables are not prepared here, so the statement hits a missing table. The error and the
// closed connection must show as soon as the call returns, before any event loop runs; the
// reopening follows by itself.
void TestSqlDeviceTable::failedStatementReportsBrokenConnection()
{
    QFETCH(QString, kind);
    open(kind, QStringLiteral("broken"));
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    // Made after open(), so the first opening isn't counted and any signal seen here is a
    // reopening.
    QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
    SqlDeviceTable::setDevStatus(*sql, QStringLiteral("no_devices"), 1, 3, QStringLiteral("x"));
    QVERIFY(!errors.isEmpty());
    QVERIFY(!sql->isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(opened.count() >= 1, 10000);
    QVERIFY(sql->isConnected());
}

// The tables of the database whose names equal `table` but for letter case, from the server's own
// catalog.
QStringList TestSqlDeviceTable::namesLike(const QString &table)
{
    QStringList names;
    QSqlQuery query;
    // The two servers name the current schema by different functions. The function goes into the
    // text with arg(), because a bound value would be compared as a plain string.
    const QString schema = sql->driverName() == QLatin1String("QMYSQL") ? QStringLiteral("DATABASE()")
                                                                         : QStringLiteral("current_schema()");
    query.prepare(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = %1 "
                                 "AND lower(table_name) = lower(?);")
                      .arg(schema));
    query.addBindValue(table);
    // On failure the server's message becomes the only name, so the caller's comparison fails with
    // the reason in its output.
    if (!query.exec())
        return {query.lastError().text()};
    while (query.next())
        names.append(query.value(0).toString());
    // The query sets no order, so both sides of the comparison are sorted.
    names.sort();
    return names;
}

void TestSqlDeviceTable::tableNamesAreQuotedAndExact_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("present"); // a table the controlling program made before
    for (const QString kind : {"postgres", "mariadb"}) {
        const QByteArray server = kind == QLatin1String("postgres") ? "PostgreSQL" : "MariaDB";
        // Reserved words in both dialects.
        for (const char *name : {"Keys", "Order", "Select"})
            QTest::addRow("%s: %s", server.constData(), name) << kind << QString::fromLatin1(name) << QString();
        QTest::addRow("%s: mixed case", server.constData()) << kind << "KeyHolders" << QString();
        // The PostgreSQL driver's own table list leaves these out.
        QTest::addRow("%s: Inventory", server.constData()) << kind << "Inventory" << QString();
        QTest::addRow("%s: pg_keys", server.constData()) << kind << "pg_keys" << QString();
        // The pair is tried in both directions, since a lookup that ignores letter case or folds
        // names to lower case could pass in one direction and fail in the other.
        QTest::addRow("%s: Devices beside devices", server.constData()) << kind << "Devices" << "devices";
        QTest::addRow("%s: devices beside Devices", server.constData()) << kind << "devices" << "Devices";
    }
}

// Each name is made as typed, found again by its exact name, and every statement reaches that
// table and no other.
void TestSqlDeviceTable::tableNamesAreQuotedAndExact()
{
    QFETCH(QString, kind);
    QFETCH(QString, table);
    QFETCH(QString, present);
    // A row with a table made before gets a database of its own, such as names_devices_postgres.
    // The others share one, which works because their table names differ.
    open(kind, present.isEmpty() ? QStringLiteral("names") : QStringLiteral("names_") + present);
    if (!present.isEmpty()) {
        // Prepares the neighbour table with a request at address 7, the address used below for the
        // table under test.
        SqlDeviceTable::prepareTables(*sql, present);
        SqlDeviceTable::setDevStatus(*sql, present, 7, 1);
        QCOMPARE(rows(present).size(), 2);
    }
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    SqlDeviceTable::prepareTables(*sql, table);
    QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    QVERIFY(sql->isConnected());
    const QString keyTable = SqlDeviceTable::keyTableName(table, 0);
    // namesLike() ignores letter case, so a stray copy in another spelling would turn up as an
    // extra name and break the comparison.
    QStringList expected{table};
    QStringList expectedKeyTables{keyTable};
    if (!present.isEmpty()) {
        expected.append(present);
        expectedKeyTables.append(SqlDeviceTable::keyTableName(present, 0));
    }
    expected.sort();
    expectedKeyTables.sort();
    QCOMPARE(namesLike(table), expected);
    QCOMPARE(namesLike(keyTable), expectedKeyTables);
    // This must hold also for the names that the PostgreSQL driver leaves out of its own list.
    QVERIFY(sql->tables().contains(table));
    QVERIFY(sql->tables().contains(keyTable));

    // Same address as in the neighbour table but status 2 instead of 1, so a write that reached
    // the wrong table would show in the checks at the end.
    SqlDeviceTable::setDevStatus(*sql, table, 7, 2, QStringLiteral("x"));
    SqlDeviceTable::setDevType(*sql, table, 7, 16, 120);
    QVERIFY(SqlDeviceTable::devExists(*sql, table, 7));
    // Found again by the exact name: nothing is made twice.
    SqlDeviceTable::prepareTables(*sql, table);
    QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    const QList<DeviceRow> found = rows(table);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.at(0).address, 0);
    QCOMPARE(found.at(1).address, 7);
    QCOMPARE(found.at(1).type, 16);
    QCOMPARE(found.at(1).version, 120);
    QCOMPARE(found.at(1).status, 2);
    QCOMPARE(found.at(1).error, QStringLiteral("x"));
    if (!present.isEmpty()) {
        // The other table's request is untouched.
        const QList<DeviceRow> other = rows(present);
        QCOMPARE(other.size(), 2);
        QCOMPARE(other.at(1).address, 7);
        QCOMPARE(other.at(1).status, 1);
        // A type was set only in the table under test, so the neighbour's type must still be 0.
        QCOMPARE(other.at(1).type, 0);
    }
}

// A statement that fails because the server ended the session: the connection is opened again
// 3 s (here 300 ms) later, and nothing goes to the critical log.
void TestSqlDeviceTable::lostConnectionIsOpenedAgainUnlogged()
{
    QFETCH(QString, kind);
    SqlTestServer *db = server(kind);
    const bool maria = db->driver() == QLatin1String("QMYSQL");
    open(kind, QStringLiteral("lost"));
    SqlDeviceTable::prepareTables(*sql, QStringLiteral("devices"));
    QString session;
    {
        // A query made without a connection uses the default one, so the server answers with the
        // session of the connection under test.
        QSqlQuery query;
        QVERIFY(query.exec(maria ? QStringLiteral("SELECT CONNECTION_ID();")
                                 : QStringLiteral("SELECT pg_backend_pid();")));
        QVERIFY(query.next());
        session = query.value(0).toString();
    }
    QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
    QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
    criticals.clear();
    // Installed before the session is ended, so that messages from the loss, the failed statement
    // and the reopening are all collected.
    const QtMessageHandler previous = qInstallMessageHandler(keepCriticals);
    {
        // A connection name of its own is needed: without one, addDatabase() would replace the
        // default connection that is being tested.
        QSqlDatabase killer = QSqlDatabase::addDatabase(db->driver(), QStringLiteral("killer"));
        killer.setHostName(QStringLiteral("127.0.0.1"));
        killer.setPort(db->port());
        killer.setUserName(db->login());
        killer.setPassword(db->password());
        // PostgreSQL can't log in without a database and would try one named after the user.
        // MariaDB needs none.
        if (!maria)
            killer.setDatabaseName(QStringLiteral("postgres"));
        QVERIFY(killer.open());
        QSqlQuery query(killer);
        QVERIFY2(query.exec(maria ? QStringLiteral("KILL %1;").arg(session)
                                  : QStringLiteral("SELECT pg_terminate_backend(%1);").arg(session)),
                 qPrintable(query.lastError().text()));
    }
    // Allowed only after the block above has ended, because Qt requires that no database or query
    // object still uses a connection when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("killer"));
    // PostgreSQL ends the session a moment after it was asked to.
    QTRY_VERIFY_WITH_TIMEOUT((SqlDeviceTable::setDevStatus(*sql, QStringLiteral("devices"), 3, 1), !errors.isEmpty()),
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(opened.count() >= 1, 10000);
    // The old handler goes back before the checks, so that their own output is shown as usual.
    qInstallMessageHandler(previous);
    QVERIFY2(criticals.isEmpty(), qPrintable(criticals.join(QLatin1Char('\n'))));
    QVERIFY(sql->isConnected());
    // The same status is written once more over the new connection. Address 3 has one row however
    // many attempts above got through, so with the search row there are two.
    SqlDeviceTable::setDevStatus(*sql, QStringLiteral("devices"), 3, 1);
    QCOMPARE(rows(QStringLiteral("devices")).size(), 2);
}

QTEST_MAIN(TestSqlDeviceTable)
#include "tst_sqldevicetable.moc"
