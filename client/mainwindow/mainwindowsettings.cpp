#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"

#include "client/app/clientconstants.h"
#include "client/app/privatefiles.h"
#include "ui_mainwindow.h"

#include <QHeaderView>
#include <QSettings>
#include <QSplitter>

namespace {

struct ColumnArray
{
    QLatin1String key;
    QList<int> defaults;
};

const ColumnArray &eventsColumns()
{
    static const ColumnArray columns{guikeys::tableEvents,
                                     {110, 90, 400, 60, 60, 300, 80, 80, 200}};
    return columns;
}

const ColumnArray &allEventsColumns()
{
    static const ColumnArray columns{guikeys::tableAllEvents,
                                     {110, 90, 400, 60, 60, 300, 80, 80, 200}};
    return columns;
}

const ColumnArray &alarmsCColumns()
{
    static const ColumnArray columns{guikeys::tableAlarmsC,
                                     {110, 120, 100, 300, 60, 250, 80, 80, 300, 300, 90, 65}};
    return columns;
}

const ColumnArray &alarmsTColumns()
{
    static const ColumnArray columns{guikeys::tableAlarmsT,
                                     {110, 120, 100, 300, 60, 250, 80, 80, 300, 300, 90, 65}};
    return columns;
}

const ColumnArray &devicesColumns()
{
    static const ColumnArray columns{guikeys::treeDevices, {160, 220, 220, 200, 280, 280}};
    return columns;
}

// The widths of a view's columns: the stored one, or the default where none (or 0) is stored.
void readWidths(QSettings *settings, const ColumnArray &array, QHeaderView *header)
{
    settings->beginReadArray(array.key);
    for (int i = 0; i < array.defaults.size(); ++i) {
        settings->setArrayIndex(i);
        int width = settings->value(guikeys::widthEntry, 0).toInt();
        if (width == 0)
            width = array.defaults.at(i);
        header->resizeSection(i, width);
    }
    settings->endArray();
}

void writeWidths(QSettings *settings, const ColumnArray &array, QHeaderView *header)
{
    settings->remove(array.key);
    settings->beginWriteArray(array.key);
    for (int i = 0; i < array.defaults.size(); ++i) {
        settings->setArrayIndex(i);
        settings->setValue(guikeys::widthEntry, header->sectionSize(i));
    }
    settings->endArray();
}

} // namespace

void MainWindow::readWindowState()
{
    ui->tabControlDuty->setCurrentIndex(guiSettings->value(guikeys::tabDuty, 0).toInt());
    ui->comboBoxEColor->setCurrentIndex(guiSettings->value(guikeys::eventsColor, 1).toInt());
    ui->checkBoxAutoScrolAllEvents->setChecked(
        guiSettings->value(guikeys::autoScrolAllEvents, true).toBool());
    ui->checkBoxGoToAlarmTab->setChecked(guiSettings->value(guikeys::goToAlarmTab, true).toBool());
    ui->checkBoxShowTime2->setChecked(guiSettings->value(guikeys::showTime2, false).toBool());
    ui->namePKUinEvents->setChecked(options->value(optionkeys::namePKUinEvents, false).toBool());

    const std::pair<QLatin1String, QSplitter *> splitters[] = {
        {guikeys::splitterAlarmsV, ui->splitterAlarmsV},
        {guikeys::splitterAlarmsG, ui->splitterAlarmsG},
        {guikeys::splitterDutyV, ui->splitterDutyV},
        {guikeys::splitterDutyG, ui->splitterDutyG},
        {guikeys::splitterDutyGParts, ui->splitterDutyGParts},
        {guikeys::splitterDutySH, ui->splitterDutySH},
        {guikeys::splitterDutyDevSH, ui->splitterDutyDevSH},
        {guikeys::splitterEventsV, ui->splitterEventsV},
        {guikeys::splitterDeviceV, ui->splitterDeviceV},
        {guikeys::splitterDeviceG, ui->splitterDeviceG},
    };
    for (const auto &[key, splitter] : splitters) {
        const QVariant state = guiSettings->value(key);
        if (state.isValid())
            splitter->restoreState(state.toByteArray());
    }
}

void MainWindow::readColumnWidths()
{
    readWidths(guiSettings, eventsColumns(), ui->tableEvents->horizontalHeader());
    readWidths(guiSettings, allEventsColumns(), ui->tableAllEvents->horizontalHeader());
    readWidths(guiSettings, alarmsCColumns(), ui->tableAlarmsC->horizontalHeader());
    readWidths(guiSettings, alarmsTColumns(), ui->tableAlarmsT->horizontalHeader());
    readWidths(guiSettings, devicesColumns(), ui->treeDevices->header());
}

void MainWindow::writeWindowState()
{
    guiSettings->setValue(guikeys::tabDuty, ui->tabControlDuty->currentIndex());
    guiSettings->setValue(guikeys::eventsColor, ui->comboBoxEColor->currentIndex());
    guiSettings->setValue(guikeys::autoScrolAllEvents, ui->checkBoxAutoScrolAllEvents->isChecked());
    guiSettings->setValue(guikeys::goToAlarmTab, ui->checkBoxGoToAlarmTab->isChecked());
    guiSettings->setValue(guikeys::showTime2, ui->checkBoxShowTime2->isChecked());

    const std::pair<QLatin1String, QSplitter *> splitters[] = {
        {guikeys::splitterAlarmsV, ui->splitterAlarmsV},
        {guikeys::splitterAlarmsG, ui->splitterAlarmsG},
        {guikeys::splitterDutyV, ui->splitterDutyV},
        {guikeys::splitterDutyG, ui->splitterDutyG},
        {guikeys::splitterDutyGParts, ui->splitterDutyGParts},
        {guikeys::splitterDutySH, ui->splitterDutySH},
        {guikeys::splitterDutyDevSH, ui->splitterDutyDevSH},
        {guikeys::splitterEventsV, ui->splitterEventsV},
        {guikeys::splitterDeviceV, ui->splitterDeviceV},
        {guikeys::splitterDeviceG, ui->splitterDeviceG},
    };
    for (const auto &[key, splitter] : splitters)
        guiSettings->setValue(key, splitter->saveState());

    writeWidths(guiSettings, eventsColumns(), ui->tableEvents->horizontalHeader());
    writeWidths(guiSettings, allEventsColumns(), ui->tableAllEvents->horizontalHeader());
    writeWidths(guiSettings, alarmsCColumns(), ui->tableAlarmsC->horizontalHeader());
    writeWidths(guiSettings, alarmsTColumns(), ui->tableAlarmsT->horizontalHeader());
    writeWidths(guiSettings, devicesColumns(), ui->treeDevices->header());
    writePlanOrder();
}

void MainWindow::aboutToQuit()
{
    writeWindowState();
    media->writeWindowState(*guiSettings);
    guiSettings->sync();
    media->writeOptions(*options);

    using namespace optionkeys;
    options->setValue(showTabAlarms, ui->checkBoxTabAlarm->isChecked());
    options->setValue(showTabDuty, ui->checkBoxTabDuty->isChecked());
    options->setValue(showTabEvents, ui->checkBoxTabEvents->isChecked());
    options->setValue(showTabDevices, ui->checkBoxTabDevices->isChecked());
    options->setValue(showTabLogin, ui->checkBoxTabLogin->isChecked());
    options->setValue(showTabAbout, ui->checkBoxTabAbout->isChecked());
    options->syncPrivate();
}
