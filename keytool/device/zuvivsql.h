#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class QSqlError;
class QThread;
class QTimerEvent;

// Names the key tool puts into SQL statements (database, device table), each quoted by the
// driver: Latin letters, digits and "_", no leading digit, at most 60 characters, so a key table
// name with up to three more digits stays within PostgreSQL's 63.
bool isSqlIdentifier(const QString &name);

// ODBC connection string pieces. Values go between braces with "}" doubled, so no value can add
// attributes of its own; the database piece always comes last.
QString odbcQuoted(const QString &value);
QString odbcConnectionString(const QString &host, int port, const QString &login, const QString &password);
QString odbcDatabasePiece(const QString &databaseName);

// Opens the watched connection "WatcherSQL_connection", probes it and opens it again after a
// failure.
class WatcherSQL : public QObject
{
    Q_OBJECT
public:
    WatcherSQL(const QString &driver, const QString &host, int port, const QString &login,
               const QString &password, int probeInterval, int retryInterval);
    ~WatcherSQL() override;

    static const char *connectionName();

signals:
    void signalError(QString err);
    void signalOpen();

public slots:
    void open();
    void setError(QString err);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void removeConnection();

    bool connectionAdded = false;
    QString driver;
    QString host;
    QString login;
    QString password;
    int port = 0;
    int probeTimer = 0;
    int retryTimer = 0;
    int probeInterval;
    int retryInterval;
};

// Holds the parameters of the external database and the default connection every statement of the
// window runs on; a watcher keeps the connection alive.
class SimpleSQL : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultProbeInterval = 1000;
    static constexpr int defaultRetryInterval = 3000;

    explicit SimpleSQL(QObject *parent = nullptr);
    ~SimpleSQL() override;

    // Refuses a database name outside the identifier pattern: the text goes out through
    // signalError and no connection starts.
    bool setParameters(const QString &driver, const QString &databaseName, const QString &host, int port,
                       const QString &login, const QString &password);
    void stopWatcher();
    // The plain tables of the database, named exactly as the server keeps them.
    QStringList tables() const;
    void reportError(const QString &text);
    // The database's own text where it gives one, else the driver's.
    void reportError(const QSqlError &error);
    // A failed statement of the window. A lost connection, and a missing table (which the next
    // opening creates), go to reportError: the connection is opened anew 3 s later. Any other
    // cause a reconnect cannot mend (syntax, rights, a missing column) is shown through
    // signalError and written once per cause to the critical log; the connection stays open.
    void statementFailed(const QSqlError &error, const QString &statement);

    bool isConnected() const { return connected; }
    QString currentConnectionName() const { return connectionName; }
    QString databaseNameParameter() const { return databaseName; }
    QString driverName() const { return driver; }
    bool isWatching() const { return thread != nullptr; }

    // Settable for tests; take effect at the next setParameters.
    void setIntervals(int probe, int retry);

    static QString invalidNameText(const QString &name);

signals:
    void signalErrorForWatcher(QString err);
    void signalError(QString err);
    void signalOpen();

public slots:
    void close();
    void open();
    void error(QString err);

private:
    void createWatcher(QThread *startedThread);

    bool connected = false;
    QString connectionName;
    QString driver;
    QString databaseName;
    QString host;
    QString login;
    QString password;
    int port = 0;
    QThread *thread = nullptr;
    QPointer<WatcherSQL> watcher;
    int probeInterval = defaultProbeInterval;
    int retryInterval = defaultRetryInterval;
    // Texts of the statement faults already logged since the parameters were set.
    QSet<QString> loggedCauses;
};
