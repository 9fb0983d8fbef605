#pragma once

#include <QString>

// Inspects and commands an installed service from any process of the same user.
class QtServiceController
{
public:
    explicit QtServiceController(const QString &name);
    virtual ~QtServiceController();

    QString serviceName() const;
    bool checkInstalled() const;
    bool checkRunning() const;
    QString registeredPath() const;
    // The "description" of the registration, not the built-in one.
    QString registeredDescription() const;
    // The registration's integer under key; fallback when absent.
    int registeredValue(const QString &key, int fallback) const;

    // Starts the registered program file detached when installed and not running.
    bool start() const;
    bool stop() const;
    bool pause() const;
    bool resume() const;
    bool sendCommand(int code) const;
    bool uninstall() const;

    // Registers the service; prints what the host prints and returns the exit code.
    static int install(const QString &name, const QString &programPath, const QString &description,
                       int startupType);

private:
    QString name;
};
