/*
 * Links the tables of the duty page: a chosen console fills the partition and zone tables, a
 * chosen partition narrows the zone table, and a chosen row is highlighted on the plans. It also
 * keeps one block, a label and a grid, per console of the registry. slotUpdateCPKU drops the
 * blocks that no longer fit and resets the models, buildDutyBlocks adds the missing ones in slices
 * of the event loop, and showDutyBlocks reveals those held back. partViews, partLabels and
 * partModels describe the same blocks and have to change together.
 */
#include "client/mainwindow/mainwindow.h"

#include "client/link/zuvivclienta.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/link/zuvivsevents.h"
#include "client/models/bmparts.h"
#include "client/models/bmpkulist.h"
#include "client/plans/gmaps.h"
#include "ui_mainwindow.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>

#include <algorithm>
#include <iterator>

namespace {

// Console texts come from servers: escaped, a "<" in them stays a character.
QString consoleLink(const QString &description)
{
    return QStringLiteral("<a href=\"\">[%1]</a>").arg(description.toHtmlEscaped());
}

} // namespace

// The tables must have their models by now, since it is their selection models that are connected.
// The registry and the plans are connected on every call, so a second call with the same objects
// would run their slots twice.
void MainWindow::connectDuty()
{
    // The console lists get a new model with every build; the embedded models keep theirs.
    connect(ui->tablePKU1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::tablePKU1Changed);
    connect(ui->tablePKU2->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::tablePKU2Changed);
    connect(ui->tablePKU3->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::tablePKU3Changed);
    connect(ui->tablePKU4->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::tablePKU4Changed);
    connect(registry, &ZuvivCPKU::signalUpdatePart, this, &MainWindow::slotUpdatePart);
    connect(plans, &GMaps::signalChangeNum, this, &MainWindow::slotChangeNum);
    connect(plans, &GMaps::signalChangeInfo, this, &MainWindow::slotChangeInfo);
    // These selection models outlive a build; connected again each time, one change of row would
    // run its handler several times.
    if (firstRun) {
        connect(ui->tableGParts->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &MainWindow::tableGPartsChanged);
        connect(ui->tableParts->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &MainWindow::tablePartsChanged);
        connect(ui->tablePartsG->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &MainWindow::tablePartsGChanged);
        connect(ui->tableSh->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &MainWindow::tableShChanged);
        connect(ui->treeDevSh->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &MainWindow::treeDevShChanged);
        connect(ui->tViewSKUD->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &MainWindow::tViewSKUDChanged);
        connect(ui->treeDevices->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &MainWindow::treeDevChanged);
        // Server texts in plain labels.
        ui->labelPartName->setTextFormat(Qt::PlainText);
        ui->labelNote->setTextFormat(Qt::PlainText);
    }
    on_cboxNote_toggled(false);
}

void MainWindow::showUnit(quint16 key, quint16 unit, unitType type)
{
    if (!plans)
        return;
    plans->stopShowObject();
    plans->showObject(key, unit, type);
}

namespace {

// The console key at a row of the console lists; 0 when the row holds none.
quint16 listedKey(const ZuvivSEvents *source, const QModelIndex &current)
{
    if (!source)
        return 0;
    const QList<quint16> &keys = source->consoles();
    const int row = current.row();
    // An invalid index has row -1 and ends here too. The callers take 0 as no choice and return,
    // so clearing a list's current row leaves the models as they were.
    if (row < 0 || row >= keys.size())
        return 0;
    return keys.at(row);
}

} // namespace

void MainWindow::tablePKU1Changed(const QModelIndex &current, const QModelIndex &)
{
    const quint16 key = listedKey(eventsSource, current);
    if (key == 0)
        return;
    ZuvivPKU *console = registry->mapPKU.value(key);
    // The rows chosen for the previous console are dropped before the models change, so no old row
    // number is read against the new console's partitions.
    ui->tableGParts->setCurrentIndex(QModelIndex());
    ui->tablePartsG->setCurrentIndex(QModelIndex());
    if (console)
        gpartsModel.setPKU(console);
    if (console)
        partsGModel.setPKU(console);
    else
        partsGModel.clearPKU();
}

