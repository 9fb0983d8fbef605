#pragma once

// A tray platform for tests: reports a tray where the offscreen platform has none and keeps
// every icon it made, so that tests read its tool tip, picture, menu and visibility and trigger
// its activation (emit icon->activated(...)).

#include "client/app/systemtrayicon.h"

#include <QList>
#include <QPointer>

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
