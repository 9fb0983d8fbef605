/*
 * Drives a tabbed window that shows ADC values in four tables: one bound to a console's own store,
 * three filled from single answers. A choice runs down through nested combo box signals, from
 * console to device or partition to zone, and each step writes the keys, zone sets, types and
 * versions that requests and answers later use. Requests go out by button or repeat timer to the
 * console looked up by key; answers return through the two slotUpdateADC() overloads, which drop
 * what does not match the choice. setRegistry() and then refillConsoles() must run before
 * showADC() can select a console.
 */
#include "client/models/wadc.h"

#include "ui_wadc.h"

#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "server/journal/adcvaluetext.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTime>

namespace {

// Stands for "no console chosen"; console() finds nothing under it as long as no console is
// registered with this key.
constexpr ushort noConsole = 0xFFFF;

} // namespace

WADC::WADC(QWidget *parent) : QTabWidget(parent), ui(new Ui::WADC)
{
    // Must come first: it creates the widgets used below and connects the on_<widget>_<signal>
    // slots by name, so renaming a widget or a slot silently cuts the link.
    ui->setupUi(this);
    ui->tableViewADC->setModel(&journalModel);
    ui->tableViewADC2->setModel(&logModel);
    ui->tableViewADC3->setModel(&partModel);
    ui->tableViewADC4->setModel(&deviceModel);
    // Widths are set after the models, because a table has no columns to size until it has a
    // model.
    for (QTableView *table : {ui->tableViewADC2, ui->tableViewADC3, ui->tableViewADC4}) {
        int column = 0;
        for (int width : {80, 200, 50, 90})
            table->setColumnWidth(column++, width);
    }
    for (QTableView *table :
         {ui->tableViewADC, ui->tableViewADC2, ui->tableViewADC3, ui->tableViewADC4})
        table->installEventFilter(this);

    connect(&logModel, &QAbstractItemModel::rowsInserted, ui->tableViewADC2,
            &QAbstractItemView::scrollToBottom);
    // The box starts checked, and setting up the form does not announce it; the connection is
    // unique, so the main window's own call changes nothing.
    on_checkBoxAutoScrolADC_toggled(ui->checkBoxAutoScrolADC->isChecked());

    // Single shot, so a repetition goes on only while repeat() starts the timer again.
    for (QTimer *timer : {&journalTimer, &requestTimer, &partTimer, &deviceTimer})
        timer->setSingleShot(true);
    connect(&journalTimer, &QTimer::timeout, this, &WADC::requestADC);
    connect(&requestTimer, &QTimer::timeout, this, &WADC::requestADCU);
    connect(&partTimer, &QTimer::timeout, this, &WADC::requestADCU3);
    connect(&deviceTimer, &QTimer::timeout, this, &WADC::requestADCU4);
}

WADC::~WADC()
{
    // Frees only the form's struct of pointers; the widgets are children of this window and go
    // with the base class. The registry is not owned and stays.
    delete ui;
}

void WADC::setRegistry(ZuvivCPKU *registry)
{
    // Only keeps the pointer: the lists are filled by refillConsoles() and the update signal is
    // connected by showADC().
    consoles = registry;
}

void WADC::setRepeatUnit(int milliseconds)
{
    // At least 1, since a unit of zero would make repeat() fire without pause whatever interval is
    // set.
    unitMs = qMax(milliseconds, 1);
}

quint16 WADC::leadingNumber(const QString &text)
{
    // Reads the number that starts a list item: "12 Hall" gives 12. Empty text, a first word that
    // is not a number and values from 65536 up all give 0, which the partition list uses for "all
    // partitions".
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return 0;
    bool ok = false;
    const uint number = parts.first().simplified().toUInt(&ok, 10);
    return ok && number < 65536 ? quint16(number) : 0;
}

ZuvivPKU *WADC::console(ushort key) const
{
    // Consoles are looked up by key on each use, not held by pointer, so one that has been removed
    // yields null and callers must check for it.
    return consoles ? consoles->mapPKU.value(key, nullptr) : nullptr;
}