void MainWindow::tablePKU2Changed(const QModelIndex &current, const QModelIndex &)
{
    const quint16 key = listedKey(eventsSource, current);
    if (key == 0)
        return;
    ZuvivPKU *console = registry->mapPKU.value(key);
    dutyPKU = key;
    ui->tableParts->setCurrentIndex(QModelIndex());
    ui->tableSh->setCurrentIndex(QModelIndex());
    if (console)
        partsModel.setPKU(console);
    else
        partsModel.clearPKU();
    // The partition table here is not narrowed by a group, so a group still held by the model is
    // put back to all partitions.
    if (partsModel.gpart() != BmManag_Parts::allParts)
        partsModel.setGPart(BmManag_Parts::allParts);
    if (console)
        dutyShModel.setPKU(console);
    else
        dutyShModel.clearPKU();
}

void MainWindow::tablePKU3Changed(const QModelIndex &current, const QModelIndex &)
{
    const quint16 key = listedKey(eventsSource, current);
    if (key == 0)
        return;
    if (ZuvivPKU *console = registry->mapPKU.value(key))
        shModel.setPKU(console);
    else
        shModel.clearPKU();
}

void MainWindow::tablePKU4Changed(const QModelIndex &current, const QModelIndex &)
{
    const quint16 key = listedKey(eventsSource, current);
    if (key == 0)
        return;
    // Kept apart from the model because tViewSKUDChanged looks up the readers by this key.
    zonesPKU = key;
    if (ZuvivPKU *console = registry->mapPKU.value(key))
        zonesModel.setPKU(console);
    else
        zonesModel.clearPKU(true);
}

void MainWindow::tableGPartsChanged(const QModelIndex &current, const QModelIndex &)
{
    gpartsTableCurrent = true;
    const int row = current.row();
    if (row < 0 || row >= gpartsModel.groupList().size())
        return;
    const quint16 group = gpartsModel.groupAt(row);
    if (group != 0 && group != partsGModel.gpart())
        partsGModel.setGPart(group);
}

void MainWindow::tablePartsGChanged(const QModelIndex &current, const QModelIndex &)
{
    gpartsTableCurrent = false;
    const int row = current.row();
    if (row < 0)
        return;
    if (plans)
        plans->stopShowObject();
    if (row >= partsGModel.parts().size())
        return;
    const quint16 part = partsGModel.partAt(row);
    if (part != 0 && plans) {
        ZuvivPKU *console = partsGModel.pku();
        plans->showObject(console ? console->numPKU : 0, part, unitPartition);
    }
}

// The view reports no change when the row already current is clicked, so the click calls the
// handler itself and the highlight starts again. On a new row both signals arrive and the handler
// runs twice; the other click slots of the tables follow the same pattern.
void MainWindow::on_tablePartsG_clicked(const QModelIndex &index)
{
    tablePartsGChanged(index, index);
}

void MainWindow::tablePartsChanged(const QModelIndex &current, const QModelIndex &)
{
    partsTableCurrent = true;
    const int row = current.row();
    if (row < 0 || row >= partsModel.parts().size())
        return;
    const quint16 part = partsModel.partAt(row);
    if (part == 0)
        return;
    // A repeated click on the same partition skips setPart, so the zone table is left as it is.
    // slotChangeNum reads the zones right after choosing the partition, so this has to stay a
    // direct call.
    if (part != dutyShModel.part() && dutyShModel.pku())
        dutyShModel.setPart(part);
    ZuvivPKU *console = partsModel.pku();
    showUnit(console ? console->numPKU : 0, part, unitPartition);
}

void MainWindow::on_tableParts_clicked(const QModelIndex &index)
{
    tablePartsChanged(index, index);
}

void MainWindow::tableShChanged(const QModelIndex &current, const QModelIndex &)
{
    partsTableCurrent = false;
    const int row = current.row();
    if (row < 0)
        return;
    quint16 unit = 0;
    unitType type = unitDevice;
    // One table holds zones, then exits, then devices. With zoneBoundary 10 and exitBoundary 14,
    // row 12 is the exit at position 2 and row 15 the device at position 1. value gives 0 for a
    // position beyond its list.
    if (row < dutyShModel.zoneBoundary()) {
        unit = dutyShModel.zones().value(row);
        type = unitZone;
    } else if (row < dutyShModel.exitBoundary()) {
        unit = dutyShModel.exits().value(row - dutyShModel.zoneBoundary());
        type = unitRelay;
    } else {
        unit = dutyShModel.devices().value(row - dutyShModel.exitBoundary());
    }
    ZuvivPKU *console = dutyShModel.pku();
    showUnit(console ? console->numPKU : 0, unit, type);
}

