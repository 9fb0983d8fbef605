/*
 * Carries the window's layout between the widgets and the window-state file. readWindowState and
 * readColumnWidths set the widgets; aboutToQuit stores them again, together with the media parts
 * and the tab boxes, which go to the options file. Reading and writing both walk the same tables
 * of key and widget, so a view or splitter added to a table is covered in both directions.
 */
#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"

#include "client/app/clientconstants.h"
#include "client/app/privatefiles.h"
#include "ui_mainwindow.h"

#include <QEvent>
#include <QHeaderView>
#include <QSettings>
#include <QSplitter>

#include <array>
#include <utility>

namespace {

// A view's column widths in the window state file, with their defaults.
struct ColumnArray
{
    QLatin1String key;
    // A reference, not a copy: the list must outlive the struct, as the constants below do.
    const QList<int> &defaults;
    QHeaderView *header;
};

// The position in a list is the column's index, and its length sets how many columns are read and
// written; columns beyond it are left alone. The two event tables share one list, and so do the
// two alarm tables.
const QList<int> eventWidths{110, 90, 400, 60, 60, 300, 80, 80, 200};
const QList<int> alarmWidths{110, 120, 100, 300, 60, 250, 80, 80, 300, 300, 90, 65};
const QList<int> deviceWidths{160, 220, 220, 200, 280, 280};

// The widths of a view's columns: the stored one, or the default where none (or 0) is stored.
void readWidths(QSettings *settings, const ColumnArray &array)
{
    // The stored array size is not used: the loop runs over the defaults, so an absent or shorter
    // array falls back column by column. Without an entry, column 2 of an event table gets 400.
    settings->beginReadArray(array.key);
    for (int i = 0; i < array.defaults.size(); ++i) {
        settings->setArrayIndex(i);
        int width = settings->value(guikeys::widthEntry, 0).toInt();
        if (width == 0)
            width = array.defaults.at(i);
        array.header->resizeSection(i, width);
    }
    settings->endArray();
}

void writeWidths(QSettings *settings, const ColumnArray &array)
{
    // Removed first so that no entries of a longer earlier array remain.
    settings->remove(array.key);
    settings->beginWriteArray(array.key);
    for (int i = 0; i < array.defaults.size(); ++i) {
        settings->setArrayIndex(i);
        // A hidden column has section size 0, which readWidths takes as nothing stored, so it gets
        // its default width at the next start.
        settings->setValue(guikeys::widthEntry, array.header->sectionSize(i));
    }
    settings->endArray();
}

std::array<ColumnArray, 5> columnArrays(Ui::MainWindow *ui)
{
    return {{
        {guikeys::tableEvents, eventWidths, ui->tableEvents->horizontalHeader()},
        {guikeys::tableAllEvents, eventWidths, ui->tableAllEvents->horizontalHeader()},
        {guikeys::tableAlarmsC, alarmWidths, ui->tableAlarmsC->horizontalHeader()},
        {guikeys::tableAlarmsT, alarmWidths, ui->tableAlarmsT->horizontalHeader()},
        {guikeys::treeDevices, deviceWidths, ui->treeDevices->header()},
    }};
}

// The splitters whose state the window state file keeps.
std::array<std::pair<QLatin1String, QSplitter *>, 10> splitters(Ui::MainWindow *ui)
{
    return {{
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
    }};
}

// Marks a splitter once it has been shown: before its first layout its sizes say nothing of
// the room its page gives it, and stored they would squeeze that page at the next start.
const char *const shownProperty = "morvShown";

// Watches for the splitter's first show. A splitter on a tab page that is not opened gets no such
// event, stays unmarked and is skipped by writeWindowState.
class ShownMarker : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            watched->setProperty(shownProperty, true);
        // False lets the event go on to the splitter; the filter just looks on.
        return false;
    }
};

} // namespace

// Has to run before the window is first shown, or the markers installed at the end miss the show
// event of the page already open.
void MainWindow::readWindowState()
{
    ui->tabControlDuty->setCurrentIndex(guiSettings->value(guikeys::tabDuty, 0).toInt());
    ui->comboBoxEColor->setCurrentIndex(guiSettings->value(guikeys::eventsColor, 1).toInt());
    ui->checkBoxAutoScrolAllEvents->setChecked(
        guiSettings->value(guikeys::autoScrolAllEvents, true).toBool());
    ui->checkBoxGoToAlarmTab->setChecked(guiSettings->value(guikeys::goToAlarmTab, true).toBool());
    ui->checkBoxShowTime2->setChecked(guiSettings->value(guikeys::showTime2, false).toBool());
    // This box comes from the options file, unlike those above. Setting it can run its toggled
    // handler, which skips models that do not exist yet; initClients passes the choice to them
    // later.
    ui->namePKUinEvents->setChecked(options->value(optionkeys::namePKUinEvents, false).toBool());

    for (const auto &[key, splitter] : splitters(ui)) {
        const QVariant state = guiSettings->value(key);
        // With nothing stored the splitter keeps the sizes from the form.
        if (state.isValid())
            splitter->restoreState(state.toByteArray());
        // The splitter is the marker's parent and deletes it.
        splitter->installEventFilter(new ShownMarker(splitter));
    }
}

// The views need their models first: a header ignores a resize of a section it does not have.
void MainWindow::readColumnWidths()
{
    for (const ColumnArray &columns : columnArrays(ui))
        readWidths(guiSettings, columns);
}

void MainWindow::writeWindowState()
{
    guiSettings->setValue(guikeys::tabDuty, ui->tabControlDuty->currentIndex());
    guiSettings->setValue(guikeys::eventsColor, ui->comboBoxEColor->currentIndex());
    guiSettings->setValue(guikeys::autoScrolAllEvents, ui->checkBoxAutoScrolAllEvents->isChecked());
    guiSettings->setValue(guikeys::goToAlarmTab, ui->checkBoxGoToAlarmTab->isChecked());
    guiSettings->setValue(guikeys::showTime2, ui->checkBoxShowTime2->isChecked());

    // A page not shown in this run keeps the split stored before.
    for (const auto &[key, splitter] : splitters(ui))
        if (splitter->property(shownProperty).toBool())
            guiSettings->setValue(key, splitter->saveState());

    for (const ColumnArray &columns : columnArrays(ui))
        writeWidths(guiSettings, columns);
    // The plans must still exist here; with plans null an empty order is stored and the zooms are
    // removed.
    writePlanOrder();
}

// The media parts add their values before each file is synced, so one sync per file takes in
// everything set here.
void MainWindow::aboutToQuit()
{
    writeWindowState();
    media->writeWindowState(*guiSettings);
    guiSettings->sync();
    media->writeOptions(*options);

    using namespace optionkeys;
    // The toggled handlers of these boxes just show or hide the pages, so this is where the choice
    // is stored.
    options->setValue(showTabAlarms, ui->checkBoxTabAlarm->isChecked());
    options->setValue(showTabDuty, ui->checkBoxTabDuty->isChecked());
    options->setValue(showTabEvents, ui->checkBoxTabEvents->isChecked());
    options->setValue(showTabDevices, ui->checkBoxTabDevices->isChecked());
    options->setValue(showTabLogin, ui->checkBoxTabLogin->isChecked());
    options->setValue(showTabAbout, ui->checkBoxTabAbout->isChecked());
    options->syncPrivate();
}