ushort WADC::keyAt(int index) const
{
    // An emptied box reports index -1, which ends here as noConsole.
    if (!consoles || index < 0 || index >= consoles->mapPKU.size())
        return noConsole;
    // Position in the box equals position in the map only because refillConsoles() adds the items
    // in map order; sorting the boxes would pick wrong consoles.
    return consoles->mapPKU.keys().at(index);
}

quint8 WADC::deviceType(const ZuvivPKU *pku, quint8 device)
{
    // A negative result means no type was found; it becomes 255 so that it fits the unsigned byte.
    const int type = pku->getDeviceTypeFound(device);
    return type < 0 ? 255 : quint8(type);
}

quint16 WADC::deviceVersion(const ZuvivPKU *pku, quint8 device)
{
    // A device with no recorded version counts as version 0.
    return pku->liveDeviceVersions.value(device, 0);
}

QString WADC::zoneCaption(const ZuvivPKU *pku, quint16 zone)
{
    // Zone 773 is 3 * 256 + 5 and reads "3/5" plus its description. The description is put in
    // last, so a percent sign in it is not taken for a placeholder.
    return QStringLiteral("%1/%2 %3")
        .arg(zone >> 8)
        .arg(zone & 0xFF)
        .arg(pku->getShDescription(zone));
}

void WADC::fillZones(ZuvivPKU *pku, quint8 device, QComboBox *zones)
{
    // The input number must stay the first word of the item, because the zone slots read it back
    // with leadingNumber().
    for (quint8 input : pku->getListSh(device))
        zones->addItem(QStringLiteral("%1 %2").arg(input).arg(
            pku->getShDescription(quint16(device * 256 + input))));
}

// Console choice. Clearing and refilling the lists announce their new current items, so the
// first device and its first zone are chosen on their own.

void WADC::on_cboxPkuADC1_currentIndexChanged(int index)
{
    // Emptying the device box runs its slot while journalKey still names the former console, which
    // may put zones back in the list. The zone box is therefore emptied after it, and the new key
    // is set before the devices are added.
    ui->cboxDeviceADC1->setCurrentIndex(-1);
    ui->cboxDeviceADC1->clear();
    ui->cboxShADC1->setCurrentIndex(-1);
    ui->cboxShADC1->clear();
    journalKey = keyAt(index);
    if (console(journalKey))
        ui->cboxDeviceADC1->addItems(consoles->getPKUDevicesText(journalKey));
}

void WADC::on_cboxPkuADC2_currentIndexChanged(int index)
{
    ui->cboxDeviceADC2->setCurrentIndex(-1);
    ui->cboxDeviceADC2->clear();
    ui->cboxShADC2->setCurrentIndex(-1);
    ui->cboxShADC2->clear();
    // Set before addItems(), whose first item at once runs the device slot, and that slot looks up
    // the console by this key.
    requestKey = keyAt(index);
    if (console(requestKey))
        ui->cboxDeviceADC2->addItems(consoles->getPKUDevicesText(requestKey));
}

void WADC::on_cboxPkuADC2_2_currentIndexChanged(int index)
{
    ui->cboxDeviceADC2_2->setCurrentIndex(-1);
    ui->cboxDeviceADC2_2->clear();
    partKey = keyAt(index);
    // Without a console one "all partitions" item remains; its slot finds no console and returns
    // early.
    ui->cboxDeviceADC2_2->addItems(console(partKey) ? consoles->getListPartsText(partKey)
                                                    : QStringList{QStringLiteral("Все разделы")});
}

void WADC::on_cboxPkuADC2_3_currentIndexChanged(int index)
{
    ui->cboxDeviceADC2_3->setCurrentIndex(-1);
    ui->cboxDeviceADC2_3->clear();
    deviceKey = keyAt(index);
    if (console(deviceKey))
        ui->cboxDeviceADC2_3->addItems(consoles->getPKUDevicesText(deviceKey));
}

