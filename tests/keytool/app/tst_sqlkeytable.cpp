// Key tables of the external database read whole, on PostgreSQL and MariaDB servers the test
// starts: padding and case of CHAR(16) codes, BIT columns, dates, a bad code refusing the table.
#include "keytool/app/sqlkeytable.h"
#include "keytool/device/sqldevicetable.h"
#include "keytool/device/zuvivsql.h"
#include "tests/support/sqlservers.h"

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

// The servers are started once, and each test opens its own connection through SimpleSQL. The
// order within a test matters: open() must succeed before fill(), whose queries run on the
// connection it made, and only then does readSqlKeyTable() read the table. The tests separate two
// kinds of failure: a value that is refused leaves the connection alone, while a statement the
// server rejects is reported as a connection error.
class TestSqlKeyTable : public QObject
{
    Q_OBJECT

private:
    PostgresTestServer postgres;
    MariaDbTestServer mariadb;
    std::unique_ptr<SimpleSQL> sql;

    void open(const QString &kind)
    {
        // The cast gives both branches a common base type, which the conditional operator needs.
        // Any kind other than "postgres" means MariaDB.
        SqlTestServer *db = kind == QLatin1String("postgres") ? static_cast<SqlTestServer *>(&postgres) : &mariadb;
        sql = std::make_unique<SimpleSQL>();
        sql->setIntervals(100, 300);
        // The spy exists before setParameters(), so an early signal is counted too.
        QSignalSpy opened(sql.get(), &SimpleSQL::signalOpen);
        QVERIFY(sql->setParameters(db->driver(), QStringLiteral("keys_") + kind, QStringLiteral("127.0.0.1"), db->port(),
                                   db->login(), db->password()));
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 20000);
    }

    void fill(const QString &table, const QStringList &values)
    {
        // A QSqlQuery made without a database uses Qt's default connection, which must be open by
        // now.
        QSqlQuery query;
        // The result is ignored because the table does not exist on the first run.
        query.exec(QStringLiteral("DROP TABLE %1;").arg(table));
        QVERIFY(query.exec(SqlDeviceTable::createKeyTableStatement(sql->driverName(), table)));
        // Each row is the finished text of a VALUES list, in column order: code, level, kind,
        // blocked, period and the two dates. Quotes and NULL are up to the caller.
        for (const QString &row : values)
            QVERIFY2(query.exec(QStringLiteral("INSERT INTO %1 VALUES (%2);").arg(table, row)),
                     qPrintable(query.lastError().text()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(postgres.start(), qPrintable(postgres.errorText()));
        QVERIFY2(mariadb.start(), qPrintable(mariadb.errorText()));
    }
    void cleanup() { sql.reset(); }

    void readsRowsAsTheDatabaseHoldsThem_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("PostgreSQL") << QStringLiteral("postgres");
        QTest::newRow("MariaDB") << QStringLiteral("mariadb");
    }
    void readsRowsAsTheDatabaseHoldsThem()
    {
        QFETCH(QString, kind);
        open(kind);
        fill(QStringLiteral("devices5"),
             {QStringLiteral("'3A00000012345601', 2, 1, b'1', b'1', '2026-01-10', '2026-12-31'"),
              QStringLiteral("'1234', 0, 0, b'0', b'0', NULL, NULL")});
        const SqlKeyTable table = readSqlKeyTable(*sql, QStringLiteral("devices5"));
        QVERIFY(table.ok());
        QCOMPARE(table.rows.size(), 2);
        const SqlKeyRow &first = table.rows.at(0);
        // The row was inserted as '3A…' and comes back in lower case.
        QCOMPARE(first.code, QByteArray("3a00000012345601"));
        QCOMPARE(first.level, quint8(2));
        QCOMPARE(first.kind, quint8(1));
        QVERIFY(first.blocked);
        QVERIFY(first.period);
        QCOMPARE(first.date1, QDate(2026, 1, 10));
        QCOMPARE(first.date2, QDate(2026, 12, 31));
        const SqlKeyRow &second = table.rows.at(1);
        QCOMPARE(second.code, QByteArray("1234")); // the blanks CHAR(16) pads with are gone
        QVERIFY(!second.blocked);
        QVERIFY(!second.period);
        // A NULL date is read as an invalid QDate and does not make the row bad.
        QVERIFY(!second.date1.isValid());
    }

    void badCodeRefusesWholeTable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("code");
        // Has the full 16 characters, so only the letters can be the reason for refusal.
        QTest::newRow("PostgreSQL letters") << QStringLiteral("postgres") << QStringLiteral("zz00000012345601");
        QTest::newRow("MariaDB letters") << QStringLiteral("mariadb") << QStringLiteral("zz00000012345601");
        QTest::newRow("PostgreSQL blank inside") << QStringLiteral("postgres") << QStringLiteral("12 34");
        QTest::newRow("MariaDB empty") << QStringLiteral("mariadb") << QString();
    }
    void badCodeRefusesWholeTable()
    {
        QFETCH(QString, kind);
        QFETCH(QString, code);
        open(kind);
        // The good row comes first, so the empty result later shows that rows already read are
        // dropped as well.
        fill(QStringLiteral("devices6"), {QStringLiteral("'3a00000012345601', 0, 0, b'0', b'0', NULL, NULL"),
                                          QStringLiteral("'%1', 0, 0, b'0', b'0', NULL, NULL").arg(code)});
        // Made after the table is filled, to count only errors from reading.
        QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
        const SqlKeyTable table = readSqlKeyTable(*sql, QStringLiteral("devices6"));
        QVERIFY(!table.ok());
        QVERIFY(!table.statementFailed);
        // The message holds the code trimmed and in lower case: "12 34" keeps its inner blank, and
        // an empty code leaves nothing after the colon.
        QCOMPARE(table.error, QStringLiteral("Неверный код ключа: %1").arg(code.trimmed().toLower()));
        QVERIFY(table.rows.isEmpty());
        QVERIFY(errors.isEmpty()); // not a broken connection
    }

    void missingTableIsAFailedStatement()
    {
        open(QStringLiteral("postgres"));
        QSignalSpy errors(sql.get(), &SimpleSQL::signalError);
        const SqlKeyTable table = readSqlKeyTable(*sql, QStringLiteral("devices99"));
        // Here the statement itself fails, which gives one error signal and ends the connected
        // state, unlike a bad code.
        QVERIFY(table.statementFailed);
        QCOMPARE(errors.count(), 1);
        QVERIFY(!sql->isConnected());
    }
};

QTEST_MAIN(TestSqlKeyTable)
#include "tst_sqlkeytable.moc"