void MainWindow::on_tableSh_clicked(const QModelIndex &index)
{
    tableShChanged(index, index);
}

void MainWindow::treeDevShChanged(const QModelIndex &current, const QModelIndex &)
{
    if (!current.isValid())
        return;
    const int kind = shModel.unitType(current);
    if (kind < 0)
        return;
    // unitNumber gives the device address, or device * 256 + zone or relay number (the
    // device's own number alone when the row is beyond its lists).
    const quint16 unit = shModel.unitNumber(current.row(), quint32(current.internalId()));
    if (plans) {
        plans->stopShowObject();
        // For a zone or relay the low byte is its number on the device, so 0x0500 names none and
        // is not shown; a device address other than 0 is passed on whatever its low byte.
        if (unit != 0 && (kind == unitDevice || (unit & 0xFF) != 0)) {
            ZuvivPKU *console = shModel.pku();
            plans->showObject(console ? console->numPKU : 0, unit, unitType(kind));
        }
    }
    // The two buttons are worded for the kind of row: arming for a zone, switching for a relay.
    // Other kinds of row, and a relay while cBoxControlRL is off, leave the last wording in place.
    if (kind == unitZone) {
        ui->BttnShArm->setText(QStringLiteral("Взять"));
        ui->BttnShDisarm->setText(QStringLiteral("Снять"));
    } else if (kind == unitRelay && ui->cBoxControlRL->isChecked()) {
        ui->BttnShArm->setText(QStringLiteral("Включить"));
        ui->BttnShDisarm->setText(QStringLiteral("Выключить"));
    }
}

void MainWindow::on_treeDevSh_clicked(const QModelIndex &index)
{
    treeDevShChanged(index, index);
}

// Without a current item the index is -1, which would turn into 255 as a quint8; it is raised to 0
// first.
void MainWindow::on_cBoxTypeSKUD_currentIndexChanged(int index)
{
    // setViewKind resets the model and rebuilds the name list or the tree for the kind.
    zonesModel.setViewKind(quint8(qMax(0, index)));
}

void MainWindow::tViewSKUDChanged(const QModelIndex &current, const QModelIndex &)
{
    if (current.row() < 0 || current.column() < 0 || !current.model() || !registry)
        return;
    ZuvivPKU *console = registry->mapPKU.value(zonesPKU);
    if (!console)
        return;
    // The tree mirrors the console's table of where each key holder was last seen: holders in
    // name order (kind 0), readers in ascending number (kind 1).
    const QMap<QString, quint16> &readers = console->holderReaders;
    quint16 unit = 0;
    const int kind = ui->cBoxTypeSKUD->currentIndex();
    if (kind == 1) {
        if (current.parent().isValid())
            return;
        // Top rows are the readers, each once however many holders share it: values 258, 257, 258
        // sort and shrink to 257, 258, so row 1 is reader 258.
        QList<quint16> numbers = readers.values();
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        if (current.row() >= numbers.size())
            return;
        unit = numbers.at(current.row());
    } else if (kind == 0) {
        // Here a holder is a top row and the reader its child row 0, so the holder is found
        // through the parent. QMap returns its keys sorted, which gives the name order of the
        // tree.
        const QModelIndex holder = current.parent();
        if (!holder.isValid() || current.row() != 0)
            return;
        const QList<QString> names = readers.keys();
        if (holder.row() >= names.size())
            return;
        unit = readers.value(names.at(holder.row()), 0);
    } else {
        return;
    }
    if (unit != 0)
        showUnit(zonesPKU, unit, unitReader);
}

void MainWindow::on_tViewSKUD_clicked(const QModelIndex &index)
{
    tViewSKUDChanged(index, index);
}