// Device, partition and zone choice.

void WADC::on_cboxDeviceADC1_currentTextChanged(const QString &arg1)
{
    ui->cboxShADC1->setCurrentIndex(-1);
    ui->cboxShADC1->clear();
    // Has to precede fillZones(): the first zone added runs the zone slot, which builds journalFsh
    // from this device.
    journalDevice = quint8(leadingNumber(arg1));
    if (ZuvivPKU *pku = console(journalKey))
        fillZones(pku, journalDevice, ui->cboxShADC1);
}

void WADC::on_cboxDeviceADC2_currentTextChanged(const QString &arg1)
{
    ui->cboxShADC2->setCurrentIndex(-1);
    ui->cboxShADC2->clear();
    requestDevice = quint8(leadingNumber(arg1));
    ZuvivPKU *pku = console(requestKey);
    if (!pku)
        return;
    // Kept for slotUpdateADC(), which needs the type and version to turn a raw value into text.
    requestType = deviceType(pku, requestDevice);
    requestVersion = deviceVersion(pku, requestDevice);
    fillZones(pku, requestDevice, ui->cboxShADC2);
}

void WADC::on_cboxShADC1_currentTextChanged(const QString &arg1)
{
    // Device in the high byte, input in the low one: device 3 and input 5 give 773. An emptied
    // list sends empty text, which counts as input 0.
    journalFsh = quint16(journalDevice * 256 + quint8(leadingNumber(arg1)));
    if (ZuvivPKU *pku = console(journalKey))
        bindJournal(pku);
}

void WADC::on_cboxShADC2_currentTextChanged(const QString &arg1)
{
    // Replaces the whole set, so this page asks for one zone at a time.
    requestZones = {quint16(requestDevice * 256 + quint8(leadingNumber(arg1)))};
}

void WADC::on_cboxDeviceADC2_2_currentTextChanged(const QString &arg1)
{
    const quint16 part = leadingNumber(arg1);
    ZuvivPKU *pku = console(partKey);
    if (!pku)
        return;
    partZones.clear();
    partTypes.clear();
    partVersions.clear();
    QList<quint16> zones;
    // Partition 0 gathers the zones of every described partition. A zone found in several is kept
    // once, since the map and the set below are keyed by zone.
    if (part == 0) {
        for (auto it = pku->config.partDescriptions.cbegin();
             it != pku->config.partDescriptions.cend(); ++it)
            zones << pku->getListPartSh(it.key());
    } else {
        zones = pku->getListPartSh(part);
    }
    QMap<quint16, QString> captions;
    for (quint16 zone : zones) {
        const quint8 device = quint8(zone >> 8);
        captions.insert(zone, zoneCaption(pku, zone));
        // Stored per device, as the zones of a partition may belong to devices of different types;
        // zones of one device just write the same entry again.
        partTypes.insert(device, deviceType(pku, device));
        partVersions.insert(device, deviceVersion(pku, device));
        partZones.insert(zone);
    }
    partModel.setZones(captions);
}

void WADC::on_cboxDeviceADC2_3_currentTextChanged(const QString &arg1)
{
    const quint8 device = quint8(leadingNumber(arg1));
    ZuvivPKU *pku = console(deviceKey);
    if (!pku)
        return;
    deviceTabType = deviceType(pku, device);
    deviceTabVersion = deviceVersion(pku, device);
    // Collects all inputs of the device; the set is used both to ask for values and to filter the
    // answers.
    deviceZones.clear();
    QMap<quint16, QString> captions;
    for (quint8 input : pku->getListSh(device)) {
        const quint16 zone = quint16(device * 256 + input);
        captions.insert(zone, zoneCaption(pku, zone));
        deviceZones.insert(zone);
    }
    deviceModel.setZones(captions);
}

void WADC::bindJournal(ZuvivPKU *pku)
{
    // The model works on the console's own store by address, so it has to be bound again when the
    // zone, device or console object changes.
    journalModel.bind(&pku->adc, journalFsh, deviceType(pku, journalDevice),
                      deviceVersion(pku, journalDevice));
}

