// Saving the selected events as CSV and copying them to the clipboard. The file is written in
// slices from the event loop through a QSaveFile: alarms keep being announced meanwhile, and a
// failed write leaves the old file as it was.

#include "client/mainwindow/mainwindow.h"

#include "client/app/clientdialogs.h"
#include "client/link/zuvivsevents.h"
#include "client/models/bmeventsproxy.h"
#include "server/journal/zuvivievents.h"
#include "ui_mainwindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QTextCodec>
#include <QTimer>

#include <memory>

namespace {

// Every quote mark inside the field is doubled and the result is wrapped in quotes, so a"b becomes
// "a""b". A separator or line break in the text then stays inside its field. The parameter is a
// copy, so the caller's string is not changed.
QString quoted(QString field)
{
    field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

// Rows above this count show their progress.
constexpr int progressRows = 100000;

} // namespace

// One export in progress: the record numbers and the journal taken at the start.
class EventExport : public QObject
{
public:
    // Takes ownership of the opened file. The job has no QObject parent, so finishEventExport must
    // delete it.
    EventExport(MainWindow *window, ZuvivIEvents *journal, QList<int> records, QSaveFile *file,
                bool utf8)
        : window(window), journal(journal), records(std::move(records)), file(file), utf8(utf8)
    {
        // If Qt does not know the codec the pointer stays null, and put() then writes UTF-8
        // instead.
        if (!utf8)
            codec = QTextCodec::codecForName("Windows-1251");
        separator = utf8 ? QLatin1Char(',') : QLatin1Char(';');
    }

    // False when the write failed (the file is then given up).
    bool writeHeader()
    {
        // The titles stand in the same order as the seven fields in slice(); a column added or
        // moved here has to change there too. They are joined without quotes because none of them
        // holds a separator or a quote mark.
        const QString header = QStringList{QStringLiteral("Дата"),     QStringLiteral("Время"),
                                           QStringLiteral("Событие"),  QStringLiteral("Раздел"),
                                           QStringLiteral("Описание"), QStringLiteral("Адрес"),
                                           QStringLiteral("Хозорган")}
                                   .join(separator) +
                               QStringLiteral("\r\n");
        return put(header);
    }

    // Writes up to rows records; true when the export has more to do.
    enum class Step { More, Done, Failed };
    // Builds the text of the next rows records in memory and hands it to the file in one write.
    // The position is kept in next between calls, so each call goes on where the last one stopped.
    Step slice(int rows)
    {
        // The event loop runs between slices, so the journal may have been destroyed since the
        // last one; the QPointer is then null and the export fails rather than reading freed
        // memory.
        if (!journal)
            return Step::Failed;
        QString text;
        // The last slice is cut to what is left: with 2500 records and 1000 rows a slice, the ends
        // are 1000, 2000 and 2500.
        const int end = int(qMin<qsizetype>(next + rows, records.size()));
        for (; next < end; ++next) {
            const int n = records.at(next);
            const QString fields[] = {journal->getDateText(n),  journal->getTimeText(n),
                                      journal->getEventText(n), journal->getPartText(n),
                                      journal->getDescr(n),     journal->getAddr(n),
                                      journal->getUser(n)};
            for (int i = 0; i < 7; ++i) {
                if (i > 0)
                    text += separator;
                text += quoted(fields[i]);
            }
            text += QStringLiteral("\r\n");
        }
        // next has already moved past these rows, so a failed slice cannot be tried again;
        // continueEventExport ends the job on Failed.
        if (!put(text))
            return Step::Failed;
        // Done comes with the last rows themselves: 2000 records in slices of 1000 finish on the
        // second call, with no empty third one.
        return next < records.size() ? Step::More : Step::Done;
    }

    // An empty list counts as complete, which also avoids dividing by zero. The product is taken
    // in 64 bits, since 30 million rows times 100 does not fit in an int. The division rounds
    // down: 150000 of 400000 gives 37.
    int percent() const
    {
        return records.isEmpty() ? 100 : int(qint64(next) * 100 / records.size());
    }
    qsizetype count() const { return records.size(); }

