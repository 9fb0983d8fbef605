/*
 * Starts and stops private PostgreSQL and MariaDB servers for tests. Each start() sets the system
 * user, prepares the temporary folder and port, creates the database files once, launches the
 * server and then polls with real logins until one succeeds. Helper programs go through run(),
 * which switches user under root and leaves the reason of a failure in lastError. The initialised
 * flag lets a stopped server start again on its existing data, while running guards against a
 * double start or stop.
 */
#include "sqlservers.h"

#include "tests/support/freeport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStandardPaths>
#include <QThread>

#include <signal.h>
#include <unistd.h>

namespace {
// Waits until the superuser can log in, which also means the server listens.
bool waitForLogin(const QString &driver, quint16 port, const QString &login,
                  const QString &password, const QString &database, int timeoutMs, QString *error)
{
    // The port in the name keeps probes of different servers apart in Qt's global connection list.
    const QString name = QStringLiteral("sqltestserver_probe_%1").arg(port);
    QDeadlineTimer deadline(timeoutMs);
    bool ok = false;
    while (!ok && !deadline.hasExpired()) {
        {
            // The inner block destroys db before removeDatabase(), which must not be called while
            // a handle to the connection still exists.
            QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
            db.setHostName(QStringLiteral("127.0.0.1"));
            db.setPort(port);
            db.setUserName(login);
            db.setPassword(password);
            db.setDatabaseName(database);
            ok = db.open();
            if (!ok)
                *error = db.lastError().text();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        if (!ok)
            QThread::msleep(200);
    }
    return ok;
}
} // namespace

// Readies folder, port and ownership. It can be called repeatedly: start() calls it again after
// writing files as root, so that the server's user owns those too.
bool SqlTestServer::prepareFolder()
{
    if (!dir.isValid()) {
        lastError = QStringLiteral("no temporary folder");
        return false;
    }
    // Chosen only once, so a restart keeps the port.
    if (serverPort == 0)
        serverPort = testports::freeTcpPort();
    if (::geteuid() == 0 && !runAs.isEmpty()) {
        // The folder belongs to root and is private; the server's own user must own it.
        if (!run(QStringLiteral("chown"), {QStringLiteral("-R"), runAs, dir.path()}, 10000))
            return false;
    }
    return true;
}

// Runs a program to its end and returns true only for a normal exit with code 0. Otherwise
// lastError holds the program's name, its merged output and the process error.
bool SqlTestServer::run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Under root, programs run as the server's user through runuser. The exception is chown, which
    // needs root to give files away.
    if (::geteuid() == 0 && !runAs.isEmpty() && program != QLatin1String("chown")) {
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), runAs, QStringLiteral("--"), program} +
                          arguments);
    } else {
        process.start(program, arguments);
    }
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        lastError = program + QLatin1String(": ") + QString::fromLocal8Bit(process.readAll()) +
                    process.errorString();
        // Still running here means the time ran out. The message is built first, so it tells of
        // the timeout and not of the kill.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        return false;
    }
    return true;
}

namespace {
// Looks through the versioned folders in descending name order, so "16" is tried before "15", and
// falls back to the PATH. The fallback returns an empty string when the program is not found
// there.
QString pgBinary(const QString &name)
{
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    const QStringList versions =
        root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString &version : versions) {
        const QString path = root.filePath(version + QLatin1String("/bin/") + name);
        if (QFile::exists(path))
            return path;
    }
    return QStandardPaths::findExecutable(name);
}
} // namespace

bool PostgresTestServer::start()
{
    if (running)
        return true;
    // Must be set before prepareFolder() and run(), which both read it; without root it has no
    // effect.
    runAs = QStringLiteral("postgres");
    if (!prepareFolder())
        return false;
    const QString data = dir.filePath(QStringLiteral("pgdata"));
    // initdb runs once per object; later starts reuse the data folder.
    if (!initialised) {
        const QString pwFile = dir.filePath(QStringLiteral("pw"));
        QFile pw(pwFile);
        if (!pw.open(QIODevice::WriteOnly) || pw.write(password().toUtf8() + '\n') <= 0)
            return false;
        pw.close();
        prepareFolder(); // the password file too
        if (!run(pgBinary(QStringLiteral("initdb")),
                 {QStringLiteral("-D"), data, QStringLiteral("-U"), login(),
                  QStringLiteral("--pwfile=") + pwFile, QStringLiteral("--auth-host=scram-sha-256"),
                  QStringLiteral("--auth-local=trust"), QStringLiteral("-E"),
                  QStringLiteral("UTF8"), QStringLiteral("--no-sync")},
                 120000))
            return false;
        initialised = true;
    }
    // Another test can take the free port between its choice and this server's bind: a server
    // that does not start tries again on a new port.
    for (int attempt = 1;; ++attempt) {
        // The Unix socket goes into the temporary folder too, away from the system's usual place.
        // Without fsync, writes are faster but would not survive a system crash, which does not
        // matter for throw-away data.
        const QString options =
            QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off")
                .arg(serverPort)
                .arg(dir.path());
        // With -w, pg_ctl returns only when the server is up or its own 60 seconds are over. That
        // is shorter than the 90 seconds given to run(), so pg_ctl can report the failure itself.
        if (run(pgBinary(QStringLiteral("pg_ctl")),
                {QStringLiteral("-D"), data, QStringLiteral("-l"),
                 dir.filePath(QStringLiteral("server.log")), QStringLiteral("-o"), options,
                 QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                 QStringLiteral("start")},
                90000))
            break;
        // Three tries in all: a new port is picked after the first and the second failure.
        if (attempt == 3)
            return false;
        serverPort = testports::freeTcpPort();
    }
    // Set before the login check, so that stop() also ends a server that started but refused the
    // login.
    running = true;
    return waitForLogin(driver(), serverPort, login(), password(), QStringLiteral("postgres"),
                        30000, &lastError);
}

