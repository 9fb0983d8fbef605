/*
 * Keeps a connection to an external database server alive and opens it again after a failure.
 * WatcherSQL holds a connection that names the server but not the wanted database, probes it on
 * one timer and reopens it on another. Its signalOpen makes SimpleSQL clone that connection into
 * Qt's default one, create the database if needed and open it. Errors go the other way: SimpleSQL
 * hands them to WatcherSQL::setError, which schedules the reopening and passes them back through
 * SimpleSQL::error. Both open methods keep their QSqlDatabase handles in inner blocks, because a
 * connection must have no handle or query left when it is removed.
 */
#include "zuvivsql.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

namespace {
const char watcherConnection[] = "WatcherSQL_connection";
const char odbcDriver[] = "QODBC";
const char postgresDriver[] = "QPSQL";

QString errorText(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}
} // namespace

bool isSqlIdentifier(const QString &name)
{
    // One leading character plus up to 59 more gives the limit of 60, and an empty name fails for
    // want of the first. The anchored pattern must cover the whole string: "Keys_1" passes,
    // "1Keys" and "Keys 1" do not.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z_][A-Za-z0-9_]{0,59}")));
    return pattern.match(name).hasMatch();
}

QString odbcQuoted(const QString &value)
{
    // The closing brace is the one character that could end the value early, so a}b becomes
    // {a}}b}.
    QString doubled = value;
    doubled.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + doubled + QLatin1Char('}');
}

QString odbcConnectionString(const QString &host, int port, const QString &login, const QString &password)
{
    // Host db1 with port 1433 gives Server={db1,1433}; as one quoted value. The string ends with a
    // semicolon so that open can append odbcDatabasePiece to it directly.
    return QStringLiteral("Driver={SQL Server};")
           + QStringLiteral("Server=%1;").arg(odbcQuoted(host + QLatin1Char(',') + QString::number(port)))
           + QStringLiteral("Uid=%1;").arg(odbcQuoted(login)) + QStringLiteral("Pwd=%1;").arg(odbcQuoted(password));
}

QString odbcDatabasePiece(const QString &databaseName)
{
    return QStringLiteral("Database=%1;").arg(odbcQuoted(databaseName));
}

WatcherSQL::WatcherSQL(const QString &driver, const QString &host, int port, const QString &login,
                       const QString &password, int probeInterval, int retryInterval)
    : driver(driver)
    , host(host)
    , login(login)
    , password(password)
    , port(port)
    , probeInterval(probeInterval)
    , retryInterval(retryInterval)
{
}

WatcherSQL::~WatcherSQL()
{
    if (probeTimer)
        killTimer(probeTimer);
    if (retryTimer)
        killTimer(retryTimer);
    removeConnection();
}

const char *WatcherSQL::connectionName()
{
    return watcherConnection;
}

void WatcherSQL::removeConnection()
{
    // The flag keeps removeDatabase from being called for a connection this object has not added,
    // which would make Qt print a warning.
    if (connectionAdded) {
        QSqlDatabase::removeDatabase(QLatin1String(watcherConnection));
        connectionAdded = false;
    }
}

// Starts from scratch each time: both timers are stopped and the old connection removed before a
// new one is added, so the first start and every retry take the same path.
void WatcherSQL::open()
{
    if (retryTimer) {
        killTimer(retryTimer);
        retryTimer = 0;
    }
    if (probeTimer) {
        killTimer(probeTimer);
        probeTimer = 0;
    }
    removeConnection();

    // The outcome is carried out of the block in these two variables, so that the handle is gone
    // before any signal is emitted.
    QString failure;
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, QLatin1String(watcherConnection));
        connectionAdded = true;
        if (!db.isValid() || db.lastError().isValid()) {
            failure = errorText(db.lastError());
            if (failure.isEmpty())
                failure = QStringLiteral("Драйвер %1 не загружен.").arg(driver);
        } else {
            if (driver == QLatin1String(odbcDriver)) {
                // Both limits are in seconds; they bound how long an unreachable server can hold
                // up this call.
                db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=3;SQL_ATTR_CONNECTION_TIMEOUT=3"));
                // QODBC accepts a full connection string in place of a database name, so host,
                // port and login all travel in it.
                db.setDatabaseName(odbcConnectionString(host, port, login, password));
            } else {
                db.setHostName(host);
                db.setPort(port);
                db.setUserName(login);
                db.setPassword(password);
                // Without a name libpq picks the database named after the user, which most
                // logins lack; the maintenance database always exists.
                if (driver == QLatin1String(postgresDriver))
                    db.setDatabaseName(QStringLiteral("postgres"));
            }
            opened = db.open();
            if (!opened)
                failure = errorText(db.lastError());
        }
    }
    if (!opened) {
        setError(failure);
        return;
    }
    emit signalOpen();
    // Probing starts only after a successful opening. SimpleSQL::open has already run inside the
    // signal by now, and if it failed, the retry timer is running beside this one.
    if (!probeTimer)
        probeTimer = startTimer(probeInterval, Qt::CoarseTimer);
}

