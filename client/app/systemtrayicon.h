#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QMenu;

// How the program reaches the desktop's tray: whether there is one, and a new icon for it. The
// desktop's own is the default; tests put one in that reports a tray where the platform has none.
class TrayPlatform
{
public:
    virtual ~TrayPlatform() = default;
    virtual bool isSystemTrayAvailable() const = 0;
    // A new, hidden icon owned by parent.
    virtual QSystemTrayIcon *createIcon(QObject *parent) = 0;
};

// The platform every tray holder uses from now on; null gives back the desktop's own.
void setTrayPlatform(TrayPlatform *platform);
TrayPlatform *trayPlatform();

// The program's icon in the desktop's tray with its two-entry menu. Off: no icon, no menu, and
// closing the last window quits. On: icon and menu shown, and closing the last window does not
// quit. The main window turns it on and off and receives its signals. GUI thread only.
class SystemTrayIcon : public QObject
{
    Q_OBJECT

public:
    // Connects queuedQuit to the application's quit, queued: the quit runs from the event loop
    // once the emitting code (a menu entry's trigger) has returned.
    SystemTrayIcon();
    ~SystemTrayIcon() override;

    // Turns the icon on; false when it was on already or the desktop has no tray (nothing
    // changes then).
    bool showIcon();
    // Turns the icon off; closing the last window quits again.
    void hideIcon();

    bool isOn() const { return icon != nullptr; }

    QSystemTrayIcon *icon = nullptr;
    QMenu *menu = nullptr;
    QAction *showAction = nullptr;
    QAction *quitAction = nullptr;

signals:
    void queuedQuit();
    void signalShow();
    void signalActivated(QSystemTrayIcon::ActivationReason reason);

private:
    // later: deleteLater (a menu entry may still be running); else at once (no event loop
    // will run the deferred deletes after the window is gone).
    void dropIcon(bool later);
};
