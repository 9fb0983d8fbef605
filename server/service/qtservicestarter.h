#pragma once

#include <QObject>

class QtServiceBase;

// Calls the service's start once the application's event loop runs.
class QtServiceStarter : public QObject
{
    Q_OBJECT
public:
    explicit QtServiceStarter(QtServiceBase *service);

public slots:
    void slotStart();

private:
    QtServiceBase *service;
};
