// The window driven by an external database: scans of the device table against real PostgreSQL
// and MariaDB servers, with the jobs run on the controller emulator behind a converter on
// 127.0.0.2 (connection type 1) or on the fake canal peer (type 2).
#include "keytool/app/datakeys.h"
#include "keytool/app/keytoolmessages.h"
#include "keytool/app/mainwindow.h"
#include "keytool/device/sqldevicetable.h"
#include "server/polling/keysetblock.h"
#include "server/requests/canalname.h"
#include "tests/keytool/device/canaltestsupport.h"
#include "tests/keytool/support/devicewait.h"
#include "tests/keytool/support/fakecanalpeer.h"
#include "tests/support/emulator/controllerline.h"
#include "tests/support/emulator/emulatorlink.h"
#include "tests/support/keytoolfolderwriter.h"
#include "tests/support/sqlservers.h"
#include "ui_mainwindow.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QHostAddress converterAddress(QStringLiteral("127.0.0.2"));
// openWindow() waits for exactly this label text by default, so a change of wording in the window
// shows up here as a timeout.
const QString opened = QStringLiteral("Установлена связь с базой данных.");

using devicewait::waitUntil;
using devicewait::fastTiming;

// Adds i to a fixed 64-bit number and turns its hex digits into 8 bytes: i = 1 gives
// 3a00000012345601, i = 2 gives 3a00000012345602. The top digit is not zero, so the hex text has
// 16 digits without padding. Tests that write such codes as text in a key table rely on this.
QByteArray codeOf(int i)
{
    return QByteArray::fromHex(QByteArray::number(0x3a00000012345600ULL + quint64(i), 16));
}

// Sets just the code and the level; the other fields keep the defaults of EmuKey. A KeyRow made
// from the same code alone has level 1 too, which is why such a row and such a key count as equal.
EmuKey key(int i, quint8 level = 1)
{
    EmuKey k;
    k.code = codeOf(i);
    k.level = level;
    return k;
}

// Type 16 gets `keys` keys numbered from 1, so controller(5, 120, 3) holds ...01, ...02 and ...03.
// For another type the count is ignored and no keys are set.
EmuDevice controller(quint8 address, quint16 version, int keys, quint8 type = 16)
{
    EmuDevice d;
    d.address = address;
    d.type = type;
    d.version = version;
    if (type == 16) {
        QList<EmuKey> list;
        for (int i = 0; i < keys; ++i)
            list.append(key(i + 1));
        d.setKeys(list);
    }
    return d;
}

// Fills parallel lists: entry n of every list belongs to the same key, so each pass of the loop
// must append to all five.
KeySetBlock recordsOf(const EmuDevice &device)
{
    KeySetBlock block;
    for (const EmuKey &k : device.keys()) {
        block.codes.append(k.code);
        block.types.append(qint8(k.type));
        block.levels.append(qint8(k.level));
        block.validFrom.append(k.validFrom);
        block.validTo.append(k.validTo);
    }
    return block;
}

struct KeyRow
{
    // The defaults let a test write {"3a00000012345601"} for a plain key: level 1, kind 0, not
    // blocked, no period, null dates. The constructor is not explicit, because the nested braces
    // in the calls to keyTable() depend on the implicit conversion.
    KeyRow(const QString &code, int level = 1, int kind = 0, bool blocked = false,
           bool period = false, const QDate &date1 = {}, const QDate &date2 = {})
        : code(code), level(level), kind(kind), blocked(blocked), period(period), date1(date1),
          date2(date2)
    {
    }
    QString code;
    int level;
    int kind;
    bool blocked;
    bool period;
    QDate date1;
    QDate date2;
};

// Quoted by the driver of the window's connection: the table is named exactly as written.
QString quoted(const QString &table)
{
    // Takes the driver of the default connection, so it can be used only once the window has
    // opened its database.
    return QSqlDatabase::database().driver()->escapeIdentifier(table, QSqlDriver::TableName);
}

// A job may run through the device thread or through the key service, and a search shows in the
// button's text, so one flag would not be enough. sqlJob is part of the test because the row of a
// scan's job must be settled too before a test reads its status.
bool idle(const MainWindow &w)
{
    return w.form->btnRsFindDev->text() == QStringLiteral("Поиск приборов") &&
           w.form->groupBoxDev->isEnabled() && w.form->btnReadDevKey->isEnabled() &&
           !w.device.isRunning() && !w.keyService.busy && w.sqlJob == 0;
}

} // namespace

