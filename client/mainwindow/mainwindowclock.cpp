/*
 * Runs the window's periodic work from one timer: the time in a tab title, the plans' ADC request
 * and the lookup of servers given by host name. startLookups records each lookup under its id, and
 * lookedUp removes it and passes a changed address to the link. slotChangedConnection keeps the
 * set of connected servers that startLookups skips, so a server is looked up again once its link
 * drops. The remaining slots move dates from the calendar and set the focus when a page is opened.
 */
#include "client/mainwindow/mainwindow.h"

#include "client/link/zuvivclient.h"
#include "ui_mainwindow.h"

#include <QTimerEvent>

// An empty function brings back the system clock, so that now can be called without a test.
void MainWindow::setClock(std::function<QDateTime()> clock)
{
    now = clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); };
}

// The running timer is killed first; otherwise both would go on firing and only the newer id would
// be recognised in timerEvent.
void MainWindow::setClockInterval(int milliseconds)
{
    clockIntervalMs = milliseconds;
    if (clockTimerId)
        killTimer(clockTimerId);
    clockTimerId = startTimer(clockIntervalMs, Qt::CoarseTimer);
}

void MainWindow::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != clockTimerId) {
        QMainWindow::timerEvent(event);
        return;
    }
    if (!hideAbout)
        updateClockTitle();
    requestPlanADC();
    startLookups();
}

void MainWindow::updateClockTitle()
{
    const int index = ui->tabWidget->indexOf(ui->tabAbout);
    if (index < 0)
        return;
    const QDateTime moment = now();
    ui->tabWidget->setTabText(
        index, QStringLiteral("%1 [%2]").arg(moment.toString(QStringLiteral("hh:mm:ss")),
                                             moment.toString(QStringLiteral("d-MM-yyyy"))));
}

void MainWindow::startLookups()
{
    // A lookup may outlast several ticks. Servers with one under way are skipped, so slow answers
    // do not pile up.
    const QList<quint8> pending = pendingLookups.values();
    for (const quint8 server : std::as_const(hostNameServers)) {
        if (connectedHostNameServers.contains(server) || pending.contains(server))
            continue;
        const int id =
            QHostInfo::lookupHost(serverAddresses.value(server), this, &MainWindow::lookedUp);
        pendingLookups.insert(id, server);
    }
}

// A failed or empty answer keeps the last known address. The pending entry is removed in either
// case, which lets the next tick try that server again.
void MainWindow::lookedUp(const QHostInfo &host)
{
    const int id = host.lookupId();
    if (host.error() == QHostInfo::NoError && pendingLookups.contains(id) &&
        !host.addresses().isEmpty()) {
        const QHostAddress address = host.addresses().constFirst();
        const quint8 server = pendingLookups.value(id);
        if (!resolvedAddresses.contains(server) || resolvedAddresses.value(server) != address) {
            resolvedAddresses.insert(server, address);
            // Taken at the link's next connection attempt; a live connection stays.
            if (ZuvivClient *link = clients.value(server)) {
                link->link.address = address;
                link->link.port = serverPorts.value(server, 0);
            }
        }
    }
    QHostInfo::abortHostLookup(id);
    pendingLookups.remove(id);
}

void MainWindow::slotChangedConnection(uchar serverNum)
{
    ZuvivClient *link = clients.value(serverNum);
    if (!link)
        return;
    if (link->isConnected()) {
        if (hostNameServers.contains(serverNum))
            connectedHostNameServers.insert(serverNum);
        return;
    }
    playSoundDisconnect();
    connectedHostNameServers.remove(serverNum);
}

void MainWindow::playSoundDisconnect()
{
    if (soundAlarmOn)
        emit soundRequested(0);
}

void MainWindow::slotCurrentDateTime(uchar serverNum, QDateTime currentDateTime)
{
    // The servers' clocks are not shown.
    Q_UNUSED(serverNum);
    Q_UNUSED(currentDateTime);
}

void MainWindow::slotDateChanged()
{
    QDateTimeEdit *edit = calendarTargetEnd ? ui->dateTimeEditFG_E : ui->dateTimeEditFG_B;
    edit->setDate(calendar.selectedDate());
}

void MainWindow::currentTabChanged(int index)
{
    // The devices page shown again restarts its one-second refresh.
    if (ui->tabWidget->widget(index) == ui->tabDevices)
        slotUpdateDevInfo();
    // These are tab positions, unlike the widget test above, so reordering the tabs means changing
    // them.
    switch (index) {
    case 4:
        ui->operatorPwd->setFocus(Qt::OtherFocusReason);
        break;
    case 5:
        // The password field is focused only while the settings are still on page 0, where it is
        // asked for.
        if (ui->stackedConfig->currentIndex() == 0)
            ui->checkConfigPassword->setFocus(Qt::OtherFocusReason);
        break;
    default:
        break;
    }
}
