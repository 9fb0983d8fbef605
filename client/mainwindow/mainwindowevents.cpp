// The events page: the journal chosen, the filter panel and its report kinds, the counters,
// the display options, the record chosen on either event table and the column menu.

#include "client/mainwindow/mainwindow.h"

#include "client/app/clientconstants.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivsevents.h"
#include "client/link/zuvivstatic.h"
#include "client/models/bmevents.h"
#include "client/models/bmeventsproxy.h"
#include "client/models/bmpkulist.h"
#include "server/model/packeddatetime.h"
#include "ui_mainwindow.h"

#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSettings>

namespace {

// The number before the first blank, when it is a decimal number below 65536.
bool leadingNumber(const QString &text, quint16 *number)
{
    // "12 Hall" gives 12. On failure *number is left as it was, so the caller's own value stands.
    bool ok = false;
    const uint value = text.section(QLatin1Char(' '), 0, 0).simplified().toUInt(&ok);
    if (!ok || value > 0xFFFF)
        return false;
    *number = quint16(value);
    return true;
}

// A device or reader piece: a number below 65536 whose low byte is not 0 gives that byte.
bool lowByte(const QString &piece, quint8 *value)
{
    // 259 is 0x0103 and gives 3; 256 has a low byte of 0 and is refused, like text that is no
    // number.
    bool ok = false;
    const uint number = piece.simplified().toUInt(&ok);
    if (!ok || number > 0xFFFF || (number & 0xFF) == 0)
        return false;
    *value = quint8(number & 0xFF);
    return true;
}

} // namespace

void MainWindow::fillFilterLists()
{
    if (!registry || !eventsSource)
        return;
    fillFilterLists(eventsSource->selectedKey());
}

// The registry's lists begin with their "all" entries.
void MainWindow::fillFilterLists(quint16 key)
{
    // Every refill sets the lists back to their first items, so criteria have to be chosen after
    // it. The registry is not checked here; the callers do that.
    ui->comboBoxFG_PART->clear();
    ui->comboBoxFG_PART->addItems(registry->getListPartsText(key));
    ui->comboBoxFG_DEVICE->clear();
    ui->comboBoxFG_DEVICE->addItems(registry->getListDevicesText(key));
    ui->cBoxFG_Rd->clear();
    ui->cBoxFG_Rd->addItems(registry->getListReadersText(key));
    ui->comboBoxFG_USER->clear();
    ui->comboBoxFG_USER->addItems(registry->getListUsersText(key));
}

void MainWindow::pkuListEventChanged(const QModelIndex &current, const QModelIndex &previous)
{
    Q_UNUSED(previous);
    if (current.row() < 0 || !eventsSource)
        return;
    // The key is chosen first: the filter lists below are filled for the key the source reports as
    // selected.
    eventsSource->selectPKU(current.row());
    bottomScroller.scroll(ui->tableAllEvents);
    fillFilterLists();
    updateEventsStatistics(0);
}

void MainWindow::updateCBoxUser(ushort pkuNum, ushort n)
{
    Q_UNUSED(n);
    if (!registry || !eventsSource)
        return;
    const quint16 key = eventsSource->selectedKey();
    // Key 0 stands for all consoles, whose user list takes in a change at each of them; otherwise
    // only the selected console matters.
    if (key != 0 && pkuNum != key)
        return;
    ui->comboBoxFG_USER->clear();
    ui->comboBoxFG_USER->addItems(registry->getListUsersText(key));
}

void MainWindow::updateEventsStatistics(ushort pkuNum)
{
    Q_UNUSED(pkuNum);
    if (!eventsModel)
        return;
    const QString all = QString::number(eventsModel->rowCount());
    ui->labelEACount->setText(all);
    // While a filter pass runs its count is not known yet: the label keeps its last text.
    if (eventFilterApplied && eventsFilter && eventsFilter->isFiltering())
        return;
    ui->labelEFCount->setText(
        eventFilterApplied && eventsFilter ? QString::number(eventsFilter->rowCount()) : all);
}