// The usual course of a test: build the emulator or peer and the window, make a key table with
// keyTable(), mark a row with request(), call sqlScan() by hand, wait with waitIdle(), then read
// the result with status(). The helpers that query go through the window's default connection, so
// they work only while that is open.
class TestSqlScan : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    // Made anew for each test, so settings, the device list and logs do not pass from one test to
    // the next.
    std::unique_ptr<keytoolfixtures::ProgramFolder> folder;
    // `link` is given a raw pointer to this object, so the line has to outlive it. The order of
    // the members and the resets in cleanup() both keep to that.
    std::unique_ptr<ControllerLine> line;
    std::unique_ptr<EmulatorLink> link;
    std::unique_ptr<FakeCanalPeer> peer;
    std::unique_ptr<MainWindow> window;
    // Title and text of every message box raised during the test, collected by the hook from
    // initTestCase(). Jobs started by a scan are expected to leave it empty.
    QStringList boxes;
    PostgresTestServer postgres;
    MariaDbTestServer mariadb;
    // Null stands for PostgreSQL, see server(). Tests without a "kind" column therefore run on
    // PostgreSQL, since init() clears the pointer.
    SqlTestServer *db = nullptr;
    // Set by writeSql() and read by status(), row(), request() and keyTable(), so these must come
    // after a window helper. A test can point it at another table for a while to read that one.
    QString table;
    // Not reset by init(): the servers live through the whole run and keep the tables of earlier
    // tests, so each window needs a new number.
    int tables = 0;
    // Settings of a test's own, used by the next window when not empty.
    QString ownTable;
    QString ownDatabase;
    QString ownLogin;
    QString ownPassword;
    // Not null while a test has the program's own message handler installed; cleanup() takes it as
    // the sign to restore the handler and close the logs.
    QtMessageHandler previousHandler = nullptr;

    void servers()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("PostgreSQL") << QStringLiteral("postgres");
        QTest::newRow("MariaDB") << QStringLiteral("mariadb");
    }

    // Any kind other than "mariadb" selects PostgreSQL, so a misspelt kind would quietly test that
    // server.
    void chooseServer(const QString &kind)
    {
        db = kind == QLatin1String("mariadb") ? &mariadb : nullptr;
    }

    SqlTestServer *server() { return db ? db : &postgres; }

    // Chooses the device table's name as well as writing the settings, so every call moves on to a
    // new table unless ownTable is set. Key tables are named by the device table plus the address:
    // with a plain "scan1", address 1 would give "scan11", the same name as the eleventh device
    // table. The ending "_d" prevents that.
    void writeSql(KeyToolFolderWriter &writer)
    {
        SqlTestServer *s = server();
        const bool maria = s->driver() == QLatin1String("QMYSQL");
        // Not a digit last: the key tables of one test must not meet the device table of another.
        table = ownTable.isEmpty() ? QStringLiteral("scan%1_d").arg(++tables) : ownTable;
        writer.setSetting("SQL/enable", true);
        writer.setSetting("SQL/type", s->driver());
        // A capital letter: the database is made and used by the name as written.
        writer.setSetting("SQL/name", ownDatabase.isEmpty() ? QStringLiteral("ScanTest") : ownDatabase);
        writer.setSetting("SQL/table", table);
        writer.setSetting("SQL/host", "127.0.0.1");
        // Port and login have separate settings for the two servers, while host, name, table and
        // password share one key each.
        writer.setSetting(maria ? "SQL/portMySQL" : "SQL/portPostgre", s->port());
        writer.setSetting(maria ? "SQL/loginMySQL" : "SQL/loginPostgre",
                          ownLogin.isEmpty() ? s->login() : ownLogin);
        const QString password = ownPassword.isEmpty() ? s->password() : ownPassword;
        // The password setting holds the UTF-8 bytes packed by qCompress() and then written as
        // base64, not the plain text.
        writer.setSetting("SQL/password", qCompress(password.toUtf8()).toBase64());
    }

    // The window opens the database; its scans are run by hand unless `interval` is given.
    bool openWindow(int interval = 3600000, const QString &state = opened)
    {
        // The timing and the scan interval are set right after construction, before waitUntil()
        // first runs the event loop, so that they are in place when the opening is completed
        // there. The default interval of 3600000 ms is one hour, far beyond any wait in these
        // tests, so no timer scan gets between the steps of a test.
        window = std::make_unique<MainWindow>();
        window->device.setTiming(fastTiming());
        window->sqlScanInterval = interval;
        return waitUntil([this, state] { return window->form->labelBD_state->text() == state; }, 20000);
    }

    // Statements of the test's own as the servers' superuser, outside the window's connections;
    // `database` empty: the server's maintenance database (PostgreSQL) or none.
    bool admin(const QString &database, const QStringList &statements)
    {
        SqlTestServer *s = server();
        bool ok = true;
        {
            // The inner block ends the life of the connection handle and the query before
            // removeDatabase(), which Qt requires: a connection still in use would draw a warning
            // and leave its queries invalid.
            QSqlDatabase c = QSqlDatabase::addDatabase(s->driver(), QStringLiteral("admin"));
            c.setHostName(QStringLiteral("127.0.0.1"));
            c.setPort(s->port());
            c.setUserName(s->login());
            c.setPassword(s->password());
            if (!database.isEmpty())
                c.setDatabaseName(database);
            else if (s->driver() == QLatin1String("QPSQL"))
                c.setDatabaseName(QStringLiteral("postgres"));
            ok = c.open();
            if (!ok)
                qWarning() << c.lastError().text();
            QSqlQuery query(c);
            for (const QString &statement : statements) {
                // The first failure, a failed open included, skips the remaining statements, as
                // later ones build on earlier ones.
                if (!ok)
                    break;
                ok = query.exec(statement);
                if (!ok)
                    qWarning() << statement << query.lastError().text();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("admin"));
        return ok;
    }

    // A device table made by the controlling program, with rows (address, status).
    QStringList deviceTableStatements(const QString &name, const QList<QPair<int, int>> &rows)
    {
        // Returns one CREATE and one INSERT for each row, so {{0, 0}, {9, 1}} gives three
        // statements. The name goes in without quotes: PostgreSQL folds it to lower case, so
        // callers pass lower-case names, and it may carry a database prefix as in
        // rights_scan.limdev.
        QStringList statements{QStringLiteral("CREATE TABLE %1 (address SMALLINT, type SMALLINT, version SMALLINT, "
                                              "status SMALLINT, error VARCHAR(64));")
                                   .arg(name)};
        for (const auto &r : rows)
            statements.append(
                QStringLiteral("INSERT INTO %1 VALUES (%2, 0, 0, %3, '');").arg(name).arg(r.first).arg(r.second));
        return statements;
    }

    // The names of the database's tables equal to `name` but for letter case, from the catalog.
    QStringList namesLike(const QString &name)
    {
        // Runs on the window's default connection. The schema is a function call and so is put
        // into the text, because a bound value would be compared as a plain string. If the query
        // fails, the error text is returned as the only name, which makes the caller's comparison
        // fail with the reason in view.
        QSqlQuery query;
        const QString schema = server()->driver() == QLatin1String("QMYSQL") ? QStringLiteral("DATABASE()")
                                                                             : QStringLiteral("current_schema()");
        query.prepare(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = %1 "
                                     "AND lower(table_name) = lower(?);")
                          .arg(schema));
        query.addBindValue(name);
        QStringList names;
        if (!query.exec())
            return {query.lastError().text()};
        while (query.next())
            names.append(query.value(0).toString());
        return names;
    }

    // The critical log's lines without their stamps.
    QStringList criticalLines() { return logLines(QStringLiteral("Critical.log")); }

    // Connection type 1 on the emulator's converter port; `listed` are in the device list.
    bool converterWindow(const QList<EmuDevice> &devices, const QList<quint8> &listed,
                         int interval = 3600000, const QString &state = opened)
    {
        // The emulator has to be up first: it is opened on port 0, the system picks a free port,
        // and localPort() then goes into the settings the window reads. `devices` and `listed` are
        // independent, so a test can list a controller that does not answer or leave one to be
        // found by a search.
        line = std::make_unique<ControllerLine>();
        for (const EmuDevice &d : devices)
            line->addDevice(d);
        link = std::make_unique<EmulatorLink>(line.get());
        if (!link->openUdp(converterAddress, 0, true))
            return false;
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("Options/portType", 1);
        writer.setSetting("Options/ethIP1", converterAddress.toString());
        writer.setSetting("Options/ethPort1", link->localPort());
        for (quint8 address : listed)
            writer.addDevice(address, 16, QString());
        writeSql(writer);
        // The files must be written before the window is constructed; if writing fails, no window
        // is made and the test stops at its QVERIFY.
        return writer.writeAll() && openWindow(interval, state);
    }

    // Connection type 2 on the fake canal peer, controller 5 listed.
    bool peerWindow()
    {
        peer = std::make_unique<FakeCanalPeer>();
        peer->devices.insert(5, FakeCanalPeer::controller(5, {key(1), key(2)}, 120));
        // The peer's name is derived from the program folder, so the peer must use this test's
        // folder for the window to find it, and it must listen before the window opens.
        if (!peer->listenLocal(canalServerName(folder->path())))
            return false;
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("Options/portType", 2);
        writer.addDevice(5, 16, QString());
        writeSql(writer);
        if (!writer.writeAll() || !openWindow())
            return false;
        // An open database says nothing about the canal link. Without this second wait a scan
        // could start before the key service is ready for jobs.
        return waitUntil([this] { return window->keyService.authorised; }, 10000);
    }

    // The controller's keys as the window last read them, without a job.
    void primeRead(quint8 address, const EmuDevice &held)
    {
        // With a read on record the next scan goes straight to comparing with the key table
        // instead of starting a read job. QVERIFY in a helper leaves only the helper: the failure
        // is recorded, but the calling test runs on.
        QVERIFY(window->getDataKeys(address)->saveDev(recordsOf(held).toBytes()));
    }

    // In these tests 1 is a request, 2 a job under way, 0 done and 3 failed with the reason in
    // `error`. A missing row or a failed query gives -1, which matches none of them, and `error`
    // is then left as it was.
    int status(quint8 address, QString *error = nullptr)
    {
        QSqlQuery query;
        query.prepare(QStringLiteral("SELECT status, error FROM %1 WHERE address = ?;").arg(quoted(table)));
        query.addBindValue(int(address));
        if (!query.exec() || !query.next())
            return -1;
        if (error)
            *error = query.value(1).toString();
        return query.value(0).toInt();
    }

    // Returns type, version and status in that order, or an empty list when there is no row, so a
    // test can tell "no row" from a row of zeros.
    QList<int> row(quint8 address)
    {
        QSqlQuery query;
        query.prepare(
            QStringLiteral("SELECT type, version, status FROM %1 WHERE address = ?;").arg(quoted(table)));
        query.addBindValue(int(address));
        if (!query.exec() || !query.next())
            return {};
        return {query.value(0).toInt(), query.value(1).toInt(), query.value(2).toInt()};
    }

    // Uses the program's own function on the window's connection, so the mark is made on the same
    // table name that the scan reads.
    void request(quint8 address) { SqlDeviceTable::setDevStatus(window->sql, table, address, 1); }

    // Creates the table with the program's own statement, so the columns are those the scan
    // expects. Rows go in one by one in list order, which matters to the test that gives a code
    // twice. The window must be open already, as name and connection come from it.
    bool keyTable(quint8 address, const QList<KeyRow> &rows)
    {
        const QString name = SqlDeviceTable::keyTableName(table, address);
        QSqlQuery query;
        if (!query.exec(SqlDeviceTable::createKeyTableStatement(server()->driver(), name)))
            return false;
        for (const KeyRow &r : rows) {
            // BIT columns take bit literals in both dialects.
            query.prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, %2, %3, ?, ?);")
                              .arg(quoted(name), r.blocked ? "B'1'" : "B'0'", r.period ? "B'1'" : "B'0'"));
            query.addBindValue(r.code);
            query.addBindValue(r.level);
            query.addBindValue(r.kind);
            query.addBindValue(r.date1);
            query.addBindValue(r.date2);
            if (!query.exec()) {
                qWarning() << query.lastError().text();
                return false;
            }
        }
        return true;
    }

    // Meaningful straight after sqlScan(), because the scan sets sqlJob and status 2 before it
    // returns; there is no moment in which a started job looks idle.
    bool waitIdle(int ms = 30000)
    {
        return waitUntil([this] { return idle(*window); }, ms);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        useOwnTempFolder(tmp);
        // Without the hook a message box would wait for a click and hang the run.
        setMessageBoxHook([this](QMessageBox::Icon, QWidget *, const QString &title,
                                 const QString &text) { boxes.append(title + ": " + text); });
        // Both servers are started once for the whole run; tests keep apart by table or database
        // names.
        QVERIFY2(postgres.start(), qPrintable(postgres.errorText()));
        QVERIFY2(mariadb.start(), qPrintable(mariadb.errorText()));
    }

    void init()
    {
        // The own settings must be cleared here, or the next window would open the database, table
        // or login of the test before.
        folder = std::make_unique<keytoolfixtures::ProgramFolder>();
        QVERIFY(folder->isValid());
        boxes.clear();
        db = nullptr;
        ownTable.clear();
        ownDatabase.clear();
        ownLogin.clear();
        ownPassword.clear();
    }

    void cleanup()
    {
        // The handler is restored first and the logs closed after it, so no message is sent to a
        // log already closed. Both happen before the program folder goes.
        if (previousHandler) {
            qInstallMessageHandler(previousHandler);
            previousHandler = nullptr;
            closeMessageLogs();
        }
        // The window goes first since it talks to the others, then the link before the line it
        // points to, and the folder last.
        window.reset();
        link.reset();
        line.reset();
        peer.reset();
        folder.reset();
        // A global flag: it is put back so that a test's change cannot silence the boxes of the
        // next one.
        messageBoxesEnabled = true;
    }

    void requestedRowIsReadThenWritten_data() { servers(); }
    // Follows one request through two scans. The controller has not been read, so the first scan
    // reads it and the status goes 1, 2, 1; the second writes the key table and it goes 1, 2, 0.
    void requestedRowIsReadThenWritten()
    {
        QFETCH(QString, kind);
        chooseServer(kind);
        QVERIFY(converterWindow({controller(5, 120, 3)}, {5}));
        // Precondition of the two-scan course: had the keys been read already, the first scan
        // would write at once.
        QVERIFY(!window->dataKeys.value(5)->read);
        const QDate from(2026, 1, 1);
        const QDate to(2027, 12, 31);
        // Upper case, and a code given twice: the later row wins; period 0 keeps no dates.
        QVERIFY(keyTable(5, {{"3A00000012345602", 3},
                             {"3a000000abcdef04", 2, 0, true, true, from, to},
                             {"3a000000abcdef05", 1, 0, false, false, from, to},
                             {"3a000000abcdef05", 4}}));
        request(5);

        window->sqlScan();
        QCOMPARE(status(5), 2);
        QVERIFY(window->device.isRunning());
        QVERIFY(!window->form->groupBoxDev->isEnabled());
        QVERIFY(waitIdle());
        QCOMPARE(status(5), 1); // keys read; the next scan writes
        QVERIFY(window->dataKeys.value(5)->read);
        // The first job only reads, so the controller must still hold its three original keys
        // here.
        QCOMPARE(line->device(5)->keyCount, quint16(3));

        window->sqlScan();
        QCOMPARE(status(5), 2);
        // 4 is the number of the write job; the read job that a first scan starts has number 3, as
        // oneJobPerScan() checks.
        QCOMPARE(window->sqlJob, quint8(4));
        QVERIFY(waitIdle());
        QString error;
        QCOMPARE(status(5, &error), 0);
        QVERIFY(error.isEmpty());

        // The controller holds exactly the key table's rows.
        QMap<QByteArray, EmuKey> held;
        // The map sorts by code, so the comparison below does not depend on the order in which the
        // controller stores its keys.
        for (const EmuKey &k : line->device(5)->keys())
            held.insert(k.code.toHex(), k);
        QCOMPARE(held.keys(),
                 (QList<QByteArray>{"3a00000012345602", "3a000000abcdef04", "3a000000abcdef05"}));
        QCOMPARE(int(held["3a00000012345602"].level), 3);
        QCOMPARE(int(held["3a000000abcdef04"].level), 2);
        QVERIFY(held["3a000000abcdef04"].type & 0x20);
        QCOMPARE(held["3a000000abcdef04"].validFrom, from);
        QCOMPARE(held["3a000000abcdef04"].validTo, to);
        // The code stood in the table twice, with level 1 and with level 4. Level 4 shows that the
        // later row won, and its period flag of 0 leaves the dates invalid.
        QCOMPARE(int(held["3a000000abcdef05"].level), 4);
        QVERIFY(!held["3a000000abcdef05"].validFrom.isValid());
        QVERIFY(!window->dataKeys.value(5)->checkSync());
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
    }

    void equalKeyTableNeedsNoWrite_data() { servers(); }
    // Keys ...01 and ...02 at level 1 stand on both sides, so there is nothing to send: the
    // request goes from 1 to 0 inside sqlScan(), with no job and no traffic.
    void equalKeyTableNeedsNoWrite()
    {
        QFETCH(QString, kind);
        chooseServer(kind);
        QVERIFY(converterWindow({controller(5, 120, 2)}, {5}));
        primeRead(5, *line->device(5));
        QVERIFY(keyTable(5, {{"3a00000012345601"}, {"3a00000012345602"}}));
        request(5);
        line->clearLog();
        window->sqlScan();
        QString error;
        QCOMPARE(status(5, &error), 0);
        QVERIFY(error.isEmpty());
        QCOMPARE(window->sqlJob, quint8(0));
        QVERIFY(!window->device.isRunning());
        // Gives a request sent late the time to arrive; checking at once could miss it.
        QTest::qWait(100);
        QVERIFY(line->requests().isEmpty());
    }

    void searchRowListsEveryFoundDevice_data() { servers(); }
    // A request in row 0 means a search. Three devices answer and none is listed: each gets a row
    // with its type and version, but only the two of type 16 enter the device list.
    void searchRowListsEveryFoundDevice()
    {
        QFETCH(QString, kind);
        chooseServer(kind);
        QVERIFY(converterWindow(
            {controller(5, 120, 1), controller(9, 7, 0), controller(3, 301, 0, 67)}, {}));
        // The window itself makes row 0 when it opens the database, so a search can be requested
        // even with an empty device list.
        QCOMPARE(row(0), (QList<int>{0, 0, 0}));
        request(0);
        window->sqlScan();
        QCOMPARE(status(0), 2);
        QCOMPARE(window->form->btnRsFindDev->text(), QStringLiteral("Стоп"));
        QVERIFY(waitIdle());
        QCOMPARE(status(0), 0);
        QCOMPARE(row(5), (QList<int>{16, 120, 0}));
        QCOMPARE(row(9), (QList<int>{16, 7, 0}));
        QCOMPARE(row(3), (QList<int>{67, 301, 0}));
        // Only the С2000-2 controllers enter the device list, which is saved.
        QCOMPARE(window->devTypes.keys(), (QList<quint8>{5, 9}));
        // The disabled button shows that the list was saved by the job itself and nothing is left
        // for the operator to save.
        QVERIFY(!window->form->btnDevSave->isEnabled());
        QVERIFY(QFileInfo::exists(MainWindow::deviceListPath()));
    }

    void stoppedSearchIsNotFinished()
    {
        QVERIFY(converterWindow({controller(5, 120, 1)}, {}));
        ZuvivDevice::Timing slow = fastTiming();
        // With the fast timing the search could be over before the click; a 200 ms wait for
        // answers keeps it running long enough to be stopped.
        slow.searchTimeoutUdp = 200;
        window->device.setTiming(slow);
        request(0);
        window->sqlScan();
        QVERIFY(waitUntil([this] { return window->device.isRunning(); }));
        // During a search the same button reads "Стоп", so this click stops it. Row 0 must then
        // report an unfinished job and not a success.
        window->on_btnRsFindDev_clicked();
        QVERIFY(waitIdle(10000));
        QString error;
        QCOMPARE(status(0, &error), 3);
        QCOMPARE(error, QStringLiteral("Задание не завершено."));
    }

    // No key tables are made here: the first scan only reads controller 5, and a read does not
    // need one.
    void oneJobPerScan()
    {
        QVERIFY(converterWindow({controller(5, 120, 1), controller(9, 7, 1)}, {5, 9}));
        request(5);
        request(9);
        window->sqlScan();
        QCOMPARE(QList<int>({status(5), status(9)}), (QList<int>{2, 1}));
        QCOMPARE(window->sqlJob, quint8(3));
        QCOMPARE(window->sqlDevice, quint8(5));
        // A scan while the job runs starts nothing.
        window->sqlScan();
        QCOMPARE(status(9), 1);
        QVERIFY(waitIdle());
        // Both rows show 1 for different reasons: controller 5 was read and waits for its write,
        // controller 9 has not been touched. The `read` flags below tell the two apart.
        QCOMPARE(QList<int>({status(5), status(9)}), (QList<int>{1, 1}));
        QVERIFY(window->dataKeys.value(5)->read);
        QVERIFY(!window->dataKeys.value(9)->read);
    }

    void rowsFailWithReason_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("address");
        QTest::addColumn<bool>("withTable");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");
        // The three cases fail at successive steps: finding the controller in the list, finding
        // its key table, and parsing a code in it.
        for (const QString kind : {"postgres", "mariadb"}) {
            QTest::addRow("%s: controller not in the list", qPrintable(kind))
                << kind << 9 << false << QString() << "Прибор отсутствует в программе.";
            QTest::addRow("%s: no key table", qPrintable(kind))
                << kind << 5 << false << QString() << "Отсутствует таблица ключей";
            QTest::addRow("%s: no key code", qPrintable(kind))
                << kind << 5 << true << "3a0000001234zz01"
                << "Неверный код ключа: 3a0000001234zz01";
        }
    }

    void rowsFailWithReason()
    {
        QFETCH(QString, kind);
        QFETCH(int, address);
        QFETCH(bool, withTable);
        QFETCH(QString, code);
        QFETCH(QString, error);
        chooseServer(kind);
        QVERIFY(converterWindow({controller(5, 120, 2)}, {5}));
        // Marks controller 5 as read, so the scan gets as far as the key table instead of ending
        // in a read job.
        primeRead(5, *line->device(5));
        DataKeys *keys = window->dataKeys.value(5);
        // A change pending in the program before the scan. The copy taken on the next line lets
        // the test check that a refused table has neither added to it nor replaced it.
        keys->setKey("3a0000000000aaaa", 7, 0, false, false, {}, {});
        const auto toProgram = keys->levelByKey;
        // A good row first: nothing of the table may be taken when one row is bad.
        if (withTable)
            QVERIFY(keyTable(5, {{"3a00000012345601", 2}, {code}}));
        request(quint8(address));
        line->clearLog();
        window->sqlScan();
        QString text;
        QCOMPARE(status(quint8(address), &text), 3);
        QCOMPARE(text, error);
        QVERIFY(idle(*window));
        QCOMPARE(keys->levelByKey, toProgram);
        QTest::qWait(50);
        QVERIFY(line->requests().isEmpty());
    }

    // The job starts normally, so the status is 2 first; the failure comes later from the device,
    // and its text must reach the row and not a message box.
    void failedReadStoresJobsText()
    {
        // Controller 20 is listed but nothing answers at 20.
        QVERIFY(converterWindow({controller(5, 120, 1)}, {5, 20}));
        request(20);
        window->sqlScan();
        QCOMPARE(status(20), 2);
        QVERIFY(waitIdle());
        QString error;
        QCOMPARE(status(20, &error), 3);
        QCOMPARE(error, QStringLiteral("Прибор не отвечает."));
        QVERIFY(!window->dataKeys.value(20)->read);
        QVERIFY(boxes.isEmpty());
    }

    // Two separate effects are checked: a search by hand leaves the table alone, while adding the
    // found devices writes a row for both of them, though only the type 16 device enters the list.
    void operatorsAddingSendsEveryFoundDevice()
    {
        QVERIFY(converterWindow({controller(5, 120, 1), controller(3, 301, 0, 67)}, {}));
        window->on_btnRsFindDev_clicked();
        QVERIFY(waitIdle());
        // The operator's own search writes no row.
        QCOMPARE(row(5), QList<int>());
        window->form->listRsDev->selectAll();
        window->on_btnAddFindDev_clicked();
        QCOMPARE(window->devTypes.keys(), QList<quint8>{5});
        QCOMPARE(row(5), (QList<int>{16, 120, 0}));
        QCOMPARE(row(3), (QList<int>{67, 301, 0}));
        QCOMPARE(row(0), (QList<int>{0, 0, 0}));
    }

    void refusedRecordEndsWithJobsText()
    {
        EmuDevice small = controller(5, 120, 1);
        // The one place is taken by key ...01. The table also asks for ...02, so exactly one
        // record has to be sent and it is refused, hence "0 из 1" in the text.
        small.keyCapacity = 1;
        QVERIFY(converterWindow({small}, {5}));
        primeRead(5, small);
        QVERIFY(keyTable(5, {{"3a00000012345601"}, {"3a00000012345602"}}));
        request(5);
        window->sqlScan();
        QVERIFY(waitIdle());
        QString error;
        QCOMPARE(status(5, &error), 3);
        // The cause comes first: the table keeps the first 64 characters.
        QCOMPARE(error, QStringLiteral("Один из ключей не записан. (запись ключей в прибор №5 не "
                                       "завершена, записано записей 0 из 1)")
                            .left(64));
        QVERIFY(boxes.isEmpty());
    }

    void serviceErrorTextIsStored_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        // 7 characters with the space plus 93 make 100, longer than the 64 of the error column, so
        // the stored text must be cut and the UPDATE must not fail.
        const QString longText = QStringLiteral("Ошибка ") + QString(93, QLatin1Char('x'));
        QTest::newRow("100 characters") << longText << longText.left(64);
        // An apostrophe ends a string literal in SQL, so this row fails if the text is ever pasted
        // into the statement as it stands.
        QTest::newRow("apostrophe") << "Прибор 'пять' не ответил"
                                    << "Прибор 'пять' не ответил";
    }

    void serviceErrorTextIsStored()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QCOMPARE(text.size() >= stored.size(), true);
        QVERIFY(peerWindow());
        primeRead(5, peer->devices[5]);
        QVERIFY(keyTable(5, {{"3a000000abcdef01"}}));
        peer->errors.append({ZuvivCSKD::skdWriteKeys, text, true});
        request(5);
        window->sqlScan();
        QVERIFY(waitIdle());
        QString error;
        QCOMPARE(status(5, &error), 3);
        QCOMPARE(error, stored);
        // The peer still holds its two keys: the write was refused as a whole, and the row tells
        // the same story as the device.
        QCOMPARE(int(peer->devices[5].keyCount), 2);
    }

    void lostLinkLeavesJobUnfinished()
    {
        QVERIFY(peerWindow());
        primeRead(5, peer->devices[5]);
        QVERIFY(keyTable(5, {{"3a000000abcdef01"}}));
        // The peer drops the link on the write request, so the job gets no answer at all. The row
        // must still leave status 2, or it would look like a job running for ever.
        peer->dropOnRequest = ZuvivCSKD::skdWriteKeys;
        request(5);
        window->sqlScan();
        QCOMPARE(window->sqlJob, quint8(4));
        QVERIFY(waitIdle());
        QString error;
        QCOMPARE(status(5, &error), 3);
        QCOMPARE(error, QStringLiteral("Задание не завершено."));
    }

    // A scan that meets the operator's job starts nothing and leaves the requests at 1, so they
    // are taken up later and not lost.
    void requestsWaitForOperatorsJob()
    {
        QVERIFY(converterWindow({controller(5, 120, 1)}, {5}));
        window->on_btnReadDevKey_clicked();
        QVERIFY(window->device.isRunning());
        request(0);
        request(5);
        window->sqlScan();
        QCOMPARE(QList<int>({status(0), status(5)}), (QList<int>{1, 1}));
        QCOMPARE(window->sqlJob, quint8(0));
        QVERIFY(waitIdle());
        // The operator's read changed no row.
        QCOMPARE(QList<int>({status(0), status(5)}), (QList<int>{1, 1}));
        window->sqlScan();
        // With both rows requested, the search in row 0 is taken before controller 5.
        QCOMPARE(status(0), 2);
        QVERIFY(waitIdle());
        QCOMPARE(status(0), 0);
    }

    void timerScansAndSurvivesReopening()
    {
        QVERIFY(converterWindow({controller(5, 120, 1)}, {5}, 100));
        QVERIFY(window->sqlTimer != 0);
        const int timer = window->sqlTimer;
        QVERIFY(keyTable(5, {{"3a000000abcdef01", 5}}));
        request(5);
        // Both conditions are needed: the window is also idle before the first tick and between
        // the read and the write. The timer makes the two scans without help from the test.
        QVERIFY(waitUntil([this] { return idle(*window) && status(5) == 0; }));
        QCOMPARE(line->device(5)->keyCount, quint16(1));
        // The count was 1 before as well, so only the code proves that the old key ...01 was
        // replaced by the one from the table.
        QCOMPARE(line->device(5)->keys().value(0).code.toHex(), QByteArray("3a000000abcdef01"));

        // Applying the page opens anew: the timer that runs stays the only one.
        window->form->labelBD_state->clear();
        window->on_pushButtonBD_clicked();
        QVERIFY(waitUntil([this] { return window->form->labelBD_state->text() == opened; }, 20000));
        QCOMPARE(window->sqlTimer, timer);

        // Switched off: no more scans.
        window->form->groupBoxSQL->setChecked(false);
        // setChecked() does not emit clicked(), so the slot is called directly as a click would
        // do.
        window->on_groupBoxSQL_clicked(false);
        QCOMPARE(window->sqlTimer, 0);
        QVERIFY(!window->sql.isWatching());
        // A connection of its own, since the window's is being switched off and the test has to go
        // on using the table.
        QSqlDatabase probe = QSqlDatabase::addDatabase(server()->driver(), QStringLiteral("probe"));
        probe.setHostName(QStringLiteral("127.0.0.1"));
        probe.setPort(server()->port());
        probe.setUserName(server()->login());
        probe.setPassword(server()->password());
        probe.setDatabaseName(QStringLiteral("ScanTest"));
        QVERIFY(probe.open());
        {
            QSqlQuery query(probe);
            QVERIFY(query.exec(
                QStringLiteral("UPDATE %1 SET status = 1 WHERE address = 5;").arg(table)));
            // Four intervals of 100 ms: a timer still running would have taken the request by now,
            // and the status would no longer be 1.
            QTest::qWait(400);
            QVERIFY(
                query.exec(QStringLiteral("SELECT status FROM %1 WHERE address = 5;").arg(table)));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toInt(), 1);
        }
        probe.close();
        // The handle is dropped before removeDatabase() for the same reason as in admin(); the
        // query has already gone with its block.
        probe = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    }

    void scansTablesNamedAsTyped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("twin"); // a table of the controlling program's, differing in case
        for (const QString kind : {"postgres", "mariadb"}) {
            const char *server = kind == QLatin1String("postgres") ? "PostgreSQL" : "MariaDB";
            for (const char *name : {"Keys", "Order", "Select"})
                QTest::addRow("%s: %s", server, name) << kind << QString::fromLatin1(name) << QString();
            QTest::addRow("%s: Devices beside devices", server) << kind << "Devices" << "devices";
        }
    }

    // Reserved words and a name that differs from another table only in case: the window makes
    // the tables as typed at its opening, and a request in its table is handled.
    void scansTablesNamedAsTyped()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, twin);
        chooseServer(kind);
        ownTable = name;
        ownDatabase = QStringLiteral("scan_names");
        const bool maria = server()->driver() == QLatin1String("QMYSQL");
        // The first row of each server makes the database; PostgreSQL refuses it for the others.
        admin(QString(), {maria ? QStringLiteral("CREATE DATABASE IF NOT EXISTS scan_names CHARACTER SET utf8mb4;")
                                : QStringLiteral("CREATE DATABASE scan_names;")});
        // The twin gets a request for controller 5. The window has the same controller listed, so
        // a scan that mixed up the two names would answer it.
        if (!twin.isEmpty())
            QVERIFY(admin(QStringLiteral("scan_names"), deviceTableStatements(twin, {{0, 0}, {5, 1}})));
        // The folder must exist before the logs are opened, and the logs must be open before
        // messages are directed to them.
        QDir().mkpath(logPath());
        openMessageLogs();
        previousHandler = qInstallMessageHandler(keyToolMessageHandler);

        QVERIFY(converterWindow({controller(5, 120, 2)}, {5}));
        QVERIFY2(window->form->plainTextEditBdErr->toPlainText().isEmpty(),
                 qPrintable(window->form->plainTextEditBdErr->toPlainText()));
        const QString keyTable0 = SqlDeviceTable::keyTableName(name, 0);
        QStringList expected{name};
        if (!twin.isEmpty())
            expected.append(twin);
        QStringList found = namesLike(name);
        // The catalog returns names in no fixed order, so both lists are sorted before they are
        // compared.
        found.sort();
        expected.sort();
        QCOMPARE(found, expected);
        // The key table of address 0, such as "Keys0", must carry the capital letter too; folded
        // to lower case it would not match.
        QCOMPARE(namesLike(keyTable0), QStringList{keyTable0});
        QCOMPARE(row(0), (QList<int>{0, 0, 0}));

        // The key table equals the controller's keys: the request is done within the scan, through
        // every statement on the device table and the key table.
        primeRead(5, *line->device(5));
        QVERIFY(keyTable(5, {{"3a00000012345601"}, {"3a00000012345602"}}));
        request(5);
        window->sqlScan();
        QString error;
        QVERIFY2(status(5, &error) == 0, qPrintable(error));
        QVERIFY(error.isEmpty());
        QCOMPARE(window->sqlJob, quint8(0));
        QVERIFY(!window->dataKeys.value(5)->differs);
        QVERIFY(window->sql.isConnected());
        QVERIFY(window->form->plainTextEditBdErr->toPlainText().isEmpty());
        QCOMPARE(criticalLines(), QStringList());
        if (!twin.isEmpty()) {
            // The other table's request stays for its own reader.
            const QString mine = table;
            table = twin;
            QCOMPARE(status(5), 1);
            table = mine;
        }
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
    }

    // A login that may use the device table but create nothing: the key table of address 0 cannot
    // be made. A reconnect cannot mend that: the text goes to the page and once to Critical.log,
    // the connection stays, and the scans go on.
    void statementFaultIsLoggedOnceAndScansGoOn_data() { servers(); }
    void statementFaultIsLoggedOnceAndScansGoOn()
    {
        QFETCH(QString, kind);
        chooseServer(kind);
        const bool maria = server()->driver() == QLatin1String("QMYSQL");
        // The database is made in advance by the superuser, with a device table whose row 9
        // already holds a request. The window finds its table ready and fails on the key table
        // alone.
        ownDatabase = QStringLiteral("rights_scan");
        ownTable = QStringLiteral("limdev");
        ownLogin = QStringLiteral("limited");
        ownPassword = QStringLiteral("lim-pw");
        if (maria) {
            QStringList statements{QStringLiteral("CREATE DATABASE rights_scan CHARACTER SET utf8mb4;")};
            // The name carries the database because this connection has selected none.
            statements += deviceTableStatements(QStringLiteral("rights_scan.limdev"), {{0, 0}, {9, 1}});
            statements << QStringLiteral("CREATE USER 'limited'@'%' IDENTIFIED BY 'lim-pw';")
                       << QStringLiteral("GRANT SELECT, INSERT, UPDATE ON rights_scan.limdev TO 'limited'@'%';");
            QVERIFY(admin(QString(), statements));
        } else {
            QVERIFY(admin(QString(), {QStringLiteral("CREATE DATABASE rights_scan;"),
                                      QStringLiteral("CREATE ROLE limited LOGIN PASSWORD 'lim-pw';")}));
            // A PostgreSQL connection is bound to one database, so the table needs a second
            // admin() call after the database exists. The role must exist before the GRANT.
            QStringList statements = deviceTableStatements(QStringLiteral("limdev"), {{0, 0}, {9, 1}});
            // Where PUBLIC may create in this schema, the limited role would inherit that right
            // and the expected fault would not occur.
            statements << QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC;")
                       << QStringLiteral("GRANT SELECT, INSERT, UPDATE ON limdev TO limited;");
            QVERIFY(admin(QStringLiteral("rights_scan"), statements));
        }
        QDir().mkpath(logPath());
        openMessageLogs();
        previousHandler = qInstallMessageHandler(keyToolMessageHandler);

        // The window is expected to end in the error state, so that text is awaited instead of the
        // usual one.
        QVERIFY(converterWindow({controller(5, 120, 1)}, {5}, 3600000, QStringLiteral("Ошибка.")));
        const QString text = window->form->plainTextEditBdErr->toPlainText();
        QVERIFY(!text.isEmpty());
        QVERIFY(window->sql.isConnected());
        QStringList lines = criticalLines();
        QCOMPARE(lines.size(), 1);
        // The log keeps a message on one line, so the text is compared with its line breaks and
        // repeated spaces reduced to single spaces.
        QVERIFY2(lines.first().contains(text.simplified()), qPrintable(lines.first()));
        // Device table "limdev" plus address 0: the message names the very table that could not be
        // made.
        QVERIFY(lines.first().contains(QStringLiteral("limdev0")));

        // The scan runs on the connection that stays.
        window->sqlScan();
        QString error;
        // Controller 9 is not listed, so the scan settles the row with a reason. That needs SELECT
        // and UPDATE alone, which the login has.
        QCOMPARE(status(9, &error), 3);
        QCOMPARE(error, QStringLiteral("Прибор отсутствует в программе."));

        // A later opening fails the same way: shown again, logged no more.
        window->form->plainTextEditBdErr->clear();
        // Repeats the opening without a real reconnect. The slots run within the emit, so the
        // checks follow without a wait.
        emit window->sql.signalOpen();
        QCOMPARE(window->form->plainTextEditBdErr->toPlainText(), text);
        QCOMPARE(window->form->labelBD_state->text(), QStringLiteral("Ошибка."));
        QVERIFY(window->sql.isConnected());
        QCOMPARE(criticalLines().size(), 1);
        QVERIFY(boxes.isEmpty());
    }
};

// The Q_OBJECT class is declared in this source and not in a header, so the moc output has to be
// included after it.
QTEST_MAIN(TestSqlScan)
#include "tst_sqlscan.moc"
