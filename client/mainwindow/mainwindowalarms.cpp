// The alarms page: announcing new alarms and events, the details of the chosen alarm, the
// reasons and measures recorded for it and the move to the archive.

#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"

#include "client/app/cachedisk.h"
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
#include <QLabel>
#include <QStatusBar>
#include <QTextStream>

#include <utility>

namespace {

// The body is the code, the console and the index written in that order, 1 + 1 + 4 bytes with the
// index big-endian: console 3 and index 5 give the code, then 03, then 00 00 00 05. A null text
// leaves the field out altogether, while an empty string would still write its length.
QByteArray alarmRequest(quint8 code, quint8 console, qint32 index, const QString *text)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    // The version is pinned so that the layout of the text does not follow the default of the Qt
    // in use.
    stream.setVersion(12);
    stream << qint8(code) << qint8(console) << index;
    if (text)
        stream << *text;
    return out;
}

} // namespace

// An empty result means silence: the callers test for it before they emit soundRequested.
QString MainWindow::soundFileOf(quint8 code) const
{
    const QString file = media->soundPanel.fileOf(code);
    // "Нет" is the sound list's choice of no sound.
    return file == QStringLiteral("Нет") ? QString() : file;
}

// The partition and one unit are shown together. The unit is tried as zone, relay and reader, each
// when its class test passes, and the first that the plans can show ends the search. If none of
// them is shown, the record's device is asked for. The previous object is stopped first, even when
// nothing new can be shown.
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

namespace {

// A console's newest record that is due to be announced.
struct DueRecord
{
    // The record is an index in this console's own journal, not a row of the merged one, so it
    // must be used with the journal stored beside it.
    quint16 key = 0;
    ZuvivIEvent *journal = nullptr;
    int record = -1;
};

// Records with event code 0 have no merged entry and are not announced; a console's newest
// record is looked for behind at most this many of them.
constexpr int zeroRecordsPassed = 1024;

// The consoles due, in the order they signalled, each with its newest record that the merged
// journal holds, unless that record was announced already; each is then remembered as
// announced. While the merged journal waits for a merge or a reorder it does not hold the new
// records yet: nothing is taken, and the consoles stay due.
template <class Merged>
QList<DueRecord> takeDue(Merged *merged, MainWindow::Announcements &announcements)
{
    QList<DueRecord> out;
    if (merged->isReorderPending() || merged->isMergeHeld())
        return out;
    // The list is emptied before the loop. A console passed over below, having no journal, only
    // zero codes or nothing new, is not tried again until it signals again.
    const QList<quint16> due = std::exchange(announcements.due, {});
    for (const quint16 key : due) {
        ZuvivIEvent *journal = merged->journalOf(key);
        if (!journal)
            continue;
        // The merged journal may lag behind the console's own, so the smaller count decides: 40
        // merged of 43 held gives record 39. A console the merge does not know counts as 0, which
        // gives -1 and is dropped below.
        int n = int(qMin<qint64>(merged->counts().value(key), journal->getCount())) - 1;
        // If records 39 and 38 have code 0 and 37 does not, n stops at 37. The loop can also end
        // at -1 or at its limit while still on a zero record, hence the second test after it.
        for (int passed = 0; n >= 0 && passed < zeroRecordsPassed && journal->getEvent(n) == 0;
             ++passed)
            --n;
        if (n < 0 || journal->getEvent(n) == 0)
            continue;
        // The date goes with the index, so a different record that later takes the same index is
        // still announced if its date differs.
        const MainWindow::RecordIdentity identity{n, journal->getCDate(n)};
        const auto last = announcements.last.constFind(key);
        if (last != announcements.last.cend() && *last == identity)
            continue;
        announcements.last.insert(key, identity);
        out.append({key, journal, n});
    }
    return out;
}

// Key 0 adds nothing, which lets a slot be called just to retry what is waiting. A console that
// signals repeatedly before a merge keeps its first place and is listed once.
void noteDue(MainWindow::Announcements &announcements, ushort key)
{
    if (key != 0 && !announcements.due.contains(key))
        announcements.due.append(key);
}

} // namespace

void MainWindow::slotAlarm(ushort pkuAddr)
{
    if (!mergedAlarms)
        return;
    // Every console's signal is announced; the newest record of each console, once, when the
    // merged journal holds it (after the link's slice, or after a reorder).
    noteDue(alarmAnnouncements, pkuAddr);
    for (const DueRecord &due : takeDue(mergedAlarms, alarmAnnouncements))
        announceAlarm(due.key, due.journal, due.record);
}

// Each reaction has its own switch: raising the window, changing the main tab (both boxes must be
// checked), the sound and the speech. Speech does not depend on soundAlarmOn. The alarms page goes
// to its first inner tab in every case, so the new alarm is in view once the page is opened.
void MainWindow::announceAlarm(quint16 key, ZuvivIEvent *journal, int n)
{
    bottomScroller.scroll(ui->tableAlarmsC);
    if (ui->showIfAlarm->isChecked()) {
        if (!isVisible())
            showMaximized();
        activateWindow();
        raise();
    }
    ui->tabAlarms2->setCurrentIndex(0);
    if (ui->checkBoxGoToAlarmTab->isChecked() && ui->checkBoxTabAlarm->isChecked())
        ui->tabWidget->setCurrentWidget(ui->tabAlarms);

    const quint8 code = journal->getEvent(n);
    if (soundAlarmOn && !soundFileOf(code).isEmpty())
        emit soundRequested(code);
    // The spoken text is the event, the partition if there is one, and the description, parted by
    // full stops so that they are read as separate sentences.
    if (ui->cBoxAlarmSpeech->isChecked()) {
        QString text = journal->getEventText(n);
        if (journal->hasPart(n))
            text += QStringLiteral(". Раздел %1").arg(journal->getPart(n));
        text += QStringLiteral(". ") + journal->getDescr(n);
        media->speech.speak(text);
    }
    showRecordOnPlans(key, journal, n);
}