void MainWindow::slotShowPart(ushort pkuAddr, ushort part)
{
    if (!registry)
        return;
    ZuvivPKU *console = registry->mapPKU.value(pkuAddr);
    if (!console)
        return;
    const QString consoleText = console->getPKUDescription();
    const QString partText = console->getPartDescription(part);
    const QString stateText = console->getPartStateText(part);
    // With names shown over every block the text goes to the label of this console, as rich text
    // and therefore escaped; otherwise it goes to labelPartName, which is plain text and takes the
    // server's characters as they are.
    if (ui->displayNameAllParts->isChecked()) {
        QLabel *label = partLabels.value(pkuAddr);
        if (!label)
            return;
        label->setText(QStringLiteral("<a href=\"\">[%1]</a> %2 (%3)")
                           .arg(consoleText.toHtmlEscaped(), partText.toHtmlEscaped(),
                                stateText.toHtmlEscaped()));
    } else {
        ui->labelPartName->setText(
            QStringLiteral("[%1] %2 (%3)").arg(consoleText, partText, stateText));
    }
}

void MainWindow::slotClickedPart(ushort pkuAddr, ushort part)
{
    // Remembered with the note panel closed as well, so opening it shows the note of the partition
    // clicked last.
    notePKU = pkuAddr;
    notePart = part;
    if (ui->cboxNote->isChecked())
        refreshNote();
}

void MainWindow::refreshNote()
{
    if (!registry)
        return;
    ZuvivPKU *console = registry->mapPKU.value(notePKU);
    if (!console)
        return;
    ui->labelNote->setText(
        QStringLiteral(" Раздел %1: %2").arg(notePart).arg(console->getPartDescription(notePart)));
    ui->textNote->setPlainText(console->notes.value(notePart));
}

void MainWindow::on_cboxNote_toggled(bool checked)
{
    ui->labelNote->setVisible(checked);
    ui->textNote->setVisible(checked);
    ui->btnNote->setVisible(checked);
    if (checked)
        refreshNote();
}

void MainWindow::on_btnNote_clicked()
{
    if (!registry)
        return;
    ZuvivPKU *console = registry->mapPKU.value(notePKU);
    if (!console || !console->client)
        return;
    QString text = ui->textNote->toPlainText();
    // Everything from the first line that begins with this row of dashes is cut and not sent:
    // "call back", a line break, the dashes and more text give "call back". Dashes at the very
    // start of the text have no line break before them and are kept.
    const int cut = text.indexOf(QStringLiteral("\n--------------------"));
    if (cut >= 0)
        text.truncate(cut);
    console->client->addNote(quint8(notePKU & 0xFF), notePart, text);
}

void MainWindow::slotUpdatePart(ushort numPKU, ushort part)
{
    Q_UNUSED(numPKU);
    // Only an update for partition 0 reloads the note; the console it names does not matter, as
    // the note is fetched for notePKU.
    if (part == 0 && ui->cboxNote->isChecked())
        refreshNote();
}

void MainWindow::slotSelectedPart(ushort pkuAddr, ushort part)
{
    if (!plans)
        return;
    plans->stopShowObject();
    if (part == 0)
        return;
    // When showObject does not succeed for the partition, its first zone is tried instead.
    if (plans->showObject(pkuAddr, part, unitPartition))
        return;
    ZuvivPKU *console = registry ? registry->mapPKU.value(pkuAddr) : nullptr;
    if (!console)
        return;
    const QList<quint16> zones = console->getListPartSh(part);
    if (!zones.isEmpty())
        plans->showObject(pkuAddr, zones.first(), unitZone);
}

void MainWindow::slotPLabelLink(const QString &link)
{
    Q_UNUSED(link);
    // The link in every label is empty, so the label is known by sender() and its console by
    // finding that pointer among partLabels. Called outside a signal there is no sender and
    // nothing changes.
    auto *label = qobject_cast<QLabel *>(sender());
    for (auto it = partLabels.cbegin(); it != partLabels.cend(); ++it) {
        if (it.value() != label)
            continue;
        // isHidden tells of this grid's own state; isVisible would also be false while the page
        // itself is not on screen.
        if (PartsView *view = partViews.value(it.key()))
            view->setVisible(view->isHidden());
        return;
    }
}