namespace {
// The order of the boxes is the order of the bits in the filter's kinds, where NOGROUP is bit 0
// and RELAY bit 9; the bit array there has room for these ten.
QList<QCheckBox *> groupBoxes(Ui::MainWindow *ui)
{
    return {ui->checkBoxFG_NOGROUP, ui->checkBoxFG_FIRES,  ui->checkBoxFG_ALARM,
            ui->checkBoxFG_FAULT,   ui->checkBoxFG_PARMD,  ui->checkBoxFG_SARMD,
            ui->checkBoxFG_SERVICE, ui->checkBoxFG_TECHNO, ui->checkBoxFG_ACCESS,
            ui->checkBoxFG_RELAY};
}
} // namespace

void MainWindow::on_checkBoxFG_All_toggled(bool checked)
{
    // The two boxes switch each other off. It ends after one step, because the opposite handler
    // skips this part when called with false.
    if (checked)
        ui->checkBoxFG_ONLYALARMS->setChecked(false);
    for (QCheckBox *box : groupBoxes(ui))
        box->setChecked(checked);
}

void MainWindow::on_checkBoxFG_ONLYALARMS_toggled(bool checked)
{
    if (checked)
        ui->checkBoxFG_All->setChecked(false);
    for (QCheckBox *box : groupBoxes(ui))
        box->setEnabled(!checked);
}

void MainWindow::on_checkBoxFG_DATE_toggled(bool checked)
{
    if (checked && mergedEvents && mergedEvents->getCount() > 0) {
        // The fields are preset from the first and the last record of the merged journal, widened
        // to whole days: 00:00:00 of one date to 23:59:59 of the other. An empty journal leaves
        // them unchanged.
        const int last = int(mergedEvents->getCount()) - 1;
        const QDate first = packedToDateTime(mergedEvents->getDate(0)).date();
        const QDate end = packedToDateTime(mergedEvents->getDate(last)).date();
        ui->dateTimeEditFG_B->setDateTime(QDateTime(first, QTime(0, 0, 0)));
        ui->dateTimeEditFG_E->setDateTime(QDateTime(end, QTime(23, 59, 59)));
    }
    for (QWidget *widget :
         {static_cast<QWidget *>(ui->dateTimeEditFG_B),
          static_cast<QWidget *>(ui->dateTimeEditFG_E), static_cast<QWidget *>(ui->toolDateBegin),
          static_cast<QWidget *>(ui->toolDateEnd)})
        widget->setEnabled(checked);
}

void MainWindow::on_toolDateBegin_clicked()
{
    calendarTargetEnd = false;
    calendar.setSelectedDate(ui->dateTimeEditFG_B->date());
    calendar.show();
}

void MainWindow::on_toolDateEnd_clicked()
{
    calendarTargetEnd = true;
    calendar.setSelectedDate(ui->dateTimeEditFG_E->date());
    calendar.show();
}

