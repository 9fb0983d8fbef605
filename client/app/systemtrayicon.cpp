/*
 * Puts a program icon with a show and a quit entry in the system tray and takes it away again.
 * showIcon builds icon and menu, dropIcon destroys both, and between them the application no
 * longer quits when its last window closes. The tray is reached through a replaceable
 * TrayPlatform.
 */
#include "client/app/systemtrayicon.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QStyle>

namespace {

class DesktopTray : public TrayPlatform
{
public:
    bool isSystemTrayAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    QSystemTrayIcon *createIcon(QObject *parent) override { return new QSystemTrayIcon(parent); }
};

DesktopTray desktopTray;
TrayPlatform *currentPlatform = nullptr;

} // namespace

void setTrayPlatform(TrayPlatform *platform)
{
    // The pointer is kept, not owned: the platform must outlive its use, and null brings back
    // desktopTray.
    currentPlatform = platform;
}

TrayPlatform *trayPlatform()
{
    return currentPlatform ? currentPlatform : &desktopTray;
}

SystemTrayIcon::SystemTrayIcon()
{
    // Queued, so quit runs from the event loop after the menu's handler has returned; qApp must
    // already exist here.
    connect(this, &SystemTrayIcon::queuedQuit, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

SystemTrayIcon::~SystemTrayIcon()
{
    QApplication::setQuitOnLastWindowClosed(true);
    // Deleted at once, since the event loop may have ended and deleteLater might then have no
    // effect.
    dropIcon(false);
}

bool SystemTrayIcon::showIcon()
{
    if (icon)
        return false;
    TrayPlatform *platform = trayPlatform();
    if (!platform->isSystemTrayAvailable())
        return false;

    // Changed only once a tray is known to exist; otherwise closing the last window would leave
    // the program running without an icon.
    QApplication::setQuitOnLastWindowClosed(false);
    const QIcon programIcon(QStringLiteral(":/icon.ico"));
    if (!menu) {
        menu = new QMenu;
        showAction = menu->addAction(programIcon, QStringLiteral("&Показать программу"));
        connect(showAction, &QAction::triggered, this, &SystemTrayIcon::signalShow);
        quitAction = menu->addAction(QApplication::style()->standardIcon(QStyle::SP_BrowserStop),
                                     QStringLiteral("&Выйти из программы"));
        connect(quitAction, &QAction::triggered, this, &SystemTrayIcon::queuedQuit);
    }
    icon = platform->createIcon(this);
    // setContextMenu does not take ownership, so dropIcon has to delete the menu itself.
    icon->setContextMenu(menu);
    icon->setToolTip(QCoreApplication::applicationName());
    icon->setIcon(programIcon);
    connect(icon, &QSystemTrayIcon::activated, this, &SystemTrayIcon::signalActivated);
    icon->setVisible(true);
    return true;
}

void SystemTrayIcon::hideIcon()
{
    QApplication::setQuitOnLastWindowClosed(true);
    // Deferred deletion lets a handler of the icon or menu call this without destroying the sender
    // during its signal.
    dropIcon(true);
}

void SystemTrayIcon::dropIcon(bool later)
{
    const auto drop = [later](QObject *object) {
        if (later)
            object->deleteLater();
        else
            delete object;
    };
    if (icon) {
        icon->setVisible(false);
        // With deferred deletion the icon outlives this call, so its signals are cut first.
        icon->disconnect(this);
        drop(icon);
        icon = nullptr;
    }
    if (menu) {
        // The actions are the menu's children: they go with it.
        showAction->disconnect(this);
        quitAction->disconnect(this);
        drop(menu);
        menu = nullptr;
        showAction = nullptr;
        quitAction = nullptr;
    }
}
