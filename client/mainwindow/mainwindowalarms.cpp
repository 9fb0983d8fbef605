// The alarms page: announcing new alarms and events, the details of the chosen alarm, the
// reasons and measures recorded for it and the move to the archive.

#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"

#include "client/app/clientconstants.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/models/bmalarminfo.h"
#include "client/models/bmalarmsproxy.h"
#include "client/plans/gmaps.h"
#include "server/requests/clientmessagecodes.h"
#include "ui_mainwindow.h"

#include <QDataStream>
#include <QFile>
#include <QItemSelectionModel>
#include <QTextStream>

namespace {

QByteArray alarmRequest(quint8 code, quint8 console, qint32 index, const QString *text)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setVersion(12);
    stream << qint8(code) << qint8(console) << index;
    if (text)
        stream << *text;
    return out;
}

} // namespace

QString MainWindow::soundFileOf(quint8 code) const
{
    const QString file = media->soundPanel.fileOf(code);
    // "Нет" is the sound list's choice of no sound.
    return file == QStringLiteral("Нет") ? QString() : file;
}

void MainWindow::showRecordOnPlans(quint16 key, ZuvivIEvent *journal, int n)
{
    if (!plans || !journal)
        return;
    plans->stopShowObject();
    if (journal->hasPart(n))
        plans->showObject(key, journal->getPart(n), unitPartition);
    const quint16 unit = journal->getDevUnit(n);
    if (journal->isClassBit3Off(n) && plans->showObject(key, unit, unitZone))
        return;
    if (journal->isClassBit3On(n) && plans->showObject(key, unit, unitRelay))
        return;
    if (journal->isClassBit5(n) && plans->showObject(key, unit, unitReader))
        return;
    plans->showObject(key, journal->getDev(n), unitDevice);
}

void MainWindow::slotAlarm(ushort pkuAddr)
{
    Q_UNUSED(pkuAddr);
    if (!mergedAlarms)
        return;
    // While the merged journal waits for a reorder, or for the end of the link's run of
    // messages, it does not hold the new record yet: the announcement follows the merge.
    if (mergedAlarms->isReorderPending() || mergedAlarms->isMergeHeld()) {
        alarmAwaitingMerge = true;
        return;
    }
    alarmAwaitingMerge = false;
    // A second signal for the record announced already (a console's and the merged journal's,
    // or one that brought no record) announces nothing.
    const qint64 count = mergedAlarms->getCount();
    if (count == announcedAlarmCount)
        return;
    announcedAlarmCount = count;
    ui->tableAlarmsC->scrollToBottom();
    if (ui->showIfAlarm->isChecked()) {
        if (!isVisible())
            showMaximized();
        activateWindow();
        raise();
    }
    ui->tabAlarms2->setCurrentIndex(0);
    if (ui->checkBoxGoToAlarmTab->isChecked() && ui->checkBoxTabAlarm->isChecked())
        ui->tabWidget->setCurrentWidget(ui->tabAlarms);

    const int n = int(count) - 1;
    if (n < 0)
        return;
    const quint16 key = mergedAlarms->getNumPKU(n);
    const quint8 code = mergedAlarms->getEvent(n);
    if (soundAlarmOn && !soundFileOf(code).isEmpty())
        emit soundRequested(code);
    if (ui->cBoxAlarmSpeech->isChecked()) {
        QString text = mergedAlarms->getEventText(n);
        if (mergedAlarms->hasPart(n))
            text += QStringLiteral(". Раздел %1").arg(mergedAlarms->getPart(n));
        text += QStringLiteral(". ") + mergedAlarms->getDescr(n);
        media->speech.speak(text);
    }
    showRecordOnPlans(key, mergedAlarms, n);
}

void MainWindow::slotEvent(ushort pkuAddr)
{
    Q_UNUSED(pkuAddr);
    if (!soundAlarmOn || !mergedEvents)
        return;
    if (mergedEvents->isReorderPending() || mergedEvents->isMergeHeld()) {
        eventAwaitingMerge = true;
        return;
    }
    eventAwaitingMerge = false;
    const qint64 count = mergedEvents->getCount();
    if (count == announcedEventCount)
        return;
    announcedEventCount = count;
    const int n = int(count) - 1;
    if (n < 0 || mergedEvents->isClassBit0(n))
        return;
    const quint8 code = mergedEvents->getEvent(n);
    if (!soundFileOf(code).isEmpty())
        emit soundRequested(code);
}

void MainWindow::mergedAlarmsUpdated()
{
    if (alarmAwaitingMerge && !mergedAlarms->isReorderPending() && !mergedAlarms->isMergeHeld())
        slotAlarm(0);
}

void MainWindow::mergedEventsUpdated()
{
    if (eventAwaitingMerge && !mergedEvents->isReorderPending() && !mergedEvents->isMergeHeld())
        slotEvent(0);
}

void MainWindow::showAlarm(int n)
{
    if (!alarmInfo)
        return;
    alarmInfo->setCurrent(n);
    ui->cBoxReasons->setCurrentIndex(-1);
    ui->cBoxMeasures->setCurrentIndex(-1);
    if (n >= 0)
        showRecordOnPlans(mergedAlarms->getNumPKU(n), mergedAlarms, n);
}