void MainWindow::on_buttonSetFilter_clicked()
{
    if (!eventsFilter || !eventsModel)
        return;
    QElapsedTimer stopwatch;
    stopwatch.start();
    eventFilterApplied = true;
    // The table goes back to the journal before the filter loses its source, and the parameters
    // are reset so that criteria of another report kind do not linger. Each one not set below
    // keeps its reset value.
    ui->tableAllEvents->setModel(eventsModel);
    eventsFilter->setSourceModel(nullptr);
    eventsFilter->resetParameters();

    switch (eventReportKind) {
    case 0: {
        QBitArray kinds(10);
        const QList<QCheckBox *> boxes = groupBoxes(ui);
        for (int i = 0; i < boxes.size(); ++i)
            kinds.setBit(i, boxes.at(i)->checkState() != Qt::Unchecked);
        eventsFilter->kinds = kinds;
        eventsFilter->onlyAlarms = ui->checkBoxFG_ONLYALARMS->isChecked();
        quint16 part = 0;
        if (leadingNumber(ui->comboBoxFG_PART->currentText(), &part))
            eventsFilter->part = part;
        const QString device = ui->comboBoxFG_DEVICE->currentText().section(QLatin1Char(' '), 0, 0);
        quint8 address = 255;
        // The console itself counts as device 0, a number lowByte refuses, so its item is
        // recognised by its text.
        if (device == QStringLiteral("ПКУ"))
            eventsFilter->device = 0;
        else if (lowByte(device, &address))
            eventsFilter->device = address;
        const QString eventName = ui->comboBoxFG_EVENT->currentText();
        // The box holds names and the filter needs the code, so the map is searched by value; a
        // name it does not hold leaves the event at its reset value.
        for (auto it = eventNames.cbegin(); it != eventNames.cend(); ++it)
            if (it.value() == eventName) {
                eventsFilter->event = quint8(it.key());
                break;
            }
        // These are the buttons slotChangeInfo checks for a zone, a relay and a reader.
        if (ui->radioButtonFG_USH->isChecked())
            eventsFilter->classSel = 8;
        else if (ui->radioButtonFG_URL->isChecked())
            eventsFilter->classSel = 16;
        else if (ui->radioButtonFG_URD->isChecked())
            eventsFilter->classSel = 32;
        eventsFilter->unit = quint8(ui->spinBoxFG_UNIT->value());
        if (ui->comboBoxFG_USER->currentIndex() > 0)
            eventsFilter->user = ui->comboBoxFG_USER->currentText();
        break;
    }
    case 1:
        eventsFilter->event = 32;
        if (ui->comboBoxFG_USER->currentIndex() > 0)
            eventsFilter->user = ui->comboBoxFG_USER->currentText();
        break;
    case 2: {
        eventsFilter->event = 32;
        // Item 0 is the "all" entry. For the rest the first word is taken apart at the slash: "5/3
        // Door" sets device 5 and unit 3, with the same class as the reader button of kind 0.
        if (ui->cBoxFG_Rd->currentIndex() > 0) {
            const QStringList pieces = ui->cBoxFG_Rd->currentText()
                                           .section(QLatin1Char(' '), 0, 0)
                                           .split(QLatin1Char('/'));
            quint8 value = 0;
            if (lowByte(pieces.first(), &value))
                eventsFilter->device = value;
            if (lowByte(pieces.last(), &value)) {
                eventsFilter->classSel = 32;
                eventsFilter->unit = value;
            }
        }
        break;
    }
    case 3:
    case 4:
        eventsFilter->event = 32;
        eventsFilter->zone = quint16(ui->spinBoxFG_ZONE->value());
        eventsFilter->zoneFollow = eventReportKind == 4;
        break;
    default:
        break;
    }

    eventsFilter->useDates = ui->checkBoxFG_DATE->isChecked();
    if (eventsFilter->useDates) {
        eventsFilter->dateFrom = dateTimeToPacked(ui->dateTimeEditFG_B->dateTime());
        eventsFilter->dateTo = dateTimeToPacked(ui->dateTimeEditFG_E->dateTime());
    }

    ui->filterProgress->setValue(0);
    ui->filterProgress->show();
    // The count of the journal shown: the one the pass goes over.
    eventsFilter->total = eventsModel->rowCount();
    eventsFilter->showProgress = eventsFilter->total > 100000;
    // The pass runs in slices from the event loop, so alarms and server messages are handled
    // meanwhile; the whole journal stays shown until the filtered table replaces it.
    disconnect(eventsFilter, &bmEventsProxy::signalFilterDone, this, nullptr);
    connect(eventsFilter, &bmEventsProxy::signalFilterDone, this, [this, stopwatch] {
        // Each pass connects its own lambda with its own stopwatch, and it is removed when it has
        // run; left in place it would answer the next pass too, with an old start time.
        disconnect(eventsFilter, &bmEventsProxy::signalFilterDone, this, nullptr);
        ui->tableAllEvents->setModel(eventsFilter);
        // The progress bar is shared with the export and stays while one is running.
        if (!eventExport)
            ui->filterProgress->hide();
        connectAllEventsSelection();
        updateEventsStatistics(0);
        bottomScroller.scroll(ui->tableAllEvents);
        ui->labelEFWorkTime->setText(QStringLiteral("%1 мс").arg(stopwatch.elapsed()));
    });
    // Started last: the parameters and the connection have to be in place before the first slice.
    eventsFilter->startFiltering(eventsModel);
}

