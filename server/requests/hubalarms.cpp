// Alarm reasons, measures and treated marks (requests 47, 49, 51), with the name-table
// changes they cause (message 12, sub-codes 2 to 4).

#include "server/model/zuvivpku.h"
#include "server/requests/clientmessagecodes.h"
#include "server/requests/zuvivserver.h"

#include <QDateTime>

namespace {

enum TableCode : qint8 { TableOperators = 2, TableReasons = 3, TableMeasures = 4 };

} // namespace

void ZuvivServer::registerAlarmRequests()
{
    // Sends a reply to every logged-in client that may see the console, in descriptor order.
    const auto toConsoleClients = [this](quint8 console, const QByteArray &message) {
        for (auto it = loggedInSockets.cbegin(); it != loggedInSockets.cend(); ++it) {
            if (checkAccess(it.key(), console))
                sendReply(it.key(), message, true);
        }
    };
    // The number of a text in a name table; message 12 when the text was new.
    const auto numberIn = [this, toConsoleClients](const Request &r, AlarmColumns::NameTable table,
                                                   qint8 subCode, const QString &text) {
        ZuvivAlarms &alarms = r.pku->alarms;
        const qint64 before = alarms.nameTableStamp(table);
        const quint16 number = alarms.getNameNumber(table, text);
        const qint64 after = alarms.nameTableStamp(table);
        if (after != before) {
            QByteArray push;
            QDataStream out(&push, QIODevice::WriteOnly);
            prepareWriter(out);
            out << qint8(ClientCode::PS_TABLE) << qint8(r.console) << subCode << before << after
                << qint16(number) << text;
            toConsoleClients(r.console, push);
        }
        return number;
    };
    // A recording's moment: now, but always after the stamp it replaces, so that a client
    // comparing stamps sees every change.
    const auto momentAfter = [this](qint64 previous) { return qMax(nowMs(), previous + 1); };

    const auto reasonOrMeasure = [this, toConsoleClients, numberIn,
                                  momentAfter](const Request &r, bool measure) {
        qint32 alarm = 0;
        QString text;
        r.in >> alarm >> text;
        if (r.in.status() != QDataStream::Ok)
            return;
        const quint8 op = socketOperator.value(r.socket, 0);
        if (op == 0)
            return;
        ZuvivAlarms &alarms = r.pku->alarms;
        // Numbers of alarms that do not exist are refused here as well as by the journal.
        if (alarm < 0 || alarm >= qint64(alarms.getCount()))
            return;
        const quint8 level = tables.operatorLevels.value(op, 0);
        const QString label = actionSourceText(op, r.workstation);
        if (!alarms.findAlarm(alarm, label, level))
            return;
        const quint16 opNumber = numberIn(r, AlarmColumns::Operators, TableOperators, label);
        if (opNumber == 0)
            return;
        const quint16 textNumber =
            numberIn(r, measure ? AlarmColumns::Measures : AlarmColumns::Reasons,
                     measure ? TableMeasures : TableReasons, text);
        const qint64 before = measure ? alarms.getStamp16() : alarms.getStamp8();
        if (measure)
            alarms.setMeasure(alarm, textNumber, opNumber, level, momentAfter(before));
        else
            alarms.setReason(alarm, textNumber, opNumber, level, momentAfter(before));
        const qint64 after = measure ? alarms.getStamp16() : alarms.getStamp8();
        if (after == before)
            return;
        QByteArray reply;
        QDataStream out(&reply, QIODevice::WriteOnly);
        prepareWriter(out);
        out << qint8(ClientCode::replyOf(r.code)) << qint8(r.console) << before << after
            << qint32(alarm) << qint16(textNumber) << qint16(opNumber) << qint8(level);
        toConsoleClients(r.console, reply);
    };

    setHandler(
        ClientCode::RQ_ALARM_REASON,
        [reasonOrMeasure](const Request &r) { reasonOrMeasure(r, false); }, true);
    setHandler(
        ClientCode::RQ_ALARM_MEASURE,
        [reasonOrMeasure](const Request &r) { reasonOrMeasure(r, true); }, true);

    setHandler(
        ClientCode::RQ_ALARM_TREATED,
        [this, momentAfter](const Request &r) {
            qint32 alarm = 0;
            r.in >> alarm;
            ZuvivAlarms &alarms = r.pku->alarms;
            if (r.in.status() != QDataStream::Ok || alarm < 0 || alarm >= qint64(alarms.getCount()))
                return;
            const qint64 before = alarms.readTreated(r.workstation);
            alarms.setTreated(r.workstation, alarm, momentAfter(before));
            const qint64 after = alarms.readTreated(r.workstation);
            // The stamp moves only once the mark is on the disk. A reply with the same stamp
            // would still set the bit in every copy of the workstation, for a mark the disk
            // refused (the journal keeps it and writes it again).
            if (after == before)
                return;
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            prepareWriter(out);
            out << qint8(ClientCode::replyOf(r.code)) << qint8(r.console) << before << after
                << qint32(alarm);
            // The connections of one workstation share its console set and its marks.
            for (auto it = loggedInSockets.cbegin(); it != loggedInSockets.cend(); ++it) {
                if (it.value() == r.workstation)
                    sendReply(it.key(), reply, true);
            }
        },
        true);
}
