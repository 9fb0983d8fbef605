// Keyboard commands of the main window and the keys handed to the client's scripts.

#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"

#include "ui_mainwindow.h"

#include <QComboBox>
#include <QGraphicsView>
#include <QKeyEvent>

namespace {

// Tells whether the current page is one of the two whose keys are passed to the scripts.
bool scriptPage(Ui::MainWindow *ui)
{
    QWidget *page = ui->tabWidget->currentWidget();
    return page == ui->tabDuty || page == ui->tabAlarms;
}

// The zoom mode of a key, or -1.
int zoomMode(int key)
{
    // Equal counts as plus so that the main keyboard zooms in without Shift; with Shift held,
    // keyPressEvent takes its page-key branch and never asks for a zoom mode.
    switch (key) {
    case Qt::Key_Asterisk:
    case Qt::Key_0:
        return 0;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        return 1;
    case Qt::Key_Minus:
        // Fits the quint8 that zoomPlans takes, while -1 stays free to mean that the key does not
        // zoom.
        return 255;
    default:
        return -1;
    }
}

} // namespace

// Qt sends ShortcutOverride before it looks for a matching shortcut, so scripts also hear of keys
// that a shortcut then uses up. The event still goes on to QMainWindow.
bool MainWindow::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && ui && scriptPage(ui)) {
        auto *key = static_cast<QKeyEvent *>(event);
        emit scriptHost.signalKeyPress(int(key->nativeScanCode()), int(key->modifiers()));
    }
    return QMainWindow::event(event);
}

void MainWindow::keyReleaseEvent(QKeyEvent *event)
{
    if (scriptPage(ui))
        emit scriptHost.signalKeyRelease(int(event->nativeScanCode()), int(event->modifiers()));
    QMainWindow::keyReleaseEvent(event);
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    QWidget *page = ui->tabWidget->currentWidget();

    // The comparison is exact: Ctrl+Shift+F1 matches neither this branch nor the Ctrl one and
    // falls through to the plain keys.
    if (modifiers == Qt::ShiftModifier) {
        struct PageKey
        {
            int key;
            QWidget *page;
            QCheckBox *box;
        };
        // A page with a box answers its key only while the box is ticked; the null box of
        // tabConfig means its key has no such condition.
        const PageKey pages[] = {
            {Qt::Key_F1, ui->tabAlarms, ui->checkBoxTabAlarm},
            {Qt::Key_F2, ui->tabDuty, ui->checkBoxTabDuty},
            {Qt::Key_F3, ui->tabEvents, ui->checkBoxTabEvents},
            {Qt::Key_F4, ui->tabDevices, ui->checkBoxTabDevices},
            {Qt::Key_F5, ui->tabOperator, ui->checkBoxTabLogin},
            {Qt::Key_F6, ui->tabConfig, nullptr},
            {Qt::Key_F7, ui->tabAbout, ui->checkBoxTabAbout},
        };
        for (const PageKey &each : pages) {
            if (each.key != key || (each.box && !each.box->isChecked()))
                continue;
            // A hidden page (not in the tab widget) cannot be shown.
            if (ui->tabWidget->indexOf(each.page) >= 0) {
                ui->tabWidget->setCurrentWidget(each.page);
                each.page->setFocus(Qt::OtherFocusReason);
            }
        }
    } else if (modifiers == Qt::ControlModifier) {
        // The slots are called directly and make their own checks for a running export and an
        // empty selection.
        if (page == ui->tabEvents) {
            if (key == Qt::Key_S)
                on_pushButtonESave_clicked();
            else if (key == Qt::Key_C)
                on_pushButtonECBoard_clicked();
        }
    } else if (key == Qt::Key_Escape) {
        // Works on every page, since it is tested before the page branches.
        media->stopSound();
    } else if (page == ui->tabAlarms) {
        if (key == Qt::Key_F2) {
            ui->cBoxReasons->setFocus(Qt::OtherFocusReason);
            ui->cBoxReasons->showPopup();
        } else if (key == Qt::Key_F3) {
            ui->cBoxMeasures->setFocus(Qt::OtherFocusReason);
            ui->cBoxMeasures->showPopup();
        } else if (key == Qt::Key_F4) {
            on_btnRemoveArch_clicked();
        } else if (const int mode = zoomMode(key); mode >= 0) {
            zoomPlans(quint8(mode));
        }
    } else if (page == ui->tabDuty) {
        if (const int mode = zoomMode(key); mode >= 0)
            zoomPlans(quint8(mode));
    }
    // Handled keys are passed on to the base class too.
    QMainWindow::keyPressEvent(event);
}

void MainWindow::zoomPlans(quint8 mode)
{
    if (!ui->tabWidgetViewAlarm->currentWidget())
        return;
    applyPlanZoom(mode);
}

// Changes the duty view and copies its transform to the alarm view, so both keep one scale.
// Nothing happens unless both current tabs are graphics views.
void MainWindow::applyPlanZoom(quint8 mode)
{
    auto *duty = qobject_cast<QGraphicsView *>(ui->tabWidgetView->currentWidget());
    auto *alarm = qobject_cast<QGraphicsView *>(ui->tabWidgetViewAlarm->currentWidget());
    if (!duty || !alarm)
        return;
    switch (mode) {
    case 255:
        // The limit is tested before the step, so the scale can end just below it: 0.105 becomes
        // 0.0945, and the next press does nothing.
        if (duty->transform().m11() > 0.1) {
            duty->scale(0.9, 0.9);
            alarm->setTransform(duty->transform());
        }
        break;
    case 1:
        // From 1.0, 24 steps give about 9.85, still under the limit, so a 25th goes to about 10.83
        // and is the last. A step in and a step out give 0.99, not 1; mode 0 restores the exact
        // scale.
        if (duty->transform().m11() < 10.0) {
            duty->scale(1.1, 1.1);
            alarm->setTransform(duty->transform());
        }
        break;
    case 0:
        duty->resetTransform();
        alarm->resetTransform();
        break;
    default:
        break;
    }
}
