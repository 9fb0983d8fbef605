#pragma once

#include <QString>
#include <QTemporaryDir>

// Real database servers for tests, each in its own temporary folder, listening on a free port of
// 127.0.0.1 only, with a superuser "morv" whose password is password(). Neither server runs as
// root: under root, PostgreSQL runs as the system user "postgres" and MariaDB as "mysql".
class SqlTestServer
{
public:
    virtual ~SqlTestServer() = default;

    // Creates the data folder at the first call; starts on the same port every time.
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual QString driver() const = 0;

    bool isRunning() const { return running; }
    quint16 port() const { return serverPort; }
    QString login() const { return QStringLiteral("morv"); }
    QString password() const { return QStringLiteral("m0rv-pw"); }
    // Why the last start failed (output of the failing program).
    QString errorText() const { return lastError; }

protected:
    bool prepareFolder();
    bool run(const QString &program, const QStringList &arguments, int timeoutMs);

    QTemporaryDir dir;
    bool initialised = false;
    bool running = false;
    quint16 serverPort = 0;
    QString lastError;
    QString runAs; // system user the server runs as when the test runs as root
};

class PostgresTestServer : public SqlTestServer
{
public:
    ~PostgresTestServer() override { stop(); }
    bool start() override;
    void stop() override;
    QString driver() const override { return QStringLiteral("QPSQL"); }
};

class MariaDbTestServer : public SqlTestServer
{
public:
    ~MariaDbTestServer() override { stop(); }
    bool start() override;
    void stop() override;
    QString driver() const override { return QStringLiteral("QMYSQL"); }

private:
    qint64 pid = 0;
};
