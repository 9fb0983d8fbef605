/*
 * Carries the current row of the device tree into the device information, hands arriving speeds
 * and analog values to the models that show them, and points the events page or the duty tables at
 * a unit given by number. The tree handler arms a one-shot timer whose slot calls the handler
 * again, so the information keeps refreshing while its tab is in front. The slots for a given unit
 * work through the widgets: setting a current row runs the change handler of that list, and the
 * later steps rely on what it has refilled.
 */
#include "client/mainwindow/mainwindow.h"

#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "server/requests/clientmessagecodes.h"
#include "ui_mainwindow.h"

#include <QTimer>

// Runs for a new current row and again from slotUpdateDevInfo with the same row, so it must bear
// repetition: a pass at level 1 asks the server for speeds, a pass at level 2 asks for analog
// values.
void MainWindow::treeDevChanged(const QModelIndex &current, const QModelIndex &)
{
    const bmDevice::Row row = deviceModel.rowOf(current);
    if (row.level < 0)
        return;
    if (row.level == 1) {
        if (ZuvivClient *link = clients.value(row.server))
            link->sendCodePKU(ClientCode::RQ_RS_SPEED, row.console);
    }
    // One refresh at a time however quickly the rows change.
    if (!devInfoRefreshPending) {
        devInfoRefreshPending = true;
        QTimer::singleShot(devInfoRefreshMs, Qt::PreciseTimer, this,
                           &MainWindow::slotUpdateDevInfo);
    }
    // Shown first, then asked for: the readings arrive for the device on show.
    if (row.level == 2) {
        devInfoServer = row.server;
        devInfoConsole = row.console;
        devInfoDevice = row.device;
    } else if (row.level == 1) {
        devInfoServer = row.server;
        devInfoConsole = row.console;
        devInfoDevice = 0;
    } else {
        devInfoServer = row.server;
        devInfoConsole = 0;
        devInfoDevice = 0;
    }
    devInfoModel.selectDevice(devInfoServer, devInfoConsole, devInfoDevice);
    if (row.level == 2 && clients.contains(row.server))
        devInfoModel.requestADC();
}

void MainWindow::slotUpdateDevInfo()
{
    // The flag falls before the handler is called, so that call can arm the next shot; the other
    // way round the refresh would stop after one round. With another tab in front or no current
    // row the chain ends until the row changes.
    devInfoRefreshPending = false;
    const QModelIndex current = ui->treeDevices->currentIndex();
    if (current.isValid() && ui->tabWidget->currentWidget() == ui->tabDevices)
        treeDevChanged(current, current);
}

void MainWindow::slotUpdateDeviceList(ushort numPKU)
{
    Q_UNUSED(numPKU);
    ui->treeDevices->expandAll();
}

void MainWindow::on_btnTreeExpande_clicked()
{
    ui->treeDevices->expandAll();
}

void MainWindow::on_btnTreeCollapse_clicked()
{
    ui->treeDevices->collapseAll();
}

void MainWindow::slotShowADC(ushort numPKU, ushort fsh)
{
    wadc.showADC(numPKU, fsh);
}

void MainWindow::slotUpdateRS(ushort pkuAddr, uint speed1, uint speed60)
{
    devInfoModel.setRS(pkuAddr, speed1, speed60);
}

void MainWindow::slotUpdateADC(ushort pkuAddr, ushort fsh, uchar adc)
{
    // The information keeps only the values of the device it shows.
    devInfoModel.setADC(pkuAddr, fsh, adc);
    wadc.slotUpdateADC(pkuAddr, fsh, adc);
}

namespace {

// The first item of a filter list whose number (its text up to the first space) is number;
// `fallback` when none is.
int itemOfNumber(const QComboBox *box, uint number, int fallback)
{
    const QString wanted = QString::number(number);
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).section(QLatin1Char(' '), 0, 0) == wanted)
            return i;
    return fallback;
}

} // namespace