// Reports each error but leaves a pending retry alone, so repeated failures cannot push the
// reopening further away. With a probe every 1000 ms and a retry after 3000 ms, the probes that
// fail in between report again, while the reopening still comes about 3 s after the first failure.
void WatcherSQL::setError(QString err)
{
    emit signalError(err);
    if (!retryTimer)
        retryTimer = startTimer(retryInterval, Qt::CoarseTimer);
}

void WatcherSQL::timerEvent(QTimerEvent *event)
{
    // Timer number 0 means that no timer runs, hence the second half of each condition.
    if (event->timerId() == probeTimer && probeTimer) {
        QString failure;
        bool failed = false;
        {
            // The query and the handle end with this block, before setError lets other code react
            // to the failure.
            QSqlDatabase db = QSqlDatabase::database(QLatin1String(watcherConnection));
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("SELECT 1")) && query.lastError().isValid()) {
                failed = true;
                failure = errorText(query.lastError());
            }
        }
        if (failed)
            setError(failure);
    } else if (event->timerId() == retryTimer && retryTimer) {
        open();
    }
}

SimpleSQL::SimpleSQL(QObject *parent)
    : QObject(parent)
{
}

SimpleSQL::~SimpleSQL()
{
    // The thread is a child of this object and must have ended before QObject deletes it, since
    // destroying a running QThread aborts the program.
    stopWatcher();
}

QString SimpleSQL::invalidNameText(const QString &name)
{
    return QStringLiteral("Недопустимое имя: \"%1\" (латинские буквы, цифры и \"_\", не с цифры, до 60 символов).")
        .arg(name);
}

void SimpleSQL::setIntervals(int probe, int retry)
{
    probeInterval = probe;
    retryInterval = retry;
}

bool SimpleSQL::setParameters(const QString &newDriver, const QString &newDatabaseName, const QString &newHost,
                              int newPort, const QString &newLogin, const QString &newPassword)
{
    // The old watcher and both connections go first, while the old parameters are still in place.
    // The new ones are stored even when the name is then refused, so the getters show the refused
    // values.
    stopWatcher();
    loggedCauses.clear();
    driver = newDriver;
    databaseName = newDatabaseName;
    host = newHost;
    port = newPort;
    login = newLogin;
    password = newPassword;
    if (!isSqlIdentifier(databaseName)) {
        connected = false;
        emit signalError(invalidNameText(databaseName));
        return false;
    }

    thread = new QThread(this);
    // Captured by value, so that createWatcher can tell a late start of this thread from that of a
    // thread which has since replaced it.
    QThread *started = thread;
    // With this object as the context the lambda runs in this object's thread, once its event loop
    // gets control. The watcher is therefore created there, after setParameters has returned.
    connect(thread, &QThread::started, this, [this, started] { createWatcher(started); });
    thread->start(QThread::InheritPriority);
    thread->wait(100);
    // True means that the start was made, not that the database is open; that is told later by
    // signalOpen or signalError.
    return true;
}

void SimpleSQL::createWatcher(QThread *startedThread)
{
    // A start queued before the watcher was stopped again must not bring a watcher back.
    if (startedThread != thread || watcher)
        return;
    watcher = new WatcherSQL(driver, host, port, login, password, probeInterval, retryInterval);
    // The signals are connected before the first open is queued, so its result cannot be missed.
    connect(watcher, &WatcherSQL::signalOpen, this, &SimpleSQL::open);
    connect(watcher, &WatcherSQL::signalError, this, &SimpleSQL::error);
    connect(this, &SimpleSQL::signalErrorForWatcher, watcher, &WatcherSQL::setError);
    connect(thread, &QThread::finished, watcher, &QObject::deleteLater);
    QTimer::singleShot(0, watcher, &WatcherSQL::open);
}

void SimpleSQL::stopWatcher()
{
    // The working connection is removed even when no watcher runs.
    close();
    if (thread) {
        thread->quit();
        thread->wait();
        // Deleted here rather than later, so that a watcher started next never has its
        // connection removed by the old one's destructor.
        delete watcher;
        thread->deleteLater();
        // Makes isWatching false and lets createWatcher recognise a start still queued from this
        // thread as outdated.
        thread = nullptr;
    }
}

QStringList SimpleSQL::tables() const
{
    // After a failure the name may still be set while the connection is unusable, so both
    // conditions are checked.
    if (!connected || connectionName.isEmpty())
        return {};
    const QSqlDatabase db = QSqlDatabase::database(connectionName);
    if (!db.isValid())
        return {};
    if (driver != QLatin1String(postgresDriver))
        return db.tables(QSql::Tables);
    // The PostgreSQL driver's own list leaves out every table whose name begins with "Inv" or
    // "pg_"; the catalog names them all, in the schema where unqualified names are made.
    QStringList names;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                                   "ON n.oid = c.relnamespace WHERE c.relkind IN ('r', 'p') "
                                   "AND n.nspname = current_schema()")))
        return {};
    while (query.next())
        names.append(query.value(0).toString());
    return names;
}