// Refreshes the page after the registry changed. The blocks that no longer fit must go before
// buildDutyBlocks runs, because it takes a key present in partViews as a finished block and skips
// it.
void MainWindow::slotUpdateCPKU()
{
    if (!registry || building)
        return;

    // 1. The events filter lists of every console, back at their first items.
    fillFilterLists(0);

    // 2. Blocks of consoles that are gone, or whose console, name or partitions changed, go.
    // The others stay, emptied of their selection: a refresh costs the consoles that changed,
    // not every console of the site each time one arrives.
    const QList<ushort> keys = registry->mapPKU.keys();
    for (auto it = partViews.begin(); it != partViews.end();) {
        const ushort key = it.key();
        ZuvivPKU *console = registry->mapPKU.value(key);
        auto *model = qobject_cast<bmParts *>((*it)->model());
        QLabel *label = partLabels.value(key);
        // The pointers are compared, so a console object replaced under the same key counts as
        // changed even with equal texts. The label must hold the bare link: one that slotShowPart
        // has extended with a partition differs, and its block is built anew.
        if (console && model && label && model->pku() == console &&
            model->parts() == console->config.partDescriptions.keys() &&
            label->text() == consoleLink(console->getPKUDescription())) {
            if ((*it)->selectionModel())
                (*it)->selectionModel()->clear();
            ++it;
            continue;
        }
        delete partLabels.take(key);
        // The view goes before the model it still uses, and the model leaves partModels before it
        // is deleted. Deleted widgets leave the layout by themselves, which keeps the label and
        // grid pairs in sequence there.
        delete *it;
        partModels.removeOne(model);
        delete model;
        it = partViews.erase(it);
    }
    for (auto it = partLabels.begin(); it != partLabels.end();) {
        if (partViews.contains(it.key())) {
            ++it;
            continue;
        }
        delete *it;
        it = partLabels.erase(it);
    }
    partModels.clear();
    // Walking the map puts the models in key order, the order in which buildDutyBlocks inserts by
    // position.
    for (PartsView *view : std::as_const(partViews))
        partModels.append(qobject_cast<bmParts *>(view->model()));

    // 3. Every duty model on the first console.
    if (keys.isEmpty()) {
        dutyPKU = 0;
        zonesPKU = 0;
        gpartsModel.clearPKU();
        partsModel.clearPKU();
        partsGModel.clearPKU();
        dutyShModel.clearPKU();
        shModel.clearPKU();
        zonesModel.clearPKU(true);
    } else {
        // A refresh moves the duty tables to the console with the smallest key, whichever was
        // chosen before.
        const ushort key = keys.first();
        ZuvivPKU *console = registry->mapPKU.value(key);
        dutyPKU = key;
        zonesPKU = key;
        if (console) {
            gpartsModel.setPKU(console);
            partsGModel.setPKU(console);
            partsModel.setPKU(console);
            dutyShModel.setPKU(console);
            shModel.setPKU(console);
            zonesModel.setPKU(console);
        } else {
            partsGModel.clearPKU();
            partsModel.clearPKU();
            dutyShModel.clearPKU();
            shModel.clearPKU();
            zonesModel.clearPKU(true);
        }
        if (partsModel.gpart() != BmManag_Parts::allParts)
            partsModel.setGPart(BmManag_Parts::allParts);
    }

    // 4. One block per console, in key order: the new ones as far as this turn's share goes.
    buildDutyBlocks();

    // 5. The console lists only where there is a choice.
    QWidget *lists[] = {ui->viewListPkuE, ui->tablePKU1, ui->tablePKU2, ui->tablePKU3,
                        ui->tablePKU4};
    if (keys.size() <= 1) {
        if (!ui->viewListPkuE->isHidden())
            for (QWidget *list : lists)
                list->hide();
    } else if (ui->viewListPkuE->isHidden()) {
        for (QWidget *list : lists)
            list->show();
    }

    // 6. The analog-value window: closed when its console is gone, requests off, lists anew.
    wadc.refillConsoles();

    // 7. The device information looks its console up again (its line counters start anew).
    const quint8 server = devInfoServer;
    const quint8 consoleNumber = devInfoConsole;
    const quint8 device = devInfoDevice;
    devInfoModel.selectDevice(0, 0, 0);
    devInfoModel.selectDevice(server, consoleNumber, device);

    // 8. The photo readers.
    photoReaders.update(registry->mapPKU);
    ui->treeViewVPhoto->expandAll();
}