void MainWindow::currentAlarmCChanged(const QModelIndex &current, const QModelIndex &previous)
{
    Q_UNUSED(previous);
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(ui->tableAlarmsT),
                                    static_cast<QAbstractItemView *>(ui->tableEvents),
                                    static_cast<QAbstractItemView *>(ui->tableAllEvents)})
        if (view->selectionModel())
            view->selectionModel()->clearSelection();
    if (!alarmsC)
        return;
    const int n = alarmsC->mapToSource(current).row();
    if (n >= 0)
        showAlarm(n);
}

void MainWindow::currentAlarmTChanged(const QModelIndex &current, const QModelIndex &previous)
{
    Q_UNUSED(previous);
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(ui->tableAlarmsC),
                                    static_cast<QAbstractItemView *>(ui->tableEvents),
                                    static_cast<QAbstractItemView *>(ui->tableAllEvents)})
        if (view->selectionModel())
            view->selectionModel()->clearSelection();
    if (!alarmsT)
        return;
    const int n = alarmsT->mapToSource(current).row();
    if (n >= 0)
        showAlarm(n);
}

void MainWindow::on_tableAlarmsC_clicked(const QModelIndex &index)
{
    currentAlarmCChanged(index, index);
}

void MainWindow::on_tableAlarmsT_clicked(const QModelIndex &index)
{
    currentAlarmTChanged(index, index);
}

void MainWindow::updateJournalAlarms()
{
    QTableView *view =
        ui->tabAlarms2->currentWidget() == ui->tabAlarmC ? ui->tableAlarmsC : ui->tableAlarmsT;
    const QModelIndex current = view->currentIndex();
    view->reset();
    if (current.isValid() && view->selectionModel())
        view->selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
    ui->tableAlarmInfo->reset();
}

void MainWindow::sendAlarmText(bool measure, const QString &text)
{
    if (text.isEmpty() || !mergedAlarms)
        return;
    const bool currentPage = ui->tabAlarms2->currentWidget() == ui->tabAlarmC;
    QTableView *view = currentPage ? ui->tableAlarmsC : ui->tableAlarmsT;
    bmAlarmsProxy *proxy = currentPage ? alarmsC : alarmsT;
    const int n = proxy->mapToSource(view->currentIndex()).row();
    view->setFocus(Qt::OtherFocusReason);
    if (n < 0)
        return;

    QComboBox *box = measure ? ui->cBoxMeasures : ui->cBoxReasons;
    const quint16 key = mergedAlarms->getNumPKU(n);
    const int index = mergedAlarms->getLevel(n);
    ZuvivClient *link = clients.value(quint8(key >> 8), nullptr);
    if (index >= 0 && key != 0 && link) {
        const quint8 code = measure ? ClientCode::RQ_ALARM_MEASURE : ClientCode::RQ_ALARM_REASON;
        // A link that is down drops the request, as the link itself would.
        if (link->isConnected())
            link->link.sendData(alarmRequest(code, quint8(key & 0xFF), index, &text), false);
        box->setCurrentIndex(-1);
    }

    QStringList &texts = measure ? measureTexts : reasonTexts;
    if (texts.contains(text))
        return;
    texts.append(text);
    QFile file(
        QStringLiteral("%1/%2").arg(programFolder(), measure ? QStringLiteral("Data/measures.txt")
                                                             : QStringLiteral("Data/reasons.txt")));
    if (file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        QByteArray line = text.toUtf8() + '\n';
        // A last line without its line feed (a file edited by hand) must not take the new one.
        if (file.size() > 0 && file.seek(file.size() - 1) && file.read(1) != "\n")
            line.prepend('\n');
        file.write(line);
    }
}

void MainWindow::on_cBoxReasons_textActivated(const QString &arg1)
{
    sendAlarmText(false, arg1);
}

void MainWindow::on_cBoxMeasures_textActivated(const QString &arg1)
{
    sendAlarmText(true, arg1);
}

void MainWindow::on_btnRemoveArch_clicked()
{
    if (ui->tabAlarms2->currentWidget() != ui->tabAlarmC || !alarmsC || !mergedAlarms)
        return;
    QItemSelectionModel *selection = ui->tableAlarmsC->selectionModel();
    if (!selection)
        return;
    const QModelIndexList rows = selection->selectedRows(0);
    for (const QModelIndex &row : rows) {
        const int n = alarmsC->mapToSource(row).row();
        if (n < 0)
            continue;
        const quint16 key = mergedAlarms->getNumPKU(n);
        const int index = mergedAlarms->getLevel(n);
        ZuvivClient *link = clients.value(quint8(key >> 8), nullptr);
        if (index < 0 || key == 0 || !link)
            continue;
        if (link->isConnected())
            link->link.sendData(
                alarmRequest(ClientCode::RQ_ALARM_TREATED, quint8(key & 0xFF), index, nullptr),
                false);
        ui->tableAlarmsC->selectRow(row.row() - 1);
    }
}