void MainWindow::on_buttonDefaultFilter_clicked()
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    eventFilterApplied = false;
    // Switching off and on makes sure that the handler runs: with All already checked,
    // setChecked(true) alone would raise no signal and single group boxes cleared by hand would
    // stay cleared. Checking it also switches ONLYALARMS off.
    ui->checkBoxFG_All->setChecked(false);
    ui->checkBoxFG_All->setChecked(true);
    ui->checkBoxFG_DATE->setChecked(false);
    for (QComboBox *box :
         {ui->comboBoxFG_PART, ui->comboBoxFG_DEVICE, ui->comboBoxFG_USER, ui->comboBoxFG_EVENT})
        box->setCurrentIndex(0);
    ui->radioButtonFG_UNO->setChecked(true);
    if (eventsModel) {
        ui->tableAllEvents->setModel(eventsModel);
        if (eventsFilter) {
            // A pass still running stops here.
            if (eventsFilter->isFiltering() && !eventExport)
                ui->filterProgress->hide();
            eventsFilter->setSourceModel(nullptr);
        }
        connectAllEventsSelection();
    }
    updateEventsStatistics(0);
    bottomScroller.scroll(ui->tableAllEvents);
    ui->labelEFWorkTime->setText(QStringLiteral("%1 мс").arg(stopwatch.elapsed()));
}

void MainWindow::on_cBoxTReport_currentIndexChanged(int index)
{
    if (index == eventReportKind)
        return;
    eventReportKind = index;
    on_buttonDefaultFilter_clicked();
    if (index < 0 || index > 4)
        return;
    QWidget *rows[] = {ui->widgetFilter1, ui->widgetFilter2, ui->widgetFilter3, ui->widgetFilter4,
                       ui->widgetFilter5, ui->widgetFilter6, ui->widgetFilter7, ui->widgetFilter8};
    // Bit i: widgetFilter(i + 1) shown.
    static constexpr quint8 shown[] = {0x3F, 0x0A, 0x82, 0x42, 0x42};
    // Kind 2 has 0x82, bits 1 and 7, so widgetFilter2 and widgetFilter8 are shown; kind 0 has
    // 0x3F, the first six.
    for (int i = 0; i < 8; ++i)
        rows[i]->setVisible(shown[index] & (1 << i));
}

void MainWindow::on_comboBoxEColor_currentIndexChanged(int index)
{
    for (bmEvents *model : {eventsModel, dutyEventsModel}) {
        if (!model)
            continue;
        // The two signals make the views draw their rows again. No row moves, so the selection
        // stays, which a model reset would drop.
        emit model->layoutAboutToBeChanged();
        model->setColorMode(quint8(index));
        emit model->layoutChanged();
    }
}

void MainWindow::on_checkBoxAutoScrolAllEvents_toggled(bool checked)
{
    // The connections are kept so that exactly these can be undone; removing them first also keeps
    // a repeated call from scrolling twice.
    for (const QMetaObject::Connection &c : std::as_const(allEventsScroll))
        disconnect(c);
    allEventsScroll.clear();
    if (checked && eventsModel)
        allEventsScroll = bottomScroller.follow(ui->tableAllEvents, eventsModel);
}

void MainWindow::on_checkBoxShowTime2_toggled(bool checked)
{
    if (eventsModel)
        eventsModel->setColumnCount(checked ? 11 : 9);
}

void MainWindow::on_btnReorder_clicked()
{
    if (!mergedEvents)
        return;
    mergedEvents->reorder();
    mergedAlarms->reorder();
}

void MainWindow::currentEventChanged(const QModelIndex &current, const QModelIndex &previous)
{
    Q_UNUSED(previous);
    // The alarm tables lose their selection but keep their current index: clearSelection raises no
    // currentChanged, so no handler bound to that signal runs in turn.
    for (JournalTableView *view : {ui->tableAlarmsC, ui->tableAlarmsT})
        if (view->selectionModel())
            view->selectionModel()->clearSelection();
    const int n = current.row();
    if (n < 0 || !mergedEvents)
        return;
    showRecordOnPlans(mergedEvents->getNumPKU(n), mergedEvents, n);
}

void MainWindow::currentAllEventChanged(const QModelIndex &current, const QModelIndex &previous)
{
    Q_UNUSED(previous);
    for (JournalTableView *view : {ui->tableAlarmsC, ui->tableAlarmsT})
        if (view->selectionModel())
            view->selectionModel()->clearSelection();
    if (!mergedEvents || !eventsSource || !dutyEventsModel)
        return;
    // The row is translated step by step: row of the filtered table, row of the shown journal, row
    // of the merged journal, which is then made current in tableEvents.
    int row = current.row();
    // While a pass runs the filter is marked applied though the table still shows the journal
    // itself, so the model of the index decides whether its row needs mapping.
    if (eventFilterApplied && eventsFilter && current.model() == eventsFilter)
        row = eventsFilter->mapToSource(current).row();
    if (row < 0)
        return;
    int merged = row;
    const quint16 key = eventsSource->selectedKey();
    if (key != 0) {
        merged = findMergedEvent(key, row);
        if (merged < 0)
            return;
    }
    const QModelIndex target = dutyEventsModel->index(merged, 0);
    if (!target.isValid())
        return;
    ui->tableEvents->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
}