void MainWindow::slotChangeInfo(ushort nPKU, ushort nUnit, unitType nType)
{
    if (!ui->checkBoxTabEvents->isChecked() || !registry)
        return;
    ui->cBoxTReport->setCurrentIndex(0);
    // With the report kind already 0 the line above raises no signal, so the reset is called here
    // as well; criteria left from an earlier filter would otherwise narrow the result.
    on_buttonDefaultFilter_clicked();
    // Row 0 is the all-consoles row; choosing the console refills the filter lists for it.
    const qsizetype position = registry->mapPKU.keys().indexOf(nPKU);
    if (!ui->viewListPkuE->isHidden() && position >= 0 && ui->viewListPkuE->model())
        ui->viewListPkuE->setCurrentIndex(ui->viewListPkuE->model()->index(int(position) + 1, 0));

    // The items are looked up in the boxes themselves, so the position is the one shown.
    const auto chooseDevice = [this](uint device) {
        // Device 0 takes the fixed item 1 instead of a lookup; an address that is not listed falls
        // back to item 0, the "all" entry.
        ui->comboBoxFG_DEVICE->setCurrentIndex(
            device == 0 ? 1 : itemOfNumber(ui->comboBoxFG_DEVICE, device, 0));
    };
    switch (nType) {
    case unitPartition:
        ui->comboBoxFG_PART->setCurrentIndex(itemOfNumber(ui->comboBoxFG_PART, nUnit, 0));
        break;
    case unitZone:
    case unitRelay:
    case unitReader: {
        QRadioButton *kind = nType == unitZone    ? ui->radioButtonFG_USH
                             : nType == unitRelay ? ui->radioButtonFG_URL
                                                  : ui->radioButtonFG_URD;
        kind->setChecked(true);
        // The low byte is the number within the device, the high byte the device: 0x0503 becomes
        // unit 3 on device 5.
        ui->spinBoxFG_UNIT->setValue(nUnit & 0xFF);
        chooseDevice(nUnit >> 8);
        break;
    }
    case unitDevice:
        chooseDevice(nUnit & 0xFF);
        break;
    default:
        chooseDevice(nUnit >> 8);
        break;
    }
    on_buttonSetFilter_clicked();
    ui->tabWidget->setCurrentWidget(ui->tabEvents);
}

void MainWindow::slotChangeNum(ushort nPKU, ushort nUnit, unitType nType)
{
    // Clearing drops the current index too, so a row that was current before counts as changed
    // when chosen again and its handler runs.
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(ui->tablePKU2),
                                    static_cast<QAbstractItemView *>(ui->tableParts),
                                    static_cast<QAbstractItemView *>(ui->tableSh)})
        if (view->selectionModel())
            view->selectionModel()->clear();
    if (!registry)
        return;
    ZuvivPKU *console = registry->mapPKU.value(nPKU);
    if (!console)
        return;
    const auto select = [](QAbstractItemView *view, qsizetype row) {
        if (row < 0 || !view->model() || row >= view->model()->rowCount())
            return;
        view->setCurrentIndex(view->model()->index(int(row), 0));
    };
    // The change handler loads the console into partsModel and dutyShModel, which is why the
    // partition is looked up after this.
    select(ui->tablePKU2, registry->mapPKU.keys().indexOf(nPKU));

    quint16 part = 0;
    switch (nType) {
    case unitPartition:
        if (nUnit != 0)
            select(ui->tableParts, partsModel.parts().indexOf(nUnit));
        return;
    case unitZone:
        part = console->config.shPart.value(nUnit, 0);
        break;
    case unitRelay:
        part = console->getRelayPart(nUnit);
        break;
    case unitDevice:
        part = console->config.devicePart.value(quint8(nUnit & 0xFF), 0);
        break;
    default:
        return;
    }
    if (part == 0)
        return;
    select(ui->tableParts, partsModel.parts().indexOf(part));
    // Selecting the partition refilled the zone table for it.
    qsizetype row = -1;
    if (nType == unitZone) {
        row = dutyShModel.zones().indexOf(nUnit);
    } else if (nType == unitRelay) {
        // Exits follow the zones and devices follow the exits in one table: with zoneBoundary 10
        // the exit at position 1 is row 11. tableShChanged does the reverse.
        const qsizetype at = dutyShModel.exits().indexOf(nUnit);
        row = at < 0 ? -1 : dutyShModel.zoneBoundary() + at;
    } else {
        const qsizetype at = dutyShModel.devices().indexOf(quint8(nUnit & 0xFF));
        row = at < 0 ? -1 : dutyShModel.exitBoundary() + at;
    }
    select(ui->tableSh, row);
}