// Requests.

void WADC::sendHistoryRequest()
{
    if (ZuvivPKU *pku = console(journalKey))
        pku->requestADCHistory(journalFsh);
}

void WADC::sendMeasureRequest(ushort key, const QSet<quint16> &zones)
{
    if (ZuvivPKU *pku = console(key))
        pku->requestADC(zones, 0);
}

void WADC::sendRequestZones()
{
    sendMeasureRequest(requestKey, requestZones);
}

void WADC::sendPartZones()
{
    sendMeasureRequest(partKey, partZones);
}

void WADC::sendDeviceZones()
{
    sendMeasureRequest(deviceKey, deviceZones);
}

void WADC::repeat(QCheckBox *box, QSpinBox *interval, QTimer &timer, void (WADC::*send)())
{
    // Ends the chain when the box is unchecked. Otherwise it sends at once and plans the next run
    // without waiting for an answer: interval 5 with a unit of 1000 ms repeats after 5 seconds.
    if (!box->isChecked())
        return;
    (this->*send)();
    // The interval is read anew each time; a restart replaces a pending repetition.
    timer.start(interval->value() * unitMs);
}

void WADC::requestADC()
{
    repeat(ui->cboxUpdateADC1, ui->sboxSecADC1, journalTimer, &WADC::sendHistoryRequest);
}

void WADC::requestADCU()
{
    repeat(ui->cboxUpdateADC2, ui->sboxSecADC2, requestTimer, &WADC::sendRequestZones);
}

void WADC::requestADCU3()
{
    repeat(ui->cboxUpdateADC2_2, ui->sboxSecADC2_2, partTimer, &WADC::sendPartZones);
}

void WADC::requestADCU4()
{
    repeat(ui->cboxUpdateADC2_3, ui->sboxSecADC2_3, deviceTimer, &WADC::sendDeviceZones);
}

void WADC::on_btnUpdateADC1_clicked()
{
    sendHistoryRequest();
}

void WADC::on_btnUpdateADC2_clicked()
{
    sendRequestZones();
}

void WADC::on_btnUpdateADC2_2_clicked()
{
    sendPartZones();
}

void WADC::on_btnUpdateADC2_3_clicked()
{
    sendDeviceZones();
}

void WADC::on_cboxUpdateADC1_toggled(bool checked)
{
    // Checking sends the first request immediately; unchecking also cancels the one already
    // planned.
    if (checked)
        requestADC();
    else
        journalTimer.stop();
}

void WADC::on_cboxUpdateADC2_toggled(bool checked)
{
    if (checked)
        requestADCU();
    else
        requestTimer.stop();
}

void WADC::on_cboxUpdateADC2_2_toggled(bool checked)
{
    if (checked)
        requestADCU3();
    else
        partTimer.stop();
}

void WADC::on_cboxUpdateADC2_3_toggled(bool checked)
{
    if (checked)
        requestADCU4();
    else
        deviceTimer.stop();
}

void WADC::uncheckRepeats()
{
    for (QCheckBox *box :
         {ui->cboxUpdateADC1, ui->cboxUpdateADC2, ui->cboxUpdateADC2_2, ui->cboxUpdateADC2_3})
        box->setChecked(false);
}

// Answers.

void WADC::slotUpdateADC(ushort pkuAddr, ushort adc1_fsh)
{
    // Refreshes only while the first tab is current and the notice is for the chosen console and
    // zone; other notices are dropped, not queued.
    if (currentWidget() != ui->tab1 || pkuAddr != journalKey || adc1_fsh != journalFsh)
        return;
    ZuvivPKU *pku = console(journalKey);
    if (!pku)
        return;
    // A console removed and registered again is a new object with a new store.
    if (journalModel.store() != &pku->adc || journalModel.zone() != journalFsh)
        bindJournal(pku);
    else
        journalModel.refresh();
}

