#pragma once

// A tray platform for tests: reports a tray where the offscreen platform has none and keeps
// every icon it made, so that tests read its tool tip, picture, menu and visibility and trigger
// its activation (emit icon->activated(...)).

#include "client/app/systemtrayicon.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QTimer>

class FakeTray : public TrayPlatform
{
public:
    FakeTray() { setTrayPlatform(this); }
    ~FakeTray() override { setTrayPlatform(nullptr); }

    bool isSystemTrayAvailable() const override { return available; }
    QSystemTrayIcon *createIcon(QObject *parent) override
    {
        auto *icon = new QSystemTrayIcon(parent);
        icons.append(icon);
        return icon;
    }

    // The icon made last, null when it is gone.
    QSystemTrayIcon *last() const { return icons.isEmpty() ? nullptr : icons.constLast().data(); }

    bool available = true;
    QList<QPointer<QSystemTrayIcon>> icons;
};

// Runs the application's event loop until something quits it (the tray's Quit, the last window
// closed); false when nothing did within the bound (the loop is then ended by the guard).
inline bool loopEndsByItself(int boundMs = 5000)
{
    bool guardFired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&guardFired] {
        guardFired = true;
        QCoreApplication::exit(1);
    });
    guard.start(boundMs);
    const int code = QCoreApplication::exec();
    return !guardFired && code == 0;
}