    MainWindow *window;
    QPointer<ZuvivIEvents> journal;
    QList<int> records;
    // Destroying a QSaveFile that was not committed drops its temporary file, so deleting the job
    // at any point leaves the target as it was.
    std::unique_ptr<QSaveFile> file;
    bool utf8;
    QTextCodec *codec = nullptr;
    QChar separator;
    // Index into records of the first one not yet written; it is not a record number itself.
    qsizetype next = 0;
    QTimer timer;

private:
    bool put(const QString &text)
    {
        const QByteArray bytes = utf8 || !codec ? text.toUtf8() : codec->fromUnicode(text);
        // QSaveFile::write returns -1 on an error, so anything but the full byte count is a
        // failure.
        return file->write(bytes) == bytes.size();
    }
};

// Turns the table's selection into row numbers of the source model, which the journal getters take
// as record numbers. The order is that of the selection ranges, not sorted by row.
QList<int> MainWindow::selectedEventRecords() const
{
    QList<int> records;
    QItemSelectionModel *selection = ui->tableAllEvents->selectionModel();
    if (!selection)
        return records;
    // Rows are mapped only when the table really shows the filter model; an index from
    // eventsFilter means nothing for rows of another model.
    const bool filtered =
        eventFilterApplied && eventsFilter && ui->tableAllEvents->model() == eventsFilter;
    QAbstractItemModel *model = ui->tableAllEvents->model();
    const auto add = [&](int row) {
        // A row the proxy cannot map gives an invalid index with row -1, which is left out.
        const int n = filtered ? eventsFilter->mapToSource(eventsFilter->index(row, 0)).row() : row;
        if (n >= 0)
            records.append(n);
    };
    // Whole-row ranges (the table selects rows) give their rows without an index per cell.
    const QItemSelection ranges = selection->selection();
    const int lastColumn = model ? model->columnCount() - 1 : -1;
    bool wholeRows = true;
    // One range that misses the first or last column sends the whole selection down the slower
    // path below.
    for (const QItemSelectionRange &range : ranges)
        wholeRows = wholeRows && range.left() == 0 && range.right() == lastColumn;
    if (wholeRows) {
        QSet<int> seen;
        for (const QItemSelectionRange &range : ranges)
            for (int row = range.top(); row <= range.bottom(); ++row)
                if (ranges.size() == 1 || !seen.contains(row)) {
                    // Overlapping ranges would repeat rows: 5 to 10 and 8 to 12 share 8, 9 and 10.
                    // A single range cannot repeat a row, so it skips the cost of the set.
                    if (ranges.size() > 1)
                        seen.insert(row);
                    add(row);
                }
        return records;
    }
    // selectedRows gives just the rows whose every column is selected, so partly selected rows are
    // not exported.
    const QModelIndexList rows = selection->selectedRows(0);
    records.reserve(rows.size());
    for (const QModelIndex &row : rows)
        add(row.row());
    return records;
}

void MainWindow::setExportRunning(bool running)
{
    ui->pushButtonESave->setEnabled(!running);
    ui->pushButtonECBoard->setEnabled(!running);
}

void MainWindow::on_pushButtonESave_clicked()
{
    // Ctrl+S calls this slot directly, past the disabled button, so the check for a running export
    // is needed here as well.
    if (eventExport || !eventsSource)
        return;
    QList<int> records = selectedEventRecords();
    if (records.isEmpty())
        return;
    QString chosenFilter;
    const QString name = clientdialogs::saveFileName(
        nullptr, QStringLiteral("Сохранить выделенные строки в файл"), QString(),
        QStringLiteral("Таблица UTF-8 *.csv (UTF-8 *.csv);;Таблица Windows-1251 *.csv "
                       "(Windows-1251 *.csv)"),
        &chosenFilter);
    if (name.isEmpty())
        return;
    // Until the EventExport below takes it, this function owns the file and must delete it when
    // opening fails.
    QSaveFile *file = makeExportFile ? makeExportFile(name) : new QSaveFile(name);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        delete file;
        clientdialogs::showBox(QMessageBox::Critical, nullptr, QStringLiteral("Ошибка!"),
                               QStringLiteral("Ошибка при открытии файла: %1").arg(name));
        return;
    }
    // The chosen filter sets both encoding and separator: UTF-8 with commas, or Windows-1251 with
    // semicolons.
    const bool utf8 = chosenFilter.contains(QStringLiteral("UTF-8"));
    // records is moved from here, so the number of rows is asked of the job afterwards.
    eventExport = new EventExport(this, eventsSource->source(), std::move(records), file, utf8);
    setExportRunning(true);
    if (eventExport->count() > progressRows) {
        ui->filterProgress->setValue(0);
        ui->filterProgress->show();
    }
    if (!eventExport->writeHeader()) {
        finishEventExport(false);
        return;
    }
    connect(&eventExport->timer, &QTimer::timeout, this, &MainWindow::continueEventExport);
    // The first slice runs at once, so a small export ends inside this call. The job may already
    // be deleted on return, and eventExport must not be used after it.
    continueEventExport();
}

