#include "client/mainwindow/mainwindow.h"

#include "client/app/clientconstants.h"
#include "client/app/privatefiles.h"
#include "client/models/bmalarmevents.h"
#include "client/models/bmevents.h"
#include "ui_mainwindow.h"

#include <QLabel>

// Clicked handlers store their option at once (setting a box from the options file at start
// writes nothing); toggled handlers make the visible effect, at start as well.

void MainWindow::on_requestNotAllADC_clicked(bool checked)
{
    // The clock's tick reads the box.
    options->setValue(optionkeys::requestNotAllADC, checked);
}

void MainWindow::on_cBoxControlRL_clicked(bool checked)
{
    options->setValue(optionkeys::controlRl, checked);
}

void MainWindow::on_displayNameAllParts_clicked(bool checked)
{
    options->setValue(optionkeys::displayNameAllParts, checked);
}

void MainWindow::on_displayNameAllParts_toggled(bool checked)
{
    ui->labelPartName->setVisible(!checked);
    for (QLabel *label : std::as_const(partLabels)) {
        if (label)
            label->setVisible(checked);
    }
}

void MainWindow::on_namePKUinEvents_clicked(bool checked)
{
    options->setValue(optionkeys::namePKUinEvents, checked);
}

void MainWindow::on_namePKUinEvents_toggled(bool checked)
{
    // Each model resets itself around the change.
    if (eventsModel)
        eventsModel->setShowPkuName(checked);
    if (dutyEventsModel)
        dutyEventsModel->setShowPkuName(checked);
    if (alarmEvents)
        alarmEvents->setShowPkuName(checked);
}

void MainWindow::showPage(QWidget *page, bool shown)
{
    const int index = ui->tabWidget->indexOf(page);
    if (index < 0)
        return;
    ui->tabWidget->setTabEnabled(index, shown);
    ui->tabWidget->setTabVisible(index, shown);
}

// The tab boxes are stored only when the program quits (aboutToQuit).
void MainWindow::on_checkBoxTabAlarm_toggled(bool checked)
{
    showPage(ui->tabAlarms, checked);
}

void MainWindow::on_checkBoxTabDuty_toggled(bool checked)
{
    showPage(ui->tabDuty, checked);
}

void MainWindow::on_checkBoxTabEvents_toggled(bool checked)
{
    showPage(ui->tabEvents, checked);
}

void MainWindow::on_checkBoxTabDevices_toggled(bool checked)
{
    showPage(ui->tabDevices, checked);
}

void MainWindow::on_checkBoxTabLogin_toggled(bool checked)
{
    showPage(ui->tabOperator, checked);
}

void MainWindow::on_checkBoxTabAbout_toggled(bool checked)
{
    showPage(ui->tabAbout, checked);
}