int MainWindow::findMergedEvent(quint16 key, int index)
{
    ZuvivIEvents *console = mergedEvents->journalOf(key);
    if (!console || index < 0 || quint32(index) >= console->getCount())
        return -1;
    // The merged journal runs by reception time: a binary search finds the records of the same
    // moment, and the record among them is the console's one with the same contents.
    const quint32 moment = console->getCDate(index);
    int low = 0;
    int high = int(mergedEvents->getCount());
    // Finds the first record not earlier than moment: with times 10, 20, 20, 20, 30 and moment 20
    // low ends at 1, and the scan below goes through 1 to 3 and stops at 4. It holds as long as
    // the merged journal is sorted by getCDate.
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (mergedEvents->getCDate(middle) < moment)
            low = middle + 1;
        else
            high = middle;
    }
    const int count = int(mergedEvents->getCount());
    for (int n = low; n < count && mergedEvents->getCDate(n) == moment; ++n) {
        // Several consoles can report at the same moment, hence the key and the fields compared.
        // Of records equal in all of them the first one is returned.
        if (mergedEvents->getNumPKU(n) == key &&
            mergedEvents->getDate(n) == console->getDate(index) &&
            mergedEvents->getEvent(n) == console->getEvent(index) &&
            mergedEvents->getDevUnit(n) == console->getDevUnit(index) &&
            mergedEvents->getOther1(n) == console->getOther1(index) &&
            mergedEvents->getUser(n) == console->getUser(index))
            return n;
    }
    return -1;
}

void MainWindow::on_tableEvents_clicked(const QModelIndex &index)
{
    currentEventChanged(index, index);
}

void MainWindow::on_tableAllEvents_clicked(const QModelIndex &index)
{
    currentAllEventChanged(index, index);
}

// setModel with the model already set may keep the old selection model; UniqueConnection then
// stops a second connection, which would run the handler twice.
void MainWindow::connectAllEventsSelection()
{
    // A new model gives the view a new selection model.
    if (QItemSelectionModel *selection = ui->tableAllEvents->selectionModel())
        connect(selection, &QItemSelectionModel::currentChanged, this,
                &MainWindow::currentAllEventChanged, Qt::UniqueConnection);
}

void MainWindow::toggleEventColumn(int column)
{
    if (column < 0 || column > 8)
        return;
    // In columnVisibility a set bit means hidden: a column whose bit is 0 is on show, so it gets
    // hidden and its bit becomes 1. The array needs at least nine bits.
    const bool hide = !columnVisibility.testBit(column);
    columnVisibility.setBit(column, hide);
    ui->tableEvents->setColumnHidden(column, hide);
    guiSettings->setValue(guikeys::columnState, columnVisibility);
    guiSettings->sync();
}

void MainWindow::on_tableEvents_customContextMenuRequested(const QPoint &pos)
{
    static const char *const names[] = {"Дата",     "Время",  "Событие", "Раздел",  "Зона",
                                        "Описание", "ПК/ПКУ", "Прибор",  "Хозорган"};
    QMenu menu;
    QList<QAction *> actions;
    // The entries stand in column order, so the position of the chosen action is the column
    // number.
    for (int i = 0; i < 9; ++i) {
        QAction *action = menu.addAction(QCoreApplication::translate("MainWindow", names[i]));
        action->setCheckable(true);
        action->setChecked(!columnVisibility.testBit(i));
        actions.append(action);
    }
    const QPoint global = ui->tableEvents->viewport()->mapToGlobal(pos);
    // execMenu, when set, replaces the menu's own blocking call. A menu closed without a choice
    // gives no action, indexOf returns -1 and nothing is toggled.
    QAction *chosen = execMenu ? execMenu(menu, global) : menu.exec(global);
    const int column = actions.indexOf(chosen);
    if (column >= 0)
        toggleEventColumn(column);
}