// The label is made at the first refusal and reused after it. Until then a call with false leaves
// the status bar alone; later it hides the whole bar and keeps the label for the next refusal.
void MainWindow::showCacheWarning(bool refusing)
{
    if (!refusing) {
        if (cacheWarning)
            statusBar()->hide();
        return;
    }
    if (!cacheWarning) {
        cacheWarning = new QLabel;
        cacheWarning->setWordWrap(true);
        cacheWarning->setStyleSheet(
            QStringLiteral("QLabel { color: white; background: #b00000; padding: 3px; }"));
        // The status bar becomes the label's parent here and deletes it with itself.
        statusBar()->addWidget(cacheWarning, 1);
    }
    cacheWarning->setText(
        QStringLiteral("Диск кэша не принимает записи (%1). Тревоги объявляются и показываются; "
                       "копии журналов догонят сервер, когда диск снова примет запись.")
            .arg(CacheDisk::shared().firstMessage()));
    statusBar()->show();
}

// Events only make a sound. The due records are taken before soundAlarmOn is looked at, so events
// that come while the sound is off count as announced and are not played when it is turned on.
// Records with class bit 0 stay silent here.
void MainWindow::slotEvent(ushort pkuAddr)
{
    if (!mergedEvents)
        return;
    noteDue(eventAnnouncements, pkuAddr);
    for (const DueRecord &due : takeDue(mergedEvents, eventAnnouncements)) {
        if (!soundAlarmOn || due.journal->isClassBit0(due.record))
            continue;
        const quint8 code = due.journal->getEvent(due.record);
        if (!soundFileOf(code).isEmpty())
            emit soundRequested(code);
    }
}

// Picks up the consoles that had to wait for a merge or reorder. Key 0 adds no console, and if the
// journal is still held they simply stay due.
void MainWindow::mergedAlarmsUpdated()
{
    if (!alarmAnnouncements.due.isEmpty())
        slotAlarm(0);
}

void MainWindow::mergedEventsUpdated()
{
    if (!eventAnnouncements.due.isEmpty())
        slotEvent(0);
}

// Here n is a row of the merged journal, so the merged journal itself goes to the plans, unlike in
// announceAlarm. Both boxes are emptied so that a reason or measure picked for the previous alarm
// does not seem to belong to this one.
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

// The other tables lose their selection, so that the details shown belong to the one row still
// highlighted. A table without a model has no selection model yet and is passed over.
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
    // The view's rows are the proxy's, while showAlarm needs the merged journal's row. An invalid
    // index maps to -1 and leaves the details as they are.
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

// Clicking the row that is already current does not change the current index, so the click repeats
// the choice, for example to bring back its details after another table was used.
void MainWindow::on_tableAlarmsC_clicked(const QModelIndex &index)
{
    currentAlarmCChanged(index, index);
}

void MainWindow::on_tableAlarmsT_clicked(const QModelIndex &index)
{
    currentAlarmTChanged(index, index);
}

// A reset drops the view's current index and selection, so the index is read before it and set
// again after it, with the whole row selected. Only the inner tab being shown is refreshed.
void MainWindow::updateJournalAlarms()
{
    JournalTableView *view =
        ui->tabAlarms2->currentWidget() == ui->tabAlarmC ? ui->tableAlarmsC : ui->tableAlarmsT;
    const QModelIndex current = view->currentIndex();
    view->reset();
    if (current.isValid() && view->selectionModel())
        view->selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
    ui->tableAlarmInfo->reset();
}

// Does two separate things with the text: sends it for the current alarm and adds it to the list
// of known texts. The second happens even if the link is down, but neither happens without a
// current alarm.
void MainWindow::sendAlarmText(bool measure, const QString &text)
{
    if (text.isEmpty() || !mergedAlarms)
        return;
    const bool currentPage = ui->tabAlarms2->currentWidget() == ui->tabAlarmC;
    JournalTableView *view = currentPage ? ui->tableAlarmsC : ui->tableAlarmsT;
    bmAlarmsProxy *proxy = currentPage ? alarmsC : alarmsT;
    const int n = proxy->mapToSource(view->currentIndex()).row();
    view->setFocus(Qt::OtherFocusReason);
    if (n < 0)
        return;

    QComboBox *box = measure ? ui->cBoxMeasures : ui->cBoxReasons;
    // The key holds the link's number in its high byte and the console in its low byte: 0x0203 is
    // console 3 on link 2. The server is given the index from getLevel, not the row n.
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
        // Reading the last byte leaves the position at the end of the file, so the write appends.
        // A file ending in "b" gets a line feed first; an empty one, or one already ending in a
        // line feed, gets just the new line.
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

// Only asks the servers to treat the selected alarms; no journal is changed here. It works on the
// current alarms page alone, and each row may belong to a different console or link.
void MainWindow::on_btnRemoveArch_clicked()
{
    if (ui->tabAlarms2->currentWidget() != ui->tabAlarmC || !alarmsC || !mergedAlarms)
        return;
    QItemSelectionModel *selection = ui->tableAlarmsC->selectionModel();
    if (!selection)
        return;
    // The rows are copied out first, because selectRow below changes the selection while the loop
    // runs.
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
        // Moves the selection to the row above, from 5 to 4. From row 0 the target is -1, which Qt
        // ignores.
        ui->tableAlarmsC->selectRow(row.row() - 1);
    }
}
