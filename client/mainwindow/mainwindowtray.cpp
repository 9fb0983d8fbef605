/*
 * Governs the tray icon, hiding to it and whether the window may close. Two boxes are tied
 * together: hiding needs the icon, so ticking checkBoxHide also ticks checkBoxTray, and clearing
 * checkBoxTray clears checkBoxHide. Closing by any route ends in closeEvent, which decides from
 * the boxes and from exitRequested.
 */
#include "client/mainwindow/mainwindow.h"

#include "client/app/autostart.h"
#include "client/app/clientconstants.h"
#include "client/app/clientdialogs.h"
#include "client/app/privatefiles.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QCloseEvent>

void MainWindow::startTray()
{
    // The box shows whether the autostart entry exists, not a stored option.
    ui->checkBoxAutoStart->setChecked(autoStartExists(QCoreApplication::applicationFilePath()));

    trayRetryTimer.setSingleShot(true);
    trayRetryTimer.setTimerType(Qt::CoarseTimer);
    // 0 is a QTimer's initial interval, so one set beforehand is kept; otherwise the second look
    // comes after 3000 ms.
    if (trayRetryTimer.interval() == 0)
        trayRetryTimer.setInterval(3000);
    // UniqueConnection keeps a repeated call from making retryTray run twice per timeout.
    connect(&trayRetryTimer, &QTimer::timeout, this, &MainWindow::retryTray, Qt::UniqueConnection);

    if (!minimizeStartup)
        return;
    if (trayPlatform()->isSystemTrayAvailable())
        setTrayIcon(true);
    else
        trayRetryTimer.start();
}

// The timer is single-shot and not started again here, so this is the last look for a tray.
void MainWindow::retryTray()
{
    if (trayPlatform()->isSystemTrayAvailable()) {
        // The operator may have switched the tray off before the look.
        if (ui->checkBoxTray->isChecked())
            setTrayIcon(true);
    } else if (minimizeToTray) {
        // Without a tray a window that starts hidden could never be reached.
        showMaximized();
    }
}

void MainWindow::setTrayIcon(bool on)
{
    if (!on) {
        // Showing the icon connects these signals again; old connections left in place would
        // handle each click twice.
        disconnect(&trayHolder, nullptr, this, nullptr);
        trayHolder.hideIcon();
        return;
    }
    if (!trayHolder.showIcon())
        return;
    connect(&trayHolder, &SystemTrayIcon::signalShow, this, &MainWindow::slotShowWindow);
    connect(&trayHolder, &SystemTrayIcon::signalActivated, this, &MainWindow::slotTrayActivated);
}

void MainWindow::slotShowWindow()
{
    if (!isVisible())
        showMaximized();
    activateWindow();
    raise();
}

// A plain click toggles the window; other activation reasons are ignored.
void MainWindow::slotTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (isVisible()) {
        // Goes through closeEvent, so hiding from the tray follows the same rules as the window's
        // close button.
        close();
        return;
    }
    showMaximized();
    activateWindow();
    raise();
}

void MainWindow::on_checkBoxHide_clicked(bool checked)
{
    options->setValue(optionkeys::minimizeToTray, checked);
    if (checked && !ui->checkBoxTray->isChecked()) {
        ui->checkBoxTray->setChecked(true);
        // setChecked emits no clicked signal, so the other handler is called directly to store its
        // option and show the icon. It does not call back, since it acts on this box only when
        // unticked.
        on_checkBoxTray_clicked(true);
    }
}

void MainWindow::on_checkBoxTray_clicked(bool checked)
{
    options->setValue(optionkeys::minimizeStartup, checked);
    if (!checked && ui->checkBoxHide->isChecked()) {
        ui->checkBoxHide->setChecked(false);
        on_checkBoxHide_clicked(false);
    }
    setTrayIcon(checked);
}

void MainWindow::on_showIfAlarm_clicked(bool checked)
{
    options->setValue(optionkeys::showIfAlarm, checked);
}

void MainWindow::on_cbNotClose_clicked(bool checked)
{
    options->setValue(optionkeys::notClose, checked);
}

void MainWindow::on_pBtnExit_clicked()
{
    // Set before the quit is queued, so that closeEvent lets the window go even when closing is
    // forbidden.
    exitRequested = true;
    emit queuedQuit();
}

void MainWindow::on_checkBoxAutoStart_clicked(bool checked)
{
    const QString program = QCoreApplication::applicationFilePath();
    if (checked) {
        // A failed write or removal puts the box back to its former state; setChecked does not run
        // this handler again.
        if (!writeAutoStart(program))
            ui->checkBoxAutoStart->setChecked(false);
    } else if (!removeAutoStart(program)) {
        ui->checkBoxAutoStart->setChecked(true);
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The photo window closes with the window and shows again after it (MainWindowMedia).
    wadc.close();

    // Closing is refused in one case: cbNotClose ticked, checkBoxTray clear and no exit requested.
    // With the tray box ticked the close is accepted, as the icon can bring the window back.
    if (!ui->cbNotClose->isChecked() || ui->checkBoxTray->isChecked() || exitRequested) {
        ui->treeDevices->setCurrentIndex(QModelIndex());
        event->accept();
        return;
    }
    clientdialogs::showBox(QMessageBox::Information, this, QStringLiteral("АРМ Морв"),
                           QStringLiteral("Запрещено закрывать программу"));
    event->ignore();
}
