/*
 * Turns the arm and disarm buttons into commands for the consoles. Each button handler passes its
 * command to a shared method, which for the grids and lists gathers the selection into a set, so
 * that a partition or zone named twice is sent once, and calls controlPart or controlSh on the
 * console of the model shown. commandAll works from the zone states of the duty console instead,
 * and commandTree acts on the tree's current item through its model.
 */
#include "client/mainwindow/mainwindow.h"

#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/link/zuvivstatic.h"
#include "client/models/bmparts.h"
#include "ui_mainwindow.h"

#include <QItemSelectionModel>

namespace {

constexpr quint8 commandArm = 2;
constexpr quint8 commandDisarm = 0;
constexpr quint8 stateArmed = 24;
constexpr quint8 stateDisarmed = 109;
constexpr quint8 stateArmFailed = 17;
// Groups up to this one (none, fires, alarms, faults, armed, disarmed) may be armed over.
constexpr quint8 lastArmableGroup = 5;

// Rows of the selection, one per selected row (column 0 only), ascending.
QList<int> selectedRows(const QAbstractItemView *view)
{
    QList<int> rows;
    if (!view->selectionModel())
        return rows;
    for (const QModelIndex &index : view->selectionModel()->selectedIndexes())
        if (index.column() == 0)
            rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

// Goes through every grid, so one press can command partitions of several consoles, each getting
// its own set.
void MainWindow::commandGrids(quint8 command)
{
    const quint8 target = command == commandArm ? stateArmed : stateDisarmed;
    // partModels is matched to partViews by position in the map's order. The counter advances in
    // the loop header so that a skipped grid does not shift the later ones.
    qsizetype position = 0;
    for (auto it = partViews.cbegin(); it != partViews.cend(); ++it, ++position) {
        bmParts *model = partModels.value(position);
        PartsView *view = it.value();
        if (!model || !view || !view->selectionModel())
            continue;
        QSet<quint16> parts;
        for (const QModelIndex &cell : view->selectionModel()->selectedIndexes()) {
            // Cells are numbered row by row: with 10 columns, row 2 and column 3 is partition
            // number 23 in the list, counted from 0. Cells after the last partition are blank and
            // ignored.
            const int at = cell.row() * model->columnCount() + cell.column();
            if (at < 0 || at >= model->parts().size())
                continue;
            parts.insert(model->parts().at(at));
        }
        ZuvivPKU *console = model->pku();
        if (!parts.isEmpty() && console)
            console->controlPart(parts, command);
        // Partitions already in the state asked for will not change: their cells clear now.
        ZuvivPKU *registered = registry ? registry->mapPKU.value(it.key()) : nullptr;
        if (!registered)
            continue;
        for (const quint16 part : std::as_const(parts))
            if (registered->partStates.value(part, 0) == target)
                model->slotUpdatePart(it.key(), part);
    }
}

void MainWindow::on_BttnPartsArm_clicked()
{
    commandGrids(commandArm);
}

void MainWindow::on_BttnPartsDisarm_clicked()
{
    commandGrids(commandDisarm);
}

// Works on whichever of the two tables is current. Selected groups are opened into their
// partitions and joined: groups with {1, 2} and {2, 3} send {1, 2, 3}. The selection is cleared
// even if nothing was sent, so a second press does not repeat the command.
void MainWindow::commandGroups(quint8 command)
{
    if (gpartsTableCurrent) {
        ZuvivPKU *console = gpartsModel.pku();
        QSet<quint16> parts;
        for (const int row : selectedRows(ui->tableGParts)) {
            const quint16 group = gpartsModel.groupAt(row);
            if (console)
                for (const quint16 part : console->config.gpartParts.value(group))
                    parts.insert(part);
        }
        if (!parts.isEmpty() && console)
            console->controlPart(parts, command);
        ui->tableGParts->selectionModel()->clearSelection();
        return;
    }
    QSet<quint16> parts;
    for (const int row : selectedRows(ui->tablePartsG))
        parts.insert(partsGModel.partAt(row));
    if (!parts.isEmpty() && partsGModel.pku())
        partsGModel.pku()->controlPart(parts, command);
    ui->tablePartsG->selectionModel()->clearSelection();
}

void MainWindow::on_BttnGPartArm_clicked()
{
    commandGroups(commandArm);
}

void MainWindow::on_BttnGPartDisarm_clicked()
{
    commandGroups(commandDisarm);
}

void MainWindow::commandParts(quint8 command)
{
    if (partsTableCurrent) {
        QSet<quint16> parts;
        for (const int row : selectedRows(ui->tableParts))
            parts.insert(partsModel.partAt(row));
        if (!parts.isEmpty() && partsModel.pku())
            partsModel.pku()->controlPart(parts, command);
        ui->tableParts->selectionModel()->clearSelection();
        return;
    }
    // Only zone rows: outputs and devices are not armed.
    QSet<quint16> zones;
    // Zones fill the rows before the boundary: with a boundary of 8, row 7 is taken and row 8 is
    // not.
    for (const int row : selectedRows(ui->tableSh))
        if (row < dutyShModel.zoneBoundary())
            zones.insert(dutyShModel.zones().value(row));
    if (!zones.isEmpty() && dutyShModel.pku())
        dutyShModel.pku()->controlSh(zones, command);
    ui->tableSh->selectionModel()->clearSelection();
}

void MainWindow::on_BttnPartArm_clicked()
{
    commandParts(commandArm);
}

void MainWindow::on_BttnPartDisarm_clicked()
{
    commandParts(commandDisarm);
}

// Takes the zones from the partitions in the configuration, so a zone that is in no partition is
// left out, and one in several goes once.
void MainWindow::commandAll(bool arm)
{
    ZuvivPKU *console = registry ? registry->mapPKU.value(dutyPKU) : nullptr;
    if (!console)
        return;
    QSet<quint16> zones;
    for (auto it = console->config.partShs.cbegin(); it != console->config.partShs.cend(); ++it) {
        for (const quint16 zone : it.value()) {
            const bool listed = console->zoneStates.contains(zone);
            const quint8 state = console->zoneStates.value(zone, 0);
            if (arm) {
                // A zone without a known state counts as state 0, and a state without a group as
                // group 0, so neither keeps it from being armed. Zones already armed are left out,
                // as are those whose state is in a group above the limit.
                if (state != stateArmed && eventGroups.value(state, 0) <= lastArmableGroup)
                    zones.insert(zone);
            } else if (listed && state == stateArmFailed) {
                zones.insert(zone);
            }
        }
    }
    // Sent also empty: the server answers every request alike.
    console->controlSh(zones, arm ? commandArm : commandDisarm);
}

void MainWindow::on_BttnPartArmAll_clicked()
{
    commandAll(true);
}

void MainWindow::on_BttnPartDisarmAll_clicked()
{
    commandAll(false);
}

// Only zones and relays react. Relays also need their own box checked, and they use 1 and 2 as
// commands, not the zone values 2 and 0. The row alone does not identify an item in a tree, so the
// internal id goes with it.
void MainWindow::commandTree(bool arm)
{
    const QModelIndex current = ui->treeDevSh->currentIndex();
    if (!current.isValid())
        return;
    const int kind = shModel.unitType(current);
    const auto id = quint32(current.internalId());
    if (kind == unitZone)
        shModel.controlSh(current.row(), id, arm ? commandArm : commandDisarm);
    else if (kind == unitRelay && ui->cBoxControlRL->isChecked())
        shModel.controlRelay(current.row(), id, arm ? 1 : 2);
}

void MainWindow::on_BttnShArm_clicked()
{
    commandTree(true);
}

void MainWindow::on_BttnShDisarm_clicked()
{
    commandTree(false);
}
