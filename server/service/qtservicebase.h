#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QtServiceBasePrivate;

// The service host: runs a program without a user interface as a service of its own kind,
// registered in the user's settings and commanded over a Unix-domain control socket.
class QtServiceBase
{
public:
    enum ServiceFlag { Default = 0x00, CanBeSuspended = 0x01, CannotBeStopped = 0x02 };
    enum StartupType { AutoStartup = 0, ManualStartup = 1 };

    QtServiceBase(int argc, char **argv, const QString &name);
    virtual ~QtServiceBase();

    QString serviceName() const;
    QString serviceDescription() const;
    void setServiceDescription(const QString &description);
    StartupType startupType() const;
    void setStartupType(StartupType type);
    int serviceFlags() const;
    void setServiceFlags(int flags);
    QStringList arguments() const;

    // Examines argument 1 and returns the program's exit code.
    int exec();

    static QtServiceBase *instance();

protected:
    virtual void start() = 0;
    virtual void stop() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void handleCommand(int code) { Q_UNUSED(code) }
    virtual void makeApplication(int &argc, char **argv) = 0;
    virtual int runApplication() = 0;

private:
    friend class QtServiceBasePrivate;
    friend class QtServiceSysPrivate;
    friend class QtServiceStarter;
    std::unique_ptr<QtServiceBasePrivate> d;
};

template <typename Application>
class QtService : public QtServiceBase
{
public:
    QtService(int argc, char **argv, const QString &name) : QtServiceBase(argc, argv, name) {}

protected:
    Application *application() const { return app; }
    void makeApplication(int &argc, char **argv) override { app = new Application(argc, argv); }
    int runApplication() override { return app->exec(); }

private:
    // Not owned: the host deletes the application object at the end of the run.
    Application *app = nullptr;
};