void WADC::slotUpdateADC(ushort pkuAddr, ushort adc1_fsh, uchar adc)
{
    const QString time = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    const QString raw = QString::number(adc);
    const quint8 input = quint8(adc1_fsh & 0xFF);
    // The three tests are independent, so one answer may land in several tables. The caption can
    // come from the zone box because requestZones holds just the zone chosen there.
    if (pkuAddr == requestKey && requestZones.contains(adc1_fsh))
        logModel.append(time, ui->cboxShADC2->currentText(), raw,
                        adcValueText(requestType, input, adc, requestVersion));
    if (pkuAddr == partKey && partZones.contains(adc1_fsh)) {
        // The device is taken from the zone number, 773 giving 3, to find the type and version
        // stored when the partition was chosen.
        const quint8 device = quint8(adc1_fsh >> 8);
        partModel.updateZone(
            adc1_fsh, time, raw,
            adcValueText(partTypes.value(device, 0), input, adc, partVersions.value(device, 0)));
    }
    if (pkuAddr == deviceKey && deviceZones.contains(adc1_fsh))
        deviceModel.updateZone(adc1_fsh, time, raw,
                               adcValueText(deviceTabType, input, adc, deviceTabVersion));
}

void WADC::on_checkBoxAutoScrolADC_toggled(bool checked)
{
    if (checked)
        connect(&journalModel, &QAbstractItemModel::rowsInserted, ui->tableViewADC,
                &QAbstractItemView::scrollToBottom, Qt::UniqueConnection);
    else
        disconnect(&journalModel, &QAbstractItemModel::rowsInserted, ui->tableViewADC,
                   &QAbstractItemView::scrollToBottom);
}

// Opening, closing and the console set.

void WADC::showADC(ushort numPKU, ushort fsh)
{
    // closeEvent() cuts the link to the registry, so each opening makes it again; the unique flag
    // prevents a second one if the window was hidden without being closed.
    if (!isVisible() && consoles)
        connect(consoles, qOverload<ushort, ushort>(&ZuvivCPKU::signalUpdateADC), this,
                qOverload<ushort, ushort>(&WADC::slotUpdateADC), Qt::UniqueConnection);
    // Moving the boxes runs the whole chain of slots, so journalKey and journalFsh already hold
    // the new console and its first zone when they are compared below.
    if (numPKU != journalKey && console(numPKU)) {
        const int index = int(consoles->mapPKU.keys().indexOf(numPKU));
        for (QComboBox *box :
             {ui->cboxPkuADC1, ui->cboxPkuADC2, ui->cboxPkuADC2_2, ui->cboxPkuADC2_3})
            box->setCurrentIndex(index);
    }
    ZuvivPKU *pku = console(numPKU);
    if (pku && !(numPKU == journalKey && fsh == journalFsh)) {
        const quint8 device = quint8(fsh >> 8);
        const QList<quint8> devices = pku->config.deviceTypes.keys();
        // The index fits the box only while getPKUDevicesText() lists devices in the order of
        // these keys. With devices 1, 3, 7 and fsh 773, device 3 gives index 1. An unknown device
        // gives 255, and an index past the end of the list clears the choice.
        const qsizetype h = devices.indexOf(device);
        const int deviceIndex = h < 0 ? 255 : int(h);
        for (QComboBox *box : {ui->cboxDeviceADC1, ui->cboxDeviceADC2})
            if (box->currentIndex() != deviceIndex)
                box->setCurrentIndex(deviceIndex);
        // Looked up and set after the device, whose slot has just refilled the zone boxes in
        // getListSh() order.
        const qsizetype m = pku->getListSh(device).indexOf(quint8(fsh & 0xFF));
        const int zoneIndex = m < 0 ? 255 : int(m);
        ui->cboxShADC1->setCurrentIndex(zoneIndex);
        ui->cboxShADC2->setCurrentIndex(zoneIndex);
    }
    // The window opens with no repetition running; unchecking the boxes stops their timers through
    // the toggled slots.
    uncheckRepeats();
    setCurrentWidget(ui->tab1);
    show();
}