// Works in turns: each walks the registry from its start and skips the keys that already have a
// block, so no position has to be remembered and a registry that changed in between is met as it
// is.
void MainWindow::buildDutyBlocks()
{
    // Cleared at once, so a timer still waiting from an earlier turn finds nothing to do when this
    // call finishes the work.
    dutyBlocksPending = false;
    if (!registry || building) {
        // An early end must still release the layout and the blocks held back, or they would stay
        // hidden.
        showDutyBlocks();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const bool labelsShown = ui->displayNameAllParts->isChecked();
    int built = 0;
    QList<quint16> builtNow;
    for (auto entry = registry->mapPKU.cbegin(); entry != registry->mapPKU.cend(); ++entry) {
        const ushort key = entry.key();
        if (partViews.contains(key))
            continue;
        // At least one block per turn; the rest in the next turns, in key order.
        if (built > 0 && clock.elapsed() >= dutyBlockBudgetMs) {
            dutyBlocksPending = true;
            // Each block laid out on its own would lay out every block again: a site of 255
            // consoles held the window for a quarter of a second per turn. The blocks wait,
            // hidden, and are laid out once when the last one is built.
            if (ui->verticalLayoutParts->isEnabled()) {
                // Done once, at the first turn that runs out of time: the blocks of this turn are
                // hidden again, those of later turns are hidden as they are made. Blocks kept from
                // before stay on view.
                ui->verticalLayoutParts->setEnabled(false);
                for (quint16 earlier : std::as_const(builtNow)) {
                    partLabels.value(earlier)->hide();
                    partViews.value(earlier)->hide();
                    dutyBlocksWaiting.insert(earlier);
                }
            }
            QTimer::singleShot(0, this, [this] {
                if (dutyBlocksPending)
                    buildDutyBlocks();
            });
            return;
        }
        ZuvivPKU *console = entry.value();
        // Blocks of smaller keys are in place: label and grid of block i are items 2i, 2i + 1.
        const int position = int(std::distance(partViews.begin(), partViews.lowerBound(key)));

        auto *label = new QLabel(this);
        partLabels.insert(key, label);
        label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
        label->setTextFormat(Qt::RichText);
        label->setText(consoleLink(console ? console->getPKUDescription() : QString()));
        connect(label, &QLabel::linkActivated, this, &MainWindow::slotPLabelLink);
        // With views for keys 3 and 7, key 5 has one smaller key and gets position 1: its label
        // becomes item 2 and its grid item 3.
        ui->verticalLayoutParts->insertWidget(2 * position, label);
        label->setVisible(labelsShown);

        const QList<quint16> parts =
            console ? console->config.partDescriptions.keys() : QList<quint16>();
        // The list of partitions is a snapshot; slotUpdateCPKU compares it with the console's
        // current keys to see whether the block is out of date.
        auto *model = new bmParts(console, parts, this);
        if (console)
            connect(console, &ZuvivState::signalUpdatePart, model, &bmParts::slotUpdatePart);
        partModels.insert(position, model);

        auto *view = new PartsView(this);
        view->setModel(model);
        // setItemDelegate takes no ownership: all grids share the last entry of delegates, which
        // has to outlive them.
        view->setItemDelegate(&delegates[delegateCount - 1]);
        partViews.insert(key, view);
        ui->verticalLayoutParts->insertWidget(2 * position + 1, view);
        view->verticalHeader()->setMinimumSectionSize(22);
        view->verticalHeader()->setDefaultSectionSize(22);
        view->horizontalHeader()->setMinimumSectionSize(40);
        view->horizontalHeader()->setDefaultSectionSize(40);
        connect(view, &PartsView::signalClickedPart, this, &MainWindow::slotClickedPart);
        connect(view, &PartsView::signalSelectedPart, this, &MainWindow::slotSelectedPart);
        connect(view, &PartsView::signalShowPart, this, &MainWindow::slotShowPart);
        if (!ui->verticalLayoutParts->isEnabled()) {
            label->hide();
            view->hide();
            dutyBlocksWaiting.insert(key);
        }
        builtNow.append(key);
        ++built;
    }
    showDutyBlocks();
}

void MainWindow::showDutyBlocks()
{
    if (ui->verticalLayoutParts->isEnabled())
        return;
    ui->verticalLayoutParts->setEnabled(true);
    const bool labelsShown = ui->displayNameAllParts->isChecked();
    // The check box is read again, since it may have been switched while the blocks waited. A
    // waiting key whose block a refresh removed is not found in the maps and is passed over.
    for (quint16 key : std::as_const(dutyBlocksWaiting)) {
        if (QLabel *label = partLabels.value(key))
            label->setVisible(labelsShown);
        if (PartsView *view = partViews.value(key))
            view->show();
    }
    dutyBlocksWaiting.clear();
}
