// SQL-driven programming: the scan of the external device table, the key tables fed into the
// controllers' keys to program, and the rows' statuses as the jobs end.
#include "keytool/app/datakeys.h"
#include "keytool/app/mainwindow.h"
#include "keytool/app/sqlkeytable.h"
#include "keytool/device/sqldevicetable.h"
#include "ui_mainwindow.h"

#include <QSqlQuery>
#include <QTimerEvent>

namespace {
enum SqlJob : quint8 { idle = 0, scanning = 1, searching = 2, reading = 3, writing = 4 };
enum Status : quint8 { done = 0, requested = 1, inProgress = 2, failed = 3 };
} // namespace

QString MainWindow::unfinishedJobText()
{
    return QStringLiteral("Задание не завершено.");
}

bool MainWindow::execSql(QSqlQuery &query, const QString &text)
{
    return SqlDeviceTable::execSql(sql, query, text);
}

bool MainWindow::sql_devExists(QString table, uchar dev)
{
    return SqlDeviceTable::devExists(sql, table, dev);
}

void MainWindow::sql_addDev(QString table, uchar dev, uchar type, ushort ver, uchar status,
                            QString err)
{
    SqlDeviceTable::addDev(sql, table, dev, type, ver, status, err);
}

void MainWindow::sql_setDevType(QString table, uchar dev, uchar type, ushort ver)
{
    SqlDeviceTable::setDevType(sql, table, dev, type, ver);
}

void MainWindow::sql_setDevStatus(QString table, uchar dev, uchar status, QString err)
{
    SqlDeviceTable::setDevStatus(sql, table, dev, status, err);
}

QString MainWindow::sqlTableName() const
{
    return form->lineEditBdTable->text();
}

bool MainWindow::sqlTableReachable() const
{
    // Switched off, the default connection is gone: the table is no longer updated. The name
    // may have been edited on the page since; only a checked name enters a statement.
    return !sql.currentConnectionName().isEmpty() && isSqlIdentifier(sqlTableName());
}

void MainWindow::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != sqlTimer || sqlTimer == 0) {
        QMainWindow::timerEvent(event);
        return;
    }
    sqlScan();
}

void MainWindow::sqlScan()
{
    if (!sql.isConnected() || sqlJob != idle)
        return;
    // Nothing starts while any job runs, the operator's included: its end would otherwise
    // complete a request that never ran.
    if (device.isRunning() || keyService.busy)
        return;
    const QString table = sqlTableName();
    if (!isSqlIdentifier(table))
        return;
    sqlJob = scanning;
    scanDeviceTable(table);
    if (sqlJob == scanning)
        sqlJob = idle;
}

void MainWindow::scanDeviceTable(const QString &table)
{
    if (!SqlDeviceTable::containsTable(sql.tables(), table))
        return;
    struct Request
    {
        quint8 address;
        quint8 status;
    };
    QList<Request> rows;
    {
        QSqlQuery query;
        query.setForwardOnly(true);
        if (!execSql(query, QStringLiteral("SELECT * FROM %1;").arg(SqlDeviceTable::quotedTable(table))))
            return;
        // Taken whole first: the rows are updated while they are gone through.
        while (query.next())
            rows.append({quint8(query.value(0).toInt()), quint8(query.value(3).toInt())});
    }
    for (const Request &row : std::as_const(rows)) {
        if (row.status != requested)
            continue;
        if (row.address == 0) {
            // The search control is disabled while the operator's read or write runs.
            if (!form->btnRsFindDev->isEnabled() || !form->groupBoxDev->isEnabled())
                continue;
            startSqlJob(searching, 0);
            sql_setDevStatus(table, 0, inProgress);
            on_btnRsFindDev_clicked();
            return;
        }
        if (takeControllerRequest(table, row.address))
            return;
    }
}

// True when a job was started for the controller.
bool MainWindow::takeControllerRequest(const QString &table, quint8 address)
{
    DataKeys *keys = dataKeys.value(address);
    if (!keys) {
        sql_setDevStatus(table, address, failed, QStringLiteral("Прибор отсутствует в программе."));
        return false;
    }
    sql_setDevStatus(table, address, inProgress);
    if (!keys->read) {
        startSqlJob(reading, address);
        setDevicePort();
        readKeys(QByteArray(1, char(address)));
        return true;
    }
    const QString keyTable = SqlDeviceTable::keyTableName(table, address);
    if (!SqlDeviceTable::containsTable(sql.tables(), keyTable)) {
        sql_setDevStatus(table, address, failed, QStringLiteral("Отсутствует таблица ключей"));
        return false;
    }
    // The whole table is read and checked before the keys to program change: a partial set
    // would delete keys from the controller.
    const SqlKeyTable source = readSqlKeyTable(sql, keyTable);
    if (source.statementFailed)
        return false; // the row keeps status 2; the connection is opened anew
    if (!source.error.isEmpty()) {
        sql_setDevStatus(table, address, failed, source.error);
        return false;
    }
    keys->clearKeysToProgram();
    bool groupsChanged = false;
    for (const SqlKeyRow &row : source.rows) {
        // The key takes its settings from the table now, no longer from a group.
        groupsChanged = keyModel.groupByKey.remove(row.code) > 0 || groupsChanged;
        keys->setKey(row.code, row.level, row.kind, row.blocked, row.period, row.date1, row.date2);
    }
    if (groupsChanged)
        setKeyFileButtonsEnabled(true);
    keys->saveProg();
    keys->checkSync();
    updateDevList();
    if (!keys->differs) {
        sql_setDevStatus(table, address, done);
        return false;
    }
    const QByteArray block = keys->writeData();
    if (block.isEmpty()) { // more keys than a controller holds; reported by writeData
        sql_setDevStatus(table, address, failed, unfinishedJobText());
        return false;
    }
    startSqlJob(writing, address);
    setDevicePort();
    writeKeys(QByteArray(1, char(address)), {block});
    return true;
}

void MainWindow::startSqlJob(quint8 job, quint8 address)
{
    sqlJob = job;
    sqlDevice = address;
    sqlConfirmed = false;
    sqlInterrupted = false;
    sqlOnService = form->comboBoxConType->currentIndex() > 1;
    if (job == reading || job == writing) {
        form->btnReadDevKey->setEnabled(false);
        form->btnSyncDevKey->setEnabled(false);
        form->groupBoxDev->setEnabled(false);
    }
}

void MainWindow::finishSqlJob()
{
    const quint8 job = sqlJob;
    sqlJob = idle;
    if (job < searching || !sqlTableReachable())
        return;
    const QString table = sqlTableName();
    if (job == searching) {
        // A search that the operator stopped, or whose link went, found only part of the line.
        const bool ended = !sqlInterrupted && (!sqlOnService || keyService.linked);
        if (!ended) {
            sql_setDevStatus(table, 0, failed, unfinishedJobText());
            return;
        }
        for (char a : std::as_const(findList))
            addDev(quint8(a));
        on_btnDevSave_clicked();
        sql_setDevStatus(table, 0, done);
        return;
    }
    if (sqlDevice == 0)
        return;
    if (!sqlConfirmed)
        sql_setDevStatus(table, sqlDevice, failed, unfinishedJobText());
    else
        sql_setDevStatus(table, sqlDevice, job == reading ? requested : done);
}