void WADC::refillConsoles()
{
    // Tested before the boxes are emptied, because clear() resets the keys to noConsole and a
    // vanished console could no longer be told from a present one.
    if (isVisible() && (!console(journalKey) || !console(requestKey)))
        close();
    uncheckRepeats();
    const QList<QComboBox *> boxes = {ui->cboxPkuADC1, ui->cboxPkuADC2, ui->cboxPkuADC2_2,
                                      ui->cboxPkuADC2_3};
    for (QComboBox *box : boxes)
        box->clear();
    if (!consoles)
        return;
    // Key 258 is shown as "1/2". The order must stay that of the map, on which keyAt() relies.
    QStringList items;
    for (auto it = consoles->mapPKU.cbegin(); it != consoles->mapPKU.cend(); ++it)
        items << QStringLiteral("%1/%2 %3")
                     .arg(it.key() >> 8)
                     .arg(it.key() & 0xFF)
                     .arg((*it)->getPKUDescription());
    // Adding to an empty box selects its first item, so every page ends up on the first console.
    for (QComboBox *box : boxes)
        box->addItems(items);
}

void WADC::closeEvent(QCloseEvent *event)
{
    // Drops every connection from the registry to this window, so a closed window gets no more
    // updates from it until showADC() connects again.
    if (consoles)
        disconnect(consoles, nullptr, this, nullptr);
    uncheckRepeats();
    // Only the running log is emptied; the other tables keep their contents for the next opening.
    logModel.clear();
    QTabWidget::closeEvent(event);
}

// Copying.

bool WADC::isCopyKey(const QKeyEvent *event)
{
    // Control must be the only modifier, so Ctrl+Shift+C does not count, while the dedicated Copy
    // key counts with any.
    return (event->key() == Qt::Key_C && event->modifiers() == Qt::ControlModifier) ||
           event->key() == Qt::Key_Copy;
}

QString WADC::selectedText() const
{
    for (const QTableView *table :
         {ui->tableViewADC, ui->tableViewADC2, ui->tableViewADC3, ui->tableViewADC4}) {
        // Tables on the other tabs are hidden relative to this window, so the one on the current
        // tab supplies the text.
        if (!table->isVisibleTo(this))
            continue;
        QString text;
        const QAbstractItemModel *model = table->model();
        // Counts only rows selected in full; single selected cells add nothing.
        const QModelIndexList rows = table->selectionModel()->selectedRows();
        for (const QModelIndex &row : rows) {
            const auto cell = [&](int column) {
                return model->index(row.row(), column).data().toString();
            };
            // Tabs and line ends let a spreadsheet split the text into cells. All four values go
            // into one arg() call, so a "%1" inside a cell is left as it is.
            text += QStringLiteral("%1\t%2\t%3\t%4\r\n").arg(cell(0), cell(1), cell(2), cell(3));
        }
        return text;
    }
    return {};
}

void WADC::keyPressEvent(QKeyEvent *event)
{
    if (isCopyKey(event)) {
        const QString text = selectedText();
        // With nothing selected the clipboard keeps what it had.
        if (!text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
    }
    QTabWidget::keyPressEvent(event);
}

bool WADC::eventFilter(QObject *watched, QEvent *event)
{
    // A table copies only its current cell; with the focus in a table the window's copying
    // would never run.
    if (event->type() == QEvent::KeyPress &&
        (watched == ui->tableViewADC || watched == ui->tableViewADC2 ||
         watched == ui->tableViewADC3 || watched == ui->tableViewADC4) &&
        isCopyKey(static_cast<QKeyEvent *>(event))) {
        const QString text = selectedText();
        if (!text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
        // The key is consumed even when no row is selected; otherwise the table would go on to
        // copy its current cell.
        event->accept();
        return true;
    }
    return QTabWidget::eventFilter(watched, event);
}