void PostgresTestServer::stop()
{
    if (!running)
        return;
    // Immediate mode skips the orderly shutdown; a later start() then recovers from the
    // write-ahead log.
    run(pgBinary(QStringLiteral("pg_ctl")),
        {QStringLiteral("-D"), dir.filePath(QStringLiteral("pgdata")), QStringLiteral("-m"),
         QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
        60000);
    running = false;
}

bool MariaDbTestServer::start()
{
    if (running)
        return true;
    runAs = QStringLiteral("mysql");
    // Temporary tables in a folder of this server's own: servers of tests that run side by side
    // must not meet in /tmp.
    const QString temporary = dir.filePath(QStringLiteral("tmp"));
    // The folder is made before prepareFolder(), so that the change of owner covers it.
    if (!QDir().mkpath(temporary) || !prepareFolder())
        return false;
    const QString data = dir.filePath(QStringLiteral("data"));
    // Without root the server runs as the present user; if USER is unset, the --user option is
    // left out.
    const QString user = ::geteuid() == 0 ? runAs : QString::fromLocal8Bit(qgetenv("USER"));
    const QString initFile = dir.filePath(QStringLiteral("init.sql"));
    if (!initialised) {
        QFile init(initFile);
        // The server runs this file at every start, not just the first, hence IF NOT EXISTS.
        const QByteArray statements =
            "CREATE USER IF NOT EXISTS 'morv'@'%' IDENTIFIED BY '" + password().toUtf8() +
            "';\nGRANT ALL PRIVILEGES ON *.* TO 'morv'@'%' WITH GRANT OPTION;\n";
        if (!init.open(QIODevice::WriteOnly) || init.write(statements) <= 0)
            return false;
        init.close();
        QStringList arguments{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                              QStringLiteral("--auth-root-authentication-method=socket"),
                              QStringLiteral("--skip-test-db"),
                              QStringLiteral("--tmpdir=") + temporary};
        if (!user.isEmpty())
            arguments << QStringLiteral("--user=") + user;
        const QString saved = runAs;
        runAs.clear(); // the install script changes the owner itself
        const bool ok = run(QStringLiteral("mariadb-install-db"), arguments, 180000);
        // Restored before the result is checked, so that a failed installation does not leave
        // runAs empty.
        runAs = saved;
        if (!ok)
            return false;
        // The init file was written after the first change of owner, so ownership is set again.
        prepareFolder();
        initialised = true;
    }
    QStringList arguments{
        QStringLiteral("--no-defaults"),
        QStringLiteral("--datadir=") + data,
        QStringLiteral("--tmpdir=") + temporary,
        QStringLiteral("--socket=") + dir.filePath(QStringLiteral("mysqld.sock")),
        QStringLiteral("--pid-file=") + dir.filePath(QStringLiteral("mysqld.pid")),
        QStringLiteral("--port=%1").arg(serverPort),
        QStringLiteral("--bind-address=127.0.0.1"),
        QStringLiteral("--skip-name-resolve"),
        QStringLiteral("--init-file=") + initFile,
        QStringLiteral("--log-error=") + dir.filePath(QStringLiteral("mysqld.err")),
        QStringLiteral("--innodb-buffer-pool-size=16M")};
    if (!user.isEmpty())
        arguments << QStringLiteral("--user=") + user;
    // Detached, the server is no child of this process, and pid is the only handle stop() has on
    // it.
    if (!QProcess::startDetached(QStringLiteral("/usr/sbin/mariadbd"), arguments, dir.path(),
                                 &pid) ||
        pid <= 0) {
        lastError = QStringLiteral("mariadbd did not start");
        return false;
    }
    // Set before the login check, so that stop() still ends the process if no login succeeds.
    running = true;
    if (!waitForLogin(driver(), serverPort, login(), password(), QString(), 60000, &lastError)) {
        QFile log(dir.filePath(QStringLiteral("mysqld.err")));
        // The end of the server's log, at most 2000 bytes, usually names the cause better than the
        // refused login.
        if (log.open(QIODevice::ReadOnly))
            lastError += QLatin1Char('\n') + QString::fromLocal8Bit(log.readAll().right(2000));
        return false;
    }
    return true;
}

void MariaDbTestServer::stop()
{
    // This guard also keeps kill() from being called with pid 0, which would signal the test's own
    // process group.
    if (!running)
        return;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    // startDetached leaves no child to wait for; the pid is gone once the server has ended.
    QDeadlineTimer deadline(60000);
    // Signal 0 sends nothing and only tests whether the process exists. A server that outlasts the
    // 60 seconds is ended with SIGKILL.
    while (::kill(static_cast<pid_t>(pid), 0) == 0 && !deadline.hasExpired())
        QThread::msleep(50);
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    running = false;
    pid = 0;
}