void MainWindow::continueEventExport()
{
    if (!eventExport)
        return;
    switch (eventExport->slice(exportSliceRows)) {
    case EventExport::Step::More:
        if (eventExport->count() > progressRows)
            ui->filterProgress->setValue(eventExport->percent());
        // The next slice after the events waiting now.
        eventExport->timer.start(0);
        break;
    case EventExport::Step::Done:
        finishEventExport(true);
        break;
    case EventExport::Step::Failed:
        finishEventExport(false);
        break;
    }
}

// Common end of an export, whether complete, failed or stopped. It clears eventExport before
// anything else, so a nested call finds no job and returns.
void MainWindow::finishEventExport(bool written)
{
    EventExport *job = eventExport;
    if (!job)
        return;
    eventExport = nullptr;
    job->timer.stop();
    // The name is copied because the error box needs it after the job and its file are deleted.
    const QString name = job->file->fileName();
    // commit() puts the temporary file in place of the target, and it can fail too; it is tried
    // only when every slice was written.
    bool ok = written && job->file->commit();
    if (!written)
        job->file->cancelWriting();
    if (!written || !ok)
        ok = false;
    delete job;
    // A filter pass running beside the export keeps the bar.
    if (ui->filterProgress->isVisible() && !(eventsFilter && eventsFilter->isFiltering()))
        ui->filterProgress->hide();
    setExportRunning(false);
    if (!ok)
        clientdialogs::showBox(QMessageBox::Critical, nullptr, QStringLiteral("Ошибка!"),
                               QStringLiteral("Ошибка при сохранении файла: %1").arg(name));
}

// Gives up a running export through the failure path, so the operator also gets the error box.
// Without an export it does nothing.
void MainWindow::stopEventExport()
{
    if (eventExport)
        finishEventExport(false);
}

// Copies the rows in one go, without slices. Fields are parted by tabs and not quoted, and unlike
// the CSV they include the zone name: eight to a row, or ten with the second date and time.
void MainWindow::on_pushButtonECBoard_clicked()
{
    if (eventExport || !eventsSource)
        return;
    const QList<int> records = selectedEventRecords();
    if (records.isEmpty())
        return;
    ZuvivIEvents *journal = eventsSource->source();
    const bool second = ui->checkBoxShowTime2->isChecked();
    QString text;
    for (const int n : records) {
        QStringList fields = {journal->getDateText(n),  journal->getTimeText(n),
                              journal->getEventText(n), journal->getPartText(n),
                              journal->getZoneName(n),  journal->getDescr(n),
                              journal->getAddr(n),      journal->getUser(n)};
        if (second)
            fields << journal->getCDateText(n) << journal->getCTimeText(n);
        text += fields.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
    }
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}