void SimpleSQL::reportError(const QString &text)
{
    // An empty text is dropped here and schedules no retry, so callers that need the reconnect
    // supply a text of their own.
    if (text.isEmpty())
        return;
    // Marked as lost at once; the watcher then sends the text back through error, which is where
    // signalError goes out to the listeners.
    connected = false;
    emit signalErrorForWatcher(text);
}

void SimpleSQL::reportError(const QSqlError &error)
{
    reportError(errorText(error));
}

void SimpleSQL::statementFailed(const QSqlError &error, const QString &statement)
{
    QString text = errorText(error);
    if (text.isEmpty())
        text = QStringLiteral("Ошибка выполнения запроса.");
    // Stays false for a connection error or when there is no connection, so those cases go to the
    // reconnect without a probe.
    bool answers = false;
    if (error.type() != QSqlError::ConnectionError && !connectionName.isEmpty()) {
        // The false argument keeps Qt from reopening a closed connection here, which would hide
        // the very loss being tested for.
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        QSqlQuery probe(db);
        answers = db.isOpen() && probe.exec(QStringLiteral("SELECT 1"));
    }
    // The codes of an undefined table: PostgreSQL's SQLSTATE, MySQL's and MariaDB's error number,
    // SQL Server's native error.
    const QString code = error.nativeErrorCode();
    const bool missingTable = driver == QLatin1String(postgresDriver) ? code == QLatin1String("42P01")
                              : driver == QLatin1String(odbcDriver)   ? code == QLatin1String("208")
                                                                      : code == QLatin1String("1146");
    // A missing table takes the reconnect path although the server still answers.
    if (!answers || missingTable) {
        reportError(text);
        return;
    }
    // The cause is recognised by its text alone: the same text from two different statements gives
    // one log line but two signals.
    if (!loggedCauses.contains(text)) {
        loggedCauses.insert(text);
        // One line: the servers' texts may run over several.
        qCritical().noquote()
            << QStringLiteral("[SimpleSQL] %1 Запрос: %2").arg(text.simplified(), statement.simplified());
    }
    emit signalError(text);
}

void SimpleSQL::close()
{
    // An empty name means that no connection is registered, so a second call does nothing.
    if (!connectionName.isEmpty()) {
        QSqlDatabase::removeDatabase(connectionName);
        connectionName.clear();
    }
}

// Runs on each signalOpen of the watcher, so a retry renews the working connection along with the
// watched one.
void SimpleSQL::open()
{
    close();
    // Under the default name, queries made without naming a connection use this one.
    connectionName = QLatin1String(QSqlDatabase::defaultConnection);
    QString failure;
    bool opened = false;
    {
        // The clone takes over driver, login and options but is not open yet, and it still names
        // no wanted database.
        QSqlDatabase db = QSqlDatabase::cloneDatabase(QLatin1String(watcherConnection), connectionName);
        if (!db.isValid() || db.lastError().isValid()) {
            failure = errorText(db.lastError());
            if (failure.isEmpty())
                failure = QStringLiteral("Драйвер %1 не загружен.").arg(driver);
            // Not usable: nothing of the window may run on it.
            db = QSqlDatabase();
            // The assignment above let go of the handle, so the connection can be removed cleanly.
            QSqlDatabase::removeDatabase(connectionName);
            connectionName.clear();
        } else {
            // The first opening reaches the server without the wanted database, which may not
            // exist yet and so could not be connected to.
            if (db.open()) {
                {
                    QSqlQuery create(db);
                    // Quoted, so that the database made is the one the connection then names,
                    // letter case included (PostgreSQL folds names without quotes to lower
                    // case). The name was checked against the identifier pattern; an existing
                    // database makes the statement fail without effect.
                    create.exec(QStringLiteral("CREATE DATABASE %1")
                                    .arg(db.driver()->escapeIdentifier(databaseName,
                                                                       QSqlDriver::TableName)));
                }
                // A changed name takes effect only at the next opening, so the connection is
                // closed and opened a second time. For ODBC the name is added to the connection
                // string instead of replacing it.
                db.close();
                if (driver == QLatin1String(odbcDriver))
                    db.setDatabaseName(db.databaseName() + odbcDatabasePiece(databaseName));
                else
                    db.setDatabaseName(databaseName);
                opened = db.open();
            }
            if (!opened)
                failure = errorText(db.lastError());
        }
    }
    if (opened) {
        // Set before the signal, so that slots called by it can already use tables and run
        // statements.
        connected = true;
        emit signalOpen();
        return;
    }
    // The substitute text matters: reportError ignores an empty one, and then no retry would be
    // scheduled.
    reportError(failure.isEmpty() ? QStringLiteral("Ошибка открытия базы данных.") : failure);
}

// Last stop of an error coming from the watcher; the retry is already scheduled or about to be, so
// only the state and the listeners are served here.
void SimpleSQL::error(QString err)
{
    connected = false;
    emit signalError(err);
}
